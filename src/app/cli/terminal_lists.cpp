#include "app/cli/terminal_lists.h"

#include <algorithm>

#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "ui/localize.h"

namespace {

// The status column as the window shows it, in the user's language;
// revocations and deletions get none there, so the terminal names them.
std::string StatusWord(EItemStatus eStatus) {
    switch (eStatus) {
        case EItemStatus::Revoked:
            return TerminalText("Revoked");
        case EItemStatus::Deleted:
            return TerminalText("Deleted");
        case EItemStatus::None:
            return "-";
        default:
            return LocalizeText(ItemStatusText(eStatus));
    }
}

// The widest word a finished row can show, so that the names line up.
int StatusColumnWidth() {
    int nWidth = 0;
    for (EItemStatus eStatus :
         {EItemStatus::Ok, EItemStatus::UpToDate, EItemStatus::Error, EItemStatus::Md5Error,
          EItemStatus::Canceled, EItemStatus::Revoked, EItemStatus::Deleted}) {
        nWidth = std::max(nWidth, DisplayWidth(StatusWord(eStatus)));
    }
    return nWidth;
}

// The file a revocation or deletion took away, not the record's marker name
// ("x.txt.delete" removes "x.txt").
std::string AffectedPath(EItemStatus eStatus, const std::string& strPath) {
    const std::string strSuffix = eStatus == EItemStatus::Revoked   ? ".revoked"
                                  : eStatus == EItemStatus::Deleted ? ".delete"
                                                                    : "";
    if (strSuffix.empty() || strPath.size() <= strSuffix.size() ||
        strPath.compare(strPath.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0) {
        return strPath;
    }
    return strPath.substr(0, strPath.size() - strSuffix.size());
}

}  // namespace

CFileRowList::CFileRowList(std::function<void(const std::string&)> printLine,
                           std::function<EItemStatus(int)> statusOf, EVerbosity eVerbosity)
    : m_printLine(std::move(printLine)),
      m_statusOf(std::move(statusOf)),
      m_eVerbosity(eVerbosity) {}

void CFileRowList::DeleteAllItems() {
    Flush();
    CMemoryListView::DeleteAllItems();
    m_nPrinted = 0;
}

int CFileRowList::InsertItem(int nItem, const std::string& strText) {
    Flush();
    const int nRow = CMemoryListView::InsertItem(nItem, strText);
    // The run appends; a row inserted elsewhere is printed with the others.
    if (nRow < m_nPrinted) ++m_nPrinted;
    return nRow;
}

void CFileRowList::Flush() {
    for (; m_nPrinted < GetItemCount(); ++m_nPrinted) PrintRow(m_nPrinted);
}

void CFileRowList::PrintRow(int nRow) {
    const EItemStatus eStatus = m_statusOf(nRow);
    // Quiet: only what went wrong.
    if (m_eVerbosity == EVerbosity::Quiet && !IsItemFailure(eStatus)) return;
    // Names and paths come from the service's documents.
    if (m_nStatusWidth == 0) m_nStatusWidth = StatusColumnWidth();
    std::string strLine = PadToWidth(StatusWord(eStatus), m_nStatusWidth) + "  " +
                          EscapeControls(GetItemText(nRow, 0));
    if (m_eVerbosity == EVerbosity::Verbose) {
        strLine += "  " + EscapeControls(AffectedPath(eStatus, GetItemText(nRow, 3)));
    }
    m_printLine(strLine + "\n");
}
