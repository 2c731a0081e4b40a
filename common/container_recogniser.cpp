#include "common/container_recogniser.h"

#include <QCoreApplication>
#include <QFile>

#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ContainerRecogniser", text);
}

ContainerRecognition unknown(const QString &description)
{
    ContainerRecognition result;
    result.description = description;
    return result;
}

// Bytes from a file shown in a message: printable ASCII only, so a name read from the file can
// never change what the message says around it.
QString printable(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes)
        text += c >= 0x20 && c < 0x7f ? QLatin1Char(c) : QLatin1Char('?');
    return text;
}

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// --- Matroska and WebM: an EBML header whose DocType names the kind ---

// One EBML variable-length integer at pos; the marker bit kept for an ID, dropped for a size.
struct Vint
{
    quint64 value = 0;
    int length = 0;
    bool unknown = false; // a size of all ones: "unknown"
};

std::optional<Vint> readVint(const QByteArray &bytes, int pos, bool keepMarker)
{
    if (pos >= bytes.size())
        return std::nullopt;
    const quint8 first = quint8(bytes[pos]);
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8 || pos + length > bytes.size())
        return std::nullopt;
    Vint vint;
    vint.length = length;
    quint64 value = keepMarker ? first : first & (0xff >> length);
    bool allOnes = value == quint64(0xff >> length);
    for (int i = 1; i < length; ++i) {
        const quint8 byte = quint8(bytes[pos + i]);
        allOnes = allOnes && byte == 0xff;
        value = value << 8 | byte;
    }
    vint.value = value;
    vint.unknown = !keepMarker && allOnes;
    return vint;
}

constexpr quint64 ebmlHeaderId = 0x1A45DFA3;
constexpr quint64 docTypeId = 0x4282;

ContainerRecognition recogniseEbml(const QByteArray &head)
{
    const std::optional<Vint> size = readVint(head, 4, false);
    if (!size || size->unknown)
        return unknown(tr("a file with a damaged EBML header"));
    const qint64 start = 4 + size->length;
    const qint64 end = start + qint64(size->value);
    if (end > head.size())
        return unknown(tr("a file with a truncated EBML header"));
    // Matroska's DocType defaults to "matroska" when the header leaves it out.
    QByteArray docType = "matroska";
    for (qint64 pos = start; pos < end;) {
        const std::optional<Vint> id = readVint(head, int(pos), true);
        const std::optional<Vint> length = id ? readVint(head, int(pos) + id->length, false) : std::nullopt;
        if (!id || !length || length->unknown)
            return unknown(tr("a file with a damaged EBML header"));
        const qint64 data = pos + id->length + length->length;
        if (data + qint64(length->value) > end)
            return unknown(tr("a file with a damaged EBML header"));
        if (id->value == docTypeId) {
            // A string element may be padded with zero bytes.
            docType = head.mid(int(data), int(length->value));
            const int zero = docType.indexOf('\0');
            if (zero >= 0)
                docType.truncate(zero);
        }
        pos = data + qint64(length->value);
    }
    ContainerRecognition result;
    if (docType == "matroska") {
        result.kind = ContainerKind::Matroska;
        result.description = tr("a Matroska file");
    } else if (docType == "webm") {
        result.kind = ContainerKind::WebM;
        result.description = tr("a WebM file");
    } else {
        result.description = tr("an EBML file of type \"%1\"").arg(printable(docType.left(32)));
    }
    return result;
}

// --- ISO base media: a chain of boxes, ftyp first in anything written since MP4 ---

struct Box
{
    QByteArray type;
    qint64 start = 0;
    qint64 headerSize = 0;
    qint64 size = 0; // the whole box; to the end of the file for a size of 0
};

