// A session prepared for driving the decoder's exported steps directly, without an open: the
// private state is cleared and the local file is stored in the instance, as an open would do before
// reading the header.
#pragma once

#include <cstdint>
#include <string>

#include "input/local_file.h"
#include "instance/proc_data.h"
#include "support/test_instance.h"

namespace kttest {

struct StepInstance : TestInstance {
    explicit StepInstance(std::string data) : TestInstance(std::move(data)) {
        InitProcData(proc);
        proc->localFile = local;
    }

    // The local file's position of the next byte, counting every fetch the steps made, those past
    // the end of data included.
    uint32_t position() const { return ktpnm::LocalFileTell(local); }
};

}  // namespace kttest
