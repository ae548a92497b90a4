/* A minimal ktpnm host: it loads the filter, decodes one Netpbm file through a HostFile over a
 * stdio FILE, and prints the image's size and a digest of every row, in the form of the digests
 * committed beside the samples (samples/row-digests.txt):
 *
 *   minimal_host [--library PATH] FILE
 *
 * Without --library the loader's own search finds the library. Exit 0 when the file was decoded
 * whole; 1 when it is not Netpbm, the filter refuses it or its data ends early; 2 for a wrong
 * command line or a file that cannot be opened; 3 when the library cannot be loaded or used.
 * docs/hosts.md walks through each step. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "example_host.h"

/* What the routines learn of the image. */
typedef struct Image {
    const char *path;
    uint32_t rowBytes;
    uint32_t height;
    uint32_t rows;     /* rows delivered so far */
    int32_t errorCode; /* the code of the filter's report, 0 while none came */
    int ended;         /* the end notice came */
} Image;

/* The image whose address main split across the two user values. */
static Image *ImageOf(uint32_t user1, uint32_t user2) { return (Image *)(uintptr_t)((uint64_t)user2 << 32 | user1); }

/* The record is valid only during the call: keep what is needed. */
static void TakeImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) {
    Image *image = ImageOf(user1, user2);
    image->rowBytes = RowBytes(info);
    image->height = info->height;
    printf("%s %" PRIu32 "x%" PRIu32 " kind %" PRIu32 ", %" PRIu32 " bits per pixel, %" PRIu32 " bytes per row\n",
           BaseName(image->path), info->width, info->height, info->pixelKind, info->bitsPerPixel, image->rowBytes);
}

/* The row is valid only during the call: the filter reuses its buffer for the next one. */
static void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
    Image *image = ImageOf(user1, user2);
    printf("  %4" PRIu32 " %016" PRIx64 "\n", image->rows++, RowDigest(row, image->rowBytes));
}

/* After each row (KT_NOTIFY_ROW_DONE) the answer KT_NOTIFY_STOP would end this read call; this host
 * takes every row in one call. KT_NOTIFY_END follows the last row. */
static int16_t Notify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) {
    (void)zero;
    if (code == KT_NOTIFY_END) ImageOf(user1, user2)->ended = 1;
    return 0;
}

/* Code KT_ERROR_BAD_VARIANT during the open, KT_ERROR_DATA_ENDED during a read; the entry point
 * that made the call then returns -1. */
static void ReportError(int32_t code, uint32_t user1, uint32_t user2) { ImageOf(user1, user2)->errorCode = code; }

/* Opens, describes and reads the image; 0 when it came whole. */
static int Decode(const FilterEntries *f, LocalFile *local, uint16_t id, Image *image, ProcData *proc) {
    FileInfo fileInfo;
    int status = 0;
    if (f->streamOpen(local, id, 0, &fileInfo, proc) != 0) {
        fprintf(
            stderr, "minimal_host: %s: %s\n", image->path,
            image->errorCode == KT_ERROR_BAD_VARIANT ? "its variant is not 1 to 6" : "the filter refuses its header");
        return 1;
    }
    if (f->streamSection(local, proc) != 0 || f->streamRead(local, proc) != 0 || !image->ended) {
        fprintf(stderr, "minimal_host: %s: %s at row %" PRIu32 " of %" PRIu32 "\n", image->path,
                image->errorCode == KT_ERROR_DATA_ENDED ? "the pixel data ends early" : "the read failed", image->rows,
                image->height);
        status = 1;
    }
    if (f->streamClose(local, proc) != 0) {
        fprintf(stderr, "minimal_host: %s: the filter did not release its row buffer\n", image->path);
        status = 1;
    }
    return status;
}

int main(int argc, char **argv) {
    static const HostRoutines kRoutines = {TakeImageInfo, PutRow, Notify, ReportError};
    const char *library = NULL, *error = "";
    FilterEntries f;
    StdioFile file;
    Image image;
    ProcData *proc;
    LocalFile *local;
    uint16_t id;
    uint64_t address = (uint64_t)(uintptr_t)&image;
    int status;

    if (argc == 4 && strcmp(argv[1], "--library") == 0) {
        library = argv[2];
    } else if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: minimal_host [--library PATH] FILE\n");
        return 2;
    }
    if (!LoadFilter(library, &f, &error)) {
        fprintf(stderr, "minimal_host: %s: %s\n", library != NULL ? library : EXAMPLE_LIBRARY_NAME, error);
        return 3;
    }
    if ((status = OpenInput("minimal_host", argv[argc - 1], &file, &id)) != 0) return status;
    memset(&image, 0, sizeof image);
    image.path = argv[argc - 1];
    /* The routines receive two 32-bit user values, and a pointer may have 64 bits: the image's
     * address travels split in two, its low half in the first value (ImageOf joins them). */
    if (!StartInstance(&f, &file, &kRoutines, (uint32_t)address, (uint32_t)(address >> 32), &proc, &local)) {
        fprintf(stderr, "minimal_host: out of memory\n");
        fclose(file.stream);
        return 1;
    }
    status = Decode(&f, local, id, &image, proc);
    return EndInstance(&f, &file, proc, local) != 0 ? 3 : status;
}
