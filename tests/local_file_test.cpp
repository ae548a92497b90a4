// The local file: the 2048-byte buffer over the host's file, and the exact host calls that
// fetching, telling and seeking make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "input/local_file.h"
#include "instance/proc_data.h"
#include "support/memory_host_file.h"
#include "support/named_case.h"

namespace kttest {
namespace {

using ktpnm::LocalFileFetch;
using ktpnm::LocalFileSeek;
using ktpnm::LocalFileTell;

constexpr uint32_t kBuffer = KT_LOCAL_BUFFER_SIZE;

// Random bytes, so that a byte fetched from a wrong position shows.
std::string Pattern(size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    std::string data(size, '\0');
    for (char &c : data) c = static_cast<char>(rng() & 0xFF);
    return data;
}

int ByteAt(const std::string &data, uint32_t position) { return static_cast<unsigned char>(data.at(position)); }

// The calls a host sees when the whole file is read from `from` on, `bytesPerRead` at most per read,
// up to the fetch that finds the end.
std::vector<HostCallRecord> SequentialCalls(uint32_t size, uint32_t from = 0, uint32_t bytesPerRead = kBuffer) {
    std::vector<HostCallRecord> calls;
    uint32_t base = from;
    for (;;) {
        calls.push_back(TellCall(base));
        uint32_t count = base < size ? std::min({kBuffer, bytesPerRead, size - base}) : 0;
        calls.push_back(ReadCall(count));
        if (count == 0) return calls;
        base += count;
    }
}

class LocalFileTest : public ::testing::Test {
protected:
    void Open(std::string data) {
        file = std::make_unique<MemoryHostFile>(std::move(data));
        proc = KtAllocProc();
        ASSERT_NE(proc, nullptr);
        KtLocalUp(file->host(), &local, proc);
        ASSERT_NE(local, nullptr);
    }
    void TearDown() override {
        HostFile *host = nullptr;
        if (local != nullptr) KtLocalDown(local, &host);
        if (proc != nullptr) KtFreeProc(proc);
    }

    int Fetch() { return LocalFileFetch(local, &dataError); }

    // Fetches `count` bytes and checks each against the file from `from` on.
    void ExpectBytes(uint32_t from, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(Fetch(), ByteAt(file->data(), from + i)) << "position " << from + i;
        }
    }

    // Fetches until the end of data and returns what came.
    std::string ReadToEnd() {
        std::string have;
        for (int c = Fetch(); c != -1; c = Fetch()) {
            have.push_back(static_cast<char>(c));
            if (have.size() > file->data().size()) break;  // the file has no more than this
        }
        return have;
    }

    // The host calls since the last look, described for comparison; clears the record.
    std::string TakeCalls() {
        std::string have = Describe(file->calls());
        file->clearCalls();
        return have;
    }

