// The DLL as the Windows loader maps it: its export table holds exactly the names the public header
// declares, undecorated, the empty routine's four names at one address; it is a 32-bit x86 image;
// and it imports from system DLLs only, so it needs no compiler runtime beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/interface_names.h"

namespace kttest {
namespace {

struct Export {
    std::string name;
    uint32_t address = 0;  // relative to the image base
};

// Reads the PE headers straight from the loaded image. A fatal failure in SetUp skips the test
// body, so the tests can rely on base and nt being set.
class MappedDll : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA(KTPNM_LIBRARY_PATH);
        ASSERT_NE(module, nullptr) << KTPNM_LIBRARY_PATH << ": Windows error " << GetLastError();
        // A module handle is the address at which the image is mapped, the origin of the relative
        // addresses in its headers.
        base = reinterpret_cast<const uint8_t *>(module);
        const auto *dos = At<IMAGE_DOS_HEADER>(0);
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        nt = At<IMAGE_NT_HEADERS32>(static_cast<uint32_t>(dos->e_lfanew));
        ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    }

    // Runs even after SetUp has failed, hence the null check.
    void TearDown() override {
        if (module != nullptr) {
            EXPECT_NE(FreeLibrary(module), FALSE);
        }
    }

    // The loader has already placed the sections at their relative addresses, so adding the base
    // is enough; a file read from disk would need a translation through the section table.
    template <typename T>
    const T *At(uint32_t rva) const {
        return reinterpret_cast<const T *>(base + rva);
    }

    const IMAGE_DATA_DIRECTORY &Directory(int entry) const { return nt->OptionalHeader.DataDirectory[entry]; }

    // Names and ordinals run in parallel, but the functions table is indexed by the ordinal: if
    // ordinals[2] is 5, the third name's address is functions[5]. Routines exported by ordinal
    // alone have no name and do not appear.
    std::vector<Export> Exports() const {
        std::vector<Export> exports;
        const IMAGE_DATA_DIRECTORY &directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        // Zero means the directory is absent; following it would read the DOS header as an export
        // table.
        if (directory.VirtualAddress == 0) return exports;
        const auto *table = At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
        const auto *names = At<DWORD>(table->AddressOfNames);
        const auto *ordinals = At<WORD>(table->AddressOfNameOrdinals);
        const auto *functions = At<DWORD>(table->AddressOfFunctions);
        for (DWORD i = 0; i < table->NumberOfNames; ++i) {
            exports.push_back({At<char>(names[i]), functions[ordinals[i]]});
        }
        return exports;
    }

    std::vector<std::string> ImportedDlls() const {
        std::vector<std::string> dlls;
        const IMAGE_DATA_DIRECTORY &directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        if (directory.VirtualAddress == 0) return dlls;
        // The descriptor array carries no count here; an entry with a zero Name ends it.
        for (const auto *entry = At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); entry->Name != 0; ++entry) {
            dlls.push_back(At<char>(entry->Name));
        }
        return dlls;
    }

    HMODULE module = nullptr;
    const uint8_t *base = nullptr;
    const IMAGE_NT_HEADERS32 *nt = nullptr;
};

// The signature and file header lie at the same place in 32-bit and 64-bit images, but the data
// directories do not. The Magic check confirms the layout that Directory() relies on.
TEST_F(MappedDll, IsA32BitX86Dll) {
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
}

TEST_F(MappedDll, ExportsExactlyTheInterfaceNamesUndecorated) {
    std::vector<Export> exports = Exports();
    // A multiset, so that a name exported twice makes the comparison fail instead of merging.
    std::multiset<std::string> have;
    for (const Export &e : exports) {
        have.insert(e.name);
        // A cdecl name keeps no leading underscore and a stdcall one would carry "@N".
        EXPECT_EQ(e.name.find('@'), std::string::npos) << e.name;
        EXPECT_NE(e.name.front(), '_') << e.name;
    }
    const Names declared = DeclaredNames();
    // Pins the number of names taken from the header, so that a short list cannot pass as the
    // expected one. Adding or removing an entry point means changing this number.
    ASSERT_EQ(declared.size(), 27u) << ::testing::PrintToString(declared);
    const std::multiset<std::string> want(declared.begin(), declared.end());
    EXPECT_EQ(have, want) << "the DLL's export table and include/ktpnm.h disagree";
}

// Groups the names by address, so an unintended alias shows up as a set of more than one name.
TEST_F(MappedDll, EmptyRoutineIsOneAddressAndEveryOtherNameItsOwn) {
    std::map<uint32_t, std::set<std::string>> namesAt;
    for (const Export &e : Exports()) namesAt[e.address].insert(e.name);
    for (const auto &[address, names] : namesAt) {
        if (names.count("KtDoSpecial") != 0) {
            EXPECT_EQ(names, kEmptyRoutineNames) << "at " << address;
        } else {
            EXPECT_EQ(names.size(), 1u) << "at " << address << ": " << ::testing::PrintToString(names);
        }
    }
    // The shared names count as one address: with 27 declared and four of them shared, 27 - 4 + 1
    // = 24. This also fails when KtDoSpecial is missing, which the loop alone would not notice.
    EXPECT_EQ(namesAt.size(), DeclaredNames().size() - kEmptyRoutineNames.size() + 1);
}

// Checks the table as parsed by Exports() against the loader's own lookup.
TEST_F(MappedDll, ExportsLeadToTheRoutinesTheLoaderHandsOut) {
    for (const Export &e : Exports()) {
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(GetProcAddress(module, e.name.c_str())), base + e.address)
            << e.name;
    }
}

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so a char goes through
    // unsigned char first.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(MappedDll, ImportsOnlyFromSystemDlls) {
    char systemDirectory[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryA(systemDirectory, MAX_PATH), 0u);
    const std::vector<std::string> dlls = ImportedDlls();
    EXPECT_FALSE(dlls.empty()) << "a DLL that imports nothing cannot reach the platform's memory";
    for (const std::string &dll : dlls) {
        const std::string name = Lower(dll);
        for (const char *runtime : {"libgcc", "libstdc++", "libwinpthread", "libssp", "libatomic"}) {
            // rfind with position 0 can match only at the start, so 0 means the name begins with
            // that prefix; a version suffix after it makes no difference.
            EXPECT_NE(name.rfind(runtime, 0), 0u) << dll << " is a compiler runtime DLL";
        }
        const std::string path = std::string(systemDirectory) + "\\" + dll;
        EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << dll << " is not in " << systemDirectory;
    }
}

}  // namespace
}  // namespace kttest
