/*
 * Reads the known serials from the map database, then runs the update machinery in check mode once
 * per serial and condenses each run's plan into a few counts. The minimum scale read with the
 * serials goes into every request. The runs share one observer, one cancel flag and one set of
 * refusing answers.
 */
#include "app/card_check.h"

#include "app/kestrel_update_app.h"
#include "app/run_request.h"
#include "support/platform.h"
#include "update/update_run.h"

namespace {

// A check asks nothing: it shows no licence and fetches nothing.
class CNoQuestions : public CRunQuestions {
public:
    bool AcceptLicence(const std::string&, const std::string&) override { return false; }
    bool GoOnWhenShort(const CUpdatePlan&, const std::string&, const std::string&) override {
        return false;
    }
    bool GoOnWhenMetered(std::int64_t, std::int64_t) override { return false; }
};

}  // namespace

CKnownSerials ReadKnownSerials(const std::string& strUserFolder) {
    CKnownSerials known;
    const std::string strPath = MapDatabasePath(strUserFolder);
    // Nothing updated yet: no file, and none is made here.
    if (!platform::PathExists(strPath)) {
        known.bRead = true;
        return known;
    }
    CMapDatabase db;
    // The records are read only after the open succeeded, and bRead needs both, so look at it
    // before trusting an empty list.
    known.bRead = db.OpenForReading(strPath) && db.ReadMapRecords(known.records, known.dMinScale);
    return known;
}

std::vector<CSerialCheck> CheckCard(const std::string& strDeviceFolder, const CKnownSerials& known,
                                    const CServiceSettings& settings,
                                    const std::string& strUserFolder, CRunObserver& observer,
                                    const std::atomic<bool>& bCancel) {
    std::vector<CSerialCheck> checks;
    CNoQuestions questions;
    for (const CMapRecord& record : known.records) {
        // The flag is also handed to Execute. A cancel during a check still leaves that check's
        // result in the list, and later serials get no entry, so the list can be shorter than
        // known.records.
        if (bCancel.load()) break;
        CWindowFields fields;
        fields.m_strSerial = record.strSerial;
        fields.m_strDestPath = strDeviceFolder;
        fields.m_dMinScale = known.dMinScale;
        // The database is named so that the record of installed files spares
        // reading the copies; a check only reads it.
        const CRunRequest request =
            MakeRunRequest(fields, CRunRequest::EMode::Check, false, settings, strUserFolder);
        // A new run for each serial; the counts are copied out of its plan before it goes out of
        // scope.
        CUpdateRun run;
        CSerialCheck check;
        check.record = record;
        check.result = run.Execute(request, observer, questions, bCancel);
        const CUpdatePlan& plan = run.Plan();
        check.nToFetch = plan.nToFetch;
        check.nFetchBytes = plan.nFetchBytes;
        check.nToRemove = plan.nToRevoke + plan.nToDelete;
        checks.push_back(std::move(check));
    }
    return checks;
}
