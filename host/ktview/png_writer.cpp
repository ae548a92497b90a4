/*
 * Hands a layout's header fields and palette to the PNG encoder, whose output goes to a sink that
 * either writes to a descriptor or gathers the bytes in memory. begin only translates types. The
 * sink counts the bytes it has accepted and keeps the errno of a failed write, from which failure
 * builds its message later.
 */
#include "ktview/png_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "layer/descriptor.h"

namespace ktview {

static_assert(static_cast<int>(PngColour::Grey) == kPngGrey && static_cast<int>(PngColour::Rgb) == kPngRgb &&
                  static_cast<int>(PngColour::Palette) == kPngPalette,
              "png_layout's colour types are PNG's numbers");

bool DescriptorSink::write(const uint8_t *bytes, std::size_t size) {
    if (fd_ < 0) {
        kept_.insert(kept_.end(), bytes, bytes + size);
    } else if (!kthost::WriteAll(fd_, bytes, size)) {
        error_ = errno;
        return false;
    }
    taken_ += size;
    return true;
}

std::string DescriptorSink::failure() const { return "cannot write " + name_ + ": " + std::strerror(error_); }

PngWriter::PngWriter(int fd, std::string name, int compression, ThreadBudget *threads)
    : sink_(fd, name), encoder_(sink_, name, PngEncoderSettings{compression, threads, 0}) {}

bool PngWriter::begin(const PngLayout &layout) {
    PngHeader header;
    header.width = layout.width;
    header.height = layout.height;
    header.bitDepth = static_cast<uint8_t>(layout.bitDepth);
    header.colourType = static_cast<PngColourType>(layout.colour);
    for (uint32_t rgb : layout.palette) {
        // Each cast keeps the low eight bits: 0x112233 gives 0x11, then 0x1122 cut to 0x22, then
        // 0x33.
        header.palette.push_back(
            {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
    }
    return encoder_.begin(header);
}

}  // namespace ktview
