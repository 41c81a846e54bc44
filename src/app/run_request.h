#pragma once
// The one place a front end's choices become a run's request: the window's
// Start and Check, and the terminal's update, update --json, check and
// verify all come here, and nothing changes the request afterwards.

#include <string>

#include "net/service_settings.h"
#include "ui/toolkit.h"
#include "update/update_run.h"

// The request for the serial, destination, force flag and minimum scale as
// the window's fields hold them (the terminal fills them from its command
// line), with the settings made at start-up. bRehash reads every copy on the
// medium. The serial is recorded in the map database of strUserFolder; an
// empty folder records nothing. Verified item files are kept in the user's
// cache folder, up to the settings' limit.
CRunRequest MakeRunRequest(const CWindowFields& fields, CRunRequest::EMode eMode, bool bRehash,
                           const CServiceSettings& settings, const std::string& strUserFolder);
