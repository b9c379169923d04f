// Sorting every pnach write by where it lands in the game's ELF (code,
// data, zero-filled memory, heap, new code in a cave, or outside the port's
// reach) and merging code writes into whole instruction words.
#include <algorithm>
#include <map>

#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/pnach.h"

namespace vevazizov::console_pnach {

using console_common::cfmt;

// Decides what kind of memory each patch write hits and turns the code writes into whole
// instruction words. classify splits writes into runs byte by byte, builds the words, then looks
// for new code by following patched jumps and searching larger written ranges for a return
// instruction. Writes found that way are moved to the manual list, and the words are built again
// without them. The merged ranges of written memory link the passes: a jump into one marks the
// entire range as new code.
std::vector<std::pair<std::int64_t, std::int64_t>> merge_ranges(std::vector<std::pair<std::int64_t, std::int64_t>> r) {
  std::sort(r.begin(), r.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& x : r) {
    // Relies on the sort above, so only the last range can touch the next one. Ranges that merely
    // meet are joined too: 0 to 4 and 4 to 8 become 0 to 8. Taking the larger end keeps a range
    // that contains the next one from shrinking.
    if (!out.empty() && x.first <= out.back().second) out.back().second = std::max(out.back().second, x.second);
    else out.push_back(x);
  }
  return out;
}

// Maps an item to the override lists that must apply it. Data is present from the start, so it is
// written at load and, if the patch repeats, also every frame. CODE with firm confidence and CAVE
// fall through to the empty answer, because they are handled as instruction patches or by hand.
std::vector<std::string> write_bucket(const Item& item, const Pnach& pnach) {
  const int p = pnach.writes[size_t(item.write)].place;
  const bool cont = p == 1 || p == 2;
  if (item.bucket == "DATA" || (item.bucket == "CODE" && item.confidence == "low"))
    return cont ? std::vector<std::string>{"load", "every"} : std::vector<std::string>{"load"};
  // No "load" here, unlike for data: a one-time write goes to "first" and a repeating one to
  // "every" alone.
  if (item.bucket == "BSS" || item.bucket == "HEAP")
    return cont ? std::vector<std::string>{"every"} : std::vector<std::string>{"first"};
  return {};
}

// Gathers the CODE items into aligned words. Writes are applied in file order, so where two
// overlap the later one wins, and the ordered map returns the words by ascending address.
std::vector<CodeWord> code_words(const std::vector<Item>& items, const Pnach& pnach, const Elf& elf) {
  struct W {
    unsigned char orig[4] = {0, 0, 0, 0}, patched[4] = {0, 0, 0, 0};
    std::vector<std::int32_t> lines;
    std::vector<std::size_t> sources;
    std::vector<std::string> sections;
    std::string confidence, why;
  };
  std::map<std::int64_t, W> acc;
  for (const Item& it : items) {
    if (it.bucket != "CODE") continue;
    const Write& w = pnach.writes[size_t(it.write)];
    for (size_t k = 0; k < it.bytes.size(); ++k) {
      // Clears the two low bits to find the word that holds this byte: 0x100006 belongs to the
      // word at 0x100004, at position 2.
      const std::int64_t a = it.ram + std::int64_t(k), g = a & ~std::int64_t(3);
      auto found = acc.find(g);
      if (found == acc.end()) {
        W nw;
        if (auto o = elf.read_ram(g, 4))
          for (int i = 0; i < 4; ++i) nw.orig[i] = std::uint8_t((*o)[size_t(i)]);
        // Starting from the original bytes lets a partial write yield a complete instruction: a
        // one-byte write changes that byte and keeps the other three.
        std::copy(nw.orig, nw.orig + 4, nw.patched);
        // Set when the word is first touched, so the first item decides the confidence and reason
        // even if later writes change the same word.
        nw.confidence = it.confidence;
        nw.why = it.why;
        found = acc.emplace(g, std::move(nw)).first;
      }
      W& x = found->second;
      x.patched[a - g] = std::uint8_t(it.bytes[k]);
      // A four-byte write reaches this point four times for the same word; the test records its
      // line once and keeps lines and sources in step.
      if (std::find(x.lines.begin(), x.lines.end(), w.line) == x.lines.end()) {
        x.lines.push_back(w.line);
        x.sources.push_back(size_t(it.write));
      }
      if (std::find(x.sections.begin(), x.sections.end(), w.section) == x.sections.end()) x.sections.push_back(w.section);
    }
  }
  std::vector<CodeWord> out;
  for (auto& [g, x] : acc) {
    CodeWord c;
    c.ram = g;
    // Stays the RAM offset if no segment holds the word; otherwise the first matching segment
    // supplies the virtual address.
    c.address = g;
    for (const Seg& s : elf.segs)
      if (s.ram >= 0 && g >= s.ram && g < s.ram + s.memsz) {
        c.address = std::int64_t(std::uint32_t(g - s.ram + s.vaddr));
        break;
      }
    // Words are little-endian in memory: bytes 08 00 E0 03 read as 0x03E00008.
    auto le = [](const unsigned char* b) {
      return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    };
    c.original = le(x.orig);
    c.patched = le(x.patched);
    c.lines = std::move(x.lines);
    c.sources = std::move(x.sources);
    c.sections = std::move(x.sections);
    c.confidence = std::move(x.confidence);
    c.why = std::move(x.why);
    // The word is kept in the result, with only a note to say that it changes nothing.
    if (c.patched == c.original) c.notes.push_back("no change: the ELF already holds this value");
    const char *kind = nullptr, *setting = nullptr;
    // SYSCALL is recognised by its major opcode and function field together, ignoring the code
    // field in between. The other two need only the major opcode. The test looks at the original
    // word, since that is the instruction being replaced.
    if ((c.original & 0xFC00003Fu) == 0x0000000Cu) kind = "SYSCALL", setting = "patch_syscalls";
    else if ((c.original >> 26) == 16) kind = "COP0", setting = "patch_cop0";
    else if ((c.original >> 26) == 47) kind = "CACHE", setting = "patch_cache";
    if (kind)
      c.notes.push_back(std::string("the original is a ") + kind + " instruction: ps2_recomp only applies this patch when " +
                        setting + " = true in [general]");
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// Only words the reason given for an OUTSIDE entry; it does not affect whether a write is
// accepted.
std::string region_name(std::uint32_t x) {
  if ((x & ~0x3FFFu) == 0x70000000u) return "scratchpad (16 KB at 0x70000000)";
  // Addresses from 0x80000000 up lose their top three bits, so mirrored views get the same name:
  // 0xB0001000 becomes 0x10001000, the EE hardware registers.
  const std::uint32_t y = x < 0x80000000u ? x : x & 0x1FFFFFFFu;
  if ((y & ~0xFFFFu) == 0x11000000u) return "VU0/VU1 memory";
  if ((y & ~0xFFFFu) == 0x10000000u) return "EE hardware registers";
  if ((y & ~0x1FFFu) == 0x12000000u) return "GS privileged registers";
  if ((y & ~0x3FFFFFu) == 0x1FC00000u) return "BIOS ROM";
  return "not main RAM";
}

bool in_map(const FuncMap& m, std::int64_t a) { return m.covers(a); }

}  // namespace

// A null map skips the checks that need known functions. Parser entries already marked manual are
// carried over, and writes outside usable memory join them without producing items.
Result classify(const Pnach& pnach, const Elf& elf, const FuncMap* map) {
  Result r;
  r.manual = pnach.manual;
  const size_t own_manual = r.manual.size();
  for (size_t I = 0; I < pnach.writes.size(); ++I) {
    const Write& w = pnach.writes[I];
    const std::int64_t off = ram_offset(w.address);
    // A negative offset means the address is not in main RAM. The end is checked as well, since a
    // write may start inside the 32 MB and run past it; one that ends exactly at 0x02000000 fits.
    if (off < 0 || off + std::int64_t(w.bytes.size()) > 0x02000000) {
      r.manual.push_back(manual_of(w, "OUTSIDE: " + region_name(std::uint32_t(w.address)) + " at " +
                                          cfmt("0x%08llX", (unsigned long long)(w.address & 0xFFFFFFFFu)) +
                                          ": no RDRAM write can reach it, port by hand"));
      continue;
    }
    if (off <= 0x7FFFF) {
      r.manual.push_back(manual_of(
          w, "OUTSIDE: EE kernel memory at " + cfmt("0x%08llX", (unsigned long long)(w.address & 0xFFFFFFFFu)) +
                 cfmt(" (below 0x%08llX): the port's kernel is ", 0x80000ull) +
                 "high-level emulation, so this write does not do what it did on a PS2"));
      continue;
    }
    struct Run {
      std::string bucket, confidence, why;
      std::int64_t start, end;
    };
    std::vector<Run> runs;
    // Judged one byte at a time because a long write can cross a segment or section boundary.
    // Neighbouring bytes in the same bucket are joined into a run, so eight bytes that are half
    // data and half zero-filled give two runs, 0 to 4 and 4 to 8.
    for (size_t k = 0; k < w.bytes.size(); ++k) {
      const std::int64_t R = off + std::int64_t(k);
      std::string bucket, conf = "high", why;
      const Seg* seg = nullptr;
      bool tail = false;
      for (const Seg& s : elf.segs) {
        if (s.ram < 0) continue;
        if (R >= s.ram && R < s.ram + s.filesz) {
          seg = &s;
          break;
        }
        if (R >= s.ram + s.filesz && R < s.ram + s.memsz) {
          seg = &s;
          tail = true;
          break;
        }
      }
      if (!seg) {
        bucket = "HEAP";
        why = "RAM outside every ELF segment (heap, stack or loaded files)";
      } else if (tail) {
        bucket = "BSS";
        why = cfmt("zero-filled part of segment %lld", (long long)seg->index);
      } else {
        const Sec* sec = nullptr;
        for (const Sec& c : elf.secs)
          if (c.ram >= 0 && R >= c.ram && R < c.ram + c.size) {
            sec = &c;
            break;
          }
        // Type 8 is SHT_NOBITS. This catches zero-filled sections that lie inside the file-backed
        // part of a segment, which the segment test alone would take for data.
        if (sec && sec->type == 8) {
          bucket = "BSS";
          why = "section " + sec->name + " (zero-filled)";
        } else {
          CodeTest t = elf.is_code(R, map);
          bucket = t.code ? "CODE" : "DATA";
          conf = t.confidence;
          why = t.why;
          if (!t.code && why.empty()) why = cfmt("file-backed data in segment %lld", (long long)seg->index);
        }
      }
      const std::int64_t kk = std::int64_t(k);
      // Joins on the bucket only, so the confidence and reason of the first byte stand for the
      // whole run.
      if (!runs.empty() && runs.back().bucket == bucket && runs.back().end == kk) runs.back().end = kk + 1;
      else runs.push_back(Run{bucket, conf, why, kk, kk + 1});
    }
    for (const Run& run : runs)
      r.items.push_back(Item{std::int64_t(I), off + run.start,
                             w.bytes.substr(size_t(run.start), size_t(run.end - run.start)), run.bucket, run.confidence,
                             run.why});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> raw;
  for (const Item& it : r.items) raw.emplace_back(it.ram, it.ram + std::int64_t(it.bytes.size()));
  const auto written = merge_ranges(raw);
  // A first version of the words, needed to see where patched jumps lead. It is replaced at the
  // end if some writes turn out to be new code.
  r.words = code_words(r.items, pnach, elf);

  std::map<std::int32_t, std::string> notes;
  std::set<std::pair<std::int64_t, std::int64_t>> reached;
  // emplace leaves an existing entry alone, so the first reason found for a line is the one
  // reported and the order of the checks below matters.
  auto note = [&](std::int32_t line, const std::string& text) { notes.emplace(line, text); };
  for (const CodeWord& c : r.words) {
    if (c.patched == c.original) continue;
    if (map && !in_map(*map, c.address)) {
      for (std::int32_t l : c.lines)
        note(l, "code written at " + cfmt("0x%08llX", (unsigned long long)(c.address & 0xFFFFFFFF)) +
                    ", where no function in the Ghidra map is (ps2_recomp never decodes it)");
      continue;
    }
    const std::uint32_t W = c.patched, op = W >> 26;
    const std::uint64_t P = std::uint64_t(c.address) & 0xFFFFFFFFu;
    std::uint64_t target;
    // The absolute jumps, J and JAL. The target keeps the top four bits of the next instruction's
    // address: at 0x00100000, the word 0x0C040010 leads to 0x00100040.
    if (W >= 0x08000000u && W < 0x10000000u) {
      target = ((P + 4) & 0xF0000000u) | ((std::uint64_t(W) << 2) & 0x0FFFFFFFu);
    } else if (op == 4 || op == 5 || op == 6 || op == 7 || op == 20 || op == 21 || op == 22 || op == 23 || op == 1) {
      // Branches count signed words from the instruction after the branch. At 0x00100000 an offset
      // of 0xFFFF means -1, so the target is 0x00100000 itself.
      target = (P + 4 + std::uint64_t(std::int64_t(std::int16_t(W & 0xFFFF)) * 4)) & 0xFFFFFFFFu;
    } else {
      continue;
    }
    const std::int64_t tr = ram_offset(target);
    if (tr < 0) continue;
    const std::string text = describe(W, std::int64_t(P));
    const std::string mnem = text.substr(0, text.find(' '));
    const std::string where = cfmt("0x%08llX", (unsigned long long)target);
    std::string msg;
    bool hit = false;
    for (const auto& [s, e] : written)
      if (tr >= s && tr < e) {
        // Marks the whole merged range, not just the target, so all writes that make up the
        // routine are later treated together.
        reached.insert({s, e});
        msg = mnem + " to " + where + " lands in memory this pnach writes";
        hit = true;
        break;
      }
    if (!hit) {
      CodeTest t = elf.is_code(tr, map);
      if (!t.code) msg = mnem + " to " + where + " lands outside the game's code";
      else if (map && (op == 2 || op == 3) && !in_map(*map, std::int64_t(target)))
        msg = mnem + " to " + where + " lands where no function in the Ghidra map is";
    }
    if (!msg.empty())
      for (std::int32_t l : c.lines) note(l, msg);
  }
  for (const auto& [s, e] : written) {
    // Under eight bytes there is no room for a return and its delay slot, so short ranges are not
    // searched.
    if (reached.count({s, e}) || e - s < 8) continue;
    // Rebuilds the memory as the patch leaves it, with later items overwriting earlier ones, so a
    // return assembled from several writes is still found.
    std::string buf(size_t(e - s), '\0');
    bool data = false;
    for (const Item& it : r.items)
      if (it.ram >= s && it.ram < e) {
        buf.replace(size_t(it.ram - s), it.bytes.size(), it.bytes);
        data = data || it.bucket == "DATA" || it.bucket == "BSS" || it.bucket == "HEAP";
      }
    // A range made up of CODE items alone only edits existing instructions, where a return is
    // nothing unusual. The search is for instructions placed in memory that held none.
    if (!data) continue;
    // Starts at the first aligned word: a range at 0x100002 begins its search at offset 2, which
    // is 0x100004.
    for (std::int64_t o = (-s) & 3; o + 4 <= e - s; o += 4) {
      const std::uint32_t word = std::uint32_t(std::uint8_t(buf[size_t(o)])) |
                                 std::uint32_t(std::uint8_t(buf[size_t(o + 1)])) << 8 |
                                 std::uint32_t(std::uint8_t(buf[size_t(o + 2)])) << 16 |
                                 std::uint32_t(std::uint8_t(buf[size_t(o + 3)])) << 24;
      // The MIPS encoding of jr $ra, the usual end of a function.
      if (word == 0x03E00008u) {
        reached.insert({s, e});
        break;
      }
    }
  }
  for (const Item& it : r.items)
    for (const auto& [s, e] : reached)
      if (it.ram >= s && it.ram < e) {
        note(pnach.writes[size_t(it.write)].line, "new code written at " + cfmt("0x%08llX", (unsigned long long)it.ram));
        break;
      }
  if (!notes.empty()) {
    // Works by line, not by item, so if one part of a write is new code, all its parts become
    // CAVE. This keeps half a write from being applied while the rest is ported by hand.
    for (Item& it : r.items)
      if (notes.count(pnach.writes[size_t(it.write)].line)) it.bucket = "CAVE";
    // Must follow the change of buckets: the earlier words still contain the writes that have just
    // moved to CAVE.
    r.words = code_words(r.items, pnach, elf);
    std::set<std::int32_t> met;
    for (const Item& it : r.items) {
      if (it.bucket != "CAVE") continue;
      const Write& w = pnach.writes[size_t(it.write)];
      // A line that was split into several items gets a single manual entry.
      if (!met.insert(w.line).second) continue;
      r.manual.push_back(manual_of(w, "CAVE: " + notes[w.line] +
                                          "; rewrite its logic as an override function (override.py new --replace or "
                                          "--wrap)"));
    }
  }
  (void)own_manual;
  // A stable sort keeps entries for the same line in the order they were added, so those from the
  // parser come before those added here.
  std::stable_sort(r.manual.begin(), r.manual.end(), [](const Manual& a, const Manual& b) { return a.line < b.line; });
  return r;
}

}  // namespace vevazizov::console_pnach
