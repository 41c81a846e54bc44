/*
 * Tests keeping one set of downloaded texts per serial on disk and reading it back byte for byte.
 * SampleSet builds a set whose tag makes its texts differ from another's, Keep writes it below a
 * fresh temporary folder, and ExpectSameSet compares what Read returns. Other tests reach around
 * the class and edit the stored file, leave a half-written one beside it or put links in its way,
 * then check which ERead value comes back. The paths are built by the fixture, so it has to follow
 * the on-disk layout documents/<serial>/set.
 */
#include "cache/document_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "cache/store_test_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Texts as the service may send them: line breaks, the format's own words,
// a NUL, bytes that are no UTF-8.
CDocumentSet SampleSet(const std::string& strTag) {
    // The tag ends up in the reply, the first document and the licence text, so a set left over
    // from an earlier Keep cannot pass for the newer one.
    CDocumentSet set;
    set.strLookupReply = "<productinfo status=\"200\">\n<productURL>info.php?" + strTag +
                         "</productURL>\n</productinfo>\n";
    // The second body is given its length, 10, because a plain literal would end at the NUL after
    // 7 bytes and the last three would never be tested. The third document has no bytes at all and
    // must still come back as a document.
    set.documents = {
        {"http://host/updatemanager/info.php?map=A&class=map", "map",
         "<updateinfos>\nend\n</updateinfos>" + strTag},
        {"http://host/updatemanager/info.php?map=A", "", std::string("body 3\n\0\xff\xfe", 10)},
        {"http://host/updatemanager/info.php?map=A&class=aip", "aip", ""},
    };
    set.strLicenceUrl = "http://host/licence/agreement_EN.txt";
    set.strLicenceText = "Licence\r\nlicence 99\n" + strTag;
    return set;
}

void ExpectSameSet(const CDocumentSet& read, const CDocumentSet& kept) {
    EXPECT_EQ(read.strLookupReply, kept.strLookupReply);
    EXPECT_EQ(read.strLicenceUrl, kept.strLicenceUrl);
    EXPECT_EQ(read.strLicenceText, kept.strLicenceText);
    // An assertion here, not an expectation: with fewer documents read than kept, the loop below
    // would index past the end. It leaves this helper only, and the calling test goes on.
    ASSERT_EQ(read.documents.size(), kept.documents.size());
    for (std::size_t i = 0; i < kept.documents.size(); ++i) {
        EXPECT_EQ(read.documents[i].strUrl, kept.documents[i].strUrl);
        EXPECT_EQ(read.documents[i].strClass, kept.documents[i].strClass);
        EXPECT_EQ(read.documents[i].strBytes, kept.documents[i].strBytes);
    }
}

class DocumentSetTest : public ::testing::Test {
protected:
    // Below folders that do not exist yet, as after a first run.
    std::string StorePath() const { return m_folder.Path("cache/KestrelUpdater/"); }
    std::string SetPath(const std::string& strSerial) const {
        return StorePath() + "documents/" + strSerial + "/set";
    }

    CTempFolder m_folder;
};

TEST_F(DocumentSetTest, KeptSetReadsBackAsItArrivedAndANewerOneReplacesIt) {
    const CKeptDocuments kept(StorePath());
    // Listing comes before the first Keep on purpose: a store whose folder does not exist has no
    // serials, which is no error.
    EXPECT_TRUE(kept.Serials().empty());
    const CDocumentSet first = SampleSet("first");
    ASSERT_TRUE(kept.Keep("ABC12345", first));
    ASSERT_TRUE(kept.Keep("KES-00042", SampleSet("other")));

    CDocumentSet read;
    ASSERT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::Read);
    ExpectSameSet(read, first);
    // The comparison is between vectors, so the order of the serials counts too.
    EXPECT_EQ(kept.Serials(), (std::vector<std::string>{"ABC12345", "KES-00042"}));
    EXPECT_FALSE(kept.Has("ZZZ99999"));
    EXPECT_EQ(kept.Read("ZZZ99999", read), CKeptDocuments::ERead::None);
    struct stat info {};
    // Each level is checked by itself, since Keep had to make all of them and one left open to
    // others would expose the names below it.
    for (const std::string& strFolder :
         {StorePath(), StorePath() + "documents", StorePath() + "documents/ABC12345"}) {
        ASSERT_EQ(::stat(strFolder.c_str(), &info), 0) << strFolder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << strFolder;
    }
    ASSERT_EQ(::stat(SetPath("ABC12345").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const CDocumentSet second = SampleSet("second");
    ASSERT_TRUE(kept.Keep("ABC12345", second));
    ASSERT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::Read);
    ExpectSameSet(read, second);
    // After a replacement the folder holds the set alone, with no temporary file beside it.
    EXPECT_EQ(NamesIn(StorePath() + "documents/ABC12345"), std::set<std::string>{"set"});
}

