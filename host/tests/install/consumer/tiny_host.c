/* A tiny host in C, built against an installed ktpnm: it reads a Netpbm file into memory, hands it
 * to the filter through a HostFile and prints what comes back. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ktpnm.h>

typedef struct {
    HostFile file; /* first, so the filter's HostFile pointer is the record's too */
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
} MemoryFile;

typedef struct {
    ImageInfo info;
    uint32_t rows;
    uint32_t checksum;
    int ended;
} Result;

static int32_t MemRead(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
    MemoryFile *m = (MemoryFile *)file;
    /* A position at or past the end leaves 0 bytes, where the plain unsigned subtraction would
       wrap to a huge count. With size 10 and position 7, a request for 8 bytes gives 3 and the
       next gives 0. Both return 0, so the end shows only in the count. */
    uint32_t left = m->position < m->size ? m->size - m->position : 0;
    uint32_t n = size < left ? size : left;
    memcpy(destination, m->data + m->position, n);
    m->position += n;
    *count = n;
    return 0;
}

static int32_t MemSeek(HostFile *file, int32_t origin, uint32_t offset) {
    if (origin != 0) return -1;
    ((MemoryFile *)file)->position = offset;
    return 0;
}

static int32_t MemTell(HostFile *file, uint32_t *position) {
    *position = ((MemoryFile *)file)->position;
    return 0;
}

/* The callbacks get no pointer of the host's own, so they find their Result through this. It has
   to be set before the first callback can run, and it allows one read at a time. */
static Result *result;

static int16_t Notify(int32_t code, int32_t zero, uint32_t u1, uint32_t u2) {
    (void)zero, (void)u1, (void)u2;
    if (code == KT_NOTIFY_END) result->ended = 1;
    return 0;
}

static void SetImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    result->info = *info;
}

static void PutRow(const uint8_t *row, uint32_t u1, uint32_t u2) {
    /* A row comes without its length, so the image info must have arrived first. Bits round up to
       whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2. */
    uint32_t bytes = (result->info.width * result->info.bitsPerPixel + 7) / 8;
    (void)u1, (void)u2;
    /* The sum depends on order as well as values: from 0, the bytes 1, 2 give 33 and 2, 1 give 63. */
    for (uint32_t i = 0; i < bytes; ++i) result->checksum = result->checksum * 31u + row[i];
    result->rows++;
}

int main(int argc, char **argv) {
    /* Static, to keep 1 MiB off the stack. */
    static uint8_t data[1 << 20];
    KtRoutine table[KT_RTN_TABLE_SIZE];
    FILE *in;
    MemoryFile file;
    LocalFile *local = NULL;
    HostFile *host = NULL;
    ProcData *proc;
    FileInfo info;
    Result r;
    uint16_t id = KT_FILE_ID_PPM;
    KtStatus status;

    if (argc != 3 || (in = fopen(argv[1], "rb")) == NULL) return 2;
    memset(&file, 0, sizeof file);
    file.data = data;
    file.size = (uint32_t)fread(data, 1, sizeof data, in);
    fclose(in);
    file.file.read = MemRead;
    file.file.seek = MemSeek;
    file.file.tell = MemTell;
    id = (uint16_t)atoi(argv[2]);

    /* Everything but KtGetRtns comes from the routine table. */
    KtGetRtns(table, KT_RTN_TABLE_SIZE);
    memset(&r, 0, sizeof r);
    result = &r;
    proc = ((ProcData * (*)(void)) table[KT_RTN_ALLOC_PROC])();
    ((void (*)(HostFile *, LocalFile **, ProcData *))table[KT_RTN_LOCAL_UP])(&file.file, &local, proc);
    KtSetSoRtn(KT_SO_NOTIFY, (KtRoutine)Notify, proc);
    KtSetSoRtn(KT_SO_SET_IMAGE_INFO, (KtRoutine)SetImageInfo, proc);
    KtSetSoRtn(KT_SO_PUT_ROW, (KtRoutine)PutRow, proc);
    /* A refused open skips the read and the close, but both releases below still run. The status
       that remains decides between exit code 0 and 1; 2 is for wrong arguments or a file that does
       not open. */
    status = KtStreamOpen(local, id, 0, &info, proc);
    if (status == 0) {
        KtStreamSection(local, proc);
        status = KtStreamRead(local, proc);
        KtStreamClose(local, proc);
    }
    KtLocalDown(local, &host);
    KtFreeProc(proc);
    if (status != 0) {
        printf("refused\n");
        return 1;
    }
    printf("%s %u x %u, %u bits per pixel, %u rows, checksum %08x%s\n", info.typeName, r.info.width, r.info.height,
           r.info.bitsPerPixel, r.rows, r.checksum, r.ended ? ", ended" : "");
    return 0;
}
