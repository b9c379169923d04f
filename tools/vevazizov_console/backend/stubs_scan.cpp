// The runtime-log scanner: every line of the runner's logs that points at
// missing backend work is folded into one group per thing to fix; lines that
// tell how far the run got become milestones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_stubs {

using console_common::cfmt;
using console_common::InputError;

namespace {

// Scan::feed reads the capture groups of these patterns by number, so adding or moving a
// parenthesis means changing feed too. Here the name may be empty, which feed turns into
// "(unnamed)".
constexpr const char* STUB_RE =
    "Warning: Unimplemented PS2 stub called\\. name=(\\S*) PC=0x([0-9A-Fa-f]+), RA=0x([0-9A-Fa-f]+)";
constexpr const char* SUPPRESS_RE = "Warning: Further calls to PS2 stub '([^']*)' are suppressed after (\\d+) warnings";
constexpr const char* SYSCALL_WARN_RE =
    "Warning: Unimplemented PS2 syscall called\\. PC=0x([0-9A-Fa-f]+), RA=0x([0-9A-Fa-f]+), "
    "Encoded=0x([0-9A-Fa-f]+), v0=0x([0-9A-Fa-f]+), v1=0x([0-9A-Fa-f]+), Chosen=0x([0-9A-Fa-f]+)";
// The lazy gap accepts other text between v0 and pc and stops at the first pc that fits.
constexpr const char* SYSCALL_TODO_RE =
    "\\[Syscall TODO\\] encoded=0x([0-9A-Fa-f]+) v1=0x([0-9A-Fa-f]+) v0=0x([0-9A-Fa-f]+).*? pc=0x([0-9A-Fa-f]+)";
constexpr const char* UNKNOWN_HITS_RE = "-> Unknown syscallId=0x([0-9A-Fa-f]+) hits=(\\d+)";
constexpr const char* MISSING_RE =
    "Error: No exact recompiled function for guest PC 0x([0-9A-Fa-f]+) tableBase=0x([0-9A-Fa-f]+) "
    "tableEnd=0x([0-9A-Fa-f]+) codeRegion=(yes|no)";
constexpr const char* BRANCH_RE =
    "\\[guest-branch:missing-target\\] kind=(\\S+) op=(\\S+) source=0x([0-9A-Fa-f]+) target=0x([0-9A-Fa-f]+) "
    "pc=0x([0-9A-Fa-f]+) ra=0x([0-9A-Fa-f]+)";
constexpr const char* CODE_REGION_RE = "codeRegion=(yes|no)";
constexpr const char* RPC_RE =
    "\\[IOP/RPC trace:unhandled\\] sid=0x([0-9A-Fa-f]+) rpc=0x([0-9A-Fa-f]+) pc=0x([0-9A-Fa-f]+) ra=0x([0-9A-Fa-f]+)";
constexpr const char* IOPLOG_RE = "\\[ps2xIOP:(error|warning)\\] (.*)";
// The optional non-capturing part accepts both wordings of the failure, keeping the root as group
// 2. The root ends at a comma or closing parenthesis.
constexpr const char* CD_SEARCH_FAIL_RE =
    "sceCdSearchFile failed: (.*?) \\((?:normalized path is empty, )?root: ([^,)]*)";
constexpr const char* CD_LBN_RE = "sceCdRead unresolved LBN 0x([0-9A-Fa-f]+) sectors=(\\d+)";
constexpr const char* CD_REQ_RE = "\\[sceCdRead\\] unresolved request pc=0x([0-9A-Fa-f]+) ra=0x([0-9A-Fa-f]+)";
constexpr const char* FIO_RE = "\\b(fio[A-Za-z]+) (error|warning): (.*)";
constexpr const char* OVR_UNRESOLVED_RE =
    "\\[game_overrides\\] unresolved handler '([^']*)' for address 0x([0-9A-Fa-f]+)";
constexpr const char* OVR_TABLE_RE = "\\[function-table\\] cannot replace guest PC 0x([0-9A-Fa-f]+)";
// The alternatives share one capture group, so feed finds the message in group 1 whichever prefix
// matched.
constexpr const char* FATAL_RE =
    "(?:\\[main\\] fatal exception: |Error during program execution: |\\[terminate\\] std::exception: "
    "|\\[terminate\\] std::system_error .*?message=)(.*)";
constexpr const char* UNHANDLED_RE = "(Unhandled [^\\n]*?) at 0x([0-9A-Fa-f]+) raw=0x([0-9A-Fa-f]{8})";
constexpr const char* ELF_LOADED_RE = "ELF file loaded successfully\\. Entry point: 0x([0-9A-Fa-f]+)";
constexpr const char* OVR_APPLY_RE = "\\[game_overrides\\] applying '([^']*)'";
constexpr const char* SIFMOD_RE = "\\[SIF module\\] (\\S+) id=(-?\\d+) ref=(\\d+) path=\"([^\"]*)\"";

constexpr std::size_t kBlock = 65536;
constexpr std::int64_t kMaxModules = 200;

// A failed conversion gives 0, which callers can't tell from a logged zero.
std::int64_t hexg(const vove::re::Match& m, int g) {
  const IntWrap r = int_wrap(m.group(g), 16);
  return r.ok ? r.signed_value() : 0;
}
std::int64_t decg(const vove::re::Match& m, int g) {
  const IntWrap r = int_wrap(m.group(g), 10);
  return r.ok ? r.signed_value() : 0;
}
// Keeps the low 32 bits and extends the sign, so a syscall logged as 0xFFFFFFC0 becomes -64.
std::int64_t int32(std::int64_t x) { return std::int64_t(std::int32_t(std::uint32_t(std::uint64_t(x)))); }

bool has(const std::string& line, const char* literal) { return line.find(literal) != std::string::npos; }

// The first n code points of valid UTF-8 text.
std::string cut_cps(const std::string& text, std::size_t n) {
  // A text never has more code points than bytes, so a short one needs no counting.
  if (text.size() <= n) return text;
  std::size_t i = 0, k = 0;
  while (i < text.size()) {
    // Bytes of the form 10xxxxxx continue a character, so the count rises at lead bytes alone and
    // the cut falls between characters: "éa" with n = 1 is cut at byte 2, after the whole "é".
    if ((std::uint8_t(text[i]) & 0xC0) != 0x80) {
      if (k == n) return text.substr(0, i);
      ++k;
    }
    ++i;
  }
  return text;
}

// Masks the varying numbers so that repeats of one message share a group: "read 12 failed at
// 0x1F00" becomes "read # failed at 0x?". Without hexes, 0x values stay intact, because the word
// boundaries keep the decimal pattern from matching inside them. The cut comes last, so the 160
// applies to the masked text.
std::string summary_of(const std::string& text, bool hexes) {
  std::string s = vove::strip(text);
  if (hexes) s = vove::re::compile("0x[0-9A-Fa-f]+").sub("0x?", s);
  s = vove::re::compile("\\b\\d+\\b").sub("#", s);
  return cut_cps(s, 160);
}

bool only_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// Finds the counter or adds it at 0, so callers can add to it or take a maximum right away. Use
// the reference at once: adding another key may move the stored counters.
std::int64_t& Group::count(const std::string& key) {
  for (auto& kv : counts)
    if (kv.first == key) return kv.second;
  counts.emplace_back(key, 0);
  return counts.back().second;
}

// The "i" or "s" after the separator keeps a number and a name with the same digits apart: number
// 5 ends in "i5", name "5" in "s5".
std::string Scan::gkey(const std::string& kind, bool numeric, std::int64_t number, const std::string& name) {
  return kind + '\x01' + (numeric ? "i" + std::to_string(number) : "s" + name);
}

// Finds or creates the group for a key. Place and example stay those of the line that created it,
// which gives the report its order of first appearance. The index holds positions, which remain
// right as groups grow; finish with the returned reference before calling group again.
Group& Scan::group(const std::string& kind, bool numeric, std::int64_t number, const std::string& name,
                   const std::string& where, const std::string& line, std::optional<std::int64_t> pc,
                   std::optional<std::int64_t> ra) {
  const std::string key = gkey(kind, numeric, number, name);
  auto it = index.find(key);
  std::size_t pos;
  if (it == index.end()) {
    Group g;
    g.kind = kind;
    g.numeric = numeric;
    g.number = number;
    g.name = name;
    g.first = where;
    g.example = cut_cps(vove::strip(line), 240);
    pos = groups.size();
    groups.push_back(std::move(g));
    index.emplace(key, pos);
  } else {
    pos = it->second;
  }
  Group& g = groups[pos];
  // Each address is set once, by the first line that carries one. That may be later than the
  // creating line: a stub first met in a suppression line gets its PC from a later warning.
  if (pc && !g.has_pc) g.has_pc = true, g.first_pc = *pc;
  if (ra && !g.has_ra) g.has_ra = true, g.first_ra = *ra;
  return g;
}

void Scan::read(const std::string& path) {
  struct stat st{};
  // A failing stat is not reported here; the open below then gives the error with its reason.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw InputError(path + " is a folder; pass log files");
  // Only a regular file, opened without waiting for a FIFO's writer.
  int fd = -1;
  try {
    fd = vove::open_read(path);
  } catch (const vove::OSError& e) {
    throw InputError("cannot open " + path + ": " + e.reason);
  }
  // Recorded after the open succeeds, so the report doesn't list a log that could not be opened.
  logs.push_back(console_common::abspath(path));
  std::int64_t counter = 0;
  // The line in progress: its first kLineKeep bytes, and whether anything but
  // CR and LF came after them (the text is then cut anyway, and the end-of-line
  // strip cannot reach the kept part).
  std::string line;
  bool cut = false, pending = false;
  std::string block(kBlock, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), kBlock);
    if (n <= 0) break;
    const char* p = block.data();
    const char* end = p + n;
    while (p < end) {
      // A line may span blocks. Without a newline in the rest of this block, the text gathered so
      // far and both flags carry over to the next read.
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      const char* stop = nl ? nl : end;
      const std::size_t len = std::size_t(stop - p);
      if (len) {
        pending = true;
        // Bytes beyond the limit are dropped but still consumed up to the newline, so memory stays
        // bounded and line numbers stay right.
        const std::size_t room = line.size() < kLineKeep ? kLineKeep - line.size() : 0;
        const std::size_t take = len < room ? len : room;
        line.append(p, take);
        if (!cut)
          for (const char* q = p + take; q < stop; ++q)
            if (*q != '\r') {
              cut = true;
              break;
            }
      }
      if (!nl) break;
      // Called for empty lines too, because they count towards the line numbers shown in the
      // report.
      take_line(path, ++counter, line, cut);
      line.clear();
      cut = pending = false;
      p = nl + 1;
    }
  }
  ::close(fd);
  // Delivers a last line that has no newline. After a final newline pending is false, so no extra
  // empty line is counted.
  if (pending) take_line(path, ++counter, line, cut);
}

