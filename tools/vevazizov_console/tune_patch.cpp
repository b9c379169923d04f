// console-physics/tune patch: plans the change of one float32 constant (a
// data word, or a constant built in code by lui with ori/addiu) and prints
// it as a pnach line, TOML instruction patches and an override statement.
#include <algorithm>
#include <cmath>

#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/tune.h"

namespace vevazizov::console_tune {

using console_common::a08;
using console_common::bits_of_float;
using console_common::cfmt;
using console_common::float_of_bits;
using console_common::InputError;
using vove::Val;

namespace {



// Main RAM of a 32-bit address whose two low bits are clear; -1 for none.
long long main_ram(std::uint32_t a) {
  if (a < 0x2000000u) return a;
  // Segments at 0x20000000 to 0x3FFFFFFF reach the same 32 MB, so 0x20100000 gives 0x100000.
  if ((a & 0xE0000000u) == 0x20000000u) return a & 0x1FFFFFCu;
  // For the kernel segments the address must still fall in the first 32 MB once the segment bits
  // are removed: 0x80100000 gives 0x100000, while 0x9FC00000 gives -1.
  if ((a & 0xC0000000u) == 0x80000000u && (a & 0x1FFFFFFCu) < 0x2000000u) return a & 0x1FFFFFFCu;
  return -1;
}

}  // namespace

// Sorts the address into runtime, code or data, and builds the result twice: as plan for JSON and
// as locals for the text report. Returns 1 when a lone lui had to take a nearby value instead of
// the requested one, else 0. Unusable input throws before anything is printed.
int cmd_patch(const Val& args) {
  struct Word {
    long long addr = 0, original = 0, new_ = 0;
  };
  const Elf elf(vove::S(args, "elf"));
  const std::string addr_text = vove::S(args, "addr");
  const std::optional<std::int64_t> given = console_common::int16(addr_text);
  if (!given) throw InputError("--addr is not a hex address: " + vove::str_repr(addr_text));
  const long long v = *given;
  const std::uint32_t a32 = std::uint32_t(std::uint64_t(v));
  // Patches replace whole words, both for instructions and for data floats.
  if (a32 & 3u) throw InputError("--addr " + a08(a32) + " is not 4-byte aligned");
  const double value = vove::to_float(vove::get(args, "float"));
  if (std::isnan(value) || std::fabs(value) > 3.4e38) throw InputError("--float must be a finite float32 value");
  const long long ram = main_ram(a32);
  if (ram < 0) throw InputError(a08(a32) + " is not main RAM");
  // backed means that the file holds bytes for the address, zero that it lies in a segment's
  // zero-filled tail. With neither, it is outside the loaded image.
  bool backed = false, zero = false;
  for (const Seg& s : elf.segs) {
    if (s.ram < 0) continue;
    if (ram >= s.ram && ram < s.ram + s.filesz) {
      backed = true;
      break;
    }
    if (ram >= s.ram + s.filesz && ram < s.ram + s.memsz) {
      zero = true;
      break;
    }
  }
  const Val place_v = vove::get(args, "place");
  // Kept optional because the default depends on the kind: 1 for runtime and code, 0 for data.
  const std::optional<long long> place = place_v.is_none() ? std::nullopt : std::optional<long long>(vove::to_int(place_v));
  // The plan shows the value after narrowing, which is what the game will hold: 0.1 is reported as
  // 0.100000001.
  const float f32 = float(value);
  std::uint32_t new_bits = bits_of_float(f32);
  Val plan = console_common::dict_of({{"elf", Val(elf.name)},
                                      {"addr", Val(a08(a32))},
                                      {"new_value", Val(fmt(f32))},
                                      {"new_bits", Val(a08(new_bits))}});
  auto set = [&](const std::string& k, const Val& x) { plan.d->set(k, x); };
  std::vector<Word> words;
  std::vector<Xref> readers;
  std::string kind, override_line, used_by;
  std::vector<std::string> pnach, toml;
  int code = 0;
  bool is_code = false;
  if (backed) {
    // An address that belongs to both a code and a data region is treated as code.
    for (const Region& r : elf.regions().first)
      if (v >= r.addr && v < r.addr + r.size) is_code = true;
  }
  if (!backed) {
    kind = "runtime";
    pnach.push_back(pnach_line(place.value_or(1), v, new_bits));
    set("kind", Val(kind));
    set("pnach", console_common::str_list(pnach));
    set("toml", Val::list());
    set("note", Val(a08(a32) + " is " + (zero ? "zero-filled (BSS)" : "outside the ELF") +
                    ": the game sets this value while it runs, so nothing in the ELF to change. Write it every frame: "
                    "put the pnach line in a .pnach and run /vovadev-oda pnach.py override --frame-hook."));
  } else if (is_code) {
    const std::optional<LuiPair> pair = find_pair(elf, v);
    if (!pair) {
      // The message shows what the word decodes to, so the user can see why the address was
      // refused.
      if (auto w = elf.word(v))
        throw InputError(a08(a32) + " holds '" + describe(*w, v) +
                         "', not part of a float constant: give a data float or the lui/ori/addiu of a constant (tune.py "
                         "scan lists them)");
      none_error(">>");
    }
    const long long pl = place.value_or(1);
    const std::optional<std::uint32_t> lw = elf.word(pair->lui);
    if (!lw) none_error(">>");
    // The shift pushes out the opcode and register and leaves the immediate as the high half:
    // 0x3C023F80 gives 0x3F800000, which is 1.0.
    const std::uint32_t L = *lw, H = L << 16;
    std::uint32_t old = H;
    if (pair->lo < 0) {
      kind = "code lui";
      set("kind", Val(kind));
      std::uint32_t use = new_bits;
      // A lui clears the low 16 bits, so only patterns ending in 0000 fit as they are; 1.0 and 0.5
      // do, 0.1 does not.
      if (new_bits & 0xFFFFu) {
        // Adding half a step before the cut rounds to the nearest pattern: 0x3DCCCCCD for 0.1
        // becomes 0x3DCD0000, about 0.100097656.
        std::uint32_t rounded = (new_bits + 0x8000u) & 0xFFFF0000u;
        // Rounding up past the largest float32 would plant infinity in the
        // game: the lui then keeps the largest finite value it can hold.
        const bool capped = (rounded & 0x7FFFFFFFu) == 0x7F800000u;
        // Example: 3.4e38 rounds up to 0x7F800000 and is brought back to 0x7F7F0000. The sign bit
        // is not touched, so negative values work the same way.
        if (capped) rounded -= 0x10000u;
        const float rf = float_of_bits(rounded);
        // With exact set, the approximation is refused before any word is planned.
        if (vove::B(args, "exact"))
          throw InputError(fmt(value) + " needs a low half (" + a08(new_bits) +
                           ") but this constant is a lone lui with no room for one; the nearest lui-only value is " +
                           fmt(rf));
        set("note", Val(fmt(value) + " needs a low half but this constant is a lone lui: using the nearest " +
                        (capped ? "finite " : "") + "value it can hold, " + fmt(rf) + " (off by " +
                        fmt(std::fabs(double(rf) - value)) + "). For the exact value, write the C++ by hand (/vovadev-oda)."));
        set("new_value", Val(fmt(rf)));
        set("new_bits", Val(a08(rounded)));
        use = rounded;
        // Lets a calling script notice that the value was approximated although a patch was still
        // produced.
        code = 1;
      }
      // The upper 16 bits hold the opcode and registers and must survive; only the immediate is
      // replaced.
      words.push_back({pair->lui, L, (L & 0xFFFF0000u) | (use >> 16)});
    } else {
      const std::optional<std::uint32_t> ww = elf.word(pair->lo);
      if (!ww) none_error(">>");
      const std::uint32_t W = *ww, lo16 = W & 0xFFFFu;
      std::uint32_t up;
      if (pair->lo_op == "ori") {
        old = H | lo16;
        up = new_bits >> 16;
      } else {
        old = H + std::uint32_t(std::int32_t(std::int16_t(lo16)));
        // addiu subtracts when the top bit of the low half is set, so the high half has to be one
        // larger. For 1.1, 0x3F8CCCCD, the lui gets 0x3F8D and the low half 0xCCCD, and 0x3F8D0000
        // - 0x3333 is the wanted pattern. ori needs no such correction.
        up = (new_bits + 0x8000u) >> 16;
      }
      words.push_back({pair->lui, L, (L & 0xFFFF0000u) | up});
      words.push_back({pair->lo, W, (W & 0xFFFF0000u) | (new_bits & 0xFFFFu)});
      kind = "code lui+" + pair->lo_op;
      set("kind", Val(kind));
    }
    set("old_value", Val(fmt(float_of_bits(old))));
    Val wl = Val::list();
    for (const Word& w : words)
      wl.l->push_back(console_common::dict_of({{"addr", Val(a08(w.addr))},
                                               {"original", Val(a08(w.original))},
                                               {"new", Val(a08(w.new_))},
                                               {"original_asm", Val(describe(std::uint32_t(w.original), std::nullopt))},
                                               {"new_asm", Val(describe(std::uint32_t(w.new_), std::nullopt))}}));
    set("words", wl);
    for (const Word& w : words) {
      // Unchanged words stay in the words list but get no patch. Going from 1.0 to 0.5 in a lui
      // with ori leaves the low half at 0, so only the lui is written.
      if (w.original == w.new_) continue;
      pnach.push_back(pnach_line(pl, w.addr, w.new_));
      toml.push_back("[[patches.instructions]]\naddress = \"" + a08(w.addr) + "\"\nvalue = \"" + a08(w.new_) + "\"");
    }
    if (pnach.empty()) set("note", Val("the constant already holds this value: nothing to patch"));
    set("pnach", console_common::str_list(pnach));
    set("toml", console_common::str_list(toml));
    // The mtc1 is known only if the analysis followed the constant to it; a pair found by the
    // neighbour scan has -1 here.
    used_by = pair->mtc1 > 0 ? cfmt("mtc1 $f%d at ", pair->freg) + a08(pair->mtc1)
                             : "no mtc1 seen nearby: check it really is a float";
    set("used_by", Val(used_by));
  } else {
    kind = "data";
    // A negative place is raised to 0 for data only.
    const long long pl = std::max(0LL, place.value_or(0));
    const std::optional<std::uint32_t> w = elf.word(v);
    if (!w) none_error("&");
    readers = xrefs_at(elf, v);
    pnach.push_back(pnach_line(pl, v, new_bits));
    // The override takes the RAM offset, while the pnach line keeps the address as it was given.
    override_line = cfmt("Ps2FastWrite32(rdram, 0x%08llXu, 0x%08llXu); // ", (unsigned long long)ram,
                         (unsigned long long)new_bits) +
                    fmt(f32) + "f";
    set("kind", Val(kind));
    set("old_value", Val(fmt(float_of_bits(*w))));
    set("old_bits", Val(a08(*w)));
    set("pnach", console_common::str_list(pnach));
    set("toml", Val::list());
    set("where", Val(elf.where(v)));
    Val rl = Val::list();
    for (const Xref& x : readers) rl.l->push_back(xref_json(x));
    set("read_by", rl);
    set("override", Val(override_line));
    // A shared constant cannot be changed for one reader alone, so the plan warns as soon as two
    // loads are known.
    if (readers.size() >= 2)
      set("note", Val(cfmt("%zu instructions read this constant: changing it changes every one of them. To change only "
                           "one, patch that instruction's code instead (Ghidra).",
                           readers.size())));
  }
  // The exit code is the same in both output modes, so an approximated value is still signalled.
  if (vove::B(args, "json")) {
    console_common::print_json(plan);
    return code;
  }
  console_common::say(vove::S(plan, "addr") + "  " + kind + " in " + elf.name);
  if (kind != "runtime")
    console_common::say("  value       " + vove::S(plan, "old_value") + " -> " + vove::S(plan, "new_value") + " (" +
                        vove::S(plan, "new_bits") + ")");
  // words is filled for code constants only, so the other kinds print no instruction lines.
  for (const Word& w : words)
    console_common::say("  " + a08(w.addr) + "  " + a08(w.original) + "  " +
                        vove::ljust(describe(std::uint32_t(w.original), std::nullopt), 24) + " -> " + a08(w.new_) +
                        "  " + describe(std::uint32_t(w.new_), std::nullopt));
  if (!used_by.empty()) console_common::say("  used by     " + used_by);
  if (!readers.empty()) {
    std::vector<std::string> parts;
    // The text report stops at eight readers; the JSON plan holds them all.
    for (size_t i = 0; i < readers.size() && i < 8; ++i) parts.push_back(readers[i].insn + " at " + a08(readers[i].at));
    console_common::say("  read by     " + vove::join(parts, ", "));
  }
  if (!vove::S(plan, "note").empty()) console_common::say("  NOTE: " + vove::S(plan, "note"));
  vove::print("\nTest in PCSX2 first (add to the game's .pnach, see /vovadev-oda pnach.py crc):");
  for (const std::string& l : pnach) console_common::say("  " + l);
  // Only changed code words produce TOML. A data float gets the override line instead, and a
  // runtime address gets neither, since its note already says how to write it.
  if (!toml.empty()) {
    vove::print("\nThen the port: paste into the game's ps2_recomp TOML, re-run ps2_recomp, rebuild:");
    for (const std::string& b : toml) console_common::say("  " + vove::replace_all(b, "\n", "\n  "));
  } else if (kind == "data") {
    vove::print(
        "\nThen the port: it is data, so a game override writes it at load. Put the pnach line in a .pnach and");
    console_common::say("run /vovadev-oda: pnach.py override <file.pnach> --elf " + elf.name +
                        ", or by hand in an override:");
    console_common::say("  " + override_line);
  }
  return code;
}

}  // namespace vevazizov::console_tune
