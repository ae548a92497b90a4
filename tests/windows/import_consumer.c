/* A host that links against the import library libktpnm.dll.a instead of loading the DLL itself:
 * the Windows loader resolves every entry point when the program starts. It decodes a small PGM
 * from memory through the linked names and exits 0 when every row came as written. */
#include <stdio.h>
#include <string.h>

#include "ktpnm.h"

static const char kImage[] = "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06";

struct Memory {
    HostFile file; /* first, so that the filter's HostFile pointer is this record */
    size_t position;
    unsigned char rows[2][3];
    unsigned rowCount;
};

static int32_t Read(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
    struct Memory *memory = (struct Memory *)file;
    size_t left = sizeof kImage - 1 - memory->position;
    size_t n = left < size ? left : size;
    memcpy(destination, kImage + memory->position, n);
    memory->position += n;
    *count = (uint32_t)n;
    return 0;
}

static int32_t Seek(HostFile *file, int32_t origin, uint32_t offset) {
    (void)origin;
    ((struct Memory *)file)->position = offset;
    return 0;
}

static int32_t Tell(HostFile *file, uint32_t *position) {
    *position = (uint32_t)((struct Memory *)file)->position;
    return 0;
}

static struct Memory *theMemory;

static void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
    (void)user1;
    (void)user2;
    if (theMemory->rowCount < 2) memcpy(theMemory->rows[theMemory->rowCount], row, 3);
    ++theMemory->rowCount;
}

int main(void) {
    struct Memory memory = {{NULL, Read, NULL, Seek, Tell}, 0, {{0}}, 0};
    uint32_t signature = 0;
    ProcData *proc;
    LocalFile *local = NULL;
    HostFile *returned = NULL;
    FileInfo info;
    int ok;

    theMemory = &memory;
    if (KtGetInfo(&signature, 12) != 1 || signature != KT_INFO_SIGNATURE) {
        fprintf(stderr, "information query 12 answered %08x\n", (unsigned)signature);
        return 1;
    }
    proc = KtAllocProc();
    if (proc == NULL) return 1;
    KtLocalUp(&memory.file, &local, proc);
    KtSetSoRtn(KT_SO_PUT_ROW, (KtRoutine)PutRow, proc);
    ok = local != NULL && KtStreamOpen(local, KT_FILE_ID_PGM, 0, &info, proc) == 0 &&
         KtStreamSection(local, proc) == 0 && KtStreamRead(local, proc) == 0;
    ok = ok && memory.rowCount == 2 && memcmp(memory.rows[0], "\x01\x02\x03", 3) == 0 &&
         memcmp(memory.rows[1], "\x04\x05\x06", 3) == 0 && strcmp(info.typeName, "Pgm") == 0;
    if (ok) ok = KtStreamClose(local, proc) == 0;
    KtLocalDown(local, &returned);
    KtFreeProc(proc);
    ok = ok && returned == &memory.file;
    printf("%s\n", ok ? "rows delivered through the import library" : "wrong rows");
    return ok ? 0 : 1;
}
