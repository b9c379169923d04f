// The triage tool's function map, reports and commands: scan, compare and
// lookup.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/stubs.h"
#include "tools/vevazizov_console/triage.h"

namespace vevazizov::console_triage {

using console_common::cfmt;
using vove::Val;

// ---- the Ghidra function map

FunctionMap FunctionMap::load(const std::string& path) {
  // Load turns the CSV into records sorted by start address, plus a parallel list of the starts
  // for the binary search in lookup. Every input problem leaves as a UsageError that names the
  // path.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw UsageError("no such file: " + path);
  // The folder case is worded through OSError with EISDIR, so it reads like the other "cannot
  // read" errors.
  if (S_ISDIR(st.st_mode)) throw UsageError("cannot read " + path + ": " + vove::OSError(EISDIR, path).what());
  std::string bytes;
  try {
    bytes = vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    throw UsageError("cannot read " + path + ": " + e.what());
  }
  // Bytes that are not valid UTF-8 are replaced instead of rejected, so one odd symbol name does
  // not make the whole map unusable.
  const auto rows = vove::csv_rows(vove::decode_utf8_replace(bytes), ',');
  const std::string not_map = path + " is not a Ghidra function map (expected the header Name,Start,End,Size)";
  if (rows.empty()) throw UsageError(not_map);
  std::vector<std::string> head;
  // Compares just the first three header cells, trimmed and in lower case: " NAME,start,End"
  // passes. Size and later columns are not checked.
  for (size_t i = 0; i < rows[0].size() && i < 3; ++i) {
    const auto cps = vove::ucase_detail::u32(vove::strip(rows[0][i]));
    std::string low;
    for (size_t k = 0; k < cps.size(); ++k) vove::ucase_detail::lower_at(low, cps, k);
    head.push_back(low);
  }
  // A header with fewer than three cells gives a shorter vector and fails here as well.
  if (head != std::vector<std::string>{"name", "start", "end"}) throw UsageError(not_map);
  FunctionMap m;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const long long line = (long long)r + 1;
    // Joining the cells makes a row of bare commas count as blank too, not just an empty line.
    if (row.empty() || vove::strip(vove::join(row, "")).empty()) continue;
    if (row.size() < 3) throw UsageError(cfmt("%s line %lld: expected Name,Start,End,Size", path.c_str(), line));
    auto s = console_common::int16(row[1]), e = console_common::int16(row[2]);
    // One bad address stops the load. A skipped row would make lookups in that range miss or name
    // an enclosing function.
    if (!s || !e) throw UsageError(cfmt("%s line %lld: Start and End must be hex like 0x00100230", path.c_str(), line));
    Rec rec;
    // End is exclusive, as lookup tests a < end. A row whose End is not above its Start is given
    // four bytes: Start 0x100 with End 0x100 covers 0x100 to 0x103.
    rec.start = *s;
    // Saturated starts near the top of the range must not overflow.
    rec.end = *e > *s ? *e : (*s > INT64_MAX - 4 ? INT64_MAX : *s + 4);
    rec.name = vove::strip(row[0]);
    m.recs.push_back(std::move(rec));
  }
  // lookup needs ascending starts. Sorting by end after that puts the shorter of two ranges with
  // one start first, and the stable sort keeps file order for exact duplicates.
  std::stable_sort(m.recs.begin(), m.recs.end(), [](const Rec& a, const Rec& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  // Must come after the sort: lookup uses a position found in starts as an index into recs.
  for (const Rec& r : m.recs) m.starts.push_back(r.start);
  return m;
}

// Returns the name of the smallest range that holds the address, and the offset into it. Ranges
// may overlap or nest, so finding the nearest start is not enough.
std::optional<std::pair<std::string, std::int64_t>> FunctionMap::lookup(std::optional<std::int64_t> address) const {
  if (!address || starts.empty()) return std::nullopt;
  const std::int64_t a = *address;
  // k is the number of records that start at or below the address, so recs[k-1] is the nearest
  // candidate. k of 0 means the address lies below the whole map.
  size_t k = size_t(std::upper_bound(starts.begin(), starts.end(), a) - starts.begin());
  if (k == 0) return std::nullopt;
  const Rec* kept = nullptr;
  std::uint64_t best = 0;
  // Walks back from the nearest start. With 0x100-0x200 and 0x140-0x160, address 0x150 lies in
  // both; the second is 0x20 long and wins, giving offset 0x10. At most 256 records are looked at,
  // which bounds the cost for an address in a gap; a range that starts further back is not found.
  for (size_t i = k, walked = 0; i > 0 && walked < 256; --i, ++walked) {
    const Rec& r = recs[i - 1];
    if (r.start <= a && a < r.end) {
      // Subtracting as unsigned keeps the size defined even for starts and ends at the far ends of
      // the signed range.
      std::uint64_t size = std::uint64_t(r.end) - std::uint64_t(r.start);
      // The strict comparison means that of two equally long ranges the one met first, with the
      // later position in recs, stays.
      if (!kept || size < best) {
        kept = &r;
        best = size;
      }
    }
  }
  if (!kept) return std::nullopt;
  return std::make_pair(kept->name, std::int64_t(std::uint64_t(a) - std::uint64_t(kept->start)));
}

// Null when no function holds the address, the bare name at its very start, and otherwise a form
// like "name+0x10".
Val FunctionMap::describe(std::optional<std::int64_t> address) const {
  auto hit = lookup(address);
  if (!hit) return Val();
  if (hit->second == 0) return Val(hit->first);
  return Val(cfmt("%s+0x%llx", hit->first.c_str(), (unsigned long long)hit->second));
}

// An absent --map is not an error here: to_dict then gets no map and leaves out the function and
// caller keys.
std::optional<FunctionMap> load_map(const Val& args) {
  const std::string path = vove::S(args, "map");
  if (path.empty()) return std::nullopt;
  return FunctionMap::load(path);
}

// Builds text such as "pc 0x00100230 (name), ra 0x00100400 (name)". An address that is null is
// left out, a name is added only where the map gave one, and "-" stands for neither address.
std::string where(const Val& record) {
  std::vector<std::string> parts;
  auto part = [&](const char* key, const char* named) {
    Val v = vove::get(record, key);
    if (!vove::truthy(v)) return;
    std::string p = std::string(key) + " " + vove::pystr(v);
    Val f = vove::get(record, named);
    if (vove::truthy(f)) p += " (" + vove::pystr(f) + ")";
    parts.push_back(p);
  };
  part("pc", "function");
  part("ra", "caller");
  return parts.empty() ? "-" : vove::join(parts, ", ");
}

// ---- records and reports

Val Issue::to_dict(const FunctionMap* map) const {
  // An unknown address becomes null, not 0, so the pc and ra keys are present in each record and
  // where can skip them.
  auto addr = [](const std::optional<std::int64_t>& a) { return a ? Val(h08(*a)) : Val(); };
  // count shows the larger of the counted lines and the runtime's own total, because the two
  // overlap. tier follows the same rule as ranked, with 0 for any fatal issue.
  Val d = console_common::dict_of({
      {"key", Val(key)},
      {"kind", Val(kind)},
      {"title", Val(title)},
      {"owner", Val(owner)},
      {"count", Val((long long)std::max(count, reported))},
      {"fatal", Val(fatal)},
      {"tier", Val(fatal ? 0 : tier_of(kind))},
      {"first_log", Val(first_log)},
      {"first_line", Val((long long)first_line)},
      {"first_text", Val(first_text)},
      {"pc", addr(pc)},
      {"ra", addr(ra)},
      {"next", Val(next)},
      {"details", details},
  });
  // These keys exist only when a map was given. With a map but no matching function they are there
  // and null.
  if (map) {
    d.d->set("function", map->describe(pc));
    d.d->set("caller", map->describe(ra));
  }
  return d;
}

namespace {
// A missing or null field reads as empty text, so the reports never have to test for it. int_of
// does the same with 0.
std::string text_of(const Val& r, const char* k) {
  Val v = vove::get(r, k);
  return v.is_str() ? v.s : "";
}
long long int_of(const Val& r, const char* k) {
  Val v = vove::get(r, k);
  return v.is_int() ? (long long)v.i : 0;
}
}  // namespace

std::string render_text(const std::vector<Val>& records, const std::vector<std::string>& logs, std::int64_t lines) {
  std::vector<std::string> out = {cfmt("triage: %zu log(s), %lld lines, %zu distinct issue(s)", logs.size(),
                                       (long long)lines, records.size())};
  if (records.empty()) {
    out.push_back("  nothing the runtime flagged. If the game still misbehaves, compare against PCSX2 (abdiff.py).");
    return vove::join(out, "\n");
  }
  int n = 0;
  for (const Val& r : records) {
    ++n;
    out.push_back("");
    out.push_back(cfmt("%2d. ", n) + text_of(r, "title") + (vove::B(r, "fatal") ? " [FATAL]" : "") +
                  cfmt("  x%lld  -> ", int_of(r, "count")) + text_of(r, "owner"));
    out.push_back("    where: " + where(r));
    // The excerpt is cut again, to 140 from the 300 stored, to keep the text report readable; the
    // JSON output carries the longer one.
    out.push_back("    first: " + vove::basename(text_of(r, "first_log")) + cfmt(" line %lld: ", int_of(r, "first_line")) +
                  vove::cpslice(text_of(r, "first_text"), 0, 140));
    if (!text_of(r, "next").empty()) out.push_back("    next:  " + text_of(r, "next"));
  }
  return vove::join(out, "\n");
}

// Renders one table row per record, in the order given; the callers have already ranked them.
std::string render_markdown(const std::vector<Val>& records) {
  using console_stubs::md_cell;
  std::vector<std::string> out = {"| # | issue | where | count | first seen | owner | next step |",
                                  "| --- | --- | --- | --- | --- | --- | --- |"};
  int n = 0;
  for (const Val& r : records) {
    ++n;
    // Titles, places, log names and advice can contain text from a log or a map and go through
    // md_cell. The owner is one of the program's own fixed strings and is written as it is.
    out.push_back(cfmt("| %d | ", n) + md_cell(text_of(r, "title")) + (vove::B(r, "fatal") ? " (fatal)" : "") + " | " +
                  md_cell(where(r)) + cfmt(" | %lld | ", int_of(r, "count")) +
                  md_cell(vove::basename(text_of(r, "first_log"))) + cfmt(":%lld | ", int_of(r, "first_line")) +
                  text_of(r, "owner") + " | " + md_cell(text_of(r, "next")) + " |");
  }
  return vove::join(out, "\n");
}

// ---- commands

int cmd_scan(const Val& args) {
  // The map is loaded before any log, so a wrong map path fails at once and not after a long scan.
  const std::optional<FunctionMap> map = load_map(args);
  Triage t;
  // Logs are scanned in the order given on the command line, and that order decides ties within a
  // tier.
  for (const Val& l : vove::iter(vove::get(args, "logs"))) t.scan_file(vove::pystr(l));
  std::vector<Val> records;
  for (const Issue* is : t.ranked()) records.push_back(is->to_dict(map ? &*map : nullptr));
  const long long n = (long long)records.size();
  const long long top = vove::get(args, "top").is_int() ? (long long)vove::get(args, "top").i : 0;
  // With 10 issues, --top 3 keeps 3, --top 50 keeps 10 and 0 keeps all. A negative value drops
  // from the end: -3 keeps 7, and -20 is held at 0, so the iterator below never goes before begin.
  long long keep = top == 0 ? n : top > 0 ? std::min(top, n) : std::max(0LL, n + top);
  std::vector<Val> cut(records.begin(), records.begin() + keep);
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({{"logs", console_common::str_list(t.logs)},
                                                        {"lines", Val((long long)t.lines)},
                                                        {"issues", Val::list(cut)}}));
  } else if (vove::B(args, "markdown")) {
    // Issues quote the logs and name the map's functions: printed with their
    // control bytes escaped.
    vove::print(vove::control_escape_text(render_markdown(cut)));
  } else {
    vove::print(vove::control_escape_text(render_text(cut, t.logs, t.lines)));
  }
  // Exit code 1 means the logs hold issues. It looks at the full set, not the cut one, so --top
  // does not change it.
  return t.issues.empty() ? 0 : 1;
}

