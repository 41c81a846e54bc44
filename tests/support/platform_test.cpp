#include "support/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <map>

#include "common/test_time.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// Serves getenv from a fixed map for as long as it lives.
class CFakeEnvironment {
public:
    // The installed function captures this, so the object must stay where it was built. The
    // pointers it hands out point into m_values, which is not changed afterwards.
    explicit CFakeEnvironment(Environment values) : m_values(std::move(values)) {
        // A missing name gives null as getenv does, which keeps an unset variable distinct from an
        // empty one.
        platform::SetEnvironmentForTesting([this](const char* name) -> const char* {
            auto found = m_values.find(name);
            return found == m_values.end() ? nullptr : found->second.c_str();
        });
    }
    // Runs before m_values is destroyed, so no lookup can reach a dead map. It clears whatever
    // function is installed, so two of these objects must not overlap.
    ~CFakeEnvironment() { platform::SetEnvironmentForTesting(nullptr); }

private:
    Environment m_values;
};

TEST(PlatformFilesTest, ExistsDeleteAndLastWrite) {
    CTempFolder temp;
    const std::string file = temp.Write("file", "x");
    // A link without a target still counts as existing, because the name is taken in its folder.
    fs::create_symlink(temp.Path("nowhere"), temp.Path("dangling"));
    for (const std::string& path : {file, temp.Path(), temp.Path("dangling")}) {
        EXPECT_TRUE(platform::PathExists(path)) << path;
    }
    EXPECT_FALSE(platform::PathExists(temp.Path("missing")));

    // utimensat takes the access time first and the modification time second. The two differ so
    // that reading the wrong one would show.
    const timespec stamp[2] = {{1000000000, 0}, {1234567890, 0}};
    utimensat(AT_FDCWD, file.c_str(), stamp, 0);
    std::time_t tLastWrite = 0;
    EXPECT_TRUE(platform::GetLastWriteTime(file, tLastWrite));
    EXPECT_EQ(tLastWrite, 1234567890);
    EXPECT_FALSE(platform::GetLastWriteTime(temp.Path("missing"), tLastWrite));

    EXPECT_TRUE(platform::DeleteFile(file));
    EXPECT_FALSE(platform::PathExists(file));
    EXPECT_FALSE(platform::DeleteFile(file));
}

TEST(PlatformFilesTest, RenameNeverReplaces) {
    CTempFolder temp;
    const std::string from = temp.Write("from", "new");
    const std::string taken = temp.Write("taken", "old");
    // A refused rename must leave both files as they were, hence the look at both contents.
    EXPECT_FALSE(platform::RenameNoReplace(from, taken));
    EXPECT_EQ(CTempFolder::Read(taken), "old");
    EXPECT_EQ(CTempFolder::Read(from), "new");

    EXPECT_TRUE(platform::RenameNoReplace(from, temp.Path("free")));
    EXPECT_EQ(CTempFolder::Read(temp.Path("free")), "new");
    EXPECT_FALSE(platform::PathExists(from));
    EXPECT_FALSE(platform::RenameNoReplace(temp.Path("missing"), temp.Path("other")));
}

TEST(PlatformTimeTest, LocalTimeConversions) {
    CScopedTimeZone zone(kBerlinTimeZone);
    // Noon in Berlin is 11:00 UTC in winter and 10:00 in summer. The last row insists on winter
    // time in July, so noon is read as 11:00 UTC and the result lies 3600 seconds after the row
    // above.
    struct {
        std::tm local;
        int nIsDst;
        std::time_t tExpected;
    } const cases[] = {
        {DateFields(2024, 1, 15, 12, 0, 0), 0, 1705316400},   // winter, CET
        {DateFields(2024, 7, 15, 12, 0, 0), 1, 1721037600},   // summer, CEST
        {DateFields(2024, 7, 15, 12, 0, 0), -1, 1721037600},  // library decides
        {DateFields(2024, 7, 15, 12, 0, 0), 0, 1721041200},   // told winter in summer
    };
    for (const auto& c : cases) {
        std::time_t t = 0;
        EXPECT_TRUE(platform::MakeCalendarTime(c.local, c.nIsDst, t));
        EXPECT_EQ(t, c.tExpected) << c.local.tm_mon << " " << c.nIsDst;
        std::tm back{};
        ASSERT_TRUE(platform::ToLocalTime(t, back));
        // Reading local fields as if they were UTC gives t plus the zone's offset. For the July
        // noon that is 1721044800, and taking off 7200 leaves 1721037600 again.
        EXPECT_EQ(platform::UtcFieldsToCalendarTime(back) - back.tm_gmtoff, t);
    }
    EXPECT_EQ(platform::UtcFieldsToCalendarTime(DateFields(2000, 1, 1, 0, 0, 0)), 946684800);
    // The offset is 3600 or 7200 depending on the day the test runs, so only whole hours and the
    // lower bound can be checked.
    EXPECT_EQ(platform::PresentUtcOffsetSeconds() % 3600, 0);
    EXPECT_GE(platform::PresentUtcOffsetSeconds(), 3600);
}

