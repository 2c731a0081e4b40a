#pragma once

#include "script_function.h"
#include "script_value.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace frameserver {
class PluginLibrary;
}

// One script environment: functions (built-in and from plugins), variables, loaded plugins and the
// strings it has handed out through the C interface, which stay valid until it is deleted.
struct FS_Environment
{
public:
    using NamedArguments = std::vector<std::pair<std::string, frameserver::ScriptValue>>;

    explicit FS_Environment(int interfaceVersion);
    ~FS_Environment();
    FS_Environment(const FS_Environment &) = delete;
    FS_Environment &operator=(const FS_Environment &) = delete;

    // Non-empty when the environment cannot serve the requested interface version.
    const std::string &creationError() const { return m_creationError; }

    void addFunction(const frameserver::ScriptFunction &function);
    const frameserver::ScriptFunction *findFunction(const std::string &name) const;

    bool hasVariable(const std::string &name) const;
    frameserver::ScriptValue variable(const std::string &name) const;
    void setVariable(const std::string &name, frameserver::ScriptValue value);

    // A call written in a script: a missing leading clip argument is taken from "last".
    frameserver::ScriptValue callFromScript(const std::string &name,
                                            std::vector<frameserver::ScriptValue> positional,
                                            const NamedArguments &named);
    // A call through the C interface: arguments exactly as given.
    frameserver::ScriptValue invoke(const std::string &name,
                                    const std::vector<frameserver::ScriptValue> &positional,
                                    const NamedArguments &named);

    // Reads and runs a script file; its value is the script's value. Throws ScriptError.
    frameserver::ScriptValue importScript(const std::string &path);
    void loadPlugin(const std::string &path);
    // A path as the running script means it: relative paths start in that script's folder.
    std::string resolvePath(const std::string &path) const;

    // The plugin whose code is running (its init or one of its functions), owner of what it creates.
    const std::shared_ptr<frameserver::PluginLibrary> &activePlugin() const { return m_activePlugin; }
    void setActivePlugin(std::shared_ptr<frameserver::PluginLibrary> plugin)
    {
        m_activePlugin = std::move(plugin);
    }
    // The name of the plugin function that is running, for the messages of the clips it makes.
    const std::string &activeFunction() const { return m_activeFunction; }
    void setActiveFunction(std::string name) { m_activeFunction = std::move(name); }

    const char *keep(std::string text);

private:
    frameserver::ScriptValue call(const frameserver::ScriptFunction &function,
                                  const std::vector<frameserver::ScriptValue> &positional,
                                  const NamedArguments &named);

    std::string m_creationError;
    std::map<std::string, frameserver::ScriptFunction> m_functions;
    std::map<std::string, frameserver::ScriptValue> m_variables;
    std::vector<std::shared_ptr<frameserver::PluginLibrary>> m_plugins;
    std::shared_ptr<frameserver::PluginLibrary> m_activePlugin;
    std::string m_activeFunction;
    std::vector<std::string> m_scriptFolders;
    std::mutex m_stringsMutex;
    std::deque<std::string> m_strings;
};
