/*
 * Turns the filter's query answers and the finished job results into one string, either aligned
 * text lines or a JSON document. Nothing is opened or read here: the jobs must have run already,
 * and results[i] must belong to jobs[i]. Both builders start with a section on the filter and then
 * go through the inputs in order, adding a part only when the result's flags say that stage was
 * reached. They share the small helpers that normalise names, header facts and counts, so the two
 * forms agree on those.
 */
#include "ktview/info_report.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "layer/trace.h"

namespace ktview {
namespace {

using kthost::Format;
using nlohmann::ordered_json;

// The length is bounded by the array itself, so a name that fills it without a terminating NUL is
// not read past its end.
std::string TypeName(const FileInfo &info) {
    return std::string(info.typeName, strnlen(info.typeName, sizeof info.typeName));
}

// Identifiers without a name stand as bare numbers: 5 unnamed and 7 named "x" give "5, 7 x".
// IdentifierName must return a string, empty for no name, since its first character is read
// unchecked.
std::string IdentifierList(const kthost::FilterLibrary &library) {
    std::string out;
    for (uint16_t id : library.queries().identifiers) {
        if (!out.empty()) out += ", ";
        out += std::to_string(id);
        if (*kthost::IdentifierName(id) != '\0') out += std::string(" ") + kthost::IdentifierName(id);
    }
    return out;
}

// Values line up at the 21st column: two spaces, then the name padded to 18. A longer name is not
// cut but pushes its value right. The value passes through c_str(), so it ends at its first NUL.
void Field(std::string *out, const char *name, const std::string &value) {
    *out += Format("  %-18s%s\n", name, value.c_str());
}

// The header as the host read it, for a file whose header is all there.
struct HeaderFacts {
    // While this is false the other fields hold only their defaults, so callers test it first.
    bool known = false;
    std::string variant;        // "P5"
    const char *encoding = "";  // "plain" or "raw"
    uint32_t width = 0, height = 0, maxval = 0;
};

HeaderFacts FactsOf(const kthost::Recognition &header) {
    HeaderFacts facts;
    if (header.kind != kthost::Recognition::Netpbm || !header.complete) return facts;
    facts.known = true;
    facts.variant = "P" + std::to_string(header.variant);
    facts.encoding = KtIsRawVariant(header.variant) ? "raw" : "plain";
    facts.width = header.width;
    facts.height = header.height;
    facts.maxval = header.maxval;
    return facts;
}

// Bits for one sample, not one pixel: 24 bits per pixel over 3 samples gives 8. A pixel kind that
// is not in the table gives 0.
uint32_t DeliveredDepth(const kthost::ImageLayout &layout) {
    const kthost::PixelKindFacts *facts = kthost::FindPixelKind(layout.pixelKind);
    return facts != nullptr ? layout.bitsPerPixel / facts->samplesPerPixel : 0;
}

// Tells how far the check was meant to go, not how it ended: rowsRead is set before the first row
// is read, so a failed read also says "every row".
const char *Checked(const JobResult &result) { return result.rowsRead ? "every row" : "the header only"; }

// The images line of --info: the count, or why there is none without reading every row.
std::string ImagesText(const JobResult &result) {
    // An empty reason means the count is complete. Otherwise 3 images found gives "3 or more", but
    // 1 gives "unknown", since the first image alone says nothing about how many follow.
    if (result.imagesUncounted.empty()) return std::to_string(result.images);
    const std::string known = result.images > 1 ? Format("%u or more", result.images) : "unknown";
    return known + ": " + result.imagesUncounted + " (--verify counts them)";
}

}  // namespace

std::string InfoText(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results) {
    const kthost::FilterQueries &q = library.queries();
    std::string out = "filter " + library.path() + "\n";
    Field(&out, "restart record", Format("%u bytes (query 1)", q.saveDataSize));
    Field(&out, "private state", Format("%u bytes (query 2)", q.privateStateSize));
    Field(&out, "queries 3, 4, 5", Format("%u, %u, %u", q.query3, q.query4, q.query5));
    Field(&out, "file identifiers", IdentifierList(library) + " (queries 6 and 7)");
    Field(&out, "built", q.buildDate + " " + q.buildTime + " (queries 8 and 9)");
    Field(&out, "queries 10, 11", Format("%u, %u", q.query10, q.query11));
    Field(&out, "signature", Format("0x%08X (query 12)", q.signature));
    Field(&out, "query 13", std::to_string(q.query13));
    for (size_t i = 0; i < jobs.size(); ++i) {
        // The header, identifier, file info and layout in a result are those of the input's first
        // image; opening later images does not update them.
        const JobResult &r = results[i];
        out += "\n" + jobs[i].label + "\n";
        const HeaderFacts header = FactsOf(r.header);
        // This comes from the host's own reading, stored before the filter is asked, so it is
        // shown even for a file the filter then refuses.
        if (header.known) {
            Field(&out, "header",
                  Format("%s (%s), %u x %u, maxval %u", header.variant.c_str(), header.encoding, header.width,
                         header.height, header.maxval));
        }
        if (r.identifier != 0) {
            const char *name = kthost::IdentifierName(r.identifier);
            Field(&out, "identifier",
                  std::to_string(r.identifier) + (*name != '\0' ? std::string(" (") + name + ")" : ""));
        }
        // Opened and described are separate stages: when the filter opens a file but cannot
        // describe it, this line appears without the image lines below.
        if (r.opened) {
            const FileInfo &f = r.fileInfo;
            Field(&out, "file info", Format("%u, 0x%08X, \"%s\"", f.format, f.formatVersion, TypeName(f).c_str()));
        }
        if (r.described) {
            const kthost::ImageLayout &l = r.layout;
            Field(&out, "image",
                  Format("%u x %u pixels, %s, %u %s per pixel", l.width, l.height, kthost::PixelKindName(l.pixelKind),
                         l.bitsPerPixel, l.bitsPerPixel == 1 ? "bit" : "bits"));
            Field(&out, "image info", kthost::ImageInfoWords(l.info));
            Field(&out, "bytes per row", std::to_string(l.rowBytes));
        }
        if (r.images > 0) Field(&out, "images", ImagesText(r));
        // Notes and warnings come before the outcome and are printed for failed inputs too.
        for (const std::string &note : r.notes) Field(&out, "note", note);
        for (const std::string &warning : r.warnings) Field(&out, "warning", warning);
        if (r.exitCode == kExitOk) {
            Field(&out, "checked",
                  r.rowsRead ? Format("every row: all %u delivered", r.rowsDelivered)
                             : std::string("the header only (--verify reads every row)"));
        } else {
            Field(&out, "error", r.message);
        }
    }
    return out;
}

// Stages that were not reached leave their keys out, so a reader must test for a key before using
// it.
std::string InfoJson(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results) {
    const kthost::FilterQueries &q = library.queries();
    ordered_json identifiers = ordered_json::array();
    for (uint16_t id : q.identifiers) {
        // The library makes an object of a brace list whose elements are all pairs starting with a
        // string; any other shape would become an array.
        identifiers.push_back({{"identifier", id}, {"kind", kthost::IdentifierName(id)}});
    }
    // ordered_json keeps keys in insertion order, so the order written here is the order in the
    // output.
    ordered_json filter = {
        {"path", library.path()},
        {"restartRecordBytes", q.saveDataSize},
        {"privateStateBytes", q.privateStateSize},
        {"fileIdentifiers", identifiers},
        {"buildDate", q.buildDate},
        {"buildTime", q.buildTime},
        {"signature", q.signature},
        // Answers whose meaning the interface does not settle, by query number.
        {"otherQueries",
         {{"3", q.query3}, {"4", q.query4}, {"5", q.query5}, {"10", q.query10}, {"11", q.query11}, {"13", q.query13}}},
    };
    ordered_json files = ordered_json::array();
    for (size_t i = 0; i < jobs.size(); ++i) {
        const JobResult &r = results[i];
        // The file is named by its input as given, "-" for standard input, where the text report
        // uses the label.
        ordered_json file = {{"file", jobs[i].input}, {"ok", r.exitCode == kExitOk}, {"checked", Checked(r)}};
        const HeaderFacts header = FactsOf(r.header);
        if (header.known) {
            file["variant"] = header.variant;
            file["encoding"] = header.encoding;
            file["width"] = header.width;
            file["height"] = header.height;
            file["maxval"] = header.maxval;
        }
        if (r.identifier != 0) {
            file["identifier"] = r.identifier;
            file["kind"] = kthost::IdentifierName(r.identifier);
        }
        if (r.described) {
            const kthost::ImageLayout &l = r.layout;
            file["pixels"] = kthost::PixelKindName(l.pixelKind);
            file["deliveredDepth"] = DeliveredDepth(l);
            file["bitsPerPixel"] = l.bitsPerPixel;
            file["bytesPerRow"] = l.rowBytes;
        }
        // The count is the first image's. It is stored before the read's outcome is checked, so a
        // read that failed partway still reports the rows that came.
        if (r.rowsRead && r.opened) file["rowsDelivered"] = r.rowsDelivered;
        // A count that the header alone cannot give is null, not a guess.
        if (r.images > 0) file["images"] = r.imagesUncounted.empty() ? ordered_json(r.images) : ordered_json(nullptr);
        if (r.opened) {
            const FileInfo &f = r.fileInfo;
            file["fileInfo"] = {{"format", f.format}, {"formatVersion", f.formatVersion}, {"typeName", TypeName(f)}};
        }
        if (r.described) {
            const ImageInfo &w = r.layout.info;
            file["imageInfo"] = {{"size", w.size},
                                 {"pixelKind", w.pixelKind},
                                 {"width", w.width},
                                 {"height", w.height},
                                 {"rowWidth", w.rowWidth},
                                 {"planes", w.planes},
                                 {"bitsPerPixel", w.bitsPerPixel},
                                 {"sections", w.sections},
                                 {"reserved", w.reserved}};
        }
        file["warnings"] = r.warnings;  // an empty list when there are none, so readers need not ask
        file["notes"] = r.notes;
        // Present only on failure; the number is an ExitCode, such as 4 for an input that cannot
        // be read.
        if (r.exitCode != kExitOk) {
            file["exitCode"] = r.exitCode;
            file["error"] = r.message;
        }
        files.push_back(std::move(file));
    }
    ordered_json report = {{"filter", filter}, {"files", files}};
    // Names are bytes, not always UTF-8: what is not becomes U+FFFD.
    return report.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace ktview
