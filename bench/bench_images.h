// The images of the decoding benchmark and the peers it measures against.
#pragma once

#include <cstdint>
#include <string>

namespace ktbench {

struct BenchImage {
    const char *name;
    int type;  // Netpbm variant 1 to 6
    uint32_t width;
    uint32_t height;
    uint32_t maxval;  // ignored for PBM
};

// A file of the image with random samples (the same for every run); plain files wrap at 70 columns.
std::string MakeFile(const BenchImage &image);

// Bytes in one row as the filter delivers it.
uint32_t DeliveredRowBytes(const BenchImage &image);

// The peers: each decodes the whole file from memory and returns false when it cannot read this
// kind of file or is not built in. `checksum` takes something of every row so that nothing is
// optimised away.
bool DecodeWithNetpbm(const std::string &file, uint64_t &checksum);
bool DecodeWithStb(const std::string &file, uint64_t &checksum);

}  // namespace ktbench
