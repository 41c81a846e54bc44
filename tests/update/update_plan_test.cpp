/*
 * Checks what DecideItem makes of a download record, given the copy that stands on a real
 * temporary device folder. The fixture's Place puts a file, folder or link on the medium, then
 * Decide builds a record and passes it on with a time reader and the opened root; the root must be
 * open before any decision. Two tests walk tables of cases this way. The last builds its own
 * records of installed files and compares how many entries are looked at with and without a
 * lookahead.
 */
#include "update/update_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/test_time.h"
#include "support/device_root.h"
#include "support/temp_folder.h"
#include "update/copy_lookahead.h"
#include "update/item_times.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kContent = "abc";
// MD5 of the three bytes in kContent, in lower-case hex; it must change whenever kContent does, or
// every "current" case turns into a differing digest.
constexpr const char* kContentMd5 = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kOtherMd5 = "00000000000000000000000000000000";
// Lies between the two write times Place can set, 2001 and 2037, so a chart copy is clearly older
// or clearly newer whatever the zone's offset.
constexpr const char* kTimestamp = "15.06.2024 12:00:00";

// What stands on the medium before the record is decided.
enum class EStanding {
    Nothing,
    File,     // a file holding kContent
    OldFile,  // the same, last written long before the timestamp
    NewFile,  // the same, last written long after it
    Folder,
    LinkOutside,  // a symbolic link to a folder outside the device folder
};

// Rows are filled by position, so the order of the fields matters here and in the call to Decide
// further down. pszPath is what the record names and pszStanding what really exists; they differ
// for removals, where the record names old.map.revoked while old.map stands. The last three fields
// are the expected outcome.
struct CDecisionCase {
    const char* pszWhat;
    const char* pszPath;  // the record's path below the device folder
    const char* pszClass;
    const char* pszHash;
    bool bForce;
    const char* pszStanding;  // below the device folder
    EStanding eStanding;
    EItemAction eAction;
    EFetchReason eReason;
    bool bRemovalPending;
};

// A device folder on disk, one record decided at a time, in a zone with
// summer time so that the chart comparison is the real one.
class UpdatePlanTest : public ::testing::Test {
protected:
    // Declared first so that the zone is in force before the other members are built and until
    // they are gone.
    CScopedTimeZone m_zone{kBerlinTimeZone};
    CTempFolder m_device;
    CTempFolder m_outside;
    CDeviceRoot m_root;

    // A fatal failure here keeps the test body from running against a root that was not opened.
    void SetUp() override { ASSERT_TRUE(m_root.Open(m_device.Path())); }

    void Place(const std::string& strRelative, EStanding eStanding) {
        const fs::path path = m_device.Path(strRelative);
        fs::create_directories(path.parent_path());
        switch (eStanding) {
            case EStanding::Nothing:
                break;
            case EStanding::File:
            case EStanding::OldFile:
            case EStanding::NewFile:
                m_device.Write(strRelative, kContent);
                if (eStanding != EStanding::File) {
                    // A plain File keeps the moment of writing as its time; only the other two are
                    // moved, to either side of kTimestamp.
                    const std::time_t tWrite = eStanding == EStanding::OldFile
                                                   ? UtcTime(2001, 1, 1, 0, 0, 0)
                                                   : UtcTime(2037, 1, 1, 0, 0, 0);
                    // The file clock may have another epoch than the system clock, so the time is
                    // converted rather than copied.
                    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                                  std::chrono::system_clock::from_time_t(tWrite)));
                }
                break;
            case EStanding::Folder:
                fs::create_directories(path);
                break;
            case EStanding::LinkOutside:
                // Both files the linked records name exist behind the link, and a.pts even has the
                // listed digest. A decision that followed the link would find a current copy, so
                // the refusal can only come from the link itself.
                m_outside.Write("a.pts", kContent);
                m_outside.Write("x.map", kContent);
                fs::create_directory_symlink(m_outside.Path(), path);
                break;
        }
    }

    // Reads only the path, class, hash and force fields of the case. Placing the file and
    // comparing the expected values are left to the caller, which is why a test may pass fillers
    // for them.
    CItemDecision Decide(const CDecisionCase& c) {
        DLITEM item;
        item.strPath = m_device.Path(c.pszPath);
        item.strClass = c.pszClass;
        item.strHash = c.pszHash;
        item.strTimestamp = kTimestamp;
        CItemTimeReader times;
        times.Take(item.strTimestamp);
        return DecideItem(item, c.bForce, times, m_root);
    }
};

