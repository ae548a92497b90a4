/*
 * Finds and loads the filter's shared library and turns its routine table into typed entry points.
 * LoadDefault tries the given folders and then the loader's own search, while Load takes one path;
 * both hand the open library to bind(), which reads the table and asks the filter about itself. An
 * object reaches the caller only after bind() succeeds, so its entries and answers are filled in
 * by then. On failure the text goes to error, the result is null, and the destructor closes a
 * library that was opened.
 */
#include "layer/filter_library.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "layer/library_loader.h"

#ifndef KTPNM_SONAME
#define KTPNM_SONAME "libktpnm.so.1"
#endif

namespace kthost {

const char kFilterSoname[] = KTPNM_SONAME;

namespace {

constexpr uint16_t kTableVersion = 22;
// Query 7 writes one 16-bit number per identifier; room for far more than any filter offers.
constexpr uint16_t kMostIdentifiers = 64;

// The table holds its routines under one pointer type. Fn must be the routine's real signature, as
// a call through any other type is undefined.
template <typename Fn>
Fn As(KtRoutine routine) {
    return reinterpret_cast<Fn>(routine);
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Takes the text up to its first zero byte, or all of `size` when there is none.
std::string Text(const char *bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

}  // namespace

const char *IdentifierName(uint16_t identifier) {
    const KtFileType *type = KtFileTypeOf(identifier);
    return type != nullptr ? type->kind : "";
}

std::unique_ptr<FilterLibrary> FilterLibrary::LoadDefault(const std::vector<std::string> &folders, std::string *error,
                                                          Tracer *tracer) {
    std::string looked;
    for (const std::string &folder : folders) {
        const std::string path = folder + "/" + kFilterSoname;
        // The first folder that holds the file decides: if it does not load, neither the later
        // folders nor the loader's search are tried.
        if (Exists(path)) return Load(path, error, tracer);
        // Folders /a and /b give "/a, /b" for the message below.
        looked += (looked.empty() ? "" : ", ") + folder;
    }
    // By name: the loader looks in the run path the host was linked with, then on its search path.
    std::unique_ptr<FilterLibrary> library(new FilterLibrary);
    std::string why;
    library->handle_ = OpenLibrary(kFilterSoname, &why);
    if (library->handle_ == nullptr) {
        *error = std::string("cannot load the filter library ") + kFilterSoname + ": " +
                 (looked.empty() ? std::string() : "it is not in " + looked + ", and ") +
                 "the loader's own search did not find it (" + why + "); name it with --filter PATH";
        return nullptr;
    }
    library->path_ = LoadedPath(library->handle_, kFilterSoname);
    // Stands in when the caller gave no tracer, so bind() can trace without a null check.
    Tracer silent;
    // bind() has set the error text by now, and dropping the object closes the library.
    if (!library->bind(error, tracer != nullptr ? *tracer : silent)) return nullptr;
    return library;
}

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string &path, std::string *error, Tracer *tracer) {
    std::unique_ptr<FilterLibrary> library(new FilterLibrary);
    // A bare name that names a file here means that file, not a search of the loader's path.
    library->path_ = !HasFolder(path) && Exists(path) ? "./" + path : path;
    std::string why;
    library->handle_ = OpenLibrary(library->path_, &why);
    if (library->handle_ == nullptr) {
        *error = "cannot load the filter library " + path + ": " + why;
        return nullptr;
    }
    Tracer silent;
    if (!library->bind(error, tracer != nullptr ? *tracer : silent)) return nullptr;
    return library;
}

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) CloseLibrary(handle_);
}

bool FilterLibrary::offers(uint16_t identifier) const {
    const std::vector<uint16_t> &ids = queries_.identifiers;
    return std::find(ids.begin(), ids.end(), identifier) != ids.end();
}