void Scan::take_line(const std::string& file, std::int64_t line_no, const std::string& raw, bool cut) {
  ++lines;
  // cut_cps needs valid UTF-8, so anything beyond ASCII is decoded with replacement first. This
  // also covers a character split where the kept bytes end.
  std::string text = only_ascii(raw) ? raw : vove::decode_utf8_replace(raw);
  // In a cut line a trailing CR of the kept part stood in the middle of the real line, so it is
  // left in place.
  if (!cut)
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  feed(file, line_no, cut_cps(text, 20000));
}

// Sorts one line into groups. A plain substring test guards the costlier regular expressions, so a
// guard must be text that its pattern cannot match without. Apart from the syscall fallbacks the
// checks are independent, and one line may feed several groups; milestones at the end are read
// just from lines that fed none.
void Scan::feed(const std::string& file, std::int64_t line_no, const std::string& line) {
  using vove::re::compile;
  using vove::re::Match;
  const std::string where = vove::basename(file) + ":" + std::to_string(line_no);
  bool step1 = false, matched = false;

  if (has(line, "Warning: Unimplemented PS2 stub called. name=")) {
    for (const Match& m : compile(STUB_RE).finditer(line)) {
      step1 = true;
      const std::string name = m.group(1).empty() ? "(unnamed)" : m.group(1);
      group("stub", false, 0, name, where, line, hexg(m, 2), hexg(m, 3)).count("warn") += 1;
    }
  }
  if (has(line, "Warning: Further calls to PS2 stub '")) {
    for (const Match& m : compile(SUPPRESS_RE).finditer(line)) {
      step1 = true;
      const std::string name = m.group(1).empty() ? "(unnamed)" : m.group(1);
      // Adds no counter, because this line is a notice and not a call; build_report derives the
      // calls from suppressed_after.
      Group& g = group("stub", false, 0, name, where, line, std::nullopt, std::nullopt);
      g.suppressed = true;
      g.suppressed_after = decg(m, 2);
    }
  }
  if (has(line, "Warning: Unimplemented PS2 syscall called. PC=0x")) {
    for (const Match& m : compile(SYSCALL_WARN_RE).finditer(line)) {
      step1 = true;
      // The group is keyed by the Chosen field, not by the encoded, v0 or v1 values logged beside
      // it.
      group("syscall", true, int32(hexg(m, 6)), "", where, line, hexg(m, 1), hexg(m, 2)).count("warn") += 1;
    }
  }
  matched = step1;
  // The fallback forms are skipped when a full warning was found, so a line holding both isn't
  // counted under two counters.
  if (!step1) {
    if (has(line, "[Syscall TODO] encoded=0x")) {
      for (const Match& m : compile(SYSCALL_TODO_RE).finditer(line)) {
        matched = true;
        const std::int64_t enc = hexg(m, 1);
        // An encoded value of zero falls back to v1: encoded=0x0 with v1=0x3C gives number 60.
        const std::int64_t number = enc != 0 ? int32(enc) : int32(hexg(m, 2));
        group("syscall", true, number, "", where, line, hexg(m, 4), std::nullopt).count("todo") += 1;
      }
    }
    if (has(line, "-> Unknown syscallId=0x")) {
      for (const Match& m : compile(UNKNOWN_HITS_RE).finditer(line)) {
        matched = true;
        std::int64_t& hits = group("syscall", true, int32(hexg(m, 1)), "", where, line, std::nullopt, std::nullopt)
                                 .count("hits");
        // The line carries its own count, so the largest is kept: hits=10 followed by hits=100
        // leaves 100, not 110.
        hits = std::max(hits, decg(m, 2));
      }
    }
  }
  if (has(line, "Error: No exact recompiled function for guest PC 0x")) {
    for (const Match& m : compile(MISSING_RE).finditer(line)) {
      matched = true;
      const std::int64_t address = hexg(m, 1);
      // Keyed by the missing address, as are the branch lines below, so both kinds of line meet in
      // one group with separate counters. The address also serves as the group's PC.
      Group& g = group("missing", true, address, "", where, line, address, std::nullopt);
      g.has_code_region = true;
      g.code_region = m.group(4);
      g.has_table = true;
      g.table_base = hexg(m, 2);
      g.table_end = hexg(m, 3);
      g.count("dispatch") += 1;
    }
  }
  if (has(line, "[guest-branch:missing-target] kind=")) {
    for (const Match& m : compile(BRANCH_RE).finditer(line)) {
      matched = true;
      // The branch target is the missing function; the pc logged on the same line is not used.
      const std::int64_t target = hexg(m, 4);
      Group& g = group("missing", true, target, "", where, line, target, hexg(m, 6));
      const Match cr = vove::re::search(CODE_REGION_RE, line);
      // Fills the region when it is still unknown; a dispatch line, by contrast, overwrites it.
      if (cr.matched && !g.has_code_region) {
        g.has_code_region = true;
        g.code_region = cr.group(1);
      }
      g.count("branch") += 1;
    }
  }
  if (has(line, "[IOP/RPC trace:unhandled] sid=0x")) {
    for (const Match& m : compile(RPC_RE).finditer(line)) {
      matched = true;
      // The numbers are parsed and printed again, so the same pair written with different leading
      // zeros or letter case gives one group.
      const std::string name = cfmt("rpc sid=0x%llX rpc=0x%llX", (long long)hexg(m, 1), (long long)hexg(m, 2));
      Group& g = group("iop", false, 0, name, where, line, hexg(m, 3), hexg(m, 4));
      g.has_sid = true;
      g.sid = hexg(m, 1);
      g.count("rpc") += 1;
    }
  }
  if (has(line, "[ps2xIOP:")) {
    const Match m = vove::re::search(IOPLOG_RE, line);
    if (m.matched) {
      matched = true;
      const std::string name = "ps2xIOP " + m.group(1) + ": " + summary_of(m.group(2), true);
      group("iop", false, 0, name, where, line, std::nullopt, std::nullopt).count("log") += 1;
    }
  }
  if (has(line, "sceCdSearchFile failed: ")) {
    const Match m = vove::re::search(CD_SEARCH_FAIL_RE, line);
    if (m.matched) {
      matched = true;
      const std::string asked = vove::strip(m.group(1));
      // The key uses the shortened path while asked keeps it whole. When the group repeats, asked
      // and cd_root hold the values of the latest line.
      Group& g = group("io", false, 0, "disc file not found: " + cut_cps(asked, 160), where, line, std::nullopt,
                       std::nullopt);
      g.cd_search_failed = true;
      g.asked = asked;
      g.cd_root = vove::strip(m.group(2));
      g.count("search") += 1;
    }
  }
  if (has(line, "sceCdRead unresolved LBN 0x")) {
    const Match m = vove::re::search(CD_LBN_RE, line);
    if (m.matched) {
      matched = true;
      // The fixed name puts reads of different sectors into one group.
      Group& g = group("io", false, 0, "raw sector reads (no CD image)", where, line, std::nullopt, std::nullopt);
      g.raw_lbn = true;
      g.count("lbn") += 1;
    }
  }
  if (has(line, "[sceCdRead] unresolved request pc=0x")) {
    const Match m = vove::re::search(CD_REQ_RE, line);
    if (m.matched) {
      matched = true;
      group("io", false, 0, "sceCdRead request not understood", where, line, hexg(m, 1), hexg(m, 2)).count("req") +=
          1;
    }
  }
  if (has(line, "fio")) {
    const Match m = vove::re::search(FIO_RE, line);
    if (m.matched) {
      matched = true;
      // Hex values are kept here, so messages that differ in an address form separate groups.
      const std::string name = m.group(1) + " " + m.group(2) + ": " + summary_of(m.group(3), false);
      Group& g = group("io", false, 0, name, where, line, std::nullopt, std::nullopt);
      g.fio_error = true;
      g.count("fio") += 1;
    }
  }
  if (has(line, "[game_overrides] unresolved handler '")) {
    for (const Match& m : compile(OVR_UNRESOLVED_RE).finditer(line)) {
      matched = true;
      // Grouped by handler name, so one handler missing at two addresses is a single group with a
      // count of 2 and the first address as its PC.
      Group& g =
          group("override", false, 0, "unresolved handler '" + m.group(1) + "'", where, line, hexg(m, 2), std::nullopt);
      g.unresolved_handler = true;
      g.handler = m.group(1);
      g.count("log") += 1;
    }
  }
  if (has(line, "[function-table] cannot replace guest PC 0x")) {
    for (const Match& m : compile(OVR_TABLE_RE).finditer(line)) {
      matched = true;
      const std::string name = cfmt("outside function table 0x%08llX", (long long)hexg(m, 1));
      group("override", false, 0, name, where, line, hexg(m, 1), std::nullopt).count("log") += 1;
    }
  }
  if (has(line, "[main] fatal exception: ") || has(line, "Error during program execution: ") ||
      has(line, "[terminate] std::exception: ") || has(line, "[terminate] std::system_error ")) {
    const Match m = vove::re::search(FATAL_RE, line);
    if (m.matched) {
      matched = true;
      const std::string message = vove::strip(m.group(1));
      milestones.fatal = true;
      // A later fatal line replaces this text, so the report shows the last ending across the logs
      // read.
      milestones.ended_with = cut_cps(message, 240);
      const Match u = vove::re::search(UNHANDLED_RE, message);
      const Match stub = vove::re::match("Unimplemented PS2 stub called: (\\S+)", message);
      // An unhandled instruction becomes an opcode group keyed by its address. An unimplemented
      // stub already in the index is marked as having ended the run. Other messages, including a
      // stub with no earlier group, become a fatal group.
      if (u.matched) {
        const std::int64_t address = hexg(u, 2);
        Group& g = group("opcode", true, address, "", where, line, address, std::nullopt);
        g.unhandled = true;
        g.instruction = u.group(1);
        g.raw_word = vove::upper(u.group(3));
        g.count("fatal") += 1;
      } else if (stub.matched && index.count(gkey("stub", false, 0, stub.group(1)))) {
        // The key was found just before, so this lookup inserts nothing. Neither a group nor a
        // call is added, since the stub already has its own.
        groups[index[gkey("stub", false, 0, stub.group(1))]].ended_run = true;
      } else {
        // Addresses are masked so that the same failure at different places forms one group;
        // decimal numbers stay.
        const std::string name = cut_cps(compile("0x[0-9A-Fa-f]+").sub("0x?", message), 160);
        group("fatal", false, 0, name, where, line, std::nullopt, std::nullopt).count("fatal") += 1;
      }
    }
  }
  // Lines that fed a group stop here, so the boot milestones below never come from them.
  if (matched) return;
  if (has(line, "Using argv boot path")) milestones.argv_boot = true;
  if (has(line, "ELF file loaded successfully. Entry point: 0x")) {
    const Match m = vove::re::search(ELF_LOADED_RE, line);
    if (m.matched) {
      milestones.elf_loaded = true;
      // A later load line overwrites the entry point, so the last one is reported.
      milestones.elf_entry = hexg(m, 1);
    }
  }
  if (has(line, "[game_overrides] applying '")) {
    for (const Match& m : compile(OVR_APPLY_RE).finditer(line)) {
      auto& list = milestones.overrides_applied;
      // Keeps the order of first application and skips repeats, so a run logged twice doesn't list
      // an override twice.
      if (std::find(list.begin(), list.end(), m.group(1)) == list.end()) list.push_back(m.group(1));
    }
  }
  if (has(line, "[SIF module] ")) {
    // Loads beyond kMaxModules are dropped, so the module count in the printed report stops at
    // 200.
    for (const Match& m : compile(SIFMOD_RE).finditer(line))
      if (std::int64_t(milestones.modules.size()) < kMaxModules)
        milestones.modules.push_back({m.group(1), decg(m, 2), m.group(4)});
  }
}

std::string label(const Group& g) {
  if (g.kind == "opcode") return cfmt("untranslated instruction at 0x%08llX", (long long)g.number);
  if (g.kind == "syscall") {
    if (g.number >= 0) return cfmt("syscall 0x%llX", (long long)g.number);
    // Shows a negative number both ways: -64 prints as "syscall -0x40 (0xFFFFFFC0)". Negating in
    // unsigned arithmetic avoids signed overflow.
    return cfmt("syscall -0x%llX (0x%08llX)", (unsigned long long)(0 - std::uint64_t(g.number)),
                (unsigned long long)(std::uint64_t(g.number) & 0xFFFFFFFFULL));
  }
  if (g.kind == "missing") return cfmt("missing function 0x%08llX", (long long)g.number);
  if (g.numeric) return std::to_string(g.number);
  return g.name;
}

}  // namespace vevazizov::console_stubs