TEST_F(UpdatePlanTest, EachRecordIsDecidedByWhatStandsOnTheMedium) {
    using A = EItemAction;
    using R = EFetchReason;
    using S = EStanding;
    // The table pairs near neighbours. For example, "old.map.revoked" removes old.map, but
    // "old.map.Revoked" is taken as an ordinary file of that name: nothing stands there, so it is
    // fetched as missing although old.map exists. Likewise the 2001 copy is fetched as a chart but
    // is current as a map, with the same matching digest both times.
    const CDecisionCase cases[] = {
        {"missing", "waypoints/a.pts", "data", kContentMd5, false, "", S::Nothing, A::Fetch,
         R::Missing, false},
        {"forced although current", "waypoints/a.pts", "data", kContentMd5, true, "waypoints/a.pts",
         S::File, A::Fetch, R::Forced, false},
        {"digest in capitals with white space", "waypoints/a.pts", "data",
         " 900150983CD24FB0D6963F7D28E17F72\n", false, "waypoints/a.pts", S::File, A::UpToDate,
         R::None, false},
        {"digest differs", "waypoints/a.pts", "data", kOtherMd5, false, "waypoints/a.pts", S::File,
         A::Fetch, R::DigestDiffers, false},
        {"no digest listed", "waypoints/a.pts", "data", "", false, "waypoints/a.pts", S::File,
         A::Fetch, R::Unverifiable, false},
        {"a folder where the file goes", "waypoints/a.pts", "data", kContentMd5, false,
         "waypoints/a.pts", S::Folder, A::Fetch, R::NotAFile, false},
        // Charts go by time: a newer copy is current whatever its content.
        {"chart newer than listed", "maps/aip/x.aip", "AIP", kOtherMd5, false, "maps/aip/x.aip",
         S::NewFile, A::UpToDate, R::None, false},
        {"chart older than listed", "maps/fpk/x.fpk", "fpk", kContentMd5, false, "maps/fpk/x.fpk",
         S::OldFile, A::Fetch, R::ChartOlder, false},
        // A non-chart class goes by digest, however old the copy.
        {"old copy of a non-chart", "maps/Alps/x.map", "map", kContentMd5, false, "maps/Alps/x.map",
         S::OldFile, A::UpToDate, R::None, false},
        {"revocation", "maps/Alps/old.map.revoked", "map", "", false, "maps/Alps/old.map", S::File,
         A::Revoke, R::None, true},
        {"revocation done before", "maps/Alps/old.map.revoked", "map", "", false, "", S::Nothing,
         A::Revoke, R::None, false},
        {"revoked ending in other case", "maps/Alps/old.map.Revoked", "map", kContentMd5, false,
         "maps/Alps/old.map", S::File, A::Fetch, R::Missing, false},
        {"deletion", "data/airspaces/old.txt.delete", "airspaces", "", false,
         "data/airspaces/old.txt", S::File, A::Delete, R::None, true},
        {"deletion of a folder", "data/airspaces/old.delete", "airspaces", "", false,
         "data/airspaces/old", S::Folder, A::Refuse, R::None, false},
        {"through a link", "linked/a.pts", "data", kContentMd5, false, "linked", S::LinkOutside,
         A::Refuse, R::None, false},
        {"revocation through a link", "linked/x.map.revoked", "map", "", false, "linked",
         S::LinkOutside, A::Refuse, R::None, false},
        {"out of the device folder", "../a.pts", "data", kContentMd5, false, "", S::Nothing,
         A::Refuse, R::None, false},
    };
    for (const CDecisionCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Each row starts from an empty medium, as a copy left by the row before would change the
        // decision. Removing the device folder deletes a link but not its target, so the outside
        // folder is emptied on its own.
        fs::remove_all(m_device.Path());
        fs::remove_all(m_outside.Path());
        fs::create_directories(m_device.Path());
        fs::create_directories(m_outside.Path());
        // The folder was deleted and made anew, so the root is opened again to stand for the new
        // one.
        ASSERT_TRUE(m_root.Open(m_device.Path()));
        if (*c.pszStanding != '\0') Place(c.pszStanding, c.eStanding);
        const CItemDecision decision = Decide(c);
        EXPECT_EQ(decision.eAction, c.eAction);
        EXPECT_EQ(decision.eReason, c.eReason);
        EXPECT_EQ(decision.bRemovalPending, c.bRemovalPending);
        // Compares two truth values, so it fails both for a refusal without a text and for a text
        // given with any other action.
        EXPECT_EQ(decision.eAction == A::Refuse, !decision.strRefusal.empty());
    }
}

