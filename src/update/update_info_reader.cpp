#include "update/update_info_reader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <type_traits>

#include "support/item_class.h"
#include "support/log_file.h"
#include "support/size_math.h"
#include "support/text_utils.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// True when ".." stands alone between separators (either kind) or at an end:
// such a path would climb out of the destination folder.
bool HasDotDotComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// True when the last component of the path is a name, not empty or ".".
bool NamesAFile(std::string_view path) {
    std::size_t nStart = path.size();
    while (nStart > 0 && !IsSeparator(path[nStart - 1])) --nStart;
    const std::string_view last = path.substr(nStart);
    return !last.empty() && last != ".";
}

// The device's own file system takes a backslash as a separator, so one in a
// name from the service separates folders here too.
void AppendWithSlashes(std::string& strOut, std::string_view path) {
    const std::size_t nStart = strOut.size();
    strOut.append(path);
    for (std::size_t i = nStart; i < strOut.size(); ++i) {
        if (strOut[i] == '\\') strOut[i] = '/';
    }
}

// The folder below the destination for an install class; backslashes from
// the document are still in it.
std::string ClassFolder(const CItemClass& itemClass, const std::string& strInstallPath) {
    std::string strFolder(itemClass.strFolder);
    if (itemClass.bMap) strFolder += ReplaceAll(strInstallPath, "$MAPPATH$", "") + "/";
    return strFolder;
}

// The C library's reading of a decimal number (white space, sign, digits up
// to the first other character, 0 without digits); out-of-range values
// saturate instead of wrapping.
std::int64_t ReadDecimal(const std::string& text) {
    return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// Stops the parse as an error that names `pszWhy`; the first reason stays.
void Refuse(CUpdateInfoReader& r, const char* pszWhy) noexcept {
    if (!r.m_pszRefusal) r.m_pszRefusal = pszWhy;
    if (r.m_hParser) XML_StopParser(r.m_hParser, XML_FALSE);
}

// False (and the parse stopped) when the element's text was longer than the
// reader keeps; then it is not taken.
bool CharDataWhole(CUpdateInfoReader& r) {
    if (!r.m_bCharDataCut) return true;
    Refuse(r, "element text too long");
    return false;
}

// The collected text of an element whose value is taken; false (and the parse
// stopped) when the element's text was longer than the reader keeps.
bool TakeCharData(CUpdateInfoReader& r, std::string& strValue) {
    if (!CharDataWhole(r)) return false;
    strValue = r.m_strCharData;
    return true;
}

// The root URL's pieces between its "$item$" marks, for the root URL as it
// now stands.
const std::vector<std::string>& RootUrlPieces(CUpdateInfoReader& r) {
    CUpdateInfoReader::CDerived& d = r.m_derived;
    if (d.urlPieces.empty() || d.strRootURL != r.m_strRootURL) {
        d.urlPieces.clear();
        const std::string strRoot = ReplaceAll(r.m_strRootURL, "&#38;", "&");
        // Cut where ReplaceAll would replace: left to right, not overlapping.
        const std::string_view mark = "$item$";
        std::size_t nFrom = 0;
        for (std::size_t nAt = strRoot.find(mark); nAt != std::string::npos;
             nAt = strRoot.find(mark, nFrom)) {
            d.urlPieces.push_back(strRoot.substr(nFrom, nAt - nFrom));
            nFrom = nAt + mark.size();
        }
        d.urlPieces.push_back(strRoot.substr(nFrom));
        d.strRootURL = r.m_strRootURL;
    }
    return d.urlPieces;
}

// The install folder of the current record's class and install path.
const CUpdateInfoReader::CDerived& RecordFolder(CUpdateInfoReader& r) {
    CUpdateInfoReader::CDerived& d = r.m_derived;
    if (!d.bFolderKnown || d.strClass != r.m_strItemClass ||
        d.strInstallPath != r.m_strDefaultInstallPath) {
        d.bFolderKnown = false;
        const CItemClass& itemClass = ItemClassOf(r.m_strItemClass);
        const std::string strFolder = ClassFolder(itemClass, r.m_strDefaultInstallPath);
        d.bFolderClimbs = HasDotDotComponent(strFolder);
        d.strFolder.clear();
        AppendWithSlashes(d.strFolder, strFolder);
        d.bMap = itemClass.bMap;
        d.strClass = r.m_strItemClass;
        d.strInstallPath = r.m_strDefaultInstallPath;
        d.bFolderKnown = true;
    }
    return d;
}

void AppendItem(CUpdateInfoReader& r) {
    const CUpdateInfoReader::CDerived& folder = RecordFolder(r);
    // The device expects the airfield list under its public name.
    const std::string_view file = EqualsNoCase(r.m_strItemId, "edairfields.pts")
                                      ? std::string_view("edpublic.pts")
                                      : std::string_view(r.m_strItemId);
    // A record that climbs out of its folder, or names no file (an empty id,
    // or one ending in a separator or "." names a folder, and its partial
    // file would be a hidden ".part" in it), is left out; the log says so.
    if (folder.bFolderClimbs || HasDotDotComponent(file) || !NamesAFile(file)) {
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: record '%s' of class '%s' names no file below the "
             "device folder; left out\n",
             r.m_strItemId.c_str(), r.m_strItemClass.c_str());
        return;
    }

    DLITEM item;
    item.strPath.reserve(r.m_strDestPath.size() + folder.strFolder.size() + file.size());
    item.strPath += r.m_strDestPath;
    item.strPath += folder.strFolder;
    AppendWithSlashes(item.strPath, file);
    const std::vector<std::string>& pieces = RootUrlPieces(r);
    std::size_t nUrl = (pieces.size() - 1) * r.m_strItemId.size();
    for (const std::string& strPiece : pieces) nUrl += strPiece.size();
    item.strURL.reserve(nUrl);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) item.strURL += r.m_strItemId;
        item.strURL += pieces[i];
    }
    item.strHash = r.m_strActualHash;
    item.strName = r.m_strLogicalName;
    item.strTimestamp = r.m_strActualFileTimestamp;
    item.strClass = r.m_strItemClass;
    // A negative size (as a revocation may carry) counts as no bytes, and
    // the total saturates, so that no document can wrap the run's counts.
    item.nSize = NonNegativeSize(r.m_nUpdateSize);
    item.bMap = folder.bMap;
    r.m_items.push_back(std::move(item));
    r.m_nTotalSize = SaturatingAddSize(r.m_nTotalSize, r.m_items.back().nSize);
}

