#pragma once

#include <QByteArray>
#include <QString>

// The containers a source may come in, told by the file's first bytes, never by its name.
enum class ContainerKind : char
{
    Unknown,  // anything else: description() says what was found
    Matroska, // EBML, DocType "matroska"
    WebM,     // EBML, DocType "webm"
    IsoMedia, // ISO base media: MP4, M4V, MOV, 3GP, fragmented MP4
    MpegTs,   // MPEG transport stream, 188-byte packets
    M2ts,     // MPEG transport stream with a 4-byte time code before each packet (192 bytes): M2TS, MTS
};

// What the first bytes of a file are.
struct ContainerRecognition
{
    ContainerKind kind = ContainerKind::Unknown;
    // For a person: "a Matroska file", "an MP4 file (brand isom)", "an AVI file", "a file of 0 bytes",
    // "no container recognised". Fits "%1 is <description>".
    QString description;
    // ISO base media: the major brand ("isom", "qt  "); empty when the file has no ftyp box.
    QByteArray brand;
    // ISO base media: the movie box declares fragments (mvex), so the samples follow in moof boxes.
    bool fragmented = false;
    // Transport streams: where the first whole packet starts (0 unless the file begins mid-packet).
    int firstPacket = 0;
};

// Recognises containers from at most headBytes() of their start.
class ContainerRecogniser
{
public:
    // Enough for an EBML header, an ftyp box and an empty moov of a fragmented MP4, and well over
    // the transport-stream packets the test needs.
    static constexpr int headBytes() { return 16 * 1024; }
    // Transport streams: whole packets in a row that must start with the sync byte.
    static constexpr int syncedPackets() { return 5; }

    // head: the file's first bytes (at most headBytes() are looked at); fileSize: the file's whole size.
    static ContainerRecognition recognise(const QByteArray &head, qint64 fileSize);
    // Reads the start of path; a file that cannot be read is Unknown, saying why.
    static ContainerRecognition recogniseFile(const QString &path);
};
