/*
 * Clears files that interrupted runs left behind, working from the item list and the plan's
 * decision for each item. A first pass removes the partial files of withdrawn items at once and
 * collects chart names by folder; a second pass looks through those folders for reduction
 * temporaries. Both passes delete through one sweep object, which spares every path the item list
 * names and keeps the count that is returned.
 */
#include "update/leftover_sweep.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include "support/device_root.h"
#include "support/leftover_files.h"
#include "support/log_file.h"

namespace {

std::string FolderOf(const std::string& strPath) { return strPath.substr(0, strPath.rfind('/')); }

// Without a slash, rfind gives npos, npos + 1 wraps to 0, and the whole path is the leaf.
std::string LeafOf(const std::string& strPath) { return strPath.substr(strPath.rfind('/') + 1); }

class CSweep {
public:
    CSweep(const CDeviceRoot& root, const std::vector<DLITEM>& items) : m_root(root) {
        for (const DLITEM& item : items) {
            std::string strRelative;
            // A path that Relative rejects is not entered here; Remove turns such a path down by
            // the same test.
            if (m_root.Relative(item.strPath, strRelative)) m_listed.insert(Key(strRelative));
        }
    }

    // Removes strPath when it is a regular file that no record lists.
    void Remove(const std::string& strPath) {
        std::string strRelative;
        if (!m_root.Relative(strPath, strRelative) || m_listed.count(Key(strRelative)) != 0) return;
        struct stat info {};
        if (!m_root.Stat(strPath, info) || !S_ISREG(info.st_mode)) return;
        // A removal that fails is neither counted nor logged.
        if (!m_root.RemoveFile(strPath)) return;
        ++m_nRemoved;
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: removed leftover %s\n",
            strPath.c_str());
    }

    int Removed() const { return m_nRemoved; }

private:
    // Insertion and lookup must both use this key, or a listed file spelled in another case would
    // be missed on a case-insensitive medium.
    std::string Key(const std::string& strRelative) const {
        return m_root.IsCaseInsensitive() ? FoldedName(strRelative) : strRelative;
    }

    // Held by reference, so the root must outlive the sweep.
    const CDeviceRoot& m_root;
    std::set<std::string> m_listed;
    int m_nRemoved = 0;
};

}  // namespace

int SweepOwnLeftovers(const CDeviceRoot& root, const std::vector<DLITEM>& items,
                      const CUpdatePlan& plan) {
    CSweep sweep(root, items);
    // Folder -> the names of charts in it whose reductions may have left a
    // temporary (the reduction works on the partial file, before the rename).
    std::map<std::string, std::set<std::string>> charts;
    // Items and decisions pair up by index; an item beyond the last decision is skipped here, yet
    // its path stays protected.
    for (std::size_t i = 0; i < items.size() && i < plan.decisions.size(); ++i) {
        const DLITEM& item = items[i];
        const CItemDecision& decision = plan.decisions[i];
        switch (decision.eAction) {
            // The suffix replaces the extension: "maps/a.dat" becomes "maps/a" plus kPartSuffix.
            case EItemAction::Revoke:
            case EItemAction::Delete:
                // The file is withdrawn: a download of it cut short is of no use.
                sweep.Remove(item.strPath.substr(0, item.strPath.rfind('.')) + kPartSuffix);
                break;
            case EItemAction::Fetch:
            case EItemAction::UpToDate:
                if (IsChartClass(item.strClass)) {
                    auto& names = charts[FolderOf(item.strPath)];
                    names.insert(LeafOf(item.strPath));
                    if (!decision.strPartPath.empty()) names.insert(LeafOf(decision.strPartPath));
                }
                break;
            case EItemAction::Refuse:
                break;
        }
    }
    // Grouping by folder means a folder holding several charts is listed once.
    for (const auto& [strFolder, names] : charts) {
        for (const std::string& strName : root.RegularFilesIn(strFolder)) {
            for (const std::string& strChart : names) {
                if (IsReductionTemporaryOf(strName, strChart)) {
                    sweep.Remove(strFolder + "/" + strName);
                    // One matching chart settles it; going on could try to remove the same file
                    // again.
                    break;
                }
            }
        }
    }
    return sweep.Removed();
}
