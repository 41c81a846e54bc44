// Replies of the product lookup, read by position: any text must give one of
// the outcomes, and a success every value the run goes on with.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "update/product_lookup.h"

namespace {

const std::string kBase = "http://update.example/updatemanager/";

// Looks at the two ends only, so spaces inside the text pass, and so does a tab at either end.
// Empty text counts as trimmed, which also keeps front() and back() off an empty string.
bool IsTrimmed(const std::string& text) {
    if (text.empty()) return true;
    const std::string ends = " \r\n";
    return ends.find(text.front()) == std::string::npos &&
           ends.find(text.back()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // Built with an explicit length, so NUL bytes in the input stay part of the reply.
    const std::string strReply(reinterpret_cast<const char*>(pData), nSize);
    const CLookupResult result = ReadLookupReply(strReply, kBase);
    switch (result.eOutcome) {
        case ELookupOutcome::Success:
            FUZZ_CHECK(!result.urls.empty());
            FUZZ_CHECK(!result.strProductName.empty());
            FUZZ_CHECK(strReply.find("<productURL>") != std::string::npos);
            for (const CUpdateInfoUrl& url : result.urls) {
                FUZZ_CHECK(IsTrimmed(url.strURL));
                FUZZ_CHECK(url.strClass.size() <= 3);
                for (char c : url.strClass) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
            }
            break;
        // Success needs a tag in the reply and the other two outcomes need a non-empty one, so an
        // empty reply can pass only as ConnectionFailed.
        case ELookupOutcome::ConnectionFailed:
            FUZZ_CHECK(strReply.empty());
            break;
        case ELookupOutcome::BadResponse:
        case ELookupOutcome::ErrorStatus:
            FUZZ_CHECK(!strReply.empty());
            FUZZ_CHECK(!result.strMessage.empty() && !result.strTitle.empty());
            break;
    }
    return 0;
}