// The names are compared as views: no copy per element.
void StartElement(CUpdateInfoReader& r, const XML_Char* name, const XML_Char** atts) {
    r.m_strCharData.clear();
    r.m_bCharDataCut = false;
    const std::string_view element(name);
    if (EqualsNoCase(element, "updateinfos")) {
        for (const XML_Char** a = atts; a && a[0]; a += 2) {
            const std::string_view attribute(a[0]);
            if (EqualsNoCase(attribute, "rootURL")) r.m_strRootURL = a[1];
            if (EqualsNoCase(attribute, "DefaultInstallPath")) r.m_strDefaultInstallPath = a[1];
        }
    } else if (EqualsNoCase(element, "updateinfo")) {
        for (const XML_Char** a = atts; a && a[0]; a += 2) {
            const std::string_view attribute(a[0]);
            if (EqualsNoCase(attribute, "id")) r.m_strItemId = a[1];
            if (EqualsNoCase(attribute, "class")) r.m_strItemClass = a[1];
        }
        r.m_strActualHash.clear();
        r.m_strLogicalName.clear();
        r.m_nUpdateSize = 0;
    }
}

void EndElement(CUpdateInfoReader& r, const XML_Char* name) {
    const std::string_view element(name);
    if (EqualsNoCase(element, "ActualHash")) {
        TakeCharData(r, r.m_strActualHash);
    } else if (EqualsNoCase(element, "UpdateSize")) {
        if (CharDataWhole(r)) r.m_nUpdateSize = ReadDecimal(r.m_strCharData);
    } else if (EqualsNoCase(element, "LogicalName")) {
        TakeCharData(r, r.m_strLogicalName);
    } else if (EqualsNoCase(element, "ActualFileTimestamp")) {
        TakeCharData(r, r.m_strActualFileTimestamp);
    } else if (EqualsNoCase(element, "updateinfo")) {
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
        Refuse(r, XML_ErrorString(XML_ERROR_NO_MEMORY));
    }
}

// Text beyond the limit is dropped; an element whose value is taken then
// stops the parse at its end (TakeCharData).
void AppendCharData(CUpdateInfoReader& r, const XML_Char* text, int nLength) {
    if (nLength <= 0 || r.m_bCharDataCut) return;
    const std::size_t nRoom = kMaxElementTextBytes - r.m_strCharData.size();
    const std::size_t nBytes = static_cast<std::size_t>(nLength);
    if (nBytes > nRoom) r.m_bCharDataCut = true;
    r.m_strCharData.append(text, std::min(nBytes, nRoom));
}

void XMLCALL OnDoctypeDecl(void* pContext, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Guarded(pContext, [](CUpdateInfoReader& r) { Refuse(r, "document type declaration refused"); });
}

void XMLCALL OnEntityDecl(void* pContext, const XML_Char*, int, const XML_Char*, int,
                          const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    Guarded(pContext, [](CUpdateInfoReader& r) { Refuse(r, "entity declaration refused"); });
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

std::string ErrorText(const std::string& strWhat, unsigned long nLine) {
    return strWhat + " at line " + std::to_string(nLine) + "\n";
}

std::string ErrorText(XML_Error code, unsigned long nLine) {
    const XML_LChar* text = XML_ErrorString(code);
    return ErrorText(text ? text : "unknown error", nLine);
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
    Guarded(pContext, [&](CUpdateInfoReader& r) { AppendCharData(r, text, nLength); });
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
        // No external DTD or parameter entity is ever read, and a document
        // that declares a DTD or an entity stops at the declaration.
        XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetDoctypeDeclHandler(parser.get(), OnDoctypeDecl, nullptr);
        XML_SetEntityDeclHandler(parser.get(), OnEntityDecl);

        reader.m_pszRefusal = nullptr;
        reader.m_hParser = parser.get();
        const bool bOk = FeedAll(parser.get(), bytes);
        reader.m_hParser = nullptr;
        if (!bOk) {
            const unsigned long nLine = XML_GetCurrentLineNumber(parser.get());
            strErrorText = reader.m_pszRefusal ? ErrorText(reader.m_pszRefusal, nLine)
                                               : ErrorText(XML_GetErrorCode(parser.get()), nLine);
        }
        return bOk;
    } catch (...) {
        reader.m_hParser = nullptr;
        strErrorText = ErrorText(XML_ERROR_NO_MEMORY, 0);
        return false;
    }
}
