#pragma once
// The notices of watch: what a card needs, in the user's language, shown on
// the desktop; their action "Update" opens the window on that card's device
// folder.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "app/card_check.h"
#include "app/device_folders.h"
#include "support/desktop/desktop_notice.h"

struct CNoticeTexts {
    std::string strSummary;          // names the card
    std::vector<std::string> lines;  // one a serial with updates: what is to fetch and remove
    std::string Body() const;        // the lines, one below the other
};

// The name a notice gives a card: its label as UDisks2 knows it, else its
// device folder.
std::string CardName(const CFoundDeviceFolder& found);

// The notice of the checks that found updates.
CNoticeTexts CardNoticeTexts(const std::string& strCardName,
                             const std::vector<CSerialCheck>& checks);

// The notices shown, each until its answer comes.
class CCardNotices {
public:
    // bWithAction: the notices offer "Update"; only worth it while this
    // process stays to take the answer.
    explicit CCardNotices(bool bWithAction) : m_bWithAction(bWithAction) {}
    ~CCardNotices();
    CCardNotices(const CCardNotices&) = delete;
    CCardNotices& operator=(const CCardNotices&) = delete;

    // Shows the card's notice. False, with strError, when no notification
    // service took it.
    bool Show(const std::string& strDeviceFolder, const CNoticeTexts& texts, std::string& strError);
    // Takes the answers that have come, without waiting: the action starts
    // the window on the notice's device folder, while it is still there.
    void TakeAnswers();
    // Notices shown whose answer has not come.
    bool HasOpen() const { return !m_open.empty(); }

private:
    struct COpenNotice {
        std::unique_ptr<desktop::CDesktopNotice> pNotice;
        std::string strDeviceFolder;
    };
    void StartWindow(const std::string& strDeviceFolder);
    void ReapWindows();

    bool m_bWithAction;
    std::vector<COpenNotice> m_open;
    std::vector<pid_t> m_windows;
};
