// Bytes as hexadecimal text, for failure messages and for outcomes compared as strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kttest {

inline std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        out += digits;
    }
    return out;
}

}  // namespace kttest
