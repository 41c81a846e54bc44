#include "update/update_info_reader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

#include "support/text_utils.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// True when ".." stands alone between separators (either kind) or at an end:
// such a path would climb out of the destination folder.
bool HasDotDotComponent(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The device's own file system takes a backslash as a separator, so one in a
// name from the service separates folders here too.
std::string ToSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The folder below the destination for an install class; backslashes from
// the document are still in it.
std::string ClassFolder(const std::string& strClass, const std::string& strInstallPath,
                        bool& bMap) {
    bMap = EqualsNoCase(strClass, "map");
    if (bMap) return "/maps" + ReplaceAll(strInstallPath, "$MAPPATH$", "") + "/";
    if (EqualsNoCase(strClass, "aip")) return "/maps/aip/";
    if (EqualsNoCase(strClass, "fpk")) return "/maps/fpk/";
    if (EqualsNoCase(strClass, "data")) return "/waypoints/";
    if (EqualsNoCase(strClass, "airspaces")) return "/data/airspaces/";
    if (EqualsNoCase(strClass, "cry")) return "/data/detailafl/";
    return "/";
}

// The C library's reading of a decimal number (white space, sign, digits up
// to the first other character, 0 without digits); out-of-range values
// saturate instead of wrapping.
std::int64_t ReadDecimal(const std::string& text) {
    return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
    return a + b;
}

void AppendItem(CUpdateInfoReader& r) {
    bool bMap = false;
    const std::string strFolder = ClassFolder(r.m_strItemClass, r.m_strDefaultInstallPath, bMap);
    // The device expects the airfield list under its public name.
    const std::string strFile =
        EqualsNoCase(r.m_strItemId, "edairfields.pts") ? "edpublic.pts" : r.m_strItemId;
    if (HasDotDotComponent(strFolder) || HasDotDotComponent(strFile)) return;

    DLITEM item;
    item.strPath = r.m_strDestPath + ToSlashes(strFolder) + ToSlashes(strFile);
    item.strURL = ReplaceAll(ReplaceAll(r.m_strRootURL, "&#38;", "&"), "$item$", r.m_strItemId);
    item.strHash = r.m_strActualHash;
    item.strName = r.m_strLogicalName;
    item.strTimestamp = r.m_strActualFileTimestamp;
    item.strClass = r.m_strItemClass;
    item.nSize = r.m_nUpdateSize;
    item.bMap = bMap;
    r.m_items.push_back(std::move(item));
    r.m_nTotalSize = SaturatingAdd(r.m_nTotalSize, r.m_nUpdateSize);
}

void StartElement(CUpdateInfoReader& r, const XML_Char* name, const XML_Char** atts) {
    r.m_strCharData.clear();
    if (EqualsNoCase(name, "updateinfos")) {
        for (const XML_Char** a = atts; a && a[0]; a += 2) {
            if (EqualsNoCase(a[0], "rootURL")) r.m_strRootURL = a[1];
            if (EqualsNoCase(a[0], "DefaultInstallPath")) r.m_strDefaultInstallPath = a[1];
        }
    } else if (EqualsNoCase(name, "updateinfo")) {
        for (const XML_Char** a = atts; a && a[0]; a += 2) {
            if (EqualsNoCase(a[0], "id")) r.m_strItemId = a[1];
            if (EqualsNoCase(a[0], "class")) r.m_strItemClass = a[1];
        }
        r.m_strActualHash.clear();
        r.m_strLogicalName.clear();
        r.m_nUpdateSize = 0;
    }
}

void EndElement(CUpdateInfoReader& r, const XML_Char* name) {
    if (EqualsNoCase(name, "ActualHash")) {
        r.m_strActualHash = r.m_strCharData;
    } else if (EqualsNoCase(name, "UpdateSize")) {
        r.m_nUpdateSize = ReadDecimal(r.m_strCharData);
    } else if (EqualsNoCase(name, "LogicalName")) {
        r.m_strLogicalName = r.m_strCharData;
    } else if (EqualsNoCase(name, "ActualFileTimestamp")) {
        r.m_strActualFileTimestamp = r.m_strCharData;
    } else if (EqualsNoCase(name, "updateinfo")) {
        AppendItem(r);
    }
}

// Exceptions must not unwind through Expat's C frames: a handler that fails
// (out of memory) stops the parse, which then reports an error.
template <typename F>
void Guarded(void* pContext, F&& body) {
    auto& r = *static_cast<CUpdateInfoReader*>(pContext);
    try {
        body(r);
    } catch (...) {
        if (r.m_hParser) XML_StopParser(r.m_hParser, XML_FALSE);
    }
}

struct CParserDeleter {
    void operator()(XML_Parser h) const { XML_ParserFree(h); }
};
using CParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, CParserDeleter>;

// Feeds the bytes in as few calls as XML_Parse's int length allows; the last
// call is marked final.
bool FeedAll(XML_Parser h, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t nLeft = bytes.size();
    do {
        const int n = static_cast<int>(std::min<std::size_t>(nLeft, INT_MAX));
        nLeft -= static_cast<std::size_t>(n);
        if (XML_Parse(h, p, n, nLeft == 0 ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) return false;
        p += n;
    } while (nLeft > 0);
    return true;
}

std::string ErrorText(XML_Error code, unsigned long nLine) {
    const XML_LChar* text = XML_ErrorString(code);
    return std::string(text ? text : "unknown error") + " at line " + std::to_string(nLine) + "\n";
}

}  // namespace

CUpdateInfoReader::CUpdateInfoReader(std::vector<DLITEM>& items, std::int64_t& nTotalSize,
                                     const std::string& strDestPath)
    : m_items(items), m_nTotalSize(nTotalSize), m_strDestPath(strDestPath) {}

void XMLCALL OnUpdateInfoStartElement(void* pContext, const XML_Char* name, const XML_Char** atts) {
    Guarded(pContext, [&](CUpdateInfoReader& r) { StartElement(r, name, atts); });
}

void XMLCALL OnUpdateInfoEndElement(void* pContext, const XML_Char* name) {
    Guarded(pContext, [&](CUpdateInfoReader& r) { EndElement(r, name); });
}

void XMLCALL OnUpdateInfoCharacterData(void* pContext, const XML_Char* text, int nLength) {
    Guarded(pContext, [&](CUpdateInfoReader& r) {
        if (nLength > 0) r.m_strCharData.append(text, static_cast<std::size_t>(nLength));
    });
}

bool ParseUpdateInfoDocument(CUpdateInfoReader& reader, const std::string& bytes,
                             std::string& strErrorText) {
    try {
        CParserPtr parser(XML_ParserCreate(nullptr));
        if (!parser) {
            strErrorText = ErrorText(XML_ERROR_NO_MEMORY, 0);
            return false;
        }
        XML_SetUserData(parser.get(), &reader);
        XML_SetElementHandler(parser.get(), OnUpdateInfoStartElement, OnUpdateInfoEndElement);
        XML_SetCharacterDataHandler(parser.get(), OnUpdateInfoCharacterData);

        reader.m_hParser = parser.get();
        const bool bOk = FeedAll(parser.get(), bytes);
        reader.m_hParser = nullptr;
        if (!bOk) {
            strErrorText =
                ErrorText(XML_GetErrorCode(parser.get()), XML_GetCurrentLineNumber(parser.get()));
        }
        return bOk;
    } catch (...) {
        reader.m_hParser = nullptr;
        strErrorText = ErrorText(XML_ERROR_NO_MEMORY, 0);
        return false;
    }
}