TEST(PlatformTimeTest, MinusOneIsOnlyAFailureWhenItIsNotTheRealSecond) {
    // mktime returns -1 both for an error and for the last second before 1970. The first half
    // needs that second accepted, the second half needs a real failure still reported.
    std::time_t t = 0;
    {
        CScopedTimeZone zone("UTC0");
        EXPECT_TRUE(platform::MakeCalendarTime(DateFields(1969, 12, 31, 23, 59, 59), 0, t));
        EXPECT_EQ(t, -1);
        EXPECT_EQ(platform::PresentUtcOffsetSeconds(), 0);
    }
    // POSIX zone strings count westward, so -5 means five hours ahead of UTC. The block above ends
    // first so that the two zone objects do not overlap.
    CScopedTimeZone zone("<+05>-5");
    EXPECT_EQ(platform::PresentUtcOffsetSeconds(), 5 * 3600);
    std::tm absurd = DateFields(2000, 1, 1, 0, 0, 0);
    absurd.tm_year = INT_MAX;
    absurd.tm_mon = 12;  // one year past what the fields can hold
    EXPECT_FALSE(platform::MakeCalendarTime(absurd, 0, t));
}

TEST(PlatformUserTest, FoldersFromTheEnvironment) {
    // An XDG variable counts only when it holds an absolute path; relative and empty values fall
    // back to the default below HOME. Results end in exactly one slash, whether or not the
    // variable had one.
    struct {
        Environment env;
        const char* pszHome;
        const char* pszData;
        const char* pszState;
    } const cases[] = {
        {{{"HOME", "/home/pilot"}},
         "/home/pilot/",
         "/home/pilot/.local/share/KestrelUpdater/",
         "/home/pilot/.local/state/KestrelUpdater/"},
        {{{"HOME", "/home/pilot/"}, {"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state/"}},
         "/home/pilot/",
         "/data/KestrelUpdater/",
         "/state/KestrelUpdater/"},
        {{{"HOME", "/home/pilot"}, {"XDG_DATA_HOME", "relative"}, {"XDG_STATE_HOME", "relative"}},
         "/home/pilot/",
         "/home/pilot/.local/share/KestrelUpdater/",
         "/home/pilot/.local/state/KestrelUpdater/"},
        {{{"HOME", "/home/pilot"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}},
         "/home/pilot/",
         "/home/pilot/.local/share/KestrelUpdater/",
         "/home/pilot/.local/state/KestrelUpdater/"},
    };
    for (const auto& c : cases) {
        CFakeEnvironment env(c.env);
        EXPECT_EQ(platform::HomeFolder(), c.pszHome);
        EXPECT_EQ(platform::UserDataFolder(), c.pszData);
        EXPECT_EQ(platform::UserStateFolder(), c.pszState);
    }
    // With HOME unset the answer depends on the machine, so only its form is checked: absolute and
    // closed by a slash.
    CFakeEnvironment none(Environment{});
    const std::string home = platform::HomeFolder();
    EXPECT_TRUE(!home.empty() && home.front() == '/' && home.back() == '/') << home;
}

TEST(PlatformUserTest, CacheFolderFromTheEnvironment) {
    // The cache folder follows the same rules as the data and state folders, with .cache below
    // HOME as its default.
    struct {
        Environment env;
        const char* pszCache;
    } const cases[] = {
        {{{"HOME", "/home/pilot"}}, "/home/pilot/.cache/KestrelUpdater/"},
        {{{"HOME", "/home/pilot/"}, {"XDG_CACHE_HOME", "/cache"}}, "/cache/KestrelUpdater/"},
        {{{"HOME", "/home/pilot"}, {"XDG_CACHE_HOME", "/cache/"}}, "/cache/KestrelUpdater/"},
        // A relative or empty XDG_CACHE_HOME is ignored.
        {{{"HOME", "/home/pilot"}, {"XDG_CACHE_HOME", "relative"}},
         "/home/pilot/.cache/KestrelUpdater/"},
        {{{"HOME", "/home/pilot"}, {"XDG_CACHE_HOME", ""}}, "/home/pilot/.cache/KestrelUpdater/"},
    };
    for (const auto& c : cases) {
        CFakeEnvironment env(c.env);
        EXPECT_EQ(platform::UserCacheFolder(), c.pszCache);
    }
}

