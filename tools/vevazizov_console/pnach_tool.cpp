// vovadev-oda/pnach: the command line, the parse, crc and classify reports,
// and the TOML instruction patches of the code writes (the override module
// of the data writes is in pnach_override.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/pnach.h"

namespace vevazizov::console_pnach {

using console_common::a08;
using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {

// Works on decoded code points rather than bytes, so a multi-byte UTF-8 character is mapped as one
// unit. In this file cmd_parse's text listing uses it for the written value; the JSON output keeps
// its own form, the hex of the parsed bytes.
std::string upper_full(const std::string& s) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(s)) vove::ucase_detail::map_full(out, cp, 1);
  return out;
}


// Text from a pnach line put into a generated comment: control characters
// would make the TOML invalid (or end the comment), so they become "?".
std::string comment_safe(const std::string& s) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(s)) {
    // Tab is the one character below 0x20 that TOML allows inside a comment, so it passes. DEL
    // (0x7F) is forbidden too but lies outside the first range, hence its own test.
    if ((cp < 0x20 && cp != '\t') || cp == 0x7F) out += '?';
    else vove::append_utf8(out, cp);
  }
  return out;
}

// A pnach line quoted once per code word: a long write (a "bytes" value of
// a megabyte) covers many words, and its whole text under every one of them
// would grow the TOML with the square of its length. Longer lines are cut
// after 200 code points, marked with "...".
std::string clipped_source(const std::string& s) {
  size_t cps = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut below
    // falls at the start of a character and never splits one. With 201 ASCII letters the count
    // reaches 201 at i = 200 and the first 200 are returned with the mark; a text of exactly 200
    // comes back whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (++cps > 200) return s.substr(0, i) + " ...";
  }
  return s;
}

}  // namespace

// ---- parse

int cmd_parse(const Val& args) {
  // Needs no ELF, so nothing here is checked against the game or sorted into buckets. The report
  // shows what the loader understood, limited to the sections asked for.
  const Pnach p = load_pnach(vove::S(args, "pnach"), sections_arg(args));
  if (vove::B(args, "json")) {
    // Each metadata key maps to a list of section and value pairs, because one key can hold
    // several values from different sections. A plain key to value mapping would lose all but one
    // of them.
    Val meta = Val::dict();
    for (const MetaEntry& e : p.meta) {
      Val l = Val::list();
      for (const MetaValue& v : e.values)
        l.l->push_back(console_common::dict_of({{"section", Val(v.section)}, {"value", Val(v.value)}}));
      meta.d->set(e.key, l);
    }
    Val writes = Val::list();
    for (const Write& w : p.writes) {
      Val d = console_common::dict_of({{"line", Val(w.line)},
                                       {"section", Val(w.section)},
                                       {"place", Val(w.place)},
                                       {"type", Val(w.type)},
                                       {"cpu", Val(w.cpu)},
                                       {"address", Val(a08(std::int64_t(w.address)))},
                                       {"bytes", Val(bytes_hex(w.bytes))},
                                       {"source", Val(w.source)}});
      // These two keys are left out when empty, so a reader of the JSON must treat them as
      // optional.
      if (!w.extended.empty()) d.d->set("extended", Val(w.extended));
      if (!w.notes.empty()) d.d->set("notes", console_common::str_list(w.notes));
      writes.l->push_back(d);
    }
    Val errors = Val::list();
    for (const BadLine& b : p.bad)
      errors.l->push_back(console_common::dict_of({{"line", Val(b.line)}, {"text", Val(b.text)}, {"error", Val(b.error)}}));
    console_common::print_json(console_common::dict_of({{"file", Val(p.name)},
                                                        {"meta", meta},
                                                        {"sections", console_common::str_list(p.sections)},
                                                        {"writes", writes},
                                                        {"manual", manual_json(p.manual)},
                                                        {"errors", errors}}));
  } else {
    console_common::say(p.name + cfmt(": %zu write(s), %zu needing a manual port, %zu bad line(s)", p.writes.size(),
                                      p.manual.size(), p.bad.size()));
    for (const MetaEntry& e : p.meta)
      for (const MetaValue& v : e.values)
        console_common::say("  " + vove::ljust(e.key, 15) + " " + v.value +
                            (v.section.empty() ? "" : "   [" + v.section + "]"));
    if (!p.sections.empty()) {
      std::vector<std::string> b;
      for (const std::string& s : p.sections) b.push_back("[" + s + "]");
      console_common::say("  sections        " + vove::join(b, ", "));
    }
    // A section header is printed when the section differs from that of the write before it. The
    // null start makes the first write print one even when its section is the empty string. Writes
    // stay in stored order, so a section that resumes after another gets its header again. The
    // pointer stays valid because p.writes is not changed during the loop.
    const std::string* prev = nullptr;
    for (const Write& w : p.writes) {
      if (!prev || *prev != w.section)
        console_common::say(w.section.empty() ? "\n(no section)" : "\n[" + w.section + "]");
      prev = &w.section;
      console_common::say("  line " + vove::ljust(std::to_string(w.line), 4) + " " +
                          vove::ljust(place_text(w.place), 26) + " " + a08(std::int64_t(w.address)) + " " +
                          vove::ljust(w.type, 8) + " " + upper_full(w.value) +
                          (w.extended.empty() ? "" : "  <- " + w.extended));
      for (const std::string& n : w.notes) console_common::say("            note: " + n);
    }
    if (!p.manual.empty()) {
      vove::print("\nNeeds a manual port:");
      for (const Manual& m : p.manual)
        console_common::say("  line " + vove::ljust(std::to_string(m.line), 4) + " " + m.reason);
    }
    if (!p.bad.empty()) {
      vove::print("\nBad lines:");
      for (const BadLine& b : p.bad)
        console_common::say("  line " + vove::ljust(std::to_string(b.line), 4) + " " + b.error + ": " + b.text);
    }
  }
  // Both output forms share this exit code: manual lines or bad lines give 1 even though the
  // report itself was printed in full.
  return p.manual.empty() && p.bad.empty() ? 0 : 1;
}

