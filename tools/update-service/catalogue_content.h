#pragma once
// What the generated catalogues are made of: deterministic pseudo-random
// bytes, and MD5 digests of what is written, computed on the way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// splitmix64: tiny, fast and the same everywhere, seeded from a text.
class CPseudoRandom {
public:
    explicit CPseudoRandom(const std::string& strSeed) {
        for (unsigned char ch : strSeed) m_nState = (m_nState ^ ch) * 0x100000001B3ull;
    }
    std::uint64_t Next() {
        std::uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t m_nState = 0xCBF29CE484222325ull;
};

class CMd5 {
public:
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    void Update(const void* pData, std::size_t nBytes);
    // 32 lower-case hex digits; empty when the digest failed.
    std::string HexDigest();

private:
    evp_md_ctx_st* m_pCtx = nullptr;
    bool m_bOk = false;
};

// The MD5 of bytes in memory, as 32 lower-case hex digits.
std::string Md5Hex(const std::string& strBytes);
