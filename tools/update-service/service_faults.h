#pragma once
// What the service remembers between requests: the faults switched on, and
// the requests it has seen. Both are shared by the serving threads.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "update_service.h"

// A fault as one request meets it.
struct CRequestFault {
    CServiceFault m_fault;
    // This request's draw from the fault's seeded sequence (DropRandom).
    std::uint64_t m_nDraw = 0;
};

class CFaultTable {
public:
    void Set(const std::string& strPathPrefix, const CServiceFault& fault);
    void Clear();
    // The fault for a request of strPath (None when no fault applies); counts
    // the request against the fault's number of times and takes its next draw.
    CRequestFault Take(const std::string& strPath);

private:
    struct CEntry {
        std::string m_strPrefix;
        CServiceFault m_fault;
        std::uint64_t m_nState;  // of the fault's random sequence
    };
    std::mutex m_lock;
    std::vector<CEntry> m_faults;  // oldest first
};

class CRequestLog {
public:
    void Add(const std::string& strPath, const std::string& strLine);
    int Count(const std::string& strPathPrefix) const;
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, std::string>> m_entries;  // path, line
};
