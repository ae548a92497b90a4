// Opening a file by identifier: the identifier checks, the file information record, the headers and
// sizes the open refuses, closing, and opening an instance again.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "layer/recognition.h"
#include "platform/memory.h"
#include "stream/open_close.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"
#include "support/reasons.h"
#include "support/records.h"
#include "support/test_instance.h"

namespace kttest {
namespace {

constexpr uint32_t kPbm = KT_FILE_ID_PBM;
constexpr uint32_t kPgm = KT_FILE_ID_PGM;
constexpr uint32_t kPpm = KT_FILE_ID_PPM;

// The host's file information record with room after it; every byte starts as a sentinel so that
// any byte the open writes shows.
struct HostInfoRecord {
    FileInfo info;
    unsigned char after[20];
};
static_assert(sizeof(FileInfo) == 12 && offsetof(HostInfoRecord, after) == 12, "no gap after the record");

constexpr unsigned char kSentinel = 0xA5;

HostInfoRecord SentinelRecord() {
    HostInfoRecord record;
    std::memset(static_cast<void *>(&record), kSentinel, sizeof record);
    return record;
}

std::vector<unsigned char> Bytes(const HostInfoRecord &record) {
    auto *first = reinterpret_cast<const unsigned char *>(&record);
    return {first, first + sizeof record};
}

std::vector<unsigned char> UntouchedBytes() { return Bytes(SentinelRecord()); }

// What a successful open leaves: 4, 0x00030100, the type name with its NUL, and nothing after.
std::vector<unsigned char> FilledBytes(const char *typeName) {
    HostInfoRecord record = SentinelRecord();
    const uint32_t format = KT_FILE_INFO_FORMAT, version = KT_FILE_INFO_VERSION;
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    std::memcpy(bytes, &format, 4);
    std::memcpy(bytes + 4, &version, 4);
    std::memcpy(bytes + 8, typeName, 4);
    return Bytes(record);
}

KtStatus OpenInto(TestInstance &session, uint32_t fileId, HostInfoRecord &record, uint32_t reserved = 0) {
    KtStatus status = KtStreamOpen(session.local, fileId, reserved, &record.info, session.proc);
    if (status == 0) session.setOpen(true);
    return status;
}

// A small image of the variant with random samples, as a host file holds it.
PnmImage SmallImage(int type, uint32_t width = 3, uint32_t height = 2, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    return RandomImage(rng, type, width, height, type == 1 || type == 4 ? 1 : 255);
}

const char *NameOfIdentifier(uint32_t fileId) {
    switch (fileId) {
        case kPbm: return "Pbm";
        case kPgm: return "Pgm";
        default: return "Ppm";
    }
}

const std::string kRawPgm2x3 = std::string("P5\n2 3\n255\n") +
                               "\x01\x02"
                               "\x03\x04"
                               "\x05\x06";
const std::vector<std::vector<uint8_t>> kRawPgm2x3Rows = {{1, 2}, {3, 4}, {5, 6}};

// ---- Identifiers ---------------------------------------------------------------------------------

class RefusedIdentifier : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RefusedIdentifier, ReadsNothingOnAFreshInstance) {
    TestInstance session(kRawPgm2x3);
    HostInfoRecord record = SentinelRecord();
    EXPECT_EQ(OpenInto(session, GetParam(), record), -1);
    EXPECT_EQ(Describe(session.file.calls()), "");
    EXPECT_EQ(Bytes(record), UntouchedBytes());
    EXPECT_EQ(session.so.trace(), "");
    // Nothing was consumed: a proper open still finds the header at the start of the file.
    ASSERT_EQ(session.open(kPgm), 0);
    EXPECT_EQ(Fields(session.saved()), Fields(MakeSaveData(11, 0)));
}

TEST_P(RefusedIdentifier, LeavesAnOpenInstanceAsItWas) {
    TestInstance session(kRawPgm2x3);
    ASSERT_EQ(session.open(kPgm), 0);
    session.section();
    session.so.stopAfterEveryRow();
    ASSERT_EQ(session.read(), 0);
    const SaveData marked = MakeSaveData(0, 1, 0x5A, 0xC3);  // the spare bytes mark the record
    KtSetData(&marked, session.proc);
    const SaveData before = session.saved();
    session.so.clear();
    session.file.clearCalls();

    HostInfoRecord record = SentinelRecord();
    EXPECT_EQ(OpenInto(session, GetParam(), record), -1);
    EXPECT_EQ(Describe(session.file.calls()), "");
    EXPECT_EQ(Bytes(record), UntouchedBytes());
    EXPECT_EQ(session.so.trace(), "");
    EXPECT_EQ(Fields(session.saved()), Fields(before));

    // Reading carries on with the next row from the same buffer and position.
    session.so.answerNotify([](size_t) -> int16_t { return 0; });
    EXPECT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.trace(), "row notify8 row notify8 notify2");
    std::vector<std::vector<uint8_t>> want(kRawPgm2x3Rows.begin() + 1, kRawPgm2x3Rows.end());
    EXPECT_EQ(session.so.rows(), want);
    EXPECT_EQ(session.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, RefusedIdentifier,
                         ::testing::Values(1500u, 0u, 1587u, 1591u, 0xFFFFu,
                                           0x10000u | 1500u,    // upper bits do not rescue it
                                           0x06350000u | 1500u  // 1589 in the upper half
                                           ));

struct IdentifierCase {
    const char *name;
    uint32_t fileId;
    int type;
    KtStatus want;
};

void PrintTo(const IdentifierCase &c, std::ostream *out) { *out << c.name; }

class IdentifierLowHalf : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(IdentifierLowHalf, OnlyTheLowSixteenBitsCount) {
    const IdentifierCase &c = GetParam();
    TestInstance session(WritePnm(SmallImage(c.type)));
    HostInfoRecord record = SentinelRecord();
    // The reserved argument is ignored whatever it holds.
    EXPECT_EQ(OpenInto(session, c.fileId, record, 0xFFFFFFFFu), c.want);
    if (c.want == 0) {
        EXPECT_EQ(Bytes(record), FilledBytes(NameOfIdentifier(c.fileId & 0xFFFFu)));
    } else {
        EXPECT_EQ(Bytes(record), UntouchedBytes());
    }
}

INSTANTIATE_TEST_SUITE_P(Identifiers, IdentifierLowHalf,
                         ::testing::Values(IdentifierCase{"PgmWithUpperBit", 0x00010000u | kPgm, 5, 0},
                                           IdentifierCase{"PpmWithAllUpperBits", 0xFFFF0000u | kPpm, 6, 0},
                                           IdentifierCase{"PbmWithTopBit", 0x80000000u | kPbm, 1, 0},
                                           IdentifierCase{"PbmLowHalfOnPgm", 0x00010000u | kPbm, 2, -1},
                                           IdentifierCase{"PgmInUpperHalfOnly", (kPgm << 16) | kPbm, 5, -1}),
                         CaseName());

// ---- Each variant under each identifier ------------------------------------------------------------

class VariantUnderIdentifier : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(VariantUnderIdentifier, OpensOnlyUnderItsOwnIdentifier) {
    const auto [type, fileId] = GetParam();
    TestInstance session(WritePnm(SmallImage(type)));
    HostInfoRecord record = SentinelRecord();
    if (IdentifierForVariant(type) == fileId) {
        ASSERT_EQ(OpenInto(session, fileId, record), 0);
        // Exactly the 12 bytes of the record; the host's bytes after it stay as they were.
        EXPECT_EQ(Bytes(record), FilledBytes(NameOfIdentifier(fileId)));
        EXPECT_EQ(session.close(), 0);
    } else {
        EXPECT_EQ(OpenInto(session, fileId, record), -1);
        EXPECT_EQ(Bytes(record), UntouchedBytes());
        EXPECT_TRUE(session.so.errorCodes().empty());
        EXPECT_NE(session.close(), 0) << "a refused open holds no row buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, VariantUnderIdentifier,
                         ::testing::Combine(::testing::Range(1, 7), ::testing::Values(kPbm, kPgm, kPpm)),
                         [](const ::testing::TestParamInfo<std::tuple<int, uint32_t>> &test) {
                             return "P" + std::to_string(std::get<0>(test.param)) + "As" +
                                    NameOfIdentifier(std::get<1>(test.param));
                         });

// ---- What the open accepts and refuses, and why ---------------------------------------------------

using ktpnm::Reason;

const std::vector<int32_t> kReportsNothing;
const std::vector<int32_t> kReportsBadVariant{KT_ERROR_BAD_VARIANT};

struct OpenCase {
    const char *name;
    std::string file;
    uint32_t fileId;
    Reason want;
    std::vector<int32_t> wantReports = kReportsNothing;  // SoReportError codes during the open
    uint32_t bytesPerRead = UINT32_MAX;
    int failedRead = -1;  // the index of a host read that fails, if any
};

void PrintTo(const OpenCase &c, std::ostream *out) { *out << c.name; }

// The header reader's own stops set the stop flag; the open's later checks leave it alone.
bool IsHeaderReason(Reason reason) { return ktpnm::FactsOf(reason).stage == KT_STAGE_HEADER; }

// Refusals decided before the file information record is written.
bool LeavesFileInfoAlone(Reason reason) { return ktpnm::FactsOf(reason).stage != KT_STAGE_ROW_BUFFER; }

class OpenOutcome : public ::testing::TestWithParam<OpenCase> {
protected:
    void Prepare(TestInstance &session) const {
        const OpenCase &c = GetParam();
        session.file.setBytesPerRead(c.bytesPerRead);
        if (c.failedRead >= 0) session.file.failCall(HostCall::Read, static_cast<size_t>(c.failedRead));
    }
};

TEST_P(OpenOutcome, AsAHostSeesItAndWithItsReason) {
    const OpenCase &c = GetParam();
    TestInstance host(c.file);
    Prepare(host);
    HostInfoRecord record = SentinelRecord();
    const KtStatus status = OpenInto(host, c.fileId, record);
    EXPECT_EQ(host.so.errorCodes(), c.wantReports);
    EXPECT_EQ(host.so.countOf(SoCall::PutRow), 0u);
    if (c.want == Reason::kNone) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Bytes(record), FilledBytes(NameOfIdentifier(c.fileId)));
        EXPECT_EQ(host.close(), 0);
    } else {
        EXPECT_EQ(status, -1);
        if (LeavesFileInfoAlone(c.want)) {
            EXPECT_EQ(Bytes(record), UntouchedBytes());
        }
        EXPECT_NE(host.close(), 0) << "a refused open holds no row buffer";
    }