// Scans each log into its own Triage and matches the issues by key. This works because keys leave
// out line numbers and, for several kinds, mask the numbers in the message.
int cmd_compare(const Val& args) {
  const std::optional<FunctionMap> map = load_map(args);
  const FunctionMap* mp = map ? &*map : nullptr;
  Triage older, newer;
  older.scan_file(vove::S(args, "old"));
  newer.scan_file(vove::S(args, "new"));
  std::vector<Val> fixed, still, fresh;
  // Fixed and still follow the ranking of the old run; the new ones further down follow that of
  // the new run.
  for (const Issue* is : older.ranked()) {
    auto it = newer.index.find(is->key);
    if (it != newer.index.end()) {
      // For an issue in both runs the record comes from the new run, with its places and count;
      // only old_count is carried over.
      Val r = newer.issues[it->second].to_dict(mp);
      // Takes the same maximum as to_dict, so the two counts can be compared.
      r.d->set("old_count", Val((long long)std::max(is->count, is->reported)));
      still.push_back(r);
    } else {
      fixed.push_back(is->to_dict(mp));
    }
  }
  for (const Issue* is : newer.ranked())
    if (!older.index.count(is->key)) fresh.push_back(is->to_dict(mp));
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of(
        {{"fixed", Val::list(fixed)}, {"still", Val::list(still)}, {"new", Val::list(fresh)}}));
  } else if (vove::B(args, "markdown")) {
    // New issues are printed first. Each heading appears with its number even at 0, but the table
    // is left out when the list is empty.
    for (const auto& [name, list] : std::vector<std::pair<const char*, const std::vector<Val>*>>{
             {"new", &fresh}, {"still", &still}, {"fixed", &fixed}}) {
      console_common::say(cfmt("### %s (%zu)\n", name, list->size()));
      if (!list->empty()) vove::print(vove::control_escape_text(render_markdown(*list)));
      vove::print("");
    }
  } else {
    console_common::say("compare: " + vove::S(args, "old") + " -> " + vove::S(args, "new"));
    vove::print(cfmt("  fixed %zu, still there %zu, new %zu", fixed.size(), still.size(), fresh.size()));
    for (const Val& r : fixed) console_common::say("  FIXED  " + vove::control_escape(text_of(r, "title")));
    for (const Val& r : still)
      console_common::say("  STILL  " + vove::control_escape(text_of(r, "title")) +
                          cfmt("  (x%lld -> x%lld)", int_of(r, "old_count"), int_of(r, "count")));
    for (const Val& r : fresh)
      vove::print(vove::control_escape("  NEW    " + text_of(r, "title") + (vove::B(r, "fatal") ? " [FATAL]" : "") +
                                       "  -> " + text_of(r, "owner") + "  [" + where(r) + "]"));
    if (!fresh.empty())
      console_common::say(
          "  New issues appeared: the change may have broken something, or the game got further and met the next "
          "blocker. Read the first NEW line.");
  }
  // Only new issues give exit code 1. Issues that are still there do not, so a script can use this
  // to spot a regression.
  return fresh.empty() ? 0 : 1;
}

