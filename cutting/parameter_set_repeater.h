#pragma once

#include <QString>

// Puts the stream's sequence and picture parameter sets in front of every key frame (an IDR
// picture, or a picture with a recovery point as open GOPs begin) of a raw H.264 (Annex B) file
// that lacks them. A copied piece carries its parameter sets only at its
// start, and the re-encoded edges use the same ids with other contents: a decoder that seeks to a
// later key frame of a copied piece after it has seen an edge would otherwise decode that piece
// with the edge's parameter sets. The coded pictures themselves are not touched.
class ParameterSetRepeater
{
public:
    // Rewrites path in place; false, with the reason, when it could not be read or written.
    // inserted: how many key frames got parameter sets.
    static bool process(const QString &path, int *inserted, QString *error);
};
