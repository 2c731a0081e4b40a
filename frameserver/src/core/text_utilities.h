#pragma once

#include <string>

namespace frameserver {

// ASCII case folding: script names are case-insensitive whatever the process locale.
std::string lowerCase(std::string text);
bool equalsIgnoringCase(const std::string &a, const std::string &b);
// The folder of a path ("" for a bare name) and a path made absolute against a folder.
std::string folderOf(const std::string &path);
std::string absolutePath(const std::string &path, const std::string &folder);

} // namespace frameserver
