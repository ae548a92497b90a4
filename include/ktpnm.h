/*
 * ktpnm: a Netpbm (PBM, PGM, PPM; "P1" to "P6") decoding filter with a plain C interface.
 *
 * A host loads the library, obtains its entry points (by name or through KtGetRtns), wraps its file
 * in a local file, installs its SO routines and then drives open, section, read, tell/seek and close.
 * This header is the only one a host needs; it compiles as C99 and as C++.
 */
#ifndef KTPNM_H
#define KTPNM_H

#include <stdint.h>

#if defined(KTPNM_BUILDING_LIBRARY) && defined(__GNUC__)
#define KTPNM_API __attribute__((visibility("default")))
#else
#define KTPNM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ------------------------------------------------------------------------------ */

typedef void (*KtRoutine)(void); /* any routine, as stored in tables and slots; cast to call */
typedef int16_t KtStatus;        /* 0 success, -1 failure */

typedef struct ProcData ProcData;   /* the per-file instance block (opaque to hosts) */
typedef struct LocalFile LocalFile; /* the buffered reader over the host file (opaque to hosts) */

/* ---- The host's file ---------------------------------------------------------------------------- */

typedef struct HostFile HostFile;
typedef int32_t (*HostReadFn)(HostFile *file, void *destination, uint32_t size, uint32_t *count);
typedef int32_t (*HostSeekFn)(HostFile *file, int32_t origin, uint32_t offset); /* origin 0: from the start */
typedef int32_t (*HostTellFn)(HostFile *file, uint32_t *position);

struct HostFile {    /* pointer-sized members; the host may place its own data after them */
    void *member0;   /* not used by the filter */
    HostReadFn read; /* member 1 */
    void *member2;   /* not used by the filter */
    HostSeekFn seek; /* member 3 */
    HostTellFn tell; /* member 4 */
};

/* ---- Records ------------------------------------------------------------------------------------ */

typedef struct FileInfo {   /* the host's record; the filter writes these 12 bytes and nothing after */
    uint32_t format;        /* 4 */
    uint32_t formatVersion; /* 0x00030100 */
    char typeName[4];       /* "Pbm", "Pgm" or "Ppm" with its NUL */
} FileInfo;

typedef struct ImageInfo { /* thirteen 32-bit words, in this order */
    uint32_t size;         /* 52 */
    uint32_t pixelKind;    /* KT_PIXEL_KIND_* */
    uint32_t width;
    uint32_t height;
    uint32_t rowWidth;     /* width again */
    uint32_t planes;       /* 1 */
    uint32_t bitsPerPixel; /* depth, or 3 x depth for PPM */
    uint32_t sections;     /* 1 */
    uint32_t reserved[5];  /* 0 */
} ImageInfo;

typedef struct SaveData { /* 8 bytes, the first field of ProcData: a restart point */
    uint32_t position;    /* file position of the next unread byte, recorded by KtStreamTell */
    uint16_t row;         /* rows delivered so far */
    uint8_t spare[2];     /* not used by the filter; copied with the rest */
} SaveData;

/* ---- Host routines called by the filter (installed with KtSetSoRtn) ----------------------------- */

typedef int16_t (*SoNotifyFn)(int32_t code, int32_t zero, uint32_t user1, uint32_t user2);
typedef void (*SoBeginSectionFn)(int32_t kind, int32_t zero1, int32_t zero2, uint32_t user1, uint32_t user2);
typedef void (*SoReportErrorFn)(int32_t code, uint32_t user1, uint32_t user2);
typedef void (*SoSetImageInfoFn)(const ImageInfo *info, uint32_t user1, uint32_t user2);
typedef void (*SoPutRowFn)(const uint8_t *row, uint32_t user1, uint32_t user2);

/* ---- Numbers ------------------------------------------------------------------------------------ */

#define KT_FILE_ID_PBM 1588
#define KT_FILE_ID_PGM 1589
#define KT_FILE_ID_PPM 1590

#define KT_SO_NOTIFY 5
#define KT_SO_BEGIN_SECTION 18
#define KT_SO_REPORT_ERROR 20
#define KT_SO_SET_IMAGE_INFO 26
#define KT_SO_PUT_ROW 30
#define KT_SO_FIRST_ID 1
#define KT_SO_LAST_ID 114

