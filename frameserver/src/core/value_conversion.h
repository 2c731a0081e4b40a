#pragma once

#include "frameserver.h"
#include "script_value.h"

#include <string>
#include <utility>
#include <vector>

namespace frameserver {

// Values crossing the C interface. Incoming values are borrowed and copied; outgoing values are owned
// by the receiver (a clip value holds one reference), their strings by the environment.
ScriptValue fromCValue(const FS_Value &value);
FS_Value toCValue(const ScriptValue &value, FS_Environment &environment);
FS_Value errorValue(const std::string &message, FS_Environment &environment);
// Splits invoke()'s arguments into positional and named ones.
void splitArguments(const FS_Value &args, const char **names, std::vector<ScriptValue> &positional,
                    std::vector<std::pair<std::string, ScriptValue>> &named);

} // namespace frameserver
