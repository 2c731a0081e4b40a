#pragma once

#include <QString>

// Writes the video track of a Matroska piece as a raw H.264 stream, in this process: the bytes
// mkvextract writes for it, without a process per piece. The parameter sets of the track's codec
// private data come first, then every NAL unit of every frame behind a four-byte start code; an access
// unit delimiter goes between two IDR pictures with the same idr_pic_id, which would read as one
// picture without it.
class RawVideoExtractor
{
public:
    // repeatedBefore: when given, the stream also gets the parameter sets in front of every key frame
    // that lacks them, as ParameterSetRepeater::process would write it afterwards, and this is how many
    // key frames got them.
    static bool extract(const QString &piece, const QString &target, QString *error,
                        int *repeatedBefore = nullptr);
};
