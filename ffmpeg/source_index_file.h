#pragma once

#include "common/file_signature.h"
#include "ffmpeg/source_index.h"

#include <QString>

#include <optional>

// A SourceIndex kept in a file, so that a source opened again need not be read again. The file holds
// a versioned header, the signature of the source it was made from, the FFmpeg demuxer version that
// read it, the frames and a SHA-1 of all of it; little-endian throughout. It is written whole or not
// at all, and read back only when every part checks out: a damaged, foreign or stale file is ignored
// (the index is then built anew), never trusted.
class SourceIndexFile
{
public:
    static constexpr quint32 version() { return 1; }

    // The name of the cache file for a source, from its signature alone: a source renamed or
    // moved finds its index again (the modification time is checked on loading, not named).
    static QString fileName(const FileSignature &signature);

    // Writes index, made from the source with signature, to path; false with error on failure.
    static bool save(const QString &path, const SourceIndex &index, const FileSignature &signature,
                     QString *error = nullptr);
    // The index saved at path, when it was made from the source with signature by this FFmpeg;
    // none otherwise, with the reason in why.
    static std::optional<SourceIndex> load(const QString &path, const FileSignature &signature,
                                           QString *why = nullptr);
};