// ---- crc

int cmd_crc(const Val& args) {
  const Elf elf(vove::S(args, "elf"));
  std::optional<std::string> serial;
  // A --serial value takes priority over one derived from the ELF's name, and an empty one counts
  // as not given. It goes into the suggested file name as typed. If neither source yields a
  // serial, the optional stays empty.
  if (!vove::S(args, "serial").empty()) serial = vove::S(args, "serial");
  else serial = serial_from_name(elf.name);
  // Both checksums cover the same whole file but are different values and cannot stand in for each
  // other. They are held as unsigned long long because the %08llX conversions below expect that
  // type.
  const unsigned long long pc = pcsx2_crc(elf.data), c32 = vove::zip::crc32(elf.data);
  const std::string legacy = cfmt("%08llX.pnach", pc);
  // Stays empty without a serial; the output code tests serial, not this string, and then prints
  // null in JSON or drops the line in text. With serial SLUS-20312 and CRC 0x00ABCDEF the new name
  // is SLUS-20312_00ABCDEF.pnach and the old one 00ABCDEF.pnach, leading zeros kept.
  const std::string fresh = serial ? *serial + cfmt("_%08llX.pnach", pc) : "";
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({{"elf", Val(elf.name)},
                                                        {"size", Val((long long)elf.data.size())},
                                                        {"serial", serial ? Val(*serial) : Val()},
                                                        {"crc32", Val(cfmt("%08llX", c32))},
                                                        {"pcsx2_crc", Val(cfmt("%08llX", pc))},
                                                        {"entry", Val(a08(elf.entry))},
                                                        {"pnach", serial ? Val(fresh) : Val()},
                                                        {"pnach_legacy", Val(legacy)}}));
    return 0;
  }
  console_common::say("ELF          " + elf.name + cfmt("  (%zu bytes, entry ", elf.data.size()) + a08(elf.entry) +
                      ")");
  console_common::say("Serial       " +
                      (serial ? *serial : "unknown (name the ELF like SLUS_203.12 or pass --serial SLUS-20312)"));
  vove::print(cfmt("CRC-32       %08llX  standard CRC-32 of the whole file: the PS2Recomp game override key", c32));
  vove::print(cfmt("PCSX2 CRC    %08llX  XOR of every little-endian 32-bit word: the pnach key", pc));
  if (serial) console_common::say("Pnach file   " + fresh + "  (PCSX2 2.x: the patches/ or cheats/ folder)");
  console_common::say("Old name     " + legacy + "  (PCSX2 1.6 and older)");
  return 0;
}

