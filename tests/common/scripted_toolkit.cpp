/*
 * Plays the user for a whole run. The scripting setters only store what to do and when; the
 * presses and clicks happen inside PumpMessages, so a script takes effect only while the code
 * under test keeps draining its queue. They reach that code through the sink given to
 * SetEventSink, and without one they do nothing. Boxes, viewers and shown fields are recorded at
 * once, and questions are answered from the preset answer members without waiting.
 */
#include "common/scripted_toolkit.h"

void CScriptedToolkit::SetControlText(int nId, const std::string& strText) {
    m_controlTexts[nId] = strText;
}

void CScriptedToolkit::ShowFields(const CWindowFields& fields) {
    m_shown = fields;
    ++m_nShows;
    m_fieldTexts.Show(fields);
}

bool CScriptedToolkit::TakeFields(CWindowFields& fields) {
    switch (m_fieldTexts.Take(fields)) {
        case EMinScaleTake::Ok:
            return true;
        // A refused take leaves its message in m_boxes, but no preset answer is consulted.
        case EMinScaleTake::NotANumber:
            m_boxes.push_back({"Please enter a number.", "", EMessageButtons::Ok, ""});
            return false;
        case EMinScaleTake::OutOfRange:
            m_boxes.push_back(
                {"Please enter a number between 0.1 and 1.", "", EMessageButtons::Ok, ""});
            return false;
    }
    return false;
}

int CScriptedToolkit::MessageBox(const std::string& strText, const std::string& strTitle,
                                 EMessageButtons buttons, const std::string& strDetail) {
    m_boxes.push_back({strText, strTitle, buttons, strDetail});
    if (buttons == EMessageButtons::YesNo) return m_nQuestionAnswer;
    if (buttons == EMessageButtons::OkEject) return m_nEjectAnswer;
    if (buttons == EMessageButtons::OkRepair) return m_nRepairAnswer;
    // A plain OK box ignores m_nBoxAnswer, which serves only the button sets not handled above.
    return buttons == EMessageButtons::Ok ? IDOK : m_nBoxAnswer;
}

bool CScriptedToolkit::BrowseForFolder(const std::string&, std::string& strPath) {
    // On a cancel strPath keeps what the caller had in it.
    if (m_strBrowseResult.empty()) return false;
    strPath = m_strBrowseResult;
    return true;
}

int CScriptedToolkit::ShowTextViewer(const std::string& strTitle, const std::string& strText) {
    m_viewers.push_back({strTitle, strText, m_totalBar.m_nPos});
    return m_nViewerAnswer;
}

void CScriptedToolkit::Type(const std::string& strSerial, const std::string& strDestPath,
                            bool bForceUpdate, const std::string& strMinScale) {
    m_fieldTexts = {strSerial, strDestPath, bForceUpdate, strMinScale};
}

void CScriptedToolkit::CancelAtPump(int nPump) { m_nCancelAtPump = nPump; }

void CScriptedToolkit::EscapeAtPump(int nPump) { m_nEscapeAtPump = nPump; }

void CScriptedToolkit::PressEscape() {
    if (m_pEvents) m_pEvents->OnCloseRequest();
}

void CScriptedToolkit::CancelAtFileProgress(int nPos, const std::string& strName) {
    m_nCancelAtFilePos = nPos;
    m_strCancelAtFileName = strName;
}

void CScriptedToolkit::CancelAfterStatus(const std::string& strStatus) {
    m_strCancelAfterStatus = strStatus;
    m_fileList.m_onCellChanged = [this](int, int nColumn, const std::string& strText) {
        // Only arms the press: this runs in the middle of a cell change, so Cancel waits for the
        // next drain.
        if (nColumn == 1 && strText == m_strCancelAfterStatus) m_bCancelArmed = true;
    };
}

void CScriptedToolkit::ClickMapRowAtPump(int nPump, int nRow) {
    m_nClickAtPump = nPump;
    m_nClickRow = nRow;
}

void CScriptedToolkit::PressCancel() {
    if (m_pEvents) m_pEvents->OnCancelButton();
}

std::map<std::string, std::string> CScriptedToolkit::Statuses() const {
    std::map<std::string, std::string> statuses;
    for (const auto& row : m_fileList.m_rows) {
        // Rows with the same name collapse into one entry, and the last one wins.
        statuses[row.empty() ? "" : row[0]] = row.size() > 1 ? row[1] : "";
    }
    return statuses;
}

void CScriptedToolkit::PumpMessages() {
    // Counted before the comparisons, so the first drain is 1 and the default of 0 never matches.
    ++m_nPumps;
    if (m_nCancelAtPump == m_nPumps) PressCancel();
    if (m_nEscapeAtPump == m_nPumps) PressEscape();
    if (m_nClickAtPump == m_nPumps && m_pEvents) m_pEvents->OnMapListClick(m_nClickRow);
    // At or past the position counts: with 50 asked for, a bar that jumps from 40 to 70 still
    // triggers. Only the last row is looked at.
    if (m_nCancelAtFilePos >= 0 && m_fileBar.m_nPos >= m_nCancelAtFilePos) {
        const int nRow = m_fileList.GetItemCount() - 1;
        const bool bLoading = nRow >= 0 && m_fileList.GetItemText(nRow, 1) == "Loading..";
        const bool bNamed = m_strCancelAtFileName.empty() ||
                            m_fileList.GetItemText(nRow, 0) == m_strCancelAtFileName;
        if (bLoading && bNamed) {
            // Disarmed before the press, so it fires once even if the handler drains the queue
            // again.
            m_nCancelAtFilePos = -1;
            PressCancel();
        }
    }
    if (m_bCancelArmed) {
        m_bCancelArmed = false;
        m_strCancelAfterStatus.clear();
        PressCancel();
    }
    if (m_onPump) m_onPump(m_nPumps);
}
