#pragma once

#include <QProcessEnvironment>
#include <QString>

// The one place that knows the platform's file names of our tools and libraries
// and where they are found: the application directory first, then the search path.
class ToolLocator
{
public:
    static QString mkvinfo() { return QStringLiteral("mkvinfo"); }
    static QString mkvmerge() { return QStringLiteral("mkvmerge"); }
    static QString mkvextract() { return QStringLiteral("mkvextract"); }
    static QString mediainfo() { return QStringLiteral("mediainfo"); }
    static QString x264() { return QStringLiteral("x264"); }
    static QString h264Parse() { return QStringLiteral("h264_parse"); }
    static QString ffmpeg() { return QStringLiteral("ffmpeg"); }

    static QString frameServerLibraryName() { return QStringLiteral("libavisynth.so"); }
    static QString sourcePluginName() { return QStringLiteral("libLSMASHSource.so"); }

    // Directory of the running program (where the frame server and our tools are installed).
    static QString applicationDirectory();
    // Full path of a tool: application directory, then PATH; the bare name when neither has it,
    // so that starting it fails with QProcess::FailedToStart.
    static QString executable(const QString &tool);
    static QString frameServerLibrary();
    static QString sourcePlugin();
    // Environment for programs that load the frame server (x264 dlopen()s "libavisynth.so").
    static QProcessEnvironment frameServerEnvironment();
};
