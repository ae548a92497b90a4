// Describing the image and delivering its rows.
#pragma once

#include "instance/proc_data.h"
#include "instance/reasons.h"

namespace ktpnm {

// Announces the section and its ImageInfo to the host.
void DescribeSection(const ProcData *proc);

// Delivers rows until the host answers stop, or the image is complete and the end notice is sent.
// A data error reports code 2 to the host and leaves the row counter at the row that failed.
Reason DeliverRows(ProcData *proc);

}  // namespace ktpnm
