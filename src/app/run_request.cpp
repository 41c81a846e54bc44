/*
 * Fills a run's request field by field from the caller's choices and the settings, and checks none
 * of them; the cache folder is asked of the platform.
 */
#include "app/run_request.h"

#include "app/kestrel_update_app.h"
#include "support/platform.h"

CRunRequest MakeRunRequest(const CWindowFields& fields, CRunRequest::EMode eMode, bool bRehash,
                           const CServiceSettings& settings, const std::string& strUserFolder) {
    CRunRequest request;
    request.strSerial = fields.m_strSerial;
    request.strDestPath = fields.m_strDestPath;
    request.bForceUpdate = fields.m_bForceUpdate;
    request.bRehash = bRehash;
    request.dMinScale = fields.m_dMinScale;
    request.eMode = eMode;
    request.settings = settings;
    // With no user folder the path keeps its default rather than being built from an empty name.
    if (!strUserFolder.empty()) request.strDatabasePath = MapDatabasePath(strUserFolder);
    request.strCacheFolder = platform::UserCacheFolder();
    request.nCacheLimitBytes = settings.m_nCacheLimitBytes;
    return request;
}
