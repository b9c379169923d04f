// Message digests of byte strings as lower-case hexadecimal, the form of
// Python's hashlib hexdigest(). Computed here, without a crypto library, so
// that tool fingerprints do not depend on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vove {

std::string sha512_hex(const std::string& data);  // 128 hex digits
std::string sha256_hex(const std::string& data);  // 64 hex digits
std::string sha1_hex(const std::string& data);    // 40 hex digits
// MD5 is broken for security; kept for fingerprints that are defined by it
// (a PE file's import hash, say).
std::string md5_hex(const std::string& data);     // 32 hex digits

// SHA-1 fed piece by piece, for files too large to hold: update() any number
// of times, then hex() once. The same digest as sha1_hex of all the pieces.
struct Sha1 {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  unsigned char buf[64] = {};
  std::uint32_t used = 0;     // bytes waiting in buf
  std::uint64_t total = 0;    // bytes hashed so far
  // The compression function over the 64 bytes at p.
  void block(const unsigned char* p);
  void update(const void* data, std::size_t n);
  // Pads, finishes and gives the 40 hex digits; the state is spent.
  std::string hex();
};

// SHA-256 fed piece by piece, as Sha1 above: update() any number of times,
// then hex() once.
struct Sha256 {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char buf[64] = {};
  std::uint32_t used = 0;
  std::uint64_t total = 0;
  void block(const unsigned char* p);
  void update(const void* data, std::size_t n);
  std::string hex();
};

}  // namespace vove
