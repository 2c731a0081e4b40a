#pragma once

#include <QString>

// Writes the two-line script through which the viewer opens the source with the L-SMASH Works
// source plugin: into tempFolder, or beside the source when tempFolder is empty, named after
// the source with ".avs". Returns the script's path, or an empty text when it was not written
// (also when a path cannot be written as a script string).
QString createViewerScript(const QString &inputFile, const QString &tempFolder);
// Same, with the reason in *error when no script was written.
QString createViewerScript(const QString &inputFile, const QString &tempFolder, QString *error);

// A script string literal holding text: in double quotes, or in triple quotes when text holds a
// double quote or a line feed. Empty when no literal can hold it (""" inside, a final quote, a
// carriage return or a NUL).
QString scriptStringLiteral(const QString &text);