// The flags that tell the installation which digest was missing.
TEST_F(UpdatePlanTest, MissingDigestsAreToldApart) {
    Place("waypoints/a.pts", EStanding::File);
    // A folder in the file's place has no content to digest, which is how the local digest comes
    // to be missing.
    Place("waypoints/b.pts", EStanding::Folder);
    // A listed hash of two blanks counts as none, so the third row sets both flags. In the last
    // row both digests exist and merely differ, which sets neither.
    const struct {
        const char* pszPath;
        const char* pszHash;
        bool bLocal;
        bool bRemote;
    } cases[] = {
        {"waypoints/a.pts", "", false, true},
        {"waypoints/b.pts", kContentMd5, true, false},
        {"waypoints/b.pts", "  ", true, true},
        {"waypoints/a.pts", kOtherMd5, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszPath) + " '" + c.pszHash + "'");
        const CItemDecision decision =
            Decide({"", c.pszPath, "data", c.pszHash, false, "", EStanding::Nothing,
                    EItemAction::Fetch, EFetchReason::None, false});
        EXPECT_EQ(decision.bLocalMd5Error, c.bLocal);
        EXPECT_EQ(decision.bRemoteMd5Error, c.bRemote);
        // The digest reported is the copy's own, not the listed one: the last row lists kOtherMd5
        // and still expects kContentMd5.
        EXPECT_EQ(decision.strLocalMd5, c.bLocal ? "" : kContentMd5);
    }
}

// Copies that the record names are looked at ahead of the plan, and the plan
// takes those looks instead of looking again; a lookahead stopped early
// leaves the rest to the plan. Either way the decisions are the same.
TEST_F(UpdatePlanTest, RecordedCopiesLookedAtAheadAreNotLookedAtAgain) {
    constexpr int kCopies = 8;  // few enough that no folder is listed instead
    CInstalledFiles files;
    std::vector<DLITEM> items;
    for (int i = 0; i < kCopies; ++i) {
        const std::string strRelative = "maps/Alps/tile" + std::to_string(i) + ".map";
        Place(strRelative, EStanding::File);
        struct stat info {};
        ASSERT_EQ(::stat(m_device.Path(strRelative).c_str(), &info), 0);
        CInstalledFile file = InstalledFileState(strRelative, info);
        file.strWrittenMd5 = file.strServiceMd5 = kContentMd5;
        // Sixty seconds in nanoseconds. The record must be clearly later than the file's last
        // change to vouch for the content.
        file.nRecordedNs = file.nModifiedNs + 60'000'000'000;  // well after its last change
        files.emplace(strRelative, file);
        DLITEM item;
        item.strPath = m_device.Path(strRelative);
        item.strClass = "map";
        item.strHash = kContentMd5;
        item.strTimestamp = kTimestamp;
        items.push_back(item);
    }
    // Decides every record; how many entries the plan itself looked at.
    const auto plan = [&](const CCopyLookahead* pLooks) {
        // The records are only pointed to, so files and the lookahead must outlive the call. A
        // null pLooks is the plan working alone.
        CRecordUse records;
        records.pFiles = &files;
        records.pLooks = pLooks;
        // The counter belongs to the class, not to m_root, so only its growth during this plan is
        // meaningful. Looks made by a finished lookahead fall before this reading and are left
        // out.
        const unsigned long nBefore = CDeviceRoot::EntriesStatted();
        for (const DLITEM& item : items) {
            CItemTimeReader times;
            times.Take(item.strTimestamp);
            const CItemDecision decision = DecideItem(item, false, times, m_root, records);
            EXPECT_EQ(decision.eAction, EItemAction::UpToDate) << item.strPath;
            EXPECT_TRUE(decision.bCurrentByRecord) << item.strPath;
        }
        return CDeviceRoot::EntriesStatted() - nBefore;
    };
    const unsigned long nAlone = plan(nullptr);

    CCopyLookahead lookahead;
    // The lookahead is awaited before planning; otherwise the number of looks spared would depend
    // on timing.
    lookahead.Start(m_root, files);
    while (!lookahead.IsDone()) std::this_thread::yield();
    // One look is spared for each copy, eight in all. Should the plan look more often than alone,
    // the unsigned difference wraps to a huge number and the check still fails.
    EXPECT_EQ(nAlone - plan(&lookahead), static_cast<unsigned long>(kCopies));
    lookahead.Stop();

    // Stopped at once, the lookahead may have finished any number of copies, so the count is
    // dropped and only the decisions checked inside plan matter.
    lookahead.Start(m_root, files);
    lookahead.Stop();
    plan(&lookahead);
}

}  // namespace
