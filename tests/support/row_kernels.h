// The library's run kernels (scaling, packing), which the bench's limits run as the filter runs
// them, so that a limit weighs the filter's work around its kernels and not the kernels. Beside the
// test suite this header is the bench's one door into the library's folders, named as such in the
// layer check.
#pragma once

#include "pnm/sample_runs.h"