#define KT_NOTIFY_ROW_DONE 8 /* SoNotify code after each row */
#define KT_NOTIFY_END 2      /* SoNotify code once all rows are delivered */
#define KT_NOTIFY_STOP 1     /* answer to KT_NOTIFY_ROW_DONE: stop now */

#define KT_ERROR_BAD_VARIANT 1 /* SoReportError: the variant number is not 1 to 6 */
#define KT_ERROR_DATA_ENDED 2  /* SoReportError: pixel data ended early or a read failed */

#define KT_SECTION_KIND_IMAGE 4

#define KT_PIXEL_KIND_BILEVEL_PBM 0x44u /* 1 bit per pixel, a set bit is black */
#define KT_PIXEL_KIND_BILEVEL_PGM 4u    /* 1 bit per pixel, a set bit is white */
#define KT_PIXEL_KIND_GREY 2u           /* 4 or 8 bits per pixel, 0 is black */
#define KT_PIXEL_KIND_RGB 0x10u         /* 24 bits per pixel: red, green, blue */

#define KT_LOCAL_BUFFER_SIZE 2048 /* the local file's buffer; every host read asks for this much */

/* Limits of what the filter opens; a header beyond them is refused by KtStreamOpen. */
#define KT_MAX_HEIGHT 65535u        /* the restart record's row counter is 16 bits wide */
#define KT_MAX_RAW_MAXVAL 65535u    /* raw samples take one byte, or two most significant first */
#define KT_MAX_ONE_BYTE_MAXVAL 255u /* raw samples above this maxval take two bytes */

/* FileInfo's two fixed words, written by every successful KtStreamOpen. */
#define KT_FILE_INFO_FORMAT 4u
#define KT_FILE_INFO_VERSION 0x00030100u

/* Information queries of KtGetInfo, and the fixed answers. The meaning of queries 3, 4, 5, 10, 11
 * and 13 to a host is not settled; the filter answers the values below. */
enum {
    KT_QUERY_SAVE_DATA_SIZE = 1,     /* 16-bit: the size of SaveData, 8 */
    KT_QUERY_PRIVATE_STATE_SIZE = 2, /* 16-bit: the private state of ProcData (60 in a 32-bit build) */
    KT_QUERY_3 = 3,                  /* 16-bit KT_QUERY_3_ANSWER */
    KT_QUERY_4 = 4,                  /* 16-bit KT_QUERY_4_ANSWER */
    KT_QUERY_5 = 5,                  /* 16-bit KT_QUERY_5_ANSWER */
    KT_QUERY_FILE_ID_COUNT = 6,      /* 16-bit: how many file identifiers query 7 lists */
    KT_QUERY_FILE_IDS = 7,           /* one 16-bit file identifier each, in the order of kKtFileTypes */
    KT_QUERY_BUILD_DATE = 8,         /* KT_BUILD_DATE_SIZE bytes: "Mmm dd yyyy" and a NUL */
    KT_QUERY_BUILD_TIME = 9,         /* KT_BUILD_TIME_SIZE bytes: "hh:mm:ss" and a NUL */
    KT_QUERY_10 = 10,                /* 16-bit KT_QUERY_10_ANSWER */
    KT_QUERY_11 = 11,                /* 16-bit KT_QUERY_11_ANSWER */
    KT_QUERY_SIGNATURE = 12,         /* 32-bit KT_INFO_SIGNATURE */
    KT_QUERY_13 = 13,                /* 32-bit KT_QUERY_13_ANSWER */
    KT_QUERY_LAST = 13
};
#define KT_QUERY_3_ANSWER 0u
#define KT_QUERY_4_ANSWER 400u
#define KT_QUERY_5_ANSWER 440u
#define KT_QUERY_10_ANSWER 0u
#define KT_QUERY_11_ANSWER 0u
#define KT_QUERY_13_ANSWER 0u
#define KT_BUILD_DATE_SIZE 12
#define KT_BUILD_TIME_SIZE 9

