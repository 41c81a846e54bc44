/*
 * Turns setting values given as text into checked fields of a CServiceSettings, and builds the
 * service's URLs from those fields. One table ties each option to its environment variable, and
 * Assign picks the check and the target field for both, so the two sources accept the same values.
 * The last write to a field wins: callers start from DefaultServiceSettings, then run
 * ApplyEnvironment, then ApplyOption. The URL builders insert host names unescaped and so depend
 * on the host checks made when a value is assigned. The same table yields the help text, which
 * therefore lists the options that ApplyOption knows.
 */
#include "net/service_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "support/localize.h"
#include "support/size_math.h"
#include "support/text_utils.h"

#ifndef KESTREL_DEFAULT_SERVICE_HOST
// Used only when the build defines no value itself; the same holds for each macro below.
#define KESTREL_DEFAULT_SERVICE_HOST "update.brenntal.example"
#endif
#ifndef KESTREL_DEFAULT_SERVICE_HTTPS_PORT
#define KESTREL_DEFAULT_SERVICE_HTTPS_PORT 443
#endif
#ifndef KESTREL_DEFAULT_SERVICE_HTTP_PORT
#define KESTREL_DEFAULT_SERVICE_HTTP_PORT 80
#endif
#ifndef KESTREL_DEFAULT_DATA_HOST
#define KESTREL_DEFAULT_DATA_HOST "data.brenntal.example"
#endif
#ifndef KESTREL_DEFAULT_CA_FILE
#define KESTREL_DEFAULT_CA_FILE ""
#endif
#ifndef KESTREL_DEFAULT_DEM_MD5
#define KESTREL_DEFAULT_DEM_MD5 ""
#endif
#ifndef KESTREL_DEFAULT_HDR_MD5
#define KESTREL_DEFAULT_HDR_MD5 ""
#endif

