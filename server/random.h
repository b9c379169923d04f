// Cryptographic random bytes for tokens, codes and temporary names.
#pragma once

#include <cstddef>

// Fills buf with n bytes from the kernel's random source (getrandom). Never
// returns weak bytes: the process aborts when no random source works at all.
void random_bytes(void* buf, size_t n);
