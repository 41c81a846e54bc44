#pragma once
// The window's controls as the window logic talks to them. Each toolkit (the
// Qt window, the scripted tests) implements them once.

#include <cstdint>
#include <string>

class CListView {
public:
    virtual ~CListView() = default;
    virtual void InsertColumn(int nColumn, const std::string& strHeading, int nWidth) = 0;
    virtual void DeleteAllItems() = 0;
    // Inserts a row at nItem with the text of column 0; returns its index.
    virtual int InsertItem(int nItem, const std::string& strText) = 0;
    virtual void SetItemText(int nItem, int nSubItem, const std::string& strText) = 0;
    virtual void DeleteItem(int nItem) = 0;
    // Empty for a row or column that does not exist.
    virtual std::string GetItemText(int nItem, int nSubItem) const = 0;
    virtual int GetItemCount() const = 0;
    // Repaints at once (a long step follows that drains no messages).
    virtual void RedrawNow() = 0;
    // Scrolls so that the row is fully visible.
    virtual void EnsureVisible(int nItem) = 0;
};

class CProgressBar {
public:
    virtual ~CProgressBar() = default;
    virtual void SetRange(int nLower, int nUpper) = 0;
    virtual void SetPos(int nPos) = 0;
    // The bytes behind the position and the words the bar shows for them
    // in place of the percentage (nExpected is -1 when the size is unknown).
    virtual void SetBytes(std::int64_t /*nDone*/, std::int64_t /*nExpected*/,
                          const std::string& /*strText*/) {}
    // A text of its own in place of the percentage or the bytes (a phase
    // that has no bytes to count); empty gives the percentage back.
    virtual void SetText(const std::string& /*strText*/) {}
};
