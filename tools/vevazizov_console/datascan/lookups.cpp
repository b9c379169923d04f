// The disc files a port looked up, from the sceCdSearchFile lines of its
// runtime log: found or missing, how often, and the line that named each
// first.
#include <map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

namespace {

// Builds the key under which cmd_files groups paths, so that lookups differing just in letter case
// share one entry.
std::string upper_full(const std::string& text) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) vove::ucase_detail::map_full(out, cp, 1);
  return out;
}

// Calls line(text) for each line of the file, read a block at a time: a log
// of gigabytes is never held whole. Lines end at LF, CR LF or a lone CR; a CR
// at the end of a block waits for the next block to say which.
template <class F>
void each_line(const std::string& path, F line) {
  // `cur` gathers a line that spans several blocks and is handed over when its end is found; a
  // single line is therefore still held whole, however long it is.
  BinFile f(path);
  std::string cur, buf;
  bool pending_cr = false;
  const std::int64_t block = std::min<std::int64_t>(chunk(), 1 << 24);
  for (;;) {
    buf = f.read(block);
    if (buf.empty()) break;
    std::size_t i = 0;
    // The line ended at the CR that closed the last block. If this block starts with LF, both
    // belong to one line end: "a\r" followed by "\nb" gives the lines "a" and "b", with no empty
    // line between them.
    if (pending_cr) {
      pending_cr = false;
      if (buf[0] == '\n') i = 1;
      line(cur);
      cur.clear();
    }
    while (i < buf.size()) {
      std::size_t j = buf.find_first_of("\r\n", i);
      if (j == std::string::npos) {
        cur.append(buf, i, std::string::npos);
        break;
      }
      cur.append(buf, i, j - i);
      if (buf[j] == '\r') {
        if (j + 1 == buf.size()) {
          pending_cr = true;
          i = j + 1;
          break;
        }
        i = (buf[j + 1] == '\n') ? j + 2 : j + 1;
      } else {
        i = j + 1;
      }
      line(cur);
      cur.clear();
    }
  }
  // Delivers a last line that has no line end, or one whose CR was the file's final byte. A file
  // ending in LF leaves `cur` empty, so no extra empty line is counted.
  if (pending_cr || !cur.empty()) line(cur);
}

}  // namespace

// Folds the log into one entry per path and prints them as a table or as JSON. Returns 1 when at
// least one path was never found, so a script can test for missing files.
int cmd_files(const vove::Val& args) {
  const std::string log = vove::S(args, "log");
  need_file(log);
  const vove::re::Regex& found =
      vove::re::compile(R"re(\[sceCdSearchFile:ok\] path="(.*?)" lsn=0x([0-9a-fA-F]+) size=0x([0-9a-fA-F]+))re", 0);
  const vove::re::Regex& missing =
      vove::re::compile(R"re(sceCdSearchFile failed: (.*?) \((?:normalized path is empty, )?root: )re", 0);
  std::map<std::string, vove::Val> by_key;
  // The map sorts by key, so the order of first appearance is kept separately for the report.
  std::vector<std::string> order;
  std::int64_t number = 0;
  each_line(log, [&](const std::string& raw) {
    // Counted before any line is skipped, so first_line is the real line number in the log,
    // starting at 1.
    ++number;
    // Cheap test first: almost every line of a runtime log is about something else.
    if (raw.find("sceCdSearchFile") == std::string::npos) return;
    std::vector<std::uint32_t> cps = vove::to_u32(console_common::text_u(raw, false));
    std::string path, status;
    // Both stay null for a failed lookup, which the table shows as "-" and which remains distinct
    // from a real size of 0.
    vove::Val lsn, size;
    vove::re::Match m = found.search(cps, 0);
    if (m.matched) {
      path = m.group(1);
      lsn = vove::Val((long long)console_common::int16(m.group(2)).value_or(0));
      size = vove::Val((long long)console_common::int16(m.group(3)).value_or(0));
      status = "found";
    } else {
      // Tried after the success pattern fails; a line that mentions the call but fits neither is
      // ignored.
      m = missing.search(cps, 0);
      if (!m.matched) return;
      path = m.group(1);
      status = "missing";
    }
    std::string key = upper_full(path);
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      // The entry keeps the spelling and line number of the first lookup. Its count starts at 0
      // because the shared code below adds this lookup too.
      it = by_key.emplace(key, console_common::dict_of({{"path", path},
                                                        {"first_line", (long long)number},
                                                        {"lookups", 0},
                                                        {"status", status},
                                                        {"size", size},
                                                        {"lsn", lsn}}))
               .first;
      order.push_back(key);
    }
    vove::Val& e = it->second;
    e.d->set("lookups", (long long)(vove::get(e, "lookups").i + 1));
    // A success overrides an earlier failure, but a failure does not undo a success: missing,
    // found, missing ends as found with 3 lookups. Size and lsn come from the latest successful
    // line.
    if (status == "found") {
      e.d->set("status", "found");
      e.d->set("size", size);
      e.d->set("lsn", lsn);
    }
  });
  std::vector<vove::Val> entries;
  std::size_t n_missing = 0;
  for (const std::string& k : order) {
    entries.push_back(by_key[k]);
    // Counted after the whole log is read, so a path that failed first and was found later is not
    // among the missing.
    if (vove::S(by_key[k], "status") == "missing") ++n_missing;
  }
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    // The JSON path comes before the empty check, so a log without lookups yields an empty list
    // there and not a sentence.
    vove::print(vove::dumps(vove::Val::list(entries), o));
    return n_missing ? 1 : 0;
  }
  if (entries.empty()) {
    console_common::say("no sceCdSearchFile lines in " + log +
                        " (runtime logs need PS2X_ENABLE_RUNTIME_LOGS, on by default)");
    return 0;
  }
  for (const vove::Val& e : entries) {
    vove::Val sz = vove::get(e, "size");
    std::string st = sz.is_none() ? "-" : human(sz.i);
    console_common::say(cfmt("line %-7lld %-8s %-10s x%-4lld ", (long long)vove::get(e, "first_line").i,
                             vove::S(e, "status").c_str(), st.c_str(), (long long)vove::get(e, "lookups").i) +
                        vove::control_escape(vove::S(e, "path")));
  }
  vove::print(cfmt("%zu file(s) looked up, %zu missing. The runtime traces the first 128 lookups, then every 512th.",
                   entries.size(), n_missing));
  return n_missing ? 1 : 0;
}

}  // namespace vevazizov::datascan
