// What ktview does to the files around the one it writes: existing outputs, the command lines
// that cannot work, directories it must make, and the signals that stop it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "ktview_runner.h"
#include "support/named_case.h"
#include "support/pnm_writer.h"

namespace ktviewtest {
namespace {

std::string Sample(const char *name) { return std::string(kSamplesDir) + "/" + name; }

// Text that does not decode as a PNG, so a successful decode proves that new content was written
// and a comparison with this string proves that it was not.
const std::string kOld = "an older file, not a PNG";

// What is recorded of a path before and after a run. isLink describes the name itself; mode,
// owner, inode and bytes describe the file it leads to.
struct FileState {
    bool exists = false;
    bool isLink = false;
    mode_t mode = 0;
    uid_t owner = 0;
    ino_t inode = 0;
    std::string bytes;
};

// lstat looks at the name and stat follows it. A missing path gives the default state, and a
// dangling link gives exists and isLink with the rest left at zero or empty.
FileState StateOf(const std::string &path) {
    FileState state;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.isLink = S_ISLNK(info.st_mode);
    if (stat(path.c_str(), &info) == 0) {
        // The mask drops the file type bits and keeps the permissions, so the result can be
        // compared with a plain octal mode.
        state.mode = info.st_mode & 07777;
        state.owner = info.st_uid;
        state.inode = info.st_ino;
        state.bytes = ReadFile(path);
    }
    return state;
}

bool IsPng(const std::string &path) { return DecodePng(path).ok; }

// Who runs ktview in a case.
enum class Runner {
    Me,           // the test's own user, who owns the files
    Ordinary,     // a user without root's rights: the test's own, or one it switches to as root
    AnotherUser,  // a user other than the files' owner, which needs a test run as root
};

struct ExistingOutputCase {
    const char *name;
    Runner runner;
    std::function<void(const TempDir &dir)> arrange;  // makes dir/out.png (and what else it needs)
    std::vector<std::string> options;
    int exitCode;
    std::string message;  // what follows "ktview: INPUT: ", with DIR for the directory; "" for none
    // Runs after ktview has ended. It is given the state of out.png as arrange left it, so it can
    // tell a file written in place from one that was replaced.
    std::function<void(const TempDir &dir, const FileState &before)> check;
};

void PrintTo(const ExistingOutputCase &c, std::ostream *out) { *out << c.name; }

// The mode is set after the write, which gives exactly the bits asked for whatever the umask, and
// lets a file be filled before it becomes read-only.
void WriteOld(const TempDir &dir, mode_t mode) { chmod(dir.write("out.png", kOld).c_str(), mode); }

// The inode is compared as well as the bytes, because a fresh copy with the same contents would
// still not be the file that was there. The listing is exact, so a leftover temporary file fails
// here too.
void ExpectUntouched(const TempDir &dir, const FileState &before) {
    FileState after = StateOf(dir.file("out.png"));
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pgm", "out.png"})) << "no temporary file left";
}

// In each row arrange sets the scene, ktview converts in.pgm to out.png, and check looks at the
// result. The message is compared in every case, so an empty one demands silence.
const ExistingOutputCase kExistingOutputs[] = {
    {"ReplacedKeepingItsMode",
     Runner::Me,
     [](const TempDir &dir) { WriteOld(dir, 0604); },
     {},
     0,
     "",
     [](const TempDir &dir, const FileState &) {
         EXPECT_TRUE(IsPng(dir.file("out.png")));
         // 0604 is an unusual mode that a newly created file would hardly get by itself, so
         // finding it again shows that it was carried over from the old file. The inode is not
         // compared, as replacing the file is allowed here.
         EXPECT_EQ(StateOf(dir.file("out.png")).mode, 0604u);
         EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pgm", "out.png"}));
     }},
    {"ReadOnlyIsRefused",
     Runner::Ordinary,
     [](const TempDir &dir) { WriteOld(dir, 0444); },
     {},
     9,
     "cannot write DIR/out.png: it exists and may not be written: Permission denied",
     ExpectUntouched},
    {"AnotherUsersFileIsRefused",
     Runner::AnotherUser,
     [](const TempDir &dir) {
         // Made by root for a user who may write the directory but not the file.
         WriteOld(dir, 0644);
     },
     {},
     9,
     "cannot write DIR/out.png: it exists and may not be written: Permission denied",
     ExpectUntouched},
    {"AnotherUsersWritableFileKeepsItsOwner",
     Runner::AnotherUser,
     [](const TempDir &dir) { WriteOld(dir, 0666); },
     {},
     0,
     "",
     [](const TempDir &dir, const FileState &before) {
         FileState after = StateOf(dir.file("out.png"));
         EXPECT_TRUE(IsPng(dir.file("out.png")));
         // A new file made by ktview would belong to the user who runs it. The same owner and the
         // same inode together show that the old file was written into.
         EXPECT_EQ(after.owner, before.owner);
         EXPECT_EQ(after.mode, 0666u);
         EXPECT_EQ(after.inode, before.inode);
         EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pgm", "out.png"}));
     }},
    {"AWritableFileInADirectoryThatIsNotIsWrittenInto",
     Runner::Ordinary,
     [](const TempDir &dir) {
         WriteOld(dir, 0640);
         // Owned by whoever runs ktview, in a directory where they may make no file.
         if (std::optional<User> user = UnprivilegedUser()) {
             chown(dir.file("out.png").c_str(), user->uid, user->gid);
         }
         // Last in the arrangement: once the directory is read-only, an ordinary user can make
         // nothing more in it. The input is already there, as the test writes it before calling
         // arrange.
         chmod(dir.path().c_str(), 0555);
     },
     {},
     0,
     "",
     [](const TempDir &dir, const FileState &before) {
         // Write permission comes back first, so that the temporary directory can be removed
         // afterwards by a user who is not root.
         chmod(dir.path().c_str(), 0755);
         FileState after = StateOf(dir.file("out.png"));
         EXPECT_TRUE(IsPng(dir.file("out.png")));
         // No new file can be created in that directory and moved over the old one, so success has
         // to leave the inode as it was.
         EXPECT_EQ(after.inode, before.inode);
         EXPECT_EQ(after.mode, 0640u);
         EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pgm", "out.png"}));
     }},
    {"ASymbolicLinkIsWrittenThrough",
     Runner::Me,
     [](const TempDir &dir) {
         mkdir(dir.file("real").c_str(), 0755);
         chmod(dir.write("real/target.png", kOld).c_str(), 0640);
         // The target of a relative link is resolved from the directory that holds the link, so
         // this leads to DIR/real/target.png.
         symlink("real/target.png", dir.file("out.png").c_str());
     },
     {},
     0,
     "",
     [](const TempDir &dir, const FileState &) {
         // The name must still be a link. Moving a finished PNG onto it would put a plain file in
         // its place and leave the target old.
         EXPECT_TRUE(StateOf(dir.file("out.png")).isLink);
         EXPECT_TRUE(IsPng(dir.file("real/target.png")));
         EXPECT_EQ(StateOf(dir.file("real/target.png")).mode, 0640u);
         // Nothing temporary may stay beside the target either, which the listing of DIR itself
         // would not show.
         EXPECT_EQ(TempDirEntries(dir.file("real")), std::vector<std::string>{"target.png"});
     }},
    {"ADanglingSymbolicLinkMakesItsTarget",
     Runner::Me,
     [](const TempDir &dir) { symlink("made.png", dir.file("out.png").c_str()); },
     {},
     0,
     "",
     [](const TempDir &dir, const FileState &) {
         // The link led nowhere before the run. It must survive, and the file it names must now
         // exist.
         EXPECT_TRUE(StateOf(dir.file("out.png")).isLink);
         EXPECT_TRUE(IsPng(dir.file("made.png")));
     }},
    {"NoClobberKeepsIt",
     Runner::Me,
     [](const TempDir &dir) { WriteOld(dir, 0644); },
     {"--no-clobber"},
     0,
     "skipped: DIR/out.png exists and --no-clobber keeps it",
     ExpectUntouched},
    {"NoClobberKeepsTheTargetOfALink",
     Runner::Me,
     [](const TempDir &dir) {
         dir.write("target.png", kOld);
         symlink("target.png", dir.file("out.png").c_str());
     },
     {"-n"},
     0,
     "skipped: DIR/out.png exists and --no-clobber keeps it",
     [](const TempDir &dir, const FileState &) { EXPECT_EQ(ReadFile(dir.file("target.png")), kOld); }},
    {"NoClobberWritesANewFile",
     Runner::Me,
     [](const TempDir &) {},
     {"-n"},
     0,
     "",
     [](const TempDir &dir, const FileState &) { EXPECT_TRUE(IsPng(dir.file("out.png"))); }},
};

class ExistingOutput : public ::testing::TestWithParam<ExistingOutputCase> {};

TEST_P(ExistingOutput, IsTreatedAsACarefulConverterTreatsIt) {
    const ExistingOutputCase &c = GetParam();
    RunOptions run;
    // Run as an ordinary user, the test is itself without root's rights and needs no switch; as
    // root it has to find another user, since root's writes would succeed where a refusal is
    // expected.
    if (c.runner != Runner::Me && RunningAsRoot()) {
        run.user = UnprivilegedUser();
        if (!run.user) GTEST_SKIP() << "no unprivileged user to run ktview as";
    }
    // Only root can start ktview as someone other than the owner of the files, so without a
    // switched user this case cannot be set up.
    if (c.runner == Runner::AnotherUser && !run.user) GTEST_SKIP() << "needs root to make files of another user";
    TempDir dir;
    // Open to everyone, so that a switched user may create files here. A case that needs a closed
    // directory narrows the mode in its arrange step.
    chmod(dir.path().c_str(), 0777);
    const std::string input = dir.write("in.pgm", ReadFile(Sample("rings.pgm")));
    chmod(input.c_str(), 0644);
    c.arrange(dir);
    // Taken after arrange and before the run; earlier there would be no out.png to record.
    const FileState before = StateOf(dir.file("out.png"));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {input, "-o", dir.file("out.png")});
    RunResult result = RunKtview(args, run);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    std::string message = c.message;
    // Replaces the first DIR and no further one, which is enough for the messages in this table:
    // none names the directory twice.
    if (size_t at = message.find("DIR"); at != std::string::npos) message.replace(at, 3, dir.path());
    // A skipped file prints a line and still exits with 0, so the message is checked apart from
    // the exit code.
    EXPECT_EQ(result.errLines(), message.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"ktview: " + input + ": " + message});
    c.check(dir, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingOutput, ::testing::ValuesIn(kExistingOutputs), kttest::CaseName());

// A PNG that some link or name leads onto another input of the same run, which no PNG replaces.
struct InputOverwriteCase {
    const char *name;
    // Makes DIR/a.pgm, DIR/b.pgm (or what else it needs) and the name that leads onto an input.
    std::function<void(const TempDir &dir, const std::string &image)> arrange;
    std::vector<std::string> args;   // DIR is the test's directory
    bool bOnStandardInput = false;   // DIR/b.pgm is standard input, as "-"
    std::vector<std::string> lines;  // on standard error, DIR for the directory
    std::vector<std::string> pngs;   // written whole
    // The input whose bytes are compared after the run. Rows that leave it out get b.pgm.
    const char *spared = "b.pgm";    // the input that a PNG would replace
};

void PrintTo(const InputOverwriteCase &c, std::ostream *out) { *out << c.name; }

void WriteInputs(const TempDir &dir, const std::string &image) {
    dir.write("a.pgm", image);
    dir.write("b.pgm", image);
}

const InputOverwriteCase kInputOverwrites[] = {
    {"ASymbolicLink",
     [](const TempDir &dir, const std::string &image) {
         WriteInputs(dir, image);
         // The PNG for a.pgm is by default a.png beside it, and that name leads to b.pgm: writing
         // through the link would destroy an input of the same run. b.pgm itself still gets its
         // PNG.
         symlink("b.pgm", dir.file("a.png").c_str());
     },
     {"DIR/a.pgm", "DIR/b.pgm"},
     false,
     {"ktview: DIR/a.pgm: its PNG DIR/a.png would replace the input DIR/b.pgm; name another output with -o",
      "ktview: 1 of 2 inputs failed"},
     {"b.png"}},
    {"AHardLink",
     [](const TempDir &dir, const std::string &image) {
         WriteInputs(dir, image);
         // A hard link has no target to resolve, and the two names look unrelated. That they are
         // one file shows in the device and inode they share, not in their paths.
         link(dir.file("b.pgm").c_str(), dir.file("a.png").c_str());
     },
     {"DIR/a.pgm", "DIR/b.pgm"},
     false,
     {"ktview: DIR/a.pgm: its PNG DIR/a.png would replace the input DIR/b.pgm; name another output with -o",
      "ktview: 1 of 2 inputs failed"},
     {"b.png"}},
    {"AnInputOfADirectoryGiven",
     [](const TempDir &dir, const std::string &image) {
         mkdir(dir.file("in").c_str(), 0755);
         mkdir(dir.file("out").c_str(), 0755);
         dir.write("in/b.pgm", image);
         dir.write("a.pgm", image);
         // Here b.pgm is never named on the command line but found through the directory DIR/in,
         // and it has to be protected all the same. The link target is relative to out/, where the
         // link lies.
         symlink("../in/b.pgm", dir.file("out/a.png").c_str());
     },
     {"DIR/a.pgm", "DIR/in", "-o", "DIR/out/"},
     false,
     {"ktview: DIR/a.pgm: its PNG DIR/out/a.png would replace the input DIR/in/b.pgm; name another output with -o",
      "ktview: 1 of 2 inputs failed"},
     {"out/b.png"},
     "in/b.pgm"},
    {"AFurtherImageOfAFile",
     [](const TempDir &dir, const std::string &image) {
         // Two images in one file become a-1.png and a-2.png. The second name alone leads onto an
         // input, so the first PNG is written, the second is refused, and the file counts as
         // failed.
         dir.write("a.pgm", image + image);
         dir.write("b.pgm", image);
         symlink("b.pgm", dir.file("a-2.png").c_str());
     },
     {"DIR/a.pgm", "DIR/b.pgm"},
     false,
     {"ktview: DIR/a.pgm: image 2: its PNG DIR/a-2.png would replace the input DIR/b.pgm; name another output "
      "with -o",
      "ktview: 1 of 2 inputs failed"},
     {"a-1.png", "b.png"}},
    {"StandardInputThatIsAFile",
     [](const TempDir &dir, const std::string &image) {
         dir.write("b.pgm", image);
         // The input arrives as "-" and has no name to compare, so the output must be recognised
         // as the very file that is open on standard input. With a single input there is no
         // closing count of failures.
         symlink("b.pgm", dir.file("b.png").c_str());
     },
     {"-", "-o", "DIR/b.png"},
     true,
     {"ktview: standard input: its PNG DIR/b.png would replace the input itself; name another output with -o"},
     {}},
};

class InputOverwrite : public ::testing::TestWithParam<InputOverwriteCase> {};

TEST_P(InputOverwrite, IsRefusedBeforeAnythingIsWritten) {
    const InputOverwriteCase &c = GetParam();
    TempDir dir;
    const std::string image = ReadFile(Sample("rings.pgm"));
    c.arrange(dir, image);
    auto expand = [&](std::string text) {
        // Replaces each DIR in turn, searching from the start again after every replacement, so it
        // ends only if the directory's own path does not contain DIR.
        for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.path());
        return text;
    };
    std::vector<std::string> args, lines;
    for (const std::string &a : c.args) args.push_back(expand(a));
    for (const std::string &l : c.lines) lines.push_back(expand(l));
    RunOptions run;
    if (c.bOnStandardInput) run.stdinFile = dir.file("b.pgm");
    RunResult result = RunKtview(args, run);
    // The code is 9 even in the rows where another input was converted without trouble.
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_EQ(result.errLines(), lines);
    // Compared with the bytes that arrange wrote, so even a partial write through the link would
    // show.
    EXPECT_EQ(ReadFile(dir.file(c.spared)), image) << "the input is whole";
    for (const std::string &png : c.pngs) EXPECT_TRUE(IsPng(dir.file(png))) << png;
}