TEST(PlatformUserTest, InterfaceLanguageFromTheLocaleVariables) {
    // A non-empty LANGUAGE list goes first, then LC_ALL, LC_MESSAGES and LANG. In pt_BR:xx::de_CH
    // the first two have no texts and the third entry is empty, so German is taken. C, POSIX and
    // an empty environment mean English.
    struct {
        Environment env;
        int nExpected;
    } const cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, 7},
        {{{"LANG", "en_GB.UTF-8"}}, 9},
        {{{"LANG", "fr_CH"}}, 12},
        {{{"LANG", "es_ES.UTF-8"}}, 10},
        {{{"LANGUAGE", "fr:de"}, {"LC_ALL", "de_DE"}, {"LANG", "en_US"}}, 12},
        {{{"LANGUAGE", ""}, {"LC_ALL", "de_AT"}, {"LANG", "fr_FR"}}, 7},
        // A listed language without texts is passed over for the next one.
        {{{"LANGUAGE", "es:fr"}, {"LANG", "de_DE.UTF-8"}}, 12},
        {{{"LANGUAGE", "pt_BR:xx::de_CH"}}, 7},
        {{{"LANGUAGE", "es:en:fr"}}, 9},
        // None has any: the first counts, and the locale does not.
        {{{"LANGUAGE", "es:it"}, {"LANG", "fr_FR.UTF-8"}}, 10},
        {{{"LC_MESSAGES", "fr_CA"}, {"LANG", "de_DE"}}, 12},
        {{{"LANG", "C"}}, 9},
        {{{"LANG", "C.UTF-8"}}, 9},
        {{{"LANG", "POSIX"}}, 9},
        {{}, 9},
    };
    for (const auto& c : cases) {
        CFakeEnvironment env(c.env);
        // An empty map has no first element to read, hence the test before begin().
        EXPECT_EQ(platform::UserInterfaceLanguage(), c.nExpected)
            << (c.env.empty() ? "" : c.env.begin()->second);
    }
    // An unknown language may give any number except those with texts of their own.
    CFakeEnvironment other(Environment{{"LANG", "xx_YY"}});
    for (int nTable : {7, 9, 12}) EXPECT_NE(platform::UserInterfaceLanguage(), nTable);
}

class RemovableMediumTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sdc and sdd are left out on purpose: with no removable flag to read, only the folder
        // they are mounted in can mark them as media. The line break after the flag is what sysfs
        // writes too.
        for (const auto& [name, value] :
             {std::pair{"sda", "0"}, {"sdb", "1"}, {"mmcblk0", "1"}, {"nvme0n1", "0"}}) {
            fs::create_directories(m_root.Path("sys/block/") + name);
            m_root.Write(std::string("sys/block/") + name + "/removable",
                         std::string(value) + "\n");
        }
        fs::create_directories(m_root.Path("proc"));
        platform::SetRootForTesting(m_root.Path());
    }
    void TearDown() override { platform::SetRootForTesting(""); }

    CTempFolder m_root;
};

