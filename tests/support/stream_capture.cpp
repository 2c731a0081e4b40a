/*
 * Redirects one file descriptor into a temporary file and back: a saved duplicate restores it, and
 * text() reads the file after restoring.
 */
#include "stream_capture.h"

#include <cstdio>
#include <unistd.h>

StreamCapture::StreamCapture(int fd) : m_fd(fd)
{
    if (!m_file.open())
        return;
    // Flushing first keeps stdio's buffered output on the side of the redirect it was written on.
    fflush(stdout);
    fflush(stderr);
    m_saved = dup(m_fd);
    dup2(m_file.handle(), m_fd);
}

StreamCapture::~StreamCapture()
{
    restore();
}

void StreamCapture::restore()
{
    if (m_saved < 0)
        return;
    fflush(stdout);
    fflush(stderr);
    dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
}

QByteArray StreamCapture::text()
{
    restore();
    QFile file(m_file.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
