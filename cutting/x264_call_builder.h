#pragma once

#include "cutting/encoder_settings.h"
#include "runners/tool_call.h"

// The x264 call that re-encodes one segment script with settings matched to the source.
class X264CallBuilder
{
public:
    // The encode's output file: the script with its extension replaced by "_reencode.264".
    static QString outputFileFor(const QString &script);
    // The call, built from a checked X264Options set; settings that x264 must not get are dropped
    // and described in *warnings, one line each. The overload without warnings logs them.
    static ToolCall createX264Call(const QString &script, const EncoderSettings &settings,
                                   QStringList *warnings);
    static ToolCall createX264Call(const QString &script, const EncoderSettings &settings);

    static QString sarForAspectRatio(const QString &aspect);
    // VBV limits of an H.264 level (Table A-1), in x264's units; 0 for an unknown level.
    static int levelMaxBitrate(const QString &level);
    static int levelMaxCpb(const QString &level);
};
