#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

struct AVIOContext;

// FFmpeg's input over a file through our own AVIOContext, so that once the demuxer has read the
// header the sample data can be passed over: reads then give zeros and touch nothing on disk. An
// MP4/MOV whose movie box places every sample gives each packet's timing, flags, size and position from
// that box alone; reading the samples themselves would read the whole file for nothing.
class MovieIndexInput
{
public:
    MovieIndexInput() = default;
    ~MovieIndexInput();
    MovieIndexInput(const MovieIndexInput &) = delete;
    MovieIndexInput &operator=(const MovieIndexInput &) = delete;

    // True when path is ISO base media whose movie box places every sample: no top-level box is a
    // movie fragment (moof) and the movie declares none (mvex). Reads box headers only.
    static bool placesEverySample(const QString &path);

    // Opens path for reading through context(); false when it cannot be read.
    bool open(const QString &path);
    AVIOContext *context() const { return m_context; }
    // From now on reads give zeros: the demuxer has what it needs from the movie box.
    void skipSamples() { m_skipping = true; }

private:
    static int read(void *opaque, unsigned char *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    QFile m_file;
    qint64 m_size = 0;
    qint64 m_position = 0;
    bool m_skipping = false;
    AVIOContext *m_context = nullptr;
};
