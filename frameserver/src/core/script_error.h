#pragma once

#include <stdexcept>
#include <string>

namespace frameserver {

// The one exception type of the core. It never leaves the library: the boundary turns it
// into an error value or a clip error. A located error already names its script and line.
class ScriptError : public std::runtime_error
{
public:
    explicit ScriptError(const std::string &message, bool located = false)
        : std::runtime_error(message), m_located(located)
    {
    }
    bool located() const { return m_located; }

private:
    bool m_located;
};

} // namespace frameserver
