/*
 * Builds the x264 command line that re-encodes one segment script, matching the source's profile,
 * level, coding tools, rate and video description. Every option goes through one X264Options set
 * by way of the set lambda, so each value is checked against its rule, and a repeated name keeps
 * its first position with the last value. Values from the stream or the settings that fail a check
 * are dropped with a warning. The argument list is the options in the order they were set, then -o
 * with the output file, then the script. The level table and the aspect-ratio table are static
 * lookups used on the way.
 */
#include "cutting/x264_call_builder.h"

#include "common/helpers.h"
#include "cutting/x264_options.h"
#include "runners/tool_locator.h"

#include <QDir>
#include <QLocale>

#include <functional>
#include <initializer_list>
#include <utility>

namespace {

// One row of VBV limits: maxBitrate and maxCpb are the values handed to --vbv-maxrate and
// --vbv-bufsize.
struct LevelLimits
{
    const char *name;
    int maxBitrate;
    int maxCpb;
};

// Levels appear with and without a trailing .0 ("3" and "3.0") so both spellings find their row;
// "1b" has a row of its own.
const LevelLimits s_levels[] = {
    {"1", 64, 175},          {"1.0", 64, 175},        {"1b", 128, 350},      {"1.1", 192, 500},
    {"1.2", 384, 1000},      {"1.3", 768, 2000},      {"2", 2000, 2000},     {"2.0", 2000, 2000},
    {"2.1", 4000, 4000},     {"2.2", 4000, 4000},     {"3", 10000, 10000},   {"3.0", 10000, 10000},
    {"3.1", 14000, 14000},   {"3.2", 20000, 20000},   {"4", 20000, 25000},   {"4.0", 20000, 25000},
    {"4.1", 50000, 62500},   {"4.2", 50000, 62500},   {"5", 135000, 135000}, {"5.0", 135000, 135000},
    {"5.1", 240000, 240000}, {"5.2", 240000, 240000},
};

// Exact, case-sensitive match on the dotted name; nullptr for a name not in the table, which the
// callers turn into 0.
const LevelLimits *limitsOf(const QString &level)
{
    for (const LevelLimits &limits : s_levels) {
        if (level == QLatin1String(limits.name))
            return &limits;
    }
    return nullptr;
}

// A code of the H.264 video description as x264 names it; empty for codes x264 has no name for.
QString codeName(int code, std::initializer_list<std::pair<int, const char *>> names)
{
    // Linear search over the given pairs; the first pair with the code wins.
    for (const auto &name : names) {
        if (name.first == code)
            return QLatin1String(name.second);
    }
    return QString();
}

QString profileName(int profileIdc)
{
    // A code missing here gives an empty name, which makes createX264Call fall back to the
    // profileLevel text.
    return codeName(profileIdc, {{66, "baseline"},
                                 {77, "main"},
                                 {88, "main"},
                                 {100, "high"},
                                 {110, "high10"},
                                 {122, "high422"},
                                 {244, "high444"}});
}

// The stream's own video description: the edges must say what the copied frames say.
void addVideoDescription(const StreamParameters &p, const std::function<void(QString, QString)> &set)
{
    // Without parsed parameter sets nothing is described here; the caller then sets only a --sar
    // derived from the aspect ratio.
    if (!p.valid)
        return;
    const QString sar = p.sampleAspectRatio();
    if (!sar.isEmpty())
        set(QStringLiteral("--sar"), sar);
    // overscanAppropriate picks crop, otherwise show; without overscanPresent no --overscan is
    // set.
    if (p.overscanPresent)
        set(QStringLiteral("--overscan"),
            p.overscanAppropriate ? QStringLiteral("crop") : QStringLiteral("show"));
    if (p.videoSignalPresent) {
        const QString format =
            codeName(p.videoFormat,
                     {{0, "component"}, {1, "pal"}, {2, "ntsc"}, {3, "secam"}, {4, "mac"}, {5, "undef"}});
        // A format code without a name sets nothing rather than a wrong word.
        if (!format.isEmpty())
            set(QStringLiteral("--videoformat"), format);
        // The frames come in the source's range: x264 must not convert them.
        const QString range = p.fullRange ? QStringLiteral("pc") : QStringLiteral("tv");
        set(QStringLiteral("--input-range"), range);
        set(QStringLiteral("--range"), range);
    }
    // The colour fields are read only when the video signal block is present, since in H.264 the
    // colour description sits inside that block.
    if (p.videoSignalPresent && p.colourPresent) {
        const QString primaries = codeName(p.colourPrimaries, {{1, "bt709"},
                                                               {2, "undef"},
                                                               {4, "bt470m"},
                                                               {5, "bt470bg"},
                                                               {6, "smpte170m"},
                                                               {7, "smpte240m"},
                                                               {8, "film"},
                                                               {9, "bt2020"},
                                                               {10, "smpte428"},
                                                               {11, "smpte431"},
                                                               {12, "smpte432"}});
        const QString transfer = codeName(p.transfer, {{1, "bt709"},
                                                       {2, "undef"},
                                                       {4, "bt470m"},
                                                       {5, "bt470bg"},
                                                       {6, "smpte170m"},
                                                       {7, "smpte240m"},
                                                       {8, "linear"},
                                                       {9, "log100"},
                                                       {10, "log316"},
                                                       {11, "iec61966-2-4"},
                                                       {12, "bt1361e"},
                                                       {13, "iec61966-2-1"},
                                                       {14, "bt2020-10"},
                                                       {15, "bt2020-12"},
                                                       {16, "smpte2084"},
                                                       {17, "smpte428"},
                                                       {18, "arib-std-b67"}});
        const QString matrix = codeName(p.matrix, {{0, "GBR"},
                                                   {1, "bt709"},
                                                   {2, "undef"},
                                                   {4, "fcc"},
                                                   {5, "bt470bg"},
                                                   {6, "smpte170m"},
                                                   {7, "smpte240m"},
                                                   {8, "YCgCo"},
                                                   {9, "bt2020nc"},
                                                   {10, "bt2020c"},
                                                   {11, "smpte2085"},
                                                   {12, "chroma-derived-nc"},
                                                   {13, "chroma-derived-c"},
                                                   {14, "ICtCp"}});
        // Each of the three is set on its own, so a known matrix still passes when the primaries
        // code has no name.
        if (!primaries.isEmpty())
            set(QStringLiteral("--colorprim"), primaries);
        if (!transfer.isEmpty())
            set(QStringLiteral("--transfer"), transfer);
        if (!matrix.isEmpty())
            set(QStringLiteral("--colormatrix"), matrix);
    }
    // The number still goes through the range check of set (0..5), so an out-of-range location is
    // dropped with a warning instead of reaching x264.
    if (p.chromaLocPresent)
        set(QStringLiteral("--chromaloc"), QString::number(p.chromaLocTop));
}

} // namespace