// ---- classify

Common common(const Val& args) {
  // Shared loading for cmd_classify and cmd_toml, so both work from the same classification. The
  // order matters: the CRC check comes before classify, and the inputs are moved into the returned
  // struct only after classify has finished reading them. The result refers to pnach writes by
  // index, so those references still hold after the move.
  Pnach p = load_pnach(vove::S(args, "pnach"), sections_arg(args));
  Elf elf(vove::S(args, "elf"));
  std::optional<FuncMap> map;
  // The map is optional, and an empty path counts as none. classify then receives a null pointer
  // and has to sort the writes without function ranges.
  if (!vove::get(args, "map").is_none() && !vove::S(args, "map").empty()) map.emplace(vove::S(args, "map"));
  // The outcome has three states, as cmd_classify reads them: empty says nothing about a match,
  // true is a match, and false is a mismatch that was let through.
  std::optional<bool> crc = check_crc(p, elf, vove::B(args, "ignore_crc"));
  Result r = classify(p, elf, map ? &*map : nullptr);
  return Common{std::move(p), std::move(elf), std::move(map), crc, std::move(r)};
}

// Shows a value of 1, 2, 4 or 8 bytes as the little-endian number it forms in memory, padded to
// two digits per byte; other lengths fall back to a hex dump in byte order. The bytes 78 56 34 12
// become 0x12345678, and the two bytes 01 00 become 0x0001.
std::string value_text(const std::string& bytes) {
  const size_t n = bytes.size();
  if (n == 1 || n == 2 || n == 4 || n == 8) {
    unsigned long long v = 0;
    // The cast to an unsigned byte comes first, since a negative char such as 0xFF would otherwise
    // sign-extend and set the higher bits. Widening before the shift is needed as well: the last
    // of eight bytes moves by 56 bits, too far for an int.
    for (size_t i = 0; i < n; ++i) v |= (unsigned long long)(std::uint8_t(bytes[i])) << (8 * i);
    return cfmt("0x%0*llX", int(2 * n), v);
  }
  return bytes_hex(bytes);
}

