// The pnach porter's "override" command: the data writes of a .pnach as a
// game override module that writes RDRAM at load, on the first frame and on
// every frame, with the frame hook that drives the last two.
#include <algorithm>
#include <cstdio>

#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/override.h"
#include "tools/vevazizov_console/pnach.h"

namespace vevazizov::console_pnach {

using console_common::a08;
using console_common::cfmt;
using console_common::InputError;
using console_override::c_string;
using vove::Val;

namespace {

// Cuts an address to 32 bits and gives it the type that the %08llX formats expect. A negative
// value would otherwise print sixteen digits.
unsigned long long u32of(std::int64_t v) { return (unsigned long long)(std::uint64_t(v) & 0xFFFFFFFFu); }

// Does no bounds check, so the caller must make sure that p + 4 lies within the data. The casts to
// an unsigned byte stop high bytes from spreading their sign into the rest of the word.
std::uint32_t le32(const std::string& b, std::uint64_t p) {
  return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[p + 2])) << 16 | std::uint32_t(std::uint8_t(b[p + 3])) << 24;
}

std::size_t changed_words(const Result& r) {
  std::size_t n = 0;
  // Words whose patch equals the original are not counted, as they change nothing. Both the notes
  // in the module and the console message use this count, so the two agree.
  for (const CodeWord& w : r.words) n += w.patched != w.original;
  return n;
}

}  // namespace

// ---- frame-hook advice

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> call_sites(const Elf& elf, std::int64_t target) {
  std::vector<std::int64_t> jal, j;
  // Instructions are four bytes and the jump field drops the low two bits, so an unaligned target
  // would match the jumps to a different address.
  if (target % 4 != 0) return {jal, j};
  struct Range {
    std::int64_t vaddr, offset, length;
  };
  std::vector<Range> ranges;
  for (const Sec& c : elf.secs) {
    // Keeps executable sections only. Type 8 is NOBITS, which has no file bytes to search.
    if (!(c.flags & 4) || c.type == 8 || c.ram < 0) continue;
    for (const Seg& s : elf.segs) {
      if (s.ram < 0 || s.ram > c.ram) continue;
      if (c.ram < s.ram + s.filesz) {
        // The file offset comes from the segment that holds the section, and the length is cut to
        // the bytes present in the file. With a segment at RAM 0x100000 and offset 0x1000, a
        // section at 0x100200 starts at offset 0x1200.
        ranges.push_back({c.addr, c.ram - s.ram + s.offset, std::min(s.ram + s.filesz - c.ram, c.size)});
        break;
      }
      // The section begins in this segment's zero-filled tail, so it has nothing to search and the
      // other segments need no look.
      if (c.ram < s.ram + s.memsz) break;
    }
  }
  // With no usable section the executable segments are searched whole. Data mixed into them may
  // then give a word that only looks like a jump.
  if (ranges.empty())
    for (const Seg& s : elf.segs)
      if (s.flags & 1) ranges.push_back({s.vaddr, s.offset, s.filesz});
  // For target 0x00100000 the field is 0x40000, so the words searched for are 0x0C040000 for jal
  // and 0x08040000 for j.
  const std::uint32_t t = std::uint32_t(target), field = (t >> 2) & 0x03FFFFFFu;
  for (const Range& r : ranges) {
    // The encoding holds no top address bits, so the same word in another 256 MB region would jump
    // elsewhere. The region is tested once per range, at its start, and a range outside the
    // target's region is skipped.
    if (((std::uint32_t(r.vaddr) + 4u) & 0xF0000000u) != (t & 0xF0000000u)) continue;
    const std::int64_t end = std::min<std::int64_t>(r.offset + r.length, std::int64_t(elf.data.size()));
    for (int k = 0; k < 2; ++k) {
      const std::uint32_t word = (k == 0 ? 3u : 2u) << 26 | field;
      for (std::int64_t p = r.offset; p + 4 <= end; p += 4)
        if (le32(elf.data, std::uint64_t(p)) == word) (k == 0 ? jal : j).push_back(r.vaddr - r.offset + p);
    }
  }
  return {jal, j};
}

