// The binary analyser: loaded files, the analysis result, the format readers
// and the views the "/api/re/" routes answer with. Everything a file holds is
// untrusted: every count, offset and size is checked before use, and every
// loop that a file could multiply is capped, so one crafted file can neither
// crash the server nor hold it for long.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/base.h"

struct HttpRequest;

// The router's entry to this folder: true when the path was this folder's and
// it answered (refusals included), false when nothing was sent.
bool handle_re_api(int fd, const HttpRequest& req);  // "/api/re/"

namespace re {

// The most of a file that is read (768 MiB).
constexpr uint64_t kReadLimit = 805306368;

// One loaded file, immutable once published and shared by the cache and the
// requests that use it.
struct Blob {
  std::string path;
  std::string data;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint64_t dev = 0, ino = 0;
  bool truncated = false;
  // The descriptor the bytes were read through, kept open while the Blob
  // lives (closed by the destructor): the outside programs are handed this
  // very file, never the path opened again, which a link may name by then.
  // -1 for a Blob made in memory.
  int fd = -1;
  // Set by the loader when the bytes count toward the memory budget of
  // loaded files; the destructor gives them back.
  bool counted = false;

  Blob() = default;
  ~Blob();
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // SHA-256 of data, computed once: the bytes never change after loading.
  const std::string& sha256() const;

 private:
  mutable std::once_flag sha_once_;
  mutable std::string sha_;
};
using BlobPtr = std::shared_ptr<const Blob>;

struct Section {
  std::string name;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t vsize = 0;
  std::string flags;
  bool exec = false;
};

struct Symbol {
  std::string name;
  std::string kind;
  std::string bind;
  std::string lib;
  uint64_t addr = 0;
  uint64_t size = 0;
  bool imported = false;
  bool exported = false;
};

struct Report {
  std::string format, kind, arch, os;
  std::string endian = "little";
  std::string language;
  uint32_t bits = 0;
  uint64_t entry = 0;
  bool has_entry = false;
  bool has_image_base = false;
  uint64_t image_base = 0;
  std::vector<Section> sections;
  std::vector<Section> segments;
  std::vector<Symbol> symbols;
  std::vector<std::string> libraries;
  std::vector<std::string> notes;
  std::vector<std::string> findings;
  std::vector<std::string> limitations;
  std::vector<std::string> unknowns;
  std::map<std::string, Json> extra;
  std::map<std::string, Json> mitigations;
};

// Bounds-checked reads: a value that does not lie wholly inside the data reads
// as 0, and offsets near 2^64 never wrap into the data.
struct Rd {
  const std::string& data;
  bool le = true;

  bool fits(uint64_t off, uint64_t n) const { return off <= data.size() && n <= data.size() - off; }
  uint8_t u8(uint64_t off) const { return off < data.size() ? static_cast<uint8_t>(data[off]) : 0; }
  uint16_t u16(uint64_t off) const;
  uint32_t u32(uint64_t off) const;
  uint64_t u64(uint64_t off) const;
  std::string cstr(uint64_t off, size_t max) const;
};

std::string hex(uint64_t value);
Json jstr(std::string_view bytes);
bool starts(std::string_view bytes, std::string_view prefix, uint64_t pos = 0);
std::string flagstr(bool r, bool w, bool x);
// Shannon entropy in bits per byte, rounded to three decimals (0 for none).
double entropy(std::string_view bytes);
// Overflow-free a + b, saturating at the all-ones value.
inline uint64_t sat_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}

// ---------------------------------------------------------------- targets
std::string re_root();
// The file a request names ("path": an upload's "upload:<id>", a path
// relative to "project", opened below the project's root in one step, or an
// absolute path), opened read-only; path is set to the name shown for it.
int open_target(const Json& body, std::string& path);
// The bytes of the file open on fd (which it takes and closes), from the
// cache when the same file is there unchanged.
BlobPtr load(int fd, const std::string& path);
// Stores one upload piece; the answer object of the "upload" route.
Json store_upload(const Json& body);
// Stores extracted bytes under a new upload id; returns (id, stored name).
std::pair<std::string, std::string> store_extracted(const std::string& entry, const std::string& bytes);

// ---------------------------------------------------------------- driver
Report analyse(const Blob& blob, const std::string& arch);

// Readers: each fills the report from the blob.
void parse_elf(const Blob& b, Report& r);
void parse_pe(const Blob& b, Report& r);
void parse_macho_at(const Blob& b, Report& r, uint64_t off);
// A Mach-O CPU type as a name ("x86-64", "arm64"...; "unknown" otherwise).
std::string macho_cpu_name(uint32_t cpu);
void parse_java_class(const Blob& b, Report& r);
void parse_zip(const Blob& b, Report& r);
void parse_asar(const Blob& b, Report& r);
void parse_wasm(const Blob& b, Report& r);
void parse_gguf(const Blob& b, Report& r);
void parse_safetensors(const Blob& b, Report& r);
void parse_sqlite(const Blob& b, Report& r);
void parse_dex(const Blob& b, Report& r);
void parse_pck(const Blob& b, Report& r);
void parse_il2cpp(const Blob& b, Report& r);
void parse_script(const Blob& b, Report& r);
void go_buildinfo(const Blob& b, Report& r);

