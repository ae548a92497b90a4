// The temporary files ktview has named and not yet moved into place, which a stop signal removes
// (RemoveTemporaryFilesNow), and the names they are given.
#pragma once

#include <string>

namespace ktview {

// Every temporary file's name starts so.
constexpr char kTemporaryPrefix[] = ".ktview-";

// Keeps `name` (which must stay valid) for the cleanup; false when every slot is taken.
bool RegisterTemporary(const char *name);
void UnregisterTemporary(const char *name);

// A name in `directory` (which ends in "/", or is empty) that is most likely free: no library call
// hands out a name that does not exist without making a file of it, so one is drawn here and the
// caller tries it until one is free.
std::string RandomTemporaryName(const std::string &directory);

}  // namespace ktview
