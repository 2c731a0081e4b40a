/*
 * Checks x264 command-line options against a static rule table and collects the ones that pass, in
 * order, for a command line. Each rule gives an option's value kind, its numeric range or allowed
 * words, and whether settings text from a stream may ask for it. X264Options::set looks up the
 * rule, checks the value with problemOf, and either stores or replaces the option or adds one
 * warning line. addSettings splits a settings text into option/value groups and passes each
 * through set with the EncoderSettings origin. arguments() then flattens the stored options into
 * x264 arguments.
 */
#include "cutting/x264_options.h"

#include <QLocale>
#include <QRegularExpression>

#include <initializer_list>

namespace {

// The value shape an option accepts; problemOf has one check per kind.
enum class Kind
{
    Flag,
    Integer,
    Float,
    Enum,
    KeyInt,     // an integer or "infinite"
    IntPair,    // "a:b", both integers
    FloatPair,  // "a:b", both numbers
    Partitions, // "none", "all" or a comma list of partition names
    Rational,   // "num/den", both positive
    Ratio,      // "w:h", both positive
};

struct OptionRule
{
    const char *name;
    Kind kind;
    // min and max bound Integer, Float and KeyInt values and both halves of a pair; the other
    // kinds ignore them.
    double min;
    double max;
    std::initializer_list<const char *> words; // the values of an enum, the names of a list
    bool fromSettings;                         // may the translated encoder settings ask for it
};

// Nine digits, the most the number patterns accept, so this acts as no upper bound while values
// still fit an int.
constexpr double s_big = 999999999;

// The options Clipwright passes to x264 0.164 (names, types and ranges from "x264 --fullhelp").
// Options that name files, choose inputs or outputs, or set the rate-control mode are ours only.
const OptionRule s_rules[] = {
    // frame types
    {"--keyint", Kind::KeyInt, 0, s_big, {}, true},
    {"--min-keyint", Kind::Integer, 0, s_big, {}, true},
    {"--scenecut", Kind::Integer, 0, 100, {}, true},
    {"--intra-refresh", Kind::Flag, 0, 0, {}, true},
    {"--bframes", Kind::Integer, 0, 16, {}, true},
    {"--b-adapt", Kind::Integer, 0, 2, {}, true},
    {"--b-bias", Kind::Integer, -100, 100, {}, true},
    {"--b-pyramid", Kind::Enum, 0, 0, {"none", "strict", "normal"}, true},
    {"--open-gop", Kind::Flag, 0, 0, {}, true},
    {"--cabac", Kind::Flag, 0, 0, {}, true},
    {"--no-cabac", Kind::Flag, 0, 0, {}, true},
    {"--ref", Kind::Integer, 1, 16, {}, true},
    {"--no-deblock", Kind::Flag, 0, 0, {}, true},
    {"--deblock", Kind::IntPair, -6, 6, {}, true},
    {"--tff", Kind::Flag, 0, 0, {}, true},
    {"--bff", Kind::Flag, 0, 0, {}, true},
    {"--fake-interlaced", Kind::Flag, 0, 0, {}, true},
    {"--constrained-intra", Kind::Flag, 0, 0, {}, true},
    {"--bluray-compat", Kind::Flag, 0, 0, {}, true},
    {"--sliced-threads", Kind::Flag, 0, 0, {}, true},
    {"--slices", Kind::Integer, 0, 1024, {}, true},
    {"--slices-max", Kind::Integer, 0, 1024, {}, true},
    {"--slice-max-size", Kind::Integer, 0, s_big, {}, true},
    {"--slice-max-mbs", Kind::Integer, 0, s_big, {}, true},
    {"--slice-min-mbs", Kind::Integer, 0, s_big, {}, true},
    {"--cqm", Kind::Enum, 0, 0, {"flat", "jvt"}, true},
    // rate control
    {"--crf", Kind::Float, -12, 51, {}, false},
    {"--qp", Kind::Integer, 0, 81, {}, false},
    {"--rc-lookahead", Kind::Integer, 0, 250, {}, true},
    {"--vbv-maxrate", Kind::Integer, 0, s_big, {}, true},
    {"--vbv-bufsize", Kind::Integer, 0, s_big, {}, true},
    {"--qpmin", Kind::Integer, 0, 81, {}, true},
    {"--qpmax", Kind::Integer, 0, 81, {}, true},
    {"--qpstep", Kind::Integer, 0, 81, {}, true},
    {"--ratetol", Kind::Float, 0, 100, {}, true},
    {"--ipratio", Kind::Float, 0, 10, {}, true},
    {"--pbratio", Kind::Float, 0, 10, {}, true},
    {"--chroma-qp-offset", Kind::Integer, -12, 12, {}, true},
    {"--aq-mode", Kind::Integer, 0, 3, {}, true},
    {"--aq-strength", Kind::Float, 0, 3, {}, true},
    {"--no-mbtree", Kind::Flag, 0, 0, {}, true},
    {"--qcomp", Kind::Float, 0, 1, {}, true},
    {"--cplxblur", Kind::Float, 0, 10000, {}, true},
    {"--qblur", Kind::Float, 0, 10000, {}, true},
    // analysis
    {"--partitions", Kind::Partitions, 0, 0, {"p8x8", "p4x4", "b8x8", "i8x8", "i4x4"}, true},
    {"--direct", Kind::Enum, 0, 0, {"none", "spatial", "temporal", "auto"}, true},
    {"--no-weightb", Kind::Flag, 0, 0, {}, true},
    {"--weightp", Kind::Integer, 0, 2, {}, true},
    {"--me", Kind::Enum, 0, 0, {"dia", "hex", "umh", "esa", "tesa"}, true},
    {"--merange", Kind::Integer, 4, 1024, {}, true},
    {"--mvrange", Kind::Integer, -1, 8192, {}, true},
    {"--subme", Kind::Integer, 0, 11, {}, true},
    {"--psy-rd", Kind::FloatPair, 0, 10, {}, true},
    {"--no-psy", Kind::Flag, 0, 0, {}, true},
    {"--no-mixed-refs", Kind::Flag, 0, 0, {}, true},
    {"--no-chroma-me", Kind::Flag, 0, 0, {}, true},
    {"--8x8dct", Kind::Flag, 0, 0, {}, true},
    {"--no-8x8dct", Kind::Flag, 0, 0, {}, true},
    {"--trellis", Kind::Integer, 0, 2, {}, true},
    {"--no-fast-pskip", Kind::Flag, 0, 0, {}, true},
    {"--no-dct-decimate", Kind::Flag, 0, 0, {}, true},
    {"--nr", Kind::Integer, 0, 65536, {}, true},
    {"--deadzone-inter", Kind::Integer, 0, 32, {}, true},
    {"--deadzone-intra", Kind::Integer, 0, 32, {}, true},
    {"--nal-hrd", Kind::Enum, 0, 0, {"none", "vbr", "cbr"}, true},
    // profile, level, input and the stream's timing
    {"--profile", Kind::Enum, 0, 0, {"baseline", "main", "high", "high10", "high422", "high444"}, false},
    {"--level",
     Kind::Enum,
     0,
     0,
     {"1",  "10", "1b", "11", "12", "13", "2",  "20", "21", "22", "3",  "30", "31",
      "32", "4",  "40", "41", "42", "5",  "50", "51", "52", "6",  "60", "61", "62"},
     false},
    {"--stitchable", Kind::Flag, 0, 0, {}, false},
    {"--non-deterministic", Kind::Flag, 0, 0, {}, false},
    {"--thread-input", Kind::Flag, 0, 0, {}, false},
    {"--threads", Kind::Integer, 1, 128, {}, false},
    {"--demuxer", Kind::Enum, 0, 0, {"avs"}, false},
    {"--output-depth", Kind::Enum, 0, 0, {"8", "10"}, false},
    {"--fps", Kind::Rational, 0, 0, {}, false},
    {"--sar", Kind::Ratio, 0, 0, {}, false},
    // the stream's video description, read from its parameter sets
    {"--overscan", Kind::Enum, 0, 0, {"undef", "show", "crop"}, false},
    {"--videoformat", Kind::Enum, 0, 0, {"component", "pal", "ntsc", "secam", "mac", "undef"}, false},
    {"--range", Kind::Enum, 0, 0, {"tv", "pc"}, false},
    {"--input-range", Kind::Enum, 0, 0, {"tv", "pc"}, false},
    {"--colorprim",
     Kind::Enum,
     0,
     0,
     {"undef", "bt709", "bt470m", "bt470bg", "smpte170m", "smpte240m", "film", "bt2020", "smpte428",
      "smpte431", "smpte432"},
     false},
    {"--transfer",
     Kind::Enum,
     0,
     0,
     {"undef", "bt709", "bt470m", "bt470bg", "smpte170m", "smpte240m", "linear", "log100", "log316",
      "iec61966-2-4", "bt1361e", "iec61966-2-1", "bt2020-10", "bt2020-12", "smpte2084", "smpte428",
      "arib-std-b67"},
     false},
    {"--colormatrix",
     Kind::Enum,
     0,
     0,
     {"undef", "bt709", "fcc", "bt470bg", "smpte170m", "smpte240m", "GBR", "YCgCo", "bt2020nc", "bt2020c",
      "smpte2085", "chroma-derived-nc", "chroma-derived-c", "ICtCp"},
     false},
    {"--chromaloc", Kind::Integer, 0, 5, {}, false},
};

// Linear, case-sensitive search on the full option name; nullptr for any unknown option.
const OptionRule *ruleOf(const QString &name)
{
    for (const OptionRule &rule : s_rules) {
        if (name == QLatin1String(rule.name))
            return &rule;
    }
    return nullptr;
}

// An exact, case-sensitive comparison against each listed word.
bool isWord(const OptionRule &rule, const QString &value)
{
    for (const char *word : rule.words) {
        if (value == QLatin1String(word))
            return true;
    }
    return false;
}

// The patterns allow at most nine digits per part, no plus sign and no exponent, so the value
// converts exactly before the range test. Example: "--crf -12.5" matches the float pattern but
// falls below -12; "1e3" fails the pattern.
bool inRange(const OptionRule &rule, const QString &text, bool integer)
{
    static const QRegularExpression integerPattern(QStringLiteral("^-?[0-9]{1,9}$"));
    static const QRegularExpression floatPattern(
        QStringLiteral("^-?([0-9]{1,9}(\\.[0-9]{0,9})?|\\.[0-9]{1,9})$"));
    if (!(integer ? integerPattern : floatPattern).match(text).hasMatch())
        return false;
    const double value = QLocale::c().toDouble(text);
    return value >= rule.min && value <= rule.max;
}

// Both parts must be 1 to 9 digits and above zero: "24000/1001" passes, while "0/1", "1/2/3" and
// "-1:1" fail.
bool positivePair(const QString &value, QChar separator)
{
    static const QRegularExpression positive(QStringLiteral("^[0-9]{1,9}$"));
    const QStringList parts = value.split(separator);
    return parts.size() == 2 && positive.match(parts.at(0)).hasMatch() &&
           positive.match(parts.at(1)).hasMatch() && parts.at(0).toInt() > 0 && parts.at(1).toInt() > 0;
}

// Empty when value is one the option takes, else why not.
QString problemOf(const OptionRule &rule, const QString &value)
{
    // The 'g' format with precision 10 prints s_big as 999999999 rather than in exponent form.
    const auto range = [&rule](const char *what) {
        return X264Options::tr("the value is not %1 in %2..%3")
            .arg(QLatin1String(what))
            .arg(rule.min, 0, 'g', 10)
            .arg(rule.max, 0, 'g', 10);
    };
    // Flags are checked before the empty test, because an empty value is the only thing a flag
    // accepts.
    if (rule.kind == Kind::Flag)
        return value.isEmpty() ? QString() : X264Options::tr("the option takes no value");
    if (value.isEmpty())
        return X264Options::tr("the value is missing");
    switch (rule.kind) {
    case Kind::Flag:
        break;
    case Kind::Integer:
        return inRange(rule, value, true) ? QString() : range("an integer");
    case Kind::Float:
        return inRange(rule, value, false) ? QString() : range("a number");
    case Kind::KeyInt:
        return value == QLatin1String("infinite") || inRange(rule, value, true)
                   ? QString()
                   : range("\"infinite\" or an integer");
    case Kind::IntPair:
    // Example: "--deblock -1:-1" passes with both halves in -6..6; "1:2:3" splits into three parts
    // and fails.
    case Kind::FloatPair: {
        const QStringList parts = value.split(QLatin1Char(':'));
        const bool integer = rule.kind == Kind::IntPair;
        if (parts.size() == 2 && inRange(rule, parts.at(0), integer) && inRange(rule, parts.at(1), integer))
            return QString();
        return range(integer ? "two integers (a:b)" : "two numbers (a:b)");
    }
    // An unknown word falls through to the message that lists the allowed words.
    case Kind::Enum:
        if (isWord(rule, value))
            return QString();
        break;
    // A list such as "p8x8,i4x4" passes. "none,p8x8" and a trailing comma fail, because "none" and
    // the empty name are not in the words.
    case Kind::Partitions: {
        if (value == QLatin1String("none") || value == QLatin1String("all"))
            return QString();
        const QStringList names = value.split(QLatin1Char(','));
        bool known = true;
        for (const QString &name : names)
            known = known && isWord(rule, name);
        if (known)
            return QString();
        break;
    }
    case Kind::Rational:
        return positivePair(value, QLatin1Char('/')) ? QString()
                                                     : X264Options::tr("the value is no rational number a/b");
    case Kind::Ratio:
        return positivePair(value, QLatin1Char(':')) ? QString()
                                                     : X264Options::tr("the value is no ratio a:b");
    }
    // Reached only by Enum and Partitions; the message names every allowed word in table order.
    QStringList words;
    for (const char *word : rule.words)
        words << QLatin1String(word);
    return X264Options::tr("the value is none of %1").arg(words.join(QLatin1String(", ")));
}

// Warnings are log lines: nothing a stream holds may break or colour them.
QString printable(const QString &text)
{
    // Control characters such as escape or tab become the replacement character, so a warning
    // stays one plain line.
    QString result;
    for (const QChar c : text)
        result += c.isPrint() ? c : QChar(QChar::ReplacementCharacter);
    return result;
}

// With a null warnings pointer the message is simply discarded.
void warn(QStringList *warnings, const QString &setting, const QString &reason)
{
    if (warnings)
        *warnings << X264Options::tr("Dropped the x264 setting \"%1\": %2").arg(printable(setting), reason);
}

// More than any x264 settings text holds; a longer one is refused whole.
constexpr int s_maxSettingsText = 64 * 1024;

} // namespace

