#pragma once

#include <QString>

// Turns an x264 "Encoding settings" text ("cabac=1 / ref=5 / ...") into the x264 options
// that reproduce it, joined by single blanks; empty when no item gives an option.
QString translateEncodingSettings(const QString &settings);
