// The inventory scan: one row per regular file with size, kind, entropy and a
// table-of-contents guess, printed as a table with a summary or as JSON.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

// Builds one row for cmd_scan. The first mebibyte of the file serves both the kind and the
// table-of-contents guess, while entropy is sampled from the file separately. The toc and embedded
// fields are set only when there is something to say, so readers of a row must allow for their
// absence.
vove::Val scan_file(const std::string& path, bool embedded) {
  std::int64_t size = getsize(path);
  std::string head = read_head(path, 1048576);
  auto [kind, detail] = sniff(path, head, size);
  double e = sample_entropy(path, size, 65536);
  // Rounding comes before the label is chosen, so label and printed number agree: 7.496 becomes
  // 7.5 and falls in the top class, not in "mixed".
  e = round_text(e, 2);
  vove::Val row = console_common::dict_of(
      {{"path", path}, {"size", (long long)size}, {"kind", kind}, {"detail", detail}, {"entropy", e}});
  row.d->set("entropy_label", e < 1 ? "mostly empty" : e < 6 ? "structured" : e < 7.5 ? "mixed" : "compressed/encrypted/ADPCM");
  // A guess is made only where the kind does not already settle the layout, and it is kept only
  // from a score of 0.6 up.
  if ((kind == "data" || kind == "IECS") && size >= 64) {
    std::vector<Cand> c = detect_toc(head, size, 1);
    if (!c.empty() && c[0].score >= 0.6) row.d->set("toc", cand_val(c[0], true));
  } else if (kind == "AFS") {
    // A ToolError from a broken archive becomes an error field in its row, so the scan goes on
    // with the next file.
    try {
      Afs a = parse_afs(path);
      row.d->set("toc", console_common::dict_of(
                            {{"kind", "AFS"}, {"n", (long long)a.count}, {"score", 1.0}, {"names", a.has_meta}}));
    } catch (const ToolError& err) {
      row.d->set("toc", console_common::dict_of({{"kind", "AFS"}, {"error", std::string(err.what())}}));
    }
  }
  if (embedded) row.d->set("embedded", embedded_signatures(path));
  return row;
}

// Collects the rows first, then prints them either as JSON or as a table with a summary. A single
// file and a folder both go through walk; they differ in the path shown, which is relative for a
// folder and complete for a file.
int cmd_scan(const vove::Val& args) {
  std::string target = vove::S(args, "target");
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) throw ToolError(target + " does not exist");
  std::int64_t min = vove::to_int(vove::get(args, "min_size"));
  bool embedded = vove::truthy(vove::get(args, "embedded"));
  bool is_dir = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  std::vector<vove::Val> rows;
  for (const Walked& w : walk(target, "/")) {
    // Tested before scan_file, so files below the limit are not sampled or searched.
    if (getsize(w.path) < min) continue;
    vove::Val row = scan_file(w.path, embedded);
    row.d->set("path", is_dir ? w.rel : w.path);
    rows.push_back(row);
  }
  auto text = [](const vove::Val& r, const char* k) { return vove::S(r, k); };
  auto num = [](const vove::Val& r, const char* k) { return vove::get(r, k).i; };
  // Any other sort value keeps the order of the walk, and the stable sort keeps that order among
  // equal sizes.
  if (vove::S(args, "sort") == "size")
    std::stable_sort(rows.begin(), rows.end(), [&](const vove::Val& a, const vove::Val& b) { return num(a, "size") > num(b, "size"); });
  // JSON output ends here, without table or summary; with no rows it prints an empty list, not "no
  // files".
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(vove::Val::list(rows), o));
    return 0;
  }
  if (rows.empty()) {
    vove::print("no files");
    return 0;
  }
  console_common::say(cfmt("%-10s %-9s %-5s %-24s %s", "size", "kind", "ent", "table of contents", "path"));
  for (const vove::Val& r : rows) {
    std::string toc;
    vove::Val t = vove::get(r, "toc");
    if (t.is_dict()) {
      if (vove::S(t, "kind") == "AFS") {
        // A row from a parsed archive has n; one that failed to parse carries an error in its
        // place.
        if (t.d->has("n"))
          toc = cfmt("AFS, %lld entries%s", (long long)vove::get(t, "n").i, vove::B(t, "names") ? ", names" : "");
        else
          toc = "AFS (broken)";
      } else {
        toc = cfmt("%s n=%lld (%.2f)", vove::S(t, "kind").c_str(), (long long)vove::get(t, "n").i,
                   vove::get(t, "score").f);
      }
    }
    std::string line = cfmt("%-10s %-9s %-5.2f %-24s ", human(num(r, "size")).c_str(), text(r, "kind").c_str(),
                            vove::get(r, "entropy").f, toc.c_str()) +
                       text(r, "path");
    if (!text(r, "detail").empty() && text(r, "kind") != "data") line += "  [" + text(r, "detail") + "]";
    console_common::say(line);
    if (embedded) {
      vove::Val emb = vove::get(r, "embedded");
      if (emb.is_dict() && !emb.d->empty()) {
        // Sorted on a copy, by name, so the row keeps its own order. Reading the first offset
        // below needs no check, because a signature is reported only after a match has stored one.
        std::vector<std::pair<std::string, vove::Val>> items = emb.d->items;
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> parts;
        for (const auto& [name, v] : items)
          parts.push_back(cfmt("%s x%lld (first 0x%llx)", name.c_str(), (long long)vove::get(v, "count").i,
                               (long long)vove::get(v, "first_offsets").l->at(0).i));
        console_common::say("           inside: " + vove::join(parts, ", "));
      }
    }
  }
  struct KindSum {
    std::string kind;
    std::int64_t count = 0, bytes = 0;
  };
  std::vector<KindSum> kinds;
  std::int64_t total = 0;
  for (const vove::Val& r : rows) {
    // New kinds are appended as they are first met, and the stable sort by bytes keeps that order
    // for ties.
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const KindSum& k) { return k.kind == text(r, "kind"); });
    if (it == kinds.end()) {
      kinds.push_back({text(r, "kind")});
      it = kinds.end() - 1;
    }
    ++it->count;
    it->bytes += num(r, "size");
    total += num(r, "size");
  }
  std::stable_sort(kinds.begin(), kinds.end(), [](const KindSum& a, const KindSum& b) { return a.bytes > b.bytes; });
  std::vector<std::string> parts;
  for (const KindSum& k : kinds)
    parts.push_back(cfmt("%s %lld (%s)", k.kind.c_str(), (long long)k.count, human(k.bytes).c_str()));
  console_common::say(cfmt("\n%zu files, %s. By kind: ", rows.size(), human(total).c_str()) + vove::join(parts, ", "));
  // A separate copy ordered by size, so the five biggest are right whatever order the table used.
  std::vector<vove::Val> big = rows;
  std::stable_sort(big.begin(), big.end(), [&](const vove::Val& a, const vove::Val& b) { return num(a, "size") > num(b, "size"); });
  if (big.size() > 5) big.resize(5);
  parts.clear();
  for (const vove::Val& r : big) parts.push_back(text(r, "path") + " (" + human(num(r, "size")) + ")");
  console_common::say("Biggest: " + vove::join(parts, ", "));
  return 0;
}

}  // namespace vevazizov::datascan
