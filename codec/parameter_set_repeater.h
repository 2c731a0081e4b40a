#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

class BitstreamCodec;
class QIODevice;

// Puts the stream's parameter sets in front of every key frame (for H.264 an IDR picture, or a picture
// with a recovery point as open GOPs begin) of a raw (Annex B) file that lacks them. A copied piece
// carries its parameter sets only at its start, and the re-encoded edges use the same ids with other
// contents: a decoder that seeks to a later key frame of a copied piece after it has seen an edge would
// otherwise decode that piece with the edge's parameter sets. The coded pictures themselves are not
// touched.
class ParameterSetRepeater
{
public:
    // Rewrites path in place; false, with the reason, when it could not be read or written.
    // inserted: how many key frames got parameter sets.
    static bool process(const QString &path, int *inserted, QString *error);
    static bool process(const BitstreamCodec &codec, const QString &path, int *inserted, QString *error);

    // The same as a stream is written: every NAL unit in order (without start code or trailing zero
    // bytes), then finish(); each goes to out behind a four-byte start code.
    explicit ParameterSetRepeater(QIODevice &out);
    ParameterSetRepeater(const BitstreamCodec &codec, QIODevice &out);
    void add(const QByteArray &nal);
    void finish();
    int inserted() const { return m_inserted; }
    bool failed() const { return m_failed; }

private:
    void write(const QByteArray &nal);

    const BitstreamCodec *m_codec;
    QIODevice *m_out;
    QList<QByteArray> m_unit;   // the access unit being collected
    QVector<QByteArray> m_sets; // the last parameter set of each kind, in the order they go in front
    bool m_sawSlice = false;
    bool m_failed = false;
    int m_inserted = 0;
};
