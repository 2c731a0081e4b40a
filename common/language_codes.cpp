/*
 * Maps between the two ISO 639-2 codes of each language in s_twins by a linear search of the
 * twenty pairs, in either direction; a code found in neither column comes back as given, so
 * applying either mapping twice changes nothing.
 */
#include "common/language_codes.h"

#include <array>
#include <utility>

namespace {

// Bibliographic, terminological.
constexpr std::array<std::pair<const char *, const char *>, 20> s_twins{{
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"},
    {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
    {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"}, {"may", "msa"},
    {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
}};

} // namespace

QString bibliographicLanguage(const QString &code)
{
    // Comparison is exact and case-sensitive, so "FRA" is not mapped.
    for (const auto &twin : s_twins) {
        if (code == QLatin1String(twin.second))
            return QLatin1String(twin.first);
    }
    return code;
}

QString terminologicalLanguage(const QString &code)
{
    for (const auto &twin : s_twins) {
        if (code == QLatin1String(twin.first))
            return QLatin1String(twin.second);
    }
    return code;
}