/* Answer to information query 12. */
#define KT_INFO_SIGNATURE 0x4B54504Eu

/* RoutineTable slots filled by KtGetRtns. */
enum {
    KT_RTN_STREAM_OPEN = 0,
    KT_RTN_STREAM_SECTION = 1,
    KT_RTN_STREAM_READ = 2,
    KT_RTN_STREAM_TELL = 3,
    KT_RTN_STREAM_SEEK = 4,
    KT_RTN_GET_INFO = 5,
    KT_RTN_GET_DATA = 6,
    KT_RTN_SET_DATA = 7,
    KT_RTN_LOCAL_UP = 8,
    KT_RTN_LOCAL_DOWN = 9,
    KT_RTN_ALLOC_PROC = 10,
    KT_RTN_FREE_PROC = 11,
    KT_RTN_SET_USER = 12,
    KT_RTN_SET_SO_RTN = 13,
    KT_RTN_STREAM_CLOSE = 14,
    KT_RTN_EMPTY = 17,
    KT_RTN_EMPTY_2 = 18,   /* written from version 19 on */
    KT_RTN_TABLE_SIZE = 22 /* slots a host of version 22 or more provides */
};

/* ---- Exported entry points ----------------------------------------------------------------------
 * A null pointer ends no host. A null instance (what KtAllocProc returns when memory runs out) makes
 * the stream entry points return -1 (KtStreamClose nonzero) and the others do nothing and return 0
 * or null; a null destination, source, table or out-pointer is not written through. A null host
 * file given to KtLocalUp gives a local file whose every read fails, and a null read, seek or tell
 * of a host file counts as that call failing. Freeing the instance or its local file from inside an
 * SO routine is the host's own use after free. */

KTPNM_API KtStatus KtStreamOpen(LocalFile *localFile, uint32_t fileId, uint32_t reserved, FileInfo *fileInfo,
                                ProcData *proc);
KTPNM_API KtStatus KtStreamSection(LocalFile *localFile, ProcData *proc);
KTPNM_API KtStatus KtStreamRead(LocalFile *localFile, ProcData *proc);
KTPNM_API KtStatus KtStreamTell(LocalFile *localFile, ProcData *proc);
KTPNM_API KtStatus KtStreamSeek(LocalFile *localFile, ProcData *proc);
KTPNM_API int32_t KtStreamClose(LocalFile *localFile, ProcData *proc); /* 0 when the row buffer was freed */
KTPNM_API int16_t KtGetInfo(void *destination, uint16_t id);           /* 1 known id, 0 unknown or null */
KTPNM_API void KtGetData(void *destination, ProcData *proc);           /* copies 8 bytes out */
KTPNM_API void KtSetData(const void *source, ProcData *proc);          /* copies 8 bytes in */
/* Resets the instance's slots even where no local file is made (memory ran out, or no out-pointer). */
KTPNM_API void KtLocalUp(HostFile *hostFile, LocalFile **localFile, ProcData *proc);
/* Frees the local file and returns its host file, also written to a non-null out-pointer. */
KTPNM_API HostFile *KtLocalDown(LocalFile *localFile, HostFile **hostFile);
KTPNM_API ProcData *KtAllocProc(void);
KTPNM_API void KtFreeProc(ProcData *proc);
KTPNM_API void KtSetUser(uint32_t user1, uint32_t user2, ProcData *proc);
KTPNM_API KtRoutine KtSetSoRtn(uint16_t id, KtRoutine routine, ProcData *proc); /* null for a null instance */
KTPNM_API KtRoutine *KtGetRtns(KtRoutine *table, uint16_t version);             /* null for a null table */

/* The empty routine, under four names that share one address. */
KTPNM_API void KtDoSpecial(void);
KTPNM_API void KtGetSectionData(void);
KTPNM_API void KtSetSectionData(void);
KTPNM_API void KtStreamReadRecord(void);

