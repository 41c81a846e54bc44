#pragma once
// What a request path of the service stands for in the catalogue folder: a
// file streamed from disk, a template filled in memory, or an error page.

#include <cstdint>
#include <memory>
#include <string>

// An open catalogue file, read at any offset by several requests at once.
class CCatalogueFile {
public:
    explicit CCatalogueFile(int nFd) : m_nFd(nFd) {}
    ~CCatalogueFile();
    CCatalogueFile(const CCatalogueFile&) = delete;
    CCatalogueFile& operator=(const CCatalogueFile&) = delete;
    // Bytes read (0 at the end), -1 on a read error.
    long ReadAt(std::int64_t nOffset, char* pBuffer, std::size_t nLength) const;

private:
    int m_nFd;
};

struct CBody {
    int m_nStatus = 200;
    std::string m_strContentType;
    std::int64_t m_nSize = 0;
    // Either a file (streamed, never held in memory) or a text.
    std::shared_ptr<const CCatalogueFile> m_pFile;
    std::string m_strText;

    long ReadAt(std::int64_t nOffset, char* pBuffer, std::size_t nLength) const;
};

// What "@HTTP_BASE@", "@HTTPS_BASE@" and "@DATA_HOST@" stand for in templates.
struct CTemplateValues {
    std::string m_strHttpBase;
    std::string m_strHttpsBase;
    std::string m_strDataHost;
};

// The body for a GET of strPath (decoded, without the query). strMapParam is
// the decoded "map" value of the query, used by the product lookup.
CBody ResolveCatalogueBody(const std::string& strWwwDir, const std::string& strPath,
                           const std::string& strMapParam, const CTemplateValues& values);

// A small HTML page for an error status.
CBody ErrorBody(int nStatus);
