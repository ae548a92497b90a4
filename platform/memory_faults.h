// The fault switch of test builds, shared by every platform's form of the memory layer.
#pragma once

#include <cstddef>

namespace ktpnm {

// True when the allocation of `size` bytes about to be made is to fail. Always false outside test
// builds.
bool TakeInjectedFailure(std::size_t size);

// Test builds count the blocks held, so that tests can see a block that is never freed.
void NoteBlockObtained();
void NoteBlockFreed();

}  // namespace ktpnm