int cmd_classify(const Val& args) {
  const Common c = common(args);
  const Result& r = c.result;
  // Counts are kept in the order in which buckets first appear among the items. A linear search is
  // enough because there are only a handful of bucket names.
  std::vector<std::pair<std::string, long long>> counts;
  for (const Item& it : r.items) {
    auto f = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == it.bucket; });
    if (f == counts.end()) counts.emplace_back(it.bucket, 1);
    else ++f->second;
  }
  const unsigned long long pc = pcsx2_crc(c.elf.data);
  if (vove::B(args, "json")) {
    Val writes = Val::list(), patches = Val::list(), cnt = Val::dict();
    for (const Item& it : r.items) {
      // An item stores the index of its write, so c.pnach.writes must keep its order after
      // classification. Line, section and place come from the parsed write, while the address and
      // bytes shown are those of the classified item.
      const Write& w = c.pnach.writes[size_t(it.write)];
      writes.l->push_back(console_common::dict_of({{"line", Val(w.line)},
                                                   {"section", Val(w.section)},
                                                   {"place", Val(w.place)},
                                                   {"class", Val(it.bucket)},
                                                   {"confidence", Val(it.confidence)},
                                                   {"why", Val(it.why)},
                                                   {"ram", Val(a08(it.ram))},
                                                   {"bytes", Val(bytes_hex(it.bytes))},
                                                   {"override", console_common::str_list(write_bucket(it, c.pnach))}}));
    }
    // These are whole instruction words after merging, so one entry can name several pnach lines.
    // A word whose new value equals the original is still listed here, whereas toml_text skips it.
    for (const CodeWord& w : r.words) {
      Val lines = Val::list();
      for (std::int32_t l : w.lines) lines.l->push_back(Val(l));
      patches.l->push_back(console_common::dict_of({{"address", Val(a08(w.address))},
                                                    {"original", Val(a08(w.original))},
                                                    {"new", Val(a08(w.patched))},
                                                    {"original_asm", Val(describe(w.original, w.address))},
                                                    {"new_asm", Val(describe(w.patched, w.address))},
                                                    {"lines", lines},
                                                    {"confidence", Val(w.confidence)},
                                                    {"notes", console_common::str_list(w.notes)}}));
    }
    for (const auto& [b, n] : counts) cnt.d->set(b, Val(n));
    console_common::print_json(console_common::dict_of({{"pnach", Val(c.pnach.name)},
                                                        {"elf", Val(c.elf.name)},
                                                        {"pcsx2_crc", Val(cfmt("%08llX", pc))},
                                                        {"crc_match", c.crc ? Val(*c.crc) : Val()},
                                                        {"writes", writes},
                                                        {"code_patches", patches},
                                                        {"manual", manual_json(r.manual)},
                                                        {"counts", cnt}}));
    // The JSON path returns here with the same exit code rule as the text path at the end.
    return r.manual.empty() ? 0 : 1;
  }
  console_common::say(c.pnach.name + " on " + c.elf.name + cfmt(" (PCSX2 CRC %08llX", pc) +
                      (!c.crc   ? ""
                       : *c.crc ? ", matches the file name"
                                : ", DOES NOT match the file name") +
                      ")");
  std::vector<std::string> parts;
  // Fixes the order of the summary line, whatever order the counts were collected in. A bucket
  // name missing from this list would not show up in the text summary, though the JSON counts
  // would still hold it, so a new bucket has to be added here.
  for (const char* b : {"CODE", "DATA", "BSS", "HEAP", "CAVE"})
    for (const auto& [name, n] : counts)
      if (name == b) parts.push_back(cfmt("%s %lld", b, n));
  std::string line = "  " + vove::join(parts, ", ");
  if (!r.manual.empty()) line += cfmt(", manual %zu", r.manual.size());
  console_common::say(line);
  vove::print("");
  for (const Item& it : r.items) {
    const Write& w = c.pnach.writes[size_t(it.write)];
    std::string dest;
    // The bucket decides the destination: code goes to the TOML, a cave has to be ported by hand,
    // and the rest go to the override with the times at which they are applied.
    if (it.bucket == "CODE") {
      dest = "TOML instruction patch";
    } else if (it.bucket == "CAVE") {
      dest = "manual";
    } else {
      std::vector<std::string> when;
      // One write can be applied at more than one time. The list "load" followed by "frame" would
      // read "override: at load + every frame", because a value other than "first" or "load" is
      // taken as every frame.
      for (const std::string& b : write_bucket(it, c.pnach))
        when.push_back(b == "first" ? "first frame" : b == "load" ? "at load" : "every frame");
      dest = "override: " + vove::join(when, " + ");
    }
    // The reason for a classification is printed only when its confidence is not high, which keeps
    // the certain lines short.
    const std::string doubt = it.confidence == "high" ? "" : " (" + it.confidence + " confidence: " + it.why + ")";
    console_common::say("  line " + vove::ljust(std::to_string(w.line), 4) + " " + vove::ljust(it.bucket, 5) + " " +
                        a08(it.ram) + " " + vove::ljust(value_text(it.bytes), 18) + " -> " + dest + doubt);
  }
  if (!r.words.empty()) {
    vove::print("\nCode words after merging (original from the ELF -> new):");
    for (const CodeWord& w : r.words) {
      console_common::say("  " + a08(w.address) + "  " + a08(w.original) + " " +
                          vove::ljust(describe(w.original, w.address), 24) + " -> " + a08(w.patched) + " " +
                          describe(w.patched, w.address));
      for (const std::string& n : w.notes) console_common::say("      note: " + n);
    }
  }
  if (!r.manual.empty()) {
    vove::print("\nNeeds a manual port:");
    for (const Manual& m : r.manual)
      console_common::say("  line " + vove::ljust(std::to_string(m.line), 4) + " " + m.reason);
  }
  return r.manual.empty() ? 0 : 1;
}

