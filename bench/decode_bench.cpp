// Decoding throughput of each variant through the public interface, from an in-memory host that
// hands over 2048-byte pieces, beside the copy limit, the interface limit or the scan floor, and the
// peers, all in one run.
//
//   ktpnm_bench [--json FILE] [--only TEXT] [--subject NAME] [--rounds N] [--smoke]
//
// --only keeps the images whose name contains TEXT; --subject runs one subject alone (ktpnm,
// copy, limit_own, limit_best, libnetpbm or stb_image), for profiling; --smoke runs every image
// once at a tiny size.
//
// The copy limit is the bare data movement of the filter's path: the file copied in 2048-byte
// pieces into a small buffer, and from there into a row buffer of the delivered row's size, both
// with the C library's memcpy, the routine the in-memory host's read uses. The interface limit and
// the scan floor (limits.h) add what the interface asks of every decode. Each
// subject runs until warm and once more, timed, per round, the subjects of one image in turn, and
// keeps its best time for its MB/s; a ratio is the median over the rounds of two subjects' speeds
// in the same round, so that it compares runs made under the same load and from equally warm
// caches. MB/s count bytes of the input file.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench_images.h"
#include "ktpnm.h"
#include "layer/host_file.h"
#include "layer/linked_entry_points.h"
#include "layer/so_routines.h"
#include "limits.h"

namespace ktbench {
namespace {

// ---- ktpnm through the host interface ---------------------------------------------------------

// A host that adds up the first byte of each row, so that no row goes unread.
class ChecksumHost final : public kthost::SoRoutineHost {
public:
    explicit ChecksumHost(uint64_t &checksum)
        : SoRoutineHost(kthost::SoRoutinesOf<ChecksumHost>::kRoutines), checksum_(checksum) {}

private:
    friend class kthost::SoRoutinesOf<ChecksumHost>;

    int16_t onNotify(int32_t, int32_t, uint32_t, uint32_t) override { return 0; }
    void onBeginSection(int32_t, int32_t, int32_t, uint32_t, uint32_t) override {}
    void onReportError(int32_t, uint32_t, uint32_t) override {}
    void onSetImageInfo(const ImageInfo *, uint32_t, uint32_t) override {}
    void onPutRow(const uint8_t *row, uint32_t, uint32_t) override { checksum_ += row[0]; }

