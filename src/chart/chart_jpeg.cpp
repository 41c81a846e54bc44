#include "chart/chart_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

// After <cstddef> and <cstdio>: jpeglib.h needs size_t and FILE declared.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// The standard error manager, except that a fatal error returns to the call
// that was running instead of ending the process. The library's message
// still goes out through the standard manager.
struct JpegErrorTrap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void LeaveToTrap(j_common_ptr pInfo) {
    (*pInfo->err->output_message)(pInfo);
    std::longjmp(reinterpret_cast<JpegErrorTrap*>(pInfo->err)->jump, 1);
}

void InstallTrap(JpegErrorTrap& trap) {
    jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = LeaveToTrap;
}

// The bitmap stores blue, green, red; libjpeg-turbo converts to and from that
// order itself, a plain libjpeg needs the bytes swapped row by row.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kBitmapColorSpace = JCS_EXT_BGR;
constexpr bool kSwapRedBlue = false;
#else
constexpr J_COLOR_SPACE kBitmapColorSpace = JCS_RGB;
constexpr bool kSwapRedBlue = true;
#endif

[[maybe_unused]] void SwapRedBlue(const JSAMPLE* pFrom, JSAMPLE* pTo, int nWidth) {
    for (int x = 0; x < nWidth; ++x, pFrom += 3, pTo += 3) {
        const JSAMPLE first = pFrom[0];
        pTo[1] = pFrom[1];
        pTo[0] = pFrom[2];
        pTo[2] = first;
    }
}

// Rows handed to the library per call: enough for its largest row group, so
// it writes straight into them instead of through a spare row.
constexpr int kRowBatch = 16;

// Most the decoder may hold. Streams decoded row by row need little; a
// progressive or multi-scan stream holds all its coefficients (2 bytes per
// sample), so this still takes any chart up to some 90 million pixels, while
// a stream of a few kilobytes that claims a huge frame fails as a library
// error instead of taking gigabytes.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

struct JpegCompressor {
    JpegErrorTrap trap{};
    jpeg_compress_struct info{};
    // The destroy call is harmless on a never-created (zeroed) object.
    ~JpegCompressor() { jpeg_destroy_compress(&info); }
};

}  // namespace

struct CChartJpegReader::Impl {
    JpegErrorTrap trap{};
    jpeg_decompress_struct info{};
    std::FILE* pFile = nullptr;
    bool bCreated = false;
    ~Impl() { jpeg_destroy_decompress(&info); }
};

CChartJpegReader::CChartJpegReader(std::FILE* pFile) : m_pImpl(new Impl) {
    m_pImpl->pFile = pFile;
    InstallTrap(m_pImpl->trap);
    m_pImpl->info.err = &m_pImpl->trap.mgr;
}

CChartJpegReader::~CChartJpegReader() = default;

bool CChartJpegReader::ReadHeader(ChartJpegInfo& info) {
    jpeg_decompress_struct& cinfo = m_pImpl->info;
    if (setjmp(m_pImpl->trap.jump)) return false;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_stdio_src(&cinfo, m_pImpl->pFile);
    jpeg_read_header(&cinfo, TRUE);
    m_pImpl->bCreated = true;
    info.nWidth = static_cast<int>(cinfo.image_width);
    info.nHeight = static_cast<int>(cinfo.image_height);
    info.nComponents = cinfo.num_components;
    return true;
}

bool CChartJpegReader::ReadRows(CBoxRowReducer& reducer) {
    jpeg_decompress_struct& cinfo = m_pImpl->info;
    if (!m_pImpl->bCreated || cinfo.num_components != 3) return false;
    const std::size_t nRowBytes = static_cast<std::size_t>(cinfo.image_width) * 3;
    std::vector<JSAMPLE> batch;
    try {
        batch.resize(nRowBytes * kRowBatch);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (setjmp(m_pImpl->trap.jump)) return false;
    cinfo.out_color_space = kBitmapColorSpace;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || cinfo.output_width != cinfo.image_width) return false;
    // A warning means a damaged stream, typically one that ended early: the
    // library would go on making up pixels for the whole frame, which a
    // small file can claim to be vast, so stop at once.
    if (cinfo.err->num_warnings != 0) return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[kRowBatch];
        for (int i = 0; i < kRowBatch; ++i) rows[i] = &batch[nRowBytes * i];
        const int nRead = static_cast<int>(jpeg_read_scanlines(&cinfo, rows, kRowBatch));
        if (cinfo.err->num_warnings != 0) return false;
        for (int i = 0; i < nRead; ++i) {
            if constexpr (kSwapRedBlue) {
                SwapRedBlue(rows[i], rows[i], static_cast<int>(cinfo.output_width));
            }
            reducer.AddRow(rows[i]);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return cinfo.err->num_warnings == 0;
}

bool WriteChartJpeg(std::FILE* pFile, const CSTImageSurface& image) {
    if (!image.m_pBits) return false;
    JpegCompressor comp;
    std::vector<JSAMPLE> swapped(kSwapRedBlue ? image.RowBytes() : 0);
    InstallTrap(comp.trap);
    jpeg_compress_struct& cinfo = comp.info;
    cinfo.err = &comp.trap.mgr;
    if (setjmp(comp.trap.jump)) return false;
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, pFile);
    cinfo.image_width = static_cast<JDIMENSION>(image.m_nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(image.m_nHeight);
    cinfo.input_components = 3;
    cinfo.in_color_space = kBitmapColorSpace;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = image.RowBits(static_cast<int>(cinfo.next_scanline));
        if constexpr (kSwapRedBlue) {
            SwapRedBlue(row, swapped.data(), image.m_nWidth);
            row = swapped.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}