INSTANTIATE_TEST_SUITE_P(Cases, InputOverwrite, ::testing::ValuesIn(kInputOverwrites), kttest::CaseName());

TEST(NoClobber, SaysWhichWereSkippedAndWritesTheRest) {
    TempDir in, out;
    out.write("rings.png", kOld);
    RunResult run = RunKtview({"-n", "-v", "-o", out.path() + "/", Sample("rings.pgm"), Sample("checker.pbm")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = run.errLines();
    // The two lines may come in either order, so they are sorted before the comparison; the path
    // of checker.pbm sorts before that of rings.pgm.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"ktview: " + Sample("checker.pbm") + ": wrote " + out.path() + "/checker.png",
                                        "ktview: " + Sample("rings.pgm") + ": skipped: " + out.path() +
                                            "/rings.png exists and --no-clobber keeps it"}));
    // One output existed and one did not: the old file keeps its bytes, the other is written, and
    // the skip does not turn the exit code into a failure.
    EXPECT_EQ(ReadFile(out.file("rings.png")), kOld);
    EXPECT_TRUE(IsPng(out.file("checker.png")));
}

// Command lines that name outputs ktview cannot or must not write.
struct OutputPlanCase {
    const char *name;
    std::vector<std::string> args;  // DIR is the test's directory, IN a sample
    int exitCode;
    std::string message;               // the one line on standard error
    std::vector<std::string> entries;  // what DIR holds afterwards
};