    // The same open inside the library names its reason.
    TestInstance inside(c.file);
    Prepare(inside);
    FileInfo info{};
    const Reason have = ktpnm::OpenStream(inside.local, c.fileId, &info, inside.proc);
    inside.setOpen(have == Reason::kNone);
    EXPECT_EQ(have, c.want);
    EXPECT_EQ(inside.proc->stop != 0, IsHeaderReason(c.want)) << "stop flag " << inside.proc->stop;
    if (c.want == Reason::kNotNetpbm || c.want == Reason::kBadVariant) {
        EXPECT_EQ(inside.proc->type, 0u) << "no variant is stored";
    }
}

TEST_P(OpenOutcome, AHostThatScansTheBytesFindsTheSameReason) {
    const OpenCase &c = GetParam();
    const kthost::Recognition header =
        kthost::Recognise(reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size());
    // A read that fails is met by the open alone: the host's own bytes show a header that passes.
    const Reason seen = c.want == Reason::kHeaderReadFailed ? Reason::kNone : c.want;
    EXPECT_EQ(ktpnm::ReasonOf(kthost::RefusalOf(header, static_cast<uint16_t>(c.fileId))), seen);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, OpenOutcome,
    ::testing::Values(OpenCase{"UnknownIdentifier", "P5\n1 1\n255\n\x07", 1500, Reason::kUnknownFileId},
                      OpenCase{"PgmIdentifierInTheUpperHalf", "P5\n1 1\n255\n\x07", 0x06350000u | 1500u,
                               Reason::kUnknownFileId},
                      OpenCase{"PgmAsPbm", "P5\n1 1\n255\n\x07", kPbm, Reason::kWrongFileId},
                      OpenCase{"PbmAsPpm", "P1\n1 1\n1\n", kPpm, Reason::kWrongFileId},
                      OpenCase{"PbmLowHalfOnPgm", "P2\n1 1\n255\n7\n", 0x00010000u | kPbm, Reason::kWrongFileId}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    HeaderSyntax, OpenOutcome,
    ::testing::Values(
        OpenCase{"NotP", "Q5\n1 1\n255\n\x07", kPgm, Reason::kNotNetpbm},
        OpenCase{"DigitFirst", "6 1 1 255 ", kPpm, Reason::kNotNetpbm},
        OpenCase{"EmptyFile", "", kPgm, Reason::kNotNetpbm},
        OpenCase{"OnlyAComment", "# P6\n", kPpm, Reason::kNotNetpbm},
        // A variant that is not 1 to 6 is reported before the identifier is compared, so under any.
        OpenCase{"SevenAsPbm", "P7\n1 1\n255\n\x01", kPbm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"SevenAsPgm", "P7\n1 1\n255\n\x01", kPgm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"SevenAsPpm", "P7\n1 1\n255\n\x01", kPpm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"Zero", "P0\n1 1\n", kPbm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"LowerCaseNine", "p9 1 1 255\n", kPpm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"Sixteen", "P16 1 1 255 ", kPpm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"SixteenBitsOfZero", "P65536 1 1 255 ", kPpm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"EndRightAfterP", "P", kPgm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"HashAfterDigitReadsAs47", "P6#\n1 1 255 ", kPpm, Reason::kBadVariant, kReportsBadVariant},
        OpenCase{"EndsBeforeHeight", "P5\n2", kPgm, Reason::kHeaderEnded},
        OpenCase{"EndsBeforeMaxval", "P5\n2 2 ", kPgm, Reason::kHeaderEnded},
        OpenCase{"CutAfterHeight", "P6 1 1", kPpm, Reason::kHeaderEnded},
        OpenCase{"ReadFailsInsideTheHeight", "P5 20 10 255\n", kPgm, Reason::kHeaderReadFailed, kReportsNothing, 7, 1},
        OpenCase{"ReadFailsBeforeTheMaxval", "P5 2 1 255\n\x01\x02", kPgm, Reason::kHeaderReadFailed, kReportsNothing,
                 7, 1}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Maxvals, OpenOutcome,
    ::testing::Values(
        // Samples cannot be scaled to maxval 0.
        OpenCase{"PlainPgmMaxval0", "P2\n1 1\n0\n0\n", kPgm, Reason::kMaxvalZero},
        OpenCase{"PlainPpmMaxval0", "P3 1 1 0 0 0 0\n", kPpm, Reason::kMaxvalZero},
        OpenCase{"RawPgmMaxval0", "P5 2 1 0 \x01\x02", kPgm, Reason::kMaxvalZero},
        OpenCase{"RawPpmMaxval0", std::string("P6\n1 1\n0\n\0\0\0", 12), kPpm, Reason::kMaxvalZero},
        // Raw samples above 65535 have no layout; plain samples are text, and any maxval scales.
        OpenCase{"RawPgmMaxval65536", "P5\n1 1\n65536\n\x01\x02\x03", kPgm, Reason::kRawMaxvalTooLarge},
        OpenCase{"RawPgmMaxval70000", "P5 1 1 70000 \x01\x02", kPgm, Reason::kRawMaxvalTooLarge},
        OpenCase{"RawPpmMaxval70000", "P6 1 1 70000 \x01\x02\x03\x04\x05\x06", kPpm, Reason::kRawMaxvalTooLarge},
        OpenCase{"RawPgmMaxvalWrappedToLarge", "P5 1 1 -1 ", kPgm, Reason::kRawMaxvalTooLarge},
        OpenCase{"RawPgmMaxval65535", "P5\n1 1\n65535\n\xFF\xFF", kPgm, Reason::kNone},
        OpenCase{"RawPpmMaxval256", "P6 1 1 256 ", kPpm, Reason::kNone},
        OpenCase{"PlainPgmMaxval70000", "P2\n1 1\n70000\n70000\n", kPgm, Reason::kNone},
        OpenCase{"PlainPpmMaxval70000", "P3 1 1 70000 ", kPpm, Reason::kNone},
        OpenCase{"PbmNeedsNoMaxval", "P4\n8 1\n\xFF", kPbm, Reason::kNone},
        // The header's checks come before the identifier's.
        OpenCase{"PlainPgmMaxval0AsPpm", "P2\n1 1\n0\n0\n", kPpm, Reason::kMaxvalZero},
        OpenCase{"RawPgmMaxval70000AsPbm", "P5 1 1 70000 \x01\x02", kPbm, Reason::kRawMaxvalTooLarge}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Sizes, OpenOutcome,
                         ::testing::Values(
                             // The row counter of the restart record is 16 bits: taller images are refused.
                             OpenCase{"PgmHeight65535", "P5\n0 65535\n255\n", kPgm, Reason::kNone},
                             OpenCase{"PgmHeight65536", "P5\n1 65536\n255\n", kPgm, Reason::kTooTall},
                             OpenCase{"PbmHeight65536", "P1\n1 65536\n", kPbm, Reason::kTooTall},
                             OpenCase{"PpmHeightAllOnes", "P3\n1 4294967295\n255\n", kPpm, Reason::kTooTall},
                             // A row of 3 x 2^31 bytes, or of 2^32 + 2 bytes, does not fit 32 bits.
                             OpenCase{"PpmWidth2To31", "P6\n2147483648 1\n255\n", kPpm, Reason::kRowTooLarge},
                             OpenCase{"PpmRowJustOver32Bits", "P6\n1431655766 1\n255\n", kPpm, Reason::kRowTooLarge}),
                         CaseName());

// ---- The instance after an open ----------------------------------------------------------------------

TEST(OpenedInstance, StartsWithRowCounterAndSavedPositionAtZero) {
    TestInstance session(kRawPgm2x3);
    const SaveData leftover = MakeSaveData(1234, 77, 9, 8);  // from an earlier use of the block
    KtSetData(&leftover, session.proc);
    ASSERT_EQ(session.open(kPgm), 0);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(MakeSaveData(0, 0, 0, 0)));
}

class WidthZero : public ::testing::TestWithParam<int> {};

TEST_P(WidthZero, OpensWithZeroBytesPerRow) {
    const int type = GetParam();
    PnmImage image = SmallImage(type, 0, 3);
    TestInstance session(WritePnm(image));
    ASSERT_EQ(session.open(IdentifierForVariant(type)), 0);
    EXPECT_EQ(dwCalcBytesPerLine(session.proc), 0u);
    EXPECT_EQ(session.close(), 0) << "a row buffer of 0 bytes is a buffer held and released";
}

INSTANTIATE_TEST_SUITE_P(AllVariants, WidthZero, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int> &test) { return "P" + std::to_string(test.param); });

TEST(RowBuffer, NotObtainedRefusesTheOpenAndTheInstanceStaysUsable) {
    TestInstance session(kRawPgm2x3);
    ktpnm::MemFailNextAllocations(1);
    EXPECT_EQ(session.open(kPgm), -1);
    ktpnm::MemFailNextAllocations(0);
    EXPECT_NE(session.close(), 0) << "nothing was obtained, so nothing is released";

    // Inside the library the refusal has its reason.
    ASSERT_EQ(session.restore(MakeSaveData(0, 0)), 0);
    ktpnm::MemFailNextAllocations(1);
    FileInfo info{};
    EXPECT_EQ(ktpnm::OpenStream(session.local, kPgm, &info, session.proc), Reason::kNoRowBuffer);
    ktpnm::MemFailNextAllocations(0);
    // Only the open meets it: to a host that scans the same header, every check passes.
    const kthost::Recognition header =
        kthost::Recognise(reinterpret_cast<const uint8_t *>(kRawPgm2x3.data()), kRawPgm2x3.size());
    EXPECT_EQ(kthost::RefusalOf(header, kPgm), KT_REASON_NONE);

    // Back to the start of the file: the same instance opens and reads the image.
    ASSERT_EQ(session.restore(MakeSaveData(0, 0)), 0);
    ASSERT_EQ(session.readAll(kPgm), 0);
    EXPECT_EQ(session.so.rows(), kRawPgm2x3Rows);
    EXPECT_EQ(session.close(), 0);
}

TEST(Close, SecondCloseReportsNothingFreed) {
    TestInstance session(kRawPgm2x3);
    ASSERT_EQ(session.readAll(kPgm), 0);
    EXPECT_EQ(session.close(), 0);
    EXPECT_NE(session.close(), 0);
    EXPECT_NE(session.close(), 0);
}

// ---- Opening again -------------------------------------------------------------------------------

// Only an open clears a data error: the same instance opened again reads the image afresh.
TEST(Reopen, StartsCleanAfterADataError) {
    TestInstance session(std::string("P5\n2 2\n255\n") +
                         "\x01\x02"
                         "\x03");
    ASSERT_EQ(session.readAll(kPgm), -1);
    ASSERT_EQ(session.so.trace(), "begin4 info row notify8 error2");
    ASSERT_EQ(session.close(), 0);
    ASSERT_EQ(session.restore(MakeSaveData(0, 0)), 0);
    session.so.clear();
    ASSERT_EQ(session.open(kPgm), 0);
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(MakeSaveData(0, 0)));
    session.section();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.so.trace(), "begin4 info row notify8 error2");
    EXPECT_EQ(session.so.rows(), (std::vector<std::vector<uint8_t>>{{1, 2}}));
}

