/*
 * Turns an argument list into the text of an mkvmerge option file and writes it. lines wraps each
 * argument, escaped by escapeOptionPath, in double quotes and puts a comma after all but the last;
 * save joins those lines with line breaks.
 */
#include "runners/mkv_option_file.h"

#include "common/helpers.h"

QString MkvOptionFile::escapeOptionPath(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '"':
            escaped += QLatin1String("\\\"");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

QStringList MkvOptionFile::lines(const QStringList &arguments)
{
    QStringList result{QStringLiteral("[")};
    for (int i = 0; i < arguments.size(); ++i) {
        // Arguments "-o" and "a b" give the lines [ then "-o", then "a b" then ]; the last element
        // has no comma.
        result << QLatin1Char('"') + escapeOptionPath(arguments.at(i)) + QLatin1Char('"') +
                      (i + 1 < arguments.size() ? QStringLiteral(",") : QString());
    }
    result << QStringLiteral("]");
    return result;
}

bool MkvOptionFile::save(const QStringList &arguments, const QString &path)
{
    // A ".txt" file is written as UTF-8 with a byte-order mark, which mkvmerge accepts.
    return saveTextFile(lines(arguments).join(QLatin1Char('\n')), path) == 0;
}
