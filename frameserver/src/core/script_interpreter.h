#pragma once

#include "script_lexer.h"
#include "script_value.h"

#include <string>
#include <utility>
#include <vector>

struct FS_Environment;

namespace frameserver {

// Runs one script's statements against an environment: assignments, expressions that set "last",
// "return", function calls (also "clip.Function(...)"), splicing with "+" and "++", arithmetic,
// comparisons and "?:". Errors name the script and the line.
class ScriptInterpreter
{
public:
    ScriptInterpreter(FS_Environment &environment, std::string scriptName, std::vector<ScriptToken> tokens);

    // The script's value: the value of "return", else of the final expression statement, else "last".
    ScriptValue run();

private:
    const ScriptToken &peek(size_t ahead = 0) const;
    const ScriptToken &next();
    bool accept(const char *op);
    void expect(const char *op);
    bool atOperator(const char *op, size_t ahead = 0) const;
    [[noreturn]] void fail(const std::string &cause) const;

    ScriptValue expression();
    ScriptValue conditional();
    ScriptValue logicalOr();
    ScriptValue logicalAnd();
    ScriptValue comparison();
    ScriptValue additive();
    ScriptValue multiplicative();
    ScriptValue unary();
    ScriptValue postfix();
    ScriptValue primary();
    ScriptValue callFunction(const std::string &name, std::vector<ScriptValue> positional,
                             bool parenthesised);

    FS_Environment &m_environment;
    std::string m_scriptName;
    std::vector<ScriptToken> m_tokens;
    size_t m_position = 0;
    int m_line = 0;
};

} // namespace frameserver
