/*
 * Lets a test steer the service over HTTP: the rest of the path after the control prefix names a
 * command that changes the fault table or reads or clears the request log. Every branch answers in
 * plain text, with 400 for a bad fault description and 404 for an unknown command.
 */
#include "control_endpoint.h"

#include <charconv>
#include <cstdint>

namespace {

// A missing parameter counts as success and leaves value alone; one that is present must be a
// number to its last character and fit T, so an empty value fails.
template <typename T>
bool ParseParam(const httplib::Request& req, const char* szName, T& value) {
    if (!req.has_param(szName)) return true;  // keeps the default
    std::string strText = req.get_param_value(szName);
    const char* pEnd = strText.data() + strText.size();
    auto [p, ec] = std::from_chars(strText.data(), pEnd, value);
    return ec == std::errc() && p == pEnd && !strText.empty();
}

void Reply(httplib::Response& res, int nStatus, const std::string& strText) {
    res.status = nStatus;
    res.set_content(strText, "text/plain");
}

void SetFaultFromQuery(const httplib::Request& req, httplib::Response& res, CFaultTable& faults) {
    // Starts with the default values and is stored only after every parameter has parsed, so a bad
    // request leaves the table unchanged.
    CServiceFault fault;
    if (!req.has_param("prefix") || !ParseFaultKind(req.get_param_value("kind"), fault.m_eKind) ||
        !ParseParam(req, "bytes", fault.m_nBytes) || !ParseParam(req, "status", fault.m_nStatus) ||
        !ParseParam(req, "times", fault.m_nTimes) || !ParseParam(req, "seed", fault.m_nSeed)) {
        Reply(res, 400,
              "usage: fault?prefix=PATH&kind=KIND[&bytes=N][&status=S][&times=K][&seed=R]\n");
        return;
    }
    faults.Set(req.get_param_value("prefix"), fault);
    Reply(res, 200, "ok\n");
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string strText;
    for (const auto& strLine : lines) strText += strLine + "\n";
    return strText;
}

}  // namespace

void HandleControl(const httplib::Request& req, httplib::Response& res, CFaultTable& faults,
                   CRequestLog& requests) {
    // The path must begin with kControlPrefix, which the caller has to ensure; substr throws if
    // the path is shorter.
    std::string strCommand = req.path.substr(kControlPrefix.size());
    if (strCommand == "fault") {
        SetFaultFromQuery(req, res, faults);
    } else if (strCommand == "clear") {
        faults.Clear();
        Reply(res, 200, "ok\n");
    } else if (strCommand == "requests") {
        // Without a prefix, "/" is passed on as the prefix to count.
        std::string strPrefix = req.has_param("prefix") ? req.get_param_value("prefix") : "/";
        Reply(res, 200, std::to_string(requests.Count(strPrefix)) + "\n");
    } else if (strCommand == "log") {
        Reply(res, 200, JoinLines(requests.Lines()));
    } else if (strCommand == "clear-log") {
        requests.Clear();
        Reply(res, 200, "ok\n");
    } else {
        Reply(res, 404, "unknown control request\n");
    }
}
