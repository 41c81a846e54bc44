/*
 * Checks how a reply text from the update service becomes either a product name, an agreement
 * address and a list of download URLs, or a failure with a message and title for the user. Small
 * builders assemble replies, ReadLookupReply parses them together with a base address, and the
 * tests compare the result's fields; no network is involved. Replies are judged by position:
 * splitting at the quote marks gives numbered fields, so attribute names don't matter. Message
 * texts depend on the global interface language, which the fixture therefore sets before each test
 * and puts back afterwards.
 */
#include "update/product_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/localize.h"

namespace {

// Goes in front of each relative URL in a reply, so it has to end with a slash for the expected
// addresses to join correctly.
const std::string kBase = "http://127.0.0.1:8080/updatemanager/";
// The $lang$ mark is expected back untouched: the lookup hands the agreement address on exactly as
// it was received.
const std::string kAgreement = "https://127.0.0.1:8443/agreements/agreement_$lang$.txt";

// A reply as the service writes it: the values quoted as attributes of
// productinfo (value i is field 2i+1), then one productURL per URL.
std::string Reply(const std::vector<std::string>& values, const std::vector<std::string>& urls) {
    // Values are not escaped. A quote mark inside one would add a field and shift every later
    // position.
    std::string reply = "<productinfo";
    for (std::size_t i = 0; i < values.size(); ++i) {
        reply += " a" + std::to_string(i) + "=\"" + values[i] + "\"";
    }
    reply += ">";
    for (const auto& url : urls) reply += "<productURL>" + url + "</productURL>";
    return reply + "</productinfo>\n";
}

// Seven values make 14 quote marks and so 15 fields. The status lands in field 1, the reason in
// field 5, the agreement in field 7 and the two name parts in fields 11 and 13.
std::vector<std::string> Values(const std::string& status, const std::string& name1 = "Alps",
                                const std::string& name2 = "2024") {
    return {status, "X17", "ok", kAgreement, "v", name1, name2};
}

class ProductLookupTest : public ::testing::Test {
protected:
    // Language 9 gives the English texts that the expected messages are written in. The previous
    // language is saved first because the setting is global and would otherwise leak into other
    // tests.
    void SetUp() override {
        m_nSavedLanguage = g_UiLanguage;
        SetUiLanguage(9);
    }
    void TearDown() override { SetUiLanguage(m_nSavedLanguage); }
    int m_nSavedLanguage = 0;
};

TEST_F(ProductLookupTest, WorkedExampleGivesNameAgreementAndTwoUrls) {
    // The service writes the ampersand as &#38; inside a URL; the lookup has to turn it back into
    // a plain one before the address can be used.
    const CLookupResult r = ReadLookupReply(
        Reply(Values("200"),
              {"info.php?map=ABC12345&#38;class=aip", "info.php?map=ABC12345&#38;class=map"}),
        kBase);
    ASSERT_EQ(r.eOutcome, ELookupOutcome::Success);
    EXPECT_EQ(r.strProductName, "Alps 2024");
    EXPECT_EQ(r.strAgreementUrl, kAgreement);
    ASSERT_EQ(r.urls.size(), 2u);
    EXPECT_EQ(r.urls[0].strURL, kBase + "info.php?map=ABC12345&class=aip");
    EXPECT_EQ(r.urls[0].strClass, "aip");
    EXPECT_EQ(r.urls[1].strURL, kBase + "info.php?map=ABC12345&class=map");
    EXPECT_EQ(r.urls[1].strClass, "map");
}

TEST_F(ProductLookupTest, FailuresGiveTheirMessageBoxes) {
    const std::string htmlPage = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
    // The last value is left unclosed on purpose: five quote marks split the text into six fields,
    // 0 to 5, so the reason field exists but also swallows the rest of the text.
    const std::string fiveQuotes = "<productinfo status=\"200\" code=\"1\" reason=\"ok>";
    const std::string sixFieldsWithUrl = fiveQuotes + "<productURL>info.php</productURL>";
    // Three closed values give six quote marks and fields 0 to 6, one short of field 7, where the
    // agreement is expected.
    const std::string sevenFieldsWithUrl =
        "<productinfo status=\"200\" code=\"1\" reason=\"ok\"><productURL>info.php</productURL>";
    const std::string noProductUrl = Reply(Values("200"), {});
    // Four quote marks end the text at field 4, so there is no field 5 to take a reason from, and
    // even status 200 with a URL is refused.
    const std::string fourQuotes = "<p s=\"200\" r=\"ok\"><productURL>info.php</productURL>";
    const struct {
        std::string reply;
        ELookupOutcome outcome;
        std::string message;
        std::string title;
    } cases[] = {
        {"", ELookupOutcome::ConnectionFailed, "Connection failed", "Map Download"},
        {htmlPage, ELookupOutcome::BadResponse, "Bad response\n" + htmlPage, "Map Download"},
        {fourQuotes, ELookupOutcome::BadResponse, "Bad response\n" + fourQuotes, "Map Download"},
        {fiveQuotes, ELookupOutcome::BadResponse, "Bad response\n" + fiveQuotes, "Map Download"},
        {noProductUrl, ELookupOutcome::BadResponse, "Bad response\n" + noProductUrl,
         "Map Download"},
        // Status 200 and a URL, but no agreement field to fetch.
        {sixFieldsWithUrl, ELookupOutcome::BadResponse, "Bad response\n" + sixFieldsWithUrl,
         "Map Download"},
        {sevenFieldsWithUrl, ELookupOutcome::BadResponse, "Bad response\n" + sevenFieldsWithUrl,
         "Map Download"},
        // The status is checked before the URLs.
        {"<productinfo status=\"404\" code=\"7\" reason=\"Unknown serial\">",
         ELookupOutcome::ErrorStatus, "Download Error: Unknown serial", "Map Download"},
        {Reply({"error", "7", "Service down", "", "", "", ""}, {"info.php"}),
         ELookupOutcome::ErrorStatus, "Download Error: Service down", "Map Download"},
        {Reply({"", "7", "", "", "", "", ""}, {"info.php"}), ELookupOutcome::ErrorStatus,
         "Download Error: ", "Map Download"},
        {Reply({"2000", "7", "r", "", "", "", ""}, {"info.php"}), ELookupOutcome::ErrorStatus,
         "Download Error: r", "Map Download"},
        {Reply({"99999999999999999999200", "7", "r"}, {"info.php"}), ELookupOutcome::ErrorStatus,
         "Download Error: r", "Map Download"},
    };
    // A bad response shows the whole reply after its heading, while an error status shows only the
    // reason from field 5. The number must be exactly 200: 2000 fails, and so does a number too
    // long for an integer that merely ends in 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const CLookupResult r = ReadLookupReply(c.reply, kBase);
        EXPECT_EQ(r.eOutcome, c.outcome);
        EXPECT_EQ(r.strMessage, c.message);
        EXPECT_EQ(r.strTitle, c.title);
        // Failures hand out no URLs, even where the reply carried one.
        EXPECT_TRUE(r.urls.empty());
    }
}

