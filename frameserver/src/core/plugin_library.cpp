/*
 * Loads a plugin file with dlopen once it is confirmed to be an existing regular file, and accepts
 * it only if it exports the plugin init symbol; symbol looks up names in it, and the destructor
 * unloads it with dlclose.
 */
#include "plugin_library.h"

#include "frameserver.h"
#include "script_error.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace frameserver {

std::shared_ptr<PluginLibrary> PluginLibrary::load(const std::string &path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        throw ScriptError("plugin file not found: " + path);
    if (!S_ISREG(status.st_mode))
        throw ScriptError(path + " is not a plugin file");
    // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here rather
    // than on a later call; RTLD_LOCAL keeps this plugin's symbols out of other lookups.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = ::dlerror();
        throw ScriptError(path + " is not a plugin we know (" + (reason ? reason : "cannot be loaded") + ")");
    }
    // The handle is owned before the init check, so the throw below unloads it through the
    // destructor.
    std::shared_ptr<PluginLibrary> library(new PluginLibrary(path, handle));
    if (!library->symbol(FS_PLUGIN_INIT_NAME))
        throw ScriptError(path + " is not a plugin we know (it has no " FS_PLUGIN_INIT_NAME ")");
    return library;
}

PluginLibrary::~PluginLibrary()
{
    ::dlclose(m_handle);
}

void *PluginLibrary::symbol(const char *name) const
{
    return ::dlsym(m_handle, name);
}

} // namespace frameserver
