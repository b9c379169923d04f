// zovedaz-arozavur/widescreen: the 4:3 aspect constants of a game found with
// the float search, their 16:9 values and the words that install them, as a
// report and as a pnach file with one section per try.
#include <sys/stat.h>

#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/tune.h"

namespace vevazizov::console_widescreen {

using console_common::a08;
using console_common::bits_of_float;
using console_common::cfmt;
using console_common::float_of_bits;
using console_common::InputError;
using console_tune::Elf;
using console_tune::fmt;
using console_tune::Hit;
using vove::Val;

// One hit together with the change that would make it 16:9. candidates() fills it, and pnach_text
// and cmd_scan just read it.
struct Cand {
  Hit hit;
  // The value the game would really get. It differs from the exact 16:9 value when a lone lui
  // forces rounding.
  double wide_value = 0;
  // The float32 pattern of the exact 16:9 value, left as it is when wide_value is replaced by a
  // rounded one.
  long long wide_bits = 0;
  std::vector<std::string> notes;
  // Pairs of address and new 32-bit word: one for a data hit, up to two for a constant built in
  // code.
  std::vector<std::pair<long long, long long>> words;
  // One line per entry of words, in the same order.
  std::vector<std::string> pnach;
};

namespace {

// A known ratio and the factor that takes it from 4:3 to 16:9. 16/9 divided by 4/3 is 4/3, so a
// width/height ratio grows by 4/3 and its inverse shrinks by 3/4.
struct Aspect {
  const char* name;
  double value, factor;
};
// Rows come in pairs of a ratio and its inverse: 640/448 is 1.428571 and becomes 1.904762, while
// 448/640 is 0.7 and becomes 0.525. The names also serve as keys, because candidates() finds the
// factor by comparing them with the hit's target, so they must stay unique.
const Aspect ASPECTS[8] = {{"4:3 width/height", 4.0 / 3, 4.0 / 3}, {"3:4 height/width", 0.75, 0.75},
                           {"640/448 frame", 640.0 / 448, 4.0 / 3}, {"448/640 frame", 0.7, 0.75},
                           {"512/448 frame", 512.0 / 448, 4.0 / 3}, {"448/512 frame", 0.875, 0.75},
                           {"640/512 PAL frame", 1.25, 4.0 / 3},    {"512/640 PAL frame", 0.8, 0.75}};
// Printed line by line in the report and joined into one string for JSON. The array size must
// match the number of lines, or a null pointer is left at the end.
const char* const HONEST[4] = {
    "These are candidates. The tool cannot know which number is the camera's: many games use 0.75 or",
    "1.3333334 for other things too. Try ONE at a time in PCSX2 (each --out section is one try): the right",
    "one widens the view (more on the sides) instead of stretching or squashing it. Some games need two",
    "values changed together (projection and culling), and 2D menus and HUDs may need their own fix."};


// Text from the ELF (section and file names) that goes into a pnach line:
// a line break or a "]" there would start new lines or end the section
// header, so control characters and "]" become "?".
std::string pnach_safe(const std::string& s) {
  std::string out;
  // Working on code points rather than bytes keeps characters of several bytes whole. A section
  // called "a]b" comes out as "a?b".
  for (std::uint32_t cp : vove::ucase_detail::u32(s)) {
    if (cp < 0x20 || cp == 0x7F || cp == ']') out += '?';
    else vove::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

// Works out the instruction words that make the code at h load the given float32 pattern. Only the
// 16-bit immediates change. The lui comes first in the list, which candidates() relies on when it
// reads the rounded value back. The string is a note for the user and stays empty unless the value
// had to be rounded.
std::pair<std::vector<std::pair<long long, long long>>, std::string> new_words(const Elf& elf, const Hit& h,
                                                                               long long pattern) {
  const std::uint32_t p = std::uint32_t(pattern);
  // The upper half of a lui holds the opcode and the target register. Keeping it means that the
  // patched instruction still loads the same register.
  const std::uint32_t lui_hi = elf.word(h.lui).value_or(0) & 0xFFFF0000u;
  if (h.lo < 0) {
    std::string note;
    std::uint32_t use = p;
    if ((p & 0xFFFF) != 0) {
      // Rounds to the nearest pattern with a zero low half, since lui clears the low 16 bits.
      // Widening 1.25 gives 1.6666666, pattern 0x3FD55555; adding 0x8000 gives 0x3FD5D555, and
      // masking leaves 0x3FD50000, which is 1.6640625.
      use = (p + 0x8000u) & 0xFFFF0000u;
      note = "a lone lui cannot hold " + fmt(float_of_bits(p)) + " exactly: uses " + fmt(float_of_bits(use));
    }
    return {{{h.lui, (long long)(lui_hi | (use >> 16))}}, note};
  }
  const std::uint32_t lo_hi = elf.word(h.lo).value_or(0) & 0xFFFF0000u;
  // addiu sign-extends its immediate, so a low half of 0x8000 or more subtracts from the upper
  // half, which must be one higher to make up for it. For 0x3FE38E39 the lui gets 0x3FE4 with
  // addiu, as 0x3FE40000 - 0x71C7 gives the pattern back. ori does not sign-extend, so there the
  // lui gets 0x3FE3.
  const std::uint32_t up = h.lo_op == "addiu" ? ((p + 0x8000u) >> 16) : (p >> 16);
  // The low instruction keeps its opcode and registers in the same way as the lui. Two immediates
  // can hold a full 32-bit pattern, so no note is needed.
  return {{{h.lui, (long long)(lui_hi | up)}, {h.lo, (long long)(lo_hi | (p & 0xFFFF))}}, ""};
}

std::string how_of(const Cand& c, const std::string& sep) {
  return c.hit.lo < 0 ? "lui" : "lui" + sep + c.hit.lo_op;
}

std::string honest_joined() { return vove::join(std::vector<std::string>(std::begin(HONEST), std::end(HONEST)), " "); }

// Runs one search over the eight ratios and turns each hit into a Cand with its new value, words
// and pnach lines. The order of the search is kept, and the try numbers in the report and in the
// pnach file both follow from it.
std::vector<Cand> candidates(const Elf& elf, long long limit) {
  std::vector<console_tune::Target> targets;
  // The window is 0.05% of the ratio. Around 4/3 that is about 0.00067 to both sides, so a
  // constant typed as 1.333 is found while 1.33 is not.
  for (const Aspect& a : ASPECTS) targets.push_back({a.name, a.value, a.value * 0.0005});
  std::vector<Cand> out;
  for (const Hit& h : console_tune::search(elf, targets, limit)) {
    // Replaced by the factor of the row whose name the hit carries. If a name failed to match, the
    // factor would stay 1 and the value would not change.
    double factor = 1;
    for (const Aspect& a : ASPECTS)
      if (h.target == a.name) factor = a.factor;
    Cand c;
    c.hit = h;
    // Scales the number found in the game, not the one in the table, so 1.333 becomes 1.777333
    // rather than 1.777778. The product is taken in double and rounded to float32 once.
    const float wide = float(factor * h.value);
    c.wide_bits = bits_of_float(wide);
    c.wide_value = wide;
    if (h.kind == "data") {
      c.words = {{h.addr, c.wide_bits}};
    } else {
      // The exact pattern goes in; new_words decides whether the instructions can hold it.
      auto [writes, note] = new_words(elf, h, c.wide_bits);
      for (const auto& w : writes) {
        auto cur = elf.word(w.first);
        // A word that already has the wanted content needs no patch line. When 0.75 is built by
        // lui 0x3F40 and ori 0, the new pattern is 0x3F100000: the ori stays as it is and just the
        // lui is written.
        if (cur && (long long)*cur == w.second) continue;
        c.words.push_back(w);
      }
      if (!note.empty()) {
        c.notes.push_back(note);
        // Rebuilds the float from the immediate of the lui so that the report shows what will be
        // loaded: 0x3FD5 shifted up gives 1.6640625. It reads writes and not c.words, because the
        // loop above may have dropped the entry.
        c.wide_value = float_of_bits(std::uint32_t(writes.front().second & 0xFFFF) << 16);
      }
    }
    // Done last, so the lines match the words that are left after the filter.
    for (const auto& w : c.words) c.pnach.push_back(console_tune::pnach_line(1, w.first, w.second));
    out.push_back(std::move(c));
  }
  return out;
}

// Takes the serial from a boot file name such as SLUS_123.45, joining the digit groups so that the
// result ends in -12345. A name of another form gives nothing, and cmd_scan then shows a <SERIAL>
// placeholder.
std::optional<std::string> serial_from_name(const std::string& name) {
  // Anchored at the start but not at the end, so a suffix after the digits does no harm. The dot
  // is optional, and a hyphen is accepted in place of the underscore.
  vove::re::Match m = vove::re::compile(R"(^([A-Za-z]{4})[_-](\d{3})\.?(\d{2}))").match_at(vove::to_u32(name), 0);
  if (!m.matched) return std::nullopt;
  std::string p;
  for (std::uint32_t cp : vove::ucase_detail::u32(m.group(1))) vove::ucase_detail::map_full(p, cp, 1);
  return p + "-" + m.group(2) + m.group(3);
}

// Writes one section per candidate so that PCSX2 can switch them on one at a time. With no
// candidates the result is just the title and comment lines.
std::string pnach_text(const Elf& elf, const std::vector<Cand>& cands) {
  std::vector<std::string> l = {"gametitle=" + pnach_safe(elf.name) + " widescreen candidates (zovedaz-arozavur widescreen.py)",
                                "comment=Enable ONE section at a time. Each changes one 4:3 value to its 16:9 value.", ""};
  // Counts from 1 in list order, as cmd_scan does, so "try 03" in the report and in the file are
  // the same candidate.
  int n = 0;
  for (const Cand& c : cands) {
    ++n;
    const std::string kind = c.hit.kind == "data" ? "data, " + c.hit.where : "code, " + how_of(c, "+");
    // The where text comes from the ELF and stands inside the brackets of the section header,
    // which is why it goes through pnach_safe.
    l.push_back(cfmt("[Widescreen try %02d: ", n) + fmt(c.hit.value) + " at " + a08(c.hit.addr) + " (" + pnach_safe(kind) +
                ")]");
    l.push_back("author=zovedaz-arozavur widescreen.py");
    l.push_back("description=" + c.hit.target + " " + fmt(c.hit.value) + " -> " + fmt(c.wide_value) +
                ". Right if the view widens without stretching.");
    l.push_back("gsaspectratio=16:9");
    for (const std::string& p : c.pnach) l.push_back(p);
    l.push_back("");
  }
  // The last element is an empty string, so the joined text ends with a line feed.
  return vove::join(l, "\n");
}

// The pnach file is written before the report in both output modes, so a failed write stops the
// command before it claims success. An empty candidate list still writes the file and then returns
// 1.
int cmd_scan(const Val& args) {
  const Elf elf(vove::S(args, "elf"));
  const std::vector<Cand> cands = candidates(elf, vove::to_int(vove::get(args, "limit")));
  // The name PCSX2 expects, made of the serial and the CRC in eight hex digits. It is a hint to
  // the user; the file itself goes to the path given with --out.
  const std::string pname = serial_from_name(elf.name).value_or("<SERIAL>") +
                            cfmt("_%08llX.pnach", (unsigned long long)console_tune::pcsx2_crc(elf.data));
  const Val out = vove::get(args, "out");
  if (!out.is_none()) {
    const std::string path = vove::pystr(out);
    struct stat st{};
    // lstat does not follow links, so a dangling symlink counts as existing too. The test runs
    // before folders are created, and a refusal leaves the disk as it was.
    if (::lstat(path.c_str(), &st) == 0 && !vove::B(args, "force"))
      throw InputError(path + " exists: pass --force to overwrite it");
    const std::string abs = console_common::abspath(path);
    const size_t k = abs.find_last_of("/\\");
    // Creates the parent folder of the output file. When the last slash is at position 0 the
    // parent is the root itself, because substr(0, 0) would give an empty path.
    if (k != std::string::npos) vove::makedirs(k == 0 ? "/" : abs.substr(0, k));
    // Replaced whole through a temporary file: a failed write keeps the
    // user's earlier pnach.
    vove::write_replace(path, pnach_text(elf, cands));
  }
  if (vove::B(args, "json")) {
    Val list = Val::list();
    for (const Cand& c : cands) {
      // Starts from the same object that tune prints for a hit and adds the 16:9 keys to it.
      Val d = console_tune::hit_json(c.hit);
      d.d->set("wide_value", Val(fmt(c.wide_value)));
      d.d->set("wide_bits", Val(a08(c.wide_bits)));
      d.d->set("notes", console_common::str_list(c.notes));
      Val words = Val::list();
      for (const auto& w : c.words)
        words.l->push_back(console_common::dict_of({{"addr", Val(a08(w.first))}, {"new", Val(a08(w.second))}}));
      d.d->set("words", words);
      d.d->set("pnach", console_common::str_list(c.pnach));
      list.l->push_back(d);
    }
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::print(vove::dumps(console_common::dict_of({{"elf", Val(elf.name)},
                                                     {"pcsx2_pnach", Val(pname)},
                                                     {"candidates", list},
                                                     {"honest", Val(honest_joined())},
                                                     {"out", out.is_none() ? Val() : Val(vove::pystr(out))}}),
                            o));
    return cands.empty() ? 1 : 0;
  }
  console_common::say(cfmt("Widescreen candidates in %s: %zu", elf.name.c_str(), cands.size()));
  int n = 0;
  for (const Cand& c : cands) {
    ++n;
    const std::string head = c.hit.kind == "data"
                                 ? "DATA " + a08(c.hit.addr) + "  " + c.hit.where
                                 : "CODE " + a08(c.hit.addr) + "  " + how_of(c, "+") + cfmt(" -> mtc1 $f%d", c.hit.freg);
    console_common::say(cfmt("\ntry %02d  ", n) + head + "   " + fmt(c.hit.value) + " (" + c.hit.target + ") -> " +
                        fmt(c.wide_value));
    // Lists up to four readers and, unlike the tune report, does not count the rest.
    if (c.hit.kind == "data" && !c.hit.read_by.empty()) {
      std::vector<std::string> parts;
      for (size_t i = 0; i < c.hit.read_by.size() && i < 4; ++i)
        parts.push_back(c.hit.read_by[i].insn + " at " + a08(c.hit.read_by[i].at));
      console_common::say("        read by: " + vove::join(parts, ", "));
    }
    for (const std::string& p : c.pnach) console_common::say("        " + p);
    for (const std::string& note : c.notes) console_common::say("        note: " + note);
  }
  vove::print("");
  for (const char* h : HONEST) console_common::say(h);
  if (!out.is_none())
    console_common::say("\nwrote " + vove::pystr(out) + " (one [section] per try). Copy the sections into PCSX2's " +
                        pname);
  else
    console_common::say("\nWrite them as a pnach with --out console/patches/widescreen-try.pnach (PCSX2 wants " +
                        pname + ").");
  console_common::say(
      "Found it? Bake it in with /vovadev-oda (pnach.py toml / override), then stretch the port's output to 16:9 (see "
      "reference/widescreen.md).");
  return cands.empty() ? 1 : 0;
}

// Needs no ELF: prints the table the scan works from and, with --fov, converts one angle. It
// returns 0 in both modes, since there is no search that could come up empty.
int cmd_values(const Val& args) {
  struct Row {
    std::string label, value, bits, wide_value, wide_bits, rule;
  };
  std::vector<Row> rows;
  for (const Aspect& a : ASPECTS) {
    // The wide value is computed in double from the table and rounded once, so 4/3 gives
    // 1.7777778, pattern 0x3FE38E39. Multiplying the already rounded v could end in a different
    // last bit.
    const float v = float(a.value), w = float(a.value * a.factor);
    rows.push_back(Row{a.name, fmt(v), a08(bits_of_float(v)), fmt(w), a08(bits_of_float(w)), a.factor > 1 ? "x4/3" : "x3/4"});
  }
  const Val fov = vove::get(args, "fov");
  double deg = 0, d169 = 0, r43 = 0, r169 = 0;
  // Rounds in decimal by printing to the given number of places and reading the text back.
  // Infinity and NaN pass through unchanged.
  auto round_to = [](double x, int places) {
    return std::isfinite(x) ? std::strtod(vove::fmt_f(x, places).c_str(), nullptr) : x;
  };
  if (!fov.is_none()) {
    deg = vove::to_float(fov);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. At 180 degrees the half angle would be 90, where the tangent has no finite value.
    if (!(deg > 0 && deg < 180)) throw InputError("--fov must be an angle between 0 and 180 degrees");
    const double rad = deg * 0.017453292519943295;
    // The width of the view goes with the tangent of half the angle, so the factor 4/3 applies
    // there and not to the angle. For 90 degrees the tangent is 1, the arctangent of 4/3 is
    // 53.1301, and doubling gives 106.2602 degrees.
    const double at = std::atan(std::tan(0.5 * rad) * (4.0 / 3));
    const double wide_deg = (at + at) * 57.29577951308232;
    d169 = round_to(wide_deg, 4);
    r43 = round_to(rad, 7);
    // Starts from the unrounded degrees; using d169 would add the error of its rounding to four
    // places.
    r169 = round_to(0.017453292519943295 * wide_deg, 7);
  }
  if (vove::B(args, "json")) {
    Val list = Val::list();
    for (const Row& r : rows)
      list.l->push_back(console_common::dict_of({{"label", Val(r.label)},
                                                 {"value", Val(r.value)},
                                                 {"bits", Val(r.bits)},
                                                 {"wide_value", Val(r.wide_value)},
                                                 {"wide_bits", Val(r.wide_bits)},
                                                 {"rule", Val(r.rule)}}));
    // The key is present without --fov as well, with null as its value.
    Val f = fov.is_none() ? Val()
                          : console_common::dict_of({{"horizontal_4_3", Val(deg)},
                                                     {"horizontal_16_9", Val(d169)},
                                                     {"radians_4_3", Val(r43)},
                                                     {"radians_16_9", Val(r169)}});
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::print(vove::dumps(console_common::dict_of({{"aspects", list}, {"fov", f}}), o));
    return 0;
  }
  // The header and the rows go through the same widths, so the columns line up.
  auto line = [](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                 const std::string& e, const std::string& f) {
    return vove::ljust(a, 18) + " " + vove::ljust(b, 13) + " " + vove::ljust(c, 10) + "  ->  " + vove::ljust(d, 12) + " " +
           vove::ljust(e, 10) + "  " + f;
  };
  console_common::say(line("4:3 value", "", "bits", "16:9 value", "bits", "rule"));
  for (const Row& r : rows) console_common::say(line(r.label, r.value, r.bits, r.wide_value, r.wide_bits, r.rule));
  vove::print("\nWidth/height ratios get x4/3, height/width ratios get x3/4. A horizontal projection scale (focal");
  vove::print("length in x) gets x0.75; a vertical one stays. A horizontal FOV angle a becomes 2*atan(tan(a/2)*4/3).");
  if (!fov.is_none())
    console_common::say("\nHorizontal FOV " + fmt(deg) + " deg at 4:3 -> " + vove::float_repr(d169) + " deg at 16:9 (" +
                        vove::float_repr(r43) + " -> " + vove::float_repr(r169) + " radians)");
  return 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "widescreen";
  p.description = "Find a PS2 game's 4:3 aspect and FOV constants and print 16:9 pnach lines to try in PCSX2.";
  p.epilog = "Exit codes: 0 ok, 1 no candidates, 2 bad input.";
  vove::Parser& scan = p.sub("scan");
  scan.help = "list aspect/FOV candidates with 16:9 pnach lines";
  scan.pos("elf").help = "the game's main ELF";
  scan.opt({"--out"}).help = "write a .pnach with one [section] per candidate";
  scan.opt({"--force"}).store_true().help = "overwrite --out if it exists";
  vove::Arg& lim = scan.opt({"--limit"}).def(60);
  lim.type = "int";
  lim.help = "most candidates (default 60)";
  scan.opt({"--json"}).store_true().help = "machine-readable output";
  vove::Parser& values = p.sub("values");
  values.help = "the 4:3 -> 16:9 values and the FOV rule";
  vove::Arg& fov = values.opt({"--fov"});
  fov.type = "float";
  fov.help = "a horizontal FOV in degrees to convert to 16:9";
  values.opt({"--json"}).store_true().help = "machine-readable output";
  // As there are two subcommands, whatever is not scan runs cmd_values. guard reports an
  // InputError, such as a refused overwrite or a bad angle, under the tool's prefix.
  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("widescreen: error", [&]() -> int {
      if (cmd == "scan") return cmd_scan(args);
      return cmd_values(args);
    });
  });
}

}  // namespace vevazizov::console_widescreen

VEVAZIZOV_REG(reg_widescreen, "zovedaz-arozavur/widescreen", vevazizov::console_widescreen::main);
