/*
 * Shows flat rows in a tree widget and turns mouse and keyboard input into row numbers for two
 * optional callbacks. InsertColumn records a starting width for each column, and text set later
 * goes through FitColumn, which widens columns from those widths. A row number out of range is
 * clamped on insertion and has no effect in the other calls; towards the callbacks, -1 stands for
 * no row.
 */
#include "app/qt/qt_list_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "app/qt/dialog_units.h"

namespace {

QString ToQString(const std::string& str) { return QString::fromStdString(str); }

// Space around a cell's text: the item margins of the style plus a little.
int CellPadding(const QWidget& widget) {
    return 2 * widget.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &widget) + 12;
}

}  // namespace

CQtListView::CQtListView(QWidget* pParent) : QTreeWidget(pParent) {
    // A tree widget starts with one column of its own; zero keeps the column count equal to the
    // size of m_initialWidths.
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
}

void CQtListView::InsertColumn(int nColumn, const std::string& strHeading, int nWidth) {
    QStringList headings;
    // The headings are collected and set again as a whole, since a column put in the middle moves
    // the later ones. Text in existing rows stays at its column number, so columns belong in place
    // before rows are added.
    for (int i = 0; i < columnCount(); ++i) headings << headerItem()->text(i);
    nColumn = std::clamp(nColumn, 0, static_cast<int>(headings.size()));
    headings.insert(nColumn, ToQString(strHeading));

    // The original's pixels belong to a smaller font; the heading must fit.
    const CDialogUnits units(fontMetrics());
    const int nScaled =
        std::max(units.Pixels(nWidth),
                 header()->fontMetrics().horizontalAdvance(headings[nColumn]) + CellPadding(*this));
    // Kept in step with the headings: FitColumn looks up a column's starting width here by its
    // number.
    m_initialWidths.insert(m_initialWidths.begin() + nColumn, nScaled);

    setColumnCount(static_cast<int>(headings.size()));
    setHeaderLabels(headings);
    // The last column takes the room that is left (a path is cut in its
    // middle and shown whole as the cell's tooltip), so that no scroll bar
    // appears under a list whose columns would fit.
    for (int i = 0; i < columnCount(); ++i) {
        headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
        // The former last column gets its own width only now: with a third column appended, column
        // 1 no longer stretches and takes its recorded width.
        if (i + 1 < columnCount()) setColumnWidth(i, m_initialWidths[static_cast<std::size_t>(i)]);
    }
}

void CQtListView::DeleteAllItems() { clear(); }

int CQtListView::InsertItem(int nItem, const std::string& strText) {
    const int nCount = topLevelItemCount();
    nItem = std::clamp(nItem, 0, nCount);
    auto* pItem = new QTreeWidgetItem;
    const QString text = ToQString(strText);
    pItem->setText(0, text);
    pItem->setToolTip(0, text);
    insertTopLevelItem(nItem, pItem);
    FitColumn(0, text);
    // nCount is the count before the insertion, so equality means an append. With 5 rows, a
    // request for row 9 is clamped to 5 and scrolls; one for row 2 leaves the view alone.
    if (m_bFollowInserts && nItem == nCount) scrollToItem(pItem, QAbstractItemView::EnsureVisible);
    return nItem;
}

void CQtListView::SetItemText(int nItem, int nSubItem, const std::string& strText) {
    QTreeWidgetItem* pItem = topLevelItem(nItem);
    if (pItem == nullptr || nSubItem < 0 || nSubItem >= columnCount()) return;
    const QString text = ToQString(strText);
    pItem->setText(nSubItem, text);
    pItem->setToolTip(nSubItem, text);
    FitColumn(nSubItem, text);
}

void CQtListView::DeleteItem(int nItem) {
    if (nItem < 0 || nItem >= topLevelItemCount()) return;
    // Taking an item out of the tree passes its ownership to the caller, so it is deleted here.
    delete takeTopLevelItem(nItem);
}

std::string CQtListView::GetItemText(int nItem, int nSubItem) const {
    const QTreeWidgetItem* pItem = topLevelItem(nItem);
    if (pItem == nullptr || nSubItem < 0 || nSubItem >= columnCount()) return {};
    return pItem->text(nSubItem).toStdString();
}

int CQtListView::GetItemCount() const { return topLevelItemCount(); }

// Paints at once instead of waiting for the event loop, so a caller that is still busy shows its
// latest rows.
void CQtListView::RedrawNow() { viewport()->repaint(); }

void CQtListView::EnsureVisible(int nItem) {
    if (QTreeWidgetItem* pItem = topLevelItem(nItem)) {
        scrollToItem(pItem, QAbstractItemView::EnsureVisible);
    }
}

void CQtListView::FitColumn(int nColumn, const QString& text) {
    if (nColumn >= columnCount() - 1) return;  // the last column stretches
    const int nInitial = m_initialWidths[static_cast<std::size_t>(nColumn)];
    const int nNeeded = fontMetrics().horizontalAdvance(text) + CellPadding(*this);
    if (nNeeded <= columnWidth(nColumn)) return;
    // With a starting width of 100, a text needing 150 gives 150 and one needing 260 stops at 200.
    setColumnWidth(nColumn, std::min(nNeeded, 2 * nInitial));
}

int CQtListView::RowAt(const QPoint& viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

int CQtListView::CurrentRow() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

void CQtListView::mouseReleaseEvent(QMouseEvent* pEvent) {
    // The base class goes first, so the callback runs after the list has done its own handling of
    // the click.
    QTreeWidget::mouseReleaseEvent(pEvent);
    if (pEvent->button() == Qt::LeftButton && m_onClick)
        m_onClick(RowAt(pEvent->position().toPoint()));
}

void CQtListView::contextMenuEvent(QContextMenuEvent* pEvent) {
    if (!m_onRightClick) {
        QTreeWidget::contextMenuEvent(pEvent);
        return;
    }
    pEvent->accept();
    // A menu opened by keyboard has no useful mouse position, so it applies to the current row and
    // is dropped when there is none. A mouse click is reported even below the last row, as -1.
    if (pEvent->reason() == QContextMenuEvent::Mouse) {
        m_onRightClick(RowAt(pEvent->pos()));
    } else if (CurrentRow() >= 0) {
        m_onRightClick(CurrentRow());
    }
}

void CQtListView::keyPressEvent(QKeyEvent* pEvent) {
    // Read before the base class handles the key, which may move the current row. Down from row 2
    // reports 3, Down on the last row reports nothing, and Space reports the same row again.
    const int nBefore = CurrentRow();
    if (m_onRightClick && pEvent->key() == Qt::Key_Delete &&
        pEvent->modifiers() == Qt::NoModifier) {
        pEvent->accept();
        if (nBefore >= 0) m_onRightClick(nBefore);
        return;
    }
    QTreeWidget::keyPressEvent(pEvent);
    if (!m_onClick) return;
    const int nAfter = CurrentRow();
    const bool bChosen = pEvent->key() == Qt::Key_Space || pEvent->key() == Qt::Key_Select;
    if (nAfter >= 0 && (nAfter != nBefore || bChosen)) m_onClick(nAfter);
}
