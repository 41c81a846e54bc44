#include "service_faults.h"

namespace {

constexpr std::pair<CServiceFault::EKind, const char*> kKindNames[] = {
    {CServiceFault::None, "none"},
    {CServiceFault::CloseAfter, "close-after"},
    {CServiceFault::Stall, "stall"},
    {CServiceFault::NoLength, "no-length"},
    {CServiceFault::IgnoreRanges, "ignore-ranges"},
    {CServiceFault::ErrorPage, "error-page"},
    {CServiceFault::Refuse, "refuse"},
};

bool StartsWith(const std::string& str, const std::string& strPrefix) {
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

}  // namespace

const char* FaultKindName(CServiceFault::EKind eKind) {
    for (const auto& [eEntry, szName] : kKindNames) {
        if (eEntry == eKind) return szName;
    }
    return "none";
}

bool ParseFaultKind(const std::string& strName, CServiceFault::EKind& eKind) {
    for (const auto& [eEntry, szName] : kKindNames) {
        if (strName == szName) {
            eKind = eEntry;
            return true;
        }
    }
    return false;
}

void CFaultTable::Set(const std::string& strPathPrefix, const CServiceFault& fault) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.emplace_back(strPathPrefix, fault);
}

void CFaultTable::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.clear();
}

CServiceFault CFaultTable::Take(const std::string& strPath) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_faults.rbegin(); it != m_faults.rend(); ++it) {
        if (!StartsWith(strPath, it->first) || it->second.m_nTimes == 0) continue;
        CServiceFault fault = it->second;
        if (it->second.m_nTimes > 0 && --it->second.m_nTimes == 0) {
            m_faults.erase(std::next(it).base());
        }
        return fault;
    }
    return CServiceFault{};
}

void CRequestLog::Add(const std::string& strPath, const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.emplace_back(strPath, strLine);
}

int CRequestLog::Count(const std::string& strPathPrefix) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int nCount = 0;
    for (const auto& entry : m_entries) {
        if (StartsWith(entry.first, strPathPrefix)) ++nCount;
    }
    return nCount;
}

std::vector<std::string> CRequestLog::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> lines;
    lines.reserve(m_entries.size());
    for (const auto& entry : m_entries) lines.push_back(entry.second);
    return lines;
}

void CRequestLog::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}
