#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Captures what the process writes to one of its standard streams (a file descriptor such as
// 1 or 2) between construction and text(); the stream is restored on destruction.
class StreamCapture
{
public:
    explicit StreamCapture(int fd);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Stops capturing and returns everything written so far.
    QByteArray text();

private:
    void restore();

    int m_fd;
    int m_saved = -1;
    QTemporaryFile m_file;
};
