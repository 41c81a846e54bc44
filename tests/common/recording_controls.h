#pragma once
// Controls that only remember what a user would see: rows and cells of a list,
// the positions a progress bar went through.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/memory_list_view.h"

class CRecordingListView : public CMemoryListView {
public:
    void RedrawNow() override { ++m_nRedraws; }
    void EnsureVisible(int nItem) override { m_nLastVisible = nItem; }

    int m_nRedraws = 0;
    int m_nLastVisible = -1;
    // Called after every change of a cell (row, column, new text).
    std::function<void(int, int, const std::string&)> m_onCellChanged;

protected:
    void OnCellChanged(int nItem, int nSubItem, const std::string& strText) override {
        if (m_onCellChanged) m_onCellChanged(nItem, nSubItem, strText);
    }
};

class CRecordingProgressBar : public CProgressBar {
public:
    void SetRange(int nLower, int nUpper) override;
    void SetPos(int nPos) override;
    void SetBytes(std::int64_t nDone, std::int64_t nExpected, const std::string& strText) override {
        m_nBytes = nDone;
        m_nBytesExpected = nExpected;
        m_strBytesText = strText;
    }
    void SetText(const std::string& strText) override { m_texts.push_back(strText); }

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    std::vector<int> m_positions;  // every SetPos in order
    std::int64_t m_nBytes = -1;    // the bytes of the last SetBytes
    std::int64_t m_nBytesExpected = -1;
    std::string m_strBytesText;        // the words of the last SetBytes
    std::vector<std::string> m_texts;  // every SetText in order
    std::function<void(int)> m_onPos;
};
