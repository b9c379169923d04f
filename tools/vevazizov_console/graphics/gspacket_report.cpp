// The gspacket reports: text listings of VIF commands, GIF tags, primitives,
// uploads and issues, and the JSON forms of the same records.
#include <algorithm>

#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_gspacket {

using console_common::cfmt;
using vove::Val;

namespace {

// Turns decoded VIF commands, GIF tags, counts and issues into JSON values or printed listings.
// The JSON builders make one value per record, and DocWriter writes such values out as members of
// a single object, so a caller can stream a long list. DocWriter keeps its comma and bracket state
// between calls, so the order has to be open_list, item, close_list for a list and end after the
// last member. The text printers take a line limit, while the JSON side has none. A missing
// address becomes an empty value in JSON and a question mark in text.
Val opt_int(const std::optional<std::int64_t>& v) { return v ? Val((long long)*v) : Val(); }

std::string addr_text(const std::optional<std::int64_t>& a) { return a ? hx(*a, 8) : "?"; }

}  // namespace

// Severity is matched as text, and warnings and notes do not count. The vif and gif commands turn
// this result into exit code 1.
bool has_error(const std::vector<Issue>& issues) {
  for (const Issue& i : issues)
    if (i.severity == "error") return true;
  return false;
}

Val vif_cmd_json(const VifCmd& c) {
  Val d = console_common::dict_of({{"off", Val((long long)c.off)},
                                   {"addr", opt_int(c.addr)},
                                   {"packet", opt_int(c.packet)},
                                   {"code", Val((long long)c.code)},
                                   {"irq", Val((long long)c.irq)},
                                   {"cmd", Val(c.cmd)}});
  // The detail and truncated members are written only when set, so a reader of the JSON must take
  // a missing truncated as false.
  if (!c.detail.empty()) d.d->set("detail", Val(c.detail));
  if (c.truncated) d.d->set("truncated", Val(true));
  return d;
}

Val vif_json(const std::vector<VifCmd>& cmds) {
  Val list = Val::list();
  for (const VifCmd& c : cmds) list.l->push_back(vif_cmd_json(c));
  return list;
}

Val gif_json(const std::vector<GifTag>& tags) {
  Val list = Val::list();
  for (const GifTag& t : tags) list.l->push_back(gif_tag_json(t));
  return list;
}

Val gif_tag_json(const GifTag& t) {
  {
    Val writes = Val::list();
    // Register values go out as unsigned, so a value with bit 63 set does not turn negative in the
    // JSON.
    for (const Write& w : t.writes)
      writes.l->push_back(console_common::dict_of(
          {{"reg", Val(w.reg)}, {"value", Val((unsigned long long)w.value)}, {"detail", Val(w.detail)}}));
    Val d = console_common::dict_of({{"off", Val((long long)t.off)},
                                     {"addr", opt_int(t.addr)},
                                     {"packet", opt_int(t.packet)},
                                     {"nloop", Val((long long)t.nloop)},
                                     {"eop", Val((long long)t.eop)},
                                     {"flg", Val(t.flg)},
                                     {"nreg", Val((long long)t.nreg)},
                                     {"regs", console_common::str_list(t.regs)},
                                     {"writes", writes}});
    if (t.truncated) d.d->set("truncated", Val(true));
    // The test is whether a byte count is present, so a count of zero is still written.
    if (t.bytes) d.d->set("bytes", Val((long long)*t.bytes));
    return d;
  }
}

Val issues_json(const std::vector<Issue>& issues) {
  Val list = Val::list();
  for (const Issue& i : issues)
    list.l->push_back(
        console_common::dict_of({{"severity", Val(i.severity)}, {"message", Val(i.message)}, {"addr", opt_int(i.addr)}}));
  return list;
}

Val counts_json(const std::vector<std::pair<std::string, long long>>& counts) {
  Val d = Val::dict();
  for (const auto& c : counts) d.d->set(c.first, Val(c.second));
  return d;
}

namespace {

vove::DumpOpts doc_opts() {
  vove::DumpOpts o;
  // DocWriter writes its own newlines and spaces for an indent of 1. Change this number and those
  // strings together, or streamed documents will no longer match print_doc.
  o.indent = 1;
  o.ensure_ascii = false;
  o.terminal = true;
  return o;
}

}  // namespace

void print_doc(const Val& doc) { vove::print(vove::dumps(doc, doc_opts())); }

// The same text as print_doc of the whole document, written member by member
// so that a list of a million commands never exists as values at once.
void DocWriter::value(const std::string& key, const Val& v) {
  // The separator goes before a member: the first one opens the brace and later ones start with a
  // comma, so nothing has to be known about what follows. The level passed to dumps, 1 here and 2
  // in item, matches the spaces written by hand.
  vove::out(std::string(first ? "{\n " : ",\n ") + vove::jstr(key, false) + ": " + vove::dumps(v, doc_opts(), 1));
  first = false;
}

void DocWriter::list(const std::string& key, std::size_t n, const std::function<Val(std::size_t)>& make) {
  open_list(key);
  // Every value is made just before it is written and dropped afterwards, so one exists at a time
  // however large n is.
  for (std::size_t i = 0; i < n; ++i) item(make(i));
  close_list();
}

void DocWriter::open_list(const std::string& key) {
  vove::out(std::string(first ? "{\n " : ",\n ") + vove::jstr(key, false) + ": ");
  first = false;
  // One writer can write several lists in turn. Without this reset the second list would begin
  // with a comma in place of its opening bracket.
  items = 0;
}