    std::unique_ptr<MemoryHostFile> file;
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
    uint32_t dataError = 0;  // the caller's sticky error flag that the refill sets
};

TEST_F(LocalFileTest, LocalUpStartsEmptyAtPositionZeroWithoutHostCalls) {
    Open(Pattern(10));
    EXPECT_EQ(local->count, 0);
    EXPECT_EQ(local->fill, 0u);
    EXPECT_EQ(local->base, 0u);
    EXPECT_EQ(local->hostFile, file->host());
    EXPECT_EQ(LocalFileTell(local), 0u);
    EXPECT_EQ(TakeCalls(), "");
}

// Where the C library copies a run backward when the destination lies less than 256 bytes past the
// source modulo 4096, the host's copies of data that starts a page, or lies a little past a page
// start as a large block's data does past its allocator's header, run forward into the buffer of
// every local file, wherever its block lands; elsewhere the local file is its block.
TEST(LocalFilePlacement, HostCopiesFromDataNearAPageStartRunForwardIntoTheBuffer) {
    MemoryHostFile file(Pattern(10));
    std::vector<LocalFile *> locals;
    std::vector<ktpnm::MemHandle> spacers;
    for (size_t i = 0; i < 8; ++i) {
        // A block of another size between them moves each next local file's block.
        locals.push_back(ktpnm::CreateLocalFile(file.host()));
        spacers.push_back(ktpnm::MemAlloc(ktpnm::kMemFixed, 40 + 104 * i));
        ASSERT_NE(locals.back(), nullptr);
        ASSERT_NE(spacers.back(), nullptr);
    }
    for (LocalFile *local : locals) {
        const auto *block = static_cast<const uint8_t *>(ktpnm::MemLock(local->ownHandle));
        ktpnm::MemUnlock(local->ownHandle);
        const auto *record = reinterpret_cast<const uint8_t *>(local);
        if (!ktpnm::CopyDirectionFollowsPlacement()) {
            EXPECT_EQ(record, block);
            continue;
        }
        EXPECT_GE(record, block);
        EXPECT_LE(record - block, std::ptrdiff_t{kBuffer}) << "the record lies within its own block";
        const auto buffer = reinterpret_cast<uintptr_t>(local->buffer);
        for (uintptr_t dataOffset = 0; dataOffset <= 0x300; dataOffset += 8) {
            for (uintptr_t position = 0; position < 4096; position += kBuffer) {
                EXPECT_GE((buffer - dataOffset - position) % 4096, 256u)
                    << "data " << dataOffset << " past a page start, piece at " << position;
            }
        }
    }
    for (LocalFile *local : locals) EXPECT_EQ(ktpnm::ReleaseLocalFile(local), file.host());
    for (ktpnm::MemHandle spacer : spacers) EXPECT_EQ(ktpnm::MemFree(spacer), 0);
}

TEST_F(LocalFileTest, FileOfExactlyOneBuffer) {
    Open(Pattern(kBuffer));
    ASSERT_EQ(Fetch(), ByteAt(file->data(), 0));
    EXPECT_EQ(TakeCalls(), Describe({TellCall(0), ReadCall(kBuffer)}));
    ExpectBytes(1, kBuffer - 1);
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_EQ(LocalFileTell(local), kBuffer);

    EXPECT_EQ(Fetch(), -1);  // the 2049th
    EXPECT_EQ(TakeCalls(), Describe({TellCall(kBuffer), ReadCall(0)}));
    EXPECT_EQ(LocalFileTell(local), kBuffer + 1);

    EXPECT_EQ(Fetch(), -1);  // the end is not remembered: the host is asked again
    EXPECT_EQ(TakeCalls(), Describe({TellCall(kBuffer), ReadCall(0)}));
    EXPECT_EQ(LocalFileTell(local), kBuffer + 2);
}

TEST_F(LocalFileTest, EmptyFile) {
    Open("");
    EXPECT_EQ(Fetch(), -1);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(0), ReadCall(0)}));
    EXPECT_EQ(LocalFileTell(local), 1u);
    EXPECT_EQ(local->endMet, 1);
    EXPECT_EQ(Fetch(), -1);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(0), ReadCall(0)}));
    EXPECT_EQ(LocalFileTell(local), 2u);
    EXPECT_EQ(dataError, 0u) << "the end of data alone is no error";
}

// Data that a host delivers after a read that delivered nothing may continue a number that the end
// already closed: the refill that brings it sets the caller's error flag. A seek forgets the end.
TEST_F(LocalFileTest, DataAfterAnEmptyReadIsAnErrorUnlessASeekCameBetween) {
    Open("abc");
    file->emptyRead(0);
    EXPECT_EQ(Fetch(), -1);
    EXPECT_EQ(local->endMet, 1);
    EXPECT_EQ(dataError, 0u);
    EXPECT_EQ(Fetch(), 'a');
    EXPECT_EQ(local->endMet, 0);
    EXPECT_EQ(dataError, 1u);

    dataError = 0;
    ASSERT_EQ(ReadToEnd(), "bc");
    EXPECT_EQ(local->endMet, 1);
    ASSERT_EQ(ktpnm::LocalFileSeek(local, 1), 0);
    EXPECT_EQ(local->endMet, 0);
    EXPECT_EQ(ReadToEnd(), "bc");
    EXPECT_EQ(dataError, 0u);
}

class LocalFileSizes : public LocalFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LocalFileSizes, ReadsEveryByteRefillingOncePerBuffer) {
    const uint32_t size = GetParam();
    Open(Pattern(size));
    EXPECT_EQ(ReadToEnd(), file->data());
    EXPECT_EQ(TakeCalls(), Describe(SequentialCalls(size)));
    EXPECT_EQ(LocalFileTell(local), size + 1);
}

