// The runtime-log scanner of the triage tool: 21 named line patterns, one
// rule per pattern, and the accumulator that clusters lines into issues.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/triage.h"

namespace vevazizov::console_triage {

using console_common::cfmt;

// Each row pairs a rule name with its pattern. The names are the link to the rest of the code:
// feed lists them in its own order and picks its branch by them, and rx finds the text by them.
// The named groups are read as h["pc"], h["name"] and so on, so renaming a group here means
// changing feed too. The bound must equal the row count, because a larger one would leave null
// pointers that rx turns into strings.
const char* const RX[21][2] = {
    {"stub", R"(Warning: Unimplemented PS2 stub called\. name=(?P<name>\S+) PC=0x(?P<pc>[0-9a-fA-F]+), RA=0x(?P<ra>[0-9a-fA-F]+))"},
    {"stub_suppressed", R"(Warning: Further calls to PS2 stub '(?P<name>[^']+)' are suppressed after (?P<n>\d+) warnings)"},
    {"syscall_todo", R"(\[Syscall TODO\] encoded=0x(?P<enc>[0-9a-fA-F]+) v1=0x(?P<v1>[0-9a-fA-F]+) v0=0x(?P<v0>[0-9a-fA-F]+).*? pc=0x(?P<pc>[0-9a-fA-F]+))"},
    {"syscall", R"(Warning: Unimplemented PS2 syscall called\. PC=0x(?P<pc>[0-9a-fA-F]+), RA=0x(?P<ra>[0-9a-fA-F]+), Encoded=0x(?P<enc>[0-9a-fA-F]+), v0=0x(?P<v0>[0-9a-fA-F]+), v1=0x(?P<v1>[0-9a-fA-F]+), Chosen=0x(?P<id>[0-9a-fA-F]+))"},
    {"syscall_hits", R"(-> Unknown syscallId=0x(?P<id>[0-9a-fA-F]+) hits=(?P<hits>\d+))"},
    {"missing", R"(Error: No exact recompiled function for guest PC 0x(?P<pc>[0-9a-fA-F]+)(?:.*? codeRegion=(?P<code>yes|no))?)"},
    {"branch", R"(\[guest-branch:missing-target\] kind=(?P<kind>\S+) op=(?P<op>\S+) source=0x(?P<src>[0-9a-fA-F]+) target=0x(?P<target>[0-9a-fA-F]+) pc=0x(?P<pc>[0-9a-fA-F]+) ra=0x(?P<ra>[0-9a-fA-F]+)(?:.*? codeRegion=(?P<code>yes|no))?)"},
    {"iop", R"(\[IOP/RPC trace:unhandled\] sid=0x(?P<sid>[0-9a-fA-F]+) rpc=0x(?P<rpc>[0-9a-fA-F]+) pc=0x(?P<pc>[0-9a-fA-F]+) ra=0x(?P<ra>[0-9a-fA-F]+)(?:.*? loadedModules=\[(?P<mods>[^\]]*)\])?)"},
    {"cdread", R"(\[sceCdRead\] unresolved request pc=0x(?P<pc>[0-9a-fA-F]+) ra=0x(?P<ra>[0-9a-fA-F]+))"},
    {"elfpart", R"(\[SifLoadElfPart\] failed path=\"(?P<path>[^\"]*)\"(?:.*? reason=(?P<reason>.*))?)"},
    {"fio", R"(^\s*(?:ps2_stub )?(?P<fn>f\w+) error: (?P<msg>.*)$)"},
    {"override", R"(\[game_overrides\] unresolved handler '(?P<name>[^']+)' for address 0x(?P<pc>[0-9a-fA-F]+))"},
    {"table", R"(\[function-table\] cannot replace guest PC 0x(?P<pc>[0-9a-fA-F]+))"},
    {"mpeg_off", R"(\[MPEG\] runtime built without FFmpeg)"},
    {"mpeg_err", R"(\[MPEG\] (?P<msg>(?:FFmpeg|failed|decoder|parser).*)$)"},
    {"replay_bad", R"(\[pad-replay\] (?P<msg>.*replay disabled.*|cannot open .*)$)"},
    {"fatal_exec", R"(Error during program execution: (?P<msg>.*)$)"},
    {"fatal_main", R"(\[main\] fatal exception: (?P<msg>.*)$)"},
    {"fatal_term", R"(\[terminate\] (?P<msg>.*)$)"},
    {"fatal_init", R"((?P<msg>Failed to initialize PS2 runtime.*|Failed to initialize PS2 memory.*|Failed to bind runtime core subsystems.*)$)"},
    {"fatal_elf", R"((?P<msg>Failed to load ELF file: .*|Failed to open ELF file: .*|Invalid ELF magic number|Not a MIPS executable ELF file|Unsupported ELF format.*|ELF file is too small: .*)$)"},
};

// Columns are name prefix, owning command and likely source file. owner_of takes the first row
// that fits, so a short prefix placed above a longer one that begins the same way would hide it.
// The bound must match the row count here as well, or the loop would pass a null prefix.
const char* const STUB_OWNERS[28][3] = {
    {"scePad", "/duruvar-ovivadodev", "Pad.cpp"},   {"sceMc", "/console-saves", "MemoryCard.cpp"},
    {"mc", "/console-saves", "MemoryCard.cpp"},       {"sceSd", "/console-sound", "Audio.cpp"},
    {"sceSynth", "/console-sound", "Audio.cpp"},      {"sceSS", "/console-sound", "Audio.cpp"},
    {"sceGs", "/zovedaz-arozavur", "GS.cpp"},         {"sceGif", "/zovedaz-arozavur", "GS.cpp"},
    {"sceVif", "/zovedaz-arozavur", "GS.cpp"},        {"sceVu", "/zovedaz-arozavur", "VU.cpp"},
    {"sceVpu", "/zovedaz-arozavur", "VU.cpp"},        {"sceIpu", "/zovedaz-arozavur", "IPU.cpp"},
    {"sceMpeg", "/zovedaz-arozavur", "MPEG.cpp"},     {"sceeFont", "/zovedaz-arozavur", "Font.cpp"},
    {"sceCd", "/console-backend", "CD.cpp"},          {"sceDma", "/console-backend", "DMA.cpp"},
    {"sceDeci", "/console-backend", "Deci2.cpp"},     {"sceFs", "/console-backend", "FileIO.cpp"},
    {"sceOpen", "/console-backend", "FileIO.cpp"},    {"sceRead", "/console-backend", "FileIO.cpp"},
    {"sceWrite", "/console-backend", "FileIO.cpp"},   {"sceClose", "/console-backend", "FileIO.cpp"},
    {"sceLseek", "/console-backend", "FileIO.cpp"},   {"sceSif", "/console-backend", "SIF.cpp"},
    {"isceSif", "/console-backend", "SIF.cpp"},       {"sceRpc", "/console-backend", "RPC.cpp"},
    {"sceTty", "/console-backend", "TTY.cpp"},        {"scePrintf", "/console-backend", "TTY.cpp"},
};

namespace {

// Returns the command and the file for a stub name. For example "sceSifInit" meets the "sceSif"
// row and gives /console-backend with SIF.cpp.
std::pair<std::string, std::string> owner_of(const std::string& name) {
  for (const auto& row : STUB_OWNERS)
    if (vove::starts(name, row[0])) return {row[1], row[2]};
  // No prefix fits: the stub still gets an owner, but the empty file tells feed to leave out
  // likely_file and to print a placeholder in the advice.
  return {"/console-backend", ""};
}

// The line as code points, converted once and searched by every pattern.
thread_local const std::vector<std::uint32_t>* t_line_cps = nullptr;

}  // namespace

// A lower number ranks higher. The lookup uses at(), so a kind without a row here throws
// std::out_of_range while ranking or building a record; a new kind passed to get needs its own
// entry.
int tier_of(const std::string& kind) {
  static const std::map<std::string, int> T = {{"fatal", 0}, {"missing", 1}, {"stub", 2}, {"syscall", 3}, {"iop", 4},
                                               {"io", 5},    {"mod", 6},     {"build", 7}, {"input", 8}};
  return T.at(kind);
}

// Finds the pattern text by rule name, then compiles it. The object behind the returned reference
// has to outlive this call, because search stores its address in the Hit and the group lookup
// reads it later.
const vove::re::Regex& rx(const char* name) {
  thread_local std::map<std::string, std::string> pats;
  // operator[] adds an empty string for a new name, and empty means "not looked up yet". That
  // works because no pattern in RX is empty. Later calls on the same thread skip the table walk.
  std::string& text = pats[name];
  if (text.empty()) {
    for (const auto& row : RX)
      if (std::string(row[0]) == name) text = row[1];
    // A name that is in feed's order but not in RX ends here at the first line that gets as far as
    // that rule, rather than silently matching nothing.
    if (text.empty()) throw std::logic_error(name);
  }
  // The const char* name is no longer needed: compile works from the cached text, with flags 0.
  return vove::re::compile(text, 0);
}

// The Hit carries a value in m just when the pattern matched, which is what feed tests. rx is
// filled in either way, so that groups can be resolved by name.
Hit search(const char* name, const std::string& line) {
  Hit h;
  h.rx = &rx(name);
  // While feed is running, the shared code points are searched and the line argument is ignored.
  // Passing some other string to search during a feed would therefore still search the fed line.
  vove::re::Match m = t_line_cps ? h.rx->search(*t_line_cps, 0) : h.rx->search(vove::to_u32(line), 0);
  if (m.matched) h.m = std::move(m);
  return h;
}

// Gives an empty string when there is no match or no such group. A misspelt group name is thus
// quiet: the text is empty, and hx turns it into 0.
std::string Hit::operator[](const char* group) const {
  if (!m || !rx) return "";
  auto it = rx->names.find(group);
  if (it == rx->names.end()) return "";
  return m->group(it->second);
}

// Reads hex digits without a 0x prefix: "1a" goes 1, then 1*16+10 = 26. An empty string gives 0,
// and a character that is not a hex digit counts as a 0 digit.
std::int64_t hx(const std::string& digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 0;
    // The unsigned sum wraps, so more than 16 digits keep the low 64 bits instead of overflowing.
    // Sixteen f digits come out as -1 after the cast below.
    v = v * 16 + std::uint64_t(d);
  }
  return std::int64_t(v);
}