struct TwoImagesCase {
    int firstType;
    uint32_t width, height;  // of the first image
};

void PrintTo(const TwoImagesCase &c, std::ostream *out) {
    *out << "P" << c.firstType << " " << c.width << "x" << c.height;
}

class TwoImagesInOneFile : public ::testing::TestWithParam<TwoImagesCase> {};

TEST_P(TwoImagesInOneFile, SecondOpenReadsTheSecondHeader) {
    const TwoImagesCase &c = GetParam();
    const PnmImage first = SmallImage(c.firstType, c.width, c.height, 11);
    const int secondType = c.firstType % 6 + 1;
    const PnmImage second = SmallImage(secondType, 5, 3, 12);
    TestInstance session(WritePnm(first) + WritePnm(second));

    ASSERT_EQ(session.readAll(IdentifierForVariant(first.type)), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(first));
    ASSERT_EQ(session.close(), 0);
    session.so.clear();

    // The same instance and local file: slots and user values stay, the private state starts over.
    ASSERT_EQ(session.open(IdentifierForVariant(secondType)), 0);
    EXPECT_STREQ(session.info.typeName, NameOfIdentifier(IdentifierForVariant(secondType)));
    EXPECT_EQ(Fields(SavedRecord(session.proc)), Fields(MakeSaveData(0, 0)));
    session.section();
    ASSERT_EQ(session.read(), 0);
    EXPECT_EQ(session.so.rows(), ExpectedRows(second));
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    ASSERT_GE(session.so.events().size(), 2u);
    ASSERT_EQ(session.so.events()[1].call, SoCall::SetImageInfo);
    EXPECT_EQ(session.so.events()[1].info.width, second.width);
    for (const SoEvent &event : session.so.events()) {
        EXPECT_EQ(event.user1, session.so.expectedUser1());
        EXPECT_EQ(event.user2, session.so.expectedUser2());
    }
    // Neither open seeks: each reads on from where the local file stands.
    EXPECT_EQ(session.file.countOf(HostCall::Seek), 0u);
    EXPECT_EQ(session.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(FirstImageOfEachVariant, TwoImagesInOneFile,
                         ::testing::Values(TwoImagesCase{1, 3, 2}, TwoImagesCase{2, 3, 2}, TwoImagesCase{3, 3, 2},
                                           TwoImagesCase{4, 3, 2}, TwoImagesCase{5, 3, 2}, TwoImagesCase{6, 3, 2},
                                           // First images that span several buffers, so the second header is refilled.
                                           TwoImagesCase{1, 61, 40}, TwoImagesCase{2, 61, 40}, TwoImagesCase{3, 61, 40},
                                           TwoImagesCase{4, 161, 110}, TwoImagesCase{5, 61, 40},
                                           TwoImagesCase{6, 61, 40}),
                         [](const ::testing::TestParamInfo<TwoImagesCase> &test) {
                             return "P" + std::to_string(test.param.firstType) + "_" +
                                    std::to_string(test.param.width) + "x" + std::to_string(test.param.height);
                         });

}  // namespace
}  // namespace kttest