INSTANTIATE_TEST_SUITE_P(AcrossRefills, LocalFileSizes,
                         ::testing::Values(1u, 2047u, 2049u, 4095u, 4096u, 4097u, 10000u));

// A 5000-byte file whose second buffer (2048 to 4095) has been loaded; one byte of it fetched.
class LocalFileInSecondBuffer : public LocalFileTest {
protected:
    void SetUp() override {
        Open(Pattern(5000));
        ExpectBytes(0, kBuffer + 1);
        ASSERT_EQ(local->base, kBuffer);
        ASSERT_EQ(local->fill, kBuffer);
        file->clearCalls();
    }
};

TEST_F(LocalFileInSecondBuffer, SeekInsideTheBufferMakesNoHostCall) {
    for (uint32_t position : {2048u, 3000u, 2049u, 4000u, 2500u}) {
        SCOPED_TRACE(position);
        EXPECT_EQ(LocalFileSeek(local, position), 0);
        EXPECT_EQ(LocalFileTell(local), position);
        ExpectBytes(position, 3);
        EXPECT_EQ(TakeCalls(), "");
    }
}

TEST_F(LocalFileInSecondBuffer, SeekToTheLastBufferedByteLeavesOneByte) {
    EXPECT_EQ(LocalFileSeek(local, 4095), 0);
    EXPECT_EQ(local->count, 1);
    EXPECT_EQ(Fetch(), ByteAt(file->data(), 4095));
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_EQ(Fetch(), ByteAt(file->data(), 4096));
    EXPECT_EQ(TakeCalls(), Describe({TellCall(4096), ReadCall(5000 - 4096)}));
}

TEST_F(LocalFileInSecondBuffer, SeekOutsideTheBufferSeeksTheHostAtOnce) {
    // Just past the buffer, just before it, back to the start, and beyond the end of the file.
    for (uint32_t position : {4096u, 2047u, 0u, 100000u}) {
        SCOPED_TRACE(position);
        EXPECT_EQ(LocalFileSeek(local, position), 0);
        EXPECT_EQ(TakeCalls(), Describe({SeekCall(position)}));
        EXPECT_EQ(local->count, 0);
        EXPECT_EQ(local->fill, 0u);
        EXPECT_EQ(local->base, position);
        EXPECT_EQ(LocalFileTell(local), position);

        // The host is where the next refill starts, so it is not sought a second time.
        const bool pastEnd = position >= file->data().size();
        EXPECT_EQ(Fetch(), pastEnd ? -1 : ByteAt(file->data(), position));
        uint32_t count = pastEnd ? 0 : std::min<uint32_t>(kBuffer, 5000 - position);
        EXPECT_EQ(TakeCalls(), Describe({TellCall(position), ReadCall(count)}));

        // Back into the second buffer for the next case.
        ASSERT_EQ(LocalFileSeek(local, 2048), 0);
        ExpectBytes(2048, 1);
        file->clearCalls();
    }
}

TEST_F(LocalFileTest, HostMovedBetweenRefillsIsPutBack) {
    Open(Pattern(5000));
    file->moveTo(77);  // before the first refill
    ExpectBytes(0, 1);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(77), SeekCall(0), ReadCall(kBuffer)}));

    file->moveTo(4500);  // while the first buffer is being used
    ExpectBytes(1, kBuffer);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(4500), SeekCall(kBuffer), ReadCall(kBuffer)}));
}

// A refill whose seek back fails: when the host told where it stands, its next bytes are not those
// at the buffer's end, and the refill fails as a failed read, reading nothing; when it could not tell
// either, as a stream, it is read where it stands.
struct SeekBackCase {
    const char *name;
    bool tellFails;
    int wantFetch;  // -1, or the position whose byte comes
    uint32_t wantDataError;
    std::vector<HostCallRecord> wantCalls;
};

void PrintTo(const SeekBackCase &c, std::ostream *out) { *out << c.name; }

class LocalFileSeekBackFails : public LocalFileTest, public ::testing::WithParamInterface<SeekBackCase> {};

