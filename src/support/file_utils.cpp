#include "support/file_utils.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "support/platform.h"

namespace {

// Owns a file descriptor so that every path closes it.
class CFileDescriptor {
public:
    explicit CFileDescriptor(int nFd) : m_nFd(nFd) {}
    ~CFileDescriptor() {
        if (m_nFd >= 0) close(m_nFd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }

private:
    int m_nFd;
};

struct CMdCtxFree {
    void operator()(EVP_MD_CTX* pCtx) const { EVP_MD_CTX_free(pCtx); }
};
struct CMdFree {
    void operator()(EVP_MD* pMd) const { EVP_MD_free(pMd); }
};

// Large reads keep hashing a multi-gigabyte map file fast.
constexpr size_t kHashBlock = 1 << 20;

ssize_t ReadSome(int nFd, unsigned char* pBuffer, size_t nSize) {
    ssize_t nRead;
    do {
        nRead = read(nFd, pBuffer, nSize);
    } while (nRead < 0 && errno == EINTR);
    return nRead;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    CFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsValid()) return false;
    std::string result;
    unsigned char buffer[64 * 1024];
    for (;;) {
        ssize_t nRead = ReadSome(file.Get(), buffer, sizeof(buffer));
        if (nRead < 0) return false;
        if (nRead == 0) break;
        result.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(nRead));
    }
    content = std::move(result);
    return true;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 bytes (after the mark) to UTF-8; an unpaired surrogate becomes
// U+FFFD and an odd trailing byte is dropped.
std::string Utf16ToUtf8(const std::string& bytes, size_t nStart, bool bBigEndian) {
    auto unitAt = [&](size_t i) -> char16_t {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = nStart; i + 1 < bytes.size(); i += 2) {
        char16_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            char16_t next = unitAt(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit);
    }
    return out;
}

std::string DecodeByMark(const std::string& bytes) {
    auto startsWith = [&](const char* mark, size_t nLength) {
        return bytes.size() >= nLength && bytes.compare(0, nLength, mark, nLength) == 0;
    };
    if (startsWith("\xEF\xBB\xBF", 3)) return bytes.substr(3);
    if (startsWith("\xFF\xFE", 2)) return Utf16ToUtf8(bytes, 2, false);
    if (startsWith("\xFE\xFF", 2)) return Utf16ToUtf8(bytes, 2, true);
    return bytes;
}

// Text-mode reading: the text ends at a NUL and CR LF pairs become LF.
std::string ToTextMode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

void CreateDirectoryPath(const std::string& path) {
    size_t nLast = path.rfind('/');
    if (nLast == std::string::npos) return;
    std::string folder = path.substr(0, nLast);
    // An empty folder is the root of an absolute path: it always exists.
    if (folder.empty() || platform::PathExists(folder)) return;
    CreateDirectoryPath(folder);
    mkdir(folder.c_str(), 0777);
}

std::string FileMd5Hex(const std::string& path) {
    CFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsValid()) return {};
    return FileMd5HexOfFd(file.Get());
}

std::string FileMd5HexOfFd(int nFd) {
    posix_fadvise(nFd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // One context and one buffer per thread, kept: an up-to-date check digests
    // thousands of small files, and setting these up again for each of them
    // (a provider lookup, a fresh megabyte to fault in) costs more than the
    // digest of a small file itself.
    thread_local const std::unique_ptr<EVP_MD_CTX, CMdCtxFree> ctx(EVP_MD_CTX_new());
    thread_local const std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[kHashBlock]);
    thread_local const std::unique_ptr<EVP_MD, CMdFree> md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
    if (!ctx || !buffer || !md5 || EVP_DigestInit_ex(ctx.get(), md5.get(), nullptr) != 1) return {};
    for (;;) {
        ssize_t nRead = ReadSome(nFd, buffer.get(), kHashBlock);
        if (nRead < 0) return {};
        if (nRead == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(nRead)) != 1) return {};
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &nDigest) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < nDigest; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

std::string TextUtf8(const std::string& bytes) { return ToTextMode(DecodeByMark(bytes)); }

std::string ReadTextFileUtf8(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return {};
    return TextUtf8(bytes);
}

int SplitString(std::vector<std::string>& list, const std::string& text,
                const std::string& separator) {
    if (separator.empty()) return 0;
    size_t nFound = text.find(separator);
    if (nFound == std::string::npos) return 0;
    int nPieces = 0;
    size_t nStart = 0;
    while (nFound != std::string::npos) {
        list.push_back(text.substr(nStart, nFound - nStart));
        ++nPieces;
        nStart = nFound + separator.size();
        nFound = text.find(separator, nStart);
    }
    list.push_back(text.substr(nStart));
    return nPieces + 1;
}

void SetFileTimes(const std::string& path, std::time_t fileTime) {
    // Opening for writing is the check that the file exists and is ours to
    // change; O_NONBLOCK keeps a FIFO from blocking the open.
    CFileDescriptor file(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsValid()) return;
    SetFileTimesOfFd(file.Get(), fileTime);
}

bool SetFileTimesOfFd(int nFd, std::time_t fileTime) {
    // A file without any write permission counts as read-only, even for root,
    // as a read-only file would elsewhere.
    struct stat info {};
    if (fstat(nFd, &info) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    timespec times[2];
    times[0].tv_sec = fileTime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return futimens(nFd, times) == 0;
}
