// Decodes each input through the filter library named first, as a host loading it would, and
// prints a digest of every row it delivers:
//
//   ktpnm_row_digests LIBRARY INPUT...
//
// Each input is read twice, once in one read call and once by a host that stops after every row;
// the two must deliver the same rows. The output names inputs by their file name alone, so runs of
// the same library from different trees, or of the library built for another platform, compare
// equal line for line.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "layer/digest.h"
#include "layer/filter_library.h"
#include "layer/host_file.h"
#include "layer/recognition.h"
#include "layer/session.h"

namespace {

class RowDigests final : public kthost::RowConsumer {
public:
    bool row(uint32_t, const uint8_t *bytes, std::size_t size) override {
        digests.push_back(kthost::Digest(kthost::kDigestStart, bytes, size));
        return true;
    }
    std::vector<uint64_t> digests;
};

std::string FileName(const std::string &path) {
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// One pass over the file; false with `why` set when the filter did not deliver the whole image.
bool Decode(const kthost::FilterLibrary &library, const std::vector<uint8_t> &bytes, uint32_t rowsPerCall,
            RowDigests *rows, kthost::ImageLayout *layout, std::string *why) {
    kthost::Recognition recognition = kthost::Recognise(bytes.data(), bytes.size());
    if (recognition.kind != kthost::Recognition::Netpbm) {
        *why = "not a Netpbm file of variant 1 to 6";
        return false;
    }
    kthost::MemoryHostFile file(bytes.data(), bytes.size());
    kthost::Tracer silent;
    kthost::FilterSession session(library, file, silent);
    kthost::ReadOptions options;
    options.rowsPerCall = rowsPerCall;
    bool complete = session.start() && session.open(recognition.identifier) && session.describe() &&
                    session.readRows(*rows, options);
    if (!complete) *why = session.failure().message;
    *layout = session.layout();
    session.close();
    return complete;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY INPUT...\n", argv[0]);
        return 2;
    }
    std::string error;
    std::unique_ptr<kthost::FilterLibrary> library = kthost::FilterLibrary::Load(argv[1], &error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string name = FileName(argv[i]);
        std::vector<uint8_t> bytes;
        if (!kthost::ReadWholeFile(argv[i], &bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
            status = 1;
            continue;
        }
        RowDigests whole, rowByRow;
        kthost::ImageLayout layout;
        std::string why;
        if (!Decode(*library, bytes, 0, &whole, &layout, &why) ||
            !Decode(*library, bytes, 1, &rowByRow, &layout, &why)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], why.c_str());
            status = 1;
            continue;
        }
        if (whole.digests != rowByRow.digests) {
            std::fprintf(stderr, "%s: a host that stops after every row sees other rows\n", argv[i]);
            status = 1;
        }
        std::printf("%s %" PRIu32 "x%" PRIu32 " kind %" PRIu32 ", %" PRIu32 " bits per pixel, %zu bytes per row\n",
                    name.c_str(), layout.width, layout.height, layout.pixelKind, layout.bitsPerPixel, layout.rowBytes);
        for (std::size_t row = 0; row < whole.digests.size(); ++row) {
            std::printf("  %4zu %016" PRIx64 "\n", row, whole.digests[row]);
        }
    }
    return status;
}
