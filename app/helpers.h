/*
 * Declares free helpers shared by the program: reading and writing text files, taking names and
 * folders out of paths, converting between times, seconds and frame numbers, frame-rate handling,
 * and formatting ranges and cut entries as text.
 */
#pragma once

#include <QString>
#include <QTime>

// Shared text-file, path, time and frame-rate helpers.

int saveTextFile(const QString &text, const QString &path);
QString readTextFile(const QString &path, const QString &codecName);

QString unquote(const QString &text);
QString fileNameOf(const QString &path);
QString baseNameOf(const QString &path);
QString withoutTrailingSeparator(const QString &folder);
QString folderOf(const QString &path);
QString shortPathOf(const QString &path);

double timeToSeconds(const QTime &time);
QString secondsToTimeText(double seconds);
QString frameToTimeText(int frame, double fps);
double timeTextToSeconds(const QString &text);

void fillFrameRateTable();
int frameRateTableSize();
QString fpsToRational(double fps);

QString rangeText(int first, int second);
QString cutEntryText(int a, int b, int c, int d);
QString padTo3(int number);
