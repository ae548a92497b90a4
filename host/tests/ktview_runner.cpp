#include "ktview_runner.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/filter_session.h"

extern char **environ;

namespace ktviewtest {

const char kSamplesDir[] = KTPNM_SOURCE_DIR "/samples";
const char kFilterLibrary[] = KTPNM_LIBRARY_PATH;
const char kFakeFilterLibrary[] = FAKE_FILTER_PATH;

std::vector<std::string> RunResult::errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ktview-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
    std::string path = file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::string> TempDir::entries() const { return TempDirEntries(path_); }

std::vector<std::string> TempDirEntries(const std::string &path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(path, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

RunResult RunKtview(const std::vector<std::string> &args, const RunOptions &options) {
    TempDir streams;
    const std::string outPath = streams.file("out"), errPath = streams.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    const std::string out = options.stdoutFile.empty() ? outPath : options.stdoutFile;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argStrings = {KTVIEW_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char **e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const auto &[name, value] : options.environment) envStrings.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, KTVIEW_PATH, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (options.stdoutFile.empty()) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

DecodedPng DecodePng(const std::string &path) {
    DecodedPng png;
    std::string bytes = ReadFile(path);
    if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) {
        png.error = "not a PNG";
        return png;
    }
    // IHDR follows the 8-byte signature and the chunk's length and type.
    png.bitDepth = static_cast<uint8_t>(bytes[24]);
    png.colourType = static_cast<uint8_t>(bytes[25]);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png.error = image.message;
        return png;
    }
    image.format = png.colourType == PNG_COLOR_TYPE_RGB ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    png.channels = png.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    png.width = image.width;
    png.height = image.height;
    png.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr)) {
        png.error = image.message;
        png_image_free(&image);
        return png;
    }
    png.ok = true;
    return png;
}

FilterRows ReadThroughFilter(const std::string &bytes, uint32_t identifier) {
    FilterRows out;
    kttest::FilterSession session(bytes);
    if (session.readAll(identifier) != 0) return out;
    for (const kttest::SoEvent &event : session.so.events()) {
        if (event.call != kttest::SoCall::SetImageInfo) continue;
        out.pixelKind = event.info.pixelKind;
        out.width = event.info.width;
        out.height = event.info.height;
        out.bitsPerPixel = event.info.bitsPerPixel;
    }
    out.rows = session.so.rows();
    out.ok = true;
    return out;
}

std::vector<uint8_t> ExpectedPngSamples(const FilterRows &rows) {
    std::vector<uint8_t> samples;
    for (const std::vector<uint8_t> &row : rows.rows) {
        if (rows.bitsPerPixel >= 8) {
            samples.insert(samples.end(), row.begin(), row.begin() + rows.width * (rows.bitsPerPixel / 8));
            continue;
        }
        for (uint32_t x = 0; x < rows.width; ++x) {
            if (rows.bitsPerPixel == 4) {
                uint8_t v = static_cast<uint8_t>(row[x / 2] >> (x % 2 == 0 ? 4 : 0) & 0x0F);
                samples.push_back(static_cast<uint8_t>(v * 17));
            } else {
                bool set = (row[x / 8] >> (7 - x % 8) & 1) != 0;
                bool white = rows.pixelKind == KT_PIXEL_KIND_BILEVEL_PBM ? !set : set;
                samples.push_back(white ? 255 : 0);
            }
        }
    }
    return samples;
}

}  // namespace ktviewtest
