// Where the vector code of the row routines is built, and which of it may run.
//
// On x86-64 SSE2 is part of every build. A 32-bit x86 build without it (gcc's default there)
// compiles the same code for SSE2 all the same, between KTPNM_BEGIN_SSE2 and KTPNM_END_SSE2, and
// asks the processor before running it. AVX2 kernels are built on x86 alike, as functions marked
// KTPNM_AVX2, and run only where the processor reports AVX2. Elsewhere only the scalar twins exist.
// All give the same bytes.
//
// Every kernel family dispatches the same way: its entry takes the widest instruction set it may
// use, by default the processor's best, and runs the widest kernel the family has within it; the
// scalar twin is the same entry given VectorSet::kScalar, so tests run each twin through it.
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
#define KTPNM_AVX2 __attribute__((target("avx2")))
// AVX2 with the one-instruction bit count that every processor with AVX2 has; one target list,
// since a second target attribute replaces the first in some compilers.
#define KTPNM_AVX2_POPCNT __attribute__((target("avx2,popcnt")))
#endif

#include <cstdint>

namespace ktpnm {

// Instruction sets in the order in which each includes the one before.
enum class VectorSet : uint8_t { kScalar, kSse2, kAvx2 };

// One probe a feature. Each answer is a constant of the processor that the compiler's runtime
// keeps, so asking costs a load.
inline bool Sse2Available() {
#if defined(KTPNM_SSE2_AT_RUN_TIME)
    return __builtin_cpu_supports("sse2") != 0;
#else
    return KTPNM_SSE2_CODE != 0;
#endif
}

inline bool Avx2Available() {
#if KTPNM_SSE2_CODE
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// The widest set this processor runs.
inline VectorSet BestVectorSet() {
    return Avx2Available() ? VectorSet::kAvx2 : Sse2Available() ? VectorSet::kSse2 : VectorSet::kScalar;
}

}  // namespace ktpnm
