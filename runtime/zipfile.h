// ZIP archives held in memory as one byte string: the central directory (with
// ZIP64 records), names in UTF-8 or code page 437, stored and deflated
// members, CRC-32 checks. Reads what Python's zipfile.ZipFile namelist() and
// read(name) give, with the same error types and texts. Writing archives lives
// with the tools that write them; they share crc32() from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errors.h"

namespace vove::zip {

// zipfile.BadZipFile (also raised by gunzip for a damaged gzip container).
struct BadZipFile : PyErr {
  explicit BadZipFile(const std::string& message) : PyErr("zipfile.BadZipFile", message) {}
};

// The CRC-32 of ZIP, gzip and PNG (reflected polynomial 0xEDB88320, register
// starting at all ones, result complemented); 0 for no bytes.
std::uint32_t crc32(const std::string& data);
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc = 0);

// One central-directory entry.
struct Member {
  std::string filename;             // UTF-8; code page 437 decoded unless flag bit 11
  std::uint16_t compress_type = 0;  // 0 stored, 8 deflated
  std::uint16_t flag_bits = 0;      // bit 0 encrypted, bit 11 UTF-8 name
  std::uint32_t CRC = 0;
  std::uint64_t compress_size = 0;
  std::uint64_t file_size = 0;
  std::uint64_t header_offset = 0;  // of the local header, from the start of the bytes
};

// The little-endian value of the n bytes at offset (0 when n < 1; n at most 8).
// Raises BadZipFile "Truncated file header" for bytes past the end.
std::uint64_t le(const std::string& zip, std::uint64_t offset, int n);

// The central directory in order. Every offset, size and count comes from the
// archive and is checked against its length before use.
std::vector<Member> members(const std::string& zip);
std::vector<std::string> namelist(const std::string& zip);

// The uncompressed bytes of the first member named `name` (byte for byte).
// Archives from the network should pass a cap: a deflated member that would
// grow past max_out bytes raises instead of exhausting memory.
std::string read(const std::string& zip, const std::string& name,
                 std::uint64_t max_out = UINT64_MAX);

}  // namespace vove::zip
