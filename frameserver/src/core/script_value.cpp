/*
 * Gives each value type the word used in script error messages; "unknown" covers any value outside
 * the enumerators.
 */
#include "script_value.h"

namespace frameserver {

const char *ScriptValue::typeName(Type type)
{
    switch (type) {
    case Type::Void:
        return "nothing";
    case Type::Clip:
        return "clip";
    case Type::Bool:
        return "bool";
    case Type::Int:
        return "int";
    case Type::Float:
        return "float";
    case Type::String:
        return "string";
    case Type::Array:
        return "array";
    }
    return "unknown";
}

} // namespace frameserver
