#include "app/cli/terminal_lists.h"

#include <algorithm>

namespace {

bool EndsWith(const std::string& str, const std::string& strEnd) {
    return str.size() >= strEnd.size() &&
           str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

}  // namespace

void CMemoryListView::InsertColumn(int nColumn, const std::string& strHeading, int) {
    const auto nAt = static_cast<std::size_t>(std::clamp(nColumn, 0, ColumnCount()));
    m_headings.insert(m_headings.begin() + static_cast<long>(nAt), strHeading);
}

void CMemoryListView::DeleteAllItems() { m_rows.clear(); }

int CMemoryListView::InsertItem(int nItem, const std::string& strText) {
    const int nAt = std::clamp(nItem, 0, GetItemCount());
    m_rows.insert(m_rows.begin() + nAt, std::vector<std::string>{strText});
    return nAt;
}

void CMemoryListView::SetItemText(int nItem, int nSubItem, const std::string& strText) {
    if (nItem < 0 || nItem >= GetItemCount() || nSubItem < 0) return;
    auto& row = m_rows[static_cast<std::size_t>(nItem)];
    if (row.size() <= static_cast<std::size_t>(nSubItem)) row.resize(nSubItem + 1);
    row[static_cast<std::size_t>(nSubItem)] = strText;
}

void CMemoryListView::DeleteItem(int nItem) {
    if (nItem < 0 || nItem >= GetItemCount()) return;
    m_rows.erase(m_rows.begin() + nItem);
}

std::string CMemoryListView::GetItemText(int nItem, int nSubItem) const {
    if (nItem < 0 || nItem >= GetItemCount() || nSubItem < 0) return {};
    const auto& row = m_rows[static_cast<std::size_t>(nItem)];
    return static_cast<std::size_t>(nSubItem) < row.size() ? row[nSubItem] : std::string();
}

int CMemoryListView::GetItemCount() const { return static_cast<int>(m_rows.size()); }

std::string CMemoryListView::ColumnHeading(int nColumn) const {
    if (nColumn < 0 || nColumn >= ColumnCount()) return {};
    return m_headings[static_cast<std::size_t>(nColumn)];
}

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

int CFileRowList::FailedCount() const {
    int nFailed = 0;
    for (const char* szStatus : {"Error", "MD5 Error"}) {
        const auto it = m_statusCounts.find(szStatus);
        if (it != m_statusCounts.end()) nFailed += it->second;
    }
    return nFailed;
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
    ++m_statusCounts[strStatus];
    std::string strStatusCell = strStatus;
    if (strStatusCell.size() < 10) strStatusCell.resize(10, ' ');
    m_printLine(strStatusCell + "  " + GetItemText(nRow, 0) + "  " + GetItemText(nRow, 3) + "\n");
}