TEST_F(RemovableMediumTest, FirstRemovableMountInOrder) {
    const std::string fixed = "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n";
    // A partition is judged by its disk: sdb1 by sdb, mmcblk0p1 by mmcblk0. sdc1 has no flag, so
    // it counts below /media and /run/media but not below /mnt. The first match in the table wins,
    // and \040 is the table's octal escape for a space.
    struct {
        std::string mounts;
        const char* pszExpected;
    } const cases[] = {
        {fixed + "/dev/sdb1 /mnt/stick vfat rw 0 0\n", "/mnt/stick/"},
        {fixed + "/dev/sdb /mnt/whole vfat rw 0 0\n", "/mnt/whole/"},
        {fixed + "/dev/mmcblk0p1 /mnt/sd vfat rw 0 0\n/dev/sdb1 /mnt/later vfat rw 0 0\n",
         "/mnt/sd/"},
        {fixed + "/dev/sdc1 /media/pilot/CARD vfat rw 0 0\n", "/media/pilot/CARD/"},
        {fixed + "/dev/sdc1 /run/media/pilot/KESTREL exfat rw 0 0\n", "/run/media/pilot/KESTREL/"},
        {fixed + "/dev/sdb1 /media/pilot/MY\\040DISK vfat rw 0 0\n", "/media/pilot/MY DISK/"},
        {fixed + "/dev/nvme0n1p2 /home ext4 rw 0 0\n/dev/sdc1 /mnt/usb vfat rw 0 0\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        m_root.Write("proc/mounts", c.mounts);
        EXPECT_EQ(platform::FindRemovableMedium(), c.pszExpected) << c.mounts;
    }
    // A missing mount table is treated like an empty one.
    fs::remove(m_root.Path("proc/mounts"));
    EXPECT_EQ(platform::FindRemovableMedium(), "");
}

// Device folders are looked for on removable media and in the media folders
// only; the medium must really hold "Brenntal Kestrel" with "maps".
TEST_F(RemovableMediumTest, DeviceFoldersOnMountedMedia) {
    // Builds the folder below the test root. The root's path ends in a slash, so the mount point
    // gives up its leading one.
    const auto device = [&](const std::string& mountPoint, bool bWithMaps) {
        const std::string folder = m_root.Path() + mountPoint.substr(1) + "/Brenntal Kestrel";
        fs::create_directories(bWithMaps ? folder + "/maps" : folder);
        return folder;
    };
    const std::string stick = device("/mnt/stick", true);
    const std::string card = device("/media/pilot/MY DISK", true);
    device("/run/media/pilot/EMPTY", false);  // a device folder without maps
    device("/home", true);                    // a fixed disk is no medium
    // EMPTY is dropped for want of maps and /home because its disk is fixed. The stick is listed
    // twice but must be reported once, which leaves two folders in the table's order.
    m_root.Write("proc/mounts",
                 "/dev/sda1 / ext4 rw 0 0\n"
                 "/dev/nvme0n1p2 /home ext4 rw 0 0\n"
                 "/dev/sdc1 /run/media/pilot/EMPTY vfat rw 0 0\n"
                 "/dev/sdb1 /mnt/stick vfat rw 0 0\n"
                 "/dev/sdd1 /media/pilot/MY\\040DISK exfat rw 0 0\n"
                 "/dev/sdb1 /mnt/stick vfat rw 0 0\n");
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].strPath, stick);
    // The mount point is given as the table has it, whereas strPath includes the test root and can
    // be opened directly.
    EXPECT_EQ(folders[0].strMountPoint, "/mnt/stick/");
    EXPECT_TRUE(folders[0].bRemovable);
    EXPECT_EQ(folders[1].strPath, card);
    EXPECT_EQ(folders[1].strMountPoint, "/media/pilot/MY DISK/");
    EXPECT_FALSE(folders[1].bRemovable);  // sdd is not in /sys/block: found by its folder

    // A missing folder gives -1, which cannot be mistaken for a full medium with 0 bytes free.
    EXPECT_GT(platform::AvailableBytes(stick), 0);
    EXPECT_EQ(platform::AvailableBytes(m_root.Path("missing")), -1);

    fs::remove(m_root.Path("proc/mounts"));
    EXPECT_TRUE(platform::FindDeviceFolders().empty());
}

}  // namespace

