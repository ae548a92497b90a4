/*
 * Takes file names apart and follows links so that two spellings of one output compare equal.
 * OutputIdentity() resolves links first and falls back to cleaning the text of the path when the
 * file system gives an error.
 */
#include "ktview/paths.h"

#include <filesystem>

namespace ktview {
namespace {

namespace fs = std::filesystem;

constexpr int kMostLinksFollowed = 40;

}  // namespace

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ResolveLinks(const std::string &path, std::string *target, std::error_code *error) {
    fs::path current = path;
    for (int i = 0; i < kMostLinksFollowed; ++i) {
        std::error_code missing;
        // A path that does not exist is no link either, so it ends the chain as the target.
        if (!fs::is_symlink(fs::symlink_status(current, missing))) {
            *target = current.string();
            return true;
        }
        fs::path next = fs::read_symlink(current, *error);
        if (*error) return false;
        // A relative link is read from the directory that holds it: a/link pointing to b.png leads
        // to a/b.png.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    *error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return false;
}

std::string OutputIdentity(const std::string &path) {
    std::string target;
    std::error_code error;
    if (!ResolveLinks(path, &target, &error)) target = path;
    fs::path absolute = fs::absolute(target, error);
    if (error) return fs::path(target).lexically_normal().string();
    fs::path plain = fs::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : plain).string();
}

std::string LibraryFileVersion(const std::string &path) {
    std::error_code error;
    const std::string name = fs::canonical(path, error).filename().string();
    const size_t so = name.find(".so.");
    if (error || so == std::string::npos) return std::string();
    // Four characters, ".so.", are skipped: libktpnm.so.1.0.0 leaves 1.0.0.
    const std::string version = name.substr(so + 4);
    const bool numbers = !version.empty() && version.find_first_not_of("0123456789.") == std::string::npos;
    return numbers ? version : std::string();
}

}  // namespace ktview