TEST_P(LocalFileSeekBackFails, FailsTheRefillOnlyWhenTheHostToldWhereItStands) {
    const SeekBackCase &c = GetParam();
    Open(Pattern(5000));
    ExpectBytes(0, kBuffer);
    file->clearCalls();
    file->moveTo(77);
    file->failCall(HostCall::Seek, 0);
    if (c.tellFails) file->failCall(HostCall::Tell, 1);

    EXPECT_EQ(Fetch(), c.wantFetch < 0 ? -1 : ByteAt(file->data(), static_cast<uint32_t>(c.wantFetch)));
    EXPECT_EQ(dataError, c.wantDataError);
    EXPECT_EQ(local->readFailed, c.wantDataError);
    EXPECT_EQ(TakeCalls(), Describe(c.wantCalls));
}

INSTANTIATE_TEST_SUITE_P(
    HostMoved, LocalFileSeekBackFails,
    ::testing::Values(
        SeekBackCase{"ToldElsewhere", false, -1, 1, {TellCall(77), Failed(SeekCall(kBuffer))}},
        SeekBackCase{"CouldNotTell", true, 77, 0, {Failed(TellCall(0)), Failed(SeekCall(kBuffer)), ReadCall(kBuffer)}}),
    CaseName());

struct FailedSeekCase {
    const char *name;
    uint32_t position;
    std::vector<HostCallRecord> wantNextCalls;  // made by the fetch after the failed seek
};

void PrintTo(const FailedSeekCase &c, std::ostream *out) { *out << c.name; }

class LocalFileFailedSeek : public LocalFileTest, public ::testing::WithParamInterface<FailedSeekCase> {};

TEST_P(LocalFileFailedSeek, EmptiesTheBufferAndTriesAgainAtTheNextFetch) {
    const FailedSeekCase &c = GetParam();
    Open(Pattern(5000));
    ExpectBytes(0, 1);  // the host is now at 2048
    file->clearCalls();
    file->failCall(HostCall::Seek, 0);

    EXPECT_EQ(LocalFileSeek(local, c.position), -1);
    EXPECT_EQ(TakeCalls(), Describe({Failed(SeekCall(c.position))}));
    EXPECT_EQ(local->count, 0);
    EXPECT_EQ(local->fill, 0u);
    EXPECT_EQ(local->base, c.position);
    EXPECT_EQ(LocalFileTell(local), c.position);

    ExpectBytes(c.position, 1);
    EXPECT_EQ(TakeCalls(), Describe(c.wantNextCalls));
}

INSTANTIATE_TEST_SUITE_P(
    OutsideTheBuffer, LocalFileFailedSeek,
    ::testing::Values(FailedSeekCase{"HostElsewhere", 3000, {TellCall(2048), SeekCall(3000), ReadCall(2000)}},
                      FailedSeekCase{"HostAlreadyThere", 2048, {TellCall(2048), ReadCall(2048)}}),
    CaseName());

class LocalFileShortReads : public LocalFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LocalFileShortReads, DeliverTheSameBytes) {
    const uint32_t perRead = GetParam();
    Open(Pattern(5000));
    file->setBytesPerRead(perRead);
    EXPECT_EQ(ReadToEnd(), file->data());
    EXPECT_EQ(TakeCalls(), Describe(SequentialCalls(5000, 0, perRead)));

    // Positions stay right too: back to a point the buffer no longer holds, and on from there.
    EXPECT_EQ(LocalFileSeek(local, 1000), 0);
    EXPECT_EQ(LocalFileTell(local), 1000u);
    EXPECT_EQ(ReadToEnd(), file->data().substr(1000));
}

INSTANTIATE_TEST_SUITE_P(BytesPerRead, LocalFileShortReads, ::testing::Values(1u, 2u, 3u, 7u, 2047u));

