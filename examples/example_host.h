/* What the example hosts share: the filter's entry points taken from its library, a HostFile over
 * a stdio FILE, the file identifier a file's first bytes call for, and a digest of a row. C99, for
 * Linux (dlopen) and Windows (LoadLibrary); built with KTPNM_EXAMPLE_LINKED, a host takes the
 * entry points from the library it was linked with instead. Copy what you need. */
#ifndef KTPNM_EXAMPLE_HOST_H
#define KTPNM_EXAMPLE_HOST_H

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ktpnm.h"

#if defined(KTPNM_EXAMPLE_LINKED)
#define EXAMPLE_LIBRARY_NAME "the linked library"
#elif defined(_WIN32)
#include <windows.h>
#define EXAMPLE_LIBRARY_NAME "ktpnm.dll"
#else
#include <dlfcn.h>
#define EXAMPLE_LIBRARY_NAME "libktpnm.so.1"
#endif

/* The entry points a host calls, typed; filled from the routine table that KtGetRtns writes. */
typedef struct FilterEntries {
    KtStatus (*streamOpen)(LocalFile *, uint32_t, uint32_t, FileInfo *, ProcData *);
    KtStatus (*streamSection)(LocalFile *, ProcData *);
    KtStatus (*streamRead)(LocalFile *, ProcData *);
    KtStatus (*streamTell)(LocalFile *, ProcData *);
    KtStatus (*streamSeek)(LocalFile *, ProcData *);
    int16_t (*getInfo)(void *, uint16_t);
    void (*getData)(void *, ProcData *);
    void (*setData)(const void *, ProcData *);
    void (*localUp)(HostFile *, LocalFile **, ProcData *);
    HostFile *(*localDown)(LocalFile *, HostFile **);
    ProcData *(*allocProc)(void);
    void (*freeProc)(ProcData *);
    void (*setUser)(uint32_t, uint32_t, ProcData *);
    KtRoutine (*setSoRtn)(uint16_t, KtRoutine, ProcData *);
    int32_t (*streamClose)(LocalFile *, ProcData *);
} FilterEntries;

typedef KtRoutine *(*GetRtnsFn)(KtRoutine *table, uint16_t version);

/* KtGetRtns of the library at `path` (null: the loader's own search for the library's name), or
 * null with `error` set. The library stays loaded until the process ends. */
