#pragma once

#include <QString>

#include <functional>

// Receives the information lines of the cutting classes in the order they happen;
// the main window passes its addInfo.
using InfoSink = std::function<void(const QString &)>;
