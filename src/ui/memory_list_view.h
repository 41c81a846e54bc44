#pragma once
// A list view that only holds its columns and rows: what a front end without
// widgets (the terminal, the tests) keeps of the window's lists.

#include <string>
#include <vector>

#include "ui/controls.h"

class CMemoryListView : public CListView {
public:
    struct CColumn {
        std::string strHeading;
        int nWidth = 0;
    };

    void InsertColumn(int nColumn, const std::string& strHeading, int nWidth) override;
    void DeleteAllItems() override;
    int InsertItem(int nItem, const std::string& strText) override;
    void SetItemText(int nItem, int nSubItem, const std::string& strText) override;
    void DeleteItem(int nItem) override;
    std::string GetItemText(int nItem, int nSubItem) const override;
    int GetItemCount() const override;
    void RedrawNow() override {}
    void EnsureVisible(int) override {}

    std::string ColumnHeading(int nColumn) const;
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }

    std::vector<CColumn> m_columns;
    std::vector<std::vector<std::string>> m_rows;

protected:
    // Called after a row was inserted (column 0) or a cell was set.
    virtual void OnCellChanged(int /*nItem*/, int /*nSubItem*/, const std::string& /*strText*/) {}
};
