#include "ktview/info_report.h"

#include <cstring>

#include "layer/trace.h"

namespace ktview {
namespace {

using kthost::Format;

std::string TypeName(const FileInfo &info) {
    return std::string(info.typeName, strnlen(info.typeName, sizeof info.typeName));
}

std::string IdentifierList(const kthost::FilterLibrary &library) {
    std::string out;
    for (uint16_t id : library.queries().identifiers) {
        if (!out.empty()) out += ", ";
        out += std::to_string(id);
        if (*kthost::IdentifierName(id) != '\0') out += std::string(" ") + kthost::IdentifierName(id);
    }
    return out;
}

std::string InfoWords(const ImageInfo &info) {
    const uint32_t *words = &info.size;
    std::string out;
    for (size_t i = 0; i < sizeof info / sizeof *words; ++i) out += (i > 0 ? " " : "") + std::to_string(words[i]);
    return out;
}

void Field(std::string *out, const char *name, const std::string &value) {
    *out += Format("  %-18s%s\n", name, value.c_str());
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when the bytes there are not UTF-8.
size_t Utf8Length(const std::string &s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) >> 6) != 2) return 0;
    }
    if (n == 2 && c < 0xC2) return 0;  // overlong
    if (n == 3 && c == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (n == 3 && c == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogates
    if (n == 4 && (c > 0xF4 || (c == 0xF0 && byte(i + 1) < 0x90) || (c == 0xF4 && byte(i + 1) >= 0x90))) return 0;
    return n;
}

}  // namespace

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            out += Format("\\u%04x", c);
            ++i;
        } else if (size_t n = Utf8Length(text, i); n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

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
        const JobResult &r = results[i];
        out += "\n" + jobs[i].label + "\n";
        if (r.identifier != 0) {
            const char *name = kthost::IdentifierName(r.identifier);
            Field(&out, "identifier", std::to_string(r.identifier) + (*name != '\0' ? std::string(" (") + name + ")" : ""));
        }
        if (r.opened) {
            const FileInfo &f = r.fileInfo;
            Field(&out, "file info", Format("%u, 0x%08X, \"%s\"", f.format, f.formatVersion, TypeName(f).c_str()));
        }
        if (r.exitCode == kExitOk) {
            const kthost::ImageLayout &l = r.layout;
            Field(&out, "image", Format("%u x %u pixels, %s, %u %s per pixel", l.width, l.height,
                                        kthost::PixelKindName(l.pixelKind), l.bitsPerPixel,
                                        l.bitsPerPixel == 1 ? "bit" : "bits"));
            Field(&out, "image info", InfoWords(l.info));
            Field(&out, "bytes per row", std::to_string(l.rowBytes));
        } else {
            Field(&out, "error", r.message);
        }
    }
    return out;
}

std::string InfoJson(const kthost::FilterLibrary &library, const std::vector<Job> &jobs,
                     const std::vector<JobResult> &results) {
    const kthost::FilterQueries &q = library.queries();
    std::string ids;
    for (uint16_t id : q.identifiers) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    std::string out = "{\n  \"filter\": {\n";
    out += "    \"path\": " + JsonString(library.path()) + ",\n";
    out += Format("    \"saveDataSize\": %u,\n    \"privateStateSize\": %u,\n", q.saveDataSize, q.privateStateSize);
    out += Format("    \"query3\": %u,\n    \"query4\": %u,\n    \"query5\": %u,\n", q.query3, q.query4, q.query5);
    out += Format("    \"identifierCount\": %u,\n    \"identifiers\": [%s],\n", q.identifierCount, ids.c_str());
    out += "    \"buildDate\": " + JsonString(q.buildDate) + ",\n    \"buildTime\": " + JsonString(q.buildTime) + ",\n";
    out += Format("    \"query10\": %u,\n    \"query11\": %u,\n    \"signature\": %u,\n    \"query13\": %u\n  },\n",
                  q.query10, q.query11, q.signature, q.query13);
    out += "  \"files\": [";
    for (size_t i = 0; i < jobs.size(); ++i) {
        const JobResult &r = results[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\n      \"file\": " + JsonString(jobs[i].input) + ",\n";
        out += std::string("      \"ok\": ") + (r.exitCode == kExitOk ? "true" : "false");
        if (r.identifier != 0) out += Format(",\n      \"identifier\": %u", r.identifier);
        if (r.opened) {
            const FileInfo &f = r.fileInfo;
            out += Format(",\n      \"fileInfo\": {\"format\": %u, \"formatVersion\": %u, \"typeName\": ", f.format,
                          f.formatVersion) +
                   JsonString(TypeName(f)) + "}";
        }
        if (r.exitCode == kExitOk) {
            const kthost::ImageLayout &l = r.layout;
            const ImageInfo &w = l.info;
            out += Format(",\n      \"imageInfo\": {\"size\": %u, \"pixelKind\": %u, \"width\": %u, \"height\": %u, "
                          "\"rowWidth\": %u, \"planes\": %u, \"bitsPerPixel\": %u, \"sections\": %u, "
                          "\"reserved\": [%u, %u, %u, %u, %u]}",
                          w.size, w.pixelKind, w.width, w.height, w.rowWidth, w.planes, w.bitsPerPixel, w.sections,
                          w.reserved[0], w.reserved[1], w.reserved[2], w.reserved[3], w.reserved[4]);
            out += ",\n      \"pixels\": " + JsonString(kthost::PixelKindName(l.pixelKind));
            out += Format(",\n      \"bytesPerRow\": %zu", l.rowBytes);
        } else {
            out += Format(",\n      \"exitCode\": %d,\n      \"error\": ", r.exitCode) + JsonString(r.message);
        }
        out += "\n    }";
    }
    out += jobs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace ktview
