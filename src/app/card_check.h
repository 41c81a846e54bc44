#pragma once
// Whether a card needs data: each serial the map database knows, checked on
// the card's device folder as the check command checks it (the product looked
// up, its documents read, every record decided) and with nothing written: no
// licence, no serial recorded, no migration of the database, nothing on the
// card. The database keeps no serial per card, so every known serial is
// checked on every card.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/service_settings.h"
#include "store/map_database.h"
#include "support/min_scale.h"
#include "update/run_observer.h"
#include "update/run_result.h"

struct CKnownSerials {
    // False when the database is there but could not be read whole (or is
    // not ours); no database at all is read, and knows no serial.
    bool bRead = false;
    std::vector<CMapRecord> records;
    double dMinScale = kDefaultMinScale;
};

// The serials of the map database in strUserFolder, read without writing.
CKnownSerials ReadKnownSerials(const std::string& strUserFolder);

// What the check of one serial found.
struct CSerialCheck {
    CMapRecord record;
    CRunResult result;  // how the check ended, and why when it did not get through
    int nToFetch = 0;
    std::int64_t nFetchBytes = 0;  // the listed sizes of the files to fetch
    int nToRemove = 0;             // revocations and deletions that still find their file

    // Every record was decided from every document.
    bool IsComplete() const {
        return result.eEnd == ERunEnd::Checked && result.failedDocuments.empty();
    }
    bool HasUpdates() const { return IsComplete() && nToFetch + nToRemove > 0; }
};

// Checks the serials one after another on strDeviceFolder. The observer
// hears each check's events (OnPoll among them, where a caller may set
// bCancel); once bCancel is set the check under way stops and no other begins.
std::vector<CSerialCheck> CheckCard(const std::string& strDeviceFolder, const CKnownSerials& known,
                                    const CServiceSettings& settings,
                                    const std::string& strUserFolder, CRunObserver& observer,
                                    const std::atomic<bool>& bCancel);
