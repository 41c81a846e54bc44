#include "support/leftover_files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsLeftoverName(const std::string& strName) {
    constexpr std::string_view kPart = ".part";
    constexpr std::string_view kReduce = ".reduce-";
    if (strName.size() > kPart.size() &&
        strName.compare(strName.size() - kPart.size(), kPart.size(), kPart) == 0) {
        return true;
    }
    // mkstemp's six characters follow the marker.
    const std::size_t nAt = strName.rfind(kReduce);
    return nAt != std::string::npos && nAt > 0 && strName.size() == nAt + kReduce.size() + 6;
}

}  // namespace

std::vector<std::string> FindLeftoverFiles(const std::string& strFolder) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(strFolder, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ecType;
        if (!it->is_regular_file(ecType) || it->is_symlink(ecType)) continue;
        if (IsLeftoverName(it->path().filename().string())) found.push_back(it->path().string());
    }
    return found;
}
