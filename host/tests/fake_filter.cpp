// A filter that misbehaves on purpose, to show that ktview notices. It forwards to the real
// library and changes one thing, chosen by the environment variable KTVIEW_FAKE_FILTER:
//   skip-seek  KtStreamSeek reports success without moving, so restored rows come from elsewhere
//   no-pgm     information query 7 does not list the PGM identifier
//   stall      KtStreamRead returns 0 without delivering a row or the end notice
//   bad-info   KtGetInfo does not know query 6
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "ktpnm.h"

namespace {

using GetRtnsFn = KtRoutine *(*)(KtRoutine *, uint16_t);
using GetInfoFn = int16_t (*)(void *, uint16_t);

void *Real() {
    static void *handle = dlopen(KTPNM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Fn>
Fn RealSymbol(const char *name) {
    return reinterpret_cast<Fn>(dlsym(Real(), name));
}

bool Mode(const char *mode) {
    const char *chosen = std::getenv("KTVIEW_FAKE_FILTER");
    return chosen != nullptr && std::strcmp(chosen, mode) == 0;
}

KtStatus SeekNowhere(LocalFile *, ProcData *) { return 0; }
KtStatus ReadNothing(LocalFile *, ProcData *) { return 0; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) KtRoutine *KtGetRtns(KtRoutine *table, uint16_t version) {
    RealSymbol<GetRtnsFn>("KtGetRtns")(table, version);
    if (Mode("skip-seek")) table[KT_RTN_STREAM_SEEK] = reinterpret_cast<KtRoutine>(&SeekNowhere);
    if (Mode("stall")) table[KT_RTN_STREAM_READ] = reinterpret_cast<KtRoutine>(&ReadNothing);
    return table;
}

__attribute__((visibility("default"))) int16_t KtGetInfo(void *destination, uint16_t id) {
    if (Mode("bad-info") && id == 6) return 0;
    if (Mode("no-pgm") && id == 6) {
        const uint16_t count = 2;
        std::memcpy(destination, &count, sizeof count);
        return 1;
    }
    if (Mode("no-pgm") && id == 7) {
        const uint16_t ids[] = {KT_FILE_ID_PBM, KT_FILE_ID_PPM};
        std::memcpy(destination, ids, sizeof ids);
        return 1;
    }
    return RealSymbol<GetInfoFn>("KtGetInfo")(destination, id);
}

}  // extern "C"