static GetRtnsFn FindGetRtns(const char *path, const char **error) {
#if defined(KTPNM_EXAMPLE_LINKED)
    (void)path, (void)error;
    return KtGetRtns;
#elif defined(_WIN32)
    HMODULE library = LoadLibraryA(path != NULL ? path : EXAMPLE_LIBRARY_NAME);
    GetRtnsFn getRtns = library != NULL ? (GetRtnsFn)(void (*)(void))GetProcAddress(library, "KtGetRtns") : NULL;
    if (getRtns == NULL) *error = library == NULL ? "the library cannot be loaded" : "it has no KtGetRtns";
    return getRtns;
#else
    void *library = dlopen(path != NULL ? path : EXAMPLE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    void *symbol = library != NULL ? dlsym(library, "KtGetRtns") : NULL;
    GetRtnsFn getRtns = NULL;
    if (symbol == NULL) *error = dlerror();
    memcpy(&getRtns, &symbol, sizeof getRtns); /* POSIX: a symbol's address converts to a function */
    return getRtns;
#endif
}

/* Fills `f` from the library's routine table; 0 with `error` set when it is not a ktpnm filter. */
static int LoadFilter(const char *path, FilterEntries *f, const char **error) {
    KtRoutine table[KT_RTN_TABLE_SIZE]; /* a host of version 22 provides 22 slots */
    uint32_t signature = 0;
    GetRtnsFn getRtns = FindGetRtns(path, error);
    if (getRtns == NULL) return 0;
    if (getRtns(table, KT_RTN_TABLE_SIZE) != table) return *error = "KtGetRtns failed", 0;
    f->streamOpen = (KtStatus(*)(LocalFile *, uint32_t, uint32_t, FileInfo *, ProcData *))table[KT_RTN_STREAM_OPEN];
    f->streamSection = (KtStatus(*)(LocalFile *, ProcData *))table[KT_RTN_STREAM_SECTION];
    f->streamRead = (KtStatus(*)(LocalFile *, ProcData *))table[KT_RTN_STREAM_READ];
    f->streamTell = (KtStatus(*)(LocalFile *, ProcData *))table[KT_RTN_STREAM_TELL];
    f->streamSeek = (KtStatus(*)(LocalFile *, ProcData *))table[KT_RTN_STREAM_SEEK];
    f->getInfo = (int16_t(*)(void *, uint16_t))table[KT_RTN_GET_INFO];
    f->getData = (void (*)(void *, ProcData *))table[KT_RTN_GET_DATA];
    f->setData = (void (*)(const void *, ProcData *))table[KT_RTN_SET_DATA];
    f->localUp = (void (*)(HostFile *, LocalFile **, ProcData *))table[KT_RTN_LOCAL_UP];
    f->localDown = (HostFile * (*)(LocalFile *, HostFile **)) table[KT_RTN_LOCAL_DOWN];
    f->allocProc = (ProcData * (*)(void)) table[KT_RTN_ALLOC_PROC];
    f->freeProc = (void (*)(ProcData *))table[KT_RTN_FREE_PROC];
    f->setUser = (void (*)(uint32_t, uint32_t, ProcData *))table[KT_RTN_SET_USER];
    f->setSoRtn = (KtRoutine(*)(uint16_t, KtRoutine, ProcData *))table[KT_RTN_SET_SO_RTN];
    f->streamClose = (int32_t(*)(LocalFile *, ProcData *))table[KT_RTN_STREAM_CLOSE];
    /* Information query 12 tells this filter from another library that exports the same names. */
    if (f->getInfo(&signature, KT_QUERY_SIGNATURE) != 1 || signature != KT_INFO_SIGNATURE) {
        return *error = "it is not the ktpnm filter (information query 12)", 0;
    }
    return 1;
}

/* A HostFile over a stdio FILE. The filter passes the HostFile pointer back to every routine, so
 * the host's own data sits after the five members, in the same record. */
typedef struct StdioFile {
    HostFile file; /* first: the filter's HostFile pointer is the record's */
    FILE *stream;
} StdioFile;

/* Copies up to `size` bytes (always 2048) and stores how many: 0 at the end of the file. Returns
 * 0, or -1 when the file could not be read. */
static int32_t StdioRead(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
    FILE *stream = ((StdioFile *)file)->stream;
    size_t n;
    clearerr(stream);
    n = fread(destination, 1, size, stream);
    *count = (uint32_t)n;
    return n == 0 && ferror(stream) ? -1 : 0;
}

/* Moves to `offset` from the start (origin 0, the only one the filter asks for). fseek takes a
 * long, so a 32-bit long cannot reach offsets from 2 GiB on, which then fail. */
static int32_t StdioSeek(HostFile *file, int32_t origin, uint32_t offset) {
    if (origin != 0) return -1;
#if LONG_MAX < UINT32_MAX
    if (offset > (unsigned long)LONG_MAX) return -1;
#endif
    return fseek(((StdioFile *)file)->stream, (long)offset, SEEK_SET) == 0 ? 0 : -1;
}

/* Stores the position the next read starts at. */
static int32_t StdioTell(HostFile *file, uint32_t *position) {
    long at = ftell(((StdioFile *)file)->stream);
    if (at < 0 || (unsigned long)at > UINT32_MAX) return -1;
    *position = (uint32_t)at;
    return 0;
}

static void StdioFileInit(StdioFile *file, FILE *stream) {
    memset(file, 0, sizeof *file);
    file->file.read = StdioRead;
    file->file.seek = StdioSeek;
    file->file.tell = StdioTell;
    file->stream = stream;
}

/* The file identifier that the first two bytes call for ("P1" to "P6", or "p1" to "p6" as the
 * filter also reads them), or 0 for a file that is not Netpbm. Leaves the file at its start. */
static uint16_t IdentifierOf(FILE *stream) {
    int p = fgetc(stream), digit = fgetc(stream);
    rewind(stream);
    return p == 'P' || p == 'p' ? KtFileIdOfVariant(digit - '0') : 0;
}

/* Opens the file at `path` and finds the identifier its first bytes call for; 0, or the exit status
 * after saying why not (2: it cannot be opened, 1: it is not Netpbm). */
static int OpenInput(const char *program, const char *path, StdioFile *file, uint16_t *id) {
    FILE *stream = fopen(path, "rb");
    if (stream == NULL) {
        fprintf(stderr, "%s: ", program);
        perror(path);
        return 2;
    }
    if ((*id = IdentifierOf(stream)) == 0) {
        fprintf(stderr, "%s: %s: not a Netpbm file\n", program, path);
        fclose(stream);
        return 1;
    }
    StdioFileInit(file, stream);
    return 0;
}

/* The routines a host of the examples installs. */
typedef struct HostRoutines {
    SoSetImageInfoFn takeImageInfo;
    SoPutRowFn putRow;
    SoNotifyFn notify;
    SoReportErrorFn reportError;
} HostRoutines;

/* A new instance with a local file over `file`, the routines installed and the user values set; 0
 * when memory ran out, with nothing left held. */
static int StartInstance(const FilterEntries *f, StdioFile *file, const HostRoutines *routines, uint32_t user1,
                         uint32_t user2, ProcData **proc, LocalFile **local) {
    *local = NULL;
    if ((*proc = f->allocProc()) == NULL) return 0;
    f->localUp(&file->file, local, *proc); /* empties every routine slot: install after it */
    if (*local == NULL) {
        f->freeProc(*proc);
        return 0;
    }
    f->setSoRtn(KT_SO_SET_IMAGE_INFO, (KtRoutine)routines->takeImageInfo, *proc);
    f->setSoRtn(KT_SO_PUT_ROW, (KtRoutine)routines->putRow, *proc);
    f->setSoRtn(KT_SO_NOTIFY, (KtRoutine)routines->notify, *proc);
    f->setSoRtn(KT_SO_REPORT_ERROR, (KtRoutine)routines->reportError, *proc);
    f->setUser(user1, user2, *proc);
    return 1;
}

/* Releases the local file and the instance (after KtStreamClose) and closes the file; 0 when the
 * filter gave back the host file it was given. */
static int EndInstance(const FilterEntries *f, StdioFile *file, ProcData *proc, LocalFile *local) {
    HostFile *given = NULL;
    int same = f->localDown(local, &given) == &file->file && given == &file->file;
    f->freeProc(proc);
    fclose(file->stream);
    return same ? 0 : 3;
}

/* 64-bit FNV-1a of a row, the digest of samples/row-digests.txt. */
static uint64_t RowDigest(const uint8_t *row, uint32_t size) {
    uint64_t hash = 0xCBF29CE484222325u;
    uint32_t i;
    for (i = 0; i < size; ++i) hash = (hash ^ row[i]) * 0x100000001B3u;
    return hash;
}

/* Bytes in a delivered row of `info`: width x bits per pixel, rounded up to whole bytes. */
static uint32_t RowBytes(const ImageInfo *info) {
    return (uint32_t)(((uint64_t)info->width * info->bitsPerPixel + 7) / 8);
}

/* The file name of `path`, without its folders. */
static const char *BaseName(const char *path) {
    const char *name = path, *at;
    for (at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') name = at + 1;
    }
    return name;
}

#endif /* KTPNM_EXAMPLE_HOST_H */
