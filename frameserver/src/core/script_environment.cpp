/*
 * Holds one script environment's state and operations. Functions and variables live in maps keyed
 * by lower-cased name, so every lookup ignores case. Calls bind their arguments through
 * ScriptFunction before running. Import reads, checks and tokenizes a file and runs it with a
 * ScriptInterpreter while its folder sits on a stack that resolvePath reads. Plugin loading runs
 * each plugin's init with that plugin marked active, and the destructor releases everything in an
 * order that keeps plugin code mapped until nothing that may call it remains.
 */
#include "script_environment.h"

#include "builtin_functions.h"
#include "plugin_library.h"
#include "script_error.h"
#include "script_interpreter.h"
#include "script_lexer.h"
#include "text_utilities.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace frameserver;

namespace {

// Checked against both the size stat reports and the bytes actually read, since the file can
// change between the two.
constexpr size_t MaximumScriptSize = 16 * 1024 * 1024;
// Compared with the depth of the folder stack, so it caps nested Import calls, including a script
// that imports itself.
constexpr size_t MaximumImportDepth = 32;

// Functions that only exist once their plugin is loaded, so the message can say what is missing.
const char *pluginOf(const std::string &lowerName)
{
    // Compared with the lower-cased name the callers pass; any other name gives nullptr and the
    // plain "no function" message.
    static const char *const lsmashFunctions[] = {"lwlibavvideosource", "lwlibavaudiosource",
                                                  "lsmashvideosource", "lsmashaudiosource"};
    for (const char *name : lsmashFunctions) {
        if (lowerName == name)
            return "libLSMASHSource.so";
    }
    return nullptr;
}

// Rejects any byte below 0x20 other than newline, carriage return, tab and form feed; bytes 0x80
// and above pass, so UTF-8 text is accepted.
bool isText(const std::string &content)
{
    for (const char c : content) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t' && u != '\f')
            return false;
    }
    return true;
}

} // namespace

FS_Environment::FS_Environment(int interfaceVersion)
{
    // An unsupported version does not stop construction: the message is kept for creationError,
    // and the built-ins are still registered.
    if (interfaceVersion < 1 || interfaceVersion > FS_MAX_INTERFACE_LEVEL)
        m_creationError = "interface version " + std::to_string(interfaceVersion) +
                          " is not supported (this frame server serves 1 to " +
                          std::to_string(FS_MAX_INTERFACE_LEVEL) + ")";
    registerBuiltinFunctions(*this);
}

FS_Environment::~FS_Environment()
{
    // Variables hold clips whose sources may live in plugins: drop them before the plugins.
    m_variables.clear();
    // Registered functions can also share ownership of a plugin library, so they go before the
    // plugin list; a library is unloaded only once the list and every other owner have let go.
    m_functions.clear();
    m_activePlugin.reset();
    m_plugins.clear();
}

void FS_Environment::addFunction(const ScriptFunction &function)
{
    const std::string key = lowerCase(function.name());
    // emplace leaves an existing key untouched, so the old entry is erased first; a later
    // registration of the same name, in any letter case, replaces the earlier one.
    m_functions.erase(key);
    m_functions.emplace(key, function);
}

const ScriptFunction *FS_Environment::findFunction(const std::string &name) const
{
    const auto it = m_functions.find(lowerCase(name));
    return it == m_functions.end() ? nullptr : &it->second;
}

bool FS_Environment::hasVariable(const std::string &name) const
{
    return m_variables.count(lowerCase(name)) != 0;
}

ScriptValue FS_Environment::variable(const std::string &name) const
{
    const auto it = m_variables.find(lowerCase(name));
    // An unknown name gives an undefined value rather than an error; hasVariable tells whether the
    // name exists.
    return it == m_variables.end() ? ScriptValue() : it->second;
}

void FS_Environment::setVariable(const std::string &name, ScriptValue value)
{
    m_variables[lowerCase(name)] = std::move(value);
}

ScriptValue FS_Environment::call(const ScriptFunction &function, const std::vector<ScriptValue> &positional,
                                 const NamedArguments &named)
{
    // bind checks the arguments against the parameter list and throws ScriptError before the
    // function runs if they do not fit.
    return function.call(function.bind(positional, named), *this);
}

ScriptValue FS_Environment::callFromScript(const std::string &name, std::vector<ScriptValue> positional,
                                           const NamedArguments &named)
{
    const ScriptFunction *function = findFunction(name);
    if (!function) {
        if (const char *plugin = pluginOf(lowerCase(name)))
            throw ScriptError("there is no function named \"" + name + "\": it comes with the plugin " +
                              plugin + ", which the script has not loaded (LoadPlugin)");
        throw ScriptError("there is no function named \"" + name + "\"");
    }
    // Example: with "last" holding a clip, a script call Foo(3) to a clip-first function becomes
    // Foo(last, 3); a call whose first argument is already a clip is left as it is.
    if (function->takesClipFirst() && (positional.empty() || !positional.front().isClip())) {
        const ScriptValue last = variable("last");
        if (!last.isClip())
            throw ScriptError(function->name() +
                              ": needs a clip, and there is none yet (\"last\" is not defined)");
        positional.insert(positional.begin(), last);
    }
    return call(*function, positional, named);
}

