/*
 * Keeps the switched-on faults and the request history, each behind its own mutex, and maps fault
 * kinds to and from their text names. Set stores a fault under a path prefix; Take later hands a
 * matching request its own copy, so no lock is held while that fault is acted on. The log pairs a
 * path, for counting by prefix, with the line to report.
 */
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
    {CServiceFault::DropRandom, "drop-random"},
    {CServiceFault::Endless, "endless"},
    {CServiceFault::EndlessNoLength, "endless-no-length"},
    {CServiceFault::LongerThanLength, "longer-than-length"},
    {CServiceFault::LongerThanItem, "longer-than-item"},
    {CServiceFault::WrongContent, "wrong-content"},
    {CServiceFault::Trickle, "trickle"},
};

// A string shorter than the prefix compares unequal, and an empty prefix matches every path.
bool StartsWith(const std::string& str, const std::string& strPrefix) {
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

// splitmix64: small, and the same sequence for a seed everywhere.
std::uint64_t NextDraw(std::uint64_t& nState) {
    std::uint64_t z = (nState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

const char* FaultKindName(CServiceFault::EKind eKind) {
    for (const auto& [eEntry, szName] : kKindNames) {
        if (eEntry == eKind) return szName;
    }
    return "none";
}

// An unknown name leaves eKind untouched.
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
    // Earlier entries with the same prefix stay, hidden until this one is used up. The draw
    // sequence starts afresh from the seed.
    m_faults.push_back({strPathPrefix, fault, fault.m_nSeed});
}

void CFaultTable::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.clear();
}

CRequestFault CFaultTable::Take(const std::string& strPath) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_faults.rbegin(); it != m_faults.rend(); ++it) {
        // A fault set with zero times is skipped, so an older match can still apply.
        if (!StartsWith(strPath, it->m_strPrefix) || it->m_fault.m_nTimes == 0) continue;
        CRequestFault taken{it->m_fault, NextDraw(it->m_nState)};
        // With m_nTimes 2, the first request leaves 1 and the second removes the entry; a negative
        // count is never reduced.
        if (it->m_fault.m_nTimes > 0 && --it->m_fault.m_nTimes == 0) {
            // Converts the reverse iterator to a forward one for the same element. Erasing
            // invalidates it, so the loop must not continue.
            m_faults.erase(std::next(it).base());
        }
        return taken;
    }
    return CRequestFault{};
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
