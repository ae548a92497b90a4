// Whole images through the host sequence, in every variant.
#include <gtest/gtest.h>

#include "support/named_case.h"
#include "support/filter_session.h"
#include "support/pnm_writer.h"

namespace kttest {
namespace {

struct VariantCase {
    const char *name;
    std::string file;
    uint32_t fileId;
    std::vector<std::vector<uint8_t>> want;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const VariantCase &c, std::ostream *out) { *out << c.name; }

class WholeImage : public ::testing::TestWithParam<VariantCase> {};

TEST_P(WholeImage, DeliversEveryRowThenTheEndNotice) {
    const VariantCase &c = GetParam();
    FilterSession session(c.file);
    ASSERT_EQ(session.readAll(c.fileId), 0);
    EXPECT_EQ(session.so.rows(), c.want);
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_ROW_DONE), c.want.size());
    EXPECT_EQ(session.so.countNotify(KT_NOTIFY_END), 1u);
    EXPECT_TRUE(session.so.errorCodes().empty());
    EXPECT_EQ(session.close(), 0);
}

// The expected rows are packed and scaled. PlainPbm's "0110" fills the high bits of one byte,
// 0x60. PlainPgm's 0 1 3 of 3 become the nibbles 0, 5 and 15, padded to 0x05 0xF0. In PlainPpm 50
// * 255 / 100 is cut to 127. RawPbm is 10 wide, so the last six bits of 0xFF are cleared, leaving
// 0xC0. RawPgm's 200 exceeds its maximum of 100 and is held at 255. Lengths are given explicitly
// because RawPgm16 contains a zero byte.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, WholeImage,
    ::testing::Values(
        VariantCase{"PlainPbm", "P1\n4 2\n0110\n1 0 0 1\n", KT_FILE_ID_PBM, {{0x60}, {0x90}}},
        VariantCase{"PlainPgm", "P2\n3 1\n3\n0 1 3\n", KT_FILE_ID_PGM, {{0x05, 0xF0}}},
        VariantCase{"PlainPpm", "P3\n1 1\n100\n100 50 0\n", KT_FILE_ID_PPM, {{255, 127, 0}}},
        VariantCase{"RawPbm", std::string("P4\n10 2\n\xA5\xFF\x3C\x80", 12), KT_FILE_ID_PBM,
                    {{0xA5, 0xC0}, {0x3C, 0x80}}},
        VariantCase{"RawPgm", std::string("P5\n2 1\n100\n\xC8\x64", 13), KT_FILE_ID_PGM, {{0xFF, 0xFF}}},
        VariantCase{"RawPgm16", std::string("P5\n2 1\n1000\n\x00\xFF\x03\xE8", 16), KT_FILE_ID_PGM,
                    {{65, 255}}},
        VariantCase{"RawPpm", std::string("P6\n1 1\n15\n\x0F\x07\x01", 13), KT_FILE_ID_PPM,
                    {{255, 119, 17}}}),
    CaseName());

}  // namespace
}  // namespace kttest
