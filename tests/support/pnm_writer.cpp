/*
 * Makes random images, writes them as Netpbm text or binary, and works out the rows the filter
 * should deliver for them. WritePnm and ExpectedRows start from the same PnmImage, so a test can
 * feed the first to the filter and compare its output with the second. Both index `samples` by
 * row, so it must hold width x height x channels values.
 */
#include "support/pnm_writer.h"

namespace kttest {

// Grey depth follows maxval: 1 gives 1 bit, 2 to 15 give 4, and 16 or more give 8.
unsigned DeliveredDepth(const PnmImage &image) {
    if (image.channels() == 3) return 8;
    uint32_t maxval = image.effectiveMaxval();
    if (maxval > 15) return 8;
    if (maxval > 1) return 4;
    return 1;
}

std::string WritePnm(const PnmImage &image, const PnmWriteOptions &options) {
    std::string out = "P" + std::to_string(image.type) + "\n";
    const char *comment = options.headerComments ? "# written by the test writer\n" : "";
    out += comment;
    out += std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    if (!image.isPbm()) {
        out += comment;
        out += std::to_string(image.maxval) + "\n";
    }
    const bool plain = image.type <= 3;
    const size_t perRow = static_cast<size_t>(image.width) * image.channels();
    if (plain) {
        // Characters on the current line; 0 means no token yet, so no separator is due and a token
        // longer than the limit is still written. At width 70, three-digit samples fit 17 to a
        // line (67 characters), as an eighteenth would make 71.
        size_t lineLength = 0;
        for (uint32_t y = 0; y < image.height; ++y) {
            for (size_t i = 0; i < perRow; ++i) {
                std::string token = std::to_string(image.samples[y * perRow + i]);
                bool separate = !image.isPbm() || options.pbmSeparators;
                size_t separator = separate ? 1 : 0;
                if (lineLength > 0 && lineLength + separator + token.size() > options.lineWidth) {
                    out += '\n';
                    lineLength = 0;
                } else if (lineLength > 0 && separate) {
                    out += ' ';
                    ++lineLength;
                }
                out += token;
                lineLength += token.size();
            }
            if (image.isPbm() || options.rowsOnOwnLines) {  // netpbm-style: each row on lines of its own
                out += '\n';
                lineLength = 0;
            }
        }
        if (!image.isPbm() && lineLength > 0) out += '\n';
        // An image without pixels ends in the header's own line feed, which has to stay.
        if (!options.finalNewline && !out.empty() && out.back() == '\n' && image.height > 0 && image.width > 0)
            out.pop_back();
        return out;
    }
    if (image.type == 4) {
        for (uint32_t y = 0; y < image.height; ++y) {
            uint8_t byte = 0;
            int bits = 0;
            for (uint32_t x = 0; x < image.width; ++x) {
                // The first pixel goes to the top bit: 1, 0, 1 gives 0xA0.
                byte = static_cast<uint8_t>(byte | (image.samples[y * image.width + x] & 1u) << (7 - bits));
                if (++bits == 8) {
                    out += static_cast<char>(byte);
                    byte = 0;
                    bits = 0;
                }
            }
            // A row that ends inside a byte is padded with zero bits, so the next row starts on a
            // byte boundary.
            if (bits > 0) out += static_cast<char>(byte);
        }
        return out;
    }
    const bool wide = image.maxval > 255;
    for (uint32_t sample : image.samples) {
        // Samples of a wide image take two bytes, high byte first: 258 is written as 01 02.
        if (wide) out += static_cast<char>(sample >> 8 & 0xFF);
        out += static_cast<char>(sample & 0xFF);
    }
    return out;
}

// maxval must not be 0, since every sample is divided by it.
std::vector<std::vector<uint8_t>> ExpectedRows(const PnmImage &image) {
    const unsigned depth = DeliveredDepth(image);
    const uint64_t outputMax = (1u << depth) - 1;
    const uint64_t maxval = image.effectiveMaxval();
    const size_t perRow = static_cast<size_t>(image.width) * image.channels();
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < image.height; ++y) {
        std::vector<uint8_t> row;
        if (image.channels() == 3)
            row.resize(perRow);
        else
            row.resize((static_cast<size_t>(image.width) * depth + 7) / 8);
        for (size_t i = 0; i < perRow; ++i) {
            uint64_t sample = image.samples[y * perRow + i];
            if (sample > maxval) sample = maxval;
            // The division truncates: sample 50 of maxval 100 at depth 8 is 12750 / 100, stored as
            // 127. The 64-bit operands keep the product from overflowing.
            auto scaled = static_cast<uint8_t>(sample * outputMax / maxval);
            if (image.channels() == 3 || depth == 8) {
                row[i] = scaled;
            } else {
                size_t bit = i * depth;
                // At depth 4, sample 2 starts at bit 8 and is shifted by 4 into the high half of
                // byte 1; sample 3 is shifted by 0 into the low half.
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | scaled << (8 - depth - bit % 8));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

PnmImage RandomImage(std::mt19937 &rng, int type, uint32_t width, uint32_t height, uint32_t maxval) {
    PnmImage image;
    image.type = type;
    image.width = width;
    image.height = height;
    image.maxval = image.isPbm() ? 1 : maxval;
    // Samples are drawn from 0 to maxval inclusive, so a random image never reaches the clamp in
    // ExpectedRows.
    std::uniform_int_distribution<uint32_t> sample(0, image.maxval);
    image.samples.resize(static_cast<size_t>(width) * height * image.channels());
    for (uint32_t &s : image.samples) s = sample(rng);
    return image;
}

}  // namespace kttest
