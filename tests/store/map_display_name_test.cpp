#include "store/map_display_name.h"

#include <gtest/gtest.h>

namespace {

struct CNameCase {
    const char* pszClass;
    const char* pszSerial;
    const char* pszExpected;
};

TEST(MapDisplayName, FollowsClassAndSerialPrefix) {
    const CNameCase cases[] = {
        // Every edition of the table, prefix in any case.
        {"aip", "ADE-1234", "AIP - Germany"},
        {"aip", "aat99", "AIP - Austria"},
        {"aip", "AcH", "AIP - Switzerland"},
        {"aip", "afr", "AIP - France"},
        {"aip", "AIT0001", "AIP - Italy"},
        {"map", "mde77", "Deutschland"},
        {"map", "MAL", "Alpenraum"},
        {"map", "Meu-1", "Europa"},
        {"map", "MSK1", "Skandinavien"},
        // Unknown, short and empty serials fall back to the class default.
        {"aip", "XYZ123", "AIP"},
        {"aip", "AD", "AIP"},
        {"aip", "", "AIP"},
        {"map", "ZZZ9", "Sonstige Karte"},
        {"map", "MD", "Sonstige Karte"},
        // A prefix belongs to its own class only.
        {"aip", "MDE1", "AIP"},
        {"map", "ADE1", "Sonstige Karte"},
        // The prefix is the first three characters, not any three.
        {"aip", " ADE1", "AIP"},
        {"map", "ÄDE1", "Sonstige Karte"},
        // The class is compared exactly; any other class is shown as stored.
        {"AIP", "ADE1", "AIP"},
        {"Map", "MDE1", "Map"},
        {"aip ", "ADE1", "aip "},
        {"Österreich Süd", "ADE1", "Österreich Süd"},
        {"", "ADE1", ""},
    };
    for (const CNameCase& c : cases) {
        EXPECT_EQ(MapDisplayName(c.pszClass, c.pszSerial), c.pszExpected)
            << "class '" << c.pszClass << "', serial '" << c.pszSerial << "'";
    }
}

}  // namespace
