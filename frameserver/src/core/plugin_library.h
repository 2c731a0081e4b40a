#pragma once

#include <memory>
#include <string>

namespace frameserver {

// A loaded plugin file. Functions and clips made by the plugin share ownership, so the code stays
// mapped while anything of it can still be called.
class PluginLibrary
{
public:
    // Throws ScriptError naming the file and the cause.
    static std::shared_ptr<PluginLibrary> load(const std::string &path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    const std::string &path() const { return m_path; }
    void *symbol(const char *name) const;

private:
    PluginLibrary(std::string path, void *handle) : m_path(std::move(path)), m_handle(handle) {}
    std::string m_path;
    void *m_handle;
};

} // namespace frameserver
