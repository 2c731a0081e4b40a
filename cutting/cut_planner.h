#pragma once

#include "cutting/cut_record.h"
#include "cutting/info_sink.h"

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

// Plans a cut: the key-frame groups every kept range touches (cut records), the time
// ranges of the audio cut, the key-frame ranges of the mkvmerge video split and, per
// piece of that split, "KEEP" or the frame selection that keeps the wanted frames.
// Frame numbers are those of mkvinfo and mkvmerge, which count frames for progressive
// and interlaced (MBAFF) streams alike.
class CutPlanner
{
    Q_DECLARE_TR_FUNCTIONS(CutPlanner)

public:
    // keyFrames: the mkvinfo analyser's list ("frame, time" per entry, ascending).
    CutPlanner(const QStringList &keyFrames, int frameCount, double fps, InfoSink info = InfoSink());

    static QList<int> keyFrameNumbers(const QStringList &keyFrames);
    // Name of the n-th piece (counted from 1) of a split of inputFile.
    static QString pieceName(const QString &inputFile, int number);

    // Rebuilds the cut records and audio cuts from the committed cut list ("start-end" entries).
    void collectCutList(const QStringList &cutList);
    void addAudioCut(int start, int end);
    void addCutRecords(int start, int end);
    // The key-frame group holding frame: (first frame, first frame after it).
    QPair<int, int> findKeyFrameBracket(int frame) const;

    // Rebuilds the split parts and the trim list from the cut records.
    void buildTrimsAndVideoParts(const QString &inputFile);

    QList<CutRecord> cutRecords() const { return m_cutRecords; }
    QStringList audioCuts() const { return m_audioCuts; }
    QStringList mkvVideoParts() const { return m_mkvVideoParts; }
    // Piece name -> "KEEP" or the frame selection for re-encoding.
    QMap<QString, QString> trimList() const { return m_trimList; }
    // Piece name -> number of frames the piece contributes to the output.
    QMap<QString, int> trimFrameCounts() const { return m_trimFrameCounts; }
    // Sum of the lengths of the cuts of the last collectCutList.
    int keptFrameCount() const { return m_keptFrames; }

private:
    void info(const QString &line) const;

    QList<int> m_keyFrames;
    int m_frameCount;
    double m_fps;
    InfoSink m_info;

    QList<CutRecord> m_cutRecords;
    QStringList m_audioCuts;
    QStringList m_mkvVideoParts;
    QMap<QString, QString> m_trimList;
    QMap<QString, int> m_trimFrameCounts;
    int m_keptFrames = 0;
};
