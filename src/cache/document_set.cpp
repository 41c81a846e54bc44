#include "cache/document_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "cache/store_files.h"
#include "cache/store_key.h"

namespace {

constexpr const char* kHeader = "kestrel-kept-documents 1\n";
constexpr const char* kDocumentsFolder = "documents";
constexpr const char* kSetFile = "set";
constexpr std::size_t kMaxSerialBytes = 64;
// Each text of a set arrived through a fetch bounded far below this; a file
// larger than that is not ours.
constexpr std::int64_t kMaxSetBytes = std::int64_t{256} << 20;

// The folder of strSerial below documents/; -1 when it is not there (or
// cannot be made with bCreate). The folders made are flushed into their
// parents, so that a set renamed into place is found after a crash.
int OpenSerialFolder(const std::string& strStore, const std::string& strSerial, bool bCreate) {
    if (!IsKeepableSerial(strSerial)) {
        errno = EINVAL;
        return -1;
    }
    const CStoreFd root(OpenStoreRoot(strStore, bCreate));
    if (!root.IsValid()) return -1;
    const CStoreFd documents(OpenStoreFolder(root.Get(), kDocumentsFolder, bCreate));
    if (!documents.IsValid() || (bCreate && ::fsync(root.Get()) != 0)) return -1;
    CStoreFd serial(OpenStoreFolder(documents.Get(), strSerial, bCreate));
    if (!serial.IsValid() || (bCreate && ::fsync(documents.Get()) != 0)) return -1;
    return serial.Release();
}

void AppendField(std::string& out, std::string_view name, std::string_view bytes) {
    out.append(name);
    out += ' ';
    out += std::to_string(bytes.size());
    out += '\n';
    out.append(bytes);
    out += '\n';
}

std::string SetText(const std::string& strSerial, const CDocumentSet& set) {
    std::string out = kHeader;
    AppendField(out, "serial", strSerial);
    AppendField(out, "lookup-reply", set.strLookupReply);
    AppendField(out, "licence-url", set.strLicenceUrl);
    AppendField(out, "licence", set.strLicenceText);
    out += "documents " + std::to_string(set.documents.size()) + "\n";
    for (const CKeptDocument& document : set.documents) {
        AppendField(out, "url", document.strUrl);
        AppendField(out, "class", document.strClass);
        AppendField(out, "body", document.strBytes);
    }
    return out + "end\n";
}

// Reads the fields of a set's text in their order; any departure fails.
class CSetReader {
public:
    explicit CSetReader(std::string_view text) : m_text(text) {}

