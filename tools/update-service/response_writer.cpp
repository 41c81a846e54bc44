#include "response_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "byte_range.h"
#include "connection_sockets.h"

namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr auto kStallPoll = std::chrono::milliseconds(20);

// Everything a content provider needs; shared by the copies the HTTP library
// makes of the provider.
struct CSendPlan {
    std::shared_ptr<const CBody> m_pBody;
    std::int64_t m_nFirst = 0;  // first byte of the body sent
    std::int64_t m_nCount = 0;  // bytes of the answer
    CServiceFault m_fault;
    const std::atomic<bool>* m_pStopping = nullptr;
    int m_nLocalPort = -1;
    int m_nRemotePort = -1;
    std::vector<char> m_buffer;

    // Bytes of the answer sent before a fault cuts it.
    std::int64_t Limit() const {
        bool bCut =
            m_fault.m_eKind == CServiceFault::CloseAfter || m_fault.m_eKind == CServiceFault::Stall;
        return bCut ? std::max<std::int64_t>(m_fault.m_nBytes, 0)
                    : std::numeric_limits<std::int64_t>::max();
    }
};

void WaitUntilStopOrHangUp(const CSendPlan& plan) {
    std::vector<int> sockets = FindConnectionSockets(plan.m_nLocalPort, plan.m_nRemotePort);
    int nSocket = sockets.empty() ? -1 : sockets.front();
    while (!*plan.m_pStopping && (nSocket < 0 || !PeerHasClosed(nSocket))) {
        std::this_thread::sleep_for(kStallPoll);
    }
}

// Sends the next piece from nSent on (at most nWanted bytes); false ends the
// connection.
bool SendPiece(CSendPlan& plan, std::int64_t nSent, std::int64_t nWanted, httplib::DataSink& sink) {
    std::int64_t nLimit = plan.Limit();
    if (nSent >= nLimit) {
        if (plan.m_fault.m_eKind == CServiceFault::Stall) WaitUntilStopOrHangUp(plan);
        return false;
    }
    std::int64_t nPiece = std::min<std::int64_t>(
        {static_cast<std::int64_t>(kChunkBytes), nWanted, nLimit - nSent, plan.m_nCount - nSent});
    if (plan.m_buffer.size() < kChunkBytes) plan.m_buffer.resize(kChunkBytes);
    long nRead = plan.m_pBody->ReadAt(plan.m_nFirst + nSent, plan.m_buffer.data(),
                                      static_cast<std::size_t>(nPiece));
    if (nRead <= 0) return false;
    return sink.write(plan.m_buffer.data(), static_cast<std::size_t>(nRead));
}

void DropConnection(const httplib::Request& req) {
    for (int nSocket : FindConnectionSockets(req.local_port, req.remote_port)) {
        ShutdownConnection(nSocket);
    }
}

// Applies a Range header; false when the answer is complete already (416).
bool ApplyRange(const httplib::Request& req, httplib::Response& res, CSendPlan& plan) {
    std::int64_t nSize = plan.m_pBody->m_nSize;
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
        plan.m_nCount = range.m_nLast - range.m_nFirst + 1;
    }
    return true;
}

void SetProvider(httplib::Response& res, std::shared_ptr<CSendPlan> pPlan) {
    const std::string strType = pPlan->m_pBody->m_strContentType;
    if (pPlan->m_fault.m_eKind == CServiceFault::NoLength) {
        res.set_chunked_content_provider(strType, [pPlan](size_t nOffset, httplib::DataSink& sink) {
            auto nSent = static_cast<std::int64_t>(nOffset);
            if (nSent >= pPlan->m_nCount) {
                sink.done();
                return true;
            }
            return SendPiece(*pPlan, nSent, pPlan->m_nCount - nSent, sink);
        });
        return;
    }
    if (pPlan->m_nCount == 0) {  // the library takes a provider of 0 bytes for "no length"
        res.set_content("", strType);
        return;
    }
    res.set_content_provider(static_cast<size_t>(pPlan->m_nCount), strType,
                             [pPlan](size_t nOffset, size_t nLength, httplib::DataSink& sink) {
                                 return SendPiece(*pPlan, static_cast<std::int64_t>(nOffset),
                                                  static_cast<std::int64_t>(nLength), sink);
                             });
}

}  // namespace

void WriteBody(const httplib::Request& req, httplib::Response& res, CBody body,
               const CServiceFault& fault, const std::atomic<bool>& bStopping) {
    // Ranges are answered here, for streamed bodies and with the faults in
    // mind; the library must not apply them a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (fault.m_eKind == CServiceFault::Refuse) {
        DropConnection(req);
        res.status = 500;
        return;
    }
    if (fault.m_eKind == CServiceFault::ErrorPage) body = ErrorBody(fault.m_nStatus);
    auto pPlan = std::make_shared<CSendPlan>();
    pPlan->m_pBody = std::make_shared<const CBody>(std::move(body));
    pPlan->m_nCount = pPlan->m_pBody->m_nSize;
    pPlan->m_fault = fault;
    pPlan->m_pStopping = &bStopping;
    pPlan->m_nLocalPort = req.local_port;
    pPlan->m_nRemotePort = req.remote_port;
    res.status = pPlan->m_pBody->m_nStatus;
    if (res.status == 200) {
        res.set_header("Accept-Ranges", "bytes");
        bool bHonourRange = fault.m_eKind != CServiceFault::IgnoreRanges && req.has_header("Range");
        if (bHonourRange && !ApplyRange(req, res, *pPlan)) return;
    }
    SetProvider(res, std::move(pPlan));
}
