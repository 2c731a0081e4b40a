#pragma once

#include "script_value.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct FS_Environment;

namespace frameserver {

// The arguments of one call, bound to the declared parameters in declared order.
class FunctionArguments
{
public:
    FunctionArguments(std::vector<std::string> names, std::vector<ScriptValue> values)
        : m_names(std::move(names)), m_values(std::move(values))
    {
    }

    const ScriptValue &operator[](size_t i) const { return m_values[i]; }
    const std::vector<ScriptValue> &values() const { return m_values; }
    bool has(const char *name) const { return value(name).isDefined(); }
    const ScriptValue &value(const char *name) const;
    ClipPtr clip(const char *name) const { return value(name).asClip(); }
    int integer(const char *name, int fallback) const;
    double number(const char *name, double fallback) const;
    bool boolean(const char *name, bool fallback) const;
    std::string string(const char *name, const std::string &fallback) const;

private:
    std::vector<std::string> m_names;
    std::vector<ScriptValue> m_values;
};

// A callable of the script language: a name, parameters and what it does. Arguments are bound with
// AviSynth's rules: positional ones in order, named ones by name, a missing leading clip taken from
// "last" inside scripts.
class ScriptFunction
{
public:
    using Apply = std::function<ScriptValue(const FunctionArguments &, FS_Environment &)>;

    struct Parameter
    {
        std::string name;
        char type = 'c'; // c b i f s
        bool optional = false;
    };

    // parameters: blank-separated "name:type" items, optional ones ending in '?' ("clip:c first:i last:i?").
    ScriptFunction(std::string name, const std::string &parameters, Apply apply);

    const std::string &name() const { return m_name; }
    bool takesClipFirst() const { return !m_parameters.empty() && m_parameters.front().type == 'c'; }
    const std::vector<Parameter> &parameters() const { return m_parameters; }

    // Throws ScriptError("Name: cause") for arguments that do not fit.
    FunctionArguments bind(const std::vector<ScriptValue> &positional,
                           const std::vector<std::pair<std::string, ScriptValue>> &named) const;
    ScriptValue call(const FunctionArguments &arguments, FS_Environment &environment) const
    {
        return m_apply(arguments, environment);
    }

    static std::vector<Parameter> parseParameters(const std::string &text, std::string &error);

private:
    std::string m_name;
    std::vector<Parameter> m_parameters;
    Apply m_apply;
};

} // namespace frameserver
