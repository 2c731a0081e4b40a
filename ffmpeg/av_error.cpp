/*
 * Turns an FFmpeg error code into FFmpeg's own text, via av_strerror.
 */
#include "ffmpeg/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}
