/*
 * Tests whether a name is a given file's name plus the reduction suffix and six ASCII letters or
 * digits.
 */
#include "support/leftover_files.h"

#include <string_view>

namespace {

bool IsTemplateCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsReductionTemporaryOf(const std::string& strName, const std::string& strFile) {
    constexpr std::string_view kReduce = ".reduce-";
    constexpr std::size_t kRandom = 6;
    // Checked first so the compares and the loop stay in range; an empty file name matches
    // nothing.
    if (strFile.empty() || strName.size() != strFile.size() + kReduce.size() + kRandom) {
        return false;
    }
    if (strName.compare(0, strFile.size(), strFile) != 0) return false;
    if (strName.compare(strFile.size(), kReduce.size(), kReduce) != 0) return false;
    for (std::size_t i = strName.size() - kRandom; i < strName.size(); ++i) {
        if (!IsTemplateCharacter(strName[i])) return false;
    }
    return true;
}
