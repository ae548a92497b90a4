// libnetpbm's row readers over the file in memory: for PBM the packed one, which delivers rows
// eight pixels a byte as the filter does.
#include <cstdio>
#include <mutex>

#include <netpbm/pam.h>

#include "bench_images.h"

namespace ktbench {

// Adds the first element of each row to the caller's checksum. False means only that the stream
// could not be opened; libnetpbm's own errors by default end the process.
bool DecodeWithNetpbm(const std::string &file, uint64_t &checksum) {
    static std::once_flag initialised;
    // libnetpbm must be initialised before its other calls; call_once does so a single time even
    // if several threads decode.
    std::call_once(initialised, [] { pm_init("ktpnm_bench", 0); });
    FILE *in = fmemopen(const_cast<char *>(file.data()), file.size(), "rb");
    if (in == nullptr) return false;
    int cols = 0, rows = 0, format = 0;
    // A file of under two bytes gets 0 here and, like any kind not listed below, falls to the PPM
    // branch.
    const char kind = file.size() > 1 ? file[1] : 0;
    if (kind == '1' || kind == '4') {
        pbm_readpbminit(in, &cols, &rows, &format);
        unsigned char *row = pbm_allocrow_packed(cols);
        for (int y = 0; y < rows; ++y) {
            pbm_readpbmrow_packed(in, row, cols, format);
            // One packed byte, so the first eight pixels together.
            checksum += row[0];
        }
        pbm_freerow_packed(row);
    } else if (kind == '2' || kind == '5') {
        gray maxval = 0;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        gray *row = pgm_allocrow(cols);
        for (int y = 0; y < rows; ++y) {
            pgm_readpgmrow(in, row, cols, maxval, format);
            checksum += row[0];
        }
        pgm_freerow(row);
    } else {
        pixval maxval = 0;
        ppm_readppminit(in, &cols, &rows, &maxval, &format);
        pixel *row = ppm_allocrow(cols);
        for (int y = 0; y < rows; ++y) {
            ppm_readppmrow(in, row, cols, maxval, format);
            checksum += PPM_GETR(row[0]);
        }
        ppm_freerow(row);
    }
    std::fclose(in);
    return true;
}

}  // namespace ktbench
