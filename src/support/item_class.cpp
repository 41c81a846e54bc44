/*
 * Looks up install classes in a constant table and reads from a record's path ending whether it
 * takes a file away. A code that matches no row gets a separate fallback class, so a lookup always
 * yields a usable reference. RemovedFilePath relies on RemovalKindOf to choose which ending to
 * cut.
 */
#include "support/item_class.h"

namespace {

// AIP editions by country (English names), map packages by their German names.
constexpr CEditionName kAipEditions[] = {
    {"ADE", "Germany"}, {"AAT", "Austria"}, {"ACH", "Switzerland"},
    {"AFR", "France"},  {"AIT", "Italy"},
};
constexpr CEditionName kMapEditions[] = {
    {"MDE", "Deutschland"},
    {"MAL", "Alpenraum"},
    {"MEU", "Europa"},
    {"MSK", "Skandinavien"},
};

// A new class is one row here.
constexpr CItemClass kItemClasses[] = {
    {.strCode = "map",
     .strFolder = "/maps",
     .bMap = true,
     .bRecordsSerial = true,
     .strListName = "Sonstige Karte",
     .editions = kMapEditions},
    {.strCode = "aip",
     .strFolder = "/maps/aip/",
     .bChart = true,
     .bRecordsSerial = true,
     .strListName = "AIP",
     .strEditionLead = "AIP - ",
     .editions = kAipEditions},
    {.strCode = "fpk", .strFolder = "/maps/fpk/", .bChart = true},
    {.strCode = "data", .strFolder = "/waypoints/"},
    {.strCode = "airspaces", .strFolder = "/data/airspaces/"},
    {.strCode = "cry", .strFolder = "/data/detailafl/"},
};

// Kept out of the table, so ItemClasses does not list it.
constexpr CItemClass kOtherClass = {.strCode = "", .strFolder = "/"};

constexpr char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only strText is folded; strLower must be lower case already, or its capitals never match.
bool EqualsLowerNoCase(std::string_view strText, std::string_view strLower) {
    if (strText.size() != strLower.size()) return false;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (ToLowerAscii(strText[i]) != strLower[i]) return false;
    }
    return true;
}

constexpr std::string_view kRevokedEnding = ".revoked";
constexpr std::string_view kDeleteEnding = ".delete";

}  // namespace

std::span<const CItemClass> ItemClasses() { return kItemClasses; }

// The reference points into static storage and stays valid. An empty code differs in length from
// each row's code and so falls through.
const CItemClass& ItemClassOf(std::string_view strCode) {
    for (const CItemClass& itemClass : kItemClasses) {
        if (EqualsLowerNoCase(strCode, itemClass.strCode)) return itemClass;
    }
    return kOtherClass;
}

// Only the last ending counts: "a.revoked.delete" is a Deletion, and RemovedFilePath makes
// "a.revoked" of it.
ERemovalKind RemovalKindOf(const std::string& strPath) {
    if (strPath.ends_with(kRevokedEnding)) return ERemovalKind::Revocation;
    if (strPath.ends_with(kDeleteEnding)) return ERemovalKind::Deletion;
    return ERemovalKind::None;
}

std::string RemovedFilePath(const std::string& strPath) {
    switch (RemovalKindOf(strPath)) {
        case ERemovalKind::Revocation:
            // The ending was matched just before, so the length cannot wrap below zero.
            return strPath.substr(0, strPath.size() - kRevokedEnding.size());
        case ERemovalKind::Deletion:
            return strPath.substr(0, strPath.size() - kDeleteEnding.size());
        case ERemovalKind::None:
            break;
    }
    return strPath;
}
