/*
 * Makes a uniquely named directory that lives as long as its object, and builds paths in it by
 * plain concatenation.
 */
#pragma once
// A fresh folder per test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class CTempFolder {
public:
    CTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-XXXXXX").string();
        // mkdtemp fills in the X's in place, hence the writable string; on failure the path stays
        // empty.
        if (mkdtemp(pattern.data()) != nullptr) m_strPath = pattern + "/";
    }
    ~CTempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ignored);
    }
    // A copy would remove the same folder twice.
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // The folder's path ending in "/", followed by `name`.
    std::string Path(const std::string& name = "") const { return m_strPath + name; }

    std::string Write(const std::string& name, const std::string& content) const {
        // The temporary stream closes here, so the content is written out before the path is
        // returned.
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }

    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    std::string m_strPath;
};