TEST_F(ProductLookupTest, StatusIsReadAsTheCLibraryReadsIt) {
    // Leading white space and a plus sign are skipped and reading stops at the first character
    // that is no digit, so "200ok" still counts as 200.
    for (const char* status : {"200", "200ok", " 200", "+200", "\n200 "}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(ReadLookupReply(Reply(Values(status), {"info.php"}), kBase).eOutcome,
                  ELookupOutcome::Success);
    }
}

TEST_F(ProductLookupTest, ProductNameNeedsFourteenFields) {
    // 13 fields: six quoted values.
    const std::vector<std::string> six = {"200", "X17", "ok", kAgreement, "v", "Alps"};
    // Twelve quote marks give fields 0 to 12. The second name part would be field 13, so the name
    // falls back to "Unknown" although the first part is there; the lookup still succeeds.
    CLookupResult r = ReadLookupReply(Reply(six, {"info.php"}), kBase);
    ASSERT_EQ(r.eOutcome, ELookupOutcome::Success);
    EXPECT_EQ(r.strProductName, "Unknown");
    EXPECT_EQ(r.strAgreementUrl, kAgreement);

    // The smallest successful reply: the agreement is field 7.
    r = ReadLookupReply(Reply({"200", "X17", "ok", kAgreement}, {"info.php"}), kBase);
    ASSERT_EQ(r.eOutcome, ELookupOutcome::Success);
    EXPECT_EQ(r.strProductName, "Unknown");
    EXPECT_EQ(r.strAgreementUrl, kAgreement);

    // Bytes of the name pass through unchanged (UTF-8 here).
    r = ReadLookupReply(Reply(Values("200", "Z\xC3\xBCrich", "S\xC3\xBC\x64"), {"info.php"}),
                        kBase);
    EXPECT_EQ(r.strProductName, "Z\xC3\xBCrich S\xC3\xBC\x64");
}

