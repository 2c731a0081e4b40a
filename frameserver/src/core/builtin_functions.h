#pragma once

struct FS_Environment;
struct FS_PluginApi;

namespace frameserver {

// Registers the functions every environment has (Import, LoadPlugin, FFVideoSource, Trim, ...).
void registerBuiltinFunctions(FS_Environment &environment);

} // namespace frameserver

// The table handed to plugins (defined at the C boundary).
const FS_PluginApi *pluginApi();