    uint64_t &checksum_;
};

bool DecodeThroughHost(HostFile *file, kthost::SoRoutineHost &host, uint32_t fileId) {
    kthost::Tracer untraced;
    kthost::FilterInstance filter(kthost::LinkedEntryPoints(), untraced);
    FileInfo info{};
    const bool ok = filter.start(file, host) == kthost::FilterInstance::StartResult::Started &&
                    filter.open(fileId, &info) == 0 && filter.read() == 0;
    filter.end();
    return ok;
}

bool DecodeWithKtpnm(const std::string &data, uint32_t fileId, uint64_t &checksum) {
    kthost::MemoryHostFile file(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    ChecksumHost host(checksum);
    return DecodeThroughHost(file.record(), host, fileId);
}

// ---- Where the filter places its buffers -------------------------------------------------------

// A host file that passes every call to another and keeps where the last read went: the local
// file's buffer.
struct ReadWatcher {
    HostFile file;
    HostFile *inner;
    const void *destination;

    static int32_t Read(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
        auto *self = reinterpret_cast<ReadWatcher *>(file);
        self->destination = destination;
        return self->inner->read(self->inner, destination, size, count);
    }
    static int32_t Seek(HostFile *file, int32_t origin, uint32_t offset) {
        auto *self = reinterpret_cast<ReadWatcher *>(file);
        return self->inner->seek(self->inner, origin, offset);
    }
    static int32_t Tell(HostFile *file, uint32_t *position) {
        auto *self = reinterpret_cast<ReadWatcher *>(file);
        return self->inner->tell(self->inner, position);
    }
};

// A host that keeps where the rows came from: the row buffer.
class RowWatcher final : public kthost::SoRoutineHost {
public:
    const uint8_t *row = nullptr;

private:
    int16_t onNotify(int32_t, int32_t, uint32_t, uint32_t) override { return 0; }
    void onBeginSection(int32_t, int32_t, int32_t, uint32_t, uint32_t) override {}
    void onReportError(int32_t, uint32_t, uint32_t) override {}
    void onSetImageInfo(const ImageInfo *, uint32_t, uint32_t) override {}
    void onPutRow(const uint8_t *delivered, uint32_t, uint32_t) override { row = delivered; }
};

// The placement of the filter's local buffer against the data and of its row buffer against that,
// seen in one decode; it places both the same way at every open of the same image.
Placement FilterPlacement(const BenchImage &image, const std::string &data) {
    kthost::MemoryHostFile source(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    ReadWatcher watcher{
        {nullptr, &ReadWatcher::Read, nullptr, &ReadWatcher::Seek, &ReadWatcher::Tell}, source.record(), nullptr};
    RowWatcher host;
    DecodeThroughHost(&watcher.file, host, KtFileIdOfVariant(image.type));
    return PlacementOf(data.data(), watcher.destination, host.row);
}

// The placements over which a limit's best is taken besides the filter's own: the piece half a
// piece past the data in either half of a page (forward copies), the row buffer at each quarter
// of a page past it.
const Placement kOtherPlacements[] = {
    {1024, 64}, {1024, 1024}, {1024, 2048}, {1024, 3072}, {3072, 64}, {3072, 1024}, {3072, 2048}, {3072, 3072},
};

// The host routines of `host` as the filter is given them.
HostRoutines RoutinesOf(const kthost::SoRoutineHost &host) {
    HostRoutines routines{nullptr, nullptr, host.user1(), host.user2()};
    for (const kthost::SoRoutineHost::Routine &r : host.routines()) {
        if (r.id == KT_SO_PUT_ROW) routines.putRow = reinterpret_cast<SoPutRowFn>(r.routine);
        if (r.id == KT_SO_NOTIFY) routines.notify = reinterpret_cast<SoNotifyFn>(r.routine);
    }
    return routines;
}

// One decode's worth of the image's limit (the interface limit of a raw file, the scan floor of a
// plain one) through the same host as the filter's.
bool RunLimit(const BenchImage &image, const std::string &data, Placement placement, uint64_t &checksum) {
    kthost::MemoryHostFile file(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    ChecksumHost host(checksum);
    const HostRoutines routines = RoutinesOf(host);
    return KtIsRawVariant(image.type) != 0 ? RunInterfaceLimit(image, data, file.record(), routines, placement)
                                           : RunScanFloor(image, data, file.record(), routines, placement);
}

// ---- The copy limit ----------------------------------------------------------------------------

// Both copies go through the C library's memcpy, as the in-memory host's read does. Seeing the
// first copy bounded by the piece's size, the compiler would expand it in line as a string move,
// which streams from memory at its own speed, and the ratio would weigh two ways of copying.
[[gnu::noinline]] void CopyBytes(void *destination, const void *source, size_t size) {
    std::memcpy(destination, source, size);
}

// Where in `room` (two pieces long) the piece goes: half a piece past the data modulo a piece.
// glibc copies a run of this size backward, and out of the caches more slowly, when its
// destination lies less than 256 bytes past its source modulo 4096; a piece left wherever the
// stack puts it would land there or not by the size of the environment, and the limit with it.
// Pieces are taken a piece apart, so half a piece keeps every copy into the piece forward.
uint8_t *PlacePiece(uint8_t *room, const void *data) {
    const uintptr_t offset =
        (reinterpret_cast<uintptr_t>(data) + KT_LOCAL_BUFFER_SIZE / 2 - reinterpret_cast<uintptr_t>(room)) %
        KT_LOCAL_BUFFER_SIZE;
    return room + offset;
}

void CopyThroughSmallBuffer(const std::string &data, std::vector<uint8_t> &row, uint64_t &checksum) {
    uint8_t room[2 * KT_LOCAL_BUFFER_SIZE];
    uint8_t *piece = PlacePiece(room, data.data());
    size_t inRow = 0;
    for (size_t at = 0; at < data.size(); at += KT_LOCAL_BUFFER_SIZE) {
        const size_t n = std::min<size_t>(KT_LOCAL_BUFFER_SIZE, data.size() - at);
        CopyBytes(piece, data.data() + at, n);
        for (size_t taken = 0; taken < n;) {
            const size_t m = std::min(n - taken, row.size() - inRow);
            CopyBytes(row.data() + inRow, piece + taken, m);
            taken += m;
            inRow += m;
            if (inRow == row.size()) {
                checksum += row[0];
                inRow = 0;
            }
        }
    }
}

// ---- Measuring -------------------------------------------------------------------------------

// The limit is the interface limit for a raw file and the scan floor for a plain one, at the
// filter's own placement of its buffers and at the best of that and kOtherPlacements.
enum Subject { kKtpnm, kCopy, kLimitOwn, kLimitBest, kNetpbm, kStb, kSubjects };
const char *const kSubjectNames[kSubjects] = {
    "ktpnm", "copy limit", "limit at the filter's placement", "limit, best placement", "libnetpbm", "stb_image"};
const char *const kSubjectKeys[kSubjects] = {"ktpnm", "copy", "limit_own", "limit_best", "libnetpbm", "stb_image"};

const char *LimitName(const BenchImage &image) {
    return KtIsRawVariant(image.type) != 0 ? "interface limit" : "scan floor";
}

struct Result {
    double seconds[kSubjects] = {};  // best time; 0 where the subject does not read this image
    // Each round's times, 0 where the subject did not run.
    std::vector<std::array<double, kSubjects>> rounds;
    Placement own{}, best{};  // the filter's placement and the limit's best

    // ktpnm's speed against the subject's: the median over the rounds of the two speeds in the same
    // round, so that what other work on the machine slows in one round weighs on both; 0 where
    // either did not run.
    double ratio(int subject) const;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs one subject once, a limit at `placement`; false when it cannot read the image.
bool RunOnce(Subject subject, const BenchImage &image, const std::string &data, std::vector<uint8_t> &row,
             Placement placement, uint64_t &checksum, double &seconds) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    switch (subject) {
        case kKtpnm: ok = DecodeWithKtpnm(data, KtFileIdOfVariant(image.type), checksum); break;
        case kCopy: CopyThroughSmallBuffer(data, row, checksum); break;
        case kLimitOwn:
        case kLimitBest: ok = RunLimit(image, data, placement, checksum); break;
        case kNetpbm: ok = DecodeWithNetpbm(data, checksum); break;
        case kStb: ok = DecodeWithStb(data, checksum); break;
        default: ok = false;
    }
    seconds = Seconds(std::chrono::steady_clock::now() - start);
    return ok;
}

// The passes before the timed one. Alone, a subject's passes over one of these files go faster for
// about five passes before they settle, the copy limit's as much as the filter's (as the memory
// system keeps more of the file close); what the other subjects read in between undoes it. Fewer
// passes time each subject part of the way to its settled speed, and the ratios then weigh how
// each subject fares half warm.
constexpr int kWarmingPasses = 5;

// Runs one subject until warm and then once more, timed; false when it cannot read the image.
bool RunWarm(Subject subject, const BenchImage &image, const std::string &data, std::vector<uint8_t> &row,
             Placement placement, uint64_t &checksum, double &seconds) {
    for (int pass = 0; pass < kWarmingPasses; ++pass) {
        if (!RunOnce(subject, image, data, row, placement, checksum, seconds)) return false;
    }
    return RunOnce(subject, image, data, row, placement, checksum, seconds);
}

// Keeps `seconds` where it beats the best so far; true when it did.
bool KeepBest(double &best, double seconds) {
    if (best != 0 && seconds >= best) return false;
    best = seconds;
    return true;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Result::ratio(int subject) const {
    std::vector<double> ratios;
    for (const auto &round : rounds) {
        if (round[kKtpnm] > 0 && round[subject] > 0) ratios.push_back(round[subject] / round[kKtpnm]);
    }
    return Median(ratios);
}

// The placements of the limit's best: the filter's own first, then kOtherPlacements.
std::vector<Placement> LimitPlacements(Placement own) {
    std::vector<Placement> placements{own};
    placements.insert(placements.end(), std::begin(kOtherPlacements), std::end(kOtherPlacements));
    return placements;
}

// One round of the limit at each placement, the filter's own first, whose time `ownSeconds` may
// already hold; appends each time to its placement's list. False where it cannot read the image.
bool PlacementsRound(const BenchImage &image, const std::string &data, std::vector<uint8_t> &row,
                     const std::vector<Placement> &placements, double ownSeconds, uint64_t &checksum,
                     std::vector<std::vector<double>> &times) {
    for (size_t p = 0; p < placements.size(); ++p) {
        double seconds = p == 0 ? ownSeconds : 0;
        if (seconds == 0 && !RunWarm(kLimitBest, image, data, row, placements[p], checksum, seconds)) return false;
        times[p].push_back(seconds);
    }
    return true;
}

// The best placement is the one of the lowest median time, so that no placement wins by one lucky
// round: a minimum over the placements of each round would favour the limit by the spread of the
// machine's noise, since it takes the best of nine draws where the filter has one.
void KeepBestPlacement(const std::vector<Placement> &placements, const std::vector<std::vector<double>> &times,
                       Result &result) {
    size_t best = 0;
    for (size_t p = 1; p < placements.size(); ++p) {
        if (Median(times[p]) < Median(times[best])) best = p;
    }
    result.best = placements[best];
    result.seconds[kLimitBest] = *std::min_element(times[best].begin(), times[best].end());
    for (size_t round = 0; round < result.rounds.size(); ++round) result.rounds[round][kLimitBest] = times[best][round];
}

Result Measure(const BenchImage &image, const std::string &data, int rounds, int onlySubject, uint64_t &checksum) {
    Result result;
    result.own = result.best = FilterPlacement(image, data);
    const std::vector<Placement> placements = LimitPlacements(result.own);
    std::vector<std::vector<double>> placementTimes(placements.size());
    std::vector<uint8_t> row(std::max<uint32_t>(DeliveredRowBytes(image), 1));
    bool available[kSubjects];
    for (int s = 0; s < kSubjects; ++s) available[s] = onlySubject < 0 || onlySubject == s;
    for (int round = 0; round < rounds; ++round) {
        std::array<double, kSubjects> times{};
        for (int s = 0; s < kSubjects; ++s) {
            if (!available[s]) continue;
            const auto subject = static_cast<Subject>(s);
            double seconds = 0;
            const bool ran = subject == kLimitBest ? PlacementsRound(image, data, row, placements, times[kLimitOwn],
                                                                     checksum, placementTimes)
                                                   : RunWarm(subject, image, data, row, result.own, checksum, seconds);
            if (!ran) {
                available[s] = false;
                result.seconds[s] = 0;
                continue;
            }
            if (subject == kLimitBest) continue;  // KeepBestPlacement takes its times at the end
            times[s] = seconds;
            KeepBest(result.seconds[s], seconds);
        }
        result.rounds.push_back(times);
    }
    if (available[kLimitBest]) KeepBestPlacement(placements, placementTimes, result);
    return result;
}

double MegabytesPerSecond(size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

// ---- Reporting ---------------------------------------------------------------------------------

std::string Cell(double value, const char *format) {
    if (value <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

struct Row {
    const BenchImage *image;
    size_t bytes;
    Result result;
    double mbps(int subject) const { return MegabytesPerSecond(bytes, result.seconds[subject]); }
    double ratio(int subject) const { return result.ratio(subject); }
};

std::string PlacementText(Placement placement) {
    return std::to_string(placement.pieceAfterData) + " / " + std::to_string(placement.rowAfterPiece);
}

void PrintTable(const std::vector<Row> &rows) {
    std::printf(
        "| image | file MB | ktpnm MB/s | copy limit MB/s | limit | limit MB/s, filter's placement | limit MB/s, best "
        "placement | libnetpbm MB/s | stb_image MB/s | ktpnm / copy limit | ktpnm / limit, filter's placement | "
        "ktpnm / limit, best | ktpnm / libnetpbm | ktpnm / stb_image | filter's placement | best placement |\n");
    std::printf(
        "| --- | ---: | ---: | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: "
        "| ---: |\n");
    for (const Row &row : rows) {
        std::printf("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    row.image->name, static_cast<double>(row.bytes) / 1e6, Cell(row.mbps(kKtpnm), "%.0f").c_str(),
                    Cell(row.mbps(kCopy), "%.0f").c_str(), LimitName(*row.image),
                    Cell(row.mbps(kLimitOwn), "%.0f").c_str(), Cell(row.mbps(kLimitBest), "%.0f").c_str(),
                    Cell(row.mbps(kNetpbm), "%.0f").c_str(), Cell(row.mbps(kStb), "%.0f").c_str(),
                    Cell(row.ratio(kCopy), "%.2f").c_str(), Cell(row.ratio(kLimitOwn), "%.2f").c_str(),
                    Cell(row.ratio(kLimitBest), "%.2f").c_str(), Cell(row.ratio(kNetpbm), "%.2f").c_str(),
                    Cell(row.ratio(kStb), "%.2f").c_str(), PlacementText(row.result.own).c_str(),
                    PlacementText(row.result.best).c_str());
    }
    std::printf("\n(placements: piece past the data / row buffer past the piece, modulo %u; limit kernels %s)\n",
                kPlacementPeriod, LimitKernelSet());
}

// What the filter aims at: for an image, its speed against one subject at least this ratio. The
// limits' goals are stated against their best placement, which the filter's own should match.
struct Goal {
    const char *image;
    Subject against;
    double least;
};

const Goal kGoals[] = {
    {"raw PGM 4096², maxval 255", kLimitBest, 0.95},
    {"raw PPM 4096², maxval 255", kLimitBest, 0.95},
    {"raw PBM 4096²", kLimitBest, 0.90},
    {"raw PGM 4096², maxval 200", kLimitBest, 0.90},
    {"raw PPM 4096², maxval 200", kLimitBest, 0.90},
    {"raw PGM 2048², maxval 65535", kLimitBest, 0.90},
    {"raw PPM 2048², maxval 65535", kLimitBest, 0.90},
    {"raw PPM 2048², maxval 1000", kLimitBest, 0.90},
    {"raw PGM 4096², maxval 15 (4-bit rows)", kLimitBest, 0.85},
    {"raw PBM 4096²", kNetpbm, 1.25},
    {"raw PGM 4096², maxval 255", kStb, 1.5},
    {"raw PPM 4096², maxval 255", kStb, 5},
    {"plain PGM 2048², maxval 255", kLimitBest, 0.35},
    {"plain PPM 1024², maxval 255", kLimitBest, 0.35},
    {"plain PBM 2048²", kLimitBest, 0.35},
    {"plain PGM 1024², maxval 65535", kLimitBest, 0.20},
};

// What a goal is measured against, as the tables name it.
std::string AgainstName(const Goal &goal, const BenchImage &image) {
    return goal.against == kLimitBest ? LimitName(image) : kSubjectNames[goal.against];
}

// Calls `take(goal, row)` for each goal whose image and subject ran.
template <typename Take>
void EachGoalThatRan(const std::vector<Row> &rows, Take take) {
    for (const Goal &goal : kGoals) {
        for (const Row &row : rows) {
            if (std::strcmp(row.image->name, goal.image) == 0 && row.ratio(goal.against) > 0) take(goal, row);
        }
    }
}

// Each goal whose image and subject ran, with this run's ratio.
void PrintGoals(const std::vector<Row> &rows) {
    std::printf("\n| image | against | goal | this run | met |\n| --- | --- | ---: | ---: | --- |\n");
    EachGoalThatRan(rows, [](const Goal &goal, const Row &row) {
        std::printf("| %s | %s | %.2f | %.2f | %s |\n", goal.image, AgainstName(goal, *row.image).c_str(), goal.least,
                    row.ratio(goal.against), row.ratio(goal.against) >= goal.least ? "yes" : "no");
    });
}

bool WriteJson(const char *path, const std::vector<Row> &rows) {
    FILE *out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out, "{\n  \"unit\": \"MB/s of input file\",\n  \"images\": [\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        std::fprintf(out,
                     "    {\"name\": \"%s\", \"type\": %d, \"width\": %u, \"height\": %u, \"maxval\": %u, "
                     "\"file_bytes\": %zu, \"limit\": \"%s\"",
                     row.image->name, row.image->type, row.image->width, row.image->height, row.image->maxval,
                     row.bytes, LimitName(*row.image));
        for (int s = 0; s < kSubjects; ++s) {
            if (row.mbps(s) > 0) {
                std::fprintf(out, ", \"%s\": %.1f", kSubjectKeys[s], row.mbps(s));
            } else {
                std::fprintf(out, ", \"%s\": null", kSubjectKeys[s]);
            }
        }
        std::fprintf(out, "}%s\n", i + 1 < rows.size() ? "," : "");
    }
    std::fprintf(out, "  ],\n  \"goals\": [");
    const char *separator = "\n";
    EachGoalThatRan(rows, [&](const Goal &goal, const Row &row) {
        std::fprintf(out, "%s    {\"image\": \"%s\", \"against\": \"%s\", \"least\": %.2f, \"ratio\": %.3f}", separator,
                     goal.image, AgainstName(goal, *row.image).c_str(), goal.least, row.ratio(goal.against));
        separator = ",\n";
    });
    std::fprintf(out, "\n  ]\n}\n");
    return std::fclose(out) == 0;
}

// One image of each kind the filter reads fast: 8-bit raw rows at 4096 x 4096, two-byte samples
// and plain files smaller.
const BenchImage kImages[] = {
    {"raw PGM 4096², maxval 255", 5, 4096, 4096, 255},
    {"raw PGM 4096², maxval 200", 5, 4096, 4096, 200},
    {"raw PGM 4096², maxval 15 (4-bit rows)", 5, 4096, 4096, 15},
    {"raw PGM 4096², maxval 1 (1-bit rows)", 5, 4096, 4096, 1},
    {"raw PPM 4096², maxval 255", 6, 4096, 4096, 255},
    {"raw PPM 4096², maxval 200", 6, 4096, 4096, 200},
    {"raw PBM 4096²", 4, 4096, 4096, 1},
    {"raw PGM 2048², maxval 65535", 5, 2048, 2048, 65535},
    {"raw PPM 2048², maxval 65535", 6, 2048, 2048, 65535},
    {"raw PPM 2048², maxval 1000", 6, 2048, 2048, 1000},
    {"plain PGM 2048², maxval 255", 2, 2048, 2048, 255},
    {"plain PPM 1024², maxval 255", 3, 1024, 1024, 255},
    {"plain PBM 2048²", 1, 2048, 2048, 1},
    {"plain PGM 1024², maxval 65535", 2, 1024, 1024, 65535},
};

int Run(int argc, char **argv) {
    const char *jsonPath = nullptr;
    const char *only = nullptr;
    int rounds = 7;
    int onlySubject = -1;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--subject" && i + 1 < argc) {
            const std::string name = argv[++i];
            for (int subject = 0; subject < kSubjects; ++subject) {
                if (name == kSubjectKeys[subject]) onlySubject = subject;
            }
            if (onlySubject < 0) {
                std::fprintf(stderr, "ktpnm_bench: unknown subject %s\n", name.c_str());
                return 2;
            }
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--smoke") {
            smoke = true;
        } else {
            std::fprintf(stderr,
                         "usage: ktpnm_bench [--json FILE] [--only TEXT] [--subject NAME] [--rounds N] [--smoke]\n");
            return 2;
        }
    }
    std::vector<BenchImage> images;
    for (BenchImage image : kImages) {
        if (only != nullptr && std::strstr(image.name, only) == nullptr) continue;
        if (smoke) {
            // The same variants, small, once: a check that every subject still runs.
            image.width = 37;
            image.height = 5;
            rounds = 1;
        }
        images.push_back(image);
    }
    std::vector<Row> rows;
    uint64_t checksum = 0;
    for (const BenchImage &image : images) {
        const std::string data = MakeFile(image);
        Row row{nullptr, data.size(), Measure(image, data, rounds, onlySubject, checksum)};
        if ((onlySubject < 0 || onlySubject == kKtpnm) && row.result.seconds[kKtpnm] == 0) {
            std::fprintf(stderr, "ktpnm_bench: ktpnm could not decode %s\n", image.name);
            return 1;
        }
        rows.push_back(row);
        rows.back().image = &image;
    }
    // The images vector outlives the rows, so the pointers stay valid.
    PrintTable(rows);
    PrintGoals(rows);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    if (jsonPath != nullptr && !WriteJson(jsonPath, rows)) {
        std::fprintf(stderr, "ktpnm_bench: cannot write %s\n", jsonPath);
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace ktbench

int main(int argc, char **argv) { return ktbench::Run(argc, argv); }
