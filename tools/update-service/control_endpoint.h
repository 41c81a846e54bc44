#pragma once
// The control requests on the HTTP port, for tests that run the service as a
// child process (see update_service.h for the list).

#include <httplib.h>

#include "service_faults.h"

inline const std::string kControlPrefix = "/_control/";

void HandleControl(const httplib::Request& req, httplib::Response& res, CFaultTable& faults,
                   CRequestLog& requests);