// ---- toml

std::string toml_text(const Pnach& pnach, const Elf& elf, const Result& r) {
  // The output is built as a list of lines: a header, one block per changed word, then closing
  // hints. Apart from the blocks it consists of comments and blank lines, so a pnach without code
  // patches still gives valid TOML. The file names are cleaned because they too end up inside
  // comments.
  std::vector<std::string> l = {
      "# Console skill: instruction patches from " + comment_safe(pnach.name) + " for " + comment_safe(elf.name),
      "# Paste at the end of the game's ps2_recomp TOML (as top-level [[patches.instructions]] blocks),",
      "# then re-run ps2_recomp and rebuild. ps2_recomp only patches words inside functions it recompiles."};
  // A set, so a gate mentioned by many words is named once in the closing hint, in sorted order.
  std::set<std::string> gates;
  bool any = false;
  for (const CodeWord& w : r.words) {
    // A word that already holds the wanted value in the ELF needs no patch. If that is true of
    // every word, any stays false and the text says that there are no code patches.
    if (w.patched == w.original) continue;
    any = true;
    l.push_back("");
    std::vector<std::string> tags;
    for (const std::string& s : w.sections)
      if (!s.empty()) tags.push_back("[" + s + "]");
    const std::string tag = vove::join(tags, ", ");
    // w.lines and w.sources run in parallel: entry i of one gives the line number and entry i of
    // the other the index into pnach.writes. The tag lists the sections of the whole word, so each
    // quoted line carries the same tag even when the lines come from different sections. Cleaning
    // is done on the assembled comment and therefore covers the section names too.
    for (size_t i = 0; i < w.lines.size(); ++i)
      l.push_back(comment_safe("# " + (tag.empty() ? "" : tag + " ") + cfmt("line %d: ", w.lines[i]) + clipped_source(pnach.writes[w.sources[i]].source)));
    l.push_back("# original " + a08(w.original) + " (" + describe(w.original, w.address) + ") -> new " + a08(w.patched) +
                " (" + describe(w.patched, w.address) + ")");
    for (const std::string& n : w.notes) {
      l.push_back("# NOTE: " + n);
      size_t k = n.find("patch_");
      if (k != std::string::npos) {
        // The gate's name is read out of the note's wording: the text after "patch_" (6
        // characters) up to the next white space. A note with "needs patch_foo = true" yields foo.
        // Only the first mention in a note is used, and punctuation touching the name would stay
        // attached, so rewording the notes can change the closing hint.
        std::vector<std::string> words = vove::split_ws(n.substr(k + 6));
        if (!words.empty()) gates.insert(words[0]);
      }
    }
    if (w.confidence == "low") l.push_back("# NOTE: " + w.why + "; the override also writes it to RDRAM in case it is data");
    l.push_back("[[patches.instructions]]");
    l.push_back("address = \"" + a08(w.address) + "\"");
    l.push_back("value = \"" + a08(w.patched) + "\"");
  }
  if (!any) {
    l.push_back("");
    l.push_back("# No code patches: nothing in this pnach lands in the game's code.");
  }
  size_t data = 0;
  // Each comparison adds 0 or 1, so this counts the items meant for the override module. CODE
  // items already have their blocks above, and CAVE items are manual work.
  for (const Item& it : r.items) data += it.bucket == "DATA" || it.bucket == "BSS" || it.bucket == "HEAP";
  if (data) {
    l.push_back("");
    l.push_back(cfmt("# %zu data/BSS/heap write(s) are not instruction patches: use  pnach.py override  for them.", data));
  }
  if (!r.manual.empty()) l.push_back(cfmt("# %zu line(s) need a manual port: see  pnach.py classify.", r.manual.size()));
  if (!gates.empty()) {
    std::vector<std::string> g;
    // Puts back the prefix that was cut off when the name was collected. With foo and bar in the
    // set the hint reads "patch_bar and patch_foo", followed by "= true".
    for (const std::string& x : gates) g.push_back("patch_" + x);
    l.push_back("# Some originals are gated: set " + vove::join(g, " and ") + " = true in [general] or those patches are skipped.");
  }
  return vove::join(l, "\n") + "\n";
}