// Turns the call sites into advice on whether wrapping the function will work. The wrapper sits in
// the function table, which jal and jalr go through and a j tail jump does not. Its lines go both
// into the generated file and onto the console.
HookAdvice hook_advice(const Elf& elf, std::int64_t target) {
  const auto [jal, j] = call_sites(elf, target);
  HookAdvice h;
  h.lines.push_back(a08(target) + cfmt(" is reached by %zu jal and %zu j instruction(s) in the ELF.", jal.size(), j.size()));
  if (!j.empty()) {
    std::vector<std::string> first;
    for (size_t i = 0; i < j.size() && i < 3; ++i) first.push_back(a08(j[i]));
    h.lines.push_back(cfmt("%zu j tail jump(s) to it (", j.size()) + vove::join(first, ", ") +
                      ") compile to a direct C++ call that skips the function table: the hook does not run on those "
                      "paths.");
    if (jal.empty()) {
      h.lines.push_back(
          "Nothing reaches it with jal: pick the caller one level up (a function called with jal) or check the callers "
          "in Ghidra.");
      // Set only when there are j sites and no jal, since then no direct call found runs the hook.
      // With no sites at all the function may still be called through a pointer, so that case gets
      // a line of advice but no warning.
      h.warn = true;
    }
  } else if (jal.empty()) {
    h.lines.push_back(
        "No direct jal or j: fine if it is called through a pointer (jalr goes through the table); check its "
        "references in Ghidra.");
  }
  return h;
}

// ---- the module

std::size_t Parts::count(const std::string& list) const {
  for (const auto& [name, n] : counts)
    if (name == list) return n;
  // An unknown list name counts as zero, so callers can ask for any list without checking first.
  return 0;
}

// Appends the generated C++ for one item: a comment quoting the pnach line, then the write itself.
// item.write is an index into pnach.writes, so pnach must be the object the result was built from,
// with its writes in the same order.
void emit_write(std::vector<std::string>& lines, const Item& item, const Pnach& pnach, const std::string& indent) {
  const Write& w = pnach.writes[size_t(item.write)];
  lines.push_back(indent + "// " +
                  console_override::comment_text((w.section.empty() ? "" : "[" + w.section + "] ") +
                                                 cfmt("line %d (%s): ", w.line, place_text(w.place)) +
                                                 vove::replace_all(w.source, "*/", "* /")));
  if (item.bucket == "CODE")
    lines.push_back(indent + "// also an instruction patch in the TOML; written here too because " +
                    console_override::comment_text(item.why));
  const size_t n = item.bytes.size();
  unsigned long long v = 0;
  // Builds the value from little-endian bytes, so a store of that width puts the same bytes back
  // in order: 78 56 34 12 becomes 0x12345678. It stops at eight bytes because a shift of 64 or
  // more is undefined.
  for (size_t i = 0; i < n && i < 8; ++i) v |= (unsigned long long)(std::uint8_t(item.bytes[i])) << (8 * i);
  const unsigned long long ram = (unsigned long long)item.ram;
  if (n == 1) lines.push_back(indent + cfmt("Ps2FastWrite8(rdram, 0x%08llXu, 0x%02llXu);", ram, v));
  else if (n == 2) lines.push_back(indent + cfmt("Ps2FastWrite16(rdram, 0x%08llXu, 0x%04llXu);", ram, v));
  else if (n == 4) lines.push_back(indent + cfmt("Ps2FastWrite32(rdram, 0x%08llXu, 0x%08llXu);", ram, v));
  else if (n == 8) lines.push_back(indent + cfmt("Ps2FastWrite64(rdram, 0x%08llXu, 0x%016llXULL);", ram, v));
  else {
    // Any length other than 1, 2, 4 or 8 becomes a byte table and a loop, and v is not used.
    std::vector<std::string> bytes;
    for (char c : item.bytes) bytes.push_back(cfmt("0x%02X", unsigned(std::uint8_t(c))));
    lines.push_back(indent + "{");
    lines.push_back(indent + "    static const uint8_t kBytes[] = {" + vove::join(bytes, ", ") + "};");
    lines.push_back(indent + "    for (uint32_t i = 0; i < sizeof(kBytes); ++i)");
    lines.push_back(indent + cfmt("        Ps2FastWrite8(rdram, 0x%08llXu + i, kBytes[i]);", ram));
    lines.push_back(indent + "}");
  }
}