// Needs handle_ and path_ set, and stops at the first thing the filter lacks. The order matters:
// the symbols come before the table, the table before any query, and the identifier count before
// the list.
bool FilterLibrary::bind(std::string *error, Tracer &trace) {
    auto fail = [&](const std::string &why) {
        *error = path_ + " is not a usable filter: " + why;
        return false;
    };
    void *getRtns = LibrarySymbol(handle_, "KtGetRtns");
    void *getInfo = LibrarySymbol(handle_, "KtGetInfo");
    if (getRtns == nullptr) return fail("it has no KtGetRtns");
    if (getInfo == nullptr) return fail("it has no KtGetInfo");

    // Starts as all nulls, so a slot in the checked range that the library leaves alone is
    // reported below rather than called later.
    KtRoutine table[KT_RTN_TABLE_SIZE] = {};
    trace.enter(Format("KtGetRtns(%p, %u)", static_cast<void *>(table), kTableVersion));
    reinterpret_cast<KtRoutine *(*)(KtRoutine *, uint16_t)>(getRtns)(table, kTableVersion);
    trace.leave("table filled");
    for (int slot = KT_RTN_STREAM_OPEN; slot <= KT_RTN_STREAM_CLOSE; ++slot) {
        if (table[slot] == nullptr) return fail("its routine table has no entry in slot " + std::to_string(slot));
    }
    entry_.streamOpen = As<decltype(entry_.streamOpen)>(table[KT_RTN_STREAM_OPEN]);
    entry_.streamSection = As<decltype(entry_.streamSection)>(table[KT_RTN_STREAM_SECTION]);
    entry_.streamRead = As<decltype(entry_.streamRead)>(table[KT_RTN_STREAM_READ]);
    entry_.streamTell = As<decltype(entry_.streamTell)>(table[KT_RTN_STREAM_TELL]);
    entry_.streamSeek = As<decltype(entry_.streamSeek)>(table[KT_RTN_STREAM_SEEK]);
    entry_.getData = As<decltype(entry_.getData)>(table[KT_RTN_GET_DATA]);
    entry_.setData = As<decltype(entry_.setData)>(table[KT_RTN_SET_DATA]);
    entry_.localUp = As<decltype(entry_.localUp)>(table[KT_RTN_LOCAL_UP]);
    entry_.localDown = As<decltype(entry_.localDown)>(table[KT_RTN_LOCAL_DOWN]);
    entry_.allocProc = As<decltype(entry_.allocProc)>(table[KT_RTN_ALLOC_PROC]);
    entry_.freeProc = As<decltype(entry_.freeProc)>(table[KT_RTN_FREE_PROC]);
    entry_.setUser = As<decltype(entry_.setUser)>(table[KT_RTN_SET_USER]);
    entry_.setSoRtn = As<decltype(entry_.setSoRtn)>(table[KT_RTN_SET_SO_RTN]);
    entry_.streamClose = As<decltype(entry_.streamClose)>(table[KT_RTN_STREAM_CLOSE]);
    entry_.getInfo = reinterpret_cast<decltype(entry_.getInfo)>(getInfo);
    emptyRoutine_ = table[KT_RTN_EMPTY];

    FilterQueries &q = queries_;
    // Only a return of 1 marks a query as known. The filter writes through an untyped pointer, so
    // the variable behind `answer` must be as wide as what that query writes.
    auto ask = [&](uint16_t id, void *answer) {
        trace.enter(Format("KtGetInfo(%p, %u)", answer, id));
        int16_t known = entry_.getInfo(answer, id);
        trace.leave(std::to_string(known));
        return known == 1;
    };
    auto ask16 = [&](uint16_t id, uint16_t *answer) { q.known[id] = ask(id, answer); };
    auto ask32 = [&](uint16_t id, uint32_t *answer) { q.known[id] = ask(id, answer); };
    ask16(KT_QUERY_SAVE_DATA_SIZE, &q.saveDataSize);
    ask16(KT_QUERY_PRIVATE_STATE_SIZE, &q.privateStateSize);
    ask16(KT_QUERY_3, &q.query3);
    ask16(KT_QUERY_4, &q.query4);
    ask16(KT_QUERY_5, &q.query5);
    ask16(KT_QUERY_FILE_ID_COUNT, &q.identifierCount);
    ask16(KT_QUERY_10, &q.query10);
    ask16(KT_QUERY_11, &q.query11);
    ask32(KT_QUERY_SIGNATURE, &q.signature);
    ask32(KT_QUERY_13, &q.query13);
    char date[64] = {};
    char time[64] = {};
    q.known[KT_QUERY_BUILD_DATE] = ask(KT_QUERY_BUILD_DATE, date);
    q.known[KT_QUERY_BUILD_TIME] = ask(KT_QUERY_BUILD_TIME, time);
    q.buildDate = Text(date, sizeof date);
    q.buildTime = Text(time, sizeof time);

    // FilterInstance passes a SaveData to getData and setData as an untyped pointer, so both sides
    // must agree on its size or the copy would overrun it or leave part unset.
    if (!q.known[KT_QUERY_SAVE_DATA_SIZE] || q.saveDataSize != sizeof(SaveData)) {
        return fail("its restart record is not the 8-byte record ktview keeps");
    }
    // Checked before query 7, which writes that many numbers into ids: 64 fill the array exactly,
    // and 65 would run past its end.
    if (!q.known[KT_QUERY_FILE_ID_COUNT] || q.identifierCount == 0 || q.identifierCount > kMostIdentifiers) {
        return fail("it does not say which file identifiers it reads (query 6)");
    }
    uint16_t ids[kMostIdentifiers] = {};
    q.known[KT_QUERY_FILE_IDS] = ask(KT_QUERY_FILE_IDS, ids);
    if (!q.known[KT_QUERY_FILE_IDS]) return fail("it does not list its file identifiers (query 7)");
    // With a count of 3, ids[0] to ids[2] are kept, and offers() searches just those.
    q.identifiers.assign(ids, ids + q.identifierCount);
    return true;
}

}  // namespace kthost
