// The names of the library's C interface, as the public header declares them and as the linker's
// list of exports names them.
#pragma once

#include <set>
#include <string>

namespace kttest {

using Names = std::set<std::string>;

// The four names of the empty routine, which share one address.
inline const Names kEmptyRoutineNames = {"KtDoSpecial", "KtGetSectionData", "KtSetSectionData", "KtStreamReadRecord"};

// Every routine the public header declares for export.
Names DeclaredNames();

// The names of the version script's global section, from which the Windows module-definition file
// is written too.
Names ScriptNames();

}  // namespace kttest
