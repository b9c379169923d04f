// The console graphics tools: zovedaz-arozavur/gspacket (DMA chains, VIF1
// streams and GIF packets in a RAM dump) and zovedaz-arozavur/voz2 (VOZ2
// textures). What the folder offers the other console tools and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::console_gspacket {

// One finding of a walker or decoder; addr is the guest address it is about.
struct Issue {
  std::string severity;  // "error", "warning" or "note"
  std::string message;
  std::optional<std::int64_t> addr;
};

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
  std::vector<Upload> uploads;
  std::vector<std::pair<std::string, long long>> prims;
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
  std::vector<std::pair<std::string, long long>> counts;
  std::vector<GifTag> gif;
  std::vector<Issue> issues;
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

std::vector<GifTag> decode_gif(const std::string& data, const Translate& translate, bool in_direct, GifState& state,
                               std::vector<Issue>& issues);
void gs_write(GifState& state, int reg, std::uint64_t value, std::optional<std::int64_t> where,
              std::vector<Write>& writes, std::vector<Issue>& issues);
void close_upload(GifState& state, std::vector<Issue>& issues);
VifResult decode_vif(const std::string& data, bool decode_direct, const Translate& translate);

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
  void value(const std::string& key, const vove::Val& v);
  void list(const std::string& key, std::size_t n, const std::function<vove::Val(std::size_t)>& item);
  void end();
};

void print_vif(const VifResult& res, long long max_lines, bool verbose);
void print_gif(const std::vector<GifTag>& tags, long long max_lines, const GifState& state);
void print_issues(const std::vector<Issue>& issues);
std::string prims_txt(const GifState& state);
bool has_error(const std::vector<Issue>& issues);

int cmd_dma(const vove::Val& args);
int cmd_vif(const vove::Val& args);
int cmd_gif(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::console_gspacket
