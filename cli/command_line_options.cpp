/*
 * Reads the command line of an unattended cut into the fields that the getters return. parse()
 * declares every option on a local QCommandLineParser and keeps its help text. It then checks the
 * arguments in a fixed order and stops at the first problem, keeping the reason through fail().
 * Help and version are answered before any other check once the arguments parse. Cuts given with
 * --cut are checked by CutList::parseCut and stored as lines of a ".cut" file, so later code can
 * read them the same way as a cut-list file.
 */
#include "cli/command_line_options.h"

#include "cutting/cut_list.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The endings an output may have: Matroska, and the MP4 family.
constexpr std::array<const char *, 4> s_outputEndings{".mkv", ".mp4", ".m4v", ".mov"};

} // namespace

#ifndef CLIPWRIGHT_VERSION
// Without a version from the build, versionText() gives "clipwright unknown".
#define CLIPWRIGHT_VERSION "unknown"
#endif

QString CommandLineOptions::versionText()
{
    return QStringLiteral("clipwright %1").arg(QLatin1String(CLIPWRIGHT_VERSION));
}

// Keeps the reason for errorText() and returns Fail, so that each check can end parse() in one
// statement.
CommandLineOptions::Action CommandLineOptions::fail(const QString &text)
{
    m_errorText = text;
    return Action::Fail;
}