TEST_F(LocalFileTest, CountNeverWrapsHoweverLongTheEndIsFetched) {
    // The buffer is full to its last byte, so a count that wrapped to a positive value would read
    // past its end (the sanitizer build reports that) instead of returning -1.
    Open(Pattern(kBuffer));
    ExpectBytes(0, kBuffer);
    file->clearCalls();

    // The count is lowered before it is tested, so the lowest value it can hold between fetches
    // is -32767: the position goes on counting until then and stays there.
    constexpr uint32_t kLongestCount = 32767;
    constexpr uint32_t kFetches = 3 * 32768;
    // Every fetch is made even after a wrong one, so that a wrapped count goes on to read far past
    // the buffer, where the sanitizers see it.
    uint32_t firstWrongByte = 0, firstWrongTell = 0;
    for (uint32_t n = 1; n <= kFetches; ++n) {
        if (Fetch() != -1 && firstWrongByte == 0) firstWrongByte = n;
        if (LocalFileTell(local) != kBuffer + std::min(n, kLongestCount) && firstWrongTell == 0) firstWrongTell = n;
    }
    EXPECT_EQ(firstWrongByte, 0u) << "the first fetch past the end that did not return -1";
    EXPECT_EQ(firstWrongTell, 0u) << "the first fetch past the end after which the position was wrong";
    EXPECT_EQ(file->countOf(HostCall::Tell), kFetches);
    EXPECT_EQ(file->countOf(HostCall::Read), kFetches);
    EXPECT_EQ(file->countOf(HostCall::Seek), 0u);

    // A seek makes the count sound again.
    file->clearCalls();
    EXPECT_EQ(LocalFileSeek(local, 5), 0);
    ExpectBytes(5, 3);
    EXPECT_EQ(LocalFileTell(local), 8u);
}

TEST_F(LocalFileTest, ReadingGoesOnAfterALongRunOfFailedReads) {
    Open(Pattern(10));
    file->failAll(HostCall::Read);
    for (int n = 1; n <= 40000; ++n) ASSERT_EQ(Fetch(), -1) << n;
    file->failAll(HostCall::Read, false);

    file->clearCalls();
    ExpectBytes(0, 10);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(0), ReadCall(10)}));
    EXPECT_EQ(LocalFileTell(local), 10u);
    EXPECT_EQ(Fetch(), -1);
}

TEST_F(LocalFileTest, LocalDownGivesBackTheHostFileUntouched) {
    Open(Pattern(10));
    ExpectBytes(0, 2);
    file->clearCalls();
    HostFile *host = nullptr;
    EXPECT_EQ(KtLocalDown(local, &host), file->host());
    local = nullptr;
    EXPECT_EQ(host, file->host());
    EXPECT_EQ(TakeCalls(), "");
}

TEST(LocalFileDown, NullLocalFileWritesAndReturnsNull) {
    MemoryHostFile file;
    HostFile *host = file.host();
    EXPECT_EQ(KtLocalDown(nullptr, &host), nullptr);
    EXPECT_EQ(host, nullptr);
}

class LocalFileOverstatedRead : public LocalFileTest, public ::testing::WithParamInterface<uint32_t> {};

// A read that claims more than the 2048 bytes it was asked for cannot have copied them: it counts as
// a failed read, and nothing of the buffer is used.
TEST_P(LocalFileOverstatedRead, IsAFailedRead) {
    Open(Pattern(3000));
    file->setReportedReadCount(GetParam());
    EXPECT_EQ(Fetch(), -1);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(0), ReadCall(GetParam())}));
    EXPECT_EQ(local->fill, 0u);
    EXPECT_EQ(local->readFailed, 1);
    EXPECT_EQ(dataError, 1u) << "a failed read is a data error at once";
    EXPECT_EQ(ktpnm::LocalFileDataPosition(local), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, LocalFileOverstatedRead, ::testing::Values(2049u, 5000u, 0xFFFFFFFFu));

struct FailedReadCase {
    const char *name;
    size_t failingRead;    // which read fails (0-based)
    uint32_t storedCount;  // what the failing read stores anyway
};

void PrintTo(const FailedReadCase &c, std::ostream *out) { *out << c.name; }

class LocalFileFailedRead : public LocalFileTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(LocalFileFailedRead, DataOfAFailedReadIsNeverUsed) {
    const FailedReadCase &c = GetParam();
    Open(Pattern(3000));
    file->failCall(HostCall::Read, c.failingRead);
    file->setFailedReadCount(c.storedCount);
    const uint32_t base = static_cast<uint32_t>(c.failingRead) * kBuffer;
    ExpectBytes(0, base);
    file->clearCalls();