namespace {

TEST(PlatformMountTest, MountOfADeviceComesFromItsLastMount) {
    CTempFolder root;
    fs::create_directories(root.Path("proc/self"));
    // The third field is the device number, and type and source follow the lone dash. Optional
    // fields such as shared:7 may stand before it, so the dash has to be searched for. Device 8:17
    // is mounted twice on one folder, and the later ext2 hides the vfat.
    root.Write("proc/self/mountinfo",
               "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
               "40 22 8:17 / /media/stick rw,nosuid - vfat /dev/sdb1 rw,fmask=0022\n"
               "41 22 8:33 / /media/ntfs rw,nosuid shared:7 - fuseblk /dev/sdc1 rw\n"
               "42 22 0:53 / /media/fat rw master:3 - fuse.fusefat fusefat rw\n"
               "43 40 8:17 / /media/stick rw - ext2 /dev/sdb1 rw\n"
               "44 22 7:0 / /media/image rw - fuseblk /images/card\\040one.img rw\n"
               "45 22 7:1 / /media/gone rw - fuseblk /dev/loop1 rw\n");
    // What udev found on one device; the other is an image read directly.
    fs::create_directories(root.Path("run/udev/data"));
    // The udev file is named after the block device's number. fuseblk says only that some FUSE
    // driver serves a block device; ID_FS_TYPE names what is on it.
    root.Write("run/udev/data/b8:33", "S:disk/by-uuid/0123\nE:ID_FS_TYPE=ntfs\nE:ID_FS_USAGE=x\n");
    fs::create_directories(root.Path("images"));
    // An exFAT boot sector carries this eight-character name at offset 3. Replacing eight bytes
    // with eight keeps the image at 4096.
    std::string strBoot(4096, '\0');
    strBoot.replace(3, 8, "EXFAT   ");
    root.Write("images/card one.img", strBoot);
    platform::SetRootForTesting(root.Path());
    // The source's type is filled in for fuseblk mounts where it can be found: from udev for 8:33,
    // from the image's bytes for 7:0. /dev/loop1 exists nowhere below the root, so its type stays
    // empty, and the unmounted 9:9 gives empty strings throughout.
    const struct {
        unsigned nMajor, nMinor;
        const char* pszType;
        const char* pszSource;
        const char* pszSourceType;
    } cases[] = {
        {8, 17, "ext2", "/dev/sdb1", ""},
        {8, 33, "fuseblk", "/dev/sdc1", "ntfs"},
        {0, 53, "fuse.fusefat", "fusefat", ""},
        {7, 0, "fuseblk", "/images/card one.img", "exfat"},
        {7, 1, "fuseblk", "/dev/loop1", ""},
        {8, 1, "ext4", "/dev/sda1", ""},
        {9, 9, "", "", ""},
    };
    for (const auto& c : cases) {
        const platform::CMountOfDevice mount = platform::MountOfDevice(c.nMajor, c.nMinor);
        EXPECT_EQ(mount.strType, c.pszType) << c.nMajor << ":" << c.nMinor;
        EXPECT_EQ(mount.strSource, c.pszSource) << c.nMajor << ":" << c.nMinor;
        EXPECT_EQ(mount.strSourceType, c.pszSourceType) << c.nMajor << ":" << c.nMinor;
    }
    // There is no fixture here to reset the root. The checks above are EXPECTs, which do not
    // return early, so this line is reached.
    platform::SetRootForTesting("");
}

// Images made by the file systems' own tools, where they are installed.
TEST(PlatformMountTest, FileSystemOnADeviceIsReadFromItsFirstSectors) {
    CTempFolder temp;
    const struct {
        const char* pszTool;  // makes the file system on the image named last
        const char* pszType;
    } cases[] = {
        {"mkfs.vfat -F 12", "vfat"}, {"mkfs.vfat -F 16", "vfat"}, {"mkfs.vfat -F 32", "vfat"},
        {"mkfs.exfat", "exfat"},     {"mkfs.ext4 -q -F", "ext4"},
    };
    int nMade = 0;
    for (const auto& c : cases) {
        const std::string strImage = temp.Path("image");
        // A fresh file for each tool keeps the previous file system's marks from being recognised.
        fs::remove(strImage);
        std::ofstream(strImage).close();
        // Growing the empty file to 64 MiB leaves it sparse on most file systems, so it takes
        // hardly any space.
        fs::resize_file(strImage, 64 << 20);
        const std::string strCommand =
            std::string(c.pszTool) + " '" + strImage + "' >/dev/null 2>&1";
        // A tool that is not installed makes the shell return non-zero, and the row is passed
        // over.
        if (std::system(strCommand.c_str()) != 0) continue;
        ++nMade;
        EXPECT_EQ(platform::FileSystemOnDevice(strImage), c.pszType) << c.pszTool;
    }
    std::ofstream(temp.Path("zeros")) << std::string(4096, '\0');
    EXPECT_EQ(platform::FileSystemOnDevice(temp.Path("zeros")), "");
    EXPECT_EQ(platform::FileSystemOnDevice(temp.Path("missing")), "");
    // Skipped only when no tool worked; the zero-filled and missing files have been checked by
    // then.
    if (nMade == 0) GTEST_SKIP() << "no mkfs tool here (dosfstools, exfatprogs)";
}

}  // namespace
