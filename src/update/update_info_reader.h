#pragma once
// Reads an update-info document: the Expat handlers that turn every
// <updateinfo> element into one DLITEM on the run's item list.
//
// The parse state outlives a document on purpose: an element that lacks a
// child or an attribute takes the value of the item before it (of an earlier
// document or run too), which is how the service writes its documents.

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/dlitem.h"

// Longest text of one element that the reader takes; the texts it uses are
// a digest, a number, a name and a date.
inline constexpr std::size_t kMaxElementTextBytes = 64 * 1024;

struct CUpdateInfoReader {
    // The reader appends to `items`, adds to `nTotalSize` and reads
    // `strDestPath` at every record; all three belong to the run and must
    // outlive the reader.
    CUpdateInfoReader(std::vector<DLITEM>& items, std::int64_t& nTotalSize,
                      const std::string& strDestPath);

    std::string m_strRootURL;
    std::string m_strDefaultInstallPath;
    std::string m_strCharData;
    std::string m_strItemId;
    std::string m_strItemClass;
    std::string m_strActualHash;
    std::string m_strLogicalName;
    std::string m_strActualFileTimestamp;
    std::int64_t m_nUpdateSize = 0;
    // More text came for the current element than kMaxElementTextBytes; the
    // rest was not kept.
    bool m_bCharDataCut = false;

    std::vector<DLITEM>& m_items;
    std::int64_t& m_nTotalSize;
    const std::string& m_strDestPath;

    // The parser the handlers run under, so that a handler that cannot go on
    // can stop it; null outside ParseUpdateInfoDocument.
    XML_Parser m_hParser = nullptr;
    // Why a handler stopped the parser, for the error text; null otherwise.
    // A fixed text, so that recording it cannot fail.
    const char* m_pszRefusal = nullptr;

    // What every record of a document shares, worked out once for the
    // values it came from (a document of thousands of records repeats them):
    // the root URL with "&#38;" read as "&", cut at every "$item$"; and the
    // folder of a class and install path, with slashes, and whether it
    // climbs out of the device folder.
    struct CDerived {
        std::string strRootURL;
        std::vector<std::string> urlPieces;
        std::string strClass;
        std::string strInstallPath;
        std::string strFolder;
        bool bFolderKnown = false;
        bool bFolderClimbs = false;
        bool bMap = false;
    };
    CDerived m_derived;
};

// The three handlers; the context is the CUpdateInfoReader.
void XMLCALL OnUpdateInfoStartElement(void* pContext, const XML_Char* name, const XML_Char** atts);
void XMLCALL OnUpdateInfoEndElement(void* pContext, const XML_Char* name);
void XMLCALL OnUpdateInfoCharacterData(void* pContext, const XML_Char* text, int nLength);

// Parses one whole document, given as the bytes that arrived, with a fresh
// parser (the document's declaration or byte-order mark chooses the encoding,
// UTF-8 by default). Records completed before an error stay on the list.
// A document type declaration (and so any entity declaration) is refused as
// an error: update-info documents have no use for one, and entities would let
// a small document expand without bound. So is a digest, size, name or date
// text longer than kMaxElementTextBytes.
// Returns false on an error with strErrorText set to
// "<error text> at line <n>\n"; strErrorText is left alone on success.
bool ParseUpdateInfoDocument(CUpdateInfoReader& reader, const std::string& bytes,
                             std::string& strErrorText);
