// ktview.exe keeps a user's files whole: a temporary file goes with the process however it ends,
// --no-clobber never replaces a file that appeared during the conversion, a move that fails says
// why, and no PNG replaces an input of the run, whatever link leads there.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// KTVIEW_PATH and KTPNM_SOURCE_DIR come from the build. The second must be a string literal, since
// it is joined to "/samples" by placing the two literals side by side.
const char kKtview[] = KTVIEW_PATH;
const char kSamples[] = KTPNM_SOURCE_DIR "/samples";

// A file that cannot be opened reads as an empty string, which IsWholePng then turns down. Binary
// mode keeps the carriage returns of text output, so Lines has to strip them.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test starts a process that reads it.
void WriteBytes(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The lines of what a program wrote in text mode.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline removes only the line feed, so "a\r\nb\r\n" gives "a" and "b", with no empty
        // line after the last.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A PNG that ends in its end chunk, as one cut short does not.
bool IsWholePng(const std::string &bytes) {
    // The end chunk carries no data, so its type and checksum are the same eight bytes in every
    // PNG. The length is given because the bytes are compared as data and not as text.
    static const std::string kEnd("IEND\xae\x42\x60\x82", 8);
    // The size test comes first, so the subtraction below cannot wrap round on a short or empty
    // file. Only the signature and the tail are looked at: damage in the middle would pass.
    return bytes.size() > 8 + kEnd.size() && bytes.compare(1, 3, "PNG") == 0 &&
           bytes.compare(bytes.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

// A directory of its own for one test. Declare it before any Ktview in the test: destruction runs
// in reverse, so the process has ended before its files are removed.
class TempDir {
public:
    TempDir() {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        std::random_device random;
        // GetTempPathA's answer ends in a backslash, so the name follows directly. The random
        // number keeps test runs at the same time out of each other's directory.
        path_ = std::string(base) + "ktview-exe-test-" + std::to_string(random());
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overloads that take an error code do not throw for a file that cannot be removed; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        fs::remove(errors(), ignored);
    }
    // The tests build the paths they expect in messages with this same function, so the forward
    // slash has to match what was passed on the command line.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Beside the directory, for ktview's standard error.
    std::string errors() const { return path_ + ".err"; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no promised order, while the tests compare against lists written
        // in sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// A raw PGM of random samples, slow to compress.
std::string NoisePgm(unsigned side) {
    // Seeding with the side makes the image the same on every run. NoisePgm(3000) gives 9,000,000
    // sample bytes after the header.
    std::mt19937 random(side);
    std::string image = "P5 " + std::to_string(side) + " " + std::to_string(side) + " 255\n";
    for (unsigned i = 0; i < side * side; ++i) image += static_cast<char>(random() & 0xff);
    return image;
}

// ktview.exe started with `args`, its standard error in a file.
class Ktview {
public:
    Ktview(const std::vector<std::string> &args, const std::string &errorFile) {
        std::string command = std::string("\"") + kKtview + "\"";
        // Quotes keep a path with spaces in one argument. Nothing is escaped, so an argument must
        // hold no quote and must not end in a backslash.
        for (const std::string &a : args) command += " \"" + a + "\"";
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        // The handle is inheritable so that the child can write to it. CREATE_ALWAYS empties the
        // file at each start, so messages of an earlier run do not add up.
        error_ = CreateFileA(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        // Standard output goes to the same file, so a test that compares the whole file also sees
        // anything printed there.
        startup.hStdOutput = error_;
        startup.hStdError = error_;
        // CreateProcessA takes a writable command line, hence data() on the local string. Handle
        // inheritance must be TRUE here as well, or the child could not use error_.
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process_) != 0;
    }
    // Waiting here means that a test leaving early through a failed ASSERT does not let the
    // process run on into the removal of its directory.
    ~Ktview() {
        if (started_) {
            WaitForSingleObject(process_.hProcess, INFINITE);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(error_);
    }
    bool started() const { return started_; }
    // Only asks for the end: TerminateProcess may return before the process is gone, so call
    // wait() before looking at its files.
    void terminate() { TerminateProcess(process_.hProcess, 255); }
    // An ended process stays signalled, so the destructor's second wait returns at once.
    DWORD wait() {
        WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    HANDLE error_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// Waits until `dir` holds only `expected` (as the system closes a killed process's files a
// moment after it ends), or two seconds have gone.
std::vector<std::string> SettledEntries(const TempDir &dir, const std::vector<std::string> &expected) {
    std::vector<std::string> entries = dir.entries();
    // 200 ticks of 10 ms make the two seconds. On a timeout the last listing is returned, so the
    // caller's comparison shows which files were left.
    for (int tick = 0; tick < 200 && entries != expected; ++tick) {
        Sleep(10);
        entries = dir.entries();
    }
    return entries;
}

TEST(TemporaryFile, GoesWithTheProcessHoweverItEnds) {
    TempDir dir;
    const std::string input = dir.file("noise.pgm");
    WriteBytes(input, NoisePgm(3000));
    const std::string output = dir.file("out.png");
    unsigned cutShort = 0;
    for (unsigned run = 0; run < 16; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Removes the PNG of the run before, so that `written` speaks of this run alone.
        DeleteFileA(output.c_str());
        Ktview ktview({"-j", "1", input, "-o", output}, dir.errors());
        ASSERT_TRUE(ktview.started());
        // The delays go from 50 ms in run 0 to 800 ms in run 15, to spread the kills over
        // different moments of the conversion.
        Sleep(50 + run * 50);
        ktview.terminate();
        ktview.wait();
        // Either outcome is allowed, but a file under the final name must be a whole PNG: the
        // output may not appear there half written.
        const bool written = GetFileAttributesA(output.c_str()) != INVALID_FILE_ATTRIBUTES;
        cutShort += written ? 0 : 1;
        const std::vector<std::string> expected =
            written ? std::vector<std::string>{"noise.pgm", "out.png"} : std::vector<std::string>{"noise.pgm"};
        EXPECT_EQ(SettledEntries(dir, expected), expected) << "no temporary file is left";
        if (written) {
            EXPECT_TRUE(IsWholePng(ReadFile(output)));
        }
    }
    // If each run had finished first, the checks above would have shown nothing about a process
    // killed in the middle.
    EXPECT_GT(cutShort, 0u) << "no run was stopped before its PNG was in place";
}

TEST(NoClobber, NeverReplacesAFileThatAppearsDuringTheConversion) {
    TempDir dir;
    const std::string input = dir.file("noise.pgm");
    WriteBytes(input, NoisePgm(2000));
    const std::string output = dir.file("out.png");
    const std::string mine = "a file made while ktview converts";
    for (unsigned run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        DeleteFileA(output.c_str());
        Ktview ktview({"-n", "-j", "1", input, "-o", output}, dir.errors());
        ASSERT_TRUE(ktview.started());
        // From 100 ms in run 0 to 430 ms in run 11, so the rival file can appear at different
        // points of the conversion.
        Sleep(100 + run * 30);
        // CREATE_NEW fails if the name exists, so a valid handle proves that no PNG was there yet
        // and that this file came first.
        HANDLE made =
            CreateFileA(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool madeFirst = made != INVALID_HANDLE_VALUE;
        if (madeFirst) {
            DWORD written = 0;
            ::WriteFile(made, mine.data(), static_cast<DWORD>(mine.size()), &written, nullptr);
            CloseHandle(made);
        }
        // Exit code 0 is expected whoever came first: finding the name taken under -n does not
        // count as a failure.
        EXPECT_EQ(ktview.wait(), 0u);
        const std::string bytes = ReadFile(output);
        if (madeFirst) {
            EXPECT_EQ(bytes, mine);
        } else {
            EXPECT_TRUE(IsWholePng(bytes));
        }
        // No settling is needed here, as ktview ended by itself and was not killed.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"noise.pgm", "out.png"}));
    }
}

// The system's words for a Windows error code, as ktview gives them.
std::string SystemErrorText(DWORD error) {
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address here, which is why
    // &text is cast below and LocalFree releases it.
    char *text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    // Copied before the buffer is freed. System messages usually end in a full stop and a line
    // break, so "Text.\r\n" is cut to "Text" below.
    std::string words(text, length);
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words;
}

TEST(FailedMove, SaysWhyAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string input = std::string(kSamples) + "/rings.pgm";
    // A name the system refuses, which only the move into place meets.
    const std::string output = dir.file("a<b.png");
    const std::string errors = dir.errors();
    {
        // The inner block ends the Ktview object, and with it the handle on the error file, before
        // that file is read.
        Ktview ktview({input, "-o", output}, errors);
        ASSERT_TRUE(ktview.started());
        EXPECT_EQ(ktview.wait(), 9u);
    }
    // The whole list is compared, so an extra line fails the test as much as a wrong one.
    EXPECT_EQ(Lines(ReadFile(errors)), std::vector<std::string>{"ktview: " + input + ": cannot write " + output + ": " +
                                                                SystemErrorText(ERROR_INVALID_NAME)});
    // The input lies in the samples directory, so this one must be empty: neither output nor
    // temporary file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(Inputs, NoPngReplacesAnotherInputThroughALink) {
    TempDir dir;
    const std::string rings = ReadFile(std::string(kSamples) + "/rings.pgm");
    WriteBytes(dir.file("a.pgm"), rings);
    WriteBytes(dir.file("b.pgm"), rings);
    // a.pgm's PNG is b.pgm under another name.
    ASSERT_TRUE(CreateHardLinkA(dir.file("a.png").c_str(), dir.file("b.pgm").c_str(), nullptr));
    const std::string errors = dir.errors();
    {
        // Without -o each PNG takes its input's name, so a.pgm leads to a.png, the link made
        // above.
        Ktview ktview({dir.file("a.pgm"), dir.file("b.pgm")}, errors);
        ASSERT_TRUE(ktview.started());
        EXPECT_EQ(ktview.wait(), 9u);
    }
    EXPECT_EQ(
        Lines(ReadFile(errors)),
        (std::vector<std::string>{"ktview: " + dir.file("a.pgm") + ": its PNG " + dir.file("a.png") +
                                      " would replace the input " + dir.file("b.pgm") + "; name another output with -o",
                                  "ktview: 1 of 2 inputs failed"}));
    // Bytes written through a.png would show up here, since both names lead to one file.
    EXPECT_EQ(ReadFile(dir.file("b.pgm")), rings);
    // The refusal of a.pgm must not keep b.pgm from being converted.
    EXPECT_TRUE(IsWholePng(ReadFile(dir.file("b.png"))));
}

}  // namespace
