// The shipped shared library defines exactly the names of its C interface in its dynamic symbol
// table, and nothing internal: the names the public header declares, the names the linker's list
// exports and the names the library defines are one and the same set of 27 routines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/interface_names.h"

namespace kttest {
namespace {

constexpr size_t kInterfaceNameCount = 27;

// Symbols the toolchain may define in any shared object.
const Names kToolchainNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};

struct DynamicSymbols {
    Names names;         // defined names, without a version suffix
    Names nonCode;       // defined names that are not in the text section
    std::string output;  // what nm printed
    int status = -1;
};

DynamicSymbols ListDefinedDynamicSymbols(const std::string &library) {
    DynamicSymbols symbols;
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) symbols.output += chunk;
    symbols.status = pclose(pipe);

    // Each line is "address type name", the name possibly followed by "@version" or "@@version".
    std::istringstream lines(symbols.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        name = name.substr(0, name.find('@'));
        if (kToolchainNames.count(name) != 0) continue;
        symbols.names.insert(name);
        if (type != "T") symbols.nonCode.insert(name + " (" + type + ")");
    }
    return symbols;
}

TEST(SharedLibrary, DefinesExactlyTheNamesTheHeaderDeclaresAndTheLinkerExports) {
    const Names declared = DeclaredNames();
    EXPECT_EQ(declared.size(), kInterfaceNameCount) << ::testing::PrintToString(declared);
    EXPECT_EQ(ScriptNames(), declared) << "api/exports.map and include/ktpnm.h disagree";

    if (std::system("command -v nm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nm is not installed, so the dynamic symbols of " << KTPNM_LIBRARY_PATH
                     << " cannot be listed (install binutils)";
    }
    const DynamicSymbols have = ListDefinedDynamicSymbols(KTPNM_LIBRARY_PATH);
    ASSERT_EQ(have.status, 0) << have.output;
    EXPECT_EQ(have.names, declared) << have.output;
    EXPECT_TRUE(have.nonCode.empty()) << "every exported name is a routine: " << ::testing::PrintToString(have.nonCode);
}

}  // namespace
}  // namespace kttest
