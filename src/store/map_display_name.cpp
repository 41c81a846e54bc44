#include "store/map_display_name.h"

#include <string_view>

namespace {

struct CEditionName {
    std::string_view strClass;
    std::string_view strPrefix;  // upper case
    std::string_view strName;    // country of an AIP edition, name of a map package
};

// The serial prefixes of the maker's editions: AIP editions by country (English
// names), map packages by their German names. The names are not translated.
constexpr CEditionName kEditionNames[] = {
    {"aip", "ADE", "Germany"},   {"aip", "AAT", "Austria"}, {"aip", "ACH", "Switzerland"},
    {"aip", "AFR", "France"},    {"aip", "AIT", "Italy"},   {"map", "MDE", "Deutschland"},
    {"map", "MAL", "Alpenraum"}, {"map", "MEU", "Europa"},  {"map", "MSK", "Skandinavien"},
};

constexpr std::size_t kPrefixLength = 3;

char ToAsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The serial's first three characters in upper case (ASCII letters only; the
// prefixes are ASCII, so a multi-byte character never matches one anyway).
std::string SerialPrefix(const std::string& strSerial) {
    std::string strPrefix = strSerial.substr(0, kPrefixLength);
    for (char& c : strPrefix) c = ToAsciiUpper(c);
    return strPrefix;
}

}  // namespace

std::string MapDisplayName(const std::string& strClass, const std::string& strSerial) {
    if (strClass != "aip" && strClass != "map") return strClass;
    const std::string strPrefix = SerialPrefix(strSerial);
    for (const CEditionName& edition : kEditionNames) {
        if (edition.strClass != strClass || edition.strPrefix != strPrefix) continue;
        if (strClass == "aip") return "AIP - " + std::string(edition.strName);
        return std::string(edition.strName);
    }
    return strClass == "aip" ? "AIP" : "Sonstige Karte";
}