std::string h08(std::int64_t value) { return "0x" + console_common::hex08(value); }

// Finds the issue for a key or creates it. The key alone decides which lines belong together;
// title, owner and the first_ fields come from the line that created the issue and later calls do
// not change them. index stores positions, so entries of issues must not be removed or reordered;
// ranked sorts pointers for that reason.
Issue& Triage::get(const std::string& key, const std::string& kind, const std::string& title, const std::string& owner,
                   const Origin& origin, const std::string& line) {
  auto it = index.find(key);
  // The other arguments are dropped here, so a caller that wants newer data in the issue must set
  // it on the returned reference.
  if (it != index.end()) return issues[it->second];
  Issue is;
  is.key = key;
  is.kind = kind;
  is.title = title;
  is.owner = owner;
  is.first_log = origin.log;
  is.first_line = origin.line;
  is.first_log_index = origin.log_index;
  // Keeps a trimmed excerpt of at most 300, so one huge log line does not travel into each report.
  is.first_text = vove::cpslice(vove::strip(line), 0, 300);
  // The size before push_back is the position the new issue is about to get. Taken after the push,
  // it would point one past it.
  index[key] = issues.size();
  issues.push_back(std::move(is));
  return issues.back();
}

// Orders the issues by tier, then by where they first appeared. The pointers lead into issues, so
// the result is good only until another line is fed.
std::vector<const Issue*> Triage::ranked() const {
  std::vector<const Issue*> out;
  for (const Issue& i : issues) out.push_back(&i);
  // The fatal flag beats the kind: a stub that ended the run sorts in tier 0, ahead of the missing
  // functions in tier 1, though its kind is still "stub".
  auto tier = [](const Issue* i) { return i->fatal ? 0 : tier_of(i->kind); };
  std::stable_sort(out.begin(), out.end(), [&](const Issue* a, const Issue* b) {
    int ta = tier(a), tb = tier(b);
    if (ta != tb) return ta < tb;
    if (a->first_log_index != b->first_log_index) return a->first_log_index < b->first_log_index;
    return a->first_line < b->first_line;
  });
  return out;
}

