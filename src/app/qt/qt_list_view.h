#pragma once
// A list view in report view: one row per item, columns with headings. The
// window's two lists are these; the map list also reports clicks and right
// clicks (and their keyboard equivalents) by row.

#include <QTreeWidget>
#include <functional>
#include <vector>

#include "ui/controls.h"

class CQtListView : public QTreeWidget, public CListView {
public:
    explicit CQtListView(QWidget* pParent = nullptr);

    // --- CListView ---------------------------------------------------------
    void InsertColumn(int nColumn, const std::string& strHeading, int nWidth) override;
    void DeleteAllItems() override;
    int InsertItem(int nItem, const std::string& strText) override;
    void SetItemText(int nItem, int nSubItem, const std::string& strText) override;
    void DeleteItem(int nItem) override;
    std::string GetItemText(int nItem, int nSubItem) const override;
    int GetItemCount() const override;
    void RedrawNow() override;
    void EnsureVisible(int nItem) override;

    // A row added at the end is scrolled into view (the file list follows
    // the item being worked on).
    void SetFollowInserts(bool bFollow) { m_bFollowInserts = bFollow; }

    // A left click (row under the mouse, -1 below the last row), also a row
    // chosen with the arrow keys or Space.
    std::function<void(int)> m_onClick;
    // A right click (row under the mouse, -1 below the last row), also the
    // menu key, Shift+F10 or Delete on the current row.
    std::function<void(int)> m_onRightClick;

protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    int RowAt(const QPoint& viewportPos) const;
    int CurrentRow() const;
    // Widens a column (not the last) whose text would be cut, up to twice
    // its initial width.
    void FitColumn(int nColumn, const QString& text);

    std::vector<int> m_initialWidths;
    bool m_bFollowInserts = false;
};
