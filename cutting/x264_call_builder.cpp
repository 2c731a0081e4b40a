#include "cutting/x264_call_builder.h"

#include "common/helpers.h"
#include "runners/tool_locator.h"

#include <QDir>
#include <QLocale>

namespace {

struct LevelLimits
{
    const char *name;
    int maxBitrate;
    int maxCpb;
};

const LevelLimits s_levels[] = {
    {"1", 64, 175},          {"1.0", 64, 175},        {"1b", 128, 350},      {"1.1", 192, 500},
    {"1.2", 384, 1000},      {"1.3", 768, 2000},      {"2", 2000, 2000},     {"2.0", 2000, 2000},
    {"2.1", 4000, 4000},     {"2.2", 4000, 4000},     {"3", 10000, 10000},   {"3.0", 10000, 10000},
    {"3.1", 14000, 14000},   {"3.2", 20000, 20000},   {"4", 20000, 25000},   {"4.0", 20000, 25000},
    {"4.1", 50000, 62500},   {"4.2", 50000, 62500},   {"5", 135000, 135000}, {"5.0", 135000, 135000},
    {"5.1", 240000, 240000}, {"5.2", 240000, 240000},
};

const LevelLimits *limitsOf(const QString &level)
{
    for (const LevelLimits &limits : s_levels) {
        if (level == QLatin1String(limits.name))
            return &limits;
    }
    return nullptr;
}

} // namespace

QString X264CallBuilder::outputFileFor(const QString &script)
{
    const int dot = script.lastIndexOf(QLatin1Char('.'));
    return QDir::toNativeSeparators((dot < 0 ? script : script.left(dot)) + QLatin1String("_reencode.264"));
}

int X264CallBuilder::levelMaxBitrate(const QString &level)
{
    const LevelLimits *limits = limitsOf(level);
    return limits ? limits->maxBitrate : 0;
}

int X264CallBuilder::levelMaxCpb(const QString &level)
{
    const LevelLimits *limits = limitsOf(level);
    return limits ? limits->maxCpb : 0;
}

QString X264CallBuilder::sarForAspectRatio(const QString &aspect)
{
    static const struct
    {
        const char *prefix;
        const char *sar;
    } table[] = {{"1.066", "16:15"},   {"1.067", "16:15"},   {"0.888", "8:9"},       {"1.42", "64:45"},
                 {"1.18", "32:27"},    {"1.094", "128:117"}, {"0.911", "4320:4739"}, {"0.912", "4320:4739"},
                 {"1.458", "512:351"}, {"1.459", "512:351"}, {"1.215", "5760:4739"}, {"1.22", "5760:4739"},
                 {"1.090", "12:11"},   {"1.091", "12:11"},   {"0.90", "10:11"},      {"0.91", "10:11"},
                 {"1.45", "16:11"},    {"1.21", "40:33"},    {"1.896", "256:135"}};
    for (const auto &entry : table) {
        if (aspect.startsWith(QLatin1String(entry.prefix)))
            return QLatin1String(entry.sar);
    }
    const double value = QLocale::c().toDouble(aspect);
    if (value == 0 || value == 1 || value >= 3)
        return QStringLiteral("1:1");
    return QString::number(static_cast<int>(value * 1000)) + QLatin1String(":1000");
}

ToolCall X264CallBuilder::createX264Call(const QString &script, const EncoderSettings &s)
{
    ToolCall call(ToolLocator::executable(ToolLocator::x264()));
    call.add(QStringLiteral("--profile"));
    call.add(s.profileLevel.isEmpty() || s.profileLevel.contains(QLatin1String("High"))
                 ? QStringLiteral("high")
                 : QStringLiteral("main"));
    int maxCpb = 0;
    int maxBitrate = 0;
    if (!s.profileLevel.isEmpty()) {
        QString level = s.profileLevel;
        const int at = level.indexOf(QLatin1Char('@'));
        if (at >= 0)
            level.remove(0, at + 2);
        maxCpb = levelMaxCpb(level);
        maxBitrate = levelMaxBitrate(level);
        call.add(QStringLiteral("--level"));
        call.add(level.remove(QLatin1Char('.')));
    }

    if (!s.x264Settings.isEmpty()) {
        // Generated options, no paths: the blanks separate arguments.
        for (const QString &option : s.x264Settings.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            call.add(option);
    } else {
        const auto option = [&call](const QString &name, const QString &value) {
            call.add(name);
            call.add(value);
        };
        if (maxCpb != 0 && maxBitrate != 0) {
            option(QStringLiteral("--vbv-bufsize"), QString::number(maxCpb));
            option(QStringLiteral("--vbv-maxrate"), QString::number(maxBitrate));
        }
        if (!s.cabac)
            call.add(QStringLiteral("--no-cabac"));
        if (s.scanOrder != QLatin1String("progressive")) {
            if (s.scanOrder == QLatin1String("BFF") || s.scanOrder == QLatin1String("bff"))
                call.add(QStringLiteral("--bff"));
            else if (s.scanOrder == QLatin1String("TFF") || s.scanOrder == QLatin1String("tff"))
                call.add(QStringLiteral("--tff"));
        }
        option(QStringLiteral("--ref"), QString::number(s.refFrames != 0 ? s.refFrames : 1));
        if (s.chromaOffset != 0)
            option(QStringLiteral("--chroma-qp-offset"), QString::number(s.chromaOffset));
        option(QStringLiteral("--bframes"), QString::number(s.bFrames));
        if (s.bFrames > 0) {
            option(QStringLiteral("--b-pyramid"), s.weightedB == 0   ? QStringLiteral("none")
                                                  : s.weightedB == 1 ? QStringLiteral("normal")
                                                                     : QStringLiteral("strict"));
        }
        option(QStringLiteral("--weightp"), QString::number(s.weightedP));
        call.add(QStringLiteral("--stitchable"));
        if (!s.minKeyInt.isEmpty())
            option(QStringLiteral("--min-keyint"), s.minKeyInt);
        option(QStringLiteral("--keyint"),
               !s.maxKeyInt.isEmpty() ? s.maxKeyInt : QString::number(s.averageKeyFrameDistance));
        if (s.qpMin > 0)
            option(QStringLiteral("--qpmin"), QString::number(s.qpMin));
    }

    for (const char *fixed : {"--non-deterministic", "--thread-input", "--crf", "19", "--demuxer", "avs"})
        call.add(QLatin1String(fixed));
    call.add(QStringLiteral("--fps"));
    call.add(fpsToRational(s.fps));
    const QString sar = sarForAspectRatio(QString::number(s.aspectRatio, 'g', 6));
    if (sar != QLatin1String("1:1")) {
        call.add(QStringLiteral("--sar"));
        call.add(sar);
    }
    call.add(QStringLiteral("-o"));
    call.addPath(outputFileFor(script));
    call.addPath(script);
    return call;
}