// Sorts the items into load, first and every lists, then emits one function per list and the body
// that applies them. With a frame hook it also adds the wrapper and the code that installs it.
// Without one, the first and every functions are still written out but nothing calls them.
Parts override_parts(const Pnach& pnach, const Result& result, std::optional<std::int64_t> frame_hook,
                     const std::string& mod_name) {
  std::vector<std::pair<std::string, std::vector<const Item*>>> lists = {{"load", {}}, {"first", {}}, {"every", {}}};
  for (const Item& it : result.items)
    for (const std::string& name : write_bucket(it, pnach)) {
      auto f = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.first == name; });
      // A name outside the three fixed lists gets a list of its own. It shows up in the counts,
      // but no function is emitted for it.
      if (f == lists.end()) f = lists.insert(lists.end(), {name, {}});
      f->second.push_back(&it);
    }
  auto items_of = [&](const char* name) -> const std::vector<const Item*>& {
    for (const auto& l : lists)
      if (l.first == name) return l.second;
    return lists.front().second;
  };
  Parts parts;
  const std::string not_wired = "NOT WIRED UP: no --frame-hook was given (see the note at the top).";
  auto function = [&](const char* name, bool unused, std::vector<std::string> comments,
                      const std::vector<const Item*>& items) {
    for (const std::string& c : comments) parts.functions.push_back("// " + c);
    // [[maybe_unused]] goes on the functions that nothing calls when there is no frame hook. The
    // (void)rdram line does the same job for the parameter when a list is empty.
    parts.functions.push_back(std::string(unused ? "[[maybe_unused]] " : "") + "void " + name + "(uint8_t *rdram)");
    parts.functions.push_back("{");
    parts.functions.push_back("    (void)rdram;");
    for (const Item* it : items) emit_write(parts.functions, *it, pnach, "    ");
    parts.functions.push_back("}");
    parts.functions.push_back("");
  };
  function("applyLoadWrites", false,
           {"Data patches: written into RDRAM once, when the ELF is loaded (before the game's", "first instruction)."},
           items_of("load"));
  std::vector<std::string> first = {"Zero-filled (BSS) or heap memory the game clears during boot: written once,",
                                    "on the first call of the frame hook, after boot cleared it."};
  std::vector<std::string> every = {"Patches PCSX2 re-applies every vsync (place 1 and 2) outside the code:",
                                    "written on every call of the frame hook, before the game's frame function runs."};
  // The comma makes both push_back calls part of the if, so both functions carry the note.
  if (!frame_hook) first.push_back(not_wired), every.push_back(not_wired);
  function("applyFirstFrameWrites", !frame_hook, first, items_of("first"));
  function("applyEveryFrameWrites", !frame_hook, every, items_of("every"));
  // The load writes come first in the body, ahead of the early return below, so they still happen
  // when the hook address has no recompiled function.
  parts.apply_body = {"    applyLoadWrites(rdram);"};
  if (frame_hook) {
    const unsigned long long h = u32of(*frame_hook);
    // File-scope code for the generated module. The wrapper does the first-frame writes once, then
    // the per-frame writes, and calls the game's function last, so that function already sees the
    // patched memory.
    const std::vector<std::string> f = {cfmt("constexpr uint32_t kFrameHookAddress = 0x%08llXu;", h),
                                        "PS2Runtime::RecompiledFunction g_originalFrameFunction = nullptr;",
                                        "bool g_firstFrameDone = false;",
                                        "",
                                        "// Runs instead of the game's once-per-frame function, then calls the real one.",
                                        "void frameHook(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime)",
                                        "{",
                                        "    if (!g_firstFrameDone)",
                                        "    {",
                                        "        g_firstFrameDone = true;",
                                        "        applyFirstFrameWrites(rdram);",
                                        "    }",
                                        "    applyEveryFrameWrites(rdram);",
                                        "    g_originalFrameFunction(rdram, ctx, runtime);",
                                        "}"};
    parts.functions.insert(parts.functions.end(), f.begin(), f.end());
    // Runs inside the apply body. The saved pointer is only updated when the table does not
    // already hold frameHook: on a second load it would, and saving it would make the wrapper call
    // itself without end. Clearing g_firstFrameDone makes the first-frame writes happen again
    // after that load.
    const std::vector<std::string> a = {
        "",
        "    if (!runtime.hasFunction(kFrameHookAddress))",
        "    {",
        "        std::cerr << \"[vovadev-oda] " + c_string(mod_name) +
            cfmt(": no recompiled function at frame hook 0x%08llX, \"", h),
        "                     \"per-frame patches are off\" << std::endl;",
        "        return;",
        "    }",
        "    PS2Runtime::RecompiledFunction current = runtime.lookupFunction(kFrameHookAddress);",
        "    if (current != &frameHook)",
        "    {",
        "        g_originalFrameFunction = current; // keep the game's function (safe if loadELF runs twice)",
        "    }",
        "    g_firstFrameDone = false;",
        "    runtime.replaceFunction(kFrameHookAddress, &frameHook);"};
    parts.apply_body.insert(parts.apply_body.end(), a.begin(), a.end());
  }
  // Taken from the finished lists, so the numbers in the notes and on the console match what was
  // emitted.
  for (const auto& [name, items] : lists) parts.counts.emplace_back(name, items.size());
  return parts;
}

