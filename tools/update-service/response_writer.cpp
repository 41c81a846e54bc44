#include "response_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "byte_range.h"
#include "connection_sockets.h"

namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr auto kStallPoll = std::chrono::milliseconds(20);
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

bool Is(const CServiceFault& fault, CServiceFault::EKind eKind) { return fault.m_eKind == eKind; }

// Everything a content provider needs; shared by the copies the HTTP library
// makes of the provider. Offsets of "the answer" count from its first byte;
// offsets of "the presented body" count from the start of the body as the
// answer presents it (the file, longer for LongerThanItem).
struct CSendPlan {
    std::shared_ptr<const CBody> m_pBody;
    std::int64_t m_nPresentedSize = 0;  // what Content-Range gives as the whole size
    std::int64_t m_nFirst = 0;          // presented offset of the answer's first byte
    std::int64_t m_nDeclared = 0;       // bytes of the answer (Content-Length when given)
    std::int64_t m_nSend = 0;           // bytes actually sent: more than declared for some faults
    std::int64_t m_nCut = kNoEnd;       // bytes sent before the connection is cut
    CServiceFault m_fault;
    const std::atomic<bool>* m_pStopping = nullptr;
    int m_nLocalPort = -1;
    int m_nRemotePort = -1;
    std::vector<char> m_buffer;

    // Presented bytes from nOffset on: the file's (inverted past the point
    // for WrongContent), then zeros. Bytes read, or -1 on a read error.
    long ReadPresented(std::int64_t nOffset, char* pBuffer, std::size_t nLength) const {
        const std::int64_t nFileSize = m_pBody->m_nSize;
        std::size_t nFromFile = 0;
        if (nOffset < nFileSize) {
            nFromFile = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(nLength), nFileSize - nOffset));
            long nRead = m_pBody->ReadAt(nOffset, pBuffer, nFromFile);
            if (nRead <= 0) return -1;
            nFromFile = static_cast<std::size_t>(nRead);
            if (Is(m_fault, CServiceFault::WrongContent)) Invert(nOffset, pBuffer, nFromFile);
            if (nFromFile < nLength && nOffset + static_cast<std::int64_t>(nFromFile) < nFileSize)
                return static_cast<long>(nFromFile);  // a short read; the rest comes next
        }
        std::memset(pBuffer + nFromFile, 0, nLength - nFromFile);
        return static_cast<long>(nLength);
    }

    void Invert(std::int64_t nOffset, char* pBuffer, std::size_t nLength) const {
        const std::int64_t nFrom = std::max<std::int64_t>(m_fault.m_nBytes, 0);
        for (std::size_t i = 0; i < nLength; ++i) {
            if (nOffset + static_cast<std::int64_t>(i) >= nFrom) pBuffer[i] = ~pBuffer[i];
        }
    }
};

void WaitUntilStopOrHangUp(const CSendPlan& plan) {
    std::vector<int> sockets = FindConnectionSockets(plan.m_nLocalPort, plan.m_nRemotePort);
    int nSocket = sockets.empty() ? -1 : sockets.front();
    while (!*plan.m_pStopping && (nSocket < 0 || !PeerHasClosed(nSocket))) {
        std::this_thread::sleep_for(kStallPoll);
    }
}

// Waits for tWait; false when the service stops meanwhile.
bool Pause(const CSendPlan& plan, std::chrono::milliseconds tWait) {
    const auto tEnd = std::chrono::steady_clock::now() + tWait;
    while (!*plan.m_pStopping) {
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kStallPoll, tEnd - tNow));
    }
    return false;
}

// Sends the answer's bytes nFrom up to nTo; false when the connection is to
// end (a cut, a stall, a client that left, Stop).
bool SendSpan(CSendPlan& plan, std::int64_t nFrom, std::int64_t nTo, httplib::DataSink& sink) {
    if (plan.m_buffer.size() < kChunkBytes) plan.m_buffer.resize(kChunkBytes);
    // Stop ends an endless body by shutting its connection: the write fails.
    for (std::int64_t nPos = nFrom; nPos < nTo;) {
        if (nPos >= plan.m_nCut) {
            if (Is(plan.m_fault, CServiceFault::Stall)) WaitUntilStopOrHangUp(plan);
            return false;
        }
        const bool bTrickle = Is(plan.m_fault, CServiceFault::Trickle);
        const std::int64_t nRate = std::max<std::int64_t>(plan.m_fault.m_nBytes, 1);
        // A trickle goes out in pieces of a twentieth of its second's bytes.
        const std::int64_t nChunk = bTrickle ? std::max<std::int64_t>(nRate / 20, 1)
                                             : static_cast<std::int64_t>(kChunkBytes);
        const std::int64_t nPiece =
            std::min<std::int64_t>({nChunk, nTo - nPos, plan.m_nCut - nPos});
        const long nRead = plan.ReadPresented(plan.m_nFirst + nPos, plan.m_buffer.data(),
                                              static_cast<std::size_t>(nPiece));
        if (nRead <= 0) return false;
        if (!sink.write(plan.m_buffer.data(), static_cast<std::size_t>(nRead))) return false;
        nPos += nRead;
        if (bTrickle && !Pause(plan, std::chrono::milliseconds(nRead * 1000 / nRate))) return false;
    }
    return true;
}

void DropConnection(const httplib::Request& req) {
    for (int nSocket : FindConnectionSockets(req.local_port, req.remote_port)) {
        ShutdownConnection(nSocket);
    }
}