    // "name <n>\n": n, and the position after the line.
    std::optional<std::size_t> Number(std::string_view name) {
        if (m_text.substr(m_nPos, name.size()) != name) return std::nullopt;
        std::size_t nPos = m_nPos + name.size();
        if (nPos >= m_text.size() || m_text[nPos] != ' ') return std::nullopt;
        ++nPos;
        std::size_t nValue = 0;
        const std::size_t nStart = nPos;
        // Twelve digits are more than any set holds, and cannot overflow.
        while (nPos < m_text.size() && m_text[nPos] >= '0' && m_text[nPos] <= '9') {
            if (nPos - nStart == kMaxDigits) return std::nullopt;
            nValue = nValue * 10 + static_cast<std::size_t>(m_text[nPos] - '0');
            ++nPos;
        }
        if (nPos == nStart || nPos >= m_text.size() || m_text[nPos] != '\n') return std::nullopt;
        m_nPos = nPos + 1;
        return nValue;
    }
    bool Field(std::string_view name, std::string& out) {
        const std::optional<std::size_t> nBytes = Number(name);
        if (!nBytes || *nBytes >= m_text.size() - m_nPos) return false;
        if (m_text[m_nPos + *nBytes] != '\n') return false;
        out.assign(m_text.substr(m_nPos, *nBytes));
        m_nPos += *nBytes + 1;
        return true;
    }
    bool Literal(std::string_view literal) {
        if (m_text.substr(m_nPos, literal.size()) != literal) return false;
        m_nPos += literal.size();
        return true;
    }
    bool AtEnd() const { return m_nPos == m_text.size(); }

private:
    static constexpr std::size_t kMaxDigits = 12;
    std::string_view m_text;
    std::size_t m_nPos = 0;
};

bool ParseSet(std::string_view text, const std::string& strSerial, CDocumentSet& set) {
    CSetReader reader(text);
    std::string strNamed;
    if (!reader.Literal(kHeader) || !reader.Field("serial", strNamed) || strNamed != strSerial ||
        !reader.Field("lookup-reply", set.strLookupReply) ||
        !reader.Field("licence-url", set.strLicenceUrl) ||
        !reader.Field("licence", set.strLicenceText)) {
        return false;
    }
    const std::optional<std::size_t> nDocuments = reader.Number("documents");
    // Each document takes more than a byte of the file.
    if (!nDocuments || *nDocuments > text.size()) return false;
    set.documents.resize(*nDocuments);
    for (CKeptDocument& document : set.documents) {
        if (!reader.Field("url", document.strUrl) || !reader.Field("class", document.strClass) ||
            !reader.Field("body", document.strBytes)) {
            return false;
        }
    }
    return reader.Literal("end\n") && reader.AtEnd();
}

bool ReadWhole(int nFd, std::string& out) {
    struct stat info {};
    if (::fstat(nFd, &info) != 0) return false;
    if (info.st_size > kMaxSetBytes) {
        errno = EFBIG;
        return false;
    }
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t nDone = 0;
    while (nDone < out.size()) {
        const ssize_t nRead =
            ::pread(nFd, out.data() + nDone, out.size() - nDone, static_cast<off_t>(nDone));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return false;
        nDone += static_cast<std::size_t>(nRead);
    }
    return true;
}

// Writes the text into a new temporary file of nFolder and renames it over
// the set once its bytes are on the disk. The caller holds the folder's lock.
bool PlaceSet(int nFolder, const std::string& strText) {
    const std::string strTemp = NewTempFileName();
    if (strTemp.empty()) return false;
    CStoreFd file(::openat(nFolder, strTemp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsValid()) return false;
    bool bWritten =
        WriteAll(file.Get(), strText.data(), strText.size()) && ::fdatasync(file.Get()) == 0;
    int nErrno = errno;
    if (::close(file.Release()) != 0 && bWritten) {
        bWritten = false;
        nErrno = errno;
    }
    // The rename replaces a file or a link named "set", never what a link
    // points at; a folder of that name stays and the set is not kept.
    if (bWritten && ::renameat(nFolder, strTemp.c_str(), nFolder, kSetFile) == 0) {
        return ::fsync(nFolder) == 0;
    }
    if (bWritten) nErrno = errno;
    ::unlinkat(nFolder, strTemp.c_str(), 0);
    errno = nErrno;
    return false;
}

}  // namespace

bool IsKeepableSerial(std::string_view serial) {
    if (serial.empty() || serial.size() > kMaxSerialBytes) return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

CKeptDocuments::CKeptDocuments(std::string strStoreFolder)
    : m_strFolder(std::move(strStoreFolder)) {}

bool CKeptDocuments::Keep(const std::string& strSerial, const CDocumentSet& set) const {
    const CStoreFd folder(OpenSerialFolder(m_strFolder, strSerial, true));
    if (!folder.IsValid()) return false;
    const CStoreFlock lock(folder.Get(), LOCK_EX);
    if (!lock.IsHeld()) return false;
    // No other writer is at work: a temporary file here was left by a crash.
    ForEachName(folder.Get(), [&](const std::string& name) {
        struct stat info {};
        if (IsTempFileName(name) && StatRegularFileAt(folder.Get(), name, info)) {
            ::unlinkat(folder.Get(), name.c_str(), 0);
        }
    });
    return PlaceSet(folder.Get(), SetText(strSerial, set));
}

CKeptDocuments::ERead CKeptDocuments::Read(const std::string& strSerial, CDocumentSet& set) const {
    if (!IsKeepableSerial(strSerial)) return ERead::Unsafe;
    const CStoreFd folder(OpenSerialFolder(m_strFolder, strSerial, false));
    if (!folder.IsValid()) return ERead::None;
    const CStoreFd file(OpenRegularFileAt(folder.Get(), kSetFile));
    if (!file.IsValid()) return errno == ENOENT ? ERead::None : ERead::Damaged;
    std::string strText;
    CDocumentSet read;
    if (!ReadWhole(file.Get(), strText)) return ERead::Damaged;
    if (!ParseSet(strText, strSerial, read)) {
        errno = EINVAL;
        return ERead::Damaged;
    }
    set = std::move(read);
    return ERead::Read;
}

bool CKeptDocuments::Has(const std::string& strSerial) const {
    CDocumentSet set;
    return Read(strSerial, set) == ERead::Read;
}

std::vector<std::string> CKeptDocuments::Serials() const {
    std::vector<std::string> serials;
    const CStoreFd root(OpenStoreRoot(m_strFolder, false));
    if (!root.IsValid()) return serials;
    const CStoreFd documents(OpenStoreFolder(root.Get(), kDocumentsFolder, false));
    if (!documents.IsValid()) return serials;
    ForEachName(documents.Get(), [&](const std::string& name) {
        if (!IsKeepableSerial(name)) return;
        const CStoreFd folder(OpenStoreFolder(documents.Get(), name, false));
        struct stat info {};
        if (folder.IsValid() && StatRegularFileAt(folder.Get(), kSetFile, info)) {
            serials.push_back(name);
        }
    });
    std::sort(serials.begin(), serials.end());
    return serials;
}
