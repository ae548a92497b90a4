// The digest of delivered rows that the host side compares: 64-bit FNV-1a, the one of the committed
// row digests (samples/row-digests.txt) and of ktview's check that a second pass delivers what the
// first did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kthost {

constexpr uint64_t kDigestStart = 0xCBF29CE484222325u;

// `hash` continued over `size` bytes; kDigestStart before the first.
inline uint64_t Digest(uint64_t hash, const uint8_t *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3u;
    return hash;
}

}  // namespace kthost