// Applies a Range header; false when the answer is complete already (416).
bool ApplyRange(const httplib::Request& req, httplib::Response& res, CSendPlan& plan) {
    const std::int64_t nSize = plan.m_nPresentedSize;
    CByteRange range = ParseByteRange(req.get_header_value("Range"), nSize);
    if (range.m_eResult == CByteRange::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(nSize));
        res.set_content("", "text/plain");
        return false;
    }
    if (range.m_eResult == CByteRange::Partial) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.m_nFirst) + "-" +
                                            std::to_string(range.m_nLast) + "/" +
                                            std::to_string(nSize));
        plan.m_nFirst = range.m_nFirst;
        plan.m_nDeclared = range.m_nLast - range.m_nFirst + 1;
    }
    return true;
}

// How much is sent, and where the connection is cut, once the answer's
// declared length is known.
void PlanFault(CSendPlan& plan, std::uint64_t nDraw) {
    const CServiceFault& fault = plan.m_fault;
    const std::int64_t nExtra = std::max<std::int64_t>(fault.m_nBytes, 1);
    plan.m_nSend = plan.m_nDeclared;
    switch (fault.m_eKind) {
        case CServiceFault::CloseAfter:
        case CServiceFault::Stall:
            plan.m_nCut = std::max<std::int64_t>(fault.m_nBytes, 0);
            break;
        case CServiceFault::DropRandom: {
            std::int64_t nBound = plan.m_nDeclared;
            if (fault.m_nBytes > 0) nBound = std::min(nBound, fault.m_nBytes);
            plan.m_nCut =
                nBound > 0 ? static_cast<std::int64_t>(nDraw % static_cast<std::uint64_t>(nBound))
                           : 0;
            break;
        }
        case CServiceFault::Endless:
        case CServiceFault::EndlessNoLength:
            plan.m_nSend = kNoEnd;
            break;
        case CServiceFault::LongerThanLength:
            plan.m_nSend = plan.m_nDeclared + nExtra;
            break;
        default:
            break;
    }
}

void SetProvider(httplib::Response& res, std::shared_ptr<CSendPlan> pPlan) {
    const std::string strType = pPlan->m_pBody->m_strContentType;
    const CServiceFault& fault = pPlan->m_fault;
    if (Is(fault, CServiceFault::NoLength) || Is(fault, CServiceFault::EndlessNoLength)) {
        res.set_chunked_content_provider(strType, [pPlan](size_t nOffset, httplib::DataSink& sink) {
            auto nSent = static_cast<std::int64_t>(nOffset);
            if (nSent >= pPlan->m_nSend) {
                sink.done();
                return true;
            }
            const std::int64_t nTo =
                nSent + std::min<std::int64_t>(kChunkBytes, pPlan->m_nSend - nSent);
            return SendSpan(*pPlan, nSent, nTo, sink);
        });
        return;
    }
    if (pPlan->m_nDeclared == 0) {  // the library takes a provider of 0 bytes for "no length"
        res.set_content("", strType);
        return;
    }
    res.set_content_provider(static_cast<size_t>(pPlan->m_nDeclared), strType,
                             [pPlan](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
                                 const auto nFrom = static_cast<std::int64_t>(nOffset);
                                 const std::int64_t nTo =
                                     nFrom + std::min<std::int64_t>(
                                                 kChunkBytes, static_cast<std::int64_t>(nLength));
                                 if (!SendSpan(*pPlan, nFrom, nTo, sink)) return false;
                                 // The library stops asking at the declared end; what a fault sends
                                 // past it goes out in this same call.
                                 if (nTo == pPlan->m_nDeclared && pPlan->m_nSend > nTo) {
                                     return SendSpan(*pPlan, nTo, pPlan->m_nSend, sink);
                                 }
                                 return true;
                             });
}

}  // namespace

void WriteBody(const httplib::Request& req, httplib::Response& res, CBody body,
               const CRequestFault& requestFault, const std::atomic<bool>& bStopping) {
    const CServiceFault& fault = requestFault.m_fault;
    // Ranges are answered here, for streamed bodies and with the faults in
    // mind; the library must not apply them a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (Is(fault, CServiceFault::Refuse)) {
        DropConnection(req);
        res.status = 500;
        return;
    }
    if (Is(fault, CServiceFault::ErrorPage)) body = ErrorBody(fault.m_nStatus);
    auto pPlan = std::make_shared<CSendPlan>();
    pPlan->m_pBody = std::make_shared<const CBody>(std::move(body));
    pPlan->m_nPresentedSize = pPlan->m_pBody->m_nSize;
    if (Is(fault, CServiceFault::LongerThanItem) && pPlan->m_nPresentedSize > 0) {
        pPlan->m_nPresentedSize += std::max<std::int64_t>(fault.m_nBytes, 1);
    }
    pPlan->m_nDeclared = pPlan->m_nPresentedSize;
    pPlan->m_fault = fault;
    pPlan->m_pStopping = &bStopping;
    pPlan->m_nLocalPort = req.local_port;
    pPlan->m_nRemotePort = req.remote_port;
    res.status = pPlan->m_pBody->m_nStatus;
    if (res.status == 200) {
        res.set_header("Accept-Ranges", "bytes");
        bool bHonourRange = !Is(fault, CServiceFault::IgnoreRanges) && req.has_header("Range");
        if (bHonourRange && !ApplyRange(req, res, *pPlan)) return;
    }
    PlanFault(*pPlan, requestFault.m_nDraw);
    SetProvider(res, std::move(pPlan));
}
