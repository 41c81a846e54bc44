#include "update/copy_lookahead.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "update/update_plan.h"

CCopyLookahead::~CCopyLookahead() { Stop(); }

void CCopyLookahead::Start(const CDeviceRoot& root, const CInstalledFiles& files) {
    Stop();
    m_pRoot = &root;
    m_looks.clear();
    m_index.clear();
    m_looks.resize(files.size());
    m_index.reserve(files.size());
    std::size_t i = 0;
    for (const auto& [strPath, file] : files) {
        m_looks[i].pFile = &file;
        m_index.emplace(&file, i);
        ++i;
    }
    m_nDone = 0;
    m_bStop = false;
    if (m_looks.empty()) return;
    m_pFolders = std::make_unique<CDeviceRoot::CFolderCache>(root);
    m_thread = std::thread([this] { LookAtAll(); });
}

void CCopyLookahead::Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    m_pFolders.reset();
}

bool CCopyLookahead::IsDone() const {
    return m_bStop || m_nDone.load(std::memory_order_acquire) == m_looks.size();
}

bool CCopyLookahead::Find(const CInstalledFile& file, struct stat& info,
                          std::int64_t& nLookedNs) const {
    const auto it = m_index.find(&file);
    if (it == m_index.end() || it->second >= m_nDone.load(std::memory_order_acquire)) return false;
    const CLook& look = m_looks[it->second];
    if (!look.bRegular) return false;
    info = look.info;
    nLookedNs = look.nLookedNs;
    return true;
}

void CCopyLookahead::LookAtAll() {
#if defined(__linux__)
    // Only with what the run leaves idle: where the lookup and the documents
    // keep the processor busy (a service on this machine), the looks wait
    // for the plan rather than slow the run down. Linux keeps a nice value
    // per thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
    const std::string strBase = m_pRoot->Path() + "/";
    std::string strPath;
    for (std::size_t i = 0; i < m_looks.size() && !m_bStop.load(std::memory_order_relaxed); ++i) {
        CLook& look = m_looks[i];
        strPath.assign(strBase).append(look.pFile->strPath);
        look.nLookedNs = NowNs();
        look.bRegular = m_pRoot->Stat(strPath, look.info) && S_ISREG(look.info.st_mode);
        m_nDone.store(i + 1, std::memory_order_release);
    }
}
