#pragma once
// The window's two lists on a terminal: the map list is only kept (the list
// command prints it), the file list prints one line per finished item.

#include <functional>
#include <string>

#include "app/cli/cli_options.h"
#include "ui/memory_list_view.h"
#include "update/run_result.h"

// Columns of the file list: 0 name, 1 status, 2 date, 3 path.
class CFileRowList : public CMemoryListView {
public:
    // printLine receives each finished row as one line ending in "\n";
    // statusOf gives the status the run recorded for a row.
    CFileRowList(std::function<void(const std::string&)> printLine,
                 std::function<EItemStatus(int)> statusOf, EVerbosity eVerbosity);

    void DeleteAllItems() override;
    int InsertItem(int nItem, const std::string& strText) override;

    // Prints the rows not printed yet; the run calls no more for them.
    void Flush();

private:
    // A row is printed when the next one begins or the run ends: only then
    // is its status final ("Error" still becomes "Canceled").
    void PrintRow(int nRow);

    std::function<void(const std::string&)> m_printLine;
    std::function<EItemStatus(int)> m_statusOf;
    EVerbosity m_eVerbosity;
    int m_nPrinted = 0;
    int m_nStatusWidth = 0;  // found at the first row: the language is set by then
};
