// Which sanitizer this build runs under. The test programs, the server and
// the tools are built with the same flags, so what a test program knows of
// itself holds for every binary it starts. g++ names the sanitizers with
// macros of its own; clang answers __has_feature, which g++ 12 lacks (so
// the test of it stays behind its own #if).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZT_THREAD_SANITIZER 1
#endif
#endif

#if defined(ZT_ADDRESS_SANITIZER) || defined(ZT_THREAD_SANITIZER)
#define ZT_UNDER_SANITIZER 1
#endif

namespace zt {

#if defined(ZT_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(ZT_THREAD_SANITIZER)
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