QString X264CallBuilder::outputFileFor(const QString &script)
{
    // Only a dot in the file's own name starts its extension.
    return pathWithoutExtension(script) + QLatin1String("_reencode.264");
}

// 0 marks an unknown level; createX264Call then writes no VBV options.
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

// Matches the displayed aspect ratio against the prefix table first, then falls back to a ratio
// built from its numeric value.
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
    // A longer prefix stands before any shorter one it begins with, and the first hit wins, so
    // "0.9115" matches "0.911" (4320:4739) before "0.91" (10:11).
    for (const auto &entry : table) {
        if (aspect.startsWith(QLatin1String(entry.prefix)))
            return QLatin1String(entry.sar);
    }
    // QLocale::c() reads a dot decimal whatever the system locale; text it cannot read gives 0,
    // which lands in the 1:1 case.
    const double value = QLocale::c().toDouble(aspect);
    if (value == 0 || value == 1 || value >= 3)
        return QStringLiteral("1:1");
    // Otherwise the value is truncated to thousandths: 1.5 gives 1500:1000 and 1.77778 gives
    // 1777:1000.
    return QString::number(static_cast<int>(value * 1000)) + QLatin1String(":1000");
}

ToolCall X264CallBuilder::createX264Call(const QString &script, const EncoderSettings &settings)
{
    QStringList warnings;
    const ToolCall call = createX264Call(script, settings, &warnings);
    // The "%s" format keeps a percent sign inside a warning from being read as a conversion.
    for (const QString &warning : qAsConst(warnings))
        qWarning("%s", qPrintable(warning));
    return call;
}

