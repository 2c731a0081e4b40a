/*
 * Converts between the C interface's tagged FS_Value union and ScriptValue. Incoming arrays are
 * converted recursively, element by element. Outgoing strings go through the environment's keep,
 * and each outgoing clip gets a newly allocated FS_Clip. splitArguments runs fromCValue on every
 * argument of a call and sorts the results by whether a parallel name is present.
 */
#include "value_conversion.h"

#include "clip_handle.h"
#include "script_environment.h"
#include "script_error.h"

namespace frameserver {

ScriptValue fromCValue(const FS_Value &value)
{
    switch (value.type) {
    case FS_TAG_VOID:
        return ScriptValue();
    case FS_TAG_CLIP:
        if (!value.d.clip)
            throw ScriptError("a clip argument holds no clip");
        // The clip pointer refers to an FS_Clip, and its clip member becomes the script value.
        return ScriptValue(static_cast<FS_Clip *>(value.d.clip)->clip);
    case FS_TAG_BOOL:
        // Any nonzero integer reads as true.
        return value.d.boolean != 0;
    case FS_TAG_INT:
        return int(value.d.integer);
    case FS_TAG_FLOAT:
        return double(value.d.floating_pt);
    case FS_TAG_STRING:
        if (!value.d.string)
            throw ScriptError("a string argument holds no text");
        return std::string(value.d.string);
    case FS_TAG_ARRAY: {
        std::vector<ScriptValue> values;
        for (int i = 0; i < value.array_size; ++i)
            values.push_back(fromCValue(value.d.array[i]));
        return values;
    }
    case FS_TAG_ERROR:
        // An incoming error value becomes a thrown ScriptError carrying its text, or a default
        // text when it has none.
        throw ScriptError(value.d.string ? value.d.string : "an error value was passed as an argument");
    default:
        throw ScriptError("an argument has the unknown type tag " + std::to_string(value.type));
    }
}

FS_Value toCValue(const ScriptValue &value, FS_Environment &environment)
{
    FS_Value result{};
    switch (value.type()) {
    case ScriptValue::Type::Void:
        result.type = FS_TAG_VOID;
        break;
    case ScriptValue::Type::Clip:
        result.type = FS_TAG_CLIP;
        result.d.clip = new FS_Clip(value.asClip());
        break;
    case ScriptValue::Type::Bool:
        result.type = FS_TAG_BOOL;
        result.d.boolean = value.asBool() ? 1 : 0;
        break;
    case ScriptValue::Type::Int:
        result.type = FS_TAG_INT;
        result.d.integer = value.asInt();
        break;
    case ScriptValue::Type::Float:
        result.type = FS_TAG_FLOAT;
        // The script's double is narrowed to the interface's float, so any precision beyond a
        // float's is lost on the way out.
        result.d.floating_pt = float(value.asFloat());
        break;
    case ScriptValue::Type::String:
        result.type = FS_TAG_STRING;
        result.d.string = environment.keep(value.asString());
        break;
    case ScriptValue::Type::Array:
        // An array is not thrown as an error; it is returned as an error value, like other
        // failures across the interface.
        return errorValue("an array cannot be returned", environment);
    }
    return result;
}

FS_Value errorValue(const std::string &message, FS_Environment &environment)
{
    FS_Value result{};
    result.type = FS_TAG_ERROR;
    result.d.string = environment.keep(message);
    return result;
}

void splitArguments(const FS_Value &args, const char **names, std::vector<ScriptValue> &positional,
                    std::vector<std::pair<std::string, ScriptValue>> &named)
{
    // Only an array value carries a count; anything else is one argument.
    const FS_Value *items = &args;
    int count = 1;
    if (args.type == FS_TAG_ARRAY) {
        items = args.d.array;
        count = args.array_size;
        // A negative count, or a positive count with no items, is refused before any element is
        // read.
        if (count < 0 || (count > 0 && !items))
            throw ScriptError("the argument array is malformed");
    }
    for (int i = 0; i < count; ++i) {
        ScriptValue value = fromCValue(items[i]);
        // When names is given it runs parallel to the items: names[i] names item i, and a null
        // entry makes the item positional. For example, names {null, "x", null} throws on the
        // third item.
        const char *name = names ? names[i] : nullptr;
        if (name) {
            named.emplace_back(name, std::move(value));
        } else {
            if (!named.empty())
                throw ScriptError("an unnamed argument follows a named one");
            positional.push_back(std::move(value));
        }
    }
}

} // namespace frameserver
