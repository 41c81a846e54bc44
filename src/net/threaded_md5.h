#pragma once
// The MD5 of a byte stream that arrives in pieces, such as a file being
// downloaded. Small streams are hashed in the caller's thread. Past a
// threshold a second thread takes over the hashing, fed with copies of the
// pieces through a few bounded buffers, so that a big file costs the larger
// of its transfer and its hashing rather than their sum. The digest is the
// same either way.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CThreadedMd5 {
public:
    // Streams up to nThreadAfterBytes are hashed inline; beyond that, by a
    // second thread (when one can be had; inline otherwise).
    static constexpr std::int64_t kDefaultThreadAfterBytes = 4 * 1024 * 1024;

    explicit CThreadedMd5(std::int64_t nThreadAfterBytes = kDefaultThreadAfterBytes);
    ~CThreadedMd5();
    CThreadedMd5(const CThreadedMd5&) = delete;
    CThreadedMd5& operator=(const CThreadedMd5&) = delete;

    // Forgets everything fed so far (a queued tail is dropped, not hashed).
    void Restart();
    // Adds the bytes. They are copied before the call returns when a second
    // thread hashes them; may wait while that thread is behind.
    void Update(const void* pData, size_t nBytes);
    // Bytes fed since the last Restart, hashed or still queued.
    std::int64_t Bytes() const { return m_nBytes; }
    // Waits for the queued bytes and finishes the digest: 32 lower-case
    // hexadecimal digits, or empty when it could not be computed. The stream
    // must be restarted before it is fed again.
    std::string Hex();
    // True while a second thread does the hashing (for tests and logs).
    bool Threaded() const { return m_worker.joinable(); }

private:
    struct CContext;
    struct CBlock {
        std::unique_ptr<char[]> m_pData;
        size_t m_nUsed = 0;
    };

    void StartWorker();
    // Ends the worker; with bDrain the queued blocks are hashed first.
    void StopWorker(bool bDrain);
    void WorkerLoop();
    void HashInline(const void* pData, size_t nBytes);
    // Hands the full current block to the worker and takes a free one,
    // waiting for the worker when all are in use.
    void PassBlock();

    const std::int64_t m_nThreadAfterBytes;
    std::unique_ptr<CContext> m_pContext;
    std::int64_t m_nBytes = 0;
    bool m_bValid = false;  // false once the library failed: the digest is unknown

    // The hand-over between this thread and the worker. While the worker
    // runs, only it touches the digest context and m_bWorkerValid.
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_cvWork;  // a block queued, or stop
    std::condition_variable m_cvFree;  // a block returned
    std::deque<CBlock> m_queued;       // in order, for the worker
    std::deque<CBlock> m_free;
    CBlock m_current;  // being filled by Update
    size_t m_nBlocksMade = 0;
    bool m_bStop = false;
    bool m_bDrain = false;
    bool m_bWorkerValid = true;
};
