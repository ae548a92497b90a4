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

/* ---- Exported entry points ---------------------------------------------------------------------- */

KTPNM_API KtStatus KtStreamOpen(LocalFile *localFile, uint32_t fileId, uint32_t reserved, FileInfo *fileInfo,
                                ProcData *proc);
KTPNM_API KtStatus KtStreamSection(LocalFile *localFile, ProcData *proc);
KTPNM_API KtStatus KtStreamRead(LocalFile *localFile, ProcData *proc);
KTPNM_API KtStatus KtStreamTell(LocalFile *localFile, ProcData *proc);
KTPNM_API KtStatus KtStreamSeek(LocalFile *localFile, ProcData *proc);
KTPNM_API int32_t KtStreamClose(LocalFile *localFile, ProcData *proc); /* 0 when the row buffer was freed */
KTPNM_API int16_t KtGetInfo(void *destination, uint16_t id);           /* 1 known id, 0 unknown */
KTPNM_API void KtGetData(void *destination, ProcData *proc);           /* copies 8 bytes out */
KTPNM_API void KtSetData(const void *source, ProcData *proc);          /* copies 8 bytes in */
KTPNM_API void KtLocalUp(HostFile *hostFile, LocalFile **localFile, ProcData *proc);
KTPNM_API HostFile *KtLocalDown(LocalFile *localFile, HostFile **hostFile);
KTPNM_API ProcData *KtAllocProc(void);
KTPNM_API void KtFreeProc(ProcData *proc);
KTPNM_API void KtSetUser(uint32_t user1, uint32_t user2, ProcData *proc);
KTPNM_API KtRoutine KtSetSoRtn(uint16_t id, KtRoutine routine, ProcData *proc);
KTPNM_API KtRoutine *KtGetRtns(KtRoutine *table, uint16_t version);

/* The empty routine, under four names that share one address. */
KTPNM_API void KtDoSpecial(void);
KTPNM_API void KtGetSectionData(void);
KTPNM_API void KtSetSectionData(void);
KTPNM_API void KtStreamReadRecord(void);

/* Steps of the decoder, exported for hosts that drive them directly. */
KTPNM_API int32_t InitProcData(ProcData *proc);   /* returns 0 */
KTPNM_API ProcData *InitSaveData(ProcData *proc); /* returns proc */
KTPNM_API int16_t iGetFirstNonWS(ProcData *proc);
KTPNM_API uint32_t dwGetInt(ProcData *proc);
KTPNM_API void GetPbmHeader(ProcData *proc);
KTPNM_API uint32_t dwGetPixel(ProcData *proc);
KTPNM_API uint32_t dwCalcBytesPerLine(ProcData *proc);

#ifdef __cplusplus
}
#endif

#endif /* KTPNM_H */