bool isBoxType(const QByteArray &type)
{
    for (const char c : type)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// The box at pos, when its header is within head and its size fits in limit (bytes from pos on).
std::optional<Box> readBox(const QByteArray &head, qint64 pos, qint64 limit)
{
    if (pos + 8 > head.size())
        return std::nullopt;
    Box box;
    box.start = pos;
    box.type = head.mid(int(pos) + 4, 4);
    if (!isBoxType(box.type))
        return std::nullopt;
    const quint32 size32 = bigEndian32(head, int(pos));
    box.headerSize = 8;
    if (size32 == 1) {
        if (pos + 16 > head.size())
            return std::nullopt;
        box.size = qint64(quint64(bigEndian32(head, int(pos) + 8)) << 32 | bigEndian32(head, int(pos) + 12));
        box.headerSize = 16;
    } else if (size32 == 0) {
        box.size = limit;
    } else {
        box.size = size32;
    }
    if (box.size < box.headerSize || box.size > limit)
        return std::nullopt;
    return box;
}

bool isTopLevelBox(const QByteArray &type)
{
    static const QByteArrayList types = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot",
                                         "uuid", "styp", "sidx", "moof", "mfra", "meta", "pdin"};
    return types.contains(type);
}

// A movie box within head declares fragments when it holds an mvex box.
bool declaresFragments(const QByteArray &head, const Box &moov)
{
    const qint64 end = moov.start + moov.size;
    if (end > head.size())
        return false;
    for (qint64 pos = moov.start + moov.headerSize; pos < end;) {
        const std::optional<Box> child = readBox(head, pos, end - pos);
        if (!child)
            return false;
        if (child->type == "mvex")
            return true;
        pos += child->size;
    }
    return false;
}

QString isoDescription(const QByteArray &brand)
{
    if (brand.isEmpty() || brand == "qt  ")
        return tr("a QuickTime movie");
    if (brand.startsWith("M4V"))
        return tr("an M4V file");
    if (brand.startsWith("3gp") || brand.startsWith("3g2"))
        return tr("a 3GP file");
    return tr("an MP4 file (brand %1)").arg(printable(brand).trimmed());
}

std::optional<ContainerRecognition> recogniseIsoMedia(const QByteArray &head, qint64 fileSize)
{
    std::optional<Box> first = readBox(head, 0, fileSize);
    if (!first || !isTopLevelBox(first->type))
        return std::nullopt;
    ContainerRecognition result;
    bool media = false;
    // Old QuickTime files start with any of the boxes; a few of them lead to the movie or its data.
    qint64 pos = 0;
    for (int boxes = 0; boxes < 16 && pos < fileSize; ++boxes) {
        const std::optional<Box> box = readBox(head, pos, fileSize - pos);
        if (!box || !isTopLevelBox(box->type))
            break;
        if (box->type == "ftyp" && box->size >= 16 && pos + 12 <= head.size() && result.brand.isEmpty())
            result.brand = head.mid(int(pos) + 8, 4);
        if (box->type == "moov") {
            media = true;
            result.fragmented = declaresFragments(head, *box);
        }
        // Fragments seen before the movie box ends the head: the movie is fragmented all the same.
        result.fragmented = result.fragmented || box->type == "moof";
        media = media || box->type == "mdat" || box->type == "moof" || box->type == "ftyp";
        pos += box->size;
    }
    if (!media)
        return std::nullopt;
    // Still pictures in the same boxes: HEIF, AVIF, JPEG 2000, camera raw.
    static const QByteArrayList imageBrands = {"mif1", "msf1", "heic", "heix",
                                               "hevc", "avif", "jp2 ", "crx "};
    if (imageBrands.contains(result.brand))
        return unknown(tr("an image file (brand %1)").arg(printable(result.brand).trimmed()));
    result.kind = ContainerKind::IsoMedia;
    result.description = isoDescription(result.brand);
    if (result.fragmented)
        result.description = tr("%1, fragmented").arg(result.description);
    return result;
}

// --- MPEG transport streams: the sync byte 0x47 at a fixed stride ---

