#pragma once

#include <QString>

// Writes the two-line script through which the viewer opens the source with the L-SMASH Works
// source plugin: into tempFolder, or beside the source when tempFolder is empty, named after
// the source with ".avs". Returns the script's path, or an empty text when it was not written
// (also when a path would break the script's string literals).
QString createViewerScript(const QString &inputFile, const QString &tempFolder);
