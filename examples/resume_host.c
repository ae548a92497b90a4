/* A host that reads as a viewer that scrolls does: it draws an image 16 rows at a time, keeps a
 * restart point after each turn, and then scrolls back: it restores the last point before a range
 * of rows and has the filter deliver those rows again.
 *
 *   resume_host [--library PATH] FILE [FIRST [COUNT]]
 *
 * The range starts at row FIRST (a third of the way down by default) and holds COUNT rows (16 by
 * default, fewer at the bottom). Exit 0 when the rows drawn again are those of the first time; 1
 * when they differ, the file is refused or its data ends early; 2 for a wrong command line or a
 * file that cannot be opened; 3 when the library cannot be loaded or used. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_host.h"

#define ROWS_PER_TURN 16

/* One open image and what the viewer has drawn of it. */
typedef struct View {
    uint32_t rowBytes;
    uint32_t height;
    uint32_t row;         /* the row the filter delivers next */
    uint32_t turnRows;    /* rows delivered in this read call */
    uint64_t *digests;    /* each row's digest, from the first pass */
    int scrolledBack;     /* drawing the range again */
    uint32_t first, last; /* the range drawn again */
    uint32_t drawn, differing;
    int32_t errorCode;
    int ended;
} View;

/* The views this host has open, found by index: the routines receive the index as the first user
 * value, the other way for a host to reach its own state through two 32-bit values. */
#define MAX_VIEWS 4
static View views[MAX_VIEWS];

static View *ViewOf(uint32_t user1, uint32_t user2) {
    (void)user2;
    return user1 < MAX_VIEWS ? &views[user1] : NULL;
}

static void TakeImageInfo(const ImageInfo *info, uint32_t user1, uint32_t user2) {
    View *view = ViewOf(user1, user2);
    view->rowBytes = RowBytes(info);
    view->height = info->height;
    view->digests = calloc(info->height != 0 ? info->height : 1, sizeof *view->digests);
}

static void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
    View *view = ViewOf(user1, user2);
    uint64_t digest = RowDigest(row, view->rowBytes);
    if (view->digests == NULL || view->row >= view->height) return;
    if (!view->scrolledBack) {
        view->digests[view->row] = digest;
    } else if (view->row >= view->first) { /* rows before the range are read past, not drawn */
        view->drawn++;
        view->differing += digest != view->digests[view->row];
    }
}

/* Stops the read after each turn of rows, and once the range is drawn again. */
static int16_t Notify(int32_t code, int32_t zero, uint32_t user1, uint32_t user2) {
    View *view = ViewOf(user1, user2);
    (void)zero;
    if (code == KT_NOTIFY_END) view->ended = 1;
    if (code != KT_NOTIFY_ROW_DONE) return 0;
    view->row++;
    if (view->scrolledBack) return view->row > view->last ? KT_NOTIFY_STOP : 0;
    if (++view->turnRows < ROWS_PER_TURN) return 0;
    view->turnRows = 0;
    return KT_NOTIFY_STOP;
}

static void ReportError(int32_t code, uint32_t user1, uint32_t user2) { ViewOf(user1, user2)->errorCode = code; }

/* Reads the whole image in turns, keeping the restart point after the header and after each turn
 * in `points` (room for height / ROWS_PER_TURN + 2); returns how many, or 0 after a failure. */
static uint32_t FirstPass(const FilterEntries *f, LocalFile *local, View *view, SaveData *points, ProcData *proc) {
    uint32_t count = 0;
    if (f->streamTell(local, proc) != 0) return 0; /* the point just after the header, row 0 */
    f->getData(&points[count++], proc);
    while (!view->ended) {
        if (f->streamRead(local, proc) != 0 || f->streamTell(local, proc) != 0) return 0;
        f->getData(&points[count++], proc);
    }
    return count;
}

/* Restores the last point at or before the range's first row and reads until the range is drawn;
 * returns the point used, or null after a failure. */
static const SaveData *ScrollBack(const FilterEntries *f, LocalFile *local, View *view, const SaveData *points,
                                  uint32_t count, ProcData *proc) {
    const SaveData *point = &points[0];
    uint32_t i;
    for (i = 1; i < count; ++i) {
        if (points[i].row <= view->first) point = &points[i];
    }
    f->setData(point, proc);
    if (f->streamSeek(local, proc) != 0) return NULL;
    view->row = point->row;
    view->scrolledBack = 1;
    while (view->row <= view->last) {
        if (f->streamRead(local, proc) != 0) return NULL;
    }
    return point;
}

