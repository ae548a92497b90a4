// Opening a file by identifier, closing it, and clearing an instance for a new file.
#pragma once

#include <cstdint>

#include "instance/proc_data.h"
#include "instance/reasons.h"

namespace ktpnm {

// Clears the private state, the fields before the routine slots, and releases the row buffer an
// open instance holds.
void ClearPrivateState(ProcData *proc);

// Reads and checks the header from where `localFile` stands, fills `fileInfo` and obtains the row
// buffer. An identifier the filter does not read is refused before anything is touched.
Reason OpenStream(LocalFile *localFile, uint32_t fileId, FileInfo *fileInfo, ProcData *proc);

// Releases the row buffer; 0 when it was released, nonzero when none was held.
int32_t CloseStream(ProcData *proc);

// Only an open instance holds a row buffer (a 0-byte one included).
inline bool StreamIsOpen(const ProcData *proc) { return proc->rowBufferHandle != nullptr; }

// The exported header step: reads a header into the instance where its local file stands. On an
// open instance a header whose fields its row buffer was not made for also sets the stop flag, so
// that an open instance never holds such fields with the flag clear.
void ReadHeaderIntoInstance(ProcData *proc);

}  // namespace ktpnm
