// Paths as ktview reads them: the directory part of a name, the file a chain of symbolic links ends
// at, and the one file that however many spellings of an output name.
#pragma once

#include <string>
#include <system_error>

namespace ktview {

// "a/b.png" -> "a/"; "" for a name without a directory.
std::string DirectoryOf(const std::string &path);

// Follows symbolic links from `path` to the file they end at, which need not exist. False with
// `error` set for a link that cannot be read or a chain that does not end.
bool ResolveLinks(const std::string &path, std::string *target, std::error_code *error);

// The file that writing to `path` writes, the same for every spelling of it: links followed as
// writing through them follows them, relative names made absolute, "." and ".." taken out. What
// does not exist yet is named as it would be made.
std::string OutputIdentity(const std::string &path);

// The version that a shared library's file, links followed, carries in its name as its build
// names it: ".../libktpnm.so.1" -> "1.0.0" when it leads to libktpnm.so.1.0.0. "" for none.
std::string LibraryFileVersion(const std::string &path);

}  // namespace ktview
