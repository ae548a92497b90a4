// The three file identifiers and the Netpbm variants that belong to each.
#pragma once

#include <cstdint>

#include "ktpnm.h"

namespace ktpnm {

// The four bytes of name hold three letters and the terminating zero; a longer literal in the
// table would not compile.
struct FileType {
    uint16_t identifier;
    char name[4];
    uint32_t plainVariant;
    uint32_t rawVariant;
};

inline constexpr FileType kFileTypeTable[] = {
    {KT_FILE_ID_PBM, "Pbm", 1, 4},
    {KT_FILE_ID_PGM, "Pgm", 2, 5},
    {KT_FILE_ID_PPM, "Ppm", 3, 6},
};

inline constexpr int kFileTypeCount = sizeof kFileTypeTable / sizeof kFileTypeTable[0];

inline const FileType *FileTypeForIdentifier(uint16_t identifier) {
    for (const FileType &type : kFileTypeTable) {
        if (type.identifier == identifier) return &type;
    }
    return nullptr;
}

// Variants 2 and 5 both give the Pgm entry through its two variant fields; a number outside 1 to 6
// gives null.
inline const FileType *FileTypeForVariant(uint32_t variant) {
    for (const FileType &type : kFileTypeTable) {
        if (type.plainVariant == variant || type.rawVariant == variant) return &type;
    }
    return nullptr;
}

}  // namespace ktpnm
