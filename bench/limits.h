// The two limits of what the interface allows, beside the copy limit: the work of a decode that
// the filter cannot avoid, made through the host's routines as the filter makes it.
//
// The interface limit (raw files) reads the file in 2048-byte pieces through the host file's tell
// and read, runs each piece's bytes into a row buffer with the cheapest exact kernel the processor
// runs for the image (a copy where the samples stand as they are), and hands over every row with
// the host's SoPutRow and SoNotify through their pointers, keeping a row counter and testing a stop
// flag in memory as the filter does. The scan floor (plain files) takes the same path, but
// classifies every byte of each piece (digit, white space, anything else) and counts the numbers
// (the digits of a plain PBM) to know where the rows end, converting none of them.
//
// Both place their two buffers at a Placement: the piece against the host's data and the row
// buffer against the piece, both modulo 4096, where copies change direction and loads alias stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench_images.h"
#include "ktpnm.h"

namespace ktbench {

struct Placement {
    uint32_t pieceAfterData;  // (piece - data) mod 4096
    uint32_t rowAfterPiece;   // (row buffer - piece) mod 4096
};

constexpr uint32_t kPlacementPeriod = 4096;

// The placement of two addresses against a third, each modulo kPlacementPeriod.
Placement PlacementOf(const void *data, const void *piece, const void *row);

// The routines of a host, as the filter is given them.
struct HostRoutines {
    SoPutRowFn putRow;
    SoNotifyFn notify;
    uint32_t user1, user2;
};

// One decode's worth of the interface limit or the scan floor over `file`, a host file over `data`
// positioned at its start. The interface limit takes a row as whole units of its kernel (a sample,
// two 4-bit samples, eight 1-bit ones), as every row of the bench's widths is; a width that ends a
// row inside a unit makes it read a little more than the row, which only the smoke test's does. False where the limit
// does not apply to the image (the interface limit reads raw files, the scan floor plain ones).
bool RunInterfaceLimit(const BenchImage &image, const std::string &data, HostFile *file, const HostRoutines &host,
                       Placement placement);
bool RunScanFloor(const BenchImage &image, const std::string &data, HostFile *file, const HostRoutines &host,
                  Placement placement);

// How the limits' kernels are chosen on this processor, for the report.
const char *LimitKernelSet();

}  // namespace ktbench
