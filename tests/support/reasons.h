// The library's internal reasons, printed by name in test output.
#pragma once

#include <ostream>

#include "instance/reasons.h"

namespace ktpnm {

inline void PrintTo(Reason reason, std::ostream *out) { *out << ReasonText(reason); }

}  // namespace ktpnm
