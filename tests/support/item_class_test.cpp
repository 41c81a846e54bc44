#include "support/item_class.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// A row added to the table must be found in any letter case, must not glue
// its folder onto the device folder's name or the file's, and must be one
// the lookup can name when it records the serial.
TEST(ItemClass, EveryRowIsFoundAndNamesAFolderBelowTheDevice) {
    std::set<std::string_view> codes;
    for (const CItemClass& itemClass : ItemClasses()) {
        SCOPED_TRACE(std::string(itemClass.strCode));
        EXPECT_TRUE(codes.insert(itemClass.strCode).second) << "listed twice";
        std::string strUpper(itemClass.strCode);
        for (char& c : strUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(&ItemClassOf(itemClass.strCode), &itemClass);
        EXPECT_EQ(&ItemClassOf(strUpper), &itemClass);
        ASSERT_FALSE(itemClass.strFolder.empty());
        EXPECT_EQ(itemClass.strFolder.front(), '/');
        // The map folder is closed after the document's install path.
        EXPECT_EQ(itemClass.strFolder.back() == '/', !itemClass.bMap);
        // Editions belong to a class the map list names.
        if (itemClass.strListName.empty()) {
            EXPECT_TRUE(itemClass.editions.empty());
        }
        // The lookup gives a product URL's class as three characters at most.
        if (itemClass.bRecordsSerial) {
            EXPECT_LE(itemClass.strCode.size(), 3u);
        }
    }
    EXPECT_EQ(ItemClassOf("").strFolder, "/");
    EXPECT_EQ(ItemClassOf("pdf").strFolder, "/");
}

TEST(ItemClass, RevocationAndDeletionEndingsAreExact) {
    const struct {
        const char* pszPath;
        ERemovalKind eKind;
        const char* pszRemoved;
    } cases[] = {
        {"/d/maps/Alps/old.map.revoked", ERemovalKind::Revocation, "/d/maps/Alps/old.map"},
        {"/d/data/airspaces/a.txt.delete", ERemovalKind::Deletion, "/d/data/airspaces/a.txt"},
        {"/d/x.revoked.delete", ERemovalKind::Deletion, "/d/x.revoked"},
        {"/d/x.delete.revoked", ERemovalKind::Revocation, "/d/x.delete"},
        {"/d/old.map.Revoked", ERemovalKind::None, "/d/old.map.Revoked"},
        {"/d/a.txt.DELETE", ERemovalKind::None, "/d/a.txt.DELETE"},
        {"/d/revoked", ERemovalKind::None, "/d/revoked"},
        {"/d/a.revoked.map", ERemovalKind::None, "/d/a.revoked.map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_EQ(RemovalKindOf(c.pszPath), c.eKind);
        EXPECT_EQ(RemovedFilePath(c.pszPath), c.pszRemoved);
    }
}

}  // namespace