TEST_F(ProductLookupTest, UrlsKeepReplyOrderAndLoseTagsAndOuterLineBreaks) {
    // Line breaks stand between the URL elements and after the closing tag; none of them may end
    // up in an address or produce an extra, empty entry.
    const std::string reply = "<productinfo a=\"200\" b=\"1\" c=\"ok\" d=\"" + kAgreement +
                              "\">\r\n"
                              "<productURL>one.php?class=aip</productURL>\r\n"
                              "<productURL>  two.php?class=map</productURL>\n"
                              "<productURL>three.php\t</productURL>\n</productinfo>\r\n \n";
    const CLookupResult r = ReadLookupReply(reply, kBase);
    ASSERT_EQ(r.eOutcome, ELookupOutcome::Success);
    ASSERT_EQ(r.urls.size(), 3u);
    EXPECT_EQ(r.urls[0].strURL, kBase + "one.php?class=aip");
    // White space at the start of a piece is inside the URL and stays.
    EXPECT_EQ(r.urls[1].strURL, kBase + "  two.php?class=map");
    // Only spaces and line breaks are trimmed: the tab stays at the end.
    EXPECT_EQ(r.urls[2].strURL, kBase + "three.php\t");
}

// The key is matched in lower case only and also inside a longer word: "subclass=fpk" comes first
// and wins over the later "class=aip". Fewer than three characters are taken as they are, and a
// missing key gives an empty code.
TEST_F(ProductLookupTest, ClassCodeIsThreeLoweredCharactersAfterFirstClassKey) {
    const struct {
        const char* piece;
        const char* code;
    } cases[] = {
        {"info.php?map=A&#38;class=aip", "aip"}, {"info.php?map=A&#38;class=AIP", "aip"},
        {"info.php?map=A&#38;CLASS=aip", ""},    {"info.php?map=A&#38;class=ma", "ma"},
        {"info.php?map=A&#38;class=", ""},       {"info.php?map=A", ""},
        {"info.php?class=Map2&#38;e=1", "map"},  {"info.php?subclass=fpk&#38;class=aip", "fpk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        const CLookupResult r = ReadLookupReply(Reply(Values("200"), {c.piece}), kBase);
        // Stops the test before the first element is read from an empty list.
        ASSERT_EQ(r.urls.size(), 1u);
        EXPECT_EQ(r.urls[0].strClass, c.code);
    }
}

// The messages speak the user's language; the service's own reason only
// where the tables know it.
TEST_F(ProductLookupTest, FailuresAreToldInTheUsersLanguage) {
    SetUiLanguage(7);
    const CLookupResult failed = ReadLookupReply("", kBase);
    EXPECT_EQ(failed.strMessage, "Verbindung fehlgeschlagen");
    EXPECT_EQ(failed.strTitle, "Kartendownload");
    // The reason here is "ok", which appears unchanged behind the translated heading.
    const CLookupResult status = ReadLookupReply(Reply(Values("500"), {"info.php"}), kBase);
    EXPECT_EQ(status.strMessage, "Download-Fehler: ok");
    EXPECT_EQ(status.strTitle, "Kartendownload");
}

}  // namespace