    EXPECT_EQ(dataError, 0u);
    EXPECT_EQ(Fetch(), -1);
    HostCallRecord failed = Failed(ReadCall(c.storedCount));
    EXPECT_EQ(TakeCalls(), Describe({TellCall(base), failed}));
    EXPECT_EQ(local->fill, 0u);
    EXPECT_EQ(LocalFileTell(local), base + 1);
    EXPECT_EQ(local->readFailed, 1);
    EXPECT_EQ(local->endMet, 1);
    EXPECT_EQ(dataError, 1u) << "a failed read is a data error at once";

    // The failed read did not move the host, so the next refill reads from the same place; the
    // caller's error flag stays set.
    ExpectBytes(base, 3);
    EXPECT_EQ(TakeCalls(), Describe({TellCall(base), ReadCall(std::min(kBuffer, 3000 - base))}));
    EXPECT_EQ(local->readFailed, 0);
    EXPECT_EQ(local->endMet, 0);
    EXPECT_EQ(dataError, 1u);
}

INSTANTIATE_TEST_SUITE_P(Reads, LocalFileFailedRead,
                         ::testing::Values(FailedReadCase{"FirstStoresNothing", 0, 0},
                                           FailedReadCase{"FirstStoresSome", 0, 100},
                                           FailedReadCase{"FirstStoresAll", 0, kBuffer},
                                           FailedReadCase{"SecondStoresSome", 1, 700}),
                         CaseName());

struct FailedTellCase {
    const char *name;
    size_t failingTell;  // which tell fails (0-based)
    uint32_t hostAt;     // where the host is just before that refill
};

void PrintTo(const FailedTellCase &c, std::ostream *out) { *out << c.name; }

class LocalFileFailedTell : public LocalFileTest, public ::testing::WithParamInterface<FailedTellCase> {};

TEST_P(LocalFileFailedTell, LeadsToASeek) {
    const FailedTellCase &c = GetParam();
    Open(Pattern(5000));
    file->failCall(HostCall::Tell, c.failingTell);
    const uint32_t base = static_cast<uint32_t>(c.failingTell) * kBuffer;
    ExpectBytes(0, base);
    file->clearCalls();
    file->moveTo(c.hostAt);

    ExpectBytes(base, 1);
    HostCallRecord tell = Failed(TellCall(0));  // a failing tell stores nothing
    EXPECT_EQ(TakeCalls(), Describe({tell, SeekCall(base), ReadCall(kBuffer)}));
}

INSTANTIATE_TEST_SUITE_P(Tells, LocalFileFailedTell,
                         ::testing::Values(FailedTellCase{"FirstHostAtBase", 0, 0},
                                           FailedTellCase{"FirstHostElsewhere", 0, 600},
                                           FailedTellCase{"SecondHostAtBase", 1, 2048},
                                           FailedTellCase{"SecondHostElsewhere", 1, 17}),
                         CaseName());

// A run taken at once against the same bytes fetched one by one, over twin hosts that behave alike:
// the same bytes, the same host calls and the same state after it, and where a fetch meets the end
// of data or sets the stop flag, the take stops at that fetch with what it returned.
struct TakeCase {
    const char *name;
    uint32_t size;          // bytes in the file
    uint32_t fetchedFirst;  // bytes fetched before the take
    uint32_t taken;         // bytes the take asks for
    uint32_t bytesPerRead;
    int emptyRead;         // index of a read that delivers nothing, or -1
    int failedRead;        // index of a read that fails, or -1
    uint32_t grownBy = 0;  // bytes the file grows by after the first fetches
};

void PrintTo(const TakeCase &c, std::ostream *out) { *out << c.name; }

struct TakeTwin {
    explicit TakeTwin(const std::string &data, const TakeCase &c) : file(data) {
        file.setBytesPerRead(c.bytesPerRead);
        if (c.emptyRead >= 0) file.emptyRead(static_cast<size_t>(c.emptyRead));
        if (c.failedRead >= 0) file.failCall(HostCall::Read, static_cast<size_t>(c.failedRead));
        proc = KtAllocProc();
        KtLocalUp(file.host(), &local, proc);
    }
    ~TakeTwin() {
        HostFile *host = nullptr;
        KtLocalDown(local, &host);
        KtFreeProc(proc);
    }
    std::string state() const {
        return "count " + std::to_string(local->count) + " fill " + std::to_string(local->fill) + " base " +
               std::to_string(local->base) + " endMet " + std::to_string(local->endMet) + " readFailed " +
               std::to_string(local->readFailed) + " stop " + std::to_string(stop) + " tell " +
               std::to_string(LocalFileTell(local));
    }