namespace {

// The kind selects the check in Assign. Port, Digest and Size each serve two options, so Assign
// also compares the option name to find the field; the other kinds write one fixed field. A new
// row of an existing kind therefore needs a change in Assign too, or its value lands in another
// option's field.
enum class EKind { Host, HostWithPort, Port, File, Digest, Seconds, Count, Size };

// One setting: its option, its environment variable, and where it goes.
struct CSettingInfo {
    const char* szOption;
    const char* szEnv;
    EKind eKind;
    const char* szArg;
    const char* szHelp;
};

// The order of the rows is the order of the help and of the environment warnings. Limits and
// defaults quoted in the help texts are repeated from Assign and from CServiceSettings, so they
// must be changed together.
constexpr CSettingInfo kSettings[] = {
    {"--service-host", "KESTREL_SERVICE_HOST", EKind::Host, "NAME",
     MarkText("update service host name")},
    {"--service-https-port", "KESTREL_SERVICE_HTTPS_PORT", EKind::Port, "PORT",
     MarkText("update service HTTPS port")},
    {"--service-http-port", "KESTREL_SERVICE_HTTP_PORT", EKind::Port, "PORT",
     MarkText("update service HTTP port")},
    {"--data-host", "KESTREL_DATA_HOST", EKind::HostWithPort, "HOST[:PORT]",
     MarkText("data server host")},
    {"--ca-file", "KESTREL_CA_FILE", EKind::File, "FILE",
     MarkText("CA bundle trusted for TLS (empty: the system's)")},
    {"--dem-md5", "KESTREL_DEM_MD5", EKind::Digest, "MD5", MarkText("expected MD5 of W020N90.DEM")},
    {"--hdr-md5", "KESTREL_HDR_MD5", EKind::Digest, "MD5", MarkText("expected MD5 of W020N90.HDR")},
    {"--text-time-limit", "KESTREL_TEXT_TIME_LIMIT", EKind::Seconds, "SECONDS",
     MarkText("longest fetch of the product lookup, a document or the licence, all its attempts "
              "together "
              "(default 60)")},
    {"--parallel-transfers", "KESTREL_PARALLEL_TRANSFERS", EKind::Count, "N",
     MarkText("most files fetched at once, 1 to 16 (default 6; 1: one after another)")},
    {"--metered-limit", "KESTREL_METERED_LIMIT", EKind::Size, "SIZE",
     MarkText("on a metered connection, ask before fetching more than this: bytes, or with K, M "
              "or G (default 50M)")},
    {"--cache-limit", "KESTREL_CACHE_LIMIT", EKind::Size, "SIZE",
     MarkText("the most the store of verified files in the user's cache holds: bytes, or with K, "
              "M or G (default 2G; 0: no store)")},
};

// The match is exact and case-sensitive. The pointer refers to the constant table, so it stays
// valid for the whole run; null means the option is not a settings option.
const CSettingInfo* FindSetting(const std::string& strOption) {
    for (const auto& info : kSettings) {
        if (strOption == info.szOption) return &info;
    }
    return nullptr;
}

// The cast matters: std::isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool IsHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// A name or an IPv4 address, or an IPv6 address in brackets. Whatever is
// accepted here is put into URLs as it is, so nothing that could change the
// URL's structure (slash, '@', '?', '#', spaces) gets through.
bool IsValidHost(const std::string& strHost) {
    if (strHost.empty()) return false;
    if (strHost.front() == '[') {
        // Three characters are the least that leave something between the brackets, so "[]" is
        // refused.
        if (strHost.size() < 3 || strHost.back() != ']') return false;
        return std::all_of(strHost.begin() + 1, strHost.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    }
    return std::all_of(strHost.begin(), strHost.end(), IsHostChar);
}

// Writes nPort only on success, so a bad value leaves the earlier port in force.
bool ParsePort(const std::string& strValue, int& nPort) {
    int n = 0;
    const char* pEnd = strValue.data() + strValue.size();
    auto [p, ec] = std::from_chars(strValue.data(), pEnd, n);
    // The whole text must be the number: "443x" stops at the x and fails on p != pEnd, an empty
    // text fails on ec, and "70000" parses but fails the range.
    if (ec != std::errc() || p != pEnd || n < 1 || n > 65535) return false;
    nPort = n;
    return true;
}

// A colon counts as the port separator only when it comes after the closing bracket of an IPv6
// address. In "[::1]" the last colon is at 2 and the bracket at 4, so the whole is a host; in
// "[::1]:8080" the colon at 5 splits off the port. A trailing colon with nothing behind it fails
// in ParsePort.
bool IsValidHostWithPort(const std::string& strValue) {
    size_t nColon = strValue.rfind(':');
    size_t nBracket = strValue.rfind(']');
    bool bHasPort =
        nColon != std::string::npos && (nBracket == std::string::npos || nColon > nBracket);
    if (!bHasPort) return IsValidHost(strValue);
    int nPort = 0;
    return IsValidHost(strValue.substr(0, nColon)) && ParsePort(strValue.substr(nColon + 1), nPort);
}

// 32 hexadecimal digits (kept in lower case), or empty for "no digest known".
bool NormaliseDigest(const std::string& strValue, std::string& strDigest) {
    // Surrounding blanks are dropped before the length is checked, so a padded digest is accepted.
    // strDigest is written only once the value has passed.
    std::string str = Trim(strValue);
    if (!str.empty() && (str.size() != 32 || !std::all_of(str.begin(), str.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c));
                         }))) {
        return false;
    }
    std::transform(str.begin(), str.end(), str.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    strDigest = str;
    return true;
}

