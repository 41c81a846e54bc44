#include "store/map_display_name.h"

#include "support/item_class.h"

namespace {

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
    // The stored text is compared exactly: "AIP" or a product name is shown as
    // it is.
    const CItemClass& itemClass = ItemClassOf(strClass);
    if (itemClass.strCode != strClass || itemClass.strListName.empty()) return strClass;
    const std::string strPrefix = SerialPrefix(strSerial);
    for (const CEditionName& edition : itemClass.editions) {
        if (edition.strPrefix == strPrefix) {
            return std::string(itemClass.strEditionLead) + std::string(edition.strName);
        }
    }
    return std::string(itemClass.strListName);
}
