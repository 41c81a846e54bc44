// Licence texts as any file might hold them: reading never crashes, the
// text ends at the first NUL, and UTF-16 files come out as valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "support/file_utils.h"

namespace {

// The lead byte gives the count of continuation bytes, and each of those adds six bits: E2 82 AC
// builds 0x2, 0x82, then 0x20AC.
bool IsValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t nMore = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            nMore = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            nMore = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            nMore = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + nMore is the character's last byte, so a character cut short by the end of the text
        // fails here.
        if (i + nMore >= text.size()) return false;
        for (std::size_t k = 1; k <= nMore; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
        // Indexed by nMore: the least code that needs that many extra bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[nMore] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += nMore + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strPath = fuzzing::WriteScratchFile("license.txt", pData, nSize);
    if (strPath.empty()) return 0;
    const std::string text = ReadTextFileUtf8(strPath);

    FUZZ_CHECK(text.find('\0') == std::string::npos);
    // A two-byte UTF-16 unit becomes at most three bytes of UTF-8; a single byte widened to a
    // two-byte character just meets the bound.
    FUZZ_CHECK(text.size() <= nSize * 2);
    // Only input that opens with a byte order mark, in either order, is held to valid UTF-8.
    const bool bUtf16 = nSize >= 2 && ((pData[0] == 0xFF && pData[1] == 0xFE) ||
                                       (pData[0] == 0xFE && pData[1] == 0xFF));
    if (bUtf16) FUZZ_CHECK(IsValidUtf8(text));
    return 0;
}