// ---------------------------------------------------------------- views
// Entropy of section ranges for one request: equal ranges are counted once,
// and the bytes counted are limited to a few passes over the file, so a file
// of thousands of overlapping huge sections costs no more than that.
struct EntropyMemo {
  uint64_t budget = 0;
  std::map<std::pair<uint64_t, uint64_t>, double> done;
  bool exhausted = false;
  explicit EntropyMemo(uint64_t data_len) : budget(sat_mul(data_len, 4) + (1u << 20)) {}
  // nullopt when the budget ran out.
  std::optional<double> of(const std::string& data, uint64_t off, uint64_t n);
};

Json section_json(const Blob& b, const Section& s, EntropyMemo* memo = nullptr);
Json symbol_json(const Symbol& s);
Json overview_json(const Blob& b, const Report& r);
Json json_string_list(const std::vector<std::string>& list);
const Section* section_at(const Report& r, uint64_t off);
uint64_t off_to_va(const Report& r, uint64_t off);
uint64_t va_to_off(const Report& r, uint64_t va);
uint64_t parse_addr(const std::string& text);
const Symbol* find_symbol(const Report& r, const std::string& name);
std::string re_cache_dir(const Blob& b);

// ---------------------------------------------------------------- decompilers' cache
// The most the decompilers' cache folders may hold together (2 GiB); the
// largest file a decompiler may write is an eighth of it (256 MiB).
uint64_t decomp_cache_bound();
uint64_t decomp_file_limit();
// While one lives, the cache folder named by hash (re_cache_dir's last
// component) is in use: eviction leaves it alone. Making one counts as an
// analysis of that file for the order of eviction.
struct CacheUse {
  std::string hash;
  explicit CacheUse(std::string h);
  ~CacheUse();
  CacheUse(const CacheUse&) = delete;
  CacheUse& operator=(const CacheUse&) = delete;
};
// Bytes the cache folder dir holds (links counted as themselves, never
// followed).
uint64_t cache_bytes(const std::string& dir);
// Removes every regular file below dir that reached the file limit (its
// writer was stopped there, so what it holds is cut short); true when there
// was one.
bool drop_files_at_limit(const std::string& dir);
// After a decompiler's run: while the cache holds more than the bound, the
// folders of the least recently analysed files not in use go first. False
// when the folder `keep` alone is still over the bound.
bool evict_decomp_cache(const std::string& keep);

struct Str {
  uint64_t offset = 0;
  std::string text;
  std::string enc;
};
// Calls sink(offset, text, enc) for every run of at least min_len characters,
// in file order, until it has been called max_out times (after the filter).
void scan_strings(std::string_view data, int min_len, const std::string& filter, size_t max_out,
                  const std::function<void(uint64_t, std::string_view, const char*)>& sink);
std::vector<Str> extract_strings(std::string_view data, int min_len, const std::string& filter);
// The tag of a found string, or "".
std::string string_tag(std::string_view text);

std::string which_any(const std::vector<std::string>& names);
Json disasm(const Blob& b, const Report& r, const std::string& target, int count);
Json decompile(const Blob& b, const Report& r, const std::string& target);

// ---------------------------------------------------------------- zip
struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint64_t csize = 0;
  uint64_t usize = 0;
  uint64_t local = 0;  // offset of the local header
};
constexpr size_t kZipMaxEntries = 200000;
std::vector<ZipEntry> zip_entries(const std::string& data, std::string& err);
const ZipEntry* zip_find(const std::vector<ZipEntry>& entries, const std::string& name);
// The entry's bytes, or nothing when it is not stored/deflated, damaged, or
// larger than max. The output grows with the data, whatever size is declared.
std::optional<std::string> zip_read(const std::string& data, const ZipEntry& e, uint64_t max);

// ---------------------------------------------------------------- Android
struct Axml {
  struct Element {
    std::string name, parent;
    std::map<std::string, std::string> attrs;
  };
  std::string xml;
  std::vector<Element> elements;
};
// Android binary XML as indented text and tag records; never fails.
Axml decode_axml(const std::string& bytes);
// The Android step of the ZIP reader: manifest facts, signers, language.
void android_facts(const Blob& b, Report& r, const std::vector<ZipEntry>& entries, bool apk, bool aab,
                   size_t native_libs);

}  // namespace re
