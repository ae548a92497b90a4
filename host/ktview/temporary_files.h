// The temporary files ktview has named and not yet moved into place, which a stop signal removes
// (StopAndRemoveTemporaryFiles), the names they are given, and the steps that a stop never cuts
// short.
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

// A step that must happen whole or not at all: giving a temporary file a name, putting a PNG in
// place (a link, a rename, a copy into an existing file). A stop waits for the steps under way to
// end, and once it has begun no step begins: BeginWholeStep then waits until the stop ends the
// process. Both are safe in a signal handler and from any thread.
void BeginWholeStep();
void EndWholeStep();

// Lets no whole step begin, waits for those under way to end, and removes every temporary file
// named and not yet moved into place, and the output folders made and left empty. Safe to call
// from a signal handler or any thread.
void StopAndRemoveTemporaryFiles();

}  // namespace ktview
