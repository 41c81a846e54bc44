#include "app/cli/terminal_lists.h"

#include "app/cli/terminal_strings.h"

namespace {

// The status column as the window shows it; revocations and deletions get
// none there, so the terminal names them.
std::string StatusWord(EItemStatus eStatus) {
    switch (eStatus) {
        case EItemStatus::Revoked:
            return "Revoked";
        case EItemStatus::Deleted:
            return "Deleted";
        case EItemStatus::None:
            return "-";
        default:
            return ItemStatusText(eStatus);
    }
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
    std::string strLine =
        PadToWidth(StatusWord(eStatus), 10) + "  " + EscapeControls(GetItemText(nRow, 0));
    if (m_eVerbosity == EVerbosity::Verbose) strLine += "  " + EscapeControls(GetItemText(nRow, 3));
    m_printLine(strLine + "\n");
}
