#include "app/cli/terminal_lists.h"

#include "support/text_utils.h"

CFileRowList::CFileRowList(std::function<void(const std::string&)> printLine)
    : m_printLine(std::move(printLine)) {}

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

// Revocations and deletions get no status in the window; their path says
// which they were.
std::string CFileRowList::FinalStatus(int nRow) const {
    const std::string strStatus = GetItemText(nRow, 1);
    if (!strStatus.empty()) return strStatus;
    const std::string strPath = GetItemText(nRow, 3);
    if (EndsWith(strPath, ".revoked")) return "Revoked";
    if (EndsWith(strPath, ".delete")) return "Deleted";
    return "-";
}

void CFileRowList::PrintRow(int nRow) {
    const std::string strStatus = FinalStatus(nRow);
    std::string strStatusCell = strStatus;
    if (strStatusCell.size() < 10) strStatusCell.resize(10, ' ');
    m_printLine(strStatusCell + "  " + GetItemText(nRow, 0) + "  " + GetItemText(nRow, 3) + "\n");
}