// Returns false for a value that fails its check. The host, port, digest and number cases then
// leave the field as it was, which is what lets ApplyEnvironment skip a bad variable and keep the
// default.
bool Assign(CServiceSettings& settings, const CSettingInfo& info, const std::string& strValue) {
    const std::string strOption = info.szOption;
    switch (info.eKind) {
        case EKind::Host:
            if (!IsValidHost(strValue)) return false;
            settings.m_strServiceHost = strValue;
            return true;
        case EKind::HostWithPort:
            if (!IsValidHostWithPort(strValue)) return false;
            settings.m_strDataHost = strValue;
            return true;
        case EKind::Port:
            // The conditional yields a reference to one of the two fields, and ParsePort writes
            // straight into it. The digest and size cases work the same way.
            return ParsePort(strValue, strOption == "--service-https-port" ? settings.m_nHttpsPort
                                                                           : settings.m_nHttpPort);
        case EKind::File:
            // Taken without a check; the empty text is a valid value and selects the system's
            // bundle.
            settings.m_strCaFile = strValue;
            return true;
        case EKind::Digest:
            return NormaliseDigest(
                strValue, strOption == "--dem-md5" ? settings.m_strDemMd5 : settings.m_strHdrMd5);
        case EKind::Seconds: {
            // One second to a day: an attempt without any bound is what this
            // setting is there to prevent.
            int nSeconds = 0;
            const char* pEnd = strValue.data() + strValue.size();
            auto [p, ec] = std::from_chars(strValue.data(), pEnd, nSeconds);
            if (ec != std::errc() || p != pEnd || nSeconds < 1 || nSeconds > 86400) return false;
            settings.m_nTextTimeLimitSeconds = nSeconds;
            return true;
        }
        case EKind::Count: {
            // More connections than this to one server would be rude to it.
            constexpr int kMostTransfers = 16;
            int nCount = 0;
            const char* pEnd = strValue.data() + strValue.size();
            auto [p, ec] = std::from_chars(strValue.data(), pEnd, nCount);
            if (ec != std::errc() || p != pEnd || nCount < 1 || nCount > kMostTransfers) {
                return false;
            }
            settings.m_nParallelTransfers = nCount;
            return true;
        }
        case EKind::Size:
            return ParseByteSize(strValue, strOption == "--cache-limit"
                                               ? settings.m_nCacheLimitBytes
                                               : settings.m_nMeteredLimitBytes);
    }
    // Reached only by a kind that has no case above.
    return false;
}

// Leaves out the port that the URL scheme implies: port 443 with default 443 gives "host", port
// 8443 gives "host:8443".
std::string HostAndPort(const std::string& strHost, int nPort, int nDefaultPort) {
    if (nPort == nDefaultPort) return strHost;
    return strHost + ":" + std::to_string(nPort);
}

bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. '&' is 0x26, giving
// high digit 2 and low digit 6, hence "%26".
std::string PercentEncode(const std::string& str) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strResult;
    // The bytes must be unsigned here: with a signed char, c >> 4 could be negative and index
    // before kHex.
    for (unsigned char c : str) {
        if (IsUnreserved(c)) {
            strResult += static_cast<char>(c);
        } else {
            strResult += '%';
            strResult += kHex[c >> 4];
            strResult += kHex[c & 15];
        }
    }
    return strResult;
}

}  // namespace

std::string CServiceSettings::LookupUrl(const std::string& strSerial) const {
    return "https://" + HostAndPort(m_strServiceHost, m_nHttpsPort, 443) +
           "/updatemanager/checkproduct.php?map=" + PercentEncode(strSerial);
}

std::string CServiceSettings::UpdateInfoBase() const {
    return "http://" + HostAndPort(m_strServiceHost, m_nHttpPort, 80) + "/updatemanager/";
}

std::string CServiceSettings::ElevationUrl(const std::string& strFile) const {
    // The data host may already carry its port, so HostAndPort is not used. strFile goes in
    // unescaped and must already be fit for a URL path.
    return "http://" + m_strDataHost + "/iPhone/" + strFile;
}

