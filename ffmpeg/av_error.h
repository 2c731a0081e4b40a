#pragma once

#include <QString>

// FFmpeg's text for one of its error codes.
QString avErrorText(int code);
