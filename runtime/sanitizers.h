// Whether this build runs under AddressSanitizer or ThreadSanitizer. g++ says
// so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang 14 defines
// neither and answers only through __has_feature. Code that steps aside for
// the sanitizers (its own allocator, an exit that skips the leak check) asks
// these instead.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLVA_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZOLVA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOLVA_TSAN 1
#endif
#endif
