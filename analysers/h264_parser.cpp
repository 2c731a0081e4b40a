#include "analysers/h264_parser.h"

#include "runners/tool_locator.h"

#include <QFileInfo>

namespace {

QString textUpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

H264Parser::H264Parser(QObject *parent) : QObject(parent), m_process(new QProcess(this))
{
    setObjectName(QStringLiteral("H264Parser"));
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &H264Parser::h264ParseFinished);
    connect(m_process, &QProcess::errorOccurred, this, &H264Parser::h264ParseError);
}

ToolCall H264Parser::createCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::h264Parse()));
    call.addPath(input);
    return call;
}

void H264Parser::analyse(QString input)
{
    if (input.isEmpty() || !QFileInfo(input).isFile()) {
        emit sendInfo(tr("Input is empty or doesn't exist!"));
        emit finished();
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        // The earlier run goes on; its end is the one reported.
        emit sendInfo(QLatin1Char(' ') + tr("h264_parse is still busy, %1 is not analysed.").arg(input));
        return;
    }
    const ToolCall call = createCall(input);
    emit sendInfo(tr("Analyzing %1 with h264_parse,..").arg(input));
    emit sendInfo(QLatin1Char(' ') + tr("h264 call: %1").arg(call.text()));
    m_process->start(call.program, call.arguments, QIODevice::ReadWrite);
}

void H264Parser::h264ParseFinished(int exitState, QProcess::ExitStatus status)
{
    if (exitState < 0 || status == QProcess::CrashExit)
        emit sendInfo(QLatin1Char(' ') + tr("h264_parse finished(%1, %2).").arg(exitState).arg(int(status)));
    const QString output = textUpToNul(m_process->readAllStandardOutput());
    const QString errors = textUpToNul(m_process->readAllStandardError());
    if (exitState != 0 && status == QProcess::NormalExit && !errors.trimmed().isEmpty())
        emit sendInfo(QStringLiteral("  ") + errors.trimmed());
    const QString text = output + errors;
    if (text.isEmpty()) {
        emit sendInfo(QStringLiteral("  ") + tr("got no output from h264 parse"));
        emit finished();
        return;
    }
    parse(text);
}

void H264Parser::h264ParseError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    // A failed start has no finished signal: end the run so the job can go on or reset.
    emit sendInfo(
        QLatin1Char(' ') +
        tr("h264_parse could not be started (%1): %2").arg(m_process->program(), m_process->errorString()));
    emit finished();
}

void H264Parser::parse(const QString &dump)
{
    using Signal = void (H264Parser::*)(int);
    static const QList<QPair<QLatin1String, Signal>> keys = {
        {QLatin1String("num_ref_frames"), &H264Parser::refframes},
        {QLatin1String("weighted_pred_flag"), &H264Parser::weightedP},
        {QLatin1String("weighted_bipred_idc"), &H264Parser::weightedB},
        {QLatin1String("num_reorder_frames"), &H264Parser::bframes},
        {QLatin1String("pic_init_qp_minus26"), &H264Parser::qpMin},
        {QLatin1String("chroma_qp_index_offset"), &H264Parser::chromaOffset},
    };
    for (const QString &piece : dump.split(QLatin1Char('\n'))) {
        const QString line = piece.trimmed();
        for (const auto &key : keys) {
            if (!line.startsWith(key.first))
                continue;
            const int colon = line.indexOf(QLatin1Char(':'));
            const QString value = colon < 0 ? line : line.mid(colon + 1).trimmed();
            bool ok = false;
            const int number = value.toInt(&ok, 10);
            emit(this->*key.second)(ok ? number : 0);
            break;
        }
    }
    emit finished();
}
