/*
 * Words the result of an ejection twice, as a translated sentence for the user and as an
 * untranslated line for the log. Both go by eOutcome, one through a switch and the other through a
 * table indexed by the enum's value, so a new outcome has to be added to both.
 */
#include "app/eject_text.h"

#include "support/localize.h"
#include "support/log_file.h"
#include "support/text_utils.h"

using desktop::EEjectOutcome;

std::string EjectOutcomeText(const desktop::CEjectResult& result, const std::string& strFolder) {
    // Where no file system matched, the folder names the card.
    const std::string strCard = result.strMountPoint.empty() ? strFolder : result.strMountPoint;
    const std::string& strWhy = result.error.strMessage;
    switch (result.eOutcome) {
        case EEjectOutcome::Done:
            return FillPlaceholders(LocalizeText("the card at %1 can be taken out now"),
                                    {result.strMountPoint});
        case EEjectOutcome::Busy:
            return FillPlaceholders(
                LocalizeText(
                    "the card at %1 is in use and stays mounted; close what uses it and try again"),
                {strCard});
        case EEjectOutcome::NotRemovable:
            // The sentence is about the folder, so it names strFolder even when a mount point is
            // known.
            return FillPlaceholders(LocalizeText("%1 is not on a card that can be ejected"),
                                    {strFolder});
        case EEjectOutcome::NoUDisks:
            return LocalizeText(
                "cannot eject: UDisks2, the desktop's disk service, is not running; unmount the "
                "card with the file manager instead");
        case EEjectOutcome::NotAuthorised:
            return FillPlaceholders(
                LocalizeText("the system does not allow ejecting the card at %1: %2"),
                {strCard, strWhy});
        case EEjectOutcome::Failed:
            // Failed covers two situations. Once the card is unmounted, only the drive's last step
            // went wrong and the user may still take the card out; otherwise the ejection as a
            // whole failed.
            if (result.bUnmounted) {
                return FillPlaceholders(
                    LocalizeText("the card at %1 is unmounted and can be taken out, but its drive "
                                 "did not finish the ejection: %2"),
                    {strCard, strWhy});
            }
            return FillPlaceholders(LocalizeText("the card at %1 could not be ejected: %2"),
                                    {strCard, strWhy});
    }
    // Reached only by a value outside the cases above, as each of them returns.
    return {};
}

void LogEjectOutcome(const desktop::CEjectResult& result, const std::string& strFolder) {
    // The position of each string must equal the value of its EEjectOutcome enumerator. Reordering
    // the enum would log the wrong word, and an added value without a string would read past the
    // end.
    static const char* const kOutcomes[] = {"done",       "busy",           "not removable",
                                            "no UDisks2", "not authorised", "failed"};
    Log(CSTLogFile::GetInstance(), "eject %s (mounted at %s): %s%s%s\n", strFolder.c_str(),
        result.strMountPoint.c_str(), kOutcomes[static_cast<int>(result.eOutcome)],
        result.error.IsSet() ? "; " : "", result.error.Text().c_str());
}
