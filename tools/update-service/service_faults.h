#pragma once
// What the service remembers between requests: the faults switched on, and
// the requests it has seen. Both are shared by the serving threads.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "update_service.h"

class CFaultTable {
public:
    void Set(const std::string& strPathPrefix, const CServiceFault& fault);
    void Clear();
    // The fault for a request of strPath (None when no fault applies); counts
    // the request against the fault's number of times.
    CServiceFault Take(const std::string& strPath);

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, CServiceFault>> m_faults;  // oldest first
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
