#pragma once

#include <QString>
#include <QTime>

// Shared text-file, path, time and frame-rate helpers.

int saveTextFile(const QString &text, const QString &path);
QString readTextFile(const QString &path, const QString &codecName);

QString unquote(const QString &text);
// Path helpers: "/" is the only separator; every other character belongs to a name.
QString fileNameOf(const QString &path);
QString baseNameOf(const QString &path);
// The path with the extension of its file name removed (a dot in a folder name is no extension).
QString pathWithoutExtension(const QString &path);
QString withoutTrailingSeparator(const QString &folder);
QString folderOf(const QString &path);

double timeToSeconds(const QTime &time);
QString secondsToTimeText(double seconds);
// "HH:MM:SS.mmm" of a time given in its parts; more than 99 hours take more digits.
QString clockText(qint64 hours, qint64 minutes, qint64 seconds, qint64 milliseconds);
QString frameToTimeText(int frame, double fps);
// "HH:MM:SS.nnnnnnnnn" of a time in nanoseconds, as MKVToolNix reads times, chapters and split points.
QString nanosecondClockText(qint64 ns);
double timeTextToSeconds(const QString &text);

QString rangeText(int first, int second);
QString cutEntryText(int a, int b, int c, int d);
QString padTo3(int number);
