// The Windows build has no PNG encoder: a writer refuses to begin (the output file refuses first).
#include "ktview/png_writer.h"

// The palette's element as libpng has it, which this build otherwise never sees.
struct png_color_struct {
    unsigned char red, green, blue;
};

namespace ktview {

PngWriter::PngWriter(int fd, std::string name, int compression, WarningSink warnings)
    : fd_(fd), name_(std::move(name)), compression_(compression), warnings_(std::move(warnings)) {}

PngWriter::~PngWriter() = default;

bool PngWriter::begin(const PngLayout &) { return failWith("this build of ktview writes no PNG"); }

bool PngWriter::row(const uint8_t *) { return false; }

bool PngWriter::finish() { return false; }

bool PngWriter::failWith(const std::string &why) {
    if (failure_.empty()) failure_ = why;
    return false;
}

}  // namespace ktview
