/*
 * Each bar's text is a comma-separated line that starts with the byte counts and gains a further
 * part only when the snapshot has something to show for it: a negative time left or a rate of zero
 * adds nothing.
 */
#include "app/bar_texts.h"

#include "support/display_format.h"
#include "support/localize.h"
#include "support/text_utils.h"

namespace {

std::string TimeLeftText(double dSeconds) {
    return FillPlaceholders(LocalizeText("%1 left"), {FormatClock(dSeconds)});
}

}  // namespace

std::string FileBarText(const CRecordProgress& record, bool bPace) {
    std::string strText =
        record.nSize >= 0 ? FormatSizeOf(record.nBytes, record.nSize) : FormatSize(record.nBytes);
    if (!bPace || record.bWaiting) return strText;
    // With 100 of 100 bytes a stall flag still set no longer shows; a record of unknown size
    // (negative) never counts as arrived.
    const bool bArrived = record.nSize >= 0 && record.nBytes >= record.nSize;
    if (record.bStalled && !bArrived) return strText + ", " + LocalizeText("stalled");
    if (record.dBytesPerSecond > 0) strText += ", " + FormatRate(record.dBytesPerSecond);
    if (!bArrived && record.dSecondsLeft >= 0) strText += ", " + TimeLeftText(record.dSecondsLeft);
    return strText;
}

std::string TotalBarText(const CRunProgress& progress) {
    std::string strText = FormatSizeOf(progress.nDone, progress.nTotal);
    if (!progress.bComplete && progress.dSecondsLeft >= 0) {
        strText += ", " + TimeLeftText(progress.dSecondsLeft);
    }
    return strText;
}
