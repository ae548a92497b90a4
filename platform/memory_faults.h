// The fault switch of test builds, shared by every platform's form of the memory layer.
#pragma once

#include <cstddef>

namespace ktpnm {

// True when the allocation of `size` bytes about to be made is to fail. Always false outside test
// builds.
bool TakeInjectedFailure(std::size_t size);

}  // namespace ktpnm
