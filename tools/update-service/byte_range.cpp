/*
 * Turns a Range header value into inclusive first and last offsets within a body of known size.
 * The result starts as Whole, and the offsets are stored only once the range has been checked and
 * cut to the body.
 */
#include "byte_range.h"

#include <charconv>

namespace {

// Accepts only a number that fills the whole text; the sign check is needed because from_chars
// reads "-5".
bool ParseNumber(const std::string& str, std::int64_t& nValue) {
    if (str.empty()) return false;
    const char* pEnd = str.data() + str.size();
    auto [p, ec] = std::from_chars(str.data(), pEnd, nValue);
    return ec == std::errc() && p == pEnd && nValue >= 0;
}

}  // namespace

CByteRange ParseByteRange(const std::string& strHeader, std::int64_t nSize) {
    CByteRange range;
    const std::string strPrefix = "bytes=";
    if (strHeader.compare(0, strPrefix.size(), strPrefix) != 0) return range;
    std::string strSpec = strHeader.substr(strPrefix.size());
    size_t nDash = strSpec.find('-');
    if (nDash == std::string::npos || strSpec.find(',') != std::string::npos) return range;
    std::string strFirst = strSpec.substr(0, nDash);
    std::string strLast = strSpec.substr(nDash + 1);
    std::int64_t nFirst = 0;
    std::int64_t nLast = 0;
    if (strFirst.empty()) {  // the last N bytes
        if (!ParseNumber(strLast, nLast) || nLast == 0) {
            range.m_eResult = CByteRange::Unsatisfiable;
            return range;
        }
        // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" gives the whole body, 0 to 999.
        nFirst = nLast >= nSize ? 0 : nSize - nLast;
        nLast = nSize - 1;
    } else {
        if (!ParseNumber(strFirst, nFirst)) return range;
        if (strLast.empty()) {
            nLast = nSize - 1;
        } else if (!ParseNumber(strLast, nLast) || nLast < nFirst) {
            return range;
        }
        // An end past the body is cut back: "900-2000" of 1000 bytes becomes 900 to 999.
        if (nLast >= nSize) nLast = nSize - 1;
    }
    // An empty body always ends up here, since no offset lies below 0.
    if (nFirst >= nSize) {
        range.m_eResult = CByteRange::Unsatisfiable;
        return range;
    }
    range.m_eResult = CByteRange::Partial;
    range.m_nFirst = nFirst;
    range.m_nLast = nLast;
    return range;
}
