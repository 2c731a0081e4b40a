#include "cutting/parameter_set_repeater.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSaveFile>

namespace {

enum NalType
{
    NonIdrSlice = 1,
    IdrSlice = 5,
    Sei = 6,
    Sps = 7,
    Pps = 8,
    AccessUnitDelimiter = 9
};

const QByteArray s_startCode("\x00\x00\x00\x01", 4);
constexpr qint64 s_blockSize = 4 << 20;

int typeOf(const QByteArray &nal)
{
    return nal.isEmpty() ? -1 : static_cast<unsigned char>(nal.at(0)) & 0x1f;
}

bool isSlice(int type)
{
    return type >= NonIdrSlice && type <= IdrSlice;
}

// first_mb_in_slice is the first Exp-Golomb value of the slice header: 0 is the single bit 1.
bool startsPicture(const QByteArray &nal)
{
    return nal.size() > 1 && (static_cast<unsigned char>(nal.at(1)) & 0x80);
}

// Splits an Annex B stream into NAL units (without start codes or trailing zero bytes) as the
// bytes arrive, so that a file of any size passes through a fixed buffer.
class NalSplitter
{
public:
    // The NAL units completed by these bytes.
    QList<QByteArray> append(const QByteArray &bytes)
    {
        m_buffer += bytes;
        QList<QByteArray> nals;
        int from = 0;
        for (;;) {
            const int code = m_buffer.indexOf(QByteArray("\x00\x00\x01", 3), m_searchFrom);
            if (code < 0)
                break;
            if (m_inNal)
                nals << trimmed(m_buffer.mid(from, code - from));
            m_inNal = true;
            from = code + 3;
            m_searchFrom = from;
        }
        // Keep the unfinished unit; the last two bytes may begin a start code.
        m_buffer.remove(0, from);
        m_searchFrom = std::max(0, int(m_buffer.size()) - 2);
        return nals;
    }
    QList<QByteArray> finish()
    {
        QList<QByteArray> nals;
        if (m_inNal && !m_buffer.isEmpty())
            nals << trimmed(m_buffer);
        m_buffer.clear();
        return nals;
    }

private:
    static QByteArray trimmed(QByteArray nal)
    {
        // A NAL unit never ends in a zero byte: those are the next start code's or trailing zeros.
        while (!nal.isEmpty() && nal.endsWith('\0'))
            nal.chop(1);
        return nal;
    }

    QByteArray m_buffer;
    int m_searchFrom = 0;
    bool m_inNal = false;
};

// Collects one access unit's NAL units and writes it, with the parameter sets put in front of an
// IDR picture that has none.
class Rewriter
{
public:
    explicit Rewriter(QSaveFile &out) : m_out(out) {}

    void add(const QByteArray &nal)
    {
        const int type = typeOf(nal);
        // A new access unit starts with a delimiter, parameter sets or SEI after a picture, or
        // with the first slice of the next picture.
        const bool newUnit = m_sawSlice && (type == AccessUnitDelimiter || type == Sps || type == Pps ||
                                            type == Sei || (isSlice(type) && startsPicture(nal)));
        if (newUnit)
            flush();
        if (type == Sps)
            m_sps = nal;
        else if (type == Pps)
            m_pps = nal;
        if (isSlice(type))
            m_sawSlice = true;
        m_unit << nal;
    }

    void flush()
    {
        bool hasSps = false;
        bool hasPps = false;
        bool idr = false;
        for (const QByteArray &nal : qAsConst(m_unit)) {
            hasSps = hasSps || typeOf(nal) == Sps;
            hasPps = hasPps || typeOf(nal) == Pps;
            idr = idr || typeOf(nal) == IdrSlice;
        }
        const bool insert = idr && !(hasSps && hasPps) && !m_sps.isEmpty() && !m_pps.isEmpty();
        bool inserted = false;
        for (const QByteArray &nal : qAsConst(m_unit)) {
            // After a delimiter, before everything else of the unit.
            if (insert && !inserted && typeOf(nal) != AccessUnitDelimiter) {
                write(m_sps);
                write(m_pps);
                inserted = true;
                ++m_inserted;
            }
            write(nal);
        }
        m_unit.clear();
        m_sawSlice = false;
    }

    int inserted() const { return m_inserted; }
    bool failed() const { return m_failed; }

private:
    void write(const QByteArray &nal)
    {
        m_failed =
            m_failed || m_out.write(s_startCode) != s_startCode.size() || m_out.write(nal) != nal.size();
    }

    QSaveFile &m_out;
    QList<QByteArray> m_unit;
    QByteArray m_sps;
    QByteArray m_pps;
    bool m_sawSlice = false;
    bool m_failed = false;
    int m_inserted = 0;
};

QString tr(const char *text)
{
    return QCoreApplication::translate("ParameterSetRepeater", text);
}

} // namespace

bool ParameterSetRepeater::process(const QString &path, int *inserted, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    NalSplitter splitter;
    Rewriter rewriter(out);
    while (!in.atEnd()) {
        const QByteArray block = in.read(s_blockSize);
        if (block.isEmpty()) {
            *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
            return false;
        }
        for (const QByteArray &nal : splitter.append(block))
            rewriter.add(nal);
    }
    for (const QByteArray &nal : splitter.finish())
        rewriter.add(nal);
    rewriter.flush();
    if (rewriter.failed() || !out.commit()) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    *inserted = rewriter.inserted();
    return true;
}
