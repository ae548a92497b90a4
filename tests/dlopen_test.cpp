// The built shared library loaded at run time the way a host loads it: two names looked up, every
// other entry point reached through the routine table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "layer/session.h"
#include "support/scripted_file.h"
#include "support/shared_library.h"
#include "support/so_recorder.h"

namespace kttest {
namespace {

// The build has to define the macro as a string; the library it names is loaded apart from the
// copy of the filter linked into this program.
const char *const kLibraryPath = KTPNM_LIBRARY_PATH;

// Table slots 0 to 14 and the names they stand for.
const char *const kSlotNames[] = {"KtStreamOpen", "KtStreamSection", "KtStreamRead", "KtStreamTell", "KtStreamSeek",
                                  "KtGetInfo",    "KtGetData",       "KtSetData",    "KtLocalUp",    "KtLocalDown",
                                  "KtAllocProc",  "KtFreeProc",      "KtSetUser",    "KtSetSoRtn",   "KtStreamClose"};

// Looked-up symbols are data pointers and table entries are function pointers, which do not
// compare directly; both overloads reduce them to integers that do.
uintptr_t Address(const void *symbol) { return reinterpret_cast<uintptr_t>(symbol); }
uintptr_t Address(KtRoutine routine) { return reinterpret_cast<uintptr_t>(routine); }

// A minimal host: what it is told, in order, and the rows it receives.
struct TinyHost {
    std::string trace;
    std::vector<std::vector<uint8_t>> rows;
    size_t rowBytes = 0;

    // The host's address travels through the filter as two 32-bit values: 0x00007F1234567890 gives
    // user1 0x34567890 and user2 0x00007F12. The host must therefore stay at one address for as
    // long as routines may be called.
    uint32_t user1() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
    uint32_t user2() const {
        // Widened to 64 bits first, since shifting a 32-bit uintptr_t by 32 would be undefined; on
        // such a build the result is 0.
        return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 32);
    }
    static TinyHost &From(uint32_t user1, uint32_t user2) {
        // Puts the high half back above the low half. user2 is widened before the shift for the
        // same reason as in user2().
        return *reinterpret_cast<TinyHost *>(static_cast<uintptr_t>(static_cast<uint64_t>(user2) << 32 | user1));
    }
    void note(const std::string &what) { trace += (trace.empty() ? "" : " ") + what; }

    static int16_t Notify(int32_t code, int32_t, uint32_t u1, uint32_t u2) {
        From(u1, u2).note("notify" + std::to_string(code));
        // Any answer but KT_NOTIFY_STOP keeps the read going, so one streamRead call delivers all
        // the rows that remain.
        return 0;
    }
    static void BeginSection(int32_t kind, int32_t, int32_t, uint32_t u1, uint32_t u2) {
        From(u1, u2).note("begin" + std::to_string(kind));
    }
    static void ReportError(int32_t code, uint32_t u1, uint32_t u2) {
        From(u1, u2).note("error" + std::to_string(code));
    }
    static void SetImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
        TinyHost &self = From(u1, u2);
        self.note("info");
        // PutRow is given no length, so the row size is worked out here; a row that arrived before
        // the image info would be recorded as empty.
        self.rowBytes = kthost::RowBytesOf(*info);
    }
    static void PutRow(const uint8_t *row, uint32_t u1, uint32_t u2) {
        TinyHost &self = From(u1, u2);
        self.note("row");
        // The bytes are copied because the filter hands over the same row buffer for each row and
        // overwrites it with the next.
        self.rows.emplace_back(row, row + self.rowBytes);
    }
};

