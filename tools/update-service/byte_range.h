#pragma once
// The one form of the Range header the service honours: a single byte range.

#include <cstdint>
#include <string>

struct CByteRange {
    enum EResult {
        Whole,          // no range asked for, or one the service may ignore
        Partial,        // serve m_nFirst..m_nLast (206)
        Unsatisfiable,  // the range starts past the end (416)
    };
    EResult m_eResult = Whole;
    std::int64_t m_nFirst = 0;
    std::int64_t m_nLast = -1;  // inclusive
};

// Reads a Range header value ("bytes=A-B", "bytes=A-", "bytes=-N") against a
// body of nSize bytes. Several ranges, other units and malformed values give
// Whole: a server may always answer with the whole body.
CByteRange ParseByteRange(const std::string& strHeader, std::int64_t nSize);
