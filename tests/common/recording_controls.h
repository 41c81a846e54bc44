#pragma once
// Controls that only remember what a user would see: rows and cells of a list,
// the positions a progress bar went through.

#include <functional>
#include <string>
#include <vector>

#include "support/controls.h"

class CRecordingListView : public CListView {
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
    void RedrawNow() override { ++m_nRedraws; }
    void EnsureVisible(int nItem) override { m_nLastVisible = nItem; }

    std::vector<CColumn> m_columns;
    std::vector<std::vector<std::string>> m_rows;
    int m_nRedraws = 0;
    int m_nLastVisible = -1;
    // Called after every change of a cell (row, column, new text).
    std::function<void(int, int, const std::string&)> m_onCellChanged;
};

class CRecordingProgressBar : public CProgressBar {
public:
    void SetRange(int nLower, int nUpper) override;
    void SetPos(int nPos) override;

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    std::vector<int> m_positions;  // every SetPos in order
    std::function<void(int)> m_onPos;
};
