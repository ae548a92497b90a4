// The routine table by host version, the information queries, and the library's load entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "instance/proc_data.h"
#include "platform/library_entry.h"
#include "support/memory_host_file.h"

namespace kttest {
namespace {

template <typename Fn>
KtRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<KtRoutine>(fn);
}

// Slot contents as numbers, so that a difference prints readably.
uintptr_t Address(KtRoutine routine) { return reinterpret_cast<uintptr_t>(routine); }

// A value no routine has; the filter must leave a slot holding it untouched.
uintptr_t SentinelFor(size_t slot) { return 0x5E000000u + 0x10u * slot + 8u; }

constexpr size_t kTableSlots = 24;  // two more than the largest table a host provides

// ---- The routine table ---------------------------------------------------------------------------

class RoutineTable : public ::testing::TestWithParam<uint16_t> {};

TEST_P(RoutineTable, WritesTheSlotsOfTheVersionAndNoOthers) {
    const uint16_t version = GetParam();
    KtRoutine table[kTableSlots];
    for (size_t slot = 0; slot < kTableSlots; ++slot) table[slot] = reinterpret_cast<KtRoutine>(SentinelFor(slot));

    EXPECT_EQ(KtGetRtns(table, version), table);

    const std::vector<KtRoutine> entryPoints = {
        AsRoutine(&KtStreamOpen), AsRoutine(&KtStreamSection), AsRoutine(&KtStreamRead), AsRoutine(&KtStreamTell),
        AsRoutine(&KtStreamSeek), AsRoutine(&KtGetInfo),       AsRoutine(&KtGetData),    AsRoutine(&KtSetData),
        AsRoutine(&KtLocalUp),    AsRoutine(&KtLocalDown),     AsRoutine(&KtAllocProc),  AsRoutine(&KtFreeProc),
        AsRoutine(&KtSetUser),    AsRoutine(&KtSetSoRtn),      AsRoutine(&KtStreamClose)};
    std::vector<uintptr_t> want;
    for (KtRoutine routine : entryPoints) want.push_back(Address(routine));
    want.push_back(0);                      // 15
    want.push_back(0);                      // 16
    want.push_back(Address(&KtDoSpecial));  // 17: the empty routine
    want.push_back(version >= 19 ? Address(&KtDoSpecial) : SentinelFor(18));
    for (size_t slot = 19; slot <= 21; ++slot) want.push_back(version >= 22 ? 0 : SentinelFor(slot));
    for (size_t slot = 22; slot < kTableSlots; ++slot) want.push_back(SentinelFor(slot));

    std::vector<uintptr_t> have;
    for (KtRoutine routine : table) have.push_back(Address(routine));
    EXPECT_EQ(have, want);
}

INSTANTIATE_TEST_SUITE_P(Versions, RoutineTable, ::testing::Values(0, 18, 19, 20, 21, 22, 23, 256 + 18, 65535),
                         [](const ::testing::TestParamInfo<uint16_t> &test) {
                             return "Version" + std::to_string(test.param);
                         });

void DoNothingElse() {}

// ---- Information queries -------------------------------------------------------------------------

constexpr size_t kDestinationSize = 32;
constexpr unsigned char kFill = 0xEE;

struct QueryResult {
    int16_t status;
    std::vector<unsigned char> bytes;  // the whole destination afterwards
};

QueryResult Query(uint16_t id) {
    unsigned char destination[kDestinationSize];
    std::memset(destination, kFill, sizeof destination);
    const int16_t status = KtGetInfo(destination, id);
    return {status, {destination, destination + sizeof destination}};
}

// The destination as it should be: `answer` at the start, the rest untouched.
std::vector<unsigned char> Answered(const std::vector<unsigned char> &answer) {
    std::vector<unsigned char> bytes(kDestinationSize, kFill);
    std::copy(answer.begin(), answer.end(), bytes.begin());
    return bytes;
}

template <typename T>
std::vector<unsigned char> BytesOf(std::initializer_list<T> values) {
    std::vector<unsigned char> bytes;
    for (T value : values) {
        unsigned char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    }
    return bytes;
}

struct InfoCase {
    uint16_t id;
    std::optional<std::vector<unsigned char>> answer;  // none: an unknown identifier
};

void PrintTo(const InfoCase &c, std::ostream *out) { *out << "id " << c.id; }

class InfoQuery : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoQuery, WritesExactlyItsAnswer) {
    const InfoCase &c = GetParam();
    const QueryResult result = Query(c.id);
    if (c.answer) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.bytes, Answered(*c.answer));
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.bytes, Answered({})) << "an unknown query writes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FixedAnswers, InfoQuery,
    ::testing::Values(InfoCase{0, std::nullopt}, InfoCase{1, BytesOf<uint16_t>({8})},
                      InfoCase{3, BytesOf<uint16_t>({0})}, InfoCase{4, BytesOf<uint16_t>({400})},
                      InfoCase{5, BytesOf<uint16_t>({440})}, InfoCase{6, BytesOf<uint16_t>({3})},
                      InfoCase{7, BytesOf<uint16_t>({1588, 1589, 1590})}, InfoCase{10, BytesOf<uint16_t>({0})},
                      InfoCase{11, BytesOf<uint16_t>({0})}, InfoCase{12, BytesOf<uint32_t>({KT_INFO_SIGNATURE})},
                      InfoCase{13, BytesOf<uint32_t>({0})}, InfoCase{14, std::nullopt}, InfoCase{15, std::nullopt},
                      InfoCase{256 + 1, std::nullopt},  // not taken modulo 256
                      InfoCase{65535, std::nullopt}),
    [](const ::testing::TestParamInfo<InfoCase> &test) { return "Id" + std::to_string(test.param.id); });

