// Small cryptographic helpers shared by the whole server: random tokens,
// SHA-256, PBKDF2 and constant-time comparison of secrets. Hashes come from
// OpenSSL's libcrypto (opened on first use), random bytes from the kernel
// (getrandom).
#pragma once

#include <cstddef>
#include <string>

// n random bytes from the kernel's cryptographic source (random_bytes) as 2n
// lower-case hexadecimal characters.
std::string random_hex(size_t n);

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string hex_encode(const unsigned char* data, size_t n);

// Empty once libcrypto is loaded, else the sentence saying why it could not
// be (then sha256_hex throws and pbkdf2_hex gives the empty text). Loads the
// library on the first call.
const std::string& crypto_load_error();

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(const std::string& data);

// SHA-256 of what can be read from fd up to its end, piece by piece, so a
// large file is never held in memory whole; "" when a read fails.
std::string sha256_fd_hex(int fd);

// PBKDF2 with HMAC-SHA256 and a 32-byte derived key, as 64 lower-case
// hexadecimal characters. The salt's bytes are used as given (a stored salt is
// itself hexadecimal text). An iteration count below 1 gives the empty text,
// which matches no stored hash.
std::string pbkdf2_hex(const std::string& password, const std::string& salt, int iterations);

// True when both texts have the same length and the same bytes. Looks at every
// byte whatever the first difference, so timing does not reveal how much of a
// secret was right. Two empty texts are equal.
bool same_secret(const std::string& a, const std::string& b);