// Loads the library and has KtGetRtns fill the routine table; the tests then call entry points
// through Entry(), and compare table addresses with those that symbol() finds by name. The table's
// pointers are valid only until TearDown unloads the library, so nothing may keep one beyond its
// test.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library = std::make_unique<SharedLibrary>(kLibraryPath);
        ASSERT_TRUE(library->loaded()) << library->error();
        // decltype takes only the signature from the header; the address called is the one looked
        // up in the loaded library.
        getRtns = reinterpret_cast<decltype(&KtGetRtns)>(library->symbol("KtGetRtns"));
        getInfo = reinterpret_cast<decltype(&KtGetInfo)>(library->symbol("KtGetInfo"));
        ASSERT_NE(getRtns, nullptr);
        ASSERT_NE(getInfo, nullptr);
        // The caller supplies the storage, and the same pointer coming back shows that the library
        // filled this array and not one of its own.
        ASSERT_EQ(getRtns(table, KT_RTN_TABLE_SIZE), table);
    }

    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp, and the derived fixture
        // can fail before the library is created, which leaves this pointer null.
        if (library != nullptr) {
            EXPECT_TRUE(library->unload()) << library->error();
        }
    }

    // Nothing checks that Fn matches the slot, and calling through a wrong type is undefined, so
    // callers take Fn from the declaration of the function that the slot holds.
    template <typename Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(table[slot]);
    }

    // A whole decode through the table, a restore to the second row and a second read of it.
    void DecodeAndRestoreThroughTheTable() {
        const auto allocProc = Entry<decltype(&KtAllocProc)>(KT_RTN_ALLOC_PROC);
        const auto freeProc = Entry<decltype(&KtFreeProc)>(KT_RTN_FREE_PROC);
        const auto localUp = Entry<decltype(&KtLocalUp)>(KT_RTN_LOCAL_UP);
        const auto localDown = Entry<decltype(&KtLocalDown)>(KT_RTN_LOCAL_DOWN);
        const auto setSoRtn = Entry<decltype(&KtSetSoRtn)>(KT_RTN_SET_SO_RTN);
        const auto setUser = Entry<decltype(&KtSetUser)>(KT_RTN_SET_USER);
        const auto streamOpen = Entry<decltype(&KtStreamOpen)>(KT_RTN_STREAM_OPEN);
        const auto streamSection = Entry<decltype(&KtStreamSection)>(KT_RTN_STREAM_SECTION);
        const auto streamRead = Entry<decltype(&KtStreamRead)>(KT_RTN_STREAM_READ);
        const auto streamTell = Entry<decltype(&KtStreamTell)>(KT_RTN_STREAM_TELL);
        const auto streamSeek = Entry<decltype(&KtStreamSeek)>(KT_RTN_STREAM_SEEK);
        const auto getData = Entry<decltype(&KtGetData)>(KT_RTN_GET_DATA);
        const auto setData = Entry<decltype(&KtSetData)>(KT_RTN_SET_DATA);
        const auto streamClose = Entry<decltype(&KtStreamClose)>(KT_RTN_STREAM_CLOSE);

        // The header is 11 bytes and each row 2 pixels of 3 bytes, so the rows start at 11 and 17
        // and the data ends at 23. The pixels are appended as a C string, so none of them may be
        // zero.
        ScriptedFile file(std::string("P6\n2 2\n255\n") +
                          "\x10\x20\x30\x40\x50\x60"
                          "\x70\x80\x90\xA0\xB0\xC0");
        TinyHost host;
        ProcData *proc = allocProc();
        ASSERT_NE(proc, nullptr);
        LocalFile *local = nullptr;
        localUp(file.host(), &local, proc);
        ASSERT_NE(local, nullptr);
        // The routines can be set before the open because opening clears only the fields that lie
        // before the routine slots.
        setSoRtn(KT_SO_NOTIFY, reinterpret_cast<KtRoutine>(&TinyHost::Notify), proc);
        setSoRtn(KT_SO_BEGIN_SECTION, reinterpret_cast<KtRoutine>(&TinyHost::BeginSection), proc);
        setSoRtn(KT_SO_REPORT_ERROR, reinterpret_cast<KtRoutine>(&TinyHost::ReportError), proc);
        setSoRtn(KT_SO_SET_IMAGE_INFO, reinterpret_cast<KtRoutine>(&TinyHost::SetImageInfo), proc);
        setSoRtn(KT_SO_PUT_ROW, reinterpret_cast<KtRoutine>(&TinyHost::PutRow), proc);
        setUser(host.user1(), host.user2(), proc);

        FileInfo info{};
        ASSERT_EQ(streamOpen(local, KT_FILE_ID_PPM, 0, &info, proc), 0);
        EXPECT_STREQ(info.typeName, "Ppm");
        ASSERT_EQ(streamSection(local, proc), 0);
        ASSERT_EQ(streamRead(local, proc), 0);
        // The section call gives begin4 and info, each row is followed by its own notify8, and
        // notify2 comes once after the last row.
        EXPECT_EQ(host.trace, "begin4 info row notify8 row notify8 notify2");
        const std::vector<std::vector<uint8_t>> want = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
                                                        {0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0}};
        EXPECT_EQ(host.rows, want);

        // Back to the second row and read it again.
        SaveData point{};
        // 11 header bytes plus the 6 bytes of the first row.
        point.position = 17;
        // The counter holds the rows already delivered, so 1 makes the second row the next one.
        point.row = 1;
        setData(&point, proc);
        // Setting the record moves nothing in the file; the seek takes its position from the
        // record, so it has to come after setData.
        ASSERT_EQ(streamSeek(local, proc), 0);
        host.trace.clear();
        host.rows.clear();
        ASSERT_EQ(streamRead(local, proc), 0);
        // No begin or info this time, since the section is not announced again; the host still
        // uses the row size from the first pass.
        EXPECT_EQ(host.trace, "row notify8 notify2");
        EXPECT_EQ(host.rows, std::vector<std::vector<uint8_t>>{want[1]});
        // The tell writes the current position into the instance's record; without it getData
        // would copy out the old 17.
        ASSERT_EQ(streamTell(local, proc), 0);
        SaveData end{};
        getData(&end, proc);
        EXPECT_EQ(end.position, 23u);
        EXPECT_EQ(end.row, 2);

        // 0 means that a row buffer was held and is now released. The instance is freed last,
        // because the close and localDown still come before it.
        EXPECT_EQ(streamClose(local, proc), 0);
        HostFile *returned = nullptr;
        EXPECT_EQ(localDown(local, &returned), file.host());
        EXPECT_EQ(returned, file.host());
        freeProc(proc);
    }

    std::unique_ptr<SharedLibrary> library;
    decltype(&KtGetRtns) getRtns = nullptr;
    decltype(&KtGetInfo) getInfo = nullptr;
    // Zeroed, so that a slot the library leaves unfilled reads as null.
    KtRoutine table[KT_RTN_TABLE_SIZE] = {};
};