void PrintTo(const OutputPlanCase &c, std::ostream *out) { *out << c.name; }

// The lists of entries matter as much as the messages. A bad --id or a missing input must be found
// before DIR/new/ is created, so DIR stays empty, and the one entry in the fourth row is the file
// the test put there.
const OutputPlanCase kOutputPlans[] = {
    {"AFileForSeveralInputs",
     {"IN", "IN2", "-o", "DIR/multi.png"},
     2,
     "ktview: several inputs need -o to name an existing directory or to end in /, and DIR/multi.png is not a "
     "directory",
     {}},
    {"AFileForADirectoryOfInputs",
     {"DIR", "-o", "DIR/multi.png"},
     2,
     "ktview: several inputs need -o to name an existing directory or to end in /, and DIR/multi.png is not a "
     "directory",
     {}},
    {"StandardInputTwice", {"-", "-", "-o", "DIR/"}, 2, "ktview: standard input (-) can be read only once", {}},
    {"ADirectoryUnderAFile",
     {"IN", "-o", "DIR/file/sub/"},
     9,
     "ktview: IN: cannot create the directory DIR/file/sub/: Not a directory",
     {"file"}},
    {"NothingIsMadeForABadCommandLine",
     {"--id", "1500", "IN", "-o", "DIR/new/"},
     2,
     "ktview: --id 1500 is not a file identifier the filter offers (it offers 1588, 1589, 1590)",
     {}},
    {"NothingIsMadeForABadInput",
     {"DIR/missing.pgm", "-o", "DIR/new/"},
     4,
     "ktview: DIR/missing.pgm: cannot open: No such file or directory",
     {}},
};