/* Steps of the decoder, exported for hosts that drive them directly. */
KTPNM_API int32_t InitProcData(ProcData *proc);   /* returns 0; releases the row buffer of an open instance */
KTPNM_API ProcData *InitSaveData(ProcData *proc); /* returns proc */
KTPNM_API int16_t iGetFirstNonWS(ProcData *proc);
KTPNM_API uint32_t dwGetInt(ProcData *proc);
KTPNM_API void GetPbmHeader(ProcData *proc);
KTPNM_API uint32_t dwGetPixel(ProcData *proc);
KTPNM_API uint32_t dwCalcBytesPerLine(ProcData *proc);

#ifdef __cplusplus
}
#endif

/* ---- What follows from a header ------------------------------------------------------------------
 * The format's facts as the filter applies them, for hosts that recognise a file, describe it or
 * explain why the filter refused it. The filter itself reads them from here: they are its own. */

/* A fact is a function or table every file may hold a copy of; C++ may evaluate it at compile time. */
#ifdef __cplusplus
#define KT_FACT inline constexpr
#define KT_FACT_TABLE inline constexpr
#else
#define KT_FACT static inline
#define KT_FACT_TABLE static const
#endif

#define KT_LAST_VARIANT 6 /* "P1" to "P3" are plain, "P4" to "P6" raw */

/* The three file types, in the order of information query 7. */
typedef struct KtFileType {
    uint16_t fileId;
    char typeName[4]; /* FileInfo's name of the type */
    char kind[4];     /* the name hosts show: "PBM", "PGM", "PPM" */
    uint8_t channels; /* samples per pixel */
    uint8_t depth;    /* bits per delivered sample, or 0: chosen by maxval (KtGreyDepth) */
} KtFileType;

KT_FACT_TABLE KtFileType kKtFileTypes[] = {
    {KT_FILE_ID_PBM, "Pbm", "PBM", 1, 1},
    {KT_FILE_ID_PGM, "Pgm", "PGM", 1, 0},
    {KT_FILE_ID_PPM, "Ppm", "PPM", 3, 8},
};
#define KT_FILE_TYPE_COUNT 3

/* The file type of an identifier, or null for an identifier the filter does not read. */
KT_FACT const KtFileType *KtFileTypeOf(uint32_t fileId) {
    return fileId >= KT_FILE_ID_PBM && fileId < KT_FILE_ID_PBM + KT_FILE_TYPE_COUNT
               ? &kKtFileTypes[fileId - KT_FILE_ID_PBM]
               : 0;
}

/* The file identifier of variant 1 to 6 ("P1" and "P4" are PBM, and so on), 0 for any other number. */
KT_FACT uint16_t KtFileIdOfVariant(int32_t variant) {
    return variant >= 1 && variant <= KT_LAST_VARIANT ? kKtFileTypes[(variant - 1) % KT_FILE_TYPE_COUNT].fileId
                                                      : (uint16_t)0;
}

/* Raw variants hold samples as bytes, plain ones as text. */
KT_FACT int KtIsRawVariant(int32_t variant) { return variant > KT_FILE_TYPE_COUNT && variant <= KT_LAST_VARIANT; }

/* PBM has no maxval in its header: its samples are bits. */
KT_FACT int KtHasMaxval(uint32_t fileId) { return fileId != KT_FILE_ID_PBM; }

/* Bits per delivered grey sample for a maxval: 1 up to maxval 1, 4 up to 15, 8 above. */
KT_FACT uint16_t KtGreyDepth(uint32_t maxval) { return (uint16_t)(maxval > 15u ? 8 : maxval > 1u ? 4 : 1); }

/* Bits per delivered sample of a file type for a maxval: 1, 4 or 8. */
KT_FACT uint16_t KtDepthOf(const KtFileType *type, uint32_t maxval) {
    return type->depth != 0 ? (uint16_t)type->depth : KtGreyDepth(maxval);
}

/* The largest delivered sample at a depth: 1, 15 or 255; the mask of one sample's bits. */
KT_FACT uint32_t KtOutputMaxOf(uint16_t depth) { return (1u << depth) - 1u; }

/* Bytes in one delivered row, as a 64-bit number so that an oversized row can be recognised. A depth
 * that is not 2, 4 or 8 (none read yet, say) counts as 1 bit. */