CServiceSettings DefaultServiceSettings() {
    CServiceSettings settings;
    // Hosts and ports from the build bypass the checks in Assign, so the macros must hold values
    // that would pass them.
    settings.m_strServiceHost = KESTREL_DEFAULT_SERVICE_HOST;
    settings.m_nHttpsPort = KESTREL_DEFAULT_SERVICE_HTTPS_PORT;
    settings.m_nHttpPort = KESTREL_DEFAULT_SERVICE_HTTP_PORT;
    settings.m_strDataHost = KESTREL_DEFAULT_DATA_HOST;
    settings.m_strCaFile = KESTREL_DEFAULT_CA_FILE;
    NormaliseDigest(KESTREL_DEFAULT_DEM_MD5, settings.m_strDemMd5);
    NormaliseDigest(KESTREL_DEFAULT_HDR_MD5, settings.m_strHdrMd5);
    return settings;
}

void ApplyEnvironment(CServiceSettings& settings,
                      const std::function<const char*(const char*)>& getEnv,
                      std::string* pstrWarnings) {
    for (const auto& info : kSettings) {
        // An empty getEnv function means no variables at all. A variable that is set but empty is
        // not skipped: it clears the CA file or a digest, and is a bad value for a host or a port.
        const char* szValue = getEnv ? getEnv(info.szEnv) : nullptr;
        if (szValue == nullptr) continue;
        if (!Assign(settings, info, szValue) && pstrWarnings != nullptr) {
            *pstrWarnings += std::string(info.szEnv) + ": bad value ignored\n";
        }
    }
}

bool ApplyOption(CServiceSettings& settings, const std::string& strOption,
                 const std::string& strValue, std::string& strError) {
    const CSettingInfo* pInfo = FindSetting(strOption);
    if (pInfo == nullptr) {
        strError = "unknown option " + strOption;
        return false;
    }
    // strError is written only on failure, so callers should look at it only after false.
    if (!Assign(settings, *pInfo, strValue)) {
        strError = "bad value for " + strOption + ": " + strValue;
        return false;
    }
    return true;
}

bool IsSettingsOption(const std::string& strOption) { return FindSetting(strOption) != nullptr; }

std::vector<CSettingsOption> SettingsOptions() {
    std::vector<CSettingsOption> options;
    for (const auto& info : kSettings) {
        options.push_back(
            {info.szOption, info.szArg, std::string(info.szHelp) + " (" + info.szEnv + ")"});
    }
    return options;
}

std::string SettingsOptionsHelp() {
    // "  --option ARG" and then its help from column 22, wrapped within 80
    // columns; an option too long for its column puts the help below it.
    constexpr std::size_t kHelpColumn = 22;
    constexpr std::size_t kWidth = 80;
    std::string strHelp;
    for (const CSettingsOption& option : SettingsOptions()) {
        std::string strLine = "  " + option.strName + " " + option.strArgument;
        // Two spaces must fit between the option and its help. "  --ca-file FILE" is 16 long and
        // 18 fits within 22, so its help starts on the same line; "  --service-host NAME" is 21
        // and 23 does not, so it gets a line of its own.
        if (strLine.size() + 2 > kHelpColumn) {
            strHelp += strLine + "\n";
            strLine.clear();
        }
        std::istringstream words(option.strHelp);
        std::string strWord;
        bool bFirst = true;
        while (words >> strWord) {
            // The 1 is the space before the word. The first word of a line is not tested, so a
            // word too long for the width still gets placed instead of wrapping forever.
            if (!bFirst && strLine.size() + 1 + strWord.size() > kWidth) {
                strHelp += strLine + "\n";
                strLine.clear();
                // Makes the next line start with padding to the help column instead of a single
                // space.
                bFirst = true;
            }
            if (bFirst)
                strLine.resize(kHelpColumn, ' ');
            else
                strLine += ' ';
            strLine += strWord;
            bFirst = false;
        }
        strHelp += strLine + "\n";
    }
    return strHelp;
}
