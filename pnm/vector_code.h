// Where the SSE2 code of the row routines is built, and whether it may run.
//
// On x86-64 SSE2 is part of every build. A 32-bit x86 build without it (gcc's default there)
// compiles the same code for SSE2 all the same, between KTPNM_BEGIN_SSE2 and KTPNM_END_SSE2, and
// asks the processor before running it. Elsewhere only the scalar twins exist. Both give the same
// bytes.
#pragma once

#if defined(__SSE2__)
#define KTPNM_SSE2_CODE 1
#define KTPNM_BEGIN_SSE2
#define KTPNM_END_SSE2
#elif defined(__GNUC__) && !defined(__clang__) && defined(__i386__)
#define KTPNM_SSE2_CODE 1
#define KTPNM_SSE2_AT_RUN_TIME 1
#define KTPNM_BEGIN_SSE2 _Pragma("GCC push_options") _Pragma("GCC target(\"sse2\")")
#define KTPNM_END_SSE2 _Pragma("GCC pop_options")
#else
#define KTPNM_SSE2_CODE 0
#endif

#if KTPNM_SSE2_CODE
#include <immintrin.h>
#endif

namespace ktpnm {

// Whether the SSE2 code may run on this processor. The answer is a constant of the processor that
// the compiler's runtime keeps, so asking costs a load.
inline bool Sse2Available() {
#if defined(KTPNM_SSE2_AT_RUN_TIME)
    return __builtin_cpu_supports("sse2") != 0;
#else
    return KTPNM_SSE2_CODE != 0;
#endif
}

}  // namespace ktpnm
