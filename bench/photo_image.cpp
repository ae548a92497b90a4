// Writes a photo-like raw PPM: soft shapes and gradients over several scales, objects with hard
// edges, and sensor noise, so that a PNG writer meets what a photo gives it (smooth runs that
// filters predict well, edges, and noise that no filter removes). The same arguments always give
// the same image.
//
//   ktpnm_photo WIDTH HEIGHT FILE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Smooth noise: random values on a grid of `cell` pixels, blended with a smooth step.
class ValueNoise {
public:
    ValueNoise(uint32_t width, uint32_t height, uint32_t cell, std::mt19937 &rng)
        : cell_(cell), columns_(width / cell + 2), values_(std::size_t{columns_} * (height / cell + 2)) {
        std::uniform_real_distribution<float> any(-1.0f, 1.0f);
        for (float &v : values_) v = any(rng);
    }
    float at(uint32_t x, uint32_t y) const {
        const uint32_t gx = x / cell_, gy = y / cell_;
        const float fx = Smooth(static_cast<float>(x % cell_) / static_cast<float>(cell_));
        const float fy = Smooth(static_cast<float>(y % cell_) / static_cast<float>(cell_));
        const float *top = &values_[std::size_t{gy} * columns_ + gx];
        const float *bottom = top + columns_;
        const float upper = top[0] + (top[1] - top[0]) * fx;
        const float lower = bottom[0] + (bottom[1] - bottom[0]) * fx;
        return upper + (lower - upper) * fy;
    }

private:
    static float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
    uint32_t cell_;
    uint32_t columns_;
    std::vector<float> values_;
};

struct Disc {
    float x, y, radius;
    float colour[3];
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FILE\n", argv[0]);
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const uint32_t height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (width == 0 || height == 0) {
        std::fprintf(stderr, "%s: the width and height must be at least 1\n", argv[0]);
        return 2;
    }
    FILE *out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    std::mt19937 rng(20);
    // Light over the scene, shapes, texture: coarse to fine, the finer ones weaker.
    const uint32_t cells[] = {1024, 256, 64, 16};
    const float weights[] = {70.0f, 30.0f, 12.0f, 5.0f};
    std::vector<ValueNoise> octaves[3];
    for (auto &channel : octaves) {
        for (uint32_t cell : cells) channel.emplace_back(width, height, cell, rng);
    }
    std::vector<Disc> discs(std::max<uint32_t>(8, width / 100 * height / 100 / 20));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (Disc &d : discs) {
        d.x = unit(rng) * static_cast<float>(width);
        d.y = unit(rng) * static_cast<float>(height);
        d.radius = 10.0f + unit(rng) * static_cast<float>(std::min(width, height)) / 12.0f;
        for (float &c : d.colour) c = -60.0f + unit(rng) * 120.0f;
    }
    std::normal_distribution<float> sensor(0.0f, 2.5f);

    std::fprintf(out, "P6\n%u %u\n255\n", width, height);
    std::vector<uint8_t> row(std::size_t{width} * 3);
    std::vector<float> shift(std::size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(shift.begin(), shift.end(), 0.0f);
        for (const Disc &d : discs) {
            const float dy = static_cast<float>(y) - d.y;
            if (std::fabs(dy) >= d.radius) continue;
            const float half = std::sqrt(d.radius * d.radius - dy * dy);
            const int from = std::max(0, static_cast<int>(d.x - half));
            const int to = std::min(static_cast<int>(width), static_cast<int>(d.x + half));
            for (int x = from; x < to; ++x) {
                for (int c = 0; c < 3; ++c) shift[std::size_t(x) * 3 + std::size_t(c)] += d.colour[c];
            }
        }
        for (uint32_t x = 0; x < width; ++x) {
            float common = 0.0f;
            for (std::size_t o = 0; o < 4; ++o) common += weights[o] * octaves[0][o].at(x, y);
            for (int c = 0; c < 3; ++c) {
                float v = 128.0f + common;
                // Each colour follows the light, with a tint of its own.
                v += 0.4f * weights[0] * octaves[c][0].at(x, y) + 0.4f * weights[1] * octaves[c][1].at(x, y);
                v += shift[std::size_t{x} * 3 + std::size_t(c)] + sensor(rng);
                row[std::size_t{x} * 3 + std::size_t(c)] =
                    static_cast<uint8_t>(std::lround(std::fmin(255.0f, std::fmax(0.0f, v))));
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
            std::perror(argv[3]);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
