/*
 * Maps a request path to a response body. The path is checked as text first, then FindBody
 * resolves links, and only then is a file opened or a template read and filled in. A product
 * lookup takes its file name from the map parameter and falls back to a common reply. Files stay
 * open behind a shared pointer and are read on demand, while templates and error pages are held as
 * text; CBody::ReadAt hides the difference from the caller.
 */
#include "catalogue_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/text_utils.h"

namespace fs = std::filesystem;

namespace {

const std::string kLookupPath = "/updatemanager/checkproduct.php";
const std::string kLookupReplies = "/updatemanager/checkproduct/";
const std::string kUnknownSerial = "_unknown";
// Templates are small text documents; a huge one is a mistake in the catalogue.
constexpr std::uintmax_t kMaxTemplateBytes = 16 * 1024 * 1024;

// The extension is compared in lower case, so "A.XML" counts as XML; anything not listed is sent
// as plain bytes.
std::string ContentTypeFor(const std::string& strPath) {
    std::string strExt = fs::path(strPath).extension().string();
    std::transform(strExt.begin(), strExt.end(), strExt.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (strExt == ".xml") return "text/xml";
    if (strExt == ".txt") return "text/plain; charset=utf-8";
    if (strExt == ".htm" || strExt == ".html" || strExt == ".php")
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Only plain relative names below the root: no "..", no backslash, no NUL.
bool IsSafeRequestPath(const std::string& strPath) {
    if (strPath.empty() || strPath[0] != '/') return false;
    // Refuses two dots anywhere, so a harmless name such as "a..b" is turned away too.
    if (strPath.find("..") != std::string::npos) return false;
    return strPath.find('\\') == std::string::npos && strPath.find('\0') == std::string::npos;
}

// True when strFull, with its links resolved, still lies inside strRoot.
bool LiesInside(const std::string& strRoot, const std::string& strFull) {
    std::error_code ec;
    fs::path root = fs::canonical(strRoot, ec);
    if (ec) return false;
    // The weak form also accepts a path whose last parts do not exist, which is usual here: often
    // only one of the file and its template is there.
    fs::path full = fs::weakly_canonical(strFull, ec);
    if (ec) return false;
    // The slash keeps a sibling from matching: with the root /srv/www, /srv/www2/a must not count
    // as inside.
    std::string strRootText = root.string() + "/";
    return full.string().compare(0, strRootText.size(), strRootText) == 0;
}

// Letters, digits, '-', '_' and '.' only, so a name can't contain a separator; a leading dot is
// refused, which also rules out "." and "..".
bool IsPlainName(const std::string& strName) {
    return !strName.empty() && strName[0] != '.' &&
           std::all_of(strName.begin(), strName.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '.';
           });
}

bool OpenFileBody(const std::string& strFull, const std::string& strContentPath, CBody& body) {
    int nFd = open(strFull.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return false;
    // Takes over the descriptor before the checks below, so that each early return closes it.
    auto pFile = std::make_shared<const CCatalogueFile>(nFd);
    struct stat info {};
    // Opening a folder for reading succeeds, so the file type has to be checked separately. The
    // body is left untouched until this has passed.
    if (fstat(nFd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    body.m_nStatus = 200;
    body.m_strContentType = ContentTypeFor(strContentPath);
    body.m_nSize = info.st_size;
    body.m_pFile = std::move(pFile);
    return true;
}

bool TemplateBody(const std::string& strFull, const std::string& strContentPath,
                  const CTemplateValues& values, CBody& body) {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which is over the limit, so that
    // case is refused as well.
    if (!fs::is_regular_file(strFull, ec) || fs::file_size(strFull, ec) > kMaxTemplateBytes) {
        return false;
    }
    std::ifstream in(strFull, std::ios::binary);
    if (!in) return false;
    std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    strText = ReplaceAll(strText, "@HTTP_BASE@", values.m_strHttpBase);
    strText = ReplaceAll(strText, "@HTTPS_BASE@", values.m_strHttpsBase);
    strText = ReplaceAll(strText, "@DATA_HOST@", values.m_strDataHost);
    body.m_nStatus = 200;
    // Judged by the requested path, not the file on disk, whose ".in" ending would hide the real
    // type.
    body.m_strContentType = ContentTypeFor(strContentPath);
    // Measured after the replacements, as they change the length.
    body.m_nSize = static_cast<std::int64_t>(strText.size());
    body.m_strText = std::move(strText);
    return true;
}

// Outside is kept apart from No because it becomes 403 instead of 404 and stops the lookup from
// trying its fallback.
enum class EFound { Yes, No, Outside };

// The file itself, else its template; neither may lead out of the root.
EFound FindBody(const std::string& strWwwDir, const std::string& strRelative,
                const std::string& strContentPath, const CTemplateValues& values, CBody& body) {
    std::string strFull = strWwwDir + strRelative;
    std::string strTemplate = strFull + ".in";
    // Both candidates are checked before either is opened, so a template that links out of the
    // root blocks the request even if the plain file exists.
    if (!LiesInside(strWwwDir, strFull) || !LiesInside(strWwwDir, strTemplate)) {
        return EFound::Outside;
    }
    // The order gives a plain file precedence over a template of the same name.
    if (OpenFileBody(strFull, strContentPath, body) ||
        TemplateBody(strTemplate, strContentPath, values, body)) {
        return EFound::Yes;
    }
    return EFound::No;
}

CBody FoundOrError(EFound eFound, CBody body) {
    if (eFound == EFound::Outside) return ErrorBody(403);
    if (eFound == EFound::No) return ErrorBody(404);
    return body;
}

}  // namespace

CCatalogueFile::~CCatalogueFile() { close(m_nFd); }

long CCatalogueFile::ReadAt(std::int64_t nOffset, char* pBuffer, std::size_t nLength) const {
    // pread takes its own offset and leaves the descriptor's position alone, so simultaneous
    // readers don't disturb each other.
    ssize_t nRead = pread(m_nFd, pBuffer, nLength, static_cast<off_t>(nOffset));
    return static_cast<long>(nRead);
}

long CBody::ReadAt(std::int64_t nOffset, char* pBuffer, std::size_t nLength) const {
    if (m_pFile) return m_pFile->ReadAt(nOffset, pBuffer, nLength);
    if (nOffset < 0 || nOffset >= static_cast<std::int64_t>(m_strText.size())) return 0;
    // Cuts the count to what is left: from a text of 10 bytes, offset 8 and length 100 give 2.
    // Offsets outside the text have already returned 0, so the subtraction cannot wrap.
    std::size_t nCount = std::min(nLength, m_strText.size() - static_cast<std::size_t>(nOffset));
    std::copy_n(m_strText.data() + nOffset, nCount, pBuffer);
    return static_cast<long>(nCount);
}

CBody ErrorBody(int nStatus) {
    CBody body;
    body.m_nStatus = nStatus;
    body.m_strContentType = "text/html";
    body.m_strText = "<html><head><title>Error " + std::to_string(nStatus) +
                     "</title></head><body><h1>Error " + std::to_string(nStatus) +
                     "</h1></body></html>\n";
    body.m_nSize = static_cast<std::int64_t>(body.m_strText.size());
    return body;
}

CBody ResolveCatalogueBody(const std::string& strWwwDir, const std::string& strPath,
                           const std::string& strMapParam, const CTemplateValues& values) {
    if (!IsSafeRequestPath(strPath)) return ErrorBody(403);
    CBody body;
    if (strPath == kLookupPath) {
        // A missing or unsuitable map value is not an error: it gets the reply for unknown
        // serials.
        std::string strSerial = IsPlainName(strMapParam) ? strMapParam : kUnknownSerial;
        EFound eFound = FindBody(strWwwDir, kLookupReplies + strSerial, strPath, values, body);
        // A second search makes sense only if a different name was tried first.
        if (eFound == EFound::No && strSerial != kUnknownSerial) {
            eFound = FindBody(strWwwDir, kLookupReplies + kUnknownSerial, strPath, values, body);
        }
        return FoundOrError(eFound, std::move(body));
    }
    // Folders have no index page. Without this check, "/x/" would go on to look for a template
    // called "/x/.in".
    if (EndsWith(strPath, "/")) return ErrorBody(404);
    EFound eFound = FindBody(strWwwDir, strPath, strPath, values, body);
    return FoundOrError(eFound, std::move(body));
}
