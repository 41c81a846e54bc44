#pragma once
// A scratch file for fuzz targets whose code under test reads a path: one
// folder per fuzzing process, in memory-backed storage where there is one,
// removed when the process ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzing {

class CScratchFolder {
public:
    CScratchFolder() {
        const char* pszBase = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
        std::string pattern =
            (pszBase ? std::filesystem::path(pszBase) : std::filesystem::temp_directory_path()) /
            "kestrel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) m_strPath = pattern;
    }
    ~CScratchFolder() {
        std::error_code ignored;
        if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    std::string Path(const char* pszName) const { return m_strPath + "/" + pszName; }

private:
    std::string m_strPath;
};

inline const CScratchFolder& Scratch() {
    static const CScratchFolder folder;
    return folder;
}

// Writes the bytes as the whole content of the scratch file `pszName` and
// returns its path; empty when it cannot be written (the input is skipped).
inline std::string WriteScratchFile(const char* pszName, const std::uint8_t* pData,
                                    std::size_t nSize) {
    const std::string strPath = Scratch().Path(pszName);
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile) return {};
    const bool bOk = std::fwrite(pData, 1, nSize, pFile) == nSize;
    if (std::fclose(pFile) != 0 || !bOk) return {};
    return strPath;
}

}  // namespace fuzzing
