// The host layer on its own: recognition, the host files, and a session over a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "ktview_runner.h"
#include "layer/filter_library.h"
#include "layer/host_file.h"
#include "layer/recognition.h"
#include "layer/session.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

using kthost::Recognition;

// The number and its text are checked apart: 03 must give variant 3 with the text kept as written,
// while 7 and 16 keep their text but give variant 0. Whitespace or a comment with nothing after it
// is not Netpbm; Empty is for no bytes at all.
TEST(Recognise, FromTheFirstBytesAfterWhitespaceAndComments) {
    struct Case {
        std::string bytes;
        Recognition::Kind kind;
        int variant;
        std::string variantText;
    } cases[] = {
        {"P1\n1 1\n0", Recognition::Netpbm, 1, "1"},
        {"P4 8 1\n", Recognition::Netpbm, 4, "4"},
        {"\n\t # a comment\r\n# another\nP5\n", Recognition::Netpbm, 5, "5"},
        {"p6 1 1 255\n", Recognition::Netpbm, 6, "6"},
        {"P # variant on the next line\n03 1 1 7\n", Recognition::Netpbm, 3, "03"},
        {"P2", Recognition::Netpbm, 2, "2"},
        {"P7\nWIDTH 2\n", Recognition::OtherVariant, 0, "7"},
        {"P16 1 1\n", Recognition::OtherVariant, 0, "16"},
        {"P", Recognition::OtherVariant, 0, ""},
        {"P\x01", Recognition::OtherVariant, 0, "\\x01"},
        {"GIF89a", Recognition::NotNetpbm, 0, ""},
        {"# only a comment", Recognition::NotNetpbm, 0, ""},
        {"  \n", Recognition::NotNetpbm, 0, ""},
        {"", Recognition::Empty, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(kthost::Printable(c.bytes));
        Recognition have = kthost::Recognise(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(have.kind, c.kind);
        EXPECT_EQ(have.variant, c.variant);
        EXPECT_EQ(have.variantText, c.variantText);
        // This covers variant 0 too: input that is refused must carry the identifier that
        // KtFileIdOfVariant gives for 0.
        EXPECT_EQ(have.identifier, KtFileIdOfVariant(c.variant));
    }
}

// Past an image the next header is found as the filter's header reader would find it, across the
// pieces the host reads, however long the whitespace and comments before it, and read whole.
TEST(Recognise, TheNextHeaderFromAnOffsetOfAHostFile) {
    const std::string before = "P5 1 1 255\n\x07";
    // The image before takes 12 bytes and this gap 4 + 5000 + 5 + 70000 = 75009, so the next
    // header starts at offset 75021, well within the limit of 1048576 bytes used below.
    const std::string gap = "\n\t# " + std::string(5000, 'c') + "\r  #\n" + std::string(70000, ' ');
    const std::string next = "P2 # " + std::string(3000, 'x') + "\n4 3 0\n";
    const std::string data = before + gap + next;
    kthost::MemoryHostFile file(reinterpret_cast<const uint8_t *>(data.data()), data.size());

    const kthost::NextToken token = kthost::FindNextToken(file, static_cast<uint32_t>(before.size()), 1u << 20);
    ASSERT_EQ(token.kind, kthost::NextToken::Found);
    EXPECT_EQ(token.offset, before.size() + gap.size());
    const Recognition header = kthost::RecogniseAt(file, token.offset);
    EXPECT_EQ(header.identifier, KT_FILE_ID_PGM);
    EXPECT_TRUE(header.seen && header.complete);
    // The maxval of 0 stands behind a comment of 3000 characters, so this reason can come out only
    // if the header was read past that comment.
    EXPECT_EQ(kthost::RefusalOf(header, KT_FILE_ID_PGM), KT_REASON_MAXVAL_ZERO);

    // The last byte is the newline that ends the header, so the search meets whitespace and then
    // the end.
    EXPECT_EQ(kthost::FindNextToken(file, static_cast<uint32_t>(data.size() - 1), 1u << 20).kind,
              kthost::NextToken::End);
    // A look bounded short of the next header stops there.
    const kthost::NextToken bounded = kthost::FindNextToken(file, static_cast<uint32_t>(before.size()), 6000);
    // The look starts at 12 and stops at 6012. The gap's comments end at 5021, so that is among
    // the spaces, and the offset reports how far the look came.
    EXPECT_EQ(bounded.kind, kthost::NextToken::TooFar);
    EXPECT_EQ(bounded.offset, before.size() + 6000);
    const std::string onlyGap = before + gap;
    kthost::MemoryHostFile ends(reinterpret_cast<const uint8_t *>(onlyGap.data()), onlyGap.size());
    EXPECT_EQ(kthost::FindNextToken(ends, static_cast<uint32_t>(before.size()), 1u << 20).kind, kthost::NextToken::End);
}

// Collects rows as a host would keep them.
class RowList final : public kthost::RowConsumer {
public:
    // Copies the row, so the list does not depend on how long the caller's bytes last. True lets
    // the read go on; false stops it, as FailsAtThird shows.
    bool row(uint32_t, const uint8_t *bytes, std::size_t size) override {
        rows.emplace_back(bytes, bytes + size);
        return true;
    }
    std::vector<std::vector<uint8_t>> rows;
};

// A failed load is recorded here but still returns null, because ASSERT_TRUE cannot be used in a
// function that returns a value. Callers therefore assert on the result before they use it.
std::unique_ptr<kthost::FilterLibrary> Library() {
    std::string error;
    auto library = kthost::FilterLibrary::Load(kFilterLibrary, &error);
    EXPECT_TRUE(library) << error;
    return library;
}

std::string LargeImage() {
    // The fixed seed gives the same image in each run: 300 x 200 pixels of 3 samples, 180000 bytes
    // after the header.
    std::mt19937 rng(11);
    // Larger than the pipe's buffer and many times the filter's 2048 bytes.
    return kttest::WritePnm(kttest::RandomImage(rng, 6, 300, 200, 255));
}

TEST(FdHostFile, ReadsAPipeInOrderAfterLookingAtItsStart) {
    const std::string image = LargeImage();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writing needs its own thread: the image does not fit in the pipe, so a write from the test's
    // thread would block before anything was read. One write may take only part of the bytes,
    // hence the loop, and the close is what shows the reader the end.
    std::thread writer([&] {
        size_t done = 0;
        while (done < image.size()) {
            ssize_t n = write(fds[1], image.data() + done, image.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    {
        auto library = Library();
        ASSERT_TRUE(library);
        kthost::FdHostFile file(fds[0]);
        EXPECT_FALSE(file.seekable());
        uint8_t head[64];
        // The peek must keep these 64 bytes for the session below, which reads the image from its
        // start; a pipe cannot go back to them.
        ASSERT_EQ(file.peek(0, head, sizeof head), 64);
        EXPECT_EQ(kthost::Recognise(head, sizeof head).identifier, KT_FILE_ID_PPM);

        kthost::Tracer quiet;
        kthost::FilterSession session(*library, file, quiet);
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.open(KT_FILE_ID_PPM)) << session.failure().message;
        ASSERT_TRUE(session.describe());
        RowList rows;
        kthost::ReadOptions slices;
        // 7 divides neither 300 nor 200, so the last slice is a short one.
        slices.rowsPerCall = 7;
        ASSERT_TRUE(session.readRows(rows, slices)) << session.failure().message;
        EXPECT_TRUE(session.ended());
        // The same bytes read from memory are the measure, so a row lost, repeated or damaged
        // between two slices shows up here.
        EXPECT_EQ(rows.rows, ReadThroughFilter(image, KT_FILE_ID_PPM).rows);
    }
    writer.join();
    close(fds[0]);
}

TEST(FdHostFile, ADescriptorOpenedPartWayStartsThere) {
    TempDir dir;
    const std::string image = "P5 2 1 255\n\x10\x20";
    const std::string path = dir.write("f", "junk" + image);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor now stands on the P of the header. Position 0 of the host file has to mean
    // byte 4 of the file, or a seek to the start would hand the filter the junk.
    ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
    {
        auto library = Library();
        ASSERT_TRUE(library);
        kthost::FdHostFile file(fd);
        ASSERT_TRUE(file.seekable());
        kthost::Tracer quiet;
        kthost::FilterSession session(*library, file, quiet);
        ASSERT_TRUE(session.start() && session.open(KT_FILE_ID_PGM) && session.describe());
        RowList rows;
        ASSERT_TRUE(session.readRows(rows));
        EXPECT_EQ(rows.rows, (std::vector<std::vector<uint8_t>>{{0x10, 0x20}}));
    }
    // Closed only after the block has ended the session and the host file that read from it.
    close(fd);
}

TEST(MemoryHostFile, ReadsSeeksAndTells) {
    const std::string bytes = "0123456789";
    kthost::MemoryHostFile file(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    HostFile *host = file.record();
    char buffer[16] = {};
    // The 99 makes a tell that succeeds without storing a position fail the check below.
    uint32_t count = 0, position = 99;
    EXPECT_EQ(host->seek(host, 0, 7), 0);
    EXPECT_EQ(host->read(host, buffer, 8, &count), 0);
    // From position 7 of 10 only 3 bytes are left, and a read cut short by the end still succeeds.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(buffer, count), "789");
    EXPECT_EQ(host->tell(host, &position), 0);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(host->read(host, buffer, 8, &count), 0);
    // At the end a read returns success with a count of 0, and the host file remembers that the
    // end was met.
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(file.sawEnd());
    EXPECT_NE(host->seek(host, 1, 0), 0) << "only positions from the start exist";
}

TEST(Session, ARowConsumerThatFailsStopsTheRead) {
    class FailsAtThird final : public kthost::RowConsumer {
    public:
        bool row(uint32_t index, const uint8_t *, std::size_t) override {
            ++seen;
            // Rows 0 and 1 are accepted and row 2 is refused, which makes 3 calls; a higher count
            // would mean that rows were still delivered after the refusal.
            return index < 2;
        }
        // The session must pass this text on unchanged as its own message, with the kind
        // RowConsumer to say where the failure arose.
        std::string failure() const override { return "disk on fire"; }
        int seen = 0;
    } consumer;
    std::mt19937 rng(3);
    const std::string image = kttest::WritePnm(kttest::RandomImage(rng, 5, 3, 50, 255));
    auto library = Library();
    ASSERT_TRUE(library);
    kthost::MemoryHostFile file(reinterpret_cast<const uint8_t *>(image.data()), image.size());
    kthost::Tracer quiet;
    kthost::FilterSession session(*library, file, quiet);
    ASSERT_TRUE(session.start() && session.open(KT_FILE_ID_PGM) && session.describe());
    EXPECT_FALSE(session.readRows(consumer));
    EXPECT_EQ(consumer.seen, 3) << "the host answers stop after the failing row";
    EXPECT_EQ(session.failure().kind, kthost::FailureKind::RowConsumer);
    EXPECT_EQ(session.failure().message, "disk on fire");
}

}  // namespace
}  // namespace ktviewtest