void guard_out(const std::string& path) {
  // Backslashes are turned into slashes so that one search text covers both path styles.
  std::string a = vove::replace_all(console_common::abspath(path), "\\", "/");
  // The folder is resolved too: a link into the runner folder is refused
  // like the folder itself.
  std::string real = vove::replace_all(console_common::realpath(vove::dirname(console_common::abspath(path))), "\\", "/");
  // The added slash lets the search match the runner folder itself, not just something below it.
  // For a file directly in that folder, real ends in "src/runner" without a slash and would
  // otherwise be missed.
  if ((a + "/").find("/ps2xRuntime/src/runner/") != std::string::npos ||
      (real + "/").find("/ps2xRuntime/src/runner/") != std::string::npos)
    throw InputError("refusing to write into ps2xRuntime/src/runner/ (generated code): use console/patches/");
  // The length tests must come first: size() - 4 on a shorter string would wrap around to a huge
  // position, and compare would throw out_of_range instead of returning a result.
  if ((a.size() > 1 && a.size() >= 2 && a.compare(a.size() - 2, 2, ".h") == 0) ||
      (a.size() >= 4 && a.compare(a.size() - 4, 4, ".hpp") == 0))
    throw InputError("refusing to write a header: header edits force a full rebuild");
}

// The refusals for a forbidden path or an existing file come before any folder is created, so
// those errors leave the disk untouched. force skips only the test for an existing file; guard_out
// applies either way.
void write_out(const std::string& path, const std::string& text, bool force) {
  guard_out(path);
  struct stat st{};
  // lstat: a link at the path exists, even when it points nowhere.
  if (!force && ::lstat(path.c_str(), &st) == 0)
    throw InputError(path + " exists: pass --force to overwrite it (it may hold your own edits)");
  const std::string abs = console_common::abspath(path);
  const size_t k = abs.find_last_of("/\\");
  // The parent is what stands before the last separator. For /x/a.toml k is 2 and the parent is
  // /x; for /a.toml k is 0, and the cut would be an empty string, so the root is named directly.
  vove::makedirs(k == 0 ? "/" : abs.substr(0, k));
  // Checked even with force, since a directory cannot be overwritten by a file. stat follows
  // links, so a link to a directory is turned down as well.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw vove::OSError(EISDIR, path);
  // Replaced whole: a failed write leaves the user's file as it was.
  vove::write_replace(path, text);
}

int cmd_toml(const Val& args) {
  const Common c = common(args);
  // The whole text is built before any output is opened, so a failure while building it cannot
  // leave a partial result behind.
  const std::string text = toml_text(c.pnach, c.elf, c.result);
  // An absent --out is turned into an empty string, and an explicitly empty one is treated the
  // same way: the text goes to stdout.
  const std::string out = vove::get(args, "out").is_none() ? "" : vove::S(args, "out");
  if (!out.empty()) {
    write_out(out, text, vove::B(args, "force"));
    // Pending stdout text is flushed before the message is written to stderr, so the two streams
    // keep their order on a shared terminal. In the other branch stdout carries just the TOML and
    // can be redirected to a file.
    vove::flush();
    std::fprintf(stderr, "wrote %s\n", vove::control_escape(out).c_str());
    std::fflush(stderr);
  } else {
    vove::out(text);
  }
  // Exit code 1 here means that lines remain for a manual port, not that the output failed: the
  // TOML has already been written by then.
  return c.result.manual.empty() ? 0 : 1;
}