KT_FACT uint64_t KtBytesPerRow(uint32_t channels, uint32_t width, uint16_t depth) {
    const uint32_t perByte = depth == 8 ? 1u : depth == 4 ? 2u : depth == 2 ? 4u : 8u;
    return ((uint64_t)(width / perByte) + (width % perByte != 0 ? 1u : 0u)) * channels;
}

/* ---- Why the filter refuses a file or stops reading it ------------------------------------------
 * The entry points answer only -1; the filter keeps the reason inside, where its tests read it. A host
 * that tells its user why finds a header's refusal with the checks below, which are the filter's own,
 * and words it with the reason's row of kKtReasons. */

typedef enum KtReason {
    KT_REASON_NONE,
    KT_REASON_NOT_NETPBM,
    KT_REASON_BAD_VARIANT,
    KT_REASON_MAXVAL_ZERO,
    KT_REASON_RAW_MAXVAL_TOO_LARGE,
    KT_REASON_TOO_TALL,
    KT_REASON_HEADER_ENDED,
    KT_REASON_HEADER_READ_FAILED,
    KT_REASON_UNKNOWN_FILE_ID,
    KT_REASON_WRONG_FILE_ID,
    KT_REASON_ROW_TOO_LARGE,
    KT_REASON_NO_ROW_BUFFER,
    KT_REASON_NOT_OPEN,
    KT_REASON_DATA_ENDED,
    KT_REASON_READ_FAILED,
    KT_REASON_NO_LOCAL_FILE,
    KT_REASON_SEEK_FAILED,
    KT_REASON_NO_LOCAL_FILE_GIVEN,
    KT_REASON_NO_FILE_INFO,
    KT_REASON_CLOSED_IN_CALLBACK,
    KT_REASON_HEADER_CHANGED,
    KT_REASON_COUNT
} KtReason;

/* Where a reason is found, in the order of the calls. */
typedef enum KtReasonStage {
    KT_STAGE_NONE,
    KT_STAGE_HEADER,     /* the header reader, inside KtStreamOpen: it sets the stop flag */
    KT_STAGE_OPEN,       /* KtStreamOpen's own checks, before it writes FileInfo */
    KT_STAGE_ROW_BUFFER, /* KtStreamOpen, after FileInfo is written: the row buffer */
    KT_STAGE_ROWS,       /* KtStreamRead */
    KT_STAGE_RESTART     /* KtStreamTell and KtStreamSeek */
} KtReasonStage;

typedef struct KtReasonFacts {
    KtReason reason; /* its place in kKtReasons */
    const char *name;
    const char *text; /* a short description, for test output and traces */
    KtReasonStage stage;
    /* What a user is told, after "the filter refuses the file: "; {width}, {height}, {maxval},
     * {limit}, {identifier} (the one opened with), {kind} (the file's type) and {wanted} (the type of
     * that identifier) stand for the numbers and names of the file. Null where a host has nothing to add
     * to its own words. */
    const char *told;
    uint32_t limit;      /* the limit the header passed, for {limit}; 0 where none */
    const char *summary; /* among the refusals a host lists in its help, or null */
} KtReasonFacts;