bool IsDigit(unsigned char c) { return std::isdigit(c) != 0; }

int TwoDigits(const std::vector<unsigned char> &text, size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

TEST(InfoQuery, BuildDateIsTwelveBytesOfMonthDayYear) {
    const QueryResult result = Query(8);
    ASSERT_EQ(result.status, 1);
    const std::vector<unsigned char> &text = result.bytes;
    const std::string shown(text.begin(), text.begin() + 11);
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_TRUE(std::any_of(std::begin(kMonths), std::end(kMonths), [&](const char *month) {
        return shown.compare(0, 3, month) == 0;
    })) << shown;
    EXPECT_EQ(text[3], ' ') << shown;
    // The day is padded to two characters with a space: "Jun  5 2000", "Jun 15 2000".
    const bool padded = text[4] == ' ' && text[5] >= '1' && text[5] <= '9';
    const bool twoDigits = text[4] >= '1' && text[4] <= '3' && IsDigit(text[5]);
    EXPECT_TRUE(padded || twoDigits) << shown;
    EXPECT_EQ(text[6], ' ') << shown;
    EXPECT_TRUE(IsDigit(text[7]) && IsDigit(text[8]) && IsDigit(text[9]) && IsDigit(text[10])) << shown;
    EXPECT_EQ(text[11], '\0');
    EXPECT_EQ(std::vector<unsigned char>(text.begin() + 12, text.end()), std::vector<unsigned char>(20, kFill));
}

TEST(InfoQuery, BuildTimeIsNineBytesOfHoursMinutesSeconds) {
    const QueryResult result = Query(9);
    ASSERT_EQ(result.status, 1);
    const std::vector<unsigned char> &text = result.bytes;
    const std::string shown(text.begin(), text.begin() + 8);
    for (size_t at : {0, 3, 6}) ASSERT_TRUE(IsDigit(text[at]) && IsDigit(text[at + 1])) << shown;
    EXPECT_EQ(text[2], ':') << shown;
    EXPECT_EQ(text[5], ':') << shown;
    EXPECT_LE(TwoDigits(text, 0), 23) << shown;
    EXPECT_LE(TwoDigits(text, 3), 59) << shown;
    EXPECT_LE(TwoDigits(text, 6), 60) << shown;
    EXPECT_EQ(text[8], '\0');
    EXPECT_EQ(std::vector<unsigned char>(text.begin() + 9, text.end()), std::vector<unsigned char>(23, kFill));
}

TEST(InfoQuery, PrivateStateSizeIsTwoBytes) {
    const QueryResult result = Query(2);
    ASSERT_EQ(result.status, 1);
    uint16_t size = 0;
    std::memcpy(&size, result.bytes.data(), sizeof size);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(size, 60) << "the layout hosts were built against";
    }
    EXPECT_EQ(result.bytes, Answered(BytesOf<uint16_t>({size})));
}

// Hosts built against the block's layout find the routine slots right after the private state, and
// InitProcData clears that much and no more.
TEST(InfoQuery, PrivateStateSizeIsWhereTheSlotsBegin) {
    uint16_t size = 0;
    ASSERT_EQ(KtGetInfo(&size, 2), 1);
    ProcData *proc = KtAllocProc();
    ASSERT_NE(proc, nullptr);
    MemoryHostFile file;
    LocalFile *local = nullptr;
    KtLocalUp(file.host(), &local, proc);
    KtSetSoRtn(1, AsRoutine(&DoNothingElse), proc);    // identifier 1 has slot 0
    KtSetSoRtn(105, AsRoutine(&DoNothingElse), proc);  // identifier 105 has slot 110
    KtSetUser(0x11223344u, 0x55667788u, proc);

    auto *bytes = reinterpret_cast<unsigned char *>(proc);
    auto slotAt = [&](size_t slot) {
        KtRoutine routine;
        std::memcpy(&routine, bytes + size + slot * sizeof(KtRoutine), sizeof routine);
        return Address(routine);
    };
    EXPECT_EQ(slotAt(0), Address(AsRoutine(&DoNothingElse)));
    EXPECT_EQ(slotAt(1), Address(&KtDoSpecial));
    EXPECT_EQ(slotAt(110), Address(AsRoutine(&DoNothingElse)));
    EXPECT_EQ(slotAt(113), Address(&KtDoSpecial));
    uint32_t users[2];
    std::memcpy(users, bytes + size + 114 * sizeof(KtRoutine), sizeof users);
    EXPECT_EQ(users[0], 0x11223344u);
    EXPECT_EQ(users[1], 0x55667788u);

    const size_t keptSize = 114 * sizeof(KtRoutine) + sizeof users;
    const std::vector<unsigned char> kept(bytes + size, bytes + size + keptSize);
    std::memset(bytes, 0xCD, size);
    // InitProcData releases a row buffer the instance holds, so the dirt holds none.
    proc->rowBufferHandle = nullptr;
    EXPECT_EQ(InitProcData(proc), 0);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), std::vector<unsigned char>(size, 0));
    EXPECT_EQ(std::vector<unsigned char>(bytes + size, bytes + size + keptSize), kept);

    HostFile *host = nullptr;
    KtLocalDown(local, &host);
    KtFreeProc(proc);
}

// ---- The load entry ------------------------------------------------------------------------------

TEST(LibraryEntry, ReportsSuccessForEveryReason) {
    int module = 0, reserved = 0;
    for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_NE(ktpnm::LibraryEntry(nullptr, reason, nullptr), 0) << "reason " << reason;
        EXPECT_NE(ktpnm::LibraryEntry(&module, reason, &reserved), 0) << "reason " << reason;
    }
}

}  // namespace
}  // namespace kttest