// Feeds one log into the accumulator. It may be called repeatedly on one Triage: issues and the
// total line count carry on, while line numbers start again at 1 for each file.
void Triage::scan_file(const std::string& path) {
  logs.push_back(path);
  // The position in logs becomes the age of the log for ranked, so callers should pass older logs
  // first.
  const std::int64_t log_index = std::int64_t(logs.size()) - 1;
  struct stat st{};
  const bool have = ::stat(path.c_str(), &st) == 0;
  if (have && S_ISDIR(st.st_mode)) throw UsageError(path + " is a folder, not a log file");
  if (!have) throw UsageError("no such file: " + path);
  // Only a regular file, opened without waiting for a FIFO's writer.
  int fd = -1;
  try {
    // A failed open arrives as OSError and is rethrown as UsageError, the same type the other
    // input errors here use.
    fd = vove::open_read(path);
  } catch (const vove::OSError& e) {
    throw UsageError("cannot read " + path + ": " + e.what());
  }
  // Read in chunks and fed as whole lines arrive: a log of gigabytes is
  // never held whole. A chunk is cut only after a line end (a CR at its very
  // end waits for a possible LF), so decoding and line numbers come out as
  // for the whole file at once.
  std::string pending;
  // Lives outside feed_text, which captures it by reference, so numbering runs on from one chunk
  // to the next. The increment before use makes the first line number 1.
  std::int64_t line_no = 0;
  auto feed_text = [&](const std::string& bytes) {
    for (const std::string& piece : console_common::lines_keep(console_common::text_u(bytes, false)))
      feed(piece, Origin{path, ++line_no, log_index});
  };
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any byte arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error is not the end of the log: a partial scan would look
      // like a clean one.
      int e = errno;
      ::close(fd);
      throw UsageError("cannot read " + path + ": " + vove::OSError(e, path).what());
    }
    if (n == 0) break;
    pending.append(buf, size_t(n));
    // Look for the last place where a line surely ends. The next three steps start from the last
    // LF and move to a CR when that one lies further on.
    size_t cut = pending.find_last_of('\n');
    size_t cr = pending.find_last_of('\r');
    // With "a\rb" pending, the CR at 1 has a byte after it, so the cut falls there: "a\r" is fed
    // and "b" stays. With "a\r" alone nothing is cut yet, because the next read may start with the
    // LF of the same line end; cutting now would count that LF as an extra line.
    if (cr != std::string::npos && cr + 1 < pending.size() && (cut == std::string::npos || cr > cut)) cut = cr;
    // No usable line end yet, so keep collecting. A single very long line grows pending until its
    // end arrives.
    if (cut == std::string::npos) continue;
    feed_text(pending.substr(0, cut + 1));
    // The tail is the start of the next line, possibly with half of a multi-byte character; it
    // must stay raw until the rest has been read.
    pending.erase(0, cut + 1);
  }
  ::close(fd);
  // The last line may have no line end, or end in the CR that was held back above. Without this
  // step it would be lost.
  if (!pending.empty()) feed_text(pending);
}

