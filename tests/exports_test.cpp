// The shipped shared library defines exactly the names of its C interface in its dynamic symbol
// table, and nothing internal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/interface_names.h"

namespace kttest {
namespace {

// Symbols the toolchain may define in any shared object.
const std::set<std::string> kToolchainNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};

struct DynamicSymbols {
    std::set<std::string> names;       // defined names, without a version suffix
    std::set<std::string> nonCode;     // defined names that are not in the text section
    std::string output;                // what nm printed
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

TEST(SharedLibrary, DefinesExactlyTheInterfaceNames) {
    ASSERT_EQ(kInterfaceNames.size(), 27u);
    if (std::system("command -v nm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nm is not installed, so the dynamic symbols of " << KTPNM_LIBRARY_PATH
                     << " cannot be listed (install binutils)";
    }
    const DynamicSymbols have = ListDefinedDynamicSymbols(KTPNM_LIBRARY_PATH);
    ASSERT_EQ(have.status, 0) << have.output;
    EXPECT_EQ(have.names, kInterfaceNames) << have.output;
    EXPECT_TRUE(have.nonCode.empty()) << "every exported name is a routine: "
                                      << ::testing::PrintToString(have.nonCode);
}

// Runs a command, collecting what it printed; false when it could not be started or failed.
bool RunCommand(const std::string &command, std::string &output) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return pclose(pipe) == 0;
}

TEST(DynamicSymbolTable, DefinesExactlyTheExportedNames) {
    if (std::system("command -v nm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nm is not installed, so the dynamic symbol table cannot be listed";
    }
    std::string listing;
    ASSERT_TRUE(RunCommand(std::string("nm -D --defined-only '") + KTPNM_LIBRARY_PATH + "' 2>&1", listing)) << listing;

    // Symbols the toolchain defines in every shared library are not part of the interface.
    const std::set<std::string> toolchain = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    std::set<std::string> defined;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 2) continue;
        std::string name = words.back();
        name = name.substr(0, name.find('@'));  // a version suffix, if the linker added one
        if (toolchain.count(name) == 0) defined.insert(name);
    }
    EXPECT_EQ(defined, kInterfaceNames) << listing;
}

}  // namespace
}  // namespace kttest
