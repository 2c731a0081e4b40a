/*
 * Turns script text into tokens in one forward pass, tagging each token with its physical line.
 * Line breaks become EndOfLine tokens except where a "\" joins lines; blanks and comments produce
 * nothing. The output always ends with EndOfLine then EndOfScript, so the interpreter finds every
 * statement terminated. Errors are thrown as "line N: cause" with no script name.
 */
#include "script_lexer.h"

#include "script_error.h"

#include <cctype>
#include <charconv>

namespace frameserver {

namespace {

bool isIdentifierStart(char c)
{
    // The cast to unsigned char keeps bytes above 127 from reaching std::isalpha as negative
    // values, which is undefined.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifierPart(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

[[noreturn]] void fail(int line, const std::string &cause)
{
    throw ScriptError("line " + std::to_string(line) + ": " + cause);
}

// True when the rest of the physical line after position i holds only blanks before a "\".
bool continuesOnNextLine(const std::string &text, size_t i)
{
    size_t j = i;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r'))
        ++j;
    // A "\" joins lines only when a newline, "\r" or the end of text follows it at once; any other
    // "\" falls through to operator matching and fails as an unexpected character.
    return j < text.size() && text[j] == '\\' &&
           (j + 1 == text.size() || text[j + 1] == '\n' || text[j + 1] == '\r');
}

// True when the next physical line (after the newline at i) starts with "\".
bool nextLineContinues(const std::string &text, size_t newline)
{
    size_t j = newline + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
        ++j;
    // Only spaces and tabs may precede the "\" on the next line.
    return j < text.size() && text[j] == '\\';
}

} // namespace

std::vector<ScriptToken> ScriptLexer::tokenize(const std::string &text)
{
    std::vector<ScriptToken> tokens;
    int line = 1;
    size_t i = 0;
    auto push = [&](ScriptToken::Kind kind, std::string tokenText) {
        ScriptToken token;
        token.kind = kind;
        token.text = std::move(tokenText);
        token.line = line;
        tokens.push_back(std::move(token));
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '\\' && continuesOnNextLine(text, i)) {
            // Skips the "\" and the rest of the line, then consumes the newline without emitting
            // EndOfLine, so the two physical lines form one statement.
            while (i < text.size() && text[i] != '\n')
                ++i;
            if (i < text.size()) {
                ++i;
                ++line;
            }
        } else if (c == '\n') {
            // A leading "\" on the next line also joins: the cursor jumps just past that "\", and
            // line still counts the swallowed newline.
            if (nextLineContinues(text, i)) {
                ++line;
                i = text.find('\\', i) + 1;
                continue;
            }
            push(ScriptToken::Kind::EndOfLine, "\n");
            ++line;
            ++i;
        } else if (c == '#') {
            // Stops at the newline, which the next pass still turns into EndOfLine.
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos)
                fail(line, "a /* comment is not closed");
            for (size_t j = i; j < end; ++j)
                line += text[j] == '\n';
            i = end + 2;
        } else if (c == '"') {
            // Triple quotes let a string span lines; text between the quotes is taken as written,
            // with no escapes. A "" followed by a non-quote is an empty plain string, since the
            // closing quote is found at start.
            const bool triple = text.compare(i, 3, "\"\"\"") == 0;
            const size_t start = i + (triple ? 3 : 1);
            const size_t end = text.find(triple ? "\"\"\"" : "\"", start);
            // A plain string must close on the line where it opens.
            if (end == std::string::npos || (!triple && text.find('\n', start) < end))
                fail(line, "a string is not closed");
            push(ScriptToken::Kind::String, text.substr(start, end - start));
            for (size_t j = start; j < end; ++j)
                line += text[j] == '\n';
            i = end + (triple ? 3 : 1);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < text.size() &&
                    std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            size_t end = i;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            // A "." after the digits makes a float token even with no digits after it, so "2." is
            // scanned as a float.
            const bool isFloat = end < text.size() && text[end] == '.';
            if (isFloat) {
                ++end;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                    ++end;
            }
            ScriptToken token;
            token.line = line;
            token.text = text.substr(i, end - i);
            if (isFloat) {
                token.kind = ScriptToken::Kind::Float;
                // std::from_chars ignores the locale, so "." is the decimal point everywhere.
                const auto result = std::from_chars(text.data() + i, text.data() + end, token.number);
                if (result.ec != std::errc())
                    fail(line, "bad number " + token.text);
            } else {
                token.kind = ScriptToken::Kind::Integer;
                // Values beyond int, such as 3000000000, fail here; negative numbers come later
                // from unary minus.
                const auto result = std::from_chars(text.data() + i, text.data() + end, token.integer);
                if (result.ec != std::errc())
                    fail(line, "number out of range: " + token.text);
            }
            // A number running straight into a letter, digit or "_" is rejected, e.g. "12ab"
            // reports "bad number 12a".
            if (end < text.size() && isIdentifierPart(text[end]))
                fail(line, "bad number " + text.substr(i, end - i + 1));
            tokens.push_back(token);
            i = end;
        } else if (c == '$') {
            size_t end = i + 1;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
                ++end;
            ScriptToken token;
            token.kind = ScriptToken::Kind::Integer;
            token.line = line;
            token.text = text.substr(i, end - i);
            unsigned value = 0;
            // Hex digits after "$" are read into an unsigned; a bare "$" or a value too large for
            // unsigned is rejected.
            const auto result = std::from_chars(text.data() + i + 1, text.data() + end, value, 16);
            if (end == i + 1 || result.ec != std::errc())
                fail(line, "bad hexadecimal number " + token.text);
            token.integer = int(value);
            tokens.push_back(token);
            i = end;
        } else if (isIdentifierStart(c)) {
            size_t end = i;
            while (end < text.size() && isIdentifierPart(text[end]))
                ++end;
            std::string word = text.substr(i, end - i);
            // Matched case-sensitively; the rest of the text is ignored, but the closing EndOfLine
            // and EndOfScript are still appended.
            if (word == "__END__")
                break;
            push(ScriptToken::Kind::Identifier, std::move(word));
            i = end;
        } else {
            // Two-character operators come first so "==" is not read as two "=" and "++" not as
            // two "+".
            static const char *const operators[] = {"++", "==", "!=", "<=", ">=", "&&", "||", "+",
                                                    "-",  "*",  "/",  "%",  "=",  "(",  ")",  ",",
                                                    ".",  "!",  "<",  ">",  "?",  ":"};
            bool matched = false;
            for (const char *op : operators) {
                const std::string opText(op);
                if (text.compare(i, opText.size(), opText) == 0) {
                    push(ScriptToken::Kind::Operator, opText);
                    i += opText.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                const unsigned char u = static_cast<unsigned char>(c);
                // Printable ASCII is quoted as a character; other bytes, such as those of UTF-8
                // text, are reported as decimal values.
                fail(line, u >= 0x20 && u < 0x7f ? std::string("unexpected character '") + c + "'"
                                                 : "unexpected byte " + std::to_string(u));
            }
        }
    }
    // Terminates a last line that has no trailing newline, so the interpreter's end-of-statement
    // check still holds.
    push(ScriptToken::Kind::EndOfLine, "\n");
    push(ScriptToken::Kind::EndOfScript, std::string());
    return tokens;
}

} // namespace frameserver
