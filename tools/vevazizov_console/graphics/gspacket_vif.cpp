// VIF1 command streams: named commands with their data sizes (UNPACK by the
// STCYCL write-cycle rule), DIRECT payloads decoded as GIF packets.
#include <algorithm>

#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_gspacket {

using console_common::cfmt;

namespace {

// Decodes a VIF1 stream into a list of commands, and the GIF packets inside DIRECT blocks into
// tags. decode_vif reads a 4-byte code, works out how much data follows it and skips that far to
// the next code, so one wrong size would misplace everything after it. For that reason it stops at
// the first unknown, invalid or cut-off command. Commands and tags go to a sink when the caller
// gives one and are stored in the result otherwise. decode_vif_listed uses sinks that hold just
// what a text listing will show.
struct Named {
  int n;
  const char* name;
};
constexpr Named VIF_NAMES[] = {
    {0x00, "NOP"},    {0x01, "STCYCL"}, {0x02, "OFFSET"}, {0x03, "BASE"},   {0x04, "ITOP"},
    {0x05, "STMOD"},  {0x06, "MSKPATH3"}, {0x07, "MARK"}, {0x10, "FLUSHE"}, {0x11, "FLUSH"},
    {0x13, "FLUSHA"}, {0x14, "MSCAL"},  {0x15, "MSCALF"}, {0x17, "MSCNT"},  {0x20, "STMASK"},
    {0x30, "STROW"},  {0x31, "STCOL"},  {0x4A, "MPG"},    {0x50, "DIRECT"}, {0x51, "DIRECTHL"},
};
// Adding or removing a name fails to compile until this count is changed too.
static_assert(sizeof(VIF_NAMES) / sizeof(VIF_NAMES[0]) == 20);

// dma_id_name uses the id as an index, so the entries must stay in id order with no gaps.
constexpr Named DMA_IDS[8] = {{0, "refe"}, {1, "cnt"},  {2, "next"}, {3, "ref"},
                              {4, "refs"}, {5, "call"}, {6, "ret"},  {7, "end"}};

// The UNPACK format name by vn (rows) and vl (columns); nullptr is invalid.
const char* unpack_format(int vn, int vl) {
  static constexpr const char* F[4][4] = {{"S-32", "S-16", "S-8", nullptr},
                                          {"V2-32", "V2-16", "V2-8", nullptr},
                                          {"V3-32", "V3-16", "V3-8", nullptr},
                                          {"V4-32", "V4-16", "V4-8", "V4-5"}};
  // There is no range check: both numbers must be 0 to 3, which the two-bit fields cut out in
  // decode_vif guarantee.
  return F[vn][vl];
}

void count(std::vector<std::pair<std::string, long long>>& counts, const std::string& name) {
  for (auto& c : counts)
    if (c.first == name) {
      ++c.second;
      return;
    }
  // New names go at the end, so the list is in order of first appearance. print_vif relies on that
  // order for equal counts.
  counts.emplace_back(name, 1);
}

}  // namespace

const char* vif_name(int cmd) {
  for (const Named& v : VIF_NAMES)
    if (v.n == cmd) return v.name;
  // UNPACK codes end up here as well. decode_vif tells them from unknown codes by their bits.
  return nullptr;
}

const char* dma_id_name(int id) { return id >= 0 && id < 8 ? DMA_IDS[id].name : nullptr; }