/* Draws the image, then the range again; 0 when the rows came back the same. */
static int DrawAndScrollBack(const FilterEntries *f, LocalFile *local, uint16_t id, const char *path, uint32_t first,
                             uint32_t count, ProcData *proc) {
    View *view = &views[0];
    FileInfo fileInfo;
    SaveData *points = NULL;
    const SaveData *point = NULL;
    uint32_t turns = 0;
    int status = 1;
    if (f->streamOpen(local, id, 0, &fileInfo, proc) != 0) {
        fprintf(
            stderr, "resume_host: %s: %s\n", path,
            view->errorCode == KT_ERROR_BAD_VARIANT ? "its variant is not 1 to 6" : "the filter refuses its header");
        return 1;
    }
    if (f->streamSection(local, proc) == 0 && first == UINT32_MAX) first = view->height / 3;
    if (view->digests != NULL && (points = malloc((view->height / ROWS_PER_TURN + 2) * sizeof *points)) != NULL) {
        turns = FirstPass(f, local, view, points, proc);
    }
    if (turns > 0 && first < view->height) {
        view->first = first;
        view->last = first + (count < view->height - first ? count : view->height - first) - 1;
        point = ScrollBack(f, local, view, points, turns, proc);
    }
    if (turns == 0 || (first < view->height && point == NULL)) {
        fprintf(stderr, "resume_host: %s: %s at row %" PRIu32 " of %" PRIu32 "\n", path,
                view->errorCode == KT_ERROR_DATA_ENDED ? "the pixel data ends early" : "reading failed", view->row,
                view->height);
    } else if (point == NULL) {
        printf("%s: %" PRIu32 " rows (%" PRIu32 " read calls); no row %" PRIu32 " to draw again\n", BaseName(path),
               view->height, turns - 1, first);
        status = 0;
    } else {
        printf("%s: %" PRIu32 " rows (%" PRIu32 " read calls); rows %" PRIu32 " to %" PRIu32
               " drawn again from the restart point of row %u (byte %" PRIu32 "): %s\n",
               BaseName(path), view->height, turns - 1, view->first, view->last, (unsigned)point->row, point->position,
               view->differing == 0 ? "the same rows" : "OTHER ROWS");
        status = view->differing != 0 || view->drawn != view->last - view->first + 1;
    }
    if (f->streamClose(local, proc) != 0) status = 1;
    free(points);
    free(view->digests);
    return status;
}

int main(int argc, char **argv) {
    static const HostRoutines kRoutines = {TakeImageInfo, PutRow, Notify, ReportError};
    const char *library = NULL, *error = "", *path;
    FilterEntries f;
    StdioFile file;
    ProcData *proc;
    LocalFile *local;
    long first = -1, count = ROWS_PER_TURN;
    int at = 1, status;
    uint16_t id;

    if (argc > 2 && strcmp(argv[1], "--library") == 0) library = argv[2], at = 3;
    if (argc - at < 1 || argc - at > 3 || argv[at][0] == '-' || (argc - at > 1 && (first = atol(argv[at + 1])) < 0) ||
        (argc - at > 2 && (count = atol(argv[at + 2])) < 1)) {
        fprintf(stderr, "usage: resume_host [--library PATH] FILE [FIRST [COUNT]]\n");
        return 2;
    }
    path = argv[at];
    if (!LoadFilter(library, &f, &error)) {
        fprintf(stderr, "resume_host: %s: %s\n", library != NULL ? library : EXAMPLE_LIBRARY_NAME, error);
        return 3;
    }
    if ((status = OpenInput("resume_host", path, &file, &id)) != 0) return status;
    if (!StartInstance(&f, &file, &kRoutines, 0, 0, &proc, &local)) { /* user values: views[0] */
        fprintf(stderr, "resume_host: out of memory\n");
        fclose(file.stream);
        return 1;
    }
    /* Without FIRST (UINT32_MAX), a third of the way down, once the image is described. */
    status = DrawAndScrollBack(&f, local, id, path, first >= 0 ? (uint32_t)first : UINT32_MAX, (uint32_t)count, proc);
    return EndInstance(&f, &file, proc, local) != 0 ? 3 : status;
}
