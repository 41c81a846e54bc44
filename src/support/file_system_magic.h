#pragma once
// The statfs f_type values of the file systems the program tells apart: the
// ones a device's medium usually carries, and those whose statfs id stays the
// same from one mount to the next.

namespace fs_magic {

constexpr long kMsdos = 0x4d44;
constexpr long kExfat = 0x2011BAB0;
constexpr long kNtfs = 0x5346544e;
constexpr long kNtfs3 = 0x7366746e;
constexpr long kFuse = 0x65735546;
constexpr long kExt = 0xEF53;
constexpr long kBtrfs = 0x9123683E;
constexpr long kXfs = 0x58465342;

}  // namespace fs_magic
