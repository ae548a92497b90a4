// stb_image's memory loader: raw PGM and PPM only; it decodes the whole image at once.
#include <stb/stb_image.h>

#include "bench_images.h"

namespace ktbench {

bool DecodeWithStb(const std::string &file, uint64_t &checksum) {
    if (file.size() < 2 || (file[1] != '5' && file[1] != '6')) return false;
    int width = 0, height = 0, channels = 0;
    stbi_uc *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(file.data()),
                                            static_cast<int>(file.size()), &width, &height, &channels, 0);
    if (pixels == nullptr) return false;
    checksum += pixels[0];
    stbi_image_free(pixels);
    return true;
}

}  // namespace ktbench