// Tries the rules in turn, lets the first that matches update one issue, and returns. A line that
// no rule matches still counts in lines.
void Triage::feed(const std::string& line, const Origin& origin) {
  ++lines;
  const std::vector<std::uint32_t> cps = vove::to_u32(line);
  t_line_cps = &cps;
  // Clears the shared pointer on every way out, exceptions included. cps is a local, so a pointer
  // left behind would dangle and the next search on this thread would read freed memory.
  struct Reset {
    ~Reset() { t_line_cps = nullptr; }
  } reset;
  // The sequence decides lines that fit several rules. "[main] fatal exception: Failed to load ELF
  // file: x" fits both fatal_main and fatal_elf; fatal_main stands earlier, so it wins. Every name
  // must also exist in RX.
  static const char* const order[] = {"stub",     "stub_suppressed", "syscall",    "syscall_hits", "syscall_todo",
                                      "branch",   "missing",         "iop",        "cdread",       "elfpart",
                                      "override", "table",           "fio",        "mpeg_off",     "mpeg_err",
                                      "replay_bad", "fatal_exec",    "fatal_main", "fatal_term",   "fatal_init",
                                      "fatal_elf"};
  for (const char* name : order) {
    Hit h = search(name, line);
    if (!h.m) continue;
    const std::string n = name;
    auto H = [&](const char* g) { return hx(h[g]); };
    // The key "stub:" plus the name is also used by stub_suppressed and by fatal, so warnings, the
    // suppression notice and a crash on the same stub end up in one issue.
    if (n == "stub") {
      const std::string sname = h["name"];
      auto [cmd, file] = owner_of(sname);
      Issue& is = get("stub:" + sname, "stub", "unimplemented stub " + sname, cmd, origin, line);
      ++is.count;
      // pc and ra are taken together from the first call seen, so they describe one and the same
      // call site. An issue opened by a suppression notice or a crash has none yet and gets them
      // here.
      if (!is.pc) {
        is.pc = H("pc");
        is.ra = H("ra");
      }
      if (!file.empty()) is.details.d->set("likely_file", vove::Val("ps2xRuntime/src/lib/Kernel/Stubs/" + file));
      // Written on each hit, which replaces the shorter advice fatal may have left.
      is.next = "implement " + sname + " in the runtime (likely Kernel/Stubs/" +
                (file.empty() ? std::string("<the matching file>.cpp") : file) +
                ") or bind it by address; ret0/ret1/reta0 only to triage";
    } else if (n == "stub_suppressed") {
      const std::string sname = h["name"];
      auto [cmd, file] = owner_of(sname);
      Issue& is = get("stub:" + sname, "stub", "unimplemented stub " + sname, cmd, origin, line);
      // Wraps instead of overflowing on an absurdly long number.
      std::int64_t rep = std::int64_t(std::uint64_t(console_common::dec_int(h["n"])) + 1);
      // Kept apart from count, because these calls are partly the lines already counted. With 20
      // warnings logged and "after 20 warnings", count is 20 and reported 21; to_dict shows the
      // larger, 21, not the sum.
      is.reported = std::max(is.reported, rep);
      is.details.d->set("suppressed", vove::Val(true));
    } else if (n == "syscall") {
      const std::int64_t id = H("id");
      // Keyed by the Chosen number, not by the encoded one, which is kept as a detail from the
      // latest line. The number is parsed and printed again, so 0x07 and 0x7 share a key.
      Issue& is = get(cfmt("syscall:0x%llx", (unsigned long long)id), "syscall",
                      cfmt("unimplemented syscall 0x%llx", (unsigned long long)id), "/console-backend", origin, line);
      ++is.count;
      if (!is.pc) {
        is.pc = H("pc");
        is.ra = H("ra");
      }
      is.details.d->set("encoded", vove::Val(cfmt("0x%llx", (unsigned long long)H("enc"))));
      is.next = cfmt(
          "name it (/console-backend stubs.py syscall 0x%llx) and implement it in Kernel/Syscalls/ (Dispatcher.cpp "
          "routes the number)",
          (unsigned long long)id);
    } else if (n == "syscall_hits") {
      // Does not open an issue: a hits line whose syscall has not been recorded before is dropped,
      // since it has no pc or ra to report.
      auto it = index.find(cfmt("syscall:0x%llx", (unsigned long long)H("id")));
      if (it != index.end()) {
        Issue& is = issues[it->second];
        // hits is a running total from the runtime, so the largest value is kept rather than added
        // up.
        is.reported = std::max(is.reported, console_common::dec_int(h["hits"]));
      }
    } else if (n == "syscall_todo") {
      // Recorded by nothing: the line is the runtime's own reminder.
    } else if (n == "branch") {
      // The branch's target is the address without a function, so this shares its issue with the
      // "missing" rule for that address.
      Issue& is = missing(H("target"), origin, line, h["code"]);
      // Makes sure the issue counts at least once, but adds nothing to an existing count: three
      // branch lines alone leave 1. The "missing" lines do the counting.
      if (is.count == 0) is.count = 1;
      // The "missing" pattern has no ra group, so a branch line is the source of the caller for
      // these issues.
      is.ra = H("ra");
      is.details.d->set("branch", vove::Val(h["kind"]));
      is.details.d->set("source", vove::Val(h08(H("src"))));
    } else if (n == "missing") {
      ++missing(H("pc"), origin, line, h["code"]).count;
    } else if (n == "iop") {
      const auto sid = (unsigned long long)H("sid"), rpc = (unsigned long long)H("rpc");
      // Both numbers are in the key: two rpc numbers on the same sid are two issues.
      Issue& is = get(cfmt("iop:0x%llx:0x%llx", sid, rpc), "iop", cfmt("IOP RPC sid 0x%llx rpc 0x%llx unhandled", sid, rpc),
                      "/console-backend", origin, line);
      ++is.count;
      if (!is.pc) {
        is.pc = H("pc");
        is.ra = H("ra");
      }
      // A line without the module list leaves an earlier list in place instead of blanking it.
      if (!h["mods"].empty()) is.details.d->set("loaded_modules", vove::Val(h["mods"]));
      is.next = cfmt(
          "find which IRX serves sid 0x%llx (loadedModules) and answer it: run the real module in ps2xIOP or add an "
          "HLE handler",
          sid);
    } else if (n == "cdread") {
      const std::int64_t pc = H("pc");
      // The line names no file, so the calling pc tells one failing read from another.
      Issue& is = get(cfmt("io:sceCdRead:0x%llx", (unsigned long long)pc), "io", "sceCdRead could not resolve a disc read",
                      "/console-backend", origin, line);
      ++is.count;
      is.pc = pc;
      is.ra = H("ra");
      is.next =
          "the read points outside the extracted files: check cdRoot (the ELF's folder) holds the whole disc, or give "
          "the runtime the disc image (cdImage)";
    } else if (n == "elfpart") {
      const std::string path = h["path"];
      Issue& is = get("io:SifLoadElfPart:" + path, "io", "module or overlay " + path + " did not load", "/console-backend",
                      origin, line);
      ++is.count;
      if (!h["reason"].empty()) is.details.d->set("reason", vove::Val(vove::strip(h["reason"])));
      is.next = "is " + path + " in the extracted disc folder (same case)? If it is, the loader needs work";
    } else if (n == "override") {
      const std::string hname = h["name"];
      Issue& is = get("mod:handler:" + hname, "mod", "override binds unknown handler '" + hname + "'", "/vovadev-oda",
                      origin, line);
      ++is.count;
      // The key is the handler name, so a handler bound at several addresses is one issue that
      // shows the address from the latest line.
      is.pc = H("pc");
      is.next = "use a handler name from ps2_call_list.h, or replaceFunction with your own function";
    } else if (n == "table") {
      const std::int64_t pc = H("pc");
      Issue& is = get(cfmt("mod:table:0x%llx", (unsigned long long)pc), "mod",
                      "override address outside the function table", "/vovadev-oda", origin, line);
      ++is.count;
      is.pc = pc;
      is.next = "the address is not a recompiled function start in this ELF build: check it in Ghidra";
    } else if (n == "fio") {
      // Numbers are masked so that the same failure clusters whatever its values: "fd 12 at 0x1f"
      // becomes "fd N at N". A digit inside a word, as in "file3", stays, because \b needs an edge
      // there.
      const std::string norm = vove::re::compile(R"(0x[0-9a-fA-F]+|\b\d+\b)").sub("N", vove::strip(h["msg"]));
      const std::string fn = h["fn"];
      Issue& is = get("io:" + fn + ":" + norm, "io", fn + " error: " + norm, "/console-backend", origin, line);
      ++is.count;
      is.next = "a guest file call failed: check the path translation and the extracted files";
    } else if (n == "mpeg_off") {
      Issue& is = get("build:ffmpeg", "build", "runtime built without FFmpeg: FMV shows stub frames", "/vizader-izerurad",
                      origin, line);
      ++is.count;
      is.next = "rebuild with FFmpeg available (PS2X_ENABLE_FFMPEG=ON and the libraries installed)";
    } else if (n == "mpeg_err") {
      // Unlike the fio rule, the sign is masked too, so "error -22" and "error 22" both become
      // "error N" and share an issue.
      const std::string norm = vove::re::compile(R"(0x[0-9a-fA-F]+|-?\b\d+\b)").sub("N", vove::strip(h["msg"]));
      Issue& is = get("io:mpeg:" + norm, "io", "MPEG video: " + norm, "/zovedaz-arozavur", origin, line);
      ++is.count;
      is.next = "cutscene decode problem: check the FFmpeg build first (/vizader-izerurad doctor)";
    } else if (n == "replay_bad") {
      Issue& is = get("input:replay", "input", "input replay script rejected", "/duruvar-ovivadodev", origin, line);
      ++is.count;
      is.next = "fix the script (padmap.py check --script FILE)";
    } else {
      // Takes the fatal_ rules, and also any new rule added to order without a branch above it.
      // Such a rule would be reported as fatal, with an empty message if it has no msg group.
      fatal(n, vove::strip(h["msg"]), origin, line);
    }
    return;
  }
}

