// Update-info documents as the service might send them, well-formed or not:
// the reader must never crash, and every record it makes stays inside the
// destination folder with a size the run's byte counts can carry.
//
// The input may hold two documents separated by a NUL byte (which no XML
// document contains): the parse state carries over from one to the next, as
// it does between the documents of a run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/size_math.h"
#include "update/update_info_reader.h"

namespace {

const std::string kDestPath = "/media/stick/Brenntal Kestrel";

bool HasDotDotComponent(const std::string& path) {
    std::size_t nStart = 0;
    while (nStart <= path.size()) {
        std::size_t nEnd = path.find('/', nStart);
        if (nEnd == std::string::npos) nEnd = path.size();
        if (path.compare(nStart, nEnd - nStart, "..") == 0) return true;
        nStart = nEnd + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string input(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nSplit = input.find('\0');
    std::vector<std::string> documents{input.substr(0, nSplit)};
    if (nSplit != std::string::npos) documents.push_back(input.substr(nSplit + 1));

    std::vector<DLITEM> items;
    std::int64_t nTotalSize = 0;
    CUpdateInfoReader reader(items, nTotalSize, kDestPath);
    for (const std::string& document : documents) {
        std::string strError;
        if (!ParseUpdateInfoDocument(reader, document, strError)) {
            FUZZ_CHECK(!strError.empty() && strError.back() == '\n');
        }
        FUZZ_CHECK(reader.m_hParser == nullptr);
        FUZZ_CHECK(reader.m_strCharData.size() <= kMaxElementTextBytes);
    }

    std::int64_t nSum = 0;
    for (const DLITEM& item : items) {
        FUZZ_CHECK(item.strPath.compare(0, kDestPath.size() + 1, kDestPath + "/") == 0);
        const std::string strBelow = item.strPath.substr(kDestPath.size());
        FUZZ_CHECK(strBelow.find('\\') == std::string::npos);
        FUZZ_CHECK(!HasDotDotComponent(strBelow));
        FUZZ_CHECK(item.nSize >= 0);
        nSum = SaturatingAddSize(nSum, item.nSize);
    }
    FUZZ_CHECK(nTotalSize == nSum);
    return 0;
}
