/*
 * Turns the checks of a card's serials into a desktop notice and follows that notice to its
 * answer. CardNoticeTexts makes the words and Show puts them on the desktop; when the action is
 * offered, Show also keeps the notice in m_open with its device folder. The owner has to call
 * TakeAnswers repeatedly, since each call only polls: it starts a window for a chosen action and
 * drops notices that are over. The process ids of started windows wait in m_windows until
 * ReapWindows collects them.
 */
#include "app/cli/watch_notices.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/cli/cli_commands.h"
#include "app/cli/terminal_texts.h"
#include "app/window_launch.h"
#include "support/display_format.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace {

// What one serial's check found to do, as a line of the notice.
std::string SerialLine(const CSerialCheck& check) {
    std::string strWhat;
    if (check.nToFetch > 0) {
        strWhat =
            FormatTerminalPlural("%1 file to fetch (%2)", "%1 files to fetch (%2)",
                                 static_cast<unsigned long>(check.nToFetch),
                                 {std::to_string(check.nToFetch), FormatSize(check.nFetchBytes)});
    }
    if (check.nToRemove > 0) {
        // The comma depends on the first part: 1 to fetch and 2 to remove are joined by it, while
        // a serial with removals alone begins with "2 files to remove".
        if (!strWhat.empty()) strWhat += ", ";
        strWhat += FormatTerminalPlural("%1 file to remove", "%1 files to remove",
                                        static_cast<unsigned long>(check.nToRemove),
                                        {std::to_string(check.nToRemove)});
    }
    const CMapRecord& record = check.record;
    return FormatTerminalText(
        "%1: %2", {record.strName.empty() ? record.strSerial : record.strName, strWhat});
}

}  // namespace

std::string CNoticeTexts::Body() const {
    std::string strBody;
    for (const std::string& strLine : lines) strBody += (strBody.empty() ? "" : "\n") + strLine;
    return strBody;
}

std::string CardName(const CFoundDeviceFolder& found) {
    return found.bCardKnown && !found.strLabel.empty() ? found.strLabel : found.folder.strPath;
}

CNoticeTexts CardNoticeTexts(const std::string& strCardName,
                             const std::vector<CSerialCheck>& checks) {
    CNoticeTexts texts;
    texts.strSummary = FormatTerminalText("Updates for the card %1", {strCardName});
    for (const CSerialCheck& check : checks) {
        // Serials without updates get no line. If none has updates, the summary is still filled
        // and the body is empty, so the caller decides whether to show it.
        if (check.HasUpdates()) texts.lines.push_back(SerialLine(check));
    }
    return texts;
}

CCardNotices::~CCardNotices() { ReapWindows(); }

bool CCardNotices::Show(const std::string& strDeviceFolder, const CNoticeTexts& texts,
                        std::string& strError) {
    auto pNotice = std::make_unique<desktop::CDesktopNotice>();
    const std::string strAction = m_bWithAction ? TerminalText("Update") : "";
    if (!pNotice->Show(texts.strSummary, texts.Body(), strAction)) {
        strError = pNotice->Error().Text();
        return false;
    }
    // Without the action no answer is awaited: the notice object ends with this call and HasOpen
    // does not count it.
    if (m_bWithAction) m_open.push_back({std::move(pNotice), strDeviceFolder});
    return true;
}

void CCardNotices::TakeAnswers() {
    ReapWindows();
    // erase returns the next entry, so only the cases that keep a notice advance the iterator;
    // advancing after an erase would skip one.
    for (auto it = m_open.begin(); it != m_open.end();) {
        switch (it->pNotice->WaitForAnswer(std::chrono::milliseconds(0))) {
            case desktop::ENoticeAnswer::Action:
                StartWindow(it->strDeviceFolder);
                it = m_open.erase(it);
                break;
            case desktop::ENoticeAnswer::Closed:
            case desktop::ENoticeAnswer::Gone:
                it = m_open.erase(it);
                break;
            case desktop::ENoticeAnswer::TimedOut:
            case desktop::ENoticeAnswer::Interrupted:
                ++it;
                break;
        }
    }
}

// TakeAnswers drops the notice whatever happens here, so a window that fails to start is reported
// but not tried again.
void CCardNotices::StartWindow(const std::string& strDeviceFolder) {
    // The card may have gone since the notice came up.
    if (!platform::PathExists(strDeviceFolder + "/maps")) {
        Log(CSTLogFile::GetInstance(), "kestrel-update-cli watch: %s has gone; no window started\n",
            strDeviceFolder.c_str());
        return;
    }
    std::string strError;
    const pid_t nPid = StartWindowOn(strDeviceFolder, strError);
    if (nPid < 0) {
        const std::string strText = FormatTerminalText("the window %1 could not be started: %2",
                                                       {WindowProgram(), strError});
        std::fputs(ProgramLine(strText).c_str(), stderr);
        Log(CSTLogFile::GetInstance(), "kestrel-update-cli watch: %s\n", strText.c_str());
        return;
    }
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli watch: window started on %s\n",
        strDeviceFolder.c_str());
    // Kept so that ReapWindows can collect the child's exit status later.
    m_windows.push_back(nPid);
}

// With WNOHANG, waitpid returns 0 while the child runs, its pid once it has ended and -1 on an
// error. Every result but 0 drops the entry, so two running windows and one ended leave two ids.
void CCardNotices::ReapWindows() {
    // A window that has ended leaves no zombie behind; one still open goes on
    // by itself after this process.
    m_windows.erase(
        std::remove_if(m_windows.begin(), m_windows.end(),
                       [](pid_t nPid) { return ::waitpid(nPid, nullptr, WNOHANG) != 0; }),
        m_windows.end());
}