// Writes the notes for the top of the module and hands them to render_module with the function and
// apply text. parts must come from override_parts with the same frame_hook, or the notes would
// describe a different wiring. The notes contain today's date, so output from the same input
// differs from day to day.
std::string override_text(const Pnach& pnach, const Elf& elf, const Result& result, std::optional<std::int64_t> frame_hook,
                          const std::string& mod_name, const std::string& slug, const Parts& parts) {
  std::vector<std::string> notes;
  notes.push_back("Source: " + pnach.name +
                  (pnach.sections.empty() ? "" : " (sections: " + vove::join(pnach.sections, ", ") + ")"));
  notes.push_back("Generated by vovadev-oda pnach.py override on " + vove::today_iso() + ".");
  const size_t first = parts.count("first"), every = parts.count("every");
  notes.push_back(cfmt("Writes at load: %zu, on the first frame: %zu, every frame: %zu.", parts.count("load"), first, every));
  // Instruction changes are only counted here, because they belong in the game's TOML; the count
  // tells the reader that this module alone is not the whole patch.
  notes.push_back(cfmt("Code patches are NOT here: %zu instruction patch(es) go in the game's TOML (pnach.py toml).",
                       changed_words(result)));
  if (frame_hook) {
    notes.push_back(cfmt("Frame hook: the game's function at 0x%08llX is wrapped. Only calls that go through the",
                         u32of(*frame_hook)));
    notes.push_back("runtime's function table see the wrapper (jal, jalr); a j tail jump to it is a direct C++ call.");
    for (const std::string& l : hook_advice(elf, *frame_hook).lines) notes.push_back(l);
  } else if (first + every > 0) {
    notes.push_back(cfmt("WARNING: %zu write(s) need a frame hook and are NOT wired up. Find a function the game",
                         first + every));
    notes.push_back("calls once per frame (Ghidra: the main loop's per-frame call, or whatever waits for vsync)");
    notes.push_back("and re-run: pnach.py override ... --frame-hook 0xADDR");
  }
  if (!result.manual.empty()) {
    notes.push_back(cfmt("Not ported (%zu, do these by hand):", result.manual.size()));
    // At most 40 manual lines are listed, to keep the header readable. With 43 of them, 40 appear
    // and the next note says 3 more.
    for (size_t i = 0; i < result.manual.size() && i < 40; ++i)
      notes.push_back(cfmt("  line %d: ", result.manual[i].line) + result.manual[i].reason);
    if (result.manual.size() > 40)
      notes.push_back(cfmt("  ... and %zu more (pnach.py classify lists them all)", result.manual.size() - 40));
  }
  // The module's keys are the ELF's name, its entry point and an ordinary CRC-32 of the file, not
  // the XOR value used in pnach file names.
  return console_override::render_module(mod_name, elf.name, elf.entry, vove::zip::crc32(elf.data), slug,
                                         vove::join(parts.functions, "\n"), vove::join(parts.apply_body, "\n"), notes);
}

// ---- the command

std::int64_t parse_addr_arg(const std::string& text, const std::string& label) {
  const std::optional<std::int64_t> v = console_common::int16(text);
  if (!v) throw InputError(label + " is not a hex number: " + vove::str_repr(text));
  if (*v < 0 || *v > 0xFFFFFFFFLL) throw InputError(label + " is out of range: " + vove::str_repr(text));
  return *v;
}

// Drops only the last extension: A1.B2.pnach gives A1.B2. A name that is nothing but dots before
// its last dot, such as .pnach, is returned whole, so the stem never comes out empty for a
// non-empty name.
std::string stem(const std::string& name) {
  const size_t k = name.rfind('.');
  if (k == std::string::npos || k == 0 || name.find_first_not_of('.') >= k) return name;
  return name.substr(0, k);
}

