// Comparable, printable views of the records a host exchanges with the filter.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "ktpnm.h"

namespace kttest {

// position, row, spare[0], spare[1]: compares field by field and prints readably.
using SaveFields = std::tuple<uint32_t, unsigned, unsigned, unsigned>;

inline SaveFields Fields(const SaveData &data) {
    return SaveFields{data.position, data.row, data.spare[0], data.spare[1]};
}

inline SaveData MakeSaveData(uint32_t position, uint16_t row, uint8_t spare0 = 0, uint8_t spare1 = 0) {
    SaveData data{};
    data.position = position;
    data.row = row;
    data.spare[0] = spare0;
    data.spare[1] = spare1;
    return data;
}

// The restart record as KtGetData copies it out.
inline SaveData SavedRecord(ProcData *proc) {
    SaveData data{};
    KtGetData(&data, proc);
    return data;
}

using ImageInfoWords = std::array<uint32_t, 13>;

inline ImageInfoWords Words(const ImageInfo &info) {
    static_assert(sizeof(ImageInfo) == sizeof(ImageInfoWords), "thirteen 32-bit words");
    ImageInfoWords words{};
    std::memcpy(words.data(), &info, sizeof info);
    return words;
}

}  // namespace kttest