VifResult decode_vif(const std::string& data, bool decode_direct, const Translate& translate, const VifSink& sink,
                     const GifSink& gif_sink) {
  VifResult res;
  auto keep = [&](VifCmd&& c) {
    ++res.total;
    bound_issues(res.issues, res.dropped);
    // With a sink nothing is stored: res.cmds stays empty and res.total is the count to use.
    if (sink)
      sink(c);
    else
      res.cmds.push_back(std::move(c));
  };
  const long long len = (long long)data.size();
  long long pos = 0;
  // Immediate of the last STCYCL, with CL in the low byte and WL in the high byte. Later UNPACK
  // commands need it for their data size.
  std::uint32_t cycle = 0;
  bool stopped = false;
  while (len - pos >= 4) {
    VifCmd c;
    c.off = pos;
    auto tr = translate(pos);
    c.addr = tr.first;
    c.packet = tr.second;
    c.code = console_common::le32(data, std::uint64_t(pos));
    c.irq = c.code >> 31;
    const std::uint32_t imm = c.code & 0xFFFF, num = (c.code >> 16) & 0xFF;
    // The top bit is the interrupt flag and is masked off: code 0x81000101 is STCYCL with irq 1,
    // CL=1 and WL=1.
    const int cmd = int((c.code >> 24) & 0x7F);
    const char* name = vif_name(cmd);
    long long size = 0;
    // UNPACK covers 0x60 to 0x7F, where both of these bits are set. An unnamed code outside that
    // range has no known size, so the next command cannot be found and decoding ends.
    if (!name && (cmd & 0x60) != 0x60) {
      c.cmd = cfmt("UNKNOWN 0x%02X", cmd);
      res.issues.push_back({"error",
                            cfmt("VIF code 0x%08X at stream offset %lld is not a command the VIF knows: the stream "
                                 "is corrupt, or decoding started in the wrong place",
                                 c.code, pos),
                            c.addr});
      keep(std::move(c));
      stopped = true;
      break;
    }
    if (!name) {
      const int vl = cmd & 3, vn = (cmd >> 2) & 3;
      const char* fmt = unpack_format(vn, vl);
      if (!fmt) {
        res.issues.push_back(
            {"error", cfmt("UNPACK with an invalid format (vn=%d vl=%d) at stream offset %lld", vn, vl, pos), c.addr});
        c.cmd = "UNPACK ?";
        keep(std::move(c));
        stopped = true;
        break;
      }
      const long long n = num ? num : 256;
      const long long cl = (cycle & 0xFF) ? (cycle & 0xFF) : 1, wl = cycle >> 8;
      // When WL is above CL, the stream holds only CL vectors for every WL written. CL=2, WL=4 and
      // a count of 10 read 2*2 + min(2, 2) = 6 vectors. CL is at least 1 here, so a WL of 0 takes
      // the first branch and is never a divisor.
      const long long vectors = wl <= cl ? n : cl * (n / wl) + std::min(n % wl, cl);
      const long long per = vl == 3 ? 2 : (vn + 1) * (vl == 0 ? 4 : vl == 1 ? 2 : 1);
      // Data is padded to whole words: five V3-16 vectors take 30 bytes and occupy 32.
      size = (vectors * per + 3) / 4 * 4;
      c.cmd = "UNPACK";
      c.detail = std::string(fmt) + cfmt(" x%lld to VU1 ", n) + hx(imm & 0x3FF, 3) + ((imm & 0x8000) ? " +TOPS" : "") +
                 ((imm & 0x4000) ? " unsigned" : "") + ((cmd & 0x10) ? " masked" : "");
    } else {
      c.cmd = name;
      switch (cmd) {
        case 0x01:
          c.detail = cfmt("CL=%lld WL=%lld", (long long)(imm & 0xFF), (long long)(imm >> 8));
          break;
        case 0x02:
        case 0x03:
        case 0x04:
          c.detail = c.cmd + cfmt("=%lld", (long long)(imm & 0x3FF));
          break;
        case 0x14:
        case 0x15:
          // The immediate counts 8-byte instructions, so 0x10 is shown as byte address 0x0080.
          c.detail = "start VU1 microprogram at " + hx((long long)imm * 8, 4);
          break;
        case 0x4A:
          size = (num ? num : 256) * 8LL;
          c.detail = cfmt("upload %lld VU1 instructions to ", (long long)(num ? num : 256)) + hx((long long)imm * 8, 4);
          if ((pos + 4) % 8 != 0)
            res.issues.push_back(
                {"warning", cfmt("MPG data at stream offset %lld is not 64-bit aligned", pos + 4), c.addr});
          break;
        case 0x20:
          size = 4;
          break;
        case 0x30:
        case 0x31:
          size = 16;
          break;
        case 0x50:
        case 0x51: {
          // An immediate of 0 stands for 65536 quadwords, which is 1 MiB of data.
          const long long q = imm ? imm : 65536;
          size = q * 16;
          c.detail = cfmt("%lld qwords to the GIF (PATH2)", q);
          // The data is what must be aligned, not the code: a DIRECT at offset 12 has its data at
          // 16 and passes.
          if ((pos + 4) % 16 != 0)
            res.issues.push_back({"warning",
                                  c.cmd + cfmt(" data at stream offset %lld is not 128-bit aligned: real hardware "
                                               "expects NOP padding before it, so the stream may be decoded from "
                                               "the wrong place",
                                               pos + 4),
                                  c.addr});
          break;
        }
        default:
          break;
      }
    }
    // Unknown and invalid codes left the loop earlier, so they are in res.total but not in these
    // counts. A cut-off command is in both.
    count(res.counts, c.cmd);
    if (pos + 4 + size > len) {
      res.issues.push_back({"error",
                            c.cmd + cfmt(" at stream offset %lld needs %lld bytes but only %lld are left: the stream "
                                         "ends in the middle of a command",
                                         pos, size, len - pos - 4),
                            c.addr});
      c.truncated = true;
      keep(std::move(c));
      stopped = true;
      break;
    }
    if ((cmd == 0x50 || cmd == 0x51) && decode_direct) {
      GifState fresh;
      // Every block starts with a new state, but the issue list is shared, so the dropped count is
      // carried in here and back out after the block.
      fresh.dropped = res.dropped;
      const long long base = pos + 4;
      res.gif_total += decode_gif_each(
          std::string_view(data).substr(std::size_t(base), std::size_t(size)),
          [&](long long o) { return translate(base + o); }, true, fresh, res.issues, [&](GifTag&& t) {
            // The primitives each block sets, counted as the report shows them.
            for (const Write& w : t.writes)
              if (w.reg == "PRIM") count(res.gif_prims, PRIM_TYPES[w.value & 7]);
            if (gif_sink)
              gif_sink(std::move(t));
            else
              res.gif.push_back(std::move(t));
          });
      res.dropped = fresh.dropped;
    }
    if (cmd == 0x01) cycle = imm;
    keep(std::move(c));
    pos += 4 + size;
  }
  // The loop stopped without stepping over the bad code. Its four bytes are skipped here so that
  // they are not taken for stray ones.
  if (stopped) pos += 4;
  const long long rest = len - pos;
  if (rest >= 1 && rest <= 3) res.issues.push_back({"warning", cfmt("%lld stray bytes at the end of the stream", rest), {}});
  bound_issues(res.issues, res.dropped);
  close_issues(res.issues, res.dropped);
  return res;
}

VifResult decode_vif_listed(const std::string& data, bool decode_direct, const Translate& translate,
                            long long max_lines) {
  std::vector<GifTag> tags;
  const GifSink keep_tags = listed_tags(tags, max_lines);
  long long keep = max_lines;
  if (max_lines < 0) {
    // All but the last few are shown: a first decoding counts them.
    const VifResult counted = decode_vif(data, decode_direct, translate, [](const VifCmd&) {}, [](GifTag&&) {});
    // With 100 commands and max_lines -10 this keeps 90. A limit larger than the total keeps none.
    keep = std::max(0LL, (long long)counted.total + max_lines);
  }
  std::vector<VifCmd> shown;
  VifResult res = decode_vif(
      data, decode_direct, translate,
      [&](const VifCmd& c) {
        if ((long long)shown.size() < keep) shown.push_back(c);
      },
      keep_tags);
  // decode_vif had sinks, so both lists in its result are empty and are filled here. The totals
  // still cover the whole stream.
  res.cmds = std::move(shown);
  res.gif = std::move(tags);
  return res;
}

}  // namespace vevazizov::console_gspacket