    MemoryHostFile file;
    ProcData *proc = nullptr;
    LocalFile *local = nullptr;
    uint32_t stop = 0;
};

class LocalFileTakes : public ::testing::TestWithParam<TakeCase> {};

TEST_P(LocalFileTakes, TakeAsManyFetchesWould) {
    const TakeCase &c = GetParam();
    const std::string data = Pattern(c.size);
    TakeTwin taking(data, c), fetching(data, c);
    ASSERT_NE(taking.local, nullptr);
    ASSERT_NE(fetching.local, nullptr);
    for (uint32_t i = 0; i < c.fetchedFirst; ++i) {
        LocalFileFetch(taking.local, &taking.stop);
        LocalFileFetch(fetching.local, &fetching.stop);
    }
    ASSERT_EQ(taking.stop, 0u) << "the case fetches past an error before the take";
    taking.file.append(std::string(c.grownBy, 'g'));
    fetching.file.append(std::string(c.grownBy, 'g'));

    // One by one: the fetch that meets the end of data or sets the stop flag is the last.
    std::string fetched;
    int16_t lastFetch = ktpnm::kAllTaken;
    uint32_t leftAtFailure = 0;
    for (uint32_t i = 0; i < c.taken; ++i) {
        const int16_t b = LocalFileFetch(fetching.local, &fetching.stop);
        if (b == ktpnm::kEndOfData || fetching.stop != 0) {
            lastFetch = b;
            leftAtFailure = c.taken - i;
            break;
        }
        fetched.push_back(static_cast<char>(b));
    }

    std::string took(c.taken, '\0');
    const ktpnm::LocalFileTaken taken =
        ktpnm::LocalFileTake(taking.local, &taking.stop, reinterpret_cast<uint8_t *>(took.data()), c.taken);
    EXPECT_EQ(taken.last, lastFetch);
    EXPECT_EQ(taken.left, leftAtFailure);
    EXPECT_EQ(took.substr(0, fetched.size()), fetched);
    EXPECT_EQ(Describe(taking.file.calls()), Describe(fetching.file.calls()));
    EXPECT_EQ(taking.state(), fetching.state());
    if (taken.last == ktpnm::kAllTaken) {
        EXPECT_EQ(taken.left, 0u);
        EXPECT_EQ(took, data.substr(c.fetchedFirst, c.taken));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LocalFileTakes,
    ::testing::Values(TakeCase{"Nothing", 100, 10, 0, kBuffer, -1, -1},
                      TakeCase{"InsideTheBuffer", 5000, 17, 100, kBuffer, -1, -1},
                      TakeCase{"ToTheBuffersLastByte", 5000, 17, kBuffer - 17, kBuffer, -1, -1},
                      TakeCase{"OneByteIntoTheNextBuffer", 5000, 17, kBuffer - 16, kBuffer, -1, -1},
                      TakeCase{"FromAnExhaustedBuffer", 9000, kBuffer, 3 * kBuffer, kBuffer, -1, -1},
                      TakeCase{"OverSeveralBuffers", 20000, 17, 3 * kBuffer + 5, kBuffer, -1, -1},
                      TakeCase{"OverShortReads", 5000, 3, 4000, 7, -1, -1},
                      TakeCase{"ToTheEndOfTheFile", 5000, 17, 5000 - 17, kBuffer, -1, -1},
                      TakeCase{"PastTheEndOfTheFile", 5000, 17, 6000, kBuffer, -1, -1},
                      TakeCase{"IntoAnEmptyRead", 9000, 17, 3 * kBuffer, kBuffer, 1, -1},
                      TakeCase{"IntoAFailedRead", 9000, 17, 3 * kBuffer, kBuffer, 2, -1},
                      TakeCase{"AfterTheEndWasMet", 5000, 5001, 10, kBuffer, -1, -1},
                      TakeCase{"DataAfterTheEndWasMet", 5000, 5001, 10, kBuffer, -1, -1, 100}),
    CaseName());

}  // namespace
}  // namespace kttest
