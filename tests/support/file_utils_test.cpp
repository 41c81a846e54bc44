/*
 * Exercises the file helpers against real files in a temporary folder: MD5 digests, decoding text
 * to UTF-8, splitting strings, creating folders and stamping file times. Most tests write a file
 * or folder, call one helper and compare the result or the state left on disk. Failures are part
 * of what is checked: unreadable files give an empty string, while folder creation and time
 * stamping leave things as they were. Each test that touches the disk has its own temporary
 * folder, so none relies on another's files.
 */
#include "support/file_utils.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(FileMd5HexTest, MatchesTheReferenceDigests) {
    CTempFolder temp;
    struct {
        std::string content;
        const char* pszDigest;
    } const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The same file is rewritten for each row, so a digest must come from the current content. The
    // empty file has a digest of its own, unlike a file that cannot be read.
    for (const auto& c : cases) {
        EXPECT_EQ(FileMd5Hex(temp.Write("f", c.content)), c.pszDigest) << '"' << c.content << '"';
    }
}

TEST(FileMd5HexTest, IsEmptyWhenTheFileCannotBeRead) {
    CTempFolder temp;
    EXPECT_EQ(FileMd5Hex(temp.Path("missing")), "");
    EXPECT_EQ(FileMd5Hex(temp.Path()), "");  // a folder
}

TEST(FileMd5HexTest, LargeFileSpanningManyReads) {
    CTempFolder temp;
    // The odd size keeps the content from filling a whole number of even-sized buffers, so a short
    // last read is covered too. The fixed seed makes a failure repeatable.
    std::string content(8 * 1024 * 1024 + 12345, '\0');
    std::mt19937 random(1321);
    for (char& c : content) c = static_cast<char>(random());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    // The expected digest is computed in one call over the memory, independent of how the helper
    // divides its reads.
    ASSERT_EQ(EVP_Digest(content.data(), content.size(), digest, &nDigest, EVP_md5(), nullptr), 1);
    std::string expected;
    for (unsigned int i = 0; i < nDigest; ++i) {
        // Two digits and the terminating NUL. The padding matters: byte 0x0A must give "0a", or
        // the text would be shorter than 32 characters.
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", digest[i]);
        expected += hex;
    }
    EXPECT_EQ(FileMd5Hex(temp.Write("big", content)), expected);
}

// UTF-16 bytes with the given byte-order mark.
std::string Utf16(const std::u16string& text, bool bBigEndian) {
    std::string bytes = bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        // The euro sign, U+20AC, splits into 0x20 and 0xAC and is written AC 20 in little-endian
        // order. A character beyond U+FFFF is already two units in the input and needs no special
        // handling.
        char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        bytes += bBigEndian ? hi : lo;
        bytes += bBigEndian ? lo : hi;
    }
    return bytes;
}

TEST(ReadTextFileUtf8Test, DecodesByMarkAndReadsAsText) {
    CTempFolder temp;
    // One text for all encodings, with characters of one to four UTF-8 bytes; the last is a
    // surrogate pair in UTF-16. Its CR LF is expected back as a plain LF.
    const std::u16string wide = u"Grüße € \U0001D11E\r\nzwei";
    const std::string utf8 = "Grüße € \U0001D11E\nzwei";
    struct {
        const char* pszName;
        std::string bytes;
        std::string expected;
    } const cases[] = {
        {"plain UTF-8", "Grüße € \U0001D11E\r\nzwei", utf8},
        {"UTF-8 mark", "\xEF\xBB\xBFGrüße € \U0001D11E\r\nzwei", utf8},
        {"UTF-16LE", Utf16(wide, false), utf8},
        {"UTF-16BE", Utf16(wide, true), utf8},
        {"lone CR kept", "a\rb\n\rc", "a\rb\n\rc"},
        {"ends at NUL", std::string("ab\r\ncd\0ef", 9), "ab\ncd"},
        {"UTF-16 ends at NUL", Utf16(std::u16string(u"ab\0cd", 5), false), "ab"},
        {"unpaired surrogate", Utf16(u"a\xD800z", false), "a\xEF\xBF\xBDz"},
        {"empty", "", ""},
        {"only a mark", "\xEF\xBB\xBF", ""},
    };
    // Rows with a NUL inside pass an explicit length, since a plain literal would end there and
    // hide the case. An unpaired surrogate becomes U+FFFD, the bytes EF BF BD.
    for (const auto& c : cases) {
        EXPECT_EQ(ReadTextFileUtf8(temp.Write("t.txt", c.bytes)), c.expected) << c.pszName;
    }
    // A missing file gives the same result as an empty one, so callers cannot tell them apart by
    // the text.
    EXPECT_EQ(ReadTextFileUtf8(temp.Path("missing.txt")), "");
}

