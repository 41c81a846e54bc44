/*
 * Keeps a list's columns and rows in plain vectors, with no widget behind them. The two are
 * independent: a row holds only the cells set so far, and adding a column moves no cell. Insert
 * positions are clamped into range, while reads, writes and deletions at a bad index do nothing or
 * return empty text. Inserting a row or setting a cell calls OnCellChanged once the text is
 * stored; deletions call nothing.
 */
#include "ui/memory_list_view.h"

#include <algorithm>

void CMemoryListView::InsertColumn(int nColumn, const std::string& strHeading, int nWidth) {
    const int nAt = std::clamp(nColumn, 0, ColumnCount());
    m_columns.insert(m_columns.begin() + nAt, CColumn{strHeading, nWidth});
}

void CMemoryListView::DeleteAllItems() { m_rows.clear(); }

int CMemoryListView::InsertItem(int nItem, const std::string& strText) {
    const int nAt = std::clamp(nItem, 0, GetItemCount());
    m_rows.insert(m_rows.begin() + nAt, std::vector<std::string>{strText});
    OnCellChanged(nAt, 0, strText);
    // The clamped position, which may differ from nItem: 99 on a list of 3 rows gives 3.
    return nAt;
}

void CMemoryListView::SetItemText(int nItem, int nSubItem, const std::string& strText) {
    if (nItem < 0 || nItem >= GetItemCount() || nSubItem < 0) return;
    auto& row = m_rows[static_cast<std::size_t>(nItem)];
    // Rows start with one cell, so setting column 3 first grows the row to 4, leaving 1 and 2
    // empty.
    if (row.size() <= static_cast<std::size_t>(nSubItem)) row.resize(nSubItem + 1);
    row[static_cast<std::size_t>(nSubItem)] = strText;
    OnCellChanged(nItem, nSubItem, strText);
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
    return m_columns[static_cast<std::size_t>(nColumn)].strHeading;
}
