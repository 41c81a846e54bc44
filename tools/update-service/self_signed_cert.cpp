/*
 * Keeps a P-256 key and a self-signed certificate as two PEM files in one folder, reusing the pair
 * on disk while it is usable and making a new one otherwise. EnsureSelfSignedCertificate drives
 * this: it creates the folder, takes the lock, tries LoadPair, and only when that fails runs
 * MakePair and loads again. The lock has to span the whole sequence, because checking and writing
 * are separate steps. OpenSSL and stdio handles sit in unique_ptr types, so the early returns free
 * them.
 */
#include "self_signed_cert.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;
// Used twice: notBefore is set this far back, so a client whose clock runs a little under a day
// behind still accepts a new certificate, and LoadPair turns down a pair with no more than this
// left to run.
constexpr long kBackdateSeconds = 24 * 3600;

// The free function is a template argument, so the deleter holds no state; unique_ptr does not
// call it for a null pointer.
template <auto fnFree>
struct COpenSslFree {
    template <typename T>
    void operator()(T* p) const {
        fnFree(p);
    }
};
using CKeyPtr = std::unique_ptr<EVP_PKEY, COpenSslFree<EVP_PKEY_free>>;
using CCertPtr = std::unique_ptr<X509, COpenSslFree<X509_free>>;
using CExtPtr = std::unique_ptr<X509_EXTENSION, COpenSslFree<X509_EXTENSION_free>>;
using CBnPtr = std::unique_ptr<BIGNUM, COpenSslFree<BN_free>>;

struct CFileCloser {
    void operator()(std::FILE* p) const { std::fclose(p); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

// Serialises certificate making between services started on one catalogue.
class CDirLock {
public:
    // An flock belongs to the open file description, and each object opens the file anew, so two
    // threads of one process exclude each other just as two processes do. The call blocks until
    // the holder lets go.
    explicit CDirLock(const std::string& strPath)
        : m_nFd(open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_nFd >= 0) flock(m_nFd, LOCK_EX);
    }
    ~CDirLock() {
        if (m_nFd >= 0) close(m_nFd);  // releases the lock
    }
    CDirLock(const CDirLock&) = delete;
    CDirLock& operator=(const CDirLock&) = delete;

private:
    int m_nFd;
};

bool LoadPair(const std::string& strTlsDir) {
    CFilePtr pCertFile(std::fopen(CertificatePath(strTlsDir).c_str(), "rb"));
    CFilePtr pKeyFile(std::fopen(PrivateKeyPath(strTlsDir).c_str(), "rb"));
    if (!pCertFile || !pKeyFile) return false;
    CCertPtr pCert(PEM_read_X509(pCertFile.get(), nullptr, nullptr, nullptr));
    CKeyPtr pKey(PEM_read_PrivateKey(pKeyFile.get(), nullptr, nullptr, nullptr));
    if (!pCert || !pKey || X509_check_private_key(pCert.get(), pKey.get()) != 1) return false;
    time_t tSoon = time(nullptr) + kBackdateSeconds;
    // X509_cmp_time gives 1 for a later time, -1 for an earlier or equal one and 0 for a time it
    // cannot read, so a malformed date is turned down too. With 23 hours left the result is -1 and
    // a new pair is made.
    return X509_cmp_time(X509_get0_notAfter(pCert.get()), &tSoon) > 0;
}

// The certificate is passed as both issuer and subject, so the key identifiers come from itself:
// its public key must be set first, and the subject key identifier added before the authority one.
// X509_add_ext stores a copy; pExt frees the original.
bool AddExtension(X509* pCert, int nNid, const char* szValue) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, pCert, pCert, nullptr, nullptr, 0);
    CExtPtr pExt(X509V3_EXT_nconf_nid(nullptr, &ctx, nNid, szValue));
    return pExt && X509_add_ext(pCert, pExt.get(), -1) == 1;
}

