/*
 * Turns an x264 settings text into x264 command-line options. translateEncodingSettings splits the
 * text at '/' and reads it twice: first into a key-to-value map, then item by item through
 * rules(), a list of key prefixes, each paired with a function from the item's value to zero or
 * more option words. withValue, whenEquals and onOff build the common kinds of rule, and
 * partitions decodes the analyse mask through a fixed table. Once every item has been read,
 * psyChromaSteps uses the map to correct the chroma quantizer offset.
 */
#include "analysers/translate_encoding_settings.h"

#include <QMap>
#include <QStringList>

#include <functional>

namespace {

// Decimal only; text that is not a whole number gives 0, so a malformed value counts as 0 in every
// rule and check that uses this.
int number(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Turns the analyse mask, as the settings text prints it, into the list for --partitions. Only the
// exact spellings in the table are known; any other string leaves the bits at 0 and gives "none".
// Example: "0x113" gives I4x4, I8x8, P8x8 and B8x8, which is not all five, so the result is
// "i4x4,i8x8,p8x8,b8x8".
QString partitions(const QString &mask)
{
    // Local bit flags, used only to combine the table entries and to name them in a fixed order.
    enum : unsigned
    {
        I4x4 = 1,
        I8x8 = 2,
        P8x8 = 4,
        P4x4 = 8,
        B8x8 = 16
    };
    static const QList<QPair<QString, unsigned>> table = {
        {QStringLiteral("0"), 0},
        {QStringLiteral("0x1"), I4x4},
        {QStringLiteral("0x3"), I4x4 | I8x8},
        {QStringLiteral("0x10"), P8x8},
        {QStringLiteral("0x11"), I4x4 | P8x8},
        {QStringLiteral("0x13"), I4x4 | I8x8 | P8x8},
        {QStringLiteral("0x30"), P8x8 | P4x4},
        {QStringLiteral("0x31"), I4x4 | P8x8 | P4x4},
        {QStringLiteral("0x33"), I4x4 | I8x8 | P8x8 | P4x4},
        {QStringLiteral("0x110"), P8x8 | B8x8},
        {QStringLiteral("0x111"), I4x4 | P8x8 | B8x8},
        {QStringLiteral("0x113"), I4x4 | I8x8 | P8x8 | B8x8},
        {QStringLiteral("0x130"), P8x8 | P4x4 | B8x8},
        {QStringLiteral("0x131"), I4x4 | P8x8 | P4x4 | B8x8},
        {QStringLiteral("0x133"), I4x4 | I8x8 | P8x8 | P4x4 | B8x8},
    };
    // The first entry whose text equals the mask exactly wins.
    unsigned bits = 0;
    for (const auto &entry : table) {
        if (entry.first == mask) {
            bits = entry.second;
            break;
        }
    }
    // All five flags collapse to "all" rather than a list.
    if (bits == (I4x4 | I8x8 | P8x8 | P4x4 | B8x8))
        return QStringLiteral("all");
    if (bits == 0)
        return QStringLiteral("none");
    QStringList names;
    // Names come out in this order whatever order the bits were set in.
    const QList<QPair<unsigned, QString>> order = {{I4x4, QStringLiteral("i4x4")},
                                                   {I8x8, QStringLiteral("i8x8")},
                                                   {P8x8, QStringLiteral("p8x8")},
                                                   {P4x4, QStringLiteral("p4x4")},
                                                   {B8x8, QStringLiteral("b8x8")}};
    for (const auto &entry : order) {
        if (bits & entry.first)
            names << entry.second;
    }
    return names.join(QLatin1Char(','));
}

using Rule = std::function<QStringList(const QString &)>;

// Gives the option and the value as two words. Example: withValue("--ref") applied to "5" gives
// "--ref 5".
Rule withValue(const QString &option)
{
    return [option](const QString &v) { return QStringList{option, v}; };
}
// Gives the bare option only when the value equals text exactly, and nothing for any other value,
// so only the case that differs from x264's own behaviour produces an option.
Rule whenEquals(const QString &text, const QString &option)
{
    return [text, option](const QString &v) { return v == text ? QStringList{option} : QStringList(); };
}
// Always gives one word: on for "1", off for any other value such as "0" or "2".
Rule onOff(const QString &on, const QString &off)
{
    return [on, off](const QString &v) { return QStringList{v == QLatin1String("1") ? on : off}; };
}

// Keys in the order they are tried; the first key an item begins with takes it.
const QList<QPair<QString, Rule>> &rules()
{
    // Matching is by prefix, so a key written without '=' (interlaced, vbv_maxrate, vbv_bufsize,
    // nal_hrd) also takes the same name followed by "=" and a value. Each rule gets only the text
    // after '='. The table is static and is built on first use.
    static const QList<QPair<QString, Rule>> table = {
        // B-frames
        {QStringLiteral("bframes="), withValue(QStringLiteral("--bframes"))},
        {QStringLiteral("b_pyramid="),
         [](const QString &v) {
             // Example: b_pyramid=2 gives "--b-pyramid normal"; 0, or a value that does not parse,
             // gives none.
             const int n = number(v);
             // x264 numbers its modes none, strict, normal.
             return QStringList{QStringLiteral("--b-pyramid"), n == 1   ? QStringLiteral("strict")
                                                               : n == 2 ? QStringLiteral("normal")
                                                                        : QStringLiteral("none")};
         }},
        {QStringLiteral("b_adapt="), withValue(QStringLiteral("--b-adapt"))},
        {QStringLiteral("b_bias="), withValue(QStringLiteral("--b-bias"))},
        {QStringLiteral("direct="),
         [](const QString &v) {
             // Example: direct=3 gives "--direct auto"; 0 or any value other than 1 to 3 gives
             // none.
             const int n = number(v);
             return QStringList{QStringLiteral("--direct"), n == 1   ? QStringLiteral("spatial")
                                                            : n == 2 ? QStringLiteral("temporal")
                                                            : n == 3 ? QStringLiteral("auto")
                                                                     : QStringLiteral("none")};
         }},
        // Weighted B prediction is x264's default; only switching it off needs an option.
        {QStringLiteral("weightb="), whenEquals(QStringLiteral("0"), QStringLiteral("--no-weightb"))},
        // references and key-frame interval
        {QStringLiteral("ref="), withValue(QStringLiteral("--ref"))},
        {QStringLiteral("mixed_ref="),
         [](const QString &v) {
             // Only a value of 0, or one that does not parse, gives an option; any other number
             // gives nothing.
             return number(v) == 0 ? QStringList{QStringLiteral("--no-mixed-refs")} : QStringList();
         }},
        {QStringLiteral("open_gop="), whenEquals(QStringLiteral("1"), QStringLiteral("--open-gop"))},
        {QStringLiteral("weightp="), withValue(QStringLiteral("--weightp"))},
        {QStringLiteral("keyint="), withValue(QStringLiteral("--keyint"))},
        {QStringLiteral("keyint_min="), withValue(QStringLiteral("--min-keyint"))},
        // entropy coding, quantiser, rate control, interlacing, psycho-visual, loop filter
        {QStringLiteral("cabac="), onOff(QStringLiteral("--cabac"), QStringLiteral("--no-cabac"))},
        {QStringLiteral("trellis="), withValue(QStringLiteral("--trellis"))},
        {QStringLiteral("aq="),
         [](const QString &v) {
             // Example: "aq=1:1.00" gives "--aq-mode 1 --aq-strength 1.00"; with mode 0 the
             // strength is dropped. split always returns at least one part, so first() has an
             // element to read.
             const QStringList parts = v.split(QLatin1Char(':'));
             QStringList options{QStringLiteral("--aq-mode"), parts.first()};
             if (parts.first() != QLatin1String("0") && parts.size() > 1)
                 options << QStringLiteral("--aq-strength") << parts.at(1);
             return options;
         }},
        {QStringLiteral("ip_ratio="), withValue(QStringLiteral("--ipratio"))},
        {QStringLiteral("pb_ratio="), withValue(QStringLiteral("--pbratio"))},
        {QStringLiteral("qpmin="), withValue(QStringLiteral("--qpmin"))},
        {QStringLiteral("qpmax="), withValue(QStringLiteral("--qpmax"))},
        {QStringLiteral("qpstep="), withValue(QStringLiteral("--qpstep"))},
        {QStringLiteral("interlaced"),
         [](const QString &v) {
             // Example: "interlaced=tff" gives "--tff". Any value other than "fake" or "0" becomes
             // an option name just by having "--" put in front of it.
             if (v == QLatin1String("fake"))
                 return QStringList{QStringLiteral("--fake-interlaced")};
             if (v == QLatin1String("0"))
                 return QStringList();
             return QStringList{QStringLiteral("--") + v};
         }},
        {QStringLiteral("bluray_compat="),
         whenEquals(QStringLiteral("1"), QStringLiteral("--bluray-compat"))},
        {QStringLiteral("qcomp="), withValue(QStringLiteral("--qcomp"))},
        {QStringLiteral("cplxblur="), withValue(QStringLiteral("--cplxblur"))},
        {QStringLiteral("qblur="), withValue(QStringLiteral("--qblur"))},
        {QStringLiteral("chroma_qp_offset="), withValue(QStringLiteral("--chroma-qp-offset"))},
        {QStringLiteral("psy="), whenEquals(QStringLiteral("0"), QStringLiteral("--no-psy"))},
        {QStringLiteral("psy_rd="), withValue(QStringLiteral("--psy-rd"))},
        {QStringLiteral("deblock="),
         [](const QString &v) {
             // Example: "deblock=1:-1:-1" gives "--deblock -1:-1". A first part of 0 gives
             // --no-deblock; a non-zero first part with fewer than three parts gives nothing.
             const QStringList parts = v.split(QLatin1Char(':'));
             if (parts.first() == QLatin1String("0"))
                 return QStringList{QStringLiteral("--no-deblock")};
             if (parts.size() < 3)
                 return QStringList();
             return QStringList{QStringLiteral("--deblock"), parts.at(1) + QLatin1Char(':') + parts.at(2)};
         }},
        // motion estimation and transform
        {QStringLiteral("subme="), withValue(QStringLiteral("--subme"))},
        {QStringLiteral("me_range="), withValue(QStringLiteral("--merange"))},
        {QStringLiteral("mv_range="), withValue(QStringLiteral("--mvrange"))},
        {QStringLiteral("chroma_me="), whenEquals(QStringLiteral("0"), QStringLiteral("--no-chroma-me"))},
        {QStringLiteral("ratetol="), withValue(QStringLiteral("--ratetol"))},
        {QStringLiteral("me="), withValue(QStringLiteral("--me"))},
        {QStringLiteral("8x8dct="), onOff(QStringLiteral("--8x8dct"), QStringLiteral("--no-8x8dct"))},
        // partitions, dead zones, frame-type decisions, look-ahead, VBV and HRD
        {QStringLiteral("analyse="),
         [](const QString &v) {
             // Only the part after the first colon is decoded; a value without a colon gives no
             // option.
             const QStringList parts = v.split(QLatin1Char(':'));
             if (parts.size() < 2)
                 return QStringList();
             return QStringList{QStringLiteral("--partitions"), partitions(parts.at(1))};
         }},
        {QStringLiteral("deadzone="),
         [](const QString &v) {
             // Example: "21,11" gives "--deadzone-inter 21 --deadzone-intra 11"; a single number
             // gives only the inter option.
             const QStringList parts = v.split(QLatin1Char(','));
             QStringList options{QStringLiteral("--deadzone-inter"), parts.first()};
             if (parts.size() > 1)
                 options << QStringLiteral("--deadzone-intra") << parts.at(1);
             return options;
         }},
        {QStringLiteral("fast_pskip="), whenEquals(QStringLiteral("0"), QStringLiteral("--no-fast-pskip"))},
        // slices and quantizer matrices shape the stream; a matrix file cannot be reproduced
        {QStringLiteral("slices="), withValue(QStringLiteral("--slices"))},
        {QStringLiteral("slices_max="), withValue(QStringLiteral("--slices-max"))},
        {QStringLiteral("slice_max_size="), withValue(QStringLiteral("--slice-max-size"))},
        {QStringLiteral("slice_max_mbs="), withValue(QStringLiteral("--slice-max-mbs"))},
        {QStringLiteral("slice_min_mbs="), withValue(QStringLiteral("--slice-min-mbs"))},
        {QStringLiteral("cqm="),
         [](const QString &v) {
             // Only "1" maps to the built-in jvt matrices; any other value gives nothing.
             return v == QLatin1String("1") ? QStringList{QStringLiteral("--cqm"), QStringLiteral("jvt")}
                                            : QStringList();
         }},
        {QStringLiteral("sliced_threads="),
         whenEquals(QStringLiteral("1"), QStringLiteral("--sliced-threads"))},
        {QStringLiteral("decimate="), whenEquals(QStringLiteral("0"), QStringLiteral("--no-dct-decimate"))},
        {QStringLiteral("constrained_intra="),
         whenEquals(QStringLiteral("1"), QStringLiteral("--constrained-intra"))},
        {QStringLiteral("scenecut="), withValue(QStringLiteral("--scenecut"))},
        {QStringLiteral("intra_refresh="),
         whenEquals(QStringLiteral("1"), QStringLiteral("--intra-refresh"))},
        {QStringLiteral("rc_lookahead="), withValue(QStringLiteral("--rc-lookahead"))},
        {QStringLiteral("mbtree="), whenEquals(QStringLiteral("0"), QStringLiteral("--no-mbtree"))},
        {QStringLiteral("nr="),
         [](const QString &v) {
             // A zero strength gives no option; any other value is passed on as it stands.
             return v == QLatin1String("0") ? QStringList() : QStringList{QStringLiteral("--nr"), v};
         }},
        {QStringLiteral("vbv_maxrate"), withValue(QStringLiteral("--vbv-maxrate"))},
        {QStringLiteral("vbv_bufsize"), withValue(QStringLiteral("--vbv-bufsize"))},
        {QStringLiteral("nal_hrd"), withValue(QStringLiteral("--nal-hrd"))},
    };
    return table;
}

} // namespace

// x264 lowers the chroma quantizer offset it was given to make up for psycho-visual RD and
// trellis, and its settings text shows the lowered value: given back as an option it would be
// lowered twice. The steps it took, from the same text.
int psyChromaSteps(const QMap<QString, QString> &values)
{
    // A missing psy key counts as "1"; any other value means x264 did not lower the offset, so
    // there are no steps to undo.
    if (values.value(QStringLiteral("psy"), QStringLiteral("1")) != QLatin1String("1"))
        return 0;
    // The first strength counts only when subme is 6 or more, the second only when trellis is
    // above 0; a missing part reads as strength 0 and adds no step.
    const QStringList psyRd = values.value(QStringLiteral("psy_rd")).split(QLatin1Char(':'));
    // Example: psy_rd=1.00:0.15 with subme=7 and trellis=1 gives 2 for 1.00 and 1 for 0.15, so 3
    // steps in all.
    const auto step = [](double strength) { return strength <= 0 ? 0 : strength < 0.25 ? 1 : 2; };
    int steps = 0;
    if (number(values.value(QStringLiteral("subme"))) >= 6)
        steps += step(psyRd.value(0).toDouble());
    if (number(values.value(QStringLiteral("trellis"))) > 0)
        steps += step(psyRd.value(1).toDouble());
    return steps;
}

QString translateEncodingSettings(const QString &settings)
{
    QStringList options;
    const QStringList items = settings.split(QLatin1Char('/'));
    QMap<QString, QString> values;
    // A first pass over every item, so the chroma correction sees psy, psy_rd, subme and trellis
    // wherever they stand in the text. equals > 0 skips items that have no key; if a key appears
    // twice, insert keeps the later value.
    for (const QString &piece : items) {
        const QString item = piece.trimmed();
        const int equals = item.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(item.left(equals), item.mid(equals + 1));
    }
    // A second pass in text order, so the options follow the order of the items.
    for (const QString &piece : items) {
        const QString item = piece.trimmed();
        const int equals = item.indexOf(QLatin1Char('='));
        // An item without '=' passes its whole text as the value.
        const QString value = equals < 0 ? item : item.mid(equals + 1);
        // Only the first rule whose key the item begins with is applied; an item that matches no
        // rule adds nothing.
        for (const auto &rule : rules()) {
            if (!item.startsWith(rule.first))
                continue;
            options << rule.second(value);
            break;
        }
    }
    // Only the first --chroma-qp-offset is corrected. With none, chroma is -1 and numeric stays
    // false, so the options are left as they are.
    const int chroma = options.indexOf(QStringLiteral("--chroma-qp-offset"));
    bool numeric = false;
    const int offset = chroma >= 0 ? options.value(chroma + 1).toInt(&numeric) : 0;
    // Example: chroma_qp_offset=-2 with 2 psy steps becomes "--chroma-qp-offset 0". A value that
    // is not an integer is left untouched.
    if (numeric)
        options[chroma + 1] = QString::number(offset + psyChromaSteps(values));
    return options.join(QLatin1Char(' '));
}