int cmd_lookup(const Val& args) {
  const FunctionMap map = FunctionMap::load(vove::S(args, "map"));
  bool found = true;
  Val list = Val::list();
  for (const Val& a : vove::iter(vove::get(args, "addrs"))) {
    const std::string text = vove::pystr(a);
    auto n = console_common::int16(text);
    // Thrown while the list is still being built, so a bad address means no results are printed at
    // all, not even for the good ones before it.
    if (!n) throw UsageError(vove::str_repr(text) + " is not a hex address");
    Val f = map.describe(*n);
    // One miss sets the exit code to 1, but the loop goes on and the address is still listed with
    // a null function.
    if (!vove::truthy(f)) found = false;
    list.l->push_back(console_common::dict_of({{"addr", Val(h08(*n))}, {"function", f}}));
  }
  if (vove::B(args, "json")) {
    console_common::print_json(list);
  } else {
    for (const Val& r : *list.l) {
      Val f = vove::get(r, "function");
      console_common::say(vove::S(r, "addr") + "  " +
                          (vove::truthy(f) ? vove::control_escape(vove::pystr(f)) : std::string("(not in the map)")));
    }
  }
  return found ? 0 : 1;
}

// Declares the command line and passes the chosen command on. The option names given here are the
// keys the commands read from args, so "--top" must stay "top" in cmd_scan.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "triage";
  p.description = "Rank what to fix next from PS2Recomp runtime logs, and diff two runs.";
  p.epilog = "Typical: triage.py scan console/runs/latest.log --map console/functions.csv --markdown";
  p.subcommand_metavar = "command";
  vove::Parser& scan = p.sub("scan");
  scan.help = "parse one or more logs, cluster by PC, rank, name the owner";
  vove::Arg& logs = scan.pos("logs");
  logs.nargs = "+";
  logs.help = "runtime log files (run.py writes console/runs/*.log)";
  scan.opt({"--map"}).help = "Ghidra CSV map (Name,Start,End,Size) to name each PC";
  // The default 0 is the value cmd_scan reads as "no limit".
  vove::Arg& top = scan.opt({"--top"}).def(0);
  top.type = "int";
  top.help = "show only the first N issues";
  scan.opt({"--markdown"}).store_true().help = "a table to paste into console/STATE.md";
  scan.opt({"--json"}).store_true();
  // Puts the two output formats in one group. The commands test json first, then markdown, and
  // fall back to plain text.
  scan.groups.push_back({false, {"markdown", "json"}});
  vove::Parser& cmp = p.sub("compare");
  cmp.help = "what got fixed, what is still there, what is new";
  cmp.pos("old");
  cmp.pos("new");
  cmp.opt({"--map"});
  cmp.opt({"--markdown"}).store_true();
  cmp.opt({"--json"}).store_true();
  cmp.groups.push_back({false, {"markdown", "json"}});
  vove::Parser& look = p.sub("lookup");
  look.help = "name the function each address is in (Ghidra CSV map)";
  vove::Arg& addrs = look.pos("addrs");
  addrs.nargs = "+";
  addrs.help = "hex addresses, like 0x00123456";
  // Unlike in scan and compare, the map is required: cmd_lookup loads it without testing for an
  // empty path.
  console_common::required_opt(look, "--map");
  look.opt({"--json"}).store_true();

  // The last return has no test of its own, so a new subcommand needs a line above it or it would
  // run as lookup.
  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("error", [&]() -> int {
      if (cmd == "scan") return cmd_scan(args);
      if (cmd == "compare") return cmd_compare(args);
      return cmd_lookup(args);
    });
  });
}

}  // namespace vevazizov::console_triage

VEVAZIZOV_REG(reg_triage, "ruvozir-uzaved/triage", vevazizov::console_triage::main);
