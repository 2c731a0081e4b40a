#pragma once

#include "ffms_decoder.h"
#include "frame_source.h"

#include <memory>

namespace frameserver {

// Our own decoder behind FFVideoSource and FFMpegSource2.
class FfmsFrameSource : public FrameSource
{
public:
    explicit FfmsFrameSource(std::unique_ptr<FfmsDecoder> decoder) : m_decoder(std::move(decoder)) {}
    bool read(int n, VideoFrame &frame, std::string &error) override;

private:
    std::unique_ptr<FfmsDecoder> m_decoder;
};

} // namespace frameserver