// The first offset below stride from which syncedPackets() sync bytes follow at stride; a file cut
// at any byte (recorders split by size, captures start mid-packet) begins with a partial packet.
std::optional<int> syncOffset(const QByteArray &head, int stride)
{
    const int packets = ContainerRecogniser::syncedPackets();
    for (int offset = 0; offset < stride; ++offset) {
        if (offset + (packets - 1) * stride >= head.size())
            return std::nullopt;
        bool synced = true;
        for (int k = 0; k < packets && synced; ++k)
            synced = head[offset + k * stride] == 0x47;
        if (synced)
            return offset;
    }
    return std::nullopt;
}

std::optional<ContainerRecognition> recogniseTransportStream(const QByteArray &head)
{
    const std::optional<int> ts = syncOffset(head, 188);
    const std::optional<int> m2ts = syncOffset(head, 192);
    ContainerRecognition result;
    if (ts && (!m2ts || *ts <= *m2ts)) {
        result.kind = ContainerKind::MpegTs;
        result.firstPacket = *ts;
        result.description = tr("an MPEG transport stream");
        return result;
    }
    if (m2ts) {
        // The 4-byte time code comes before the sync byte.
        result.kind = ContainerKind::M2ts;
        result.firstPacket = *m2ts >= 4 ? *m2ts - 4 : *m2ts + 188;
        result.description = tr("an M2TS/MTS transport stream");
        return result;
    }
    if (syncOffset(head, 204))
        return unknown(tr("an MPEG transport stream with 204-byte packets"));
    return std::nullopt;
}

// --- What is refused: named where the first bytes say it ---

QString otherKind(const QByteArray &head)
{
    const auto startsWith = [&head](const char *bytes, int size) {
        return head.startsWith(QByteArray::fromRawData(bytes, size));
    };
    if (head.startsWith("RIFF") && head.size() >= 12) {
        const QByteArray form = head.mid(8, 4);
        if (form == "AVI " || form == "AVIX")
            return tr("an AVI file");
        if (form == "WAVE")
            return tr("a WAV audio file");
        return tr("a RIFF file of type \"%1\"").arg(printable(form));
    }
    if (startsWith("\x00\x00\x01\xBA", 4))
        return tr("an MPEG program stream");
    if (startsWith("\x00\x00\x01\xB3", 4))
        return tr("an MPEG-1/2 video stream without a container");
    if (startsWith("\x00\x00\x00\x01", 4) || startsWith("\x00\x00\x01", 3))
        return tr("a video stream without a container");
    if (head.startsWith("FLV"))
        return tr("a Flash video (FLV) file");
    if (head.startsWith("OggS"))
        return tr("an Ogg file");
    if (startsWith("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8))
        return tr("an ASF/WMV file");
    if (head.startsWith("ID3"))
        return tr("an MP3 audio file");
    if (head.startsWith("fLaC"))
        return tr("a FLAC audio file");
    if (startsWith("\xFF\xD8\xFF", 3))
        return tr("a JPEG image");
    if (startsWith("\x89PNG", 4))
        return tr("a PNG image");
    if (head.startsWith("GIF8"))
        return tr("a GIF image");
    return tr("no container recognised");
}

} // namespace

ContainerRecognition ContainerRecogniser::recognise(const QByteArray &bytes, qint64 fileSize)
{
    if (fileSize <= 0)
        return unknown(tr("a file of 0 bytes"));
    const QByteArray head = bytes.left(int(qMin<qint64>(headBytes(), fileSize)));
    if (head.size() >= 4 && bigEndian32(head, 0) == ebmlHeaderId)
        return recogniseEbml(head);
    if (std::optional<ContainerRecognition> iso = recogniseIsoMedia(head, fileSize))
        return *iso;
    if (std::optional<ContainerRecognition> ts = recogniseTransportStream(head))
        return *ts;
    return unknown(otherKind(head));
}

ContainerRecognition ContainerRecogniser::recogniseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unknown(tr("a file that cannot be read (%1)").arg(file.errorString()));
    const QByteArray head = file.read(headBytes());
    if (file.error() != QFileDevice::NoError)
        return unknown(tr("a file that cannot be read (%1)").arg(file.errorString()));
    // The size of a pipe or device is not known: what was read is what there is.
    const qint64 size = file.isSequential() ? head.size() : file.size();
    return recognise(head, size);
}
