// Game archives and data files: `qv upk` (LZO-compressed Unreal Engine 3
// packages), `qv vpk` (Valve VPK archives), `qv fastfile` (Call of Duty zones
// and their RawFiles), `qv weapon` (Call of Duty weapon files) and the
// Latin-1 conversions the weapon files need.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vove {
struct Val;
struct Parser;
}  // namespace vove

namespace vevazizov::modder {

// ---- Latin-1 (one byte per code point U+0000..U+00FF) and UTF-8

std::string latin1_to_utf8(const std::string& bytes);
// Raises UnicodeEncodeError for anything beyond U+00FF.
std::string utf8_to_latin1(const std::string& text);
// Without the Latin-1 white space at both ends (0x09-0x0D, 0x1C-0x20, 0x85, 0xA0).
std::string strip_latin1(const std::string& bytes);

// ---- qv upk
namespace upk {

struct Rec {
  std::uint32_t uncompressed_offset = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t compressed_offset = 0;
  std::uint32_t compressed_size = 0;
};

struct ChunkTable {
  std::uint64_t flags_offset = 0;
  std::uint32_t count = 0;
  std::vector<Rec> chunks;
};

extern const char* const DOC;
// The CompressionFlags field and chunk table, found by their shape between
// offsets 64 and 1023; ends the run when none fits.
ChunkTable find_chunk_table(std::string_view data);
// One LZO1X block of known length: true when the stream ended with exactly
// out_len bytes ("input not consumed" in err when bytes followed the end).
bool lzo1x_decompress(const std::string& in, std::string& out, std::size_t out_len, std::string& err);
// The same decoder on raw memory: out holds out_len writable bytes (left as
// they are where the stream writes nothing); produced is the length decoded,
// which differs from out_len only after a stream that ended early.
bool lzo1x_decode(const unsigned char* in, std::size_t n, char* out, std::size_t out_len, std::size_t& produced,
                  std::string& err);
void unpack(const std::string& src, const std::string& dst, bool clear_flags);
void clear_flags(const std::string& path, unsigned long offset);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace upk

// ---- qv vpk
namespace vpk {

struct Entry {
  std::uint32_t archive_index = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::string preload;
};

struct Archive {
  std::string path;
  std::string prefix;
  std::string dir_data;  // the header and the directory tree, no more
  std::uint64_t data_start = 0;
  std::vector<std::pair<std::string, Entry>> entries;
  std::map<std::string, std::size_t> index;
};

extern const char* const DOC;
Archive open_vpk(const std::string& path);
std::string read_entry(const Archive& archive, const std::string& name);
bool safe_rel(const std::string& name);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace vpk

// ---- qv fastfile
namespace fastfile {

struct Zone {
  std::uint32_t version = 0;
  std::string data;
};

// A RawFile found in a zone: its name and where its content lies in the zone
// (records may nest, so contents are kept as views, not copies).
struct RawFile {
  std::string name;
  std::size_t offset = 0;
  std::size_t length = 0;
};

extern const char* const DOC;
// Inflation stops past this many bytes: a zone of zeros compresses 1000:1.
inline constexpr std::uint64_t MAX_ZONE = 1073741824;
Zone decompress_fastfile(const std::string& path);
// zlib.decompress of a zone, ending the run past cap bytes.
std::string inflate_zone(const std::string& compressed, const std::string& name, std::uint64_t cap);
std::vector<RawFile> extract_rawfiles(const std::string& zone);
std::string bytes_lit(const std::string& bytes);
std::string normpath_posix(const std::string& path);
std::string stem_of(const std::string& path);
void list_fastfile(const std::string& path);
void dump_fastfile(const std::string& path, const std::string& out);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace fastfile

// ---- qv weapon
namespace weapon {

struct Weapon {
  std::string header;
  std::vector<std::pair<std::string, std::string>> props;
  std::vector<std::string> order;
};

extern const char* const DOC;
Weapon parse_weapon(const std::string& path);
void put(Weapon& w, const std::string& key, const std::string& value);
void write_weapon(const std::string& path, const Weapon& w);
void get_weapon(const std::string& path, const std::string& key);
void set_weapon(const std::string& path, const std::vector<std::string>& updates, const std::string& out,
                bool in_place);
void clone_weapon(const std::string& src, const std::string& dst, const vove::Val& damage, const vove::Val& clip,
                  const vove::Val& ammo, bool explosive);
void diff_weapons(const std::string& file1, const std::string& file2);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace weapon

}  // namespace vevazizov::modder