class OutputPlan : public ::testing::TestWithParam<OutputPlanCase> {};

TEST_P(OutputPlan, RefusesWithTheReason) {
    const OutputPlanCase &c = GetParam();
    TempDir dir;
    // This case needs a plain file where the output path wants a directory, which makes the
    // creation fail with "Not a directory".
    if (std::string(c.name) == "ADirectoryUnderAFile") dir.write("file", "x");
    auto expand = [&](std::string text) {
        // The order counts. With IN first, "IN2" would become the path of rings.pgm followed by a
        // 2. DIR comes last, so that the path of the temporary directory is never searched for IN.
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"IN2", Sample("checker.pbm")},
                                       {"IN", Sample("rings.pgm")},
                                       {"DIR", dir.path()}}) {
            for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(expand(a));
    RunResult result = RunKtview(args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.errLines(), std::vector<std::string>{expand(c.message)});
    // An exact listing, so a directory that was made and then left behind after the refusal fails
    // the test.
    EXPECT_EQ(dir.entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputPlan, ::testing::ValuesIn(kOutputPlans), kttest::CaseName());

TEST(OutputDirectory, MissingDirectoriesAreMadeAsTheyAreNeeded) {
    TempDir dir;
    // The slash at the end marks the path as a directory although it does not exist, so the PNG
    // takes its name from the input and three levels are created for it.
    RunResult run = RunKtview({Sample("rings.pgm"), "-o", dir.file("deep/a/b/")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(IsPng(dir.file("deep/a/b/rings.png")));
    RunResult several = RunKtview({Sample("rings.pgm"), Sample("checker.pbm"), "-o", dir.file("other/")});
    ASSERT_EQ(several.exitCode, 0) << several.err;
    EXPECT_EQ(TempDirEntries(dir.file("other")), (std::vector<std::string>{"checker.png", "rings.png"}));
}

TEST(OutputName, ALongNameLeavesNoRoomForALongTemporaryName) {
    TempDir dir;
    // With its extension the name has 250 bytes, and common file systems allow 255. A temporary
    // name made by adding more than five bytes to the output name could not be created.
    const std::string stem(246, 'n');
    const std::string input = dir.write(stem + ".pgm", ReadFile(Sample("rings.pgm")));
    RunResult run = RunKtview({input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(IsPng(dir.file(stem + ".png")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{stem + ".pgm", stem + ".png"}));
}

// An existing PNG that a new one must be written into (to keep its owner, or because its
// directory takes no new file), on a disk too small for the new one.
struct FullDiskCase {
    const char *name;
    mode_t directoryMode;  // of the directory, which root owns
    bool usersOwnFile;     // the old PNG belongs to the user who runs ktview; else to root, writable by all
    uint32_t side;         // of the noise image converted
    int exitCode;
};

void PrintTo(const FullDiskCase &c, std::ostream *out) { *out << c.name; }

// Small enough for the noise images to overflow it, yet large enough for the first PNG that the
// test puts on it.
constexpr unsigned kSmallDiskKiB = 200;

// Noise hardly compresses, so at one byte a sample the sizes can be reckoned from the side. 600 x
// 600 is about 352 KiB, more than the 200 KiB disk. 360 x 360 is about 127 KiB, which fits once
// but not twice. 96 x 96 is 9 KiB and fits easily. A change to the disk's size has to keep these
// relations.
const FullDiskCase kFullDisks[] = {
    // The PNG is made elsewhere, and is larger than the whole disk.
    {"InADirectoryTheUserMayNotWrite", 0755, true, 600, 9},
    // The PNG is made beside the old one and fits, but a second copy of it does not.
    {"WithAnOwnerANewFileCannotTake", 0777, false, 360, 9},
    {"WrittenWhereItFits", 0755, true, 96, 0},
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, LeavesTheOldFileWholeWhenTheNewOneCannotBeWritten) {
    const FullDiskCase &c = GetParam();
    std::optional<User> user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root, to run ktview as a user who may not write the directory";
    SmallFileSystem disk(kSmallDiskKiB);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TempDir in;
    // The converting user is not the one who made these files, so the folder has to be passable
    // and the input readable for others.
    chmod(in.path().c_str(), 0755);
    const std::string input = in.write("noise.pgm", NoisePgm(c.side));
    chmod(input.c_str(), 0644);
    chmod(disk.path().c_str(), c.directoryMode);
    const std::string output = disk.file("out.png");
    // The old file is a real PNG, made by the test's own user before the owner and mode are
    // changed. Its success is required, as everything below compares against it.
    ASSERT_EQ(RunKtview({Sample("rings.pgm"), "-o", output}).exitCode, 0);
    if (c.usersOwnFile) {
        ASSERT_EQ(chown(output.c_str(), user->uid, user->gid), 0);
        chmod(output.c_str(), 0644);
    } else {
        chmod(output.c_str(), 0666);
    }
    // Recorded after the change of owner and mode, so that the comparison covers the run under
    // test and not this preparation.
    const FileState before = StateOf(output);
    RunOptions run;
    run.user = user;
    RunResult result = RunKtview({input, "-o", output}, run);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const FileState after = StateOf(output);
    // In all three rows, the successful one included, the file must be the same inode with the
    // same owner: it is written into, never replaced.
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{"out.png"}) << "no temporary file left";
    if (c.exitCode == 0) {
        // The expected samples come from reading the input through the filter in the test itself,
        // so they do not depend on the PNG that ktview wrote.
        EXPECT_EQ(DecodePng(output).pixels, ExpectedPngSamples(ReadThroughFilter(ReadFile(input), KT_FILE_ID_PGM)));
        return;
    }
    // Compared inside EXPECT_TRUE, so a failure prints this sentence and not two whole PNGs as
    // text.
    EXPECT_TRUE(after.bytes == before.bytes) << "the old PNG is whole";
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"ktview: " + input + ": cannot write " + output +
                                                          ": No space left on device (it is left as it was)"});
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(kFullDisks), kttest::CaseName());

// Standard descriptors that ktview starts without, as cron and daemons may start it.
struct ClosedStreamsCase {
    const char *name;
    std::vector<int> closed;
    std::vector<std::string> args;  // IN is a sample, CUT a file cut short, OUT the PNG
    int exitCode;
    std::vector<std::string> errLines;  // where standard error is open
    bool sampleOnStandardInput = false;
};

void PrintTo(const ClosedStreamsCase &c, std::ostream *out) { *out << c.name; }

// A newly opened file gets the lowest free descriptor. With 0, 1 or 2 closed at the start, the
// output or another file could land on one of those numbers, and trace lines or messages meant for
// standard error would be written into it. Hence --trace and -v in the first rows, which make
// ktview write there. In the last two rows standard input is missing and must be reported, not
// read from whatever took its number.
const ClosedStreamsCase kClosedStreams[] = {
    {"InputAndErrorUnderTrace", {0, 2}, {"--trace", "-v", "IN", "-o", "OUT"}, 0, {}},
    {"AllThreeUnderTrace", {0, 1, 2}, {"--trace", "-v", "IN", "-o", "OUT"}, 0, {}},
    {"ErrorUnderTraceFromStandardInput", {2}, {"--trace", "-", "-o", "OUT"}, 0, {}, true},
    {"ErrorWithABadInput", {2}, {"CUT", "-o", "OUT"}, 8, {}},
    {"InputReadFrom", {0}, {"-", "-o", "OUT"}, 4, {"ktview: standard input: read error: Bad file descriptor"}},
    {"InputWithoutInputsNamed", {0}, {"-o", "OUT"}, 4, {"ktview: standard input: read error: Bad file descriptor"}},
};

class ClosedStandardStreams : public ::testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(ClosedStandardStreams, NeverReachThePng) {
    const ClosedStreamsCase &c = GetParam();
    TempDir dir;
    const std::string output = dir.file("out.png");
    std::vector<std::string> args;
    for (const std::string &a : c.args) {
        // Whole arguments are replaced here, not parts of them. The cut file is created on the
        // way; it has 1 of the 16 bytes that its header calls for.
        args.push_back(a == "IN"    ? Sample("rings.pgm")
                       : a == "CUT" ? dir.write("cut.pgm", "P5 4 4 255\n\x01")
                       : a == "OUT" ? output
                                    : a);
    }
    RunOptions run;
    run.closed = c.closed;
    if (c.sampleOnStandardInput) run.stdinFile = Sample("rings.pgm");
    RunResult result = RunKtview(args, run);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Where descriptor 2 is closed nothing can be caught from standard error, so the lines are
    // compared in the other cases alone.
    if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) {
        EXPECT_EQ(result.errLines(), c.errLines);
    }
    if (c.exitCode == 0) {
        DecodedPng png = DecodePng(output);
        ASSERT_TRUE(png.ok) << png.error;
        // Comparing the pixels as well as decoding the file shows that no stray text has got in
        // among the data.
        EXPECT_EQ(png.pixels, ExpectedPngSamples(ReadThroughFilter(ReadFile(Sample("rings.pgm")), KT_FILE_ID_PGM)));
    } else {
        // After a failure there must be no file at all under the output name, not even an empty or
        // partial one.
        EXPECT_FALSE(Exists(output));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStandardStreams, ::testing::ValuesIn(kClosedStreams), kttest::CaseName());

// A large raw PGM whose pixel data never comes to an end before the signal.
std::string EndlessImageStart(size_t bytes) {
    std::string image = "P5 4000 4000 255\n";
    // The size includes the header. For the 1 MiB used below that is far short of the 16,000,000
    // pixel bytes promised, so ktview is still waiting for data.
    image.resize(bytes, '\x7f');
    return image;
}

struct SignalCase {
    const char *name;
    int number;
    std::string line;
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }

const SignalCase kSignals[] = {
    {"Hangup", SIGHUP, "ktview: stopped by SIGHUP"},
    {"Terminate", SIGTERM, "ktview: stopped by SIGTERM"},
    {"Interrupt", SIGINT, "ktview: interrupted (SIGINT)"},
};

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignal, EndsWith128PlusItsNumberAndLeavesNoTemporaryFile) {
    const SignalCase &c = GetParam();
    // Over an existing file the old bytes must survive the signal; into a new one no trace may
    // remain. Each pass has its own directory and its own process.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "into a new file");
        TempDir dir;
        if (existing) dir.write("out.png", kOld);
        RunOptions options;
        options.stdinPipe = true;
        KtviewProcess ktview({"-", "-o", dir.file("out.png")}, options);
        ASSERT_TRUE(ktview.started());
        // Once more than a pipe holds has gone in, ktview is reading rows into its PNG.
        ASSERT_TRUE(ktview.feed(EndlessImageStart(1 << 20)));
        // The input is still open at this point. Were it closed first, ktview could end by itself
        // with the error for missing pixel data before the signal arrived.
        ktview.signal(c.number);
        RunResult result = ktview.wait();
        // The way shells report a death by signal: SIGTERM is 15 and gives 143, SIGINT is 2 and
        // gives 130.
        EXPECT_EQ(result.exitCode, 128 + c.number);
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(dir.entries(), existing ? std::vector<std::string>{"out.png"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(ReadFile(dir.file("out.png")), kOld);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::ValuesIn(kSignals), kttest::CaseName());

TEST(StopSignal, RemovesTheOutputFoldersItMadeAndLeftEmpty) {
    TempDir in, out;
    const std::string fifo = in.file("noise.pgm");
    // A named pipe gives the input a file name, from which the PNG's name follows, and lets the
    // test know when the last byte has been handed over.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An empty folder that was there before the run, to show that ktview removes what it made
    // itself and not whatever is empty.
    mkdir(out.file("kept").c_str(), 0755);
    std::mt19937 rng(5);
    // Noise compresses slowly at level 9: the PNG is long in the making once its folder is there.
    std::string image = "P5 3000 3000 255\n";
    image.resize(image.size() + 3000 * 3000);
    // The header is 17 bytes long, so the noise starts right behind it. 9,000,000 pixel bytes
    // divide evenly by 4, so the last step ends exactly at the end of the image. The copy goes
    // through memcpy because offset 17 is not aligned for a 32-bit write.
    for (size_t i = 17; i + 4 <= image.size(); i += 4) {
        const auto noise = static_cast<uint32_t>(rng());
        std::memcpy(&image[i], &noise, 4);
    }
    KtviewProcess ktview({"-j", "1", "-z", "9", fifo, "-o", out.file("new/deeper/")});
    ASSERT_TRUE(ktview.started());
    std::thread writer([&] {
        // Opening a named pipe for writing blocks until a reader has opened it, so this waits for
        // ktview to get to its input.
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < image.size();) {
            // A write to a pipe may take fewer bytes than offered, so the loop goes on from where
            // the last one stopped and gives up on an error.
            const ssize_t n = write(fd, image.data() + at, image.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
    // Once the thread is done the whole image has gone into the pipe and the writing end is
    // closed. What is left for ktview is the slow compression, during which the signal should
    // arrive.
    writer.join();
    const std::string made = out.file("new/deeper");
    // Looks every half millisecond, for at least ten seconds in all. The short step matters,
    // because the signal must come after the folder appears and before the PNG is finished.
    for (int tick = 0; tick < 20000 && !Exists(made); ++tick) usleep(500);
    ASSERT_TRUE(Exists(made)) << "the folder is made once the image has been read";
    ktview.signal(SIGTERM);
    RunResult result = ktview.wait();
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
    // The listing shows the top level of the output: new/ has gone and what lay in it with it,
    // while the folder that was there before remains.
    EXPECT_EQ(out.entries(), std::vector<std::string>{"kept"}) << "new/ and new/deeper/ are gone, kept/ is not";
}

}  // namespace
}  // namespace ktviewtest
