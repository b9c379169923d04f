// The console graphics tools: zovedaz-arozavur/gspacket (DMA chains, VIF1
// streams and GIF packets in a RAM dump) and zovedaz-arozavur/voz2 (VOZ2
// textures). What the folder offers the other console tools and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove {
class LockFile;
}

namespace vevazizov::console_gspacket {

// One finding of a walker or decoder; addr is the guest address it is about.
struct Issue {
  std::string severity;  // "error", "warning" or "note"
  std::string message;
  std::optional<std::int64_t> addr;
};

// The most issues one decoding keeps: a 256 MiB stream can raise one or two
// for every 16 bytes, tens of millions of records. Past it issues are only
// counted, by severity, and one closing issue of the most severe kind says
// how many were left out, so the exit status stays as it would be.
constexpr std::size_t kMaxIssues = 100000;
constexpr std::size_t kMaxUploads = 100000;
struct Dropped {
  long long error = 0, warning = 0, note = 0;
};
// Counts and drops what lies past kMaxIssues.
void bound_issues(std::vector<Issue>& issues, Dropped& dropped);
// The closing issue of what was dropped, when anything was.
void close_issues(std::vector<Issue>& issues, Dropped& dropped);

// A RAM dump held whole; base is the guest address of its first byte.
struct Dump {
  std::string bytes;
  std::int64_t base = 0;
  static Dump load(const std::string& path, long long base);
  // All n bytes at the guest address, or nothing; never cut short.
  std::optional<std::string> read(long long addr, long long n) const;
};

struct Region {
  std::int64_t start = 0;
  std::string bytes;
};

// A guest address reduced to its RDRAM address (uncached and kernel views).
std::int64_t phys(std::int64_t addr);
// "0x" and upper-case hex digits, the sign after the prefix: hx(-0x1A, 4) = 0x-01A.
std::string hx(long long value, int width);
// "0x" and at least `digits` upper-case hex digits of an unsigned value.
std::string hxu(unsigned long long value, int digits);
vove::Val parse_int_arg(const std::string& text);
Region region(const Dump& dump, const vove::Val& args);

// Stream offset -> (guest address, DMA packet index).
using Translate = std::function<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>(long long)>;

struct Write {
  std::string reg;
  std::uint64_t value = 0;
  std::string detail;
};

struct GifTag {
  std::int64_t off = 0;
  std::optional<std::int64_t> addr, packet;
  std::int64_t nloop = 0, eop = 0;
  std::string flg;
  std::int64_t nreg = 0;
  std::vector<std::string> regs;
  std::vector<Write> writes;
  bool truncated = false;
  std::optional<std::int64_t> bytes;
};

struct Upload {
  std::int64_t dbp = 0;
  std::string psm;
  std::int64_t width = 0, height = 0, bytes = 0;
};

// The GS state that outlives one tag: the image upload in progress and the
// primitives set.
struct GifState {
  std::optional<std::uint64_t> bitbltbuf, trxreg;
  std::int64_t remaining = 0;
  bool open = false;
  std::optional<std::int64_t> where;
  // The first kMaxUploads uploads set up; the rest are only counted (one
  // 16-byte TRXDIR write sets one up, so a stream can hold millions).
  std::vector<Upload> uploads;
  long long uploads_dropped = 0;
  std::vector<std::pair<std::string, long long>> prims;
  Dropped dropped;  // issues past kMaxIssues
  void count_prim(const std::string& name);
};

struct VifCmd {
  std::int64_t off = 0;
  std::optional<std::int64_t> addr, packet;
  std::uint32_t code = 0;
  std::int64_t irq = 0;
  std::string cmd, detail;
  bool truncated = false;
};

struct VifResult {
  std::vector<VifCmd> cmds;
  std::size_t total = 0;  // commands decoded, also those not kept in cmds
  std::vector<std::pair<std::string, long long>> counts;
  std::vector<GifTag> gif;
  std::size_t gif_total = 0;  // tags inside DIRECT blocks, also those not kept in gif
  // The primitives those tags set, each DIRECT block decoded on its own.
  std::vector<std::pair<std::string, long long>> gif_prims;
  std::vector<Issue> issues;
  Dropped dropped;
};

// The constant tables, by number; nullptr for a number they do not hold.
const char* dma_id_name(int id);
const char* vif_name(int cmd);
const char* gs_reg_name(int reg);
// The PSM name and bits per pixel of a format code; nullptr when unknown.
const char* psm_entry(int code, int* bits);
extern const char* const PRIM_TYPES[8];

std::string psm_name(unsigned long long code);
std::string reg_detail(int reg, unsigned long long value);

// Given each GIF tag as it is decoded, in stream order, instead of keeping
// it: a 256 MiB stream of zeros is 16 million tags of sixteen registers each.
using GifSink = std::function<void(GifTag&&)>;
// The number of tags; each goes to sink.
std::size_t decode_gif_each(std::string_view data, const Translate& translate, bool in_direct, GifState& state,
                            std::vector<Issue>& issues, const GifSink& sink);
std::vector<GifTag> decode_gif(std::string_view data, const Translate& translate, bool in_direct, GifState& state,
                               std::vector<Issue>& issues);
// A sink for a text report of at most max_lines lines: keeps the tags it can
// show, each with the writes it can show (none for a negative max_lines,
// which shows none).
GifSink listed_tags(std::vector<GifTag>& kept, long long max_lines);
void gs_write(GifState& state, int reg, std::uint64_t value, std::optional<std::int64_t> where,
              std::vector<Write>& writes, std::vector<Issue>& issues);
void close_upload(GifState& state, std::vector<Issue>& issues);
// Given each command as it is decoded, in stream order, instead of keeping
// it in `cmds`: a 256 MiB stream of NOPs is 67 million commands, far more
// than memory holds as records.
using VifSink = std::function<void(const VifCmd&)>;
// With gif_sink, the tags inside DIRECT blocks go to it instead of `gif`.
VifResult decode_vif(const std::string& data, bool decode_direct, const Translate& translate,
                     const VifSink& sink = nullptr, const GifSink& gif_sink = nullptr);
// For a text report of at most max_lines commands and tags: only those are
// kept (for a negative max_lines, which shows all commands but the last few
// and no tag, a first decoding counts the commands).
VifResult decode_vif_listed(const std::string& data, bool decode_direct, const Translate& translate,
                            long long max_lines);

// The DMA walk: one packet per tag, the bytes the channel sends, and where
// each piece of that stream came from.
struct Packet {
  std::int64_t index = 0, tag = 0;
  std::string id;
  std::int64_t qwc = 0, addr = 0, spr = 0, irq = 0, pce = 0, data = 0;
  std::uint32_t vif[2] = {0, 0};
};
struct Segment {
  std::int64_t off = 0, len = 0, addr = 0, packet = 0;
};
struct Chain {
  std::vector<Packet> packets;
  std::string stream;
  std::vector<Segment> segments;
  std::vector<Issue> issues;
};
// The most a walk sends before it stops: a loop-free chain of ref tags can
// otherwise resend the same megabyte ten thousand times.
constexpr long long kMaxStream = 268435456;
Chain walk_dma(const Dump& dump, long long tag, bool tte, bool tie, long long max_tags);
// The segment holding stream offset o, found by binary search (the segments
// are sorted and contiguous); -1 when none holds it.
long long segment_at(const std::vector<Segment>& segments, long long o);

vove::Val vif_cmd_json(const VifCmd& cmd);
vove::Val gif_tag_json(const GifTag& tag);
vove::Val vif_json(const std::vector<VifCmd>& cmds);
vove::Val gif_json(const std::vector<GifTag>& tags);
vove::Val issues_json(const std::vector<Issue>& issues);
vove::Val counts_json(const std::vector<std::pair<std::string, long long>>& counts);
void print_doc(const vove::Val& doc);
// Writes a document (indent 1) one member at a time; long lists go out one
// element at a time, each built only when it is written.
struct DocWriter {
  bool first = true;
  std::size_t items = 0;
  void value(const std::string& key, const vove::Val& v);
  void list(const std::string& key, std::size_t n, const std::function<vove::Val(std::size_t)>& item);
  // A list whose length is not known before its end: open, items, close.
  void open_list(const std::string& key);
  void item(const vove::Val& v);
  void close_list();
  void end();
};

void print_vif(const VifResult& res, long long max_lines, bool verbose);
void print_gif(const std::vector<GifTag>& tags, long long max_lines, const GifState& state);
// The same for the first of `total` tags, kept by listed_tags.
void print_gif(const std::vector<GifTag>& kept, std::size_t total, long long max_lines, const GifState& state);
void print_issues(const std::vector<Issue>& issues);
std::string prims_txt(const GifState& state);
bool has_error(const std::vector<Issue>& issues);

int cmd_dma(const vove::Val& args);
int cmd_vif(const vove::Val& args);
int cmd_gif(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::console_gspacket

namespace vevazizov::console_voz2 {

// The VOZ2 magic and the separator of relative paths in walk().
extern const char MAGIC[5];
extern const char SEP[2];

[[noreturn]] void fail(const std::string& message);

struct Header {
  std::int32_t version = 0, align = 16, count = 0;
  std::int64_t end = 0;
};

struct Level {
  std::int64_t offset = 0, width = 0, height = 0, size = 0;
};

struct Picture {
  std::int64_t index = 0, offset = 0, total_size = 0, clut_size = 0, image_size = 0;
  std::int32_t header_size = 0, clut_colors = 0, pict_format = 0, mipmaps = 1, clut_type = 0, image_type = 0;
  std::int32_t width = 0, height = 0;
  std::uint64_t tex0 = 0, tex1 = 0;
  std::uint32_t texa = 0, texclut = 0;
  std::int32_t bpp = 0;
  bool indexed = false;
  std::int64_t image_offset = 0, clut_offset = 0;
  std::int32_t clut_bits = 0, palette_size = 0;
  bool csm1 = false;
  std::int32_t palettes = 0;
  std::vector<Level> levels;
};

// Pixels as colour words 0xRRGGBBAA; indexed images also keep their palette
// indices and palette.
struct Image {
  std::int64_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  bool indexed = false;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> palette;
};

std::pair<Header, std::vector<Picture>> parse_voz2(const std::string& data, std::int64_t start, const std::string& name);
std::string read_file(const std::string& path, const std::string& what);
// For a command that writes its result over the file it reads (--force onto
// itself): the lock beside that file, taken before the read and held until
// it goes after the rename, so that runs at once each keep the others'
// pictures. Past ten seconds of waiting the command is refused. Nothing is
// held for a path that is not a file; the read then reports it.
vove::LockFile hold_in_place(const std::string& path, const std::string& command);
void walk(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>& out);
bool tm2_name(const std::string& name);
std::string splitext0(const std::string& path);
std::string bytes_repr(const std::string& bytes);
const char* image_type_name(int image_type);

vove::Val tex0_fields(std::uint64_t tex0);
std::string psm_name(std::uint32_t value);
vove::Val pic_info(const Picture& picture);

std::vector<std::uint32_t> read_raw(const std::string& data, const Picture& picture, int level);
std::vector<std::uint32_t> decode_colors(const std::string& bytes, int bits, long long count, int opaque);
std::vector<std::uint32_t> palette(const std::string& data, const Picture& picture, long long number);
Image decode_picture(const std::string& data, const Picture& picture, int level, long long palette_number);

extern const char PNG_SIG[9];
std::string chunk(const std::string& type, const std::string& data);
std::string encode_png(const Image& image, bool as_palette);
Image decode_png(const std::string& bytes, const std::string& name);

struct Quant {
  std::vector<std::uint32_t> colours;
  std::vector<std::pair<std::uint32_t, long long>> box_of;  // sorted by colour
  long long box(std::uint32_t colour) const;
};
Quant median_cut(const std::vector<std::pair<std::uint32_t, long long>>& histogram, long long n);
void write_level(std::string& bytes, const Picture& picture, int level, const std::vector<std::uint32_t>& values);
std::vector<std::uint32_t> nearest_level(const std::vector<std::uint32_t>& values, long long W, long long H, long long w,
                                         long long h);
std::pair<std::string, std::vector<std::string>> rebuild(const std::string& data, const Picture& picture,
                                                         const Image& image, long long palette, bool quantize,
                                                         bool keep_mips);

std::pair<std::int64_t, bool> hex_int(const std::string& text);

int cmd_info(const vove::Val& args);
int cmd_topng(const vove::Val& args);
int cmd_frompng(const vove::Val& args);
int cmd_scan(const vove::Val& args);
int cmd_insert(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_voz2