// The count is tested before it is raised, so the first item writes the bracket and later ones a
// comma.
void DocWriter::item(const Val& v) { vove::out((items++ ? ",\n  " : "[\n  ") + vove::dumps(v, doc_opts(), 2)); }

// With no items the opening bracket was never written, so both brackets come from here.
void DocWriter::close_list() { vove::out(items ? "\n ]" : "[]"); }

void DocWriter::end() { vove::print(first ? "{}" : "\n}"); }

std::string prims_txt(const GifState& state) {
  auto prims = state.prims;
  // Sorting a copy puts the primitives in name order whatever order the stream set them in, and
  // leaves the caller's state as it was.
  std::sort(prims.begin(), prims.end());
  std::vector<std::string> parts;
  for (const auto& p : prims) parts.push_back(p.first + cfmt(" x%lld", p.second));
  return vove::join(parts, ", ");
}

void print_vif(const VifResult& res, long long max_lines, bool verbose) {
  auto counts = res.counts;
  // Highest count first. The sort is stable, so equal counts keep their order of first appearance:
  // NOP 3, FLUSH 5, BASE 3 prints as FLUSH, NOP, BASE.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& c : counts) parts.push_back(c.first + cfmt(" x%lld", c.second));
  console_common::say(cfmt("\nVIF1 stream: %zu commands (", res.total) + vove::join(parts, ", ") + ")");
  const long long n = (long long)res.total;
  // A negative max_lines leaves that many commands off the end: of 1000 commands, 400 prints the
  // first 400 and -10 prints 990. The size of res.cmds is a bound too, because decode_vif_listed
  // stores fewer commands than res.total counts.
  const long long shown = std::min((long long)res.cmds.size(),
                                   max_lines >= 0 ? std::min(max_lines, n) : std::max(0LL, n + max_lines));
  for (long long i = 0; i < shown; ++i) {
    const VifCmd& c = res.cmds[std::size_t(i)];
    std::string line = "  " + addr_text(c.addr) + " " + vove::ljust(c.cmd, 9);
    if (!c.detail.empty()) line += "  " + c.detail;
    if (c.irq) line += "  (interrupt)";
    console_common::say(line);
  }
  if (n - max_lines > 0) vove::print(cfmt("  ... %lld more VIF commands", n - max_lines));
  if (res.gif_total == 0) return;
  GifState fresh;
  // This state just carries the primitive counts to print_gif. Its upload list stays empty, so no
  // upload line is printed for DIRECT blocks.
  fresh.prims = res.gif_prims;
  vove::print(cfmt("\nGIF tags inside DIRECT blocks: %zu", res.gif_total));
  if (verbose)
    print_gif(res.gif, res.gif_total, max_lines, fresh);
  else if (!fresh.prims.empty())
    console_common::say("primitives set: " + prims_txt(fresh));
}

void print_gif(const std::vector<GifTag>& tags, long long max_lines, const GifState& state) {
  print_gif(tags, tags.size(), max_lines, state);
}

void print_gif(const std::vector<GifTag>& kept, std::size_t total, long long max_lines, const GifState& state) {
  // Tags and their register writes share one budget. With max_lines 5, a first tag with four
  // writes uses it up, and the second tag is replaced by the note on how many are left.
  long long lines = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // Every tag takes a line, so those past the kept ones are never reached
    // before the cut.
    if (lines >= max_lines || i >= kept.size()) {
      vove::print(cfmt("  ... %lld more GIF tags (raise --max-lines)", (long long)(total - i)));
      break;
    }
    const GifTag& t = kept[i];
    console_common::say(
        "  GIF " + t.flg +
        cfmt(" nloop=%lld nreg=%lld eop=%lld regs=", (long long)t.nloop, (long long)t.nreg, (long long)t.eop) +
        vove::join(t.regs, ",") + "  @" + addr_text(t.addr));
    ++lines;
    for (const Write& w : t.writes) {
      if (lines >= max_lines) break;
      console_common::say("      " + vove::ljust(w.reg, 10) + " " + hxu(w.value, 16) + "  " + w.detail);
      ++lines;
    }
  }
  if (!state.prims.empty()) console_common::say("\nprimitives set: " + prims_txt(state));
  if (!state.uploads.empty()) {
    std::vector<std::string> parts;
    for (const Upload& u : state.uploads)
      parts.push_back(cfmt("%lldx%lld ", (long long)u.width, (long long)u.height) + u.psm + " to DBP " + hx(u.dbp, 4) +
                      cfmt(" (%lld bytes)", (long long)u.bytes));
    console_common::say("image uploads: " + vove::join(parts, "; "));
  }
}

void print_issues(const std::vector<Issue>& issues) {
  if (issues.empty()) {
    vove::print("\nissues: none");
    return;
  }
  vove::print(cfmt("\nissues (%zu):", issues.size()));
  // One pass per severity prints errors first and keeps the order found within a severity. A new
  // severity has to be added here to be printed.
  for (const char* sev : {"error", "warning", "note"})
    for (const Issue& i : issues)
      if (i.severity == sev)
        console_common::say("  " + vove::ljust(i.severity, 7) + " " + i.message +
                            (i.addr ? "  [" + hx(*i.addr, 8) + "]" : ""));
}

}  // namespace vevazizov::console_gspacket