TEST_F(DocumentSetTest, SerialThatCannotNameAFolderIsRefused) {
    const CKeptDocuments kept(StorePath());
    // Two literals are split for the compiler's sake: unsplit, the hex escape would swallow the B
    // and C after it, and \0 followed by 12 would be read as one octal escape. The 65 letters are
    // one more than the longest serial accepted, tested at 64 below.
    const std::string cases[] = {
        "",
        "..",
        ".",
        "../ABC12345",
        "ABC/12345",
        "ABC 12345",
        "ABC12345\n",
        "\xc3\x84"
        "BC12345",
        std::string(65, 'A'),
        std::string("ABC\0"
                    "12",
                    6),
    };
    for (const std::string& strSerial : cases) {
        SCOPED_TRACE(strSerial);
        EXPECT_FALSE(IsKeepableSerial(strSerial));
        // Cleared on each round, or the EINVAL of the previous serial would satisfy the check.
        errno = 0;
        EXPECT_FALSE(kept.Keep(strSerial, SampleSet("x")));
        EXPECT_EQ(errno, EINVAL);
        CDocumentSet read;
        EXPECT_EQ(kept.Read(strSerial, read), CKeptDocuments::ERead::Unsafe);
    }
    EXPECT_FALSE(fs::exists(StorePath())) << "nothing was made for them";
    EXPECT_TRUE(IsKeepableSerial(std::string(64, 'A')));
}

TEST_F(DocumentSetTest, FileThatIsNoWholeSetIsNotTakenForOne) {
    const CKeptDocuments kept(StorePath());
    ASSERT_TRUE(kept.Keep("ABC12345", SampleSet("a")));
    ASSERT_TRUE(kept.Keep("OTHER", SampleSet("b")));
    const std::string strWhole = CTempFolder::Read(SetPath("ABC12345"));
    struct CCase {
        const char* pszName;
        std::string strText;
    };
    // The serial's own text is taken apart from strWhole, read before the loop starts overwriting
    // the file. The other serial's set is whole and valid, so it is refused purely for lying in
    // the wrong folder. The length case announces 99999999 bytes where 9 are left.
    const CCase cases[] = {
        {"cut short", strWhole.substr(0, strWhole.size() - 1)},
        {"cut in a field", strWhole.substr(0, strWhole.size() / 2)},
        {"a byte too many", strWhole + "x"},
        {"another serial's", CTempFolder::Read(SetPath("OTHER"))},
        {"another version", "kestrel-kept-documents 2" + strWhole.substr(strWhole.find('\n'))},
        {"a length past the end", "kestrel-kept-documents 1\nserial 99999999\nABC12345\n"},
        {"empty", ""},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before Read opens it. Truncating makes each case independent of the one before.
        std::ofstream(SetPath("ABC12345"), std::ios::binary | std::ios::trunc) << c.strText;
        CDocumentSet read;
        EXPECT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::Damaged);
        EXPECT_FALSE(kept.Has("ABC12345"));
    }
    // A link in the set's place is not followed, though it leads to a set.
    fs::remove(SetPath("ABC12345"));
    // Gives Damaged and not None: something stands in the set's place, even if it is not a file to
    // be read.
    fs::create_symlink(SetPath("OTHER"), SetPath("ABC12345"));
    CDocumentSet read;
    EXPECT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::Damaged);
}

TEST_F(DocumentSetTest, WriteCutShortLeavesTheOlderSetAndTheNextWriteClearsIt) {
    const CKeptDocuments kept(StorePath());
    const CDocumentSet older = SampleSet("older");
    ASSERT_TRUE(kept.Keep("ABC12345", older));
    // What a writer that died before its rename leaves beside the set.
    const std::string strTemp = StorePath() + "documents/ABC12345/0123456789abcdef.tmp";
    const std::string strNewer = CTempFolder::Read(SetPath("ABC12345"));
    std::ofstream(strTemp, std::ios::binary) << strNewer.substr(0, strNewer.size() / 3);
    CDocumentSet read;
    ASSERT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::Read);
    ExpectSameSet(read, older);

    const CDocumentSet newer = SampleSet("newer");
    ASSERT_TRUE(kept.Keep("ABC12345", newer));
    // Keep clears the leftover although its name is not the one it writes under itself.
    EXPECT_FALSE(fs::exists(strTemp));
    ASSERT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::Read);
    ExpectSameSet(read, newer);
}

TEST_F(DocumentSetTest, StoreFolderThatIsALinkIsNotWrittenThrough) {
    const std::string strElsewhere = m_folder.Path("elsewhere");
    fs::create_directories(strElsewhere);
    fs::create_directories(m_folder.Path("cache"));
    // The link is named without the trailing slash that StorePath() carries; with the slash, a
    // path lookup would resolve the link to its target.
    fs::create_directory_symlink(strElsewhere, m_folder.Path("cache/KestrelUpdater"));
    const CKeptDocuments kept(StorePath());
    EXPECT_FALSE(kept.Keep("ABC12345", SampleSet("x")));
    EXPECT_TRUE(NamesIn(strElsewhere).empty());
    CDocumentSet read;
    EXPECT_EQ(kept.Read("ABC12345", read), CKeptDocuments::ERead::None);
}

}  // namespace
