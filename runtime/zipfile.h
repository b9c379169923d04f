// ZIP archives held in memory as one byte string: the central directory (with
// ZIP64 records), names in UTF-8 or code page 437, stored and deflated
// members, CRC-32 checks. Reads what Python's zipfile.ZipFile namelist() and
// read(name) give, with the same error types and texts; and the one writer of
// archives (zipfile_write.cpp): the records every writer shares, and a writer
// of archive files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

// ---- writing

// One member as its local header and its central directory record give it.
struct Entry {
  std::string name;  // UTF-8 (the headers say so)
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;   // bytes stored
  std::uint64_t usize = 0;   // bytes the member stands for
  std::uint64_t offset = 0;  // of the local header, from the start of the archive
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t time = 0;    // DOS time and date
  std::uint16_t date = 0;
};

// The DOS time and date of a moment (seconds since the epoch) in local time;
// a moment before 1980, which DOS cannot say, gives 1980-01-01 00:00.
void dos_time(long mtime, std::uint16_t& time, std::uint16_t& date);

// Appends the local header of e, its name included. With zip64 both sizes
// read 0xFFFFFFFF and the real ones follow in a ZIP64 extra field.
void put_local_header(std::string& out, const Entry& e, bool zip64);
// Appends the central directory record of e, with a ZIP64 extra field when a
// size or the offset needs one; the external attributes say a regular file of
// mode 0644. made_by 0 writes the version needed to extract (2.0, or 4.5 with
// ZIP64) with no host system; a writer that names its host gives the whole
// field (0x031E: Unix, version 3.0, so that unzip applies the mode).
void put_central_record(std::string& out, const Entry& e, std::uint16_t made_by = 0);
// Appends the end of the central directory (count records of `size` bytes
// starting at offset `at`), with the ZIP64 end records first when the count
// or the offset needs them.
void put_end_records(std::string& out, std::uint64_t count, std::uint64_t size, std::uint64_t at);

// Writes an archive file member by member. Any failure to write is an
// OSError naming the archive.
struct ZipWriter {
  std::FILE* out = nullptr;
  std::string path;
  std::vector<Entry> entries;
  std::uint64_t offset = 0;

  // mode: permissions of a new archive file.
  explicit ZipWriter(const std::string& path, unsigned mode = 0644);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // One member of the given bytes, deflated unless that is not smaller (or
  // the member is over 256 MiB), stamped with mtime in local time.
  void add(const std::string& name, const std::string& data, long mtime);
  // Streams the file at `file` into the member `name`, 1 MiB at a time, so
  // memory does not grow with the file. The SHA-1 and size of exactly the
  // bytes stored are returned; a read error is an OSError.
  std::pair<std::string, std::uint64_t> add_file(const std::string& name, const std::string& file, long mtime);
  // The central directory and the end records; the archive is then complete.
  void close();

  // internals shared by add and add_file
  void write(const void* p, std::size_t n);
  void put_local(const Entry& e, bool zip64);
};

}  // namespace vove::zip