TEST_F(LoadedLibrary, TableHoldsTheLibrarysOwnEntryPoints) {
    // 15 is the length of kSlotNames, whose order has to follow the slot numbers.
    for (int slot = 0; slot < 15; ++slot) {
        EXPECT_EQ(Address(table[slot]), Address(library->symbol(kSlotNames[slot]))) << kSlotNames[slot];
    }
    // Not the copy linked into this test program: the table really comes from the loaded library.
    EXPECT_NE(Address(table[KT_RTN_STREAM_OPEN]), Address(reinterpret_cast<KtRoutine>(&KtStreamOpen)));
    EXPECT_EQ(Address(table[KT_RTN_GET_INFO]), Address(reinterpret_cast<KtRoutine>(getInfo)));
    uint16_t identifiers[3] = {};
    ASSERT_EQ(getInfo(identifiers, 7), 1);
    EXPECT_EQ(identifiers[0], KT_FILE_ID_PBM);
    EXPECT_EQ(identifiers[1], KT_FILE_ID_PGM);
    EXPECT_EQ(identifiers[2], KT_FILE_ID_PPM);
}

TEST_F(LoadedLibrary, DecodesAnImageThroughTheTable) { DecodeAndRestoreThroughTheTable(); }

TEST_F(LoadedLibrary, EmptyRoutineHasOneAddressUnderItsFourNames) {
    const uintptr_t empty = Address(table[KT_RTN_EMPTY]);
    // Without this check a null slot would equal a name that was not found, and the comparisons
    // below would pass.
    EXPECT_NE(empty, 0u);
    EXPECT_EQ(Address(table[KT_RTN_EMPTY_2]), empty);
    for (const char *name : {"KtDoSpecial", "KtGetSectionData", "KtSetSectionData", "KtStreamReadRecord"}) {
        void *routine = library->symbol(name);
        EXPECT_EQ(Address(routine), empty) << name;
        // EXPECT_EQ does not end the test, so a name that was not found still gets here and must
        // not be called.
        if (routine != nullptr) reinterpret_cast<KtRoutine>(routine)();  // does nothing and returns
    }
    const auto allocProc = Entry<decltype(&KtAllocProc)>(KT_RTN_ALLOC_PROC);
    const auto freeProc = Entry<decltype(&KtFreeProc)>(KT_RTN_FREE_PROC);
    const auto setSoRtn = Entry<decltype(&KtSetSoRtn)>(KT_RTN_SET_SO_RTN);
    ProcData *proc = allocProc();
    ASSERT_NE(proc, nullptr);
    // Passing a null routine is answered with the empty routine's address, not with null.
    EXPECT_EQ(Address(setSoRtn(KT_SO_PUT_ROW, nullptr, proc)), empty);
    freeProc(proc);
}