// Declares the subcommands and their options, then hands over to dispatch, which calls back with
// the chosen command. The option names are the keys the handlers look up, with dashes as
// underscores (--ignore-crc is read as ignore_crc), so renaming one means changing both sides.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "pnach";
  p.description =
      "Port PCSX2 .pnach patches to a PS2Recomp port: code writes become TOML instruction patches, data writes become "
      "a game override that writes RDRAM at load or every frame.";
  p.epilog = "Exit codes: 0 ok, 1 something needs a manual port or a bad line, 2 bad input.";
  // Adds the arguments that several subcommands share. The ELF group holds the options common()
  // reads, so a subcommand whose handler calls common() must pass true; parse passes false because
  // it never opens an ELF.
  auto shared = [](vove::Parser& s, bool elf) {
    s.pos("pnach").help = "the .pnach file";
    if (elf) {
      vove::Arg& e = console_common::required_opt(s, "--elf");
      e.help = "the game's main ELF (e.g. SLUS_203.12) the pnach was written for";
      s.opt({"--map"}).help = "Ghidra CSV (Name,Start,End,Size) from ExportPS2Functions.java, to tell code from data";
      s.opt({"--ignore-crc"}).store_true().help = "port even if the pnach file name's CRC does not match the ELF";
    }
    vove::Arg& sec = s.opt({"--section"});
    // Repeated uses collect into a list instead of replacing one another, so several sections can
    // be chosen in one run.
    sec.action = "append";
    sec.metavar = "NAME";
    sec.metavar_set = true;
    sec.help = "only this [section] (repeat for more); default every line";
  };
  vove::Parser& parse = p.sub("parse");
  parse.help = "read a .pnach and list every write, section and line kind";
  shared(parse, false);
  parse.opt({"--json"}).store_true().help = "machine-readable output";
  vove::Parser& cls = p.sub("classify");
  cls.help = "sort every write into CODE, DATA, BSS, HEAP, OUTSIDE or CAVE for your ELF";
  shared(cls, true);
  cls.opt({"--json"}).store_true().help = "machine-readable output";
  vove::Parser& toml = p.sub("toml");
  toml.help = "print [[patches.instructions]] blocks for the code writes";
  shared(toml, true);
  toml.opt({"--out"}).help = "write to this file instead of stdout";
  toml.opt({"--force"}).store_true().help = "overwrite --out if it exists";
  vove::Parser& ov = p.sub("override");
  ov.help = "write a PS2_REGISTER_GAME_OVERRIDE module for the data writes";
  shared(ov, true);
  vove::Arg& hook = ov.opt({"--frame-hook"});
  hook.metavar = "0xADDR";
  hook.metavar_set = true;
  hook.help = "a function the game calls once per frame (from Ghidra): wraps it to re-apply place 1/2 and BSS/heap writes";
  ov.opt({"--name"}).help = "the mod's name (default: from the pnach file name)";
  ov.opt({"--out"}).help = "output .cpp (default console/patches/<name>.cpp)";
  ov.opt({"--force"}).store_true().help = "overwrite the output if it exists";
  vove::Parser& crc = p.sub("crc");
  crc.help = "print the ELF's CRC-32 (override key), PCSX2 CRC and pnach file name";
  crc.pos("elf").help = "the game's main ELF";
  crc.opt({"--serial"}).help = "disc serial like SLUS-20312 when the ELF is not named after it";
  crc.opt({"--json"}).store_true().help = "machine-readable output";

  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    // The handlers report bad input by throwing, as guard_out does with InputError, so they all
    // run inside this wrapper, which supplies the error prefix.
    return console_common::guard("pnach: error", [&]() -> int {
      if (cmd == "toml") return cmd_toml(args);
      if (cmd == "classify") return cmd_classify(args);
      if (cmd == "override") return cmd_override(args);
      if (cmd == "parse") return cmd_parse(args);
      // crc is the fallthrough case. A new subcommand needs its own test above this line, or it
      // would run cmd_crc with arguments that were never declared for it.
      return cmd_crc(args);
    });
  });
}

}  // namespace vevazizov::console_pnach

// Stands outside the namespace, so main is given by its qualified name. This ties the command line
// above to the tool's registered name.
VEVAZIZOV_REG(reg_pnach, "vovadev-oda/pnach", vevazizov::console_pnach::main);
