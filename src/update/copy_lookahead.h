#pragma once
// Looks at the copies that the record of installed files names, on a thread
// of its own, while the run waits for the service's lookup and documents: on
// a medium that is up to date, this metadata is most of what a run reads from
// it, and looked at during that wait it mostly costs no time of its own. The plan
// takes a copy's look from here when it is ready, and looks itself otherwise.
//
// A look stands for the copy as it was when it was taken, as a look taken by
// the plan stands for it as it was then: the run writes nothing to the medium
// before its plan is made.

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/installed_file.h"
#include "support/device_root.h"

class CCopyLookahead {
public:
    CCopyLookahead() = default;
    ~CCopyLookahead();
    CCopyLookahead(const CCopyLookahead&) = delete;
    CCopyLookahead& operator=(const CCopyLookahead&) = delete;

    // Starts looking at the copies of `files` below `root`; both must outlive
    // Stop. The folders it reaches stay open (a CFolderCache) until Stop.
    void Start(const CDeviceRoot& root, const CInstalledFiles& files);
    // Stops looking, waits for the thread and gives the folders up; the looks
    // taken stay available.
    void Stop();
    // True once every copy has been looked at (or Stop has been called).
    bool IsDone() const;

    // The copy of `file` (one of the records given to Start) as it was looked
    // at, and when: false when it was not looked at yet, or was not a regular
    // file then.
    bool Find(const CInstalledFile& file, struct stat& info, std::int64_t& nLookedNs) const;

private:
    struct CLook {
        const CInstalledFile* pFile = nullptr;
        struct stat info {};
        std::int64_t nLookedNs = 0;
        bool bRegular = false;
    };
    void LookAtAll();

    const CDeviceRoot* m_pRoot = nullptr;
    std::unique_ptr<CDeviceRoot::CFolderCache> m_pFolders;
    std::vector<CLook> m_looks;                                      // in the record's order
    std::unordered_map<const CInstalledFile*, std::size_t> m_index;  // record -> its look
    // Looks [0, m_nDone) are complete: written before the count is raised.
    std::atomic<std::size_t> m_nDone{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};