bool SetRandomSerial(X509* pCert) {
    CBnPtr pSerial(BN_new());
    return pSerial && BN_rand(pSerial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(pSerial.get(), X509_get_serialNumber(pCert)) != nullptr;
}

CCertPtr MakeCertificate(EVP_PKEY* pKey) {
    CCertPtr pCert(X509_new());
    // Version numbers count from zero: 2 means X.509 v3, which extensions need.
    if (!pCert || X509_set_version(pCert.get(), 2) != 1 || !SetRandomSerial(pCert.get())) return {};
    X509_gmtime_adj(X509_getm_notBefore(pCert.get()), -kBackdateSeconds);
    X509_gmtime_adj(X509_getm_notAfter(pCert.get()), kValiditySeconds);
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    const auto* szCn = reinterpret_cast<const unsigned char*>("Kestrel local update service");
    if (X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, szCn, -1, -1, 0) != 1 ||
        X509_set_issuer_name(pCert.get(), pName) != 1 || X509_set_pubkey(pCert.get(), pKey) != 1) {
        return {};
    }
    // Its own trust anchor: a client that trusts this file reaches the service.
    bool bOk = AddExtension(pCert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
               AddExtension(pCert.get(), NID_key_usage,
                            "critical,digitalSignature,keyEncipherment,keyCertSign") &&
               AddExtension(pCert.get(), NID_ext_key_usage, "serverAuth") &&
               AddExtension(pCert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
               AddExtension(pCert.get(), NID_subject_key_identifier, "hash") &&
               AddExtension(pCert.get(), NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's length, or 0 on failure.
    if (!bOk || X509_sign(pCert.get(), pKey, EVP_sha256()) == 0) return {};
    return pCert;
}

// Writes through a temporary file and a rename, so that a reader never sees
// half a file.
template <typename FnWrite>
bool WriteFileAtomically(const std::string& strPath, mode_t nMode, FnWrite fnWrite) {
    // The temporary file lies in the target's folder, which keeps the rename within one file
    // system. Its name is fixed, so two writers rely on the caller's CDirLock to stay apart.
    std::string strTemp = strPath + ".tmp";
    int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, nMode);
    if (nFd < 0) return false;
    CFilePtr pFile(fdopen(nFd, "wb"));
    if (!pFile) {
        close(nFd);
        return false;
    }
    bool bOk = fnWrite(pFile.get());
    // fclose stands before bOk so that the file is closed even after a failed write. It also
    // flushes, so a full disk may show up only here. release() keeps pFile from closing it a
    // second time.
    bOk = std::fclose(pFile.release()) == 0 && bOk;
    if (bOk && std::rename(strTemp.c_str(), strPath.c_str()) == 0) return true;
    std::remove(strTemp.c_str());
    return false;
}

bool MakePair(const std::string& strTlsDir) {
    CKeyPtr pKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!pKey) return false;
    CCertPtr pCert = MakeCertificate(pKey.get());
    if (!pCert) return false;
    // Each file is replaced whole, but the pair is not. If the process ends between the two
    // writes, a new key stands beside an old certificate; LoadPair sees that they do not match,
    // and the next start makes both again.
    return WriteFileAtomically(PrivateKeyPath(strTlsDir), 0600,
                               [&](std::FILE* p) {
                                   return PEM_write_PrivateKey(p, pKey.get(), nullptr, nullptr, 0,
                                                               nullptr, nullptr) == 1;
                               }) &&
           WriteFileAtomically(CertificatePath(strTlsDir), 0644,
                               [&](std::FILE* p) { return PEM_write_X509(p, pCert.get()) == 1; });
}

}  // namespace

std::string CertificatePath(const std::string& strTlsDir) { return strTlsDir + "/cert.pem"; }
std::string PrivateKeyPath(const std::string& strTlsDir) { return strTlsDir + "/key.pem"; }

bool EnsureSelfSignedCertificate(const std::string& strTlsDir) {
    std::error_code ec;
    // The folder must exist before the lock, whose file lies inside it. The error code only keeps
    // this call from throwing; a folder that could not be made shows up as failed loads and writes
    // below.
    std::filesystem::create_directories(strTlsDir, ec);
    CDirLock lock(strTlsDir + "/.lock");
    // A service that waited for the lock finds the pair just made and loads it. The second
    // LoadPair tests new files as they read back from disk.
    return LoadPair(strTlsDir) || (MakePair(strTlsDir) && LoadPair(strTlsDir));
}