CommandLineOptions::Action CommandLineOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Cuts a Matroska file with H.264 video frame-accurately, without a window.\n"
           "Information lines go to standard output, messages to standard error.\n"
           "Exit status: 0 output written, 1 the job failed, 2 wrong command line,\n"
           "3 source, cut list, output or temp folder cannot be used."));
    // Help and version are plain options here, so parse() returns them as actions and leaves the
    // printing and the exit to the caller.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        tr("Shows this help and exits."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           tr("Shows the version and exits."));
    const QCommandLineOption cutsOption(
        QStringLiteral("cuts"), tr("The cut list: a .cut file of the viewer, one START#END line per cut."),
        QStringLiteral("FILE.cut"));
    const QCommandLineOption cutOption(QStringLiteral("cut"),
                                       tr("One range of frames to keep, START-END, counted from 0, END not "
                                          "included. May be given several times; not together with --cuts."),
                                       QStringLiteral("START-END"));
    const QCommandLineOption outputOption(QStringLiteral("output"),
                                          tr("The file to write (required). It must not exist yet. "
                                             "A name ending in .mp4, .m4v or .mov is written as MP4, "
                                             "any other as Matroska."),
                                          QStringLiteral("FILE.mkv"));
    const QCommandLineOption tempOption(
        QStringLiteral("temp"),
        tr("The folder in which the job makes its own folder for intermediate files (default: the "
           "system's temporary folder)."),
        QStringLiteral("DIR"));
    const QCommandLineOption keepOption(QStringLiteral("keep-intermediate"),
                                        tr("Keeps the intermediate files and scripts."));
    // The default "auto" is what value() returns when the option is not given, so the check
    // against the three scan orders below always has a value to test.
    const QCommandLineOption scanOrderOption(
        QStringLiteral("scan-order"),
        tr("Scan order of the re-encoded frames: auto (as analysed), tff or bff."),
        QStringLiteral("auto|tff|bff"), QStringLiteral("auto"));
    const QCommandLineOption progressOption(
        QStringLiteral("progress"),
        tr("Prints the job's progress on standard error as \"progress N%\" lines."));
    // isSet() is true only when --verify is written out, not for its default "sparse", so
    // --no-verify alone does not trip the both-given check.
    const QCommandLineOption verifyOption(
        QStringLiteral("verify"),
        tr("How the output is checked before it is delivered: sparse (the pictures around every join and "
           "through every re-encoded edge, the default) or full (every picture)."),
        QStringLiteral("sparse|full"), QStringLiteral("sparse"));
    const QCommandLineOption noVerifyOption(QStringLiteral("no-verify"), tr("Does not check the output."));
    // The default "38" goes through the same number and range check as a value that is given.
    const QCommandLineOption minPsnrOption(
        QStringLiteral("min-psnr"),
        tr("The least PSNR in dB a re-encoded frame must reach against its source frame (default 38)."),
        QStringLiteral("DB"), QStringLiteral("38"));
    const QCommandLineOption reportOption(
        QStringLiteral("report"),
        tr("Writes the check's report as JSON to this file, also when the job fails; it replaces "
           "no file but an earlier report."),
        QStringLiteral("FILE.json"));
    const QCommandLineOption dropOption(
        QStringLiteral("drop-uncuttable"),
        tr("Leaves out the tracks the job cannot carry (a second video track, subtitles of a kind it cannot "
           "cut) and names them in the report; without it such a source is refused."));
    parser.addOptions({helpOption, versionOption, cutsOption, cutOption, outputOption, tempOption, keepOption,
                       scanOrderOption, progressOption, verifyOption, noVerifyOption, minPsnrOption,
                       reportOption, dropOption});
    parser.addPositionalArgument(QStringLiteral("SOURCE.mkv"),
                                 tr("The Matroska file with H.264 video to cut."));
    // Taken before the arguments are parsed, so the help text is there even when parse() fails.
    m_helpText = parser.helpText();

    // Fails on unknown options or options missing their value, with Qt's own message as the
    // reason.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help is tested before version, so "-h -v" shows the help.
    if (parser.isSet(helpOption))
        return Action::ShowHelp;
    if (parser.isSet(versionOption))
        return Action::ShowVersion;

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(tr("No source file given."));
    if (positional.size() > 1)
        return fail(tr("Only one source file can be cut at a "
                       "time, got: %1")
                        .arg(positional.join(QLatin1String(", "))));
    m_source = positional.first();

    m_output = parser.value(outputOption);
    if (m_output.isEmpty())
        return fail(tr("No output file given (--output)."));
    // The output is Matroska unless its name ends as one of the MP4 family; a name without any of
    // those endings gets ".mkv".
    const bool named =
        std::any_of(s_outputEndings.cbegin(), s_outputEndings.cend(), [this](const char *ending) {
            return m_output.endsWith(QLatin1String(ending), Qt::CaseInsensitive);
        });
    // The ending test ignores case, so "out.MP4" stays as it is, "out" becomes "out.mkv" and
    // "out.avi" becomes "out.avi.mkv".
    if (!named)
        m_output += QLatin1String(".mkv");
    // The folder is checked only when --temp is given: "--temp ''" is refused, while leaving the
    // option out keeps m_tempFolder empty.
    if (parser.isSet(tempOption)) {
        m_tempFolder = parser.value(tempOption);
        if (m_tempFolder.isEmpty())
            return fail(tr("The temp folder is empty (--temp)."));
    }
    m_keepIntermediate = parser.isSet(keepOption);
    m_showProgress = parser.isSet(progressOption);
    m_dropUncuttable = parser.isSet(dropOption);

    // The value is checked first, so "--no-verify --verify bogus" is reported as an unknown check
    // rather than as both options given.
    const QString verify = parser.value(verifyOption);
    if (verify != QLatin1String("sparse") && verify != QLatin1String("full"))
        return fail(tr("Unknown check \"%1\": use sparse or full.").arg(verify));
    if (parser.isSet(noVerifyOption) && parser.isSet(verifyOption))
        return fail(tr("Give either --verify or --no-verify, not both."));
    // --no-verify gives Off; otherwise "full" gives Full and anything else, which after the check
    // above can only be "sparse", gives Sparse.
    m_verify = parser.isSet(noVerifyOption)      ? VerifyMode::Off
               : verify == QLatin1String("full") ? VerifyMode::Full
                                                 : VerifyMode::Sparse;
    // For example, "38.5" is taken, "abc" fails the number test and "120" fails the range test.
    bool numeric = false;
    m_minPsnr = parser.value(minPsnrOption).toDouble(&numeric);
    // "nan" and "inf" read as numbers; a NaN threshold would pass every frame.
    if (!numeric || !std::isfinite(m_minPsnr) || m_minPsnr < 0 || m_minPsnr > 100)
        return fail(
            tr("\"%1\" is no PSNR: use a number of dB from 0 to 100.").arg(parser.value(minPsnrOption)));
    m_reportFile = parser.value(reportOption);

    m_scanOrder = parser.value(scanOrderOption);
    // The match is exact and case-sensitive, so "TFF" is refused.
    static const QStringList scanOrders{QStringLiteral("auto"), QStringLiteral("tff"), QStringLiteral("bff")};
    if (!scanOrders.contains(m_scanOrder))
        return fail(tr("Unknown scan order \"%1\": use auto, tff or bff.").arg(m_scanOrder));

    // The cuts must come from exactly one place: either the file or the repeated --cut options.
    const bool cutFileGiven = parser.isSet(cutsOption);
    const QStringList cuts = parser.values(cutOption);
    if (cutFileGiven && !cuts.isEmpty())
        return fail(tr("Give either --cuts or --cut, not both."));
    if (!cutFileGiven && cuts.isEmpty())
        return fail(tr("No cuts given: use --cuts FILE.cut or --cut START-END."));
    if (cutFileGiven) {
        // values() holds one entry for each time --cuts appears, so giving it twice is refused
        // even with the same name.
        const QStringList files = parser.values(cutsOption);
        if (files.size() > 1)
            return fail(tr("Only one cut-list file can be given."));
        m_cutFile = files.first();
        if (m_cutFile.isEmpty())
            return fail(tr("The cut-list file name is empty."));
    }
    // Cuts are kept in the order given. For example, " 100-250 " is trimmed, accepted by parseCut
    // with '-' as separator, and stored as "100#250".
    for (const QString &cut : cuts) {
        const QString trimmed = cut.trimmed();
        if (!CutList::parseCut(trimmed, QLatin1Char('-')))
            return fail(tr("\"%1\" is no cut: use START-END with frame numbers, "
                           "e.g. --cut 100-250.")
                            .arg(cut));
        // As the ".cut" file writes it, digits as given.
        m_cutLines << QString(trimmed).replace(QLatin1Char('-'), QLatin1Char('#'));
    }
    // Run is returned only after every check has passed.
    return Action::Run;
}
