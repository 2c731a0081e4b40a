#pragma once

#include <string>
#include <vector>

namespace frameserver {

struct ScriptToken
{
    enum class Kind
    {
        Identifier,
        Integer,
        Float,
        String,
        Operator,
        EndOfLine,
        EndOfScript
    };
    Kind kind = Kind::EndOfScript;
    std::string text;
    int integer = 0;
    double number = 0;
    int line = 0;
};

// Splits a script into tokens. One statement per line; "\" at the end of a line or at the start of
// the next joins the two; "#" comments to the end of the line, /* */ comments anywhere; __END__ ends
// the script. Numbers are read without the process locale.
class ScriptLexer
{
public:
    // Throws ScriptError("line N: cause") (not yet located in a file).
    static std::vector<ScriptToken> tokenize(const std::string &text);
};

} // namespace frameserver
