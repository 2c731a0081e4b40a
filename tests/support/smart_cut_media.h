#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Smart-cut-like outputs made with the real tools: pieces copied from the source with mkvmerge's
// frame split and edges re-encoded by x264, joined as raw streams by mkvmerge, with the source's
// audio and subtitles cut by time.
namespace SmartCutMedia {

struct Piece
{
    bool reencode = false;
    // Source frames in display order. A copied piece must be one run from a key frame to the frame
    // before a key frame (or the end); an edge may list any frames, repeats included.
    QList<int> frames;
};

// The frames first..last, inclusive.
QList<int> frameRange(int first, int last);

struct Options
{
    QString fps = QStringLiteral("25"); // the source's constant frame rate, as a whole number
    bool audioAndSubtitles = true;      // mux the source's other tracks over the kept time
    int audioSyncMs = 0;                // shift the audio by this much
    bool subtitles = true;              // false leaves the subtitle tracks out
    bool losslessEdges = false;         // x264 --qp 0 (High 4:4:4 Predictive) instead of --crf 19
};

// Writes output from source; intermediate files go to folder. The kept time of audio and
// subtitles follows the runs of consecutive source frames of the pieces.
bool make(const QString &source, const QList<Piece> &pieces, const QString &output, const QString &folder,
          const Options &options = Options());

// Overwrites count bytes in the middle of the video packet of the given display frame with a
// pattern, keeping the file's size and structure.
bool garbleFrame(const QString &path, int displayFrame, int count = 64);

} // namespace SmartCutMedia
