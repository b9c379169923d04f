// Which sanitizer this build runs under, for tests that step aside or adapt
// there, from the runtime's one detection (runtime/sanitizers.h: g++'s macros
// and clang's __has_feature). The test programs, the server and the tools
// are built with the same flags, so what a test program knows of itself
// holds for every binary it starts.
#pragma once

#include "runtime/sanitizers.h"

namespace zt {

#if defined(ZOLVA_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(ZOLVA_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr bool kUnderSanitizer = kAddressSanitizer || kThreadSanitizer;

// Memory bounds mean something only without a sanitizer: their shadow memory
// multiplies what every process holds, and takes far more address space
// than any limit a test sets.
constexpr bool kMemoryBoundsHold = !kUnderSanitizer;

}  // namespace zt
