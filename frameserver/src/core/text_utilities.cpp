/*
 * ASCII-only string helpers: case folding that changes only the bytes A to Z, a case-blind
 * comparison built on it, and path helpers that take a path's folder or join a relative path onto
 * a folder or onto the working directory.
 */
#include "text_utilities.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace frameserver {

std::string lowerCase(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    // The size test short-circuits, so neither string is copied and folded when the lengths
    // differ.
    return a.size() == b.size() && lowerCase(a) == lowerCase(b);
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // A path directly under the root, such as "/a", gives "/" rather than an empty folder.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string absolutePath(const std::string &path, const std::string &folder)
{
    if (path.empty() || path.front() == '/')
        return path;
    std::string base = folder;
    if (base.empty()) {
        char current[PATH_MAX];
        // If the working directory cannot be read, the relative path comes back unchanged.
        if (!::getcwd(current, sizeof current))
            return path;
        base = current;
    } else if (base.front() != '/') {
        base = absolutePath(base, std::string());
    }
    return base.back() == '/' ? base + path : base + "/" + path;
}

} // namespace frameserver
