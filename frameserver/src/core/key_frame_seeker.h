#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace frameserver {

// Exact random access: for sources whose key frames have leading pictures (open GOPs), where a seek
// inside the FFMS2 video source can land a few frames off, and for every jump, as it decodes less on the
// way. It seeks libavformat to the key frame at or before the wanted frame, decodes forward, skipping the
// pictures shown before the wanted one that no other picture refers to, and identifies every decoded
// picture by its timestamp, so a frame is either the right one or an error.
class KeyFrameSeeker
{
public:
    ~KeyFrameSeeker();

    // True when a picture that follows a key frame in decoding order is shown before it.
    static bool hasLeadingPictures(const std::string &path, int stream, std::string &error);

    // True when the stream is H.264 and its first key frame is no IDR picture (an open GOP's I picture):
    // FFMS2 drops a picture a few into such a stream and serves the ones after it one frame early.
    static bool startsWithoutIdr(const std::string &path, int stream, std::string &error);

    // Size and pixel format of the first picture the stream decodes to.
    static bool probe(const std::string &path, int stream, int &width, int &height, int &pixelFormat,
                      std::string &error);

    // timestamps/keyFrames: per frame in display order, in the stream's time base. threads <= 0: one.
    static std::unique_ptr<KeyFrameSeeker> open(const std::string &path, int stream, int threads, int width,
                                                int height, std::vector<int64_t> timestamps,
                                                std::vector<bool> keyFrames, std::string &error);

    // Writes frame n (8-bit 4:2:0) into the three planes.
    bool read(int n, uint8_t *const planes[3], const int pitches[3], std::string &error);

private:
    KeyFrameSeeker() = default;
    bool seekToKeyFrame(int key, std::string &error);
    bool nextPicture(int &index, std::string &error);
    // Decodes on until frame n is in m_frame; false when it is skipped or cannot be decoded.
    bool decodeUntil(int n, std::string &error);

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_stream = -1;
    int m_width = 0;
    int m_height = 0;
    std::vector<int64_t> m_timestamps;
    std::vector<bool> m_keyFrames;
    std::unordered_map<int64_t, int> m_frameOfTimestamp;
    int m_position = -1;     // display index of the last picture taken from the decoder
    int m_firstReliable = 0; // pictures before the key frame of the last seek may be broken
    int m_wanted = 0;        // the frame being decoded for
    bool m_flushing = false;
    bool m_keySeen = false;
};

} // namespace frameserver
