// The library's internal records that the tests and the fuzz targets read: the instance block
// (ProcData and its fields) and the local file (LocalFile, its position). Beside the test suite this
// header is the one door into the library's folders, named as such in the layer check.
#pragma once

#include "input/local_file.h"
#include "instance/proc_data.h"