ToolCall X264CallBuilder::createX264Call(const QString &script, const EncoderSettings &s,
                                         QStringList *warnings)
{
    X264Options options;
    // An empty value means a flag. Every option added here carries Origin::Ours, so the
    // fromSettings restriction does not apply to it, but the value check still does.
    const auto set = [&options, warnings](const QString &name, const QString &value = QString()) {
        options.set(name, value, X264Options::Origin::Ours, warnings);
    };
    // A reference: stream.valid decides below whether the parsed parameter sets or the plain
    // settings fields are used.
    const StreamParameters &stream = s.parameters;
    // The stream's own profile and level first: the edges must fit the copied frames' decoder.
    const bool tenBit = s.bitDepth == 10;
    // x264 encodes lossless only in High 4:4:4 Predictive, the profile of lossless sources.
    const QString profile = s.lossless     ? QStringLiteral("high444")
                            : tenBit       ? QStringLiteral("high10")
                            : stream.valid ? profileName(stream.profileIdc)
                                           : QString();
    // When lossless, 10-bit and the stream all give no profile, the profileLevel text decides:
    // empty or naming High gives high, anything else gives main.
    if (!profile.isEmpty()) {
        set(QStringLiteral("--profile"), profile);
    } else {
        set(QStringLiteral("--profile"),
            s.profileLevel.isEmpty() || s.profileLevel.contains(QLatin1String("High"))
                ? QStringLiteral("high")
                : QStringLiteral("main"));
    }
    // The frame server serves 10-bit video as 16-bit samples; x264 reduces them to its output depth.
    if (tenBit)
        set(QStringLiteral("--output-depth"), QStringLiteral("10"));
    // 0 stands for unknown; the VBV options below are written only when both limits are known.
    int maxCpb = 0;
    int maxBitrate = 0;
    // The stream's level comes first; profileLevel fills in only when the stream gives none.
    QString level = stream.level();
    if (level.isEmpty() && !s.profileLevel.isEmpty()) {
        level = s.profileLevel;
        const int at = level.indexOf(QLatin1Char('@'));
        if (at >= 0)
            level.remove(0, at + 2);
        level.remove(QLatin1Char('.'));
    }
    if (!level.isEmpty()) {
        // The table names levels with a dot ("3.1"); x264 and level_idc without ("31").
        const bool twoDigits = level.size() == 2 && level.at(0).isDigit() && level.at(1).isDigit();
        // "31" becomes "3.1" for the table lookup; "1b" and one-digit levels pass unchanged, and
        // --level always gets the undotted text.
        const QString dotted = twoDigits ? level.left(1) + QLatin1Char('.') + level.mid(1) : level;
        maxCpb = levelMaxCpb(dotted);
        maxBitrate = levelMaxBitrate(dotted);
        set(QStringLiteral("--level"), level);
    }

    // With settings text present, the coding tools come only from it, and none of the defaults in
    // the else branch are written.
    if (!s.x264Settings.isEmpty()) {
        // Read from the stream: only known options with valid values get through.
        options.addSettings(s.x264Settings, warnings);
    } else {
        // Example: level 31 gives --vbv-bufsize 14000 and --vbv-maxrate 14000.
        if (maxCpb != 0 && maxBitrate != 0) {
            set(QStringLiteral("--vbv-bufsize"), QString::number(maxCpb));
            set(QStringLiteral("--vbv-maxrate"), QString::number(maxBitrate));
        }
        // Without the encoder's settings the parameter sets tell the coding tools.
        if (stream.valid ? !stream.cabac : !s.cabac)
            set(QStringLiteral("--no-cabac"));
        // An unparsed stream sets neither 8x8 transform flag.
        if (stream.valid)
            set(stream.transform8x8 ? QStringLiteral("--8x8dct") : QStringLiteral("--no-8x8dct"));
        // A progressive scan order sets neither field flag.
        if (s.scanOrder == ScanOrder::BottomFieldFirst)
            set(QStringLiteral("--bff"));
        else if (s.scanOrder == ScanOrder::TopFieldFirst)
            set(QStringLiteral("--tff"));
        set(QStringLiteral("--ref"), QString::number(s.refFrames != 0 ? s.refFrames : 1));
        if (s.chromaOffset != 0)
            set(QStringLiteral("--chroma-qp-offset"), QString::number(s.chromaOffset));
        // The reorder depth is what the stream promises its decoder: x264 reorders one frame for
        // B-frames and two for a B-pyramid.
        set(QStringLiteral("--bframes"), QString::number(s.bFrames <= 0 ? 0 : 3));
        // s.bFrames 1 gives --bframes 3 with --b-pyramid none; 2 or more gives --b-pyramid normal.
        if (s.bFrames > 0) {
            set(QStringLiteral("--b-pyramid"),
                s.bFrames >= 2 ? QStringLiteral("normal") : QStringLiteral("none"));
            // Implicit weighted bi-prediction (idc 2) is x264's weightb.
            if (s.weightedB != 2)
                set(QStringLiteral("--no-weightb"));
        }
        set(QStringLiteral("--weightp"), s.weightedP ? QStringLiteral("2") : QStringLiteral("0"));
        set(QStringLiteral("--stitchable"));
        // An empty minKeyInt is left out; --keyint falls back to averageKeyFrameDistance when
        // maxKeyInt is empty.
        if (!s.minKeyInt.isEmpty())
            set(QStringLiteral("--min-keyint"), s.minKeyInt);
        set(QStringLiteral("--keyint"),
            !s.maxKeyInt.isEmpty() ? s.maxKeyInt : QString::number(s.averageKeyFrameDistance));
        // A qpMin of 0 or below sets nothing.
        if (s.qpMin > 0)
            set(QStringLiteral("--qpmin"), QString::number(s.qpMin));
    }

    set(QStringLiteral("--non-deterministic"));
    set(QStringLiteral("--thread-input"));
    // Sliced threads make one slice per thread: the source's slices stay as its settings made them.
    if (s.threads > 0 && !options.contains(QStringLiteral("--sliced-threads")))
        set(QStringLiteral("--threads"), QString::number(s.threads));
    // The rate mode is chosen after the settings text is added, so the --vbv-maxrate test sees
    // options from either path. For example, qp 20 with a VBV gives --crf 18, and qp 1 gives --crf
    // 0; without a VBV, qp 20 at 10 bits gives --qp 32, while at 8 bits it stays 20.
    if (s.lossless) {
        // A lossless source's copies need lossless edges: their parameter sets allow lossless
        // macroblocks as the copies' do, and the edges' frames are the source's.
        set(QStringLiteral("--qp"), QStringLiteral("0"));
    } else if (s.qp < 0) {
        set(QStringLiteral("--crf"), QStringLiteral("19"));
    } else if (options.contains(QStringLiteral("--vbv-maxrate"))) {
        // x264 keeps a VBV only under a rate factor; ours stays close to the quantizer.
        set(QStringLiteral("--crf"), QString::number(qMax(0, s.qp - 2)));
    } else {
        // x264's --qp counts from its lossless quantizer, which sits QpBdOffset (6 per bit above 8)
        // below the slice quantizers' scale; --crf keeps the 8-bit scale.
        set(QStringLiteral("--qp"), QString::number(s.qp + 6 * (s.bitDepth - 8)));
    }
    set(QStringLiteral("--demuxer"), QStringLiteral("avs"));
    set(QStringLiteral("--fps"), s.frameRate.text());
    // The wrapper lambda adapts set, whose value parameter has a default, to the std::function
    // that addVideoDescription takes.
    if (stream.valid) {
        addVideoDescription(stream, [&set](const QString &name, const QString &value) { set(name, value); });
    } else {
        // The ratio is printed with six significant digits before the lookup: 1.0666667 becomes
        // "1.06667", which matches the prefix 1.066 and gives 16:15.
        const QString sar = sarForAspectRatio(QString::number(s.aspectRatio, 'g', 6));
        // A square-pixel ratio is left out.
        if (sar != QLatin1String("1:1"))
            set(QStringLiteral("--sar"), sar);
    }

    ToolCall call(ToolLocator::executable(ToolLocator::x264()));
    // The options come first, in the order they were set, followed by -o with the output path and
    // then the script as the input.
    for (const QString &argument : options.arguments())
        call.add(argument);
    call.add(QStringLiteral("-o"));
    call.addPath(outputFileFor(script));
    call.addPath(script);
    return call;
}
