#include "common/recording_controls.h"

void CRecordingListView::InsertColumn(int nColumn, const std::string& strHeading, int nWidth) {
    if (nColumn < 0 || nColumn > static_cast<int>(m_columns.size())) nColumn = m_columns.size();
    m_columns.insert(m_columns.begin() + nColumn, CColumn{strHeading, nWidth});
}

void CRecordingListView::DeleteAllItems() { m_rows.clear(); }

int CRecordingListView::InsertItem(int nItem, const std::string& strText) {
    if (nItem < 0 || nItem > static_cast<int>(m_rows.size())) nItem = m_rows.size();
    m_rows.insert(m_rows.begin() + nItem, std::vector<std::string>{strText});
    if (m_onCellChanged) m_onCellChanged(nItem, 0, strText);
    return nItem;
}

void CRecordingListView::SetItemText(int nItem, int nSubItem, const std::string& strText) {
    if (nItem < 0 || nItem >= static_cast<int>(m_rows.size()) || nSubItem < 0) return;
    auto& row = m_rows[nItem];
    if (static_cast<int>(row.size()) <= nSubItem) row.resize(nSubItem + 1);
    row[nSubItem] = strText;
    if (m_onCellChanged) m_onCellChanged(nItem, nSubItem, strText);
}

void CRecordingListView::DeleteItem(int nItem) {
    if (nItem >= 0 && nItem < static_cast<int>(m_rows.size())) m_rows.erase(m_rows.begin() + nItem);
}

std::string CRecordingListView::GetItemText(int nItem, int nSubItem) const {
    if (nItem < 0 || nItem >= static_cast<int>(m_rows.size()) || nSubItem < 0) return {};
    const auto& row = m_rows[nItem];
    return nSubItem < static_cast<int>(row.size()) ? row[nSubItem] : std::string();
}

int CRecordingListView::GetItemCount() const { return static_cast<int>(m_rows.size()); }

void CRecordingProgressBar::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
}

void CRecordingProgressBar::SetPos(int nPos) {
    m_nPos = nPos;
    m_positions.push_back(nPos);
    if (m_onPos) m_onPos(nPos);
}
