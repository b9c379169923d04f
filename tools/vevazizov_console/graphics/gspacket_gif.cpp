// GIF packets: tags, the register writes that matter for finding rendering
// faults, GS register details, and image uploads measured against TRXREG.
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_gspacket {

using console_common::cfmt;

namespace {

struct Named {
  int n;
  const char* name;
};

constexpr Named GS_REGS[] = {
    {0x00, "PRIM"},       {0x01, "RGBAQ"},      {0x02, "ST"},         {0x03, "UV"},         {0x04, "XYZF2"},
    {0x05, "XYZ2"},       {0x06, "TEX0_1"},     {0x07, "TEX0_2"},     {0x08, "CLAMP_1"},    {0x09, "CLAMP_2"},
    {0x0A, "FOG"},        {0x0C, "XYZF3"},      {0x0D, "XYZ3"},       {0x14, "TEX1_1"},     {0x15, "TEX1_2"},
    {0x16, "TEX2_1"},     {0x17, "TEX2_2"},     {0x18, "XYOFFSET_1"}, {0x19, "XYOFFSET_2"}, {0x1A, "PRMODECONT"},
    {0x1B, "PRMODE"},     {0x1C, "TEXCLUT"},    {0x22, "SCANMSK"},    {0x34, "MIPTBP1_1"},  {0x35, "MIPTBP1_2"},
    {0x36, "MIPTBP2_1"},  {0x37, "MIPTBP2_2"},  {0x3B, "TEXA"},       {0x3D, "FOGCOL"},     {0x3F, "TEXFLUSH"},
    {0x40, "SCISSOR_1"},  {0x41, "SCISSOR_2"},  {0x42, "ALPHA_1"},    {0x43, "ALPHA_2"},    {0x44, "DIMX"},
    {0x45, "DTHE"},       {0x46, "COLCLAMP"},   {0x47, "TEST_1"},     {0x48, "TEST_2"},     {0x49, "PABE"},
    {0x4A, "FBA_1"},      {0x4B, "FBA_2"},      {0x4C, "FRAME_1"},    {0x4D, "FRAME_2"},    {0x4E, "ZBUF_1"},
    {0x4F, "ZBUF_2"},     {0x50, "BITBLTBUF"},  {0x51, "TRXPOS"},     {0x52, "TRXREG"},     {0x53, "TRXDIR"},
    {0x54, "HWREG"},      {0x60, "SIGNAL"},     {0x61, "FINISH"},     {0x62, "LABEL"},
};
// Adding or removing a row in GS_REGS needs this count changed with it, or the build stops here.
static_assert(sizeof(GS_REGS) / sizeof(GS_REGS[0]) == 54);

// bits is what one pixel takes in an upload, not in GS memory: PSMCT24 sends 24 bits though each
// pixel sits in a 32-bit word, and PSMT8H sends 8. gs_write relies on this for the expected size.
struct Psm {
  int code;
  const char* name;
  int bits;
};
constexpr Psm PSM[] = {
    {0x00, "PSMCT32", 32}, {0x01, "PSMCT24", 24}, {0x02, "PSMCT16", 16}, {0x0A, "PSMCT16S", 16},
    {0x13, "PSMT8", 8},    {0x14, "PSMT4", 4},    {0x1B, "PSMT8H", 8},   {0x24, "PSMT4HL", 4},
    {0x2C, "PSMT4HH", 4},  {0x30, "PSMZ32", 32},  {0x31, "PSMZ24", 24},  {0x32, "PSMZ16", 16},
    {0x3A, "PSMZ16S", 16},
};

// Indexed by the two-bit FLG field, so all four values have a name.
constexpr const char* GIF_FLG[4] = {"PACKED", "REGLIST", "IMAGE", "DISABLED"};
// Indexed by a four-bit register descriptor. Up to 0xD these agree with the GS register numbers,
// which lets decode_gif_each pass a descriptor to gs_write as the register.
constexpr const char* GIF_DESC[16] = {"PRIM",    "RGBAQ",   "ST",  "UV",         "XYZF2", "XYZ2",  "TEX0_1", "TEX0_2",
                                      "CLAMP_1", "CLAMP_2", "FOG", "(reserved)", "XYZF3", "XYZ3",  "A+D",    "NOP"};

// Builds the value from the highest byte down. The cast to an unsigned byte matters: a plain char
// of 0x80 or more could be sign-extended and set all the bits above it. Nothing is checked here,
// so the caller must have 8 bytes from p on.
std::uint64_t le64(std::string_view b, std::size_t p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | std::uint8_t(b[p + i]);
  return v;
}

// Both ends are included, so 14 to 19 is a 6-bit field. A full 64-bit range must not be asked for,
// as the mask would need a shift by 64, which C++ leaves undefined.
std::uint64_t bits(std::uint64_t v, int lo, int hi) { return (v >> lo) & ((std::uint64_t(1) << (hi - lo + 1)) - 1); }

std::string where_text(const std::optional<std::int64_t>& where) { return where ? hx(*where, 8) : "?"; }

}  // namespace

const char* const PRIM_TYPES[8] = {"point",          "line",         "line strip", "triangle",
                                   "triangle strip", "triangle fan", "sprite",     "PROHIBITED"};

const char* gs_reg_name(int reg) {
  for (const Named& r : GS_REGS)
    if (r.n == reg) return r.name;
  return nullptr;
}

// bpp may be null when only the name is wanted, and is left untouched when the code is unknown.
// Callers tell that case by the null return.
const char* psm_entry(int code, int* bpp) {
  for (const Psm& p : PSM)
    if (p.code == code) {
      if (bpp) *bpp = p.bits;
      return p.name;
    }
  return nullptr;
}

std::string psm_name(unsigned long long code) {
  const char* name = psm_entry(int(code), nullptr);
  return name ? name : cfmt("PSM 0x%02llX?", code);
}

// digits is a minimum width: 0x1F with 4 digits gives 0x001F, while a longer value is kept whole.
std::string hxu(unsigned long long value, int digits) {
  std::string d = cfmt("%llX", value);
  while (int(d.size()) < digits) d.insert(d.begin(), '0');
  return "0x" + d;
}

// Splits a register value into its fields for reading. It only formats and keeps no state; a
// register without a case gives an empty string.
std::string reg_detail(int reg, unsigned long long v) {
  static constexpr const char* D[4] = {"host -> GS (upload)", "GS -> host (download)", "GS -> GS (copy)", "off"};
  using ull = unsigned long long;
  switch (reg) {
    case 0x00: {
      // For 0x54 the low three bits are 4, a triangle strip, and bits 4 and 6 are set, which gives
      // "triangle strip textured blended".
      std::string t = PRIM_TYPES[v & 7];
      if (v & 0x10) t += " textured";
      if (v & 0x40) t += " blended";
      if (v & 0x200) t += " context 2";
      return t;
    }
    case 0x06:
    case 0x07:
      // Width and height are stored as powers of two, so a field of 8 prints as 256. The height
      // field spans bits 30 to 33, across the two 32-bit halves, so the value must be handled as
      // one 64-bit number.
      return "TBP0=" + hxu(bits(v, 0, 13), 4) + cfmt(" TBW=%llu ", ull(bits(v, 14, 19))) + psm_name(bits(v, 20, 25)) +
             cfmt(" %llux%llu CBP=", ull(1) << bits(v, 26, 29), ull(1) << bits(v, 30, 33)) + hxu(bits(v, 37, 50), 4) +
             " CPSM=" + psm_name(bits(v, 51, 54)) + cfmt(" CSM=%llu", ull(bits(v, 55, 55)));
    case 0x40:
    case 0x41:
      return cfmt("x %llu..%llu y %llu..%llu", ull(bits(v, 0, 10)), ull(bits(v, 16, 26)), ull(bits(v, 32, 42)),
                  ull(bits(v, 48, 58)));
    case 0x4C:
    case 0x4D:
      return "FBP=" + hxu(bits(v, 0, 8), 3) + cfmt(" FBW=%llu ", ull(bits(v, 16, 21))) + psm_name(bits(v, 24, 29)) +
             " FBMSK=" + hxu(bits(v, 32, 63), 8);
    case 0x4E:
    case 0x4F:
      // ZBUF holds only the low four bits of the depth format. Setting 0x30 gives the code used in
      // the PSM table: 0xA becomes 0x3A, PSMZ16S.
      return "ZBP=" + hxu(bits(v, 0, 8), 3) + " " + psm_name(bits(v, 24, 27) | 0x30) +
             cfmt(" ZMSK=%llu", ull(bits(v, 32, 32)));
    case 0x50:
      return "SBP=" + hxu(bits(v, 0, 13), 4) + cfmt(" SBW=%llu ", ull(bits(v, 16, 21))) + psm_name(bits(v, 24, 29)) +
             " -> DBP=" + hxu(bits(v, 32, 45), 4) + cfmt(" DBW=%llu ", ull(bits(v, 48, 53))) +
             psm_name(bits(v, 56, 61));
    case 0x51:
      return cfmt("src %llu,%llu dst %llu,%llu", ull(bits(v, 0, 10)), ull(bits(v, 16, 26)), ull(bits(v, 32, 42)),
                  ull(bits(v, 48, 58)));
    case 0x52:
      return cfmt("%llux%llu", ull(bits(v, 0, 11)), ull(bits(v, 32, 43)));
    case 0x53:
      return D[v & 3];
    default:
      return "";
  }
}

// A linear search over a list rather than a map keeps the primitives in the order they were first
// seen. The names come from PRIM_TYPES, so there are at most eight entries from gs_write.
void GifState::count_prim(const std::string& name) {
  for (auto& p : prims)
    if (p.first == name) {
      ++p.second;
      return;
    }
  prims.emplace_back(name, 1);
}

// Ends the current upload and warns if data is still owed. An upload that was filled or overrun
// has already been marked closed by the decoder, so it is not reported a second time.
void close_upload(GifState& state, std::vector<Issue>& issues) {
  if (state.open && state.remaining != 0)
    issues.push_back({"warning",
                      "image upload started at " + where_text(state.where) +
                          cfmt(" is %lld bytes short of its TRXREG size: the texture will be incomplete",
                               (long long)state.remaining),
                      state.where});
  state.open = false;
}

// Every decoded register write goes through here. It is added to writes with its details, and the
// few registers that affect later decoding also update state. Uploads follow from three of them:
// BITBLTBUF and TRXREG are only remembered, and TRXDIR starts the transfer with whatever they last
// held, so a second upload may reuse both.
void gs_write(GifState& state, int reg, std::uint64_t value, std::optional<std::int64_t> where,
              std::vector<Write>& writes, std::vector<Issue>& issues) {
  const char* known = gs_reg_name(reg);
  writes.push_back({known ? known : cfmt("reg 0x%02X?", reg), value, reg_detail(reg, value)});
  if (!known) issues.push_back({"warning", cfmt("write to an unknown GS register 0x%02X", reg), where});
  switch (reg) {
    case 0x00:
      state.count_prim(PRIM_TYPES[value & 7]);
      if ((value & 7) == 7) issues.push_back({"error", "PRIM type 7 is prohibited on the GS", where});
      break;
    case 0x50:
      state.bitbltbuf = value;
      break;
    case 0x52:
      state.trxreg = value;
      break;
    case 0x53: {
      // This comes before the checks below because a new TRXDIR ends the upload in progress
      // whatever its direction, even when no new one can be set up.
      close_upload(state, issues);
      // Only direction 0, host to GS, is fed by IMAGE data. Without both earlier registers the
      // size cannot be worked out, so no upload is opened.
      if ((value & 3) != 0 || !state.bitbltbuf || !state.trxreg) break;
      int bpp = 0;
      const char* name = psm_entry(int(bits(*state.bitbltbuf, 56, 61)), &bpp);
      if (!name || bpp == 0) break;
      const std::int64_t w = std::int64_t(bits(*state.trxreg, 0, 11)), h = std::int64_t(bits(*state.trxreg, 32, 43));
      // Bits are rounded up to whole bytes. A 64x64 image at 4 bits per pixel is 16384 bits, and
      // (16384 + 7) / 8 gives 2048 bytes.
      const std::int64_t expected = (w * h * bpp + 7) / 8;
      state.remaining = expected;
      state.open = true;
      state.where = where;
      // The cap limits only the list. remaining and open are set before it, so an upload that is
      // not listed is still measured.
      if (state.uploads.size() < kMaxUploads)
        state.uploads.push_back({std::int64_t(bits(*state.bitbltbuf, 32, 45)), name, w, h, expected});
      else
        ++state.uploads_dropped;
      break;
    }
    default:
      break;
  }
}

// Steps through data tag by tag, handing each finished tag to sink and returning how many there
// were. state carries registers and the open upload from one call to the next, so one GifState
// must serve all pieces of a stream, in order. With in_direct set, data is one DIRECT block of a
// longer stream and the end checks are left out.
std::size_t decode_gif_each(std::string_view data, const Translate& translate, bool in_direct, GifState& state,
                            std::vector<Issue>& issues, const GifSink& sink) {
  std::size_t tags = 0;
  // What the closing checks need of the last tag, which the sink has taken.
  std::int64_t last_eop = 1;
  std::optional<std::int64_t> last_addr;
  auto give = [&](GifTag&& t) {
    ++tags;
    // These fields are copied before the move, after which t must not be read.
    last_eop = t.eop;
    last_addr = t.addr;
    // Trimming at each tag keeps the issue list from growing with the length of the stream.
    bound_issues(issues, state.dropped);
    sink(std::move(t));
  };
  const long long len = (long long)data.size();
  long long off = 0;
  // Fewer than 16 bytes cannot hold a tag. What is left over is reported after the loop.
  while (len - off >= 16) {
    const std::uint64_t lo = le64(data, std::size_t(off)), hi = le64(data, std::size_t(off) + 8);
    GifTag t;
    t.off = off;
    auto tr = translate(off);
    t.addr = tr.first;
    t.packet = tr.second;
    t.nloop = std::int64_t(bits(lo, 0, 14));
    t.eop = std::int64_t(bits(lo, 15, 15));
    const int flg = int(bits(lo, 58, 59));
    t.flg = GIF_FLG[flg];
    // A NREG field of 0 stands for 16 registers, so nreg is 1 to 16 and is never zero in the
    // modulo below.
    t.nreg = bits(lo, 60, 63) ? std::int64_t(bits(lo, 60, 63)) : 16;
    for (int i = 0; i < t.nreg; ++i) t.regs.push_back(GIF_DESC[(hi >> (4 * i)) & 0xF]);
    // With the PRE bit set, the tag itself carries an 11-bit PRIM value that takes effect before
    // the registers in the body. IMAGE tags do not use it.
    if (bits(lo, 46, 46) && flg != 2) gs_write(state, 0, bits(lo, 47, 57), t.addr, t.writes, issues);
    long long size = 0;
    if (flg == 0)
      size = t.nreg * t.nloop * 16;
    else if (flg == 1)
      size = (t.nreg * t.nloop * 8 + 15) / 16 * 16;
    else
      size = t.nloop * 16;
    if (flg == 3) issues.push_back({"warning", "GIF tag with FLG=3 (disabled): treated as IMAGE", t.addr});
    // The body would run past the end, so none of it is decoded and no later tag can be located.
    // The tag is still handed on, marked as truncated. Inside a DIRECT block this is only a note,
    // since the data may go on in the next one.
    if (off + 16 + size > len) {
      t.truncated = true;
      issues.push_back({in_direct ? "note" : "error",
                        t.flg + cfmt(" GIF packet needs %lld bytes but ", size) +
                            (in_direct ? "its DIRECT block" : "the buffer") + cfmt(" has %lld left", len - off - 16) +
                            (in_direct ? " (it may continue in the next DIRECT)" : ""),
                        t.addr});
      give(std::move(t));
      off += 16;
      break;
    }
    const std::size_t body = std::size_t(off) + 16;
    const long long items = t.nloop * t.nreg;
    if (flg == 0) {
      for (long long i = 0; i < items; ++i) {
        // The descriptors repeat for each loop: with nreg 3, item 4 uses descriptor 1.
        const int desc = int((hi >> (4 * (i % t.nreg))) & 0xF);
        const std::uint64_t q = le64(data, body + std::size_t(i) * 16);
        // Only PRIM, A+D and the TEX0 and CLAMP registers are passed on; vertices, colours and the
        // rest are skipped. For A+D the low 8 bytes are the value and byte 8 is the register
        // number, so any GS register can be reached this way.
        if (desc == 0)
          gs_write(state, 0, q & 0x7FF, t.addr, t.writes, issues);
        else if (desc == 0xE)
          gs_write(state, std::uint8_t(data[body + std::size_t(i) * 16 + 8]), q, t.addr, t.writes, issues);
        else if (desc >= 6 && desc <= 9)
          gs_write(state, desc, q, t.addr, t.writes, issues);
      }
    } else if (flg == 1) {
      for (long long i = 0; i < items; ++i) {
        // The same cycle over 8-byte items. REGLIST has no room for a register address, so there
        // is no A+D case.
        const int desc = int((hi >> (4 * (i % t.nreg))) & 0xF);
        const std::uint64_t w = le64(data, body + std::size_t(i) * 8);
        if (desc == 0)
          gs_write(state, 0, w & 0x7FF, t.addr, t.writes, issues);
        else if (desc >= 6 && desc <= 9)
          gs_write(state, desc, w, t.addr, t.writes, issues);
      }
    } else if (!state.open) {
      issues.push_back(
          {"warning", "IMAGE data with no upload set up before it (BITBLTBUF, TRXREG, then TRXDIR=0)", t.addr});
    } else {
      // One upload may be spread over several IMAGE tags, each taking its share: 2048 bytes sent
      // as two tags of 64 qwords go to 1024 and then 0, which closes it. IMAGE data after that
      // counts as having no upload set up.
      state.remaining -= size;
      if (state.remaining < 0) {
        issues.push_back({"warning",
                          "IMAGE data overruns the upload set up at " + where_text(state.where) +
                              cfmt(" by %lld bytes: the wrong TRXREG or pixel format", (long long)-state.remaining),
                          t.addr});
        state.open = false;
      } else if (state.remaining == 0) {
        state.open = false;
      }
    }
    t.bytes = size;
    give(std::move(t));
    off += 16 + size;
  }
  // These checks hold only at the true end of the data. Inside a DIRECT block an upload may go on
  // in the next one, so it is left open in state.
  if (!in_direct) {
    close_upload(state, issues);
    if (off < len) issues.push_back({"warning", cfmt("%lld bytes after the last whole GIF packet", len - off), {}});
    if (tags && last_eop == 0)
      issues.push_back({"note", "the last GIF tag has EOP=0: the packet continues past this buffer", last_addr});
    // The order matters: the list is cut to the cap first, then close_issues adds its summary
    // beyond it. The other way round, the summary itself could be cut.
    bound_issues(issues, state.dropped);
    close_issues(issues, state.dropped);
    // After the cap on issues, so that it is never one of those left out.
    if (state.uploads_dropped)
      issues.push_back({"note",
                        cfmt("%lld more image uploads than the %zu listed: not kept", state.uploads_dropped, kMaxUploads),
                        {}});
  }
  return tags;
}

// Holds every tag with all its writes in memory, so for long streams decode_gif_each with a sink
// is the lighter choice.
std::vector<GifTag> decode_gif(std::string_view data, const Translate& translate, bool in_direct, GifState& state,
                               std::vector<Issue>& issues) {
  std::vector<GifTag> tags;
  decode_gif_each(data, translate, in_direct, state, issues, [&tags](GifTag&& t) { tags.push_back(std::move(t)); });
  return tags;
}

// Makes a sink that keeps the first max_lines tags, each with at most that many writes, and lets
// the rest go. The decoder counts tags before calling it, so totals stay right. The sink holds a
// reference to kept, which must outlive it.
GifSink listed_tags(std::vector<GifTag>& kept, long long max_lines) {
  return [&kept, max_lines](GifTag&& t) {
    if ((long long)kept.size() >= max_lines) return;
    if ((long long)t.writes.size() > max_lines) t.writes.resize(std::size_t(max_lines));
    kept.push_back(std::move(t));
  };
}

// Keeps the earliest kMaxIssues and counts the rest by severity. Once cut, the list is at the cap,
// so calling this again without new issues counts nothing twice.
void bound_issues(std::vector<Issue>& issues, Dropped& dropped) {
  if (issues.size() <= kMaxIssues) return;
  for (std::size_t i = kMaxIssues; i < issues.size(); ++i) {
    const std::string& sev = issues[i].severity;
    if (sev == "error")
      ++dropped.error;
    else if (sev == "warning")
      ++dropped.warning;
    else
      ++dropped.note;
  }
  issues.resize(kMaxIssues);
}

void close_issues(std::vector<Issue>& issues, Dropped& dropped) {
  const long long n = dropped.error + dropped.warning + dropped.note;
  if (n == 0) return;
  // The summary takes the worst severity among those dropped, so an error that was cut still
  // leaves an error in the list.
  issues.push_back({dropped.error ? "error" : dropped.warning ? "warning" : "note",
                    cfmt("%lld more issues not kept (%lld errors, %lld warnings, %lld notes)", n, dropped.error,
                         dropped.warning, dropped.note),
                    {}});
  // The counts are cleared so that a later call does not report the same issues again.
  dropped = Dropped{};
}

}  // namespace vevazizov::console_gspacket
