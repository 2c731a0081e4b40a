/*
 * Describes a script function by a parameter text and binds call arguments to it. The constructor
 * parses the text into named, typed parameters. bind places positional arguments first, then named
 * ones, checks each type and that every required parameter is given, and returns a
 * FunctionArguments. The function reads that result by parameter name through typed accessors,
 * each with a fallback.
 */
#include "script_function.h"

#include "script_error.h"
#include "text_utilities.h"

#include <sstream>

namespace frameserver {

namespace {

// Letters are the ones parseParameters accepts; 's' falls to the default.
const char *typeWord(char type)
{
    switch (type) {
    case 'c':
        return "clip";
    case 'b':
        return "bool";
    case 'i':
        return "int";
    case 'f':
        return "float";
    default:
        return "string";
    }
}

bool fits(char type, const ScriptValue &value)
{
    switch (type) {
    case 'c':
        return value.isClip();
    case 'b':
        return value.isBool();
    case 'i':
        return value.isInt();
    case 'f':
        // A float parameter accepts any number, so an int argument fits it; an int parameter
        // accepts only an int.
        return value.isNumber();
    default:
        return value.isString();
    }
}

const ScriptValue &voidValue()
{
    // A single static undefined value lets value return a reference even for an absent name.
    static const ScriptValue none;
    return none;
}

} // namespace

const ScriptValue &FunctionArguments::value(const char *name) const
{
    // Linear, case-sensitive search over the names exactly as written in the parameter text; an
    // unknown name yields the undefined value.
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == name)
            return m_values[i];
    }
    return voidValue();
}

int FunctionArguments::integer(const char *name, int fallback) const
{
    const ScriptValue &v = value(name);
    // A missing, undefined or differently typed value yields the fallback, which covers optional
    // parameters that were not given.
    return v.isInt() ? v.asInt() : fallback;
}

double FunctionArguments::number(const char *name, double fallback) const
{
    const ScriptValue &v = value(name);
    // asFloat means an int argument comes back as a double.
    return v.isNumber() ? v.asFloat() : fallback;
}

bool FunctionArguments::boolean(const char *name, bool fallback) const
{
    const ScriptValue &v = value(name);
    return v.isBool() ? v.asBool() : fallback;
}

std::string FunctionArguments::string(const char *name, const std::string &fallback) const
{
    const ScriptValue &v = value(name);
    return v.isString() ? v.asString() : fallback;
}

std::vector<ScriptFunction::Parameter> ScriptFunction::parseParameters(const std::string &text,
                                                                       std::string &error)
{
    std::vector<Parameter> parameters;
    std::istringstream items(text);
    std::string item;
    // Items are split on whitespace, each "name:t" with an optional trailing "?": "clip:c size:i?
    // mode:s?" gives a required clip and optional size and mode; empty text gives no parameters
    // and no error.
    while (items >> item) {
        Parameter parameter;
        if (item.back() == '?') {
            parameter.optional = true;
            item.pop_back();
        }
        const size_t colon = item.find(':');
        // The colon must be neither first nor missing and must be followed by exactly one letter
        // from "cbifs": for "w:ii", colon + 2 is 3 but the size is 4, so it fails.
        if (colon == std::string::npos || colon == 0 || colon + 2 != item.size() ||
            std::string("cbifs").find(item.back()) == std::string::npos) {
            error = "bad parameter \"" + item + "\"";
            // An empty list with error set; the constructor turns this into a ScriptError.
            return {};
        }
        parameter.name = item.substr(0, colon);
        parameter.type = item.back();
        parameters.push_back(parameter);
    }
    return parameters;
}

ScriptFunction::ScriptFunction(std::string name, const std::string &parameters, Apply apply)
    : m_name(std::move(name)), m_apply(std::move(apply))
{
    std::string error;
    m_parameters = parseParameters(parameters, error);
    if (!error.empty())
        throw ScriptError(m_name + ": " + error);
}

FunctionArguments ScriptFunction::bind(const std::vector<ScriptValue> &positional,
                                       const std::vector<std::pair<std::string, ScriptValue>> &named) const
{
    std::vector<ScriptValue> values(m_parameters.size());
    std::vector<bool> given(m_parameters.size(), false);
    // Checked before any binding so indexing m_parameters[i] below stays in range.
    if (positional.size() > m_parameters.size())
        throw ScriptError(m_name + ": too many arguments (at most " + std::to_string(m_parameters.size()) +
                          ")");
    for (size_t i = 0; i < positional.size(); ++i) {
        const Parameter &parameter = m_parameters[i];
        // Such an argument is left unmarked, so a named argument may still fill that slot.
        if (!positional[i].isDefined())
            continue; // an undefined value through the C interface: the parameter's default
        if (!fits(parameter.type, positional[i]))
            throw ScriptError(m_name + ": argument " + std::to_string(i + 1) + " (" + parameter.name +
                              ") must be " + typeWord(parameter.type) + ", not " + positional[i].typeName());
        values[i] = positional[i];
        given[i] = true;
    }
    // Named arguments match parameter names ignoring case and may not repeat a slot already given,
    // whether positionally or by name.
    for (const auto &[name, value] : named) {
        size_t i = 0;
        while (i < m_parameters.size() && !equalsIgnoringCase(m_parameters[i].name, name))
            ++i;
        if (i == m_parameters.size())
            throw ScriptError(m_name + ": there is no argument named \"" + name + "\"");
        if (given[i])
            throw ScriptError(m_name + ": argument \"" + m_parameters[i].name + "\" is given twice");
        if (!fits(m_parameters[i].type, value))
            throw ScriptError(m_name + ": argument \"" + m_parameters[i].name + "\" must be " +
                              typeWord(m_parameters[i].type) + ", not " + value.typeName());
        values[i] = value;
        given[i] = true;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < m_parameters.size(); ++i) {
        // Example: parameters "clip:c size:i?" called with only size=4 throws that "clip" (clip)
        // is missing.
        if (!given[i] && !m_parameters[i].optional)
            throw ScriptError(m_name + ": argument \"" + m_parameters[i].name + "\" (" +
                              typeWord(m_parameters[i].type) + ") is missing");
        names.push_back(m_parameters[i].name);
    }
    // Names and values stay in parameter order, so value finds each by the declared name.
    return FunctionArguments(std::move(names), std::move(values));
}

} // namespace frameserver