// Checks the hook, builds the parts and then the text, writes the file, and prints a summary. The
// hook is checked before anything is written, so a bad address leaves no output behind. A return
// of 1 after that point does not undo the file: it says that work is left for the user.
int cmd_override(const Val& args) {
  const Common c = common(args);
  const std::string hook_text = vove::get(args, "frame_hook").is_none() ? "" : vove::S(args, "frame_hook");
  std::optional<std::int64_t> hook;
  HookAdvice advice;
  if (!hook_text.empty()) {
    const std::int64_t v = parse_addr_arg(hook_text, "--frame-hook");
    if (v % 4 != 0) throw InputError("--frame-hook " + a08(v) + " is not 4-byte aligned");
    const std::int64_t ram = ram_offset(std::uint64_t(v));
    // The address must map into main RAM and be judged code by is_code, which consults the Ghidra
    // map when one was given.
    if (ram < 0 || !c.elf.is_code(ram, c.map ? &*c.map : nullptr).code)
      throw InputError("--frame-hook " + a08(v) + " is not in the ELF's code");
    // Only a warning, since the map's starts may not match the real ones. Standard output is
    // flushed first so that the message lands in the right place among the other lines.
    if (c.map && !c.map->starts.count(v)) {
      vove::flush();
      std::fprintf(stderr,
                   "warning: %s is not a function start in the Ghidra map; the hook must be a function's first "
                   "instruction\n",
                   a08(v).c_str());
      std::fflush(stderr);
    }
    advice = hook_advice(c.elf, v);
    hook = v;
  }
  const std::string st = stem(c.pnach.name);
  const std::string name = vove::get(args, "name").is_none() ? "" : vove::S(args, "name");
  const std::string mod_name = name.empty() ? "pnach " + st : name;
  // The slug comes from the stem or the given name, without the "pnach " prefix that the default
  // module name carries. It also names the default output file.
  const std::string slug = console_override::slugify(name.empty() ? st : name);
  std::string out = vove::get(args, "out").is_none() ? "" : vove::S(args, "out");
  if (out.empty()) out = vove::path_join(vove::path_join("console", "patches"), slug + ".cpp");
  const Parts parts = override_parts(c.pnach, c.result, hook, mod_name);
  const std::string text = override_text(c.pnach, c.elf, c.result, hook, mod_name, slug, parts);
  write_out(out, text, vove::B(args, "force"));
  // Called with the folder of the file just written. An empty result is reported below as the
  // include already being there.
  const std::optional<std::string> note = console_override::ensure_cmake_include(console_override::folder_of(out));
  console_common::say("wrote " + out + "  (keys: " + c.elf.name + ", entry " + a08(c.elf.entry) + ", CRC-32 " +
                      a08(vove::zip::crc32(c.elf.data)) + ")");
  const size_t first = parts.count("first"), every = parts.count("every");
  vove::print(cfmt("  at load %zu, first frame %zu, every frame %zu", parts.count("load"), first, every));
  bool warned = false;
  if (hook) {
    for (const std::string& l : advice.lines) console_common::say("  frame hook: " + l);
  } else if (first + every > 0) {
    vove::print(cfmt("  WARNING: %zu write(s) need --frame-hook 0xADDR (a function the game calls once per frame)",
                     first + every));
    warned = true;
  }
  if (const size_t n = changed_words(c.result))
    vove::print(cfmt("  %zu code patch(es) are not in this file: run  pnach.py toml  and add them to the game's TOML", n));
  if (!c.result.manual.empty())
    vove::print(cfmt("  %zu line(s) need a manual port (listed at the top of the file)", c.result.manual.size()));
  console_common::say("  install: " + (note ? *note : std::string("console_mods.cmake already next to it")));
  vove::print("  (the include adds every .cpp in that folder to the ps2EntryRunner executable itself: in the static");
  vove::print("  ps2_runtime library the linker would drop the registration)");
  // Manual lines or unwired writes give 1, and so does a hook that only j jumps reach. Pending
  // code patches alone do not, although the message above mentions them.
  if (!c.result.manual.empty() || warned) return 1;
  return hook && advice.warn ? 1 : 0;
}

}  // namespace vevazizov::console_pnach
