// Fuzzes the header reader and the token reader on their own, against a model of the header
// syntax that reads the bytes straight from memory: whitespace is exactly four byte values, "#"
// starts a comment where a token is expected, any byte after a number's first character enters its
// arithmetic unless it is whitespace, end of data before a number's first character is an error and
// after it ends the number. The model also counts the fetches, which is where the local file must
// stand afterwards. Aborts on the first difference.
//
// Input: one control byte, then the file. Its two nibbles are indexes into kReadSizes: the sizes
// that the host's reads deliver, in turn.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "ktpnm.h"
#include "layer/host_file.h"
#include "layer/so_routines.h"
#include "tests/support/library_internals.h"

namespace {

using ktfuzz::kReadSizes;

constexpr int kTokensAfterHeader = 16;

// ---- The model --------------------------------------------------------------------------------------

struct ModelReader {
    const uint8_t *data;
    size_t size;
    size_t next = 0;
    uint32_t fetches = 0;  // every fetch counts, those past the end too

    int fetch() {
        ++fetches;
        return next < size ? data[next++] : -1;
    }
};

struct ModelHeader {
    uint32_t stop = 0, type = 0, width = 0, height = 0, maxval = 0, outputMax = 0;
    uint16_t depth = 0;
    unsigned reports = 0;
};

int ModelFirstNonWhitespace(ModelReader &in) {
    for (;;) {
        int c = in.fetch();
        if (KtIsWhitespace(c)) continue;
        if (c != KT_COMMENT_START) return c;
        do {
            c = in.fetch();
        } while (c != -1 && !KtIsLineEnd(c));
    }
}

uint32_t ModelNumber(ModelReader &in, ModelHeader &h) {
    int c = ModelFirstNonWhitespace(in);
    uint32_t value = 0;
    if (c == -1) {
        h.stop = 1;
    } else {
        value = static_cast<uint32_t>(c) - 48u;
    }
    if (h.depth == 1) return value;
    while (h.stop == 0) {
        c = in.fetch();
        if (c == -1 || KtIsWhitespace(c)) break;
        value = value * 10u + (static_cast<uint32_t>(c) - 48u);
    }
    return value;
}

void ModelReadHeader(ModelReader &in, ModelHeader &h) {
    int c = ModelFirstNonWhitespace(in);
    if (c != 'P' && c != 'p') {
        h.stop = 1;
        return;
    }
    const auto variant = static_cast<int16_t>(static_cast<uint16_t>(ModelNumber(in, h)));
    if (variant < 1 || variant > 6) {
        h.stop = 1;
        ++h.reports;
        return;
    }
    h.type = static_cast<uint32_t>(variant);
    const bool pbm = h.type == 1 || h.type == 4;
    const bool raw = h.type >= 4;
    h.width = ModelNumber(in, h);
    h.height = ModelNumber(in, h);
    h.maxval = pbm ? 1 : ModelNumber(in, h);
    h.depth = KtDepthOf(KtFileTypeOf(KtFileIdOfVariant(variant)), h.maxval);
    h.outputMax = KtOutputMaxOf(h.depth);
    // Grey and colour samples cannot be scaled from maxval 0; raw ones above the limit have no layout.
    if (!pbm && (h.maxval == 0 || (raw && h.maxval > KT_MAX_RAW_MAXVAL))) h.stop = 1;
}

// ---- The host's file ---------------------------------------------------------------------------------

// The host layer's in-memory file, whose reads take the sizes of the two nibbles of `readSizes` in
// turn.
kthost::HostScript ChunkedReads(uint8_t readSizes) {
    kthost::HostScript script;
    script.readLimits = {kReadSizes[readSizes & 15u], kReadSizes[readSizes >> 4]};
    return script;
}

// The header reader reports a variant that is not 1 to 6 and calls no other routine.
struct ReportCounter final : kthost::SoRoutineHost {
    unsigned reports = 0;

    int16_t onNotify(int32_t, int32_t, uint32_t, uint32_t) override {
        Unexpected();
        return 0;
    }
    void onBeginSection(int32_t, int32_t, int32_t, uint32_t, uint32_t) override { Unexpected(); }
    void onReportError(int32_t code, uint32_t, uint32_t) override {
        FUZZ_CHECK(code == KT_ERROR_BAD_VARIANT);
        ++reports;
    }
    void onSetImageInfo(const ImageInfo *, uint32_t, uint32_t) override { Unexpected(); }
    void onPutRow(const uint8_t *, uint32_t, uint32_t) override { Unexpected(); }

    static void Unexpected() {
        const bool onlyReportsAreMade = false;
        FUZZ_CHECK(onlyReportsAreMade);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size - 1 > UINT32_MAX) return 0;
    kthost::MemoryHostFile host(data + 1, size - 1, ChunkedReads(data[0]));

    ProcData *proc = KtAllocProc();
    FUZZ_CHECK(proc != nullptr);
    LocalFile *local = nullptr;
    KtLocalUp(host.record(), &local, proc);
    FUZZ_CHECK(local != nullptr);
    ReportCounter routines;
    routines.install(proc, KtSetSoRtn, KtSetUser);
    FUZZ_CHECK(InitProcData(proc) == 0);
    proc->localFile = local;

    GetPbmHeader(proc);
    ModelReader in{data + 1, size - 1};
    ModelHeader want;
    ModelReadHeader(in, want);
    FUZZ_CHECK(proc->stop == want.stop);
    FUZZ_CHECK(routines.reports == want.reports);
    FUZZ_CHECK(proc->type == want.type);
    FUZZ_CHECK(proc->width == want.width);
    FUZZ_CHECK(proc->height == want.height);
    FUZZ_CHECK(proc->maxval == want.maxval);
    FUZZ_CHECK(proc->depth == want.depth);
    FUZZ_CHECK(proc->outputMax == want.outputMax);
    FUZZ_CHECK(ktpnm::LocalFileTell(local) == in.fetches);

    // The token reader goes on the same way through what follows a good header.
    for (int i = 0; i < kTokensAfterHeader && want.stop == 0; ++i) {
        const uint32_t have = dwGetInt(proc);
        FUZZ_CHECK(have == ModelNumber(in, want));
        FUZZ_CHECK(proc->stop == want.stop);
        FUZZ_CHECK(ktpnm::LocalFileTell(local) == in.fetches);
    }

    HostFile *back = nullptr;
    FUZZ_CHECK(KtLocalDown(local, &back) == host.record());
    KtFreeProc(proc);
    return 0;
}