TEST(SplitStringTest, PiecesBetweenSeparators) {
    struct {
        const char* pszText;
        const char* pszSeparator;
        std::vector<std::string> pieces;
    } const cases[] = {
        {"x|y||z", "|", {"x", "y", "", "z"}},
        {"xyz", "|", {}},
        {"", "|", {}},
        {"a|", "|", {"a", ""}},
        {"|", "|", {"", ""}},
        {"|a", "|", {"", "a"}},
        {"aaa", "aa", {"", "a"}},
        {"Alps<productURL>lic.txt<productURL>", "<productURL>", {"Alps", "lic.txt", ""}},
        {"abc", "", {}},
    };
    // The list starts with an entry to show that pieces are appended and that the return value
    // counts only the new ones. Text without the separator adds nothing, not even itself. The
    // search resumes behind each match, so "aaa" split at "aa" gives "" and "a".
    for (const auto& c : cases) {
        std::vector<std::string> list = {"kept"};
        int nAppended = SplitString(list, c.pszText, c.pszSeparator);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(nAppended, static_cast<int>(c.pieces.size())) << c.pszText;
        EXPECT_EQ(list, expected) << c.pszText;
    }
}

TEST(CreateDirectoryPathTest, CreatesFoldersUpToTheLastSeparator) {
    CTempFolder temp;
    CreateDirectoryPath(temp.Path("A/B/C/"));
    EXPECT_TRUE(fs::is_directory(temp.Path("A/B/C")));

    // What follows the last separator is taken as a file name and not created; a folder path
    // therefore needs its closing slash.
    CreateDirectoryPath(temp.Path("A/X/file.txt"));
    EXPECT_TRUE(fs::is_directory(temp.Path("A/X")));
    EXPECT_FALSE(fs::exists(temp.Path("A/X/file.txt")));

    // All present: nothing changes, nothing fails.
    temp.Write("A/B/C/kept", "1");
    CreateDirectoryPath(temp.Path("A/B/C/"));
    EXPECT_TRUE(fs::exists(temp.Path("A/B/C/kept")));
}

TEST(CreateDirectoryPathTest, WithoutSeparatorOrBlockedByAFileDoesNothing) {
    CTempFolder temp;
    const fs::path previous = fs::current_path();
    // A relative name resolves against the working folder, so the test moves into the empty one to
    // notice anything created there. It moves back before the temporary folder goes away.
    fs::current_path(temp.Path());
    CreateDirectoryPath("plain-name");
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(temp.Path()));

    temp.Write("F", "file");
    CreateDirectoryPath(temp.Path("F/G/"));
    EXPECT_TRUE(fs::is_regular_file(temp.Path("F")));
}

TEST(SetFileTimesTest, StampsOnlyExistingWritableFiles) {
    CTempFolder temp;
    const std::time_t kStamp = 1199145600;  // 2008-01-01 00:00:00 UTC
    // Reads access and modification time in whole seconds, the precision of the stamp.
    auto times = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return std::make_pair(info.st_atime, info.st_mtime);
    };

    const std::string writable = temp.Write("w.bin", "data");
    SetFileTimes(writable, kStamp);
    EXPECT_EQ(times(writable), std::make_pair(kStamp, kStamp));

    const std::string readOnly = temp.Write("r.bin", "data");
    // An owner may set the times of a file even without write permission, so unchanged times show
    // that the helper itself declines.
    chmod(readOnly.c_str(), 0444);
    const std::string folder = temp.Path("folder");
    fs::create_directory(folder);
    for (const std::string& path : {readOnly, folder}) {
        // Both were just created, so their times differ from the 2008 stamp and a change would
        // show.
        auto before = times(path);
        SetFileTimes(path, kStamp);
        EXPECT_EQ(times(path), before) << path;
    }

    SetFileTimes(temp.Path("missing"), kStamp);
    EXPECT_FALSE(fs::exists(temp.Path("missing")));
}

}  // namespace
