/*
 * Computes MD5 through OpenSSL's digest context, piece by piece or in one call. One flag carries
 * any failure from setup or an update through to the final digest.
 */
#include "catalogue_content.h"

#include <openssl/evp.h>

CMd5::CMd5() : m_pCtx(EVP_MD_CTX_new()) {
    m_bOk = m_pCtx != nullptr && EVP_DigestInit_ex(m_pCtx, EVP_md5(), nullptr) == 1;
}

CMd5::~CMd5() { EVP_MD_CTX_free(m_pCtx); }

void CMd5::Update(const void* pData, std::size_t nBytes) {
    if (m_bOk) m_bOk = EVP_DigestUpdate(m_pCtx, pData, nBytes) == 1;
}

std::string CMd5::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nLength = 0;
    // Finalising ends the context's calculation, so HexDigest is to be called once, after the last
    // Update.
    if (!m_bOk || EVP_DigestFinal_ex(m_pCtx, digest, &nLength) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned int i = 0; i < nLength; ++i) {
        strHex += kHex[digest[i] >> 4];
        strHex += kHex[digest[i] & 0xF];
    }
    return strHex;
}

std::string Md5Hex(const std::string& strBytes) {
    CMd5 md5;
    md5.Update(strBytes.data(), strBytes.size());
    return md5.HexDigest();
}