// The rule check comes first: an unknown option, or one that settings text may not request, is
// refused before its value is looked at.
bool X264Options::set(const QString &name, const QString &value, Origin origin, QStringList *warnings)
{
    const OptionRule *rule = ruleOf(name);
    // The warning names the option with its value, or the bare name for a flag.
    const QString setting = value.isEmpty() ? name : name + QLatin1Char(' ') + value;
    if (!rule || (origin == Origin::EncoderSettings && !rule->fromSettings)) {
        warn(warnings, setting, tr("not an x264 option that is passed on"));
        return false;
    }
    const QString problem = problemOf(*rule, value);
    if (!problem.isEmpty()) {
        warn(warnings, setting, problem);
        return false;
    }
    // A repeated option keeps its first position in the argument list and takes the newest value.
    for (Option &option : m_options) {
        if (option.name == name) {
            option.value = value;
            return true;
        }
    }
    m_options.append({name, value});
    return true;
}

void X264Options::addSettings(const QString &text, QStringList *warnings)
{
    // The size is checked before any splitting, and the warning quotes only the first 40
    // characters.
    if (text.size() > s_maxSettingsText) {
        warn(warnings, text.left(40) + QLatin1String("..."), tr("the settings text is too long"));
        return;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Any run of whitespace separates tokens, so line breaks and tabs count as blanks.
    const QStringList tokens = text.split(blanks, Qt::SkipEmptyParts);
    const auto isName = [](const QString &token) { return token.startsWith(QLatin1String("--")); };
    int i = 0;
    // Each pass takes one token and all the following tokens that do not start with "--". Example:
    // "foo --ref 4 5" warns about "foo" as a value without an option, then sends "--ref" with "4
    // 5", which fails the integer check and is named whole.
    while (i < tokens.size()) {
        const QString name = tokens.at(i++);
        // Values that follow no option, or an unknown option, go with it into one warning.
        QStringList values;
        while (i < tokens.size() && !isName(tokens.at(i)))
            values << tokens.at(i++);
        if (!isName(name)) {
            values.prepend(name);
            warn(warnings, values.join(QLatin1Char(' ')), tr("a value without an option"));
            continue;
        }
        // More than one value after a known option fails its check and is named whole.
        set(name, values.join(QLatin1Char(' ')), Origin::EncoderSettings, warnings);
    }
}

bool X264Options::contains(const QString &name) const
{
    for (const Option &option : m_options) {
        if (option.name == name)
            return true;
    }
    return false;
}

// Empty both for an absent option and for a flag; use contains to tell them apart.
QString X264Options::value(const QString &name) const
{
    for (const Option &option : m_options) {
        if (option.name == name)
            return option.value;
    }
    return QString();
}

// A flag adds only its name; an option with a value adds the name and the value as two separate
// arguments.
QStringList X264Options::arguments() const
{
    QStringList result;
    for (const Option &option : m_options) {
        result << option.name;
        if (!option.value.isEmpty())
            result << option.value;
    }
    return result;
}
