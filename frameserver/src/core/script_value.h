/*
 * Holds one script value in a std::variant whose alternative index doubles as its Type, so the
 * enum's order must match the variant's. The is* tests read that index, and the as* getters use
 * std::get, which throws std::bad_variant_access on a mismatch, so callers test first; asFloat
 * alone also accepts an int.
 */
#pragma once

#include "clip.h"

#include <string>
#include <variant>
#include <vector>

namespace frameserver {

// A value of the script language. Floats are kept as double and handed out as single floats.
class ScriptValue
{
public:
    enum class Type
    {
        Void,
        Clip,
        Bool,
        Int,
        Float,
        String,
        Array
    };

    ScriptValue() = default;
    ScriptValue(ClipPtr clip) : m_value(std::move(clip)) {}
    ScriptValue(bool value) : m_value(value) {}
    ScriptValue(int value) : m_value(value) {}
    ScriptValue(double value) : m_value(value) {}
    ScriptValue(std::string value) : m_value(std::move(value)) {}
    // Without this overload a string literal would convert to bool, a standard conversion that
    // beats the user-defined one to std::string.
    ScriptValue(const char *value) : m_value(std::string(value)) {}
    ScriptValue(std::vector<ScriptValue> values) : m_value(std::move(values)) {}

    // A default-constructed value holds std::monostate at index 0, so it reads as Void.
    Type type() const { return Type(m_value.index()); }
    bool isDefined() const { return type() != Type::Void; }
    bool isClip() const { return type() == Type::Clip; }
    bool isInt() const { return type() == Type::Int; }
    bool isNumber() const { return type() == Type::Int || type() == Type::Float; }
    bool isBool() const { return type() == Type::Bool; }
    bool isString() const { return type() == Type::String; }

    const ClipPtr &asClip() const { return std::get<ClipPtr>(m_value); }
    bool asBool() const { return std::get<bool>(m_value); }
    int asInt() const { return std::get<int>(m_value); }
    double asFloat() const { return isInt() ? double(asInt()) : std::get<double>(m_value); }
    const std::string &asString() const { return std::get<std::string>(m_value); }
    const std::vector<ScriptValue> &asArray() const { return std::get<std::vector<ScriptValue>>(m_value); }

    static const char *typeName(Type type);
    const char *typeName() const { return typeName(type()); }

private:
    std::variant<std::monostate, ClipPtr, bool, int, double, std::string, std::vector<ScriptValue>> m_value;
};

} // namespace frameserver
