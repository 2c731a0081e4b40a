#pragma once

#include <QString>

// ISO 639-2 has two codes for twenty languages: the bibliographic one Matroska uses ("fre", "ger")
// and the terminological one ("fra", "deu"). Either code gives the bibliographic one; any other
// code comes back unchanged.
QString bibliographicLanguage(const QString &code);
// Either code gives the terminological one; any other code comes back unchanged.
QString terminologicalLanguage(const QString &code);
