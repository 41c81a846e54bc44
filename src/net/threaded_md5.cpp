/*
 * Computes an MD5 over pieces fed one after another, at first in the caller's thread and then,
 * once enough bytes have passed, in a worker thread. Update copies pieces into 1 MiB blocks; a
 * full block goes through m_queued to WorkerLoop, which hashes it and gives it back through m_free
 * for refilling. Both deques are guarded by m_mutex while the worker runs, but the digest context
 * has no lock and belongs to whichever thread is hashing. Hex and Restart therefore join the
 * worker before they touch the context.
 */
#include "net/threaded_md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// 1 MiB pieces, at most 8 of them: the worker may fall 7 MiB behind before
// the transfer waits for it.
constexpr size_t kBlockBytes = 1024 * 1024;
constexpr size_t kMaxBlocks = 8;

struct CMdCtxFree {
    void operator()(EVP_MD_CTX* pCtx) const { EVP_MD_CTX_free(pCtx); }
};

}  // namespace

struct CThreadedMd5::CContext {
    std::unique_ptr<EVP_MD_CTX, CMdCtxFree> m_pCtx{EVP_MD_CTX_new()};
};

CThreadedMd5::CThreadedMd5(std::int64_t nThreadAfterBytes)
    : m_nThreadAfterBytes(nThreadAfterBytes), m_pContext(std::make_unique<CContext>()) {
    Restart();
}

CThreadedMd5::~CThreadedMd5() { StopWorker(false); }

void CThreadedMd5::Restart() {
    StopWorker(false);
    m_current.m_nUsed = 0;
    m_nBytes = 0;
    EVP_MD_CTX* pCtx = m_pContext->m_pCtx.get();
    // A context that could not be allocated leaves the stream invalid: Update then only counts
    // bytes and Hex returns an empty string.
    m_bValid = pCtx != nullptr && EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr) == 1;
}

void CThreadedMd5::HashInline(const void* pData, size_t nBytes) {
    if (m_bValid && EVP_DigestUpdate(m_pContext->m_pCtx.get(), pData, nBytes) != 1) {
        m_bValid = false;
    }
}

void CThreadedMd5::Update(const void* pData, size_t nBytes) {
    // The threshold is compared with the bytes fed before this piece: with 4 MiB, a piece that
    // starts at exactly 4194304 goes to the worker.
    const std::int64_t nBefore = m_nBytes;
    m_nBytes += static_cast<std::int64_t>(nBytes);
    if (!m_bValid || nBytes == 0) return;
    if (!Threaded()) {
        // The piece that crosses the threshold is still hashed here; the
        // worker starts with the next one.
        if (nBefore < m_nThreadAfterBytes) {
            HashInline(pData, nBytes);
            return;
        }
        // If no buffer or thread can be had, this piece is hashed here and the next one tries
        // again; the order holds because nothing has been queued.
        StartWorker();
        if (!Threaded()) {
            HashInline(pData, nBytes);
            return;
        }
    }
    const char* p = static_cast<const char*>(pData);
    while (nBytes > 0) {
        const size_t nTake = std::min(nBytes, kBlockBytes - m_current.m_nUsed);
        std::memcpy(m_current.m_pData.get() + m_current.m_nUsed, p, nTake);
        m_current.m_nUsed += nTake;
        p += nTake;
        nBytes -= nTake;
        if (m_current.m_nUsed == kBlockBytes) PassBlock();
    }
}

std::string CThreadedMd5::Hex() {
    StopWorker(true);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (!m_bValid || EVP_DigestFinal_ex(m_pContext->m_pCtx.get(), digest, &nDigest) != 1) {
        m_bValid = false;
        return {};
    }
    // Finalising uses up the context, so a second Hex without a Restart returns an empty string.
    m_bValid = false;
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned int i = 0; i < nDigest; ++i) {
        strHex += kHex[digest[i] >> 4];
        strHex += kHex[digest[i] & 0x0F];
    }
    return strHex;
}

void CThreadedMd5::StartWorker() {
    if (!m_current.m_pData) {
        m_current.m_pData.reset(new (std::nothrow) char[kBlockBytes]);
        if (!m_current.m_pData) return;
        ++m_nBlocksMade;
    }
    m_current.m_nUsed = 0;
    m_bStop = false;
    m_bDrain = false;
    m_bWorkerValid = true;
    try {
        m_worker = std::thread(&CThreadedMd5::WorkerLoop, this);
    } catch (const std::system_error&) {
        // No thread: hashing stays in the caller's thread.
    }
}

void CThreadedMd5::PassBlock() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queued.push_back(std::move(m_current));
    m_current = CBlock{};
    m_cvWork.notify_one();
    // A block is allocated only when no free one exists and fewer than 8 were made; if that
    // allocation fails, the wait below serves instead.
    if (m_free.empty() && m_nBlocksMade < kMaxBlocks) {
        m_current.m_pData.reset(new (std::nothrow) char[kBlockBytes]);
        if (m_current.m_pData) {
            ++m_nBlocksMade;
            return;
        }
    }
    // The block just queued comes back once hashed, so this wait ends.
    m_cvFree.wait(lock, [this] { return !m_free.empty(); });
    m_current = std::move(m_free.front());
    m_free.pop_front();
    m_current.m_nUsed = 0;
}

void CThreadedMd5::StopWorker(bool bDrain) {
    if (!m_worker.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bDrain && m_current.m_nUsed > 0) {
            m_queued.push_back(std::move(m_current));
            m_current = CBlock{};
        }
        m_bStop = true;
        m_bDrain = bDrain;
    }
    m_cvWork.notify_one();
    m_worker.join();
    // The worker has ended: its verdict and its buffers are ours again.
    m_bValid = m_bValid && m_bWorkerValid;
    // Blocks left by a stop without draining are kept for reuse, their bytes forgotten, so
    // m_nBlocksMade still counts the buffers that exist.
    for (CBlock& block : m_queued) m_free.push_back(std::move(block));
    m_queued.clear();
    if (!m_current.m_pData && !m_free.empty()) {
        m_current = std::move(m_free.front());
        m_free.pop_front();
    }
    m_current.m_nUsed = 0;
}

void CThreadedMd5::WorkerLoop() {
    EVP_MD_CTX* pCtx = m_pContext->m_pCtx.get();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] { return m_bStop || !m_queued.empty(); });
        if (m_bStop && (!m_bDrain || m_queued.empty())) return;
        CBlock block = std::move(m_queued.front());
        m_queued.pop_front();
        // Hashing runs unlocked so that the caller can go on queueing. After a failed update
        // blocks are still taken and returned, or PassBlock would wait forever.
        lock.unlock();
        if (m_bWorkerValid && EVP_DigestUpdate(pCtx, block.m_pData.get(), block.m_nUsed) != 1) {
            m_bWorkerValid = false;
        }
        lock.lock();
        m_free.push_back(std::move(block));
        m_cvFree.notify_one();
    }
}
