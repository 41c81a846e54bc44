#pragma once
// Copying an entry of the item store out (to a card's partial file) while
// checking it, so that a damaged entry is caught in the same pass.

#include <cstdint>
#include <string_view>

enum class ECopyCheck {
    Verified,     // every byte copied, and they have the digest and the size
    Damaged,      // the entry cannot be read or is not what its key says
    WriteFailed,  // the destination refused a write (errno tells why)
};

// Copies the nSize bytes of nEntryFd from its start to nToFd at its offset,
// computing their MD5 on the way, and compares it with digest (letter case
// and white space around it do not matter).
ECopyCheck CopyVerified(int nEntryFd, int nToFd, std::string_view digest, std::int64_t nSize);
// Copies the nSize bytes of nEntryFd, which were checked just before through
// the same open file, from its start to nToFd at its offset, by the kernel
// where it can. Damaged: the entry ended early.
ECopyCheck CopyChecked(int nEntryFd, int nToFd, std::int64_t nSize);
