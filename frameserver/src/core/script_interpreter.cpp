/*
 * Evaluates a token list by recursive descent, one statement per line, with each precedence level
 * a method that calls the next tighter one: conditional, "||", "&&", comparison, additive,
 * multiplicative, unary, postfix, primary. Values are computed while parsing, so no tree is built.
 * Variables and function calls go through the environment, and clip splicing goes to
 * SpliceClip::join. The cursor m_position only moves forward through peek, next, accept and
 * expect, and m_line holds the current statement's line for error messages. run is the entry
 * point, and failures surface as ScriptError.
 */
#include "script_interpreter.h"

#include "script_environment.h"
#include "script_error.h"
#include "splice_clip.h"
#include "text_utilities.h"

#include <cmath>
#include <limits>

namespace frameserver {

using Kind = ScriptToken::Kind;

ScriptInterpreter::ScriptInterpreter(FS_Environment &environment, std::string scriptName,
                                     std::vector<ScriptToken> tokens)
    : m_environment(environment), m_scriptName(std::move(scriptName)), m_tokens(std::move(tokens))
{
}

const ScriptToken &ScriptInterpreter::peek(size_t ahead) const
{
    // Clamps to the last token, which tokenize always makes EndOfScript, so looking past the end
    // keeps returning that token; the list must not be empty or size() - 1 wraps.
    return m_tokens[std::min(m_position + ahead, m_tokens.size() - 1)];
}

const ScriptToken &ScriptInterpreter::next()
{
    const ScriptToken &token = peek();
    // Never steps past the last token, so repeated calls at the end stay on EndOfScript; the
    // returned reference stays valid because m_tokens is never modified.
    if (m_position < m_tokens.size() - 1)
        ++m_position;
    return token;
}

bool ScriptInterpreter::atOperator(const char *op, size_t ahead) const
{
    const ScriptToken &token = peek(ahead);
    return token.kind == Kind::Operator && token.text == op;
}

bool ScriptInterpreter::accept(const char *op)
{
    if (!atOperator(op))
        return false;
    next();
    return true;
}

void ScriptInterpreter::expect(const char *op)
{
    // Names what stands in the way, e.g. expected ")" before "," or expected ")" before the end of
    // the line.
    if (!accept(op))
        fail(std::string("expected \"") + op + "\"" +
             (peek().kind == Kind::EndOfLine ? " before the end of the line"
                                             : " before \"" + peek().text + "\""));
}

void ScriptInterpreter::fail(const std::string &cause) const
{
    throw ScriptError(cause);
}

ScriptValue ScriptInterpreter::run()
{
    // finalValue holds the latest expression or return value; finalIsExpression is cleared by
    // assignments so a script ending in an assignment yields "last" instead.
    ScriptValue finalValue;
    bool finalIsExpression = false;
    while (peek().kind != Kind::EndOfScript) {
        if (peek().kind == Kind::EndOfLine) {
            next();
            continue;
        }
        // Recorded before parsing so an error anywhere in the statement is reported against the
        // line where the statement starts.
        m_line = peek().line;
        try {
            const ScriptToken &first = peek();
            bool isReturn = false;
            if (first.kind == Kind::Identifier && equalsIgnoringCase(first.text, "return")) {
                next();
                isReturn = true;
                finalValue = expression();
            } else if (first.kind == Kind::Identifier && atOperator("=", 1)) {
                const std::string name = next().text;
                next();
                m_environment.setVariable(name, expression());
                finalIsExpression = false;
            } else if (first.kind == Kind::Identifier && equalsIgnoringCase(first.text, "global") &&
                       peek(1).kind == Kind::Identifier && atOperator("=", 2)) {
                next();
                const std::string name = next().text;
                next();
                m_environment.setVariable(name, expression());
                finalIsExpression = false;
            } else {
                finalValue = expression();
                finalIsExpression = true;
                // Only clip results update "last"; a bare number or string statement leaves "last"
                // alone but still becomes the candidate script value.
                if (finalValue.isClip())
                    m_environment.setVariable("last", finalValue);
            }
            // Each statement must use up its whole line, so "a b" fails at "b".
            if (peek().kind != Kind::EndOfLine)
                fail("unexpected \"" + peek().text + "\" after the statement");
            // The first return ends the run; later lines are never parsed.
            if (isReturn)
                return finalValue;
        } catch (const ScriptError &error) {
            if (error.located())
                throw ScriptError(std::string(error.what()) + " (imported from " + m_scriptName + ", line " +
                                      std::to_string(m_line) + ")",
                                  true);
            throw ScriptError(m_scriptName + ", line " + std::to_string(m_line) + ": " + error.what(), true);
        }
    }
    // A script whose last statement is "x = 5" returns "last", while one ending in "3 + 4" returns
    // 7.
    if (finalIsExpression && finalValue.isDefined())
        return finalValue;
    return m_environment.variable("last");
}

ScriptValue ScriptInterpreter::expression()
{
    return conditional();
}

ScriptValue ScriptInterpreter::conditional()
{
    ScriptValue condition = logicalOr();
    // Both branches are evaluated before one is picked, so calls in either branch run; each branch
    // recurses into expression, so "a ? b : c ? d : e" nests to the right.
    if (!accept("?"))
        return condition;
    if (!condition.isBool())
        fail("the condition before \"?\" must be bool, not " + std::string(condition.typeName()));
    ScriptValue whenTrue = expression();
    expect(":");
    ScriptValue whenFalse = expression();
    return condition.asBool() ? whenTrue : whenFalse;
}

ScriptValue ScriptInterpreter::logicalOr()
{
    ScriptValue left = logicalAnd();
    // Both sides are always evaluated, with no short-circuit, and each must be bool.
    while (atOperator("||")) {
        next();
        ScriptValue right = logicalAnd();
        if (!left.isBool() || !right.isBool())
            fail("\"||\" needs two bools");
        left = left.asBool() || right.asBool();
    }
    return left;
}

ScriptValue ScriptInterpreter::logicalAnd()
{
    ScriptValue left = comparison();
    while (atOperator("&&")) {
        next();
        ScriptValue right = comparison();
        if (!left.isBool() || !right.isBool())
            fail("\"&&\" needs two bools");
        left = left.asBool() && right.asBool();
    }
    return left;
}

ScriptValue ScriptInterpreter::comparison()
{
    ScriptValue left = additive();
    static const char *const operators[] = {"==", "!=", "<=", ">=", "<", ">"};
    // Returns on the first matching operator, so comparisons do not chain: in "1 < 2 < 3" the
    // second "<" is left over and the statement fails.
    for (const char *op : operators) {
        if (!atOperator(op))
            continue;
        next();
        ScriptValue right = additive();
        const std::string o(op);
        // Ints and floats mix by widening to double, so 1 == 1.0 is true.
        if (left.isNumber() && right.isNumber()) {
            const double a = left.asFloat();
            const double b = right.asFloat();
            return o == "=="   ? a == b
                   : o == "!=" ? a != b
                   : o == "<=" ? a <= b
                   : o == ">=" ? a >= b
                   : o == "<"  ? a < b
                               : a > b;
        }
        // String equality ignores case, so "ABC" == "abc" is true; strings support only "==" and
        // "!=".
        if (left.isString() && right.isString() && (o == "==" || o == "!=")) {
            const bool same = equalsIgnoringCase(left.asString(), right.asString());
            return o == "==" ? same : !same;
        }
        if (left.isBool() && right.isBool() && (o == "==" || o == "!="))
            return o == "==" ? left.asBool() == right.asBool() : left.asBool() != right.asBool();
        fail("cannot compare " + std::string(left.typeName()) + " with " + right.typeName());
    }
    return left;
}

ScriptValue ScriptInterpreter::additive()
{
    ScriptValue left = multiplicative();
    for (;;) {
        std::string op;
        if (atOperator("++") || atOperator("+") || atOperator("-"))
            op = next().text;
        else
            return left;
        ScriptValue right = multiplicative();
        // Two clips splice under both "+" and "++"; "-" on clips falls through to the final error.
        if (left.isClip() && right.isClip() && op != "-") {
            left = ScriptValue(SpliceClip::join(left.asClip(), right.asClip()));
        } else if (op == "++") {
            fail("\"++\" joins two clips, not " + std::string(left.typeName()) + " and " + right.typeName());
        } else if (left.isInt() && right.isInt()) {
            // Computed in long long so 2147483647 + 1 gives 2147483648, which the range check
            // turns into "integer overflow" instead of wrapping.
            const long long result =
                op == "+" ? (long long)left.asInt() + right.asInt() : (long long)left.asInt() - right.asInt();
            if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
                fail("integer overflow");
            left = int(result);
        } else if (left.isNumber() && right.isNumber()) {
            left = op == "+" ? left.asFloat() + right.asFloat() : left.asFloat() - right.asFloat();
        } else if (left.isString() && right.isString() && op == "+") {
            left = left.asString() + right.asString();
        } else {
            fail("cannot apply \"" + op + "\" to " + left.typeName() + " and " + right.typeName());
        }
    }
}

ScriptValue ScriptInterpreter::multiplicative()
{
    ScriptValue left = unary();
    while (atOperator("*") || atOperator("/") || atOperator("%")) {
        const std::string op = next().text;
        ScriptValue right = unary();
        if (!left.isNumber() || !right.isNumber())
            fail("cannot apply \"" + op + "\" to " + left.typeName() + " and " + right.typeName());
        // Int with int stays int: 7 / 2 is 3 and -7 % 2 is -1, since C++ integer division
        // truncates toward zero.
        if (left.isInt() && right.isInt()) {
            const long long a = left.asInt();
            const long long b = right.asInt();
            if (op != "*" && b == 0)
                fail("division by zero");
            // The product or quotient of two ints always fits in long long, so the range check
            // catches every overflow, including -2147483648 / -1.
            const long long result = op == "*" ? a * b : op == "/" ? a / b : a % b;
            if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
                fail("integer overflow");
            left = int(result);
        } else {
            // Float operands get no zero check; "%" uses std::fmod, so 7.5 % 2 is 1.5.
            const double a = left.asFloat();
            const double b = right.asFloat();
            left = op == "*" ? a * b : op == "/" ? a / b : std::fmod(a, b);
        }
    }
    return left;
}

ScriptValue ScriptInterpreter::unary()
{
    if (accept("-")) {
        // Recursion lets signs stack, so "- -3" is 3.
        ScriptValue value = unary();
        if (value.isInt())
            return -value.asInt();
        if (value.isNumber())
            return -value.asFloat();
        fail("cannot negate " + std::string(value.typeName()));
    }
    // Unary plus returns its operand unchanged, with no type check.
    if (accept("+"))
        return unary();
    if (accept("!")) {
        ScriptValue value = unary();
        if (!value.isBool())
            fail("\"!\" needs bool, not " + std::string(value.typeName()));
        return !value.asBool();
    }
    return postfix();
}

ScriptValue ScriptInterpreter::postfix()
{
    ScriptValue value = primary();
    // "c.Trim(0, 9)" passes c as the first positional argument, and "c.Info" without parentheses
    // calls with c alone; chains apply left to right.
    while (accept(".")) {
        if (peek().kind != Kind::Identifier)
            fail("expected a function name after \".\"");
        const std::string name = next().text;
        std::vector<ScriptValue> positional{value};
        value = callFunction(name, std::move(positional), atOperator("("));
    }
    return value;
}

ScriptValue ScriptInterpreter::primary()
{
    const ScriptToken &token = peek();
    switch (token.kind) {
    case Kind::Integer:
        next();
        return token.integer;
    case Kind::Float:
        next();
        return token.number;
    case Kind::String:
        next();
        return token.text;
    case Kind::Operator:
        if (accept("(")) {
            ScriptValue value = expression();
            expect(")");
            return value;
        }
        fail("unexpected \"" + token.text + "\"");
    case Kind::Identifier: {
        const std::string name = next().text;
        const std::string lower = lowerCase(name);
        // These words are checked before variables and functions, so in any letter case they
        // always read as bools.
        if (lower == "true" || lower == "yes")
            return true;
        if (lower == "false" || lower == "no")
            return false;
        // A "(" after the name forces a function call even when a variable of that name exists.
        if (atOperator("("))
            return callFunction(name, {}, true);
        // Without parentheses a variable wins over a function of the same name; failing that, a
        // function is called with no arguments.
        if (m_environment.hasVariable(name))
            return m_environment.variable(name);
        if (m_environment.findFunction(name))
            return callFunction(name, {}, false);
        // "last" gets its own message because it exists only after a clip statement has run.
        if (lower == "last")
            fail("\"last\" is not defined: no clip has been made yet");
        fail("there is no variable or function named \"" + name + "\"");
    }
    case Kind::EndOfLine:
    case Kind::EndOfScript:
        fail("the statement ends too early");
    }
    // Reached for any token kind the switch does not return from.
    fail("unexpected \"" + token.text + "\"");
}

ScriptValue ScriptInterpreter::callFunction(const std::string &name, std::vector<ScriptValue> positional,
                                            bool parenthesised)
{
    std::vector<std::pair<std::string, ScriptValue>> named;
    if (parenthesised) {
        // Consumes the "(" that postfix and primary only peeked at.
        expect("(");
        if (!accept(")")) {
            do {
                // An identifier followed by "=" starts a named argument; anything else is a
                // positional argument evaluated as a full expression.
                if (peek().kind == Kind::Identifier && atOperator("=", 1)) {
                    const std::string argumentName = next().text;
                    next();
                    named.emplace_back(argumentName, expression());
                } else {
                    // Positional arguments must all come before named ones, so f(a, x=1, b) fails.
                    if (!named.empty())
                        fail(name + ": an unnamed argument follows a named one");
                    positional.push_back(expression());
                }
            } while (accept(","));
            expect(")");
        }
    }
    // Any receiver from "." is already the first positional value here.
    return m_environment.callFromScript(name, std::move(positional), named);
}

} // namespace frameserver
