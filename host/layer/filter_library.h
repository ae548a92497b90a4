// Loading the filter library and reaching its entry points as a host does: KtGetRtns and KtGetInfo
// by name, everything else from the routine table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktpnm.h"
#include "layer/filter_instance.h"
#include "layer/trace.h"

namespace kthost {

// The answers of the information queries 1 to 13; `known[id]` tells whether the filter answered.
struct FilterQueries {
    bool known[KT_QUERY_LAST + 1] = {};
    uint16_t saveDataSize = 0;      // 1
    uint16_t privateStateSize = 0;  // 2
    uint16_t query3 = 0, query4 = 0, query5 = 0;
    uint16_t identifierCount = 0;       // 6
    std::vector<uint16_t> identifiers;  // 7
    std::string buildDate;              // 8
    std::string buildTime;              // 9
    uint16_t query10 = 0, query11 = 0;
    uint32_t signature = 0;  // 12
    uint32_t query13 = 0;
};

// The name of the file kind an identifier stands for ("PBM", "PGM", "PPM"), or "" when unknown.
const char *IdentifierName(uint16_t identifier);

class FilterLibrary {
public:
    // Loads the library at `path` (a name without a slash is looked up by the loader). Returns null
    // and sets `error` to a sentence when it cannot be loaded or is not a usable filter.
    // With a tracer, the calls of KtGetRtns and KtGetInfo are traced.
    static std::unique_ptr<FilterLibrary> Load(const std::string &path, std::string *error, Tracer *tracer = nullptr);

    // Loads the default library by its SONAME: from the first of `folders` that holds a file of
    // that name, and otherwise wherever the loader's own search finds it (the host's run path, the
    // loader's search path). A failure names the folders looked in.
    static std::unique_ptr<FilterLibrary> LoadDefault(const std::vector<std::string> &folders, std::string *error,
                                                      Tracer *tracer = nullptr);

    ~FilterLibrary();
    FilterLibrary(const FilterLibrary &) = delete;
    FilterLibrary &operator=(const FilterLibrary &) = delete;

    const FilterEntryPoints &entry() const { return entry_; }
    const FilterQueries &queries() const { return queries_; }
    const std::string &path() const { return path_; }
    // True when information query 7 lists the identifier.
    bool offers(uint16_t identifier) const;
    // The routine that KtGetRtns put in slot 17: the filter's empty routine.
    KtRoutine emptyRoutine() const { return emptyRoutine_; }

private:
    FilterLibrary() = default;
    bool bind(std::string *error, Tracer &trace);

    void *handle_ = nullptr;
    std::string path_;
    FilterEntryPoints entry_{};
    FilterQueries queries_;
    KtRoutine emptyRoutine_ = nullptr;
};

// The file name of the library that hosts load by default: its SONAME.
extern const char kFilterSoname[];

}  // namespace kthost
