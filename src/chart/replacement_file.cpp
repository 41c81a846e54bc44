#include "chart/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

bool IsHarmlessChmodRefusal(int nErrno) {
    return nErrno == EPERM || nErrno == ENOSYS || nErrno == EOPNOTSUPP || nErrno == ENOTSUP;
}

CReplacementFile::~CReplacementFile() { Discard(); }

void CReplacementFile::Discard() {
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
    if (!m_strTemp.empty()) ::unlink(m_strTemp.c_str());
    m_strTemp.clear();
}

bool CReplacementFile::Open(const std::string& strTarget) {
    Discard();
    struct stat st {};
    // Never through a link: the chart is replaced where it stands.
    if (::lstat(strTarget.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    if (::access(strTarget.c_str(), W_OK) != 0) return false;

    std::string strPattern = strTarget + ".reduce-XXXXXX";
    std::vector<char> name(strPattern.begin(), strPattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    m_strTemp = name.data();
    // Keep the chart's permissions and owner. Only the super user may give a
    // file away; both are fine to skip where refused.
    if (::fchmod(fd, st.st_mode & 07777) != 0 && !IsHarmlessChmodRefusal(errno)) {
        ::close(fd);
        Discard();
        return false;
    }
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // The temporary file stays ours, as the new file of a plain user would.
    }
    m_pFile = ::fdopen(fd, "wb");
    if (!m_pFile) {
        ::close(fd);
        Discard();
        return false;
    }
    m_strTarget = strTarget;
    return true;
}

bool CReplacementFile::Commit() {
    if (!m_pFile) return false;
    bool bOk = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    // A file system that cannot sync (EINVAL) has nothing more to flush.
    if (bOk && ::fsync(::fileno(m_pFile)) != 0 && errno != EINVAL) bOk = false;
    bOk = std::fclose(m_pFile) == 0 && bOk;
    m_pFile = nullptr;
    if (bOk && ::rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0) {
        m_strTemp.clear();
        return true;
    }
    Discard();
    return false;
}