// ---- Beside another filter ------------------------------------------------------------------------

// The filter loaded the way a viewer loads it among many filters: another library that exports the
// same names already sits in the process's global scope.
class LoadedBesideADecoy : public LoadedLibrary {
protected:
    void SetUp() override {
        // The decoy has to be in the global scope before the filter is loaded, because the loader
        // searches that scope first when it binds the filter's references to exported names.
        decoy = std::make_unique<SharedLibrary>(KTPNM_DECOY_PATH, SharedLibrary::Scope::Global);
        ASSERT_TRUE(decoy->loaded()) << decoy->error();
        decoyCalls = reinterpret_cast<int (*)()>(decoy->symbol("DecoyCallCount"));
        ASSERT_NE(decoyCalls, nullptr);
        LoadedLibrary::SetUp();
    }

    void TearDown() override {
        // Unloads in the reverse order of loading, so the decoy stays in place for as long as the
        // filter is loaded.
        LoadedLibrary::TearDown();
        if (decoy != nullptr) {
            EXPECT_TRUE(decoy->unload()) << decoy->error();
        }
    }

    // The file of the library that holds the address.
    static std::string LibraryHolding(uintptr_t address) {
        return SharedLibrary::FileHolding(reinterpret_cast<const void *>(address));
    }

    std::unique_ptr<SharedLibrary> decoy;
    int (*decoyCalls)() = nullptr;
};

TEST_F(LoadedBesideADecoy, TableEntriesAreTheFiltersOwn) {
    const std::string filter = LibraryHolding(Address(library->symbol("KtGetRtns")));
    // If both names led to the same file, the comparisons with filter below would prove nothing.
    ASSERT_NE(filter, LibraryHolding(Address(decoy->symbol("KtGetRtns"))));
    for (int slot = 0; slot < KT_RTN_TABLE_SIZE; ++slot) {
        if (table[slot] == nullptr) continue;
        EXPECT_EQ(LibraryHolding(Address(table[slot])), filter) << "slot " << slot;
    }
    for (int slot = 0; slot < 15; ++slot) {
        EXPECT_EQ(Address(table[slot]), Address(library->symbol(kSlotNames[slot]))) << kSlotNames[slot];
    }
    EXPECT_EQ(Address(table[KT_RTN_EMPTY]), Address(library->symbol("KtDoSpecial")));
    // The counter sees only decoy functions that ran; a decoy address merely stored in the table
    // would leave it at 0, which is why the addresses are compared as well.
    EXPECT_EQ(decoyCalls(), 0);
}

TEST_F(LoadedBesideADecoy, EmptyRoutineForANullRoutineIsTheFiltersOwn) {
    const auto allocProc = Entry<decltype(&KtAllocProc)>(KT_RTN_ALLOC_PROC);
    const auto freeProc = Entry<decltype(&KtFreeProc)>(KT_RTN_FREE_PROC);
    const auto setSoRtn = Entry<decltype(&KtSetSoRtn)>(KT_RTN_SET_SO_RTN);
    ProcData *proc = allocProc();
    ASSERT_NE(proc, nullptr);
    // Here the filter takes the address of its own exported function, a reference that the decoy's
    // KtDoSpecial could capture without ever being called.
    EXPECT_EQ(Address(setSoRtn(KT_SO_PUT_ROW, nullptr, proc)), Address(library->symbol("KtDoSpecial")));
    freeProc(proc);
    EXPECT_EQ(decoyCalls(), 0);
}

TEST_F(LoadedBesideADecoy, WholeDecodeRunsOnlyTheFiltersCode) {
    DecodeAndRestoreThroughTheTable();
    // A call inside the filter that landed on a decoy function, dwGetInt for example, would raise
    // the count. A failed ASSERT in the helper returns only from the helper, so this check runs
    // even then.
    EXPECT_EQ(decoyCalls(), 0);
}

}  // namespace
}  // namespace kttest