ScriptValue FS_Environment::invoke(const std::string &name, const std::vector<ScriptValue> &positional,
                                   const NamedArguments &named)
{
    const ScriptFunction *function = findFunction(name);
    if (!function) {
        if (const char *plugin = pluginOf(lowerCase(name)))
            throw ScriptError("there is no function named \"" + name + "\": load the plugin " + plugin +
                              " first");
        throw ScriptError("there is no function named \"" + name + "\"");
    }
    return call(*function, positional, named);
}

std::string FS_Environment::resolvePath(const std::string &path) const
{
    // With no script running the stack is empty, and absolutePath gets an empty base folder.
    return absolutePath(path, m_scriptFolders.empty() ? std::string() : m_scriptFolders.back());
}

ScriptValue FS_Environment::importScript(const std::string &path)
{
    // Checked first so a self-import fails with a clear message instead of recursing without
    // limit.
    if (m_scriptFolders.size() >= MaximumImportDepth)
        throw ScriptError("Import: scripts are nested too deeply (does " + path + " import itself?)");
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        throw ScriptError("Import: file not found: " + path);
    if (!S_ISREG(status.st_mode))
        throw ScriptError("Import: " + path + " is not a file");
    if (size_t(status.st_size) > MaximumScriptSize)
        throw ScriptError("Import: " + path + " is too large to be a script");
    std::string content;
    // The deleter closes the file on every path out, including each throw below.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw ScriptError("Import: cannot read " + path);
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        content.append(buffer, read);
        // Checked while reading as well, since the file may have grown after stat.
        if (content.size() > MaximumScriptSize)
            throw ScriptError("Import: " + path + " is too large to be a script");
    }
    // A UTF-8 byte order mark is dropped before the text check; content shorter than three bytes
    // simply fails the comparison.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);
    if (!isText(content))
        throw ScriptError("Import: " + path + " is not a text script");

    std::vector<ScriptToken> tokens;
    try {
        tokens = ScriptLexer::tokenize(content);
    } catch (const ScriptError &error) {
        // The lexer's message is prefixed with the path and marked located, as it now names the
        // script.
        throw ScriptError(path + ", " + error.what(), true);
    }
    // A script holding only blank lines or comments tokenizes to line ends and the end marker; it
    // is refused instead of run.
    const bool empty = std::all_of(tokens.begin(), tokens.end(), [](const ScriptToken &token) {
        return token.kind == ScriptToken::Kind::EndOfLine || token.kind == ScriptToken::Kind::EndOfScript;
    });
    if (empty)
        throw ScriptError("Import: the script " + path + " is empty");

    // Pushed before running so relative paths in this script and its nested imports resolve
    // against its folder; it is popped on success and on any exception alike.
    m_scriptFolders.push_back(folderOf(path));
    try {
        ScriptInterpreter interpreter(*this, path, std::move(tokens));
        ScriptValue result = interpreter.run();
        m_scriptFolders.pop_back();
        return result;
    } catch (...) {
        m_scriptFolders.pop_back();
        throw;
    }
}

void FS_Environment::loadPlugin(const std::string &path)
{
    // A path already loaded, compared as the exact string, returns without running init a second
    // time.
    for (const auto &plugin : m_plugins) {
        if (plugin->path() == path)
            return;
    }
    std::shared_ptr<PluginLibrary> plugin = PluginLibrary::load(path);
    // load has already refused files without this symbol, so init is never null here.
    auto init = reinterpret_cast<FS_PluginInit>(plugin->symbol(FS_PLUGIN_INIT_NAME));
    // While init runs, this plugin is the active one, so what it registers takes it as owner; the
    // previous one is restored afterwards, keeping any outer plugin active.
    const std::shared_ptr<PluginLibrary> previous = m_activePlugin;
    m_activePlugin = plugin;
    const char *failure = init(this, pluginApi());
    m_activePlugin = previous;
    // A plugin whose init fails is not kept in m_plugins; its library is unloaded when the last
    // reference goes.
    if (failure)
        throw ScriptError(path + " failed to start: " + failure);
    m_plugins.push_back(plugin);
}

const char *FS_Environment::keep(std::string text)
{
    // The mutex lets several threads call keep; a deque never moves existing elements on
    // push_back, so each pointer handed out stays valid until the environment is destroyed.
    std::lock_guard<std::mutex> lock(m_stringsMutex);
    m_strings.push_back(std::move(text));
    return m_strings.back().c_str();
}