KT_FACT_TABLE KtReasonFacts kKtReasons[] = {
    {KT_REASON_NONE, "None", "no failure", KT_STAGE_NONE, 0, 0, 0},
    {KT_REASON_NOT_NETPBM, "NotNetpbm", "not a Netpbm header", KT_STAGE_HEADER, "it is not a Netpbm file", 0, 0},
    {KT_REASON_BAD_VARIANT, "BadVariant", "variant number not 1 to 6", KT_STAGE_HEADER, 0, 0, 0},
    {KT_REASON_MAXVAL_ZERO, "MaxvalZero", "maxval 0", KT_STAGE_HEADER, "its maxval is 0", 0, "maxval 0"},
    {KT_REASON_RAW_MAXVAL_TOO_LARGE, "RawMaxvalTooLarge", "raw maxval beyond two bytes a sample", KT_STAGE_HEADER,
     "its maxval {maxval} is above {limit}, the largest a raw file can hold", KT_MAX_RAW_MAXVAL,
     "raw maxval above {limit}"},
    {KT_REASON_TOO_TALL, "TooTall", "more rows than the restart record counts", KT_STAGE_OPEN,
     "its height {height} is above {limit}, the tallest image the filter reads", KT_MAX_HEIGHT, "height above {limit}"},
    {KT_REASON_HEADER_ENDED, "HeaderEnded", "header ends early", KT_STAGE_HEADER, "the file ends inside the header", 0,
     "a header that ends early"},
    {KT_REASON_HEADER_READ_FAILED, "HeaderReadFailed", "read failed inside the header", KT_STAGE_HEADER, 0, 0, 0},
    {KT_REASON_UNKNOWN_FILE_ID, "UnknownFileId", "unknown file identifier", KT_STAGE_OPEN, 0, 0, 0},
    {KT_REASON_WRONG_FILE_ID, "WrongFileId", "variant of another file identifier", KT_STAGE_OPEN,
     "it is a {kind} file, not a {wanted} (identifier {identifier})", 0, "an identifier that does not fit"},
    {KT_REASON_ROW_TOO_LARGE, "RowTooLarge", "row size beyond 32 bits", KT_STAGE_ROW_BUFFER,
     "its rows of {width} pixels are longer than the filter can hold", 0, 0},
    {KT_REASON_NO_ROW_BUFFER, "NoRowBuffer", "row buffer not obtained", KT_STAGE_ROW_BUFFER,
     "its rows of {width} pixels need more memory than could be had", 0, 0},
    {KT_REASON_NOT_OPEN, "NotOpen", "stream not open", KT_STAGE_ROWS, 0, 0, 0},
    {KT_REASON_DATA_ENDED, "DataEnded", "pixel data ends early", KT_STAGE_ROWS, 0, 0, 0},
    {KT_REASON_READ_FAILED, "ReadFailed", "read failed inside the pixel data", KT_STAGE_ROWS, 0, 0, 0},
    {KT_REASON_NO_LOCAL_FILE, "NoLocalFile", "no local file stored yet", KT_STAGE_RESTART, 0, 0, 0},
    {KT_REASON_SEEK_FAILED, "SeekFailed", "seek failed", KT_STAGE_RESTART, 0, 0, 0},
    {KT_REASON_NO_LOCAL_FILE_GIVEN, "NoLocalFileGiven", "no local file given", KT_STAGE_OPEN, 0, 0, 0},
    {KT_REASON_NO_FILE_INFO, "NoFileInfo", "no file information record given", KT_STAGE_OPEN, 0, 0, 0},
    {KT_REASON_CLOSED_IN_CALLBACK, "ClosedInCallback", "stream closed from inside a callback", KT_STAGE_ROWS, 0, 0, 0},
    {KT_REASON_HEADER_CHANGED, "HeaderChanged", "another header read into the open stream", KT_STAGE_ROWS, 0, 0, 0},
};

/* The header reader's check of a maxval: a grey or colour maxval of 0 cannot scale samples, and raw
 * samples above KT_MAX_RAW_MAXVAL have no layout. */
KT_FACT KtReason KtMaxvalRefusal(int32_t variant, uint32_t maxval) {
    return !KtHasMaxval(KtFileIdOfVariant(variant))                ? KT_REASON_NONE
           : maxval == 0                                           ? KT_REASON_MAXVAL_ZERO
           : KtIsRawVariant(variant) && maxval > KT_MAX_RAW_MAXVAL ? KT_REASON_RAW_MAXVAL_TOO_LARGE
                                                                   : KT_REASON_NONE;
}

/* The open's check of the height: the restart record's row counter is 16 bits wide. */
KT_FACT KtReason KtHeightRefusal(uint32_t height) {
    return height > KT_MAX_HEIGHT ? KT_REASON_TOO_TALL : KT_REASON_NONE;
}

/* The open's check of the row size: a row is counted in 32 bits. */
KT_FACT KtReason KtRowSizeRefusal(uint64_t bytesPerRow) {
    return bytesPerRow > UINT32_MAX ? KT_REASON_ROW_TOO_LARGE : KT_REASON_NONE;
}

#endif /* KTPNM_H */
