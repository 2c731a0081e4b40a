#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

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

    // The same as a stream is written: every NAL unit in order (without start code or trailing zero
    // bytes), then finish(); each goes to out behind a four-byte start code.
    explicit ParameterSetRepeater(QIODevice &out) : m_out(out) {}
    void add(const QByteArray &nal);
    void finish();
    int inserted() const { return m_inserted; }
    bool failed() const { return m_failed; }

private:
    void write(const QByteArray &nal);

    QIODevice &m_out;
    QList<QByteArray> m_unit; // the access unit being collected
    QByteArray m_sps;
    QByteArray m_pps;
    bool m_sawSlice = false;
    bool m_failed = false;
    int m_inserted = 0;
};