// Shared by the "missing" and "branch" rules. It leaves count alone, since the two callers count
// differently.
Issue& Triage::missing(std::int64_t pc, const Origin& origin, const std::string& line, const std::string& code) {
  Issue& is = get(cfmt("missing:0x%llx", (unsigned long long)pc), "missing", "no recompiled function at " + h08(pc),
                  "/rizadad-udizivu", origin, line);
  if (!is.pc) is.pc = pc;
  if (!code.empty()) is.details.d->set("code_region", vove::Val(code));
  // Read back from the issue, not from the code argument: a later line without codeRegion then
  // keeps the advice that fits what is already known.
  const vove::Val* cr = is.details.d->get("code_region");
  // "no" leads to the bad-pointer advice. "yes" and a region that was never stated both lead to
  // adding an entry point.
  if (cr && cr->is_str() && cr->s == "no")
    is.next = h08(pc) + " is not code: something jumped through a bad pointer. Look at the caller (ra) and A/B it "
                        "against PCSX2 (abdiff.py)";
  else
    is.next = "add " + h08(pc) +
              " to entry_points in the TOML (or define a function there in Ghidra and re-export), then re-run "
              "ps2_recomp and rebuild";
  return is;
}

// Files a fatal line in one of three ways: under the stub that threw, in the single terminate
// issue, or in an issue for its own message.
void Triage::fatal(const std::string& name, const std::string& msg, const Origin& origin, const std::string& line) {
  static const std::string STUB_THROW = R"(Unimplemented PS2 stub called: (?P<name>\S+))";
  const vove::re::Regex& st = vove::re::compile(STUB_THROW);
  vove::re::Match m = st.search(vove::to_u32(msg), 0);
  if (m.matched) {
    const std::string stub = m.group(st.names.at("name"));
    auto [cmd, file] = owner_of(stub);
    (void)file;
    // Uses the same key as the stub warnings, so the crash marks the existing issue instead of
    // opening a second one.
    Issue& is = get("stub:" + stub, "stub", "unimplemented stub " + stub, cmd, origin, line);
    is.fatal = true;
    // The crash does not add to the count: a stub with three warnings stays at 3, and one never
    // seen before gets 1.
    is.count = std::max<std::int64_t>(is.count, 1);
    if (is.next.empty()) is.next = "implement " + stub + " in the runtime or bind it by address";
    return;
  }
  if (name == "fatal_term") {
    Issue& is = get("fatal:terminate", "fatal", "unhandled C++ exception ([terminate])", "/console-backend", origin, line);
    is.fatal = true;
    // Terminate lines share one issue. A line starting with "unhandled" counts an event; any other
    // one supplies the exception text without adding to it. An "unhandled" line followed by its
    // text therefore gives 1, not 2.
    if (vove::starts(msg, "unhandled")) {
      ++is.count;
    } else {
      is.count = std::max<std::int64_t>(is.count, 1);
      is.details.d->set("exception", vove::Val(vove::cpslice(msg, 0, 200)));
    }
    is.next = "read the exception text and the lines before it: the cause comes first";
    return;
  }
  std::string owner, advice;
  if (name == "fatal_init") {
    owner = "/vizader-izerurad";
    advice = "the host side failed to start (window, GL, memory): check the build";
  } else if (name == "fatal_elf") {
    owner = "/rizadad-udizivu";
    advice = "point the runner at the game's main ELF (SYSTEM.CNF BOOT2)";
  } else {
    owner = "/console-backend";
    advice = "read the lines just before it in the log: the cause comes first";
  }
  // Only hex addresses are masked here, so messages that differ in a decimal number stay separate
  // issues. The title keeps the address of the first occurrence.
  const std::string norm = vove::re::compile("0x[0-9a-fA-F]+").sub("0x?", msg);
  const std::string title = msg.empty() ? name : vove::cpslice(msg, 0, 160);
  Issue& is = get("fatal:" + norm, "fatal", title, owner, origin, line);
  is.fatal = true;
  ++is.count;
  is.next = advice;
}

}  // namespace vevazizov::console_triage
