#include "cutting/x264_call_builder.h"

#include "common/helpers.h"
#include "cutting/x264_options.h"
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
    // Only a dot in the file's own name starts its extension.
    return pathWithoutExtension(script) + QLatin1String("_reencode.264");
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

ToolCall X264CallBuilder::createX264Call(const QString &script, const EncoderSettings &settings)
{
    QStringList warnings;
    const ToolCall call = createX264Call(script, settings, &warnings);
    for (const QString &warning : qAsConst(warnings))
        qWarning("%s", qPrintable(warning));
    return call;
}

ToolCall X264CallBuilder::createX264Call(const QString &script, const EncoderSettings &s,
                                         QStringList *warnings)
{
    X264Options options;
    const auto set = [&options, warnings](const QString &name, const QString &value = QString()) {
        options.set(name, value, X264Options::Origin::Ours, warnings);
    };
    const bool tenBit = s.bitDepth == 10;
    set(QStringLiteral("--profile"),
        tenBit ? QStringLiteral("high10")
        : s.profileLevel.isEmpty() || s.profileLevel.contains(QLatin1String("High"))
            ? QStringLiteral("high")
            : QStringLiteral("main"));
    // The frame server serves 10-bit video as 16-bit samples; x264 reduces them to its output depth.
    if (tenBit)
        set(QStringLiteral("--output-depth"), QStringLiteral("10"));
    int maxCpb = 0;
    int maxBitrate = 0;
    if (!s.profileLevel.isEmpty()) {
        QString level = s.profileLevel;
        const int at = level.indexOf(QLatin1Char('@'));
        if (at >= 0)
            level.remove(0, at + 2);
        maxCpb = levelMaxCpb(level);
        maxBitrate = levelMaxBitrate(level);
        set(QStringLiteral("--level"), level.remove(QLatin1Char('.')));
    }

    if (!s.x264Settings.isEmpty()) {
        // Read from the stream: only known options with valid values get through.
        options.addSettings(s.x264Settings, warnings);
    } else {
        if (maxCpb != 0 && maxBitrate != 0) {
            set(QStringLiteral("--vbv-bufsize"), QString::number(maxCpb));
            set(QStringLiteral("--vbv-maxrate"), QString::number(maxBitrate));
        }
        if (!s.cabac)
            set(QStringLiteral("--no-cabac"));
        if (s.scanOrder == QLatin1String("BFF") || s.scanOrder == QLatin1String("bff"))
            set(QStringLiteral("--bff"));
        else if (s.scanOrder == QLatin1String("TFF") || s.scanOrder == QLatin1String("tff"))
            set(QStringLiteral("--tff"));
        set(QStringLiteral("--ref"), QString::number(s.refFrames != 0 ? s.refFrames : 1));
        if (s.chromaOffset != 0)
            set(QStringLiteral("--chroma-qp-offset"), QString::number(s.chromaOffset));
        set(QStringLiteral("--bframes"), QString::number(s.bFrames));
        if (s.bFrames > 0) {
            set(QStringLiteral("--b-pyramid"), s.weightedB == 0   ? QStringLiteral("none")
                                               : s.weightedB == 1 ? QStringLiteral("normal")
                                                                  : QStringLiteral("strict"));
        }
        set(QStringLiteral("--weightp"), QString::number(s.weightedP));
        set(QStringLiteral("--stitchable"));
        if (!s.minKeyInt.isEmpty())
            set(QStringLiteral("--min-keyint"), s.minKeyInt);
        set(QStringLiteral("--keyint"),
            !s.maxKeyInt.isEmpty() ? s.maxKeyInt : QString::number(s.averageKeyFrameDistance));
        if (s.qpMin > 0)
            set(QStringLiteral("--qpmin"), QString::number(s.qpMin));
    }

    set(QStringLiteral("--non-deterministic"));
    set(QStringLiteral("--thread-input"));
    set(QStringLiteral("--crf"), QStringLiteral("19"));
    set(QStringLiteral("--demuxer"), QStringLiteral("avs"));
    set(QStringLiteral("--fps"), fpsToRational(s.fps));
    const QString sar = sarForAspectRatio(QString::number(s.aspectRatio, 'g', 6));
    if (sar != QLatin1String("1:1"))
        set(QStringLiteral("--sar"), sar);

    ToolCall call(ToolLocator::executable(ToolLocator::x264()));
    for (const QString &argument : options.arguments())
        call.add(argument);
    call.add(QStringLiteral("-o"));
    call.addPath(outputFileFor(script));
    call.addPath(script);
    return call;
}
