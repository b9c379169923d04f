// The scan command: a term sheet's findings merged over its chunks, ordered
// by severity, printed as a report or JSON and saved as Markdown on request.
#include <algorithm>
#include <set>
#include <utility>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

namespace {

// Runs the scan from file to exit code: cmd_scan reads and normalises the text, scan_text collects
// the findings of each chunk, and scan_report turns them into lines and fills the counts. The same
// findings then go out as JSON or as the report, and saved_scan lays them out again as Markdown
// when a file is asked for. Findings travel between these steps as dictionary values read by key,
// and their severity decides the order, the grouping and the exit code.
std::string field(const vove::Val& f, const char* key) { return vove::S(f, key); }

// Lower ranks sort first. Standard terms and unknown severities share rank 3 and so come after the
// flags.
int rank(const std::string& severity) {
  if (severity == "high") return 0;
  if (severity == "medium") return 1;
  if (severity == "low") return 2;
  return 3;
}

std::string plural(long long n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Once the extension is cut, "Term Sheet (v2)" becomes "term-sheet-v2": each run of other
// characters turns into one hyphen and hyphens at the ends go. A name with no ASCII letter or
// digit would leave nothing, hence the fallback.
std::string slug_of(const std::string& name) {
  std::string s = vove::re::compile("[^a-z0-9]+").sub("-", vove::lower(seed::splitext_root(name)));
  s = seed::strip_chars(s, "-");
  return s.empty() ? "document" : s;
}

// Flags are written in the order given, while standard clauses are held back for one list at the
// end. Each section closes with an empty string, so joining the lines with newlines gives text
// that ends in a newline.
std::vector<std::string> saved_scan(const std::string& name, const std::vector<vove::Val>& findings) {
  std::vector<std::string> lines = {"# Term sheet scan: " + name, "", NOTE(), ""};
  std::vector<std::string> standard;
  for (const vove::Val& f : findings) {
    const std::string severity = field(f, "severity");
    if (severity == "standard") {
      standard.push_back(field(f, "clause"));
      continue;
    }
    for (const std::string& l :
         {"## " + vove::upper(severity) + ": " + field(f, "clause"), std::string(), "> " + field(f, "excerpt"),
          std::string(), "What it means: " + field(f, "note"), std::string(),
          "Ask your lawyer: \"" + field(f, "ask") + "\"", std::string()})
      lines.push_back(l);
  }
  if (!standard.empty()) {
    lines.push_back("## Standard terms");
    lines.push_back("");
    for (const std::string& c : standard) lines.push_back("- " + c);
    lines.push_back("");
  }
  return lines;
}

}  // namespace

// Merges in two passes. The first keeps one finding for each key and severity, from the earliest
// chunk that has it; the second needs the full set of flagged keys before it can drop anything.
std::vector<vove::Val> scan_text(const std::string& text) {
  std::vector<vove::Val> kept;
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& chunk : chunks(text))
    for (const vove::Val& f : scan_chunk(chunk))
      if (seen.insert({field(f, "key"), field(f, "severity")}).second) kept.push_back(f);
  std::set<std::string> flagged;
  for (const vove::Val& f : kept)
    if (field(f, "severity") != "standard") flagged.insert(field(f, "key"));
  std::vector<vove::Val> out;
  // A standard finding gives way to a flag with the same key. If one chunk has a 1x preference and
  // another 2x, only the 2x finding stays. Two flags of different severity under one key both
  // stay.
  for (const vove::Val& f : kept)
    if (field(f, "severity") != "standard" || !flagged.count(field(f, "key"))) out.push_back(f);
  // Equal severities are ordered by clause text, and a stable sort keeps document order for
  // findings that match on both.
  std::stable_sort(out.begin(), out.end(), [](const vove::Val& a, const vove::Val& b) {
    const int ra = rank(field(a, "severity")), rb = rank(field(b, "severity"));
    if (ra != rb) return ra < rb;
    return field(a, "clause") < field(b, "clause");
  });
  return out;
}

// The counts are added to whatever the caller passes in and then printed in the summary, so they
// must start at zero.
std::vector<std::string> scan_report(const std::string& name, const std::vector<vove::Val>& findings,
                                     Counts& counts) {
  // These pointers refer into findings, which must not change while the report is built.
  std::vector<const vove::Val*> flags;
  std::vector<std::string> standard;
  for (const vove::Val& f : findings) {
    const std::string severity = field(f, "severity");
    if (severity == "standard") {
      standard.push_back(field(f, "clause"));
      continue;
    }
    flags.push_back(&f);
    if (severity == "high") ++counts.high;
    if (severity == "medium") ++counts.medium;
    if (severity == "low") ++counts.low;
  }
  const long long n = static_cast<long long>(flags.size());
  const long long s = static_cast<long long>(standard.size());
  std::vector<std::string> lines = {
      "Term sheet scan: " + name,
      plural(n, "flag") + ": " + std::to_string(counts.high) + " high, " + std::to_string(counts.medium) +
          " medium, " + std::to_string(counts.low) + " low. " + plural(s, "standard term") + " recognised.",
      NOTE(), ""};
  for (const vove::Val* f : flags) {
    // MEDIUM has six letters, so padding to six lines up the clauses, and the seven spaces below
    // match that column.
    lines.push_back(vove::ljust(vove::upper(field(*f, "severity")), 6) + " " + field(*f, "clause"));
    lines.push_back("       \"" + field(*f, "excerpt") + "\"");
    lines.push_back("       What it means: " + field(*f, "note"));
    lines.push_back("       Ask your lawyer: \"" + field(*f, "ask") + "\"");
    lines.push_back("");
  }
  if (s > 0) {
    std::string joined;
    for (size_t i = 0; i < standard.size(); ++i) joined += (i ? "; " : "") + standard[i];
    lines.push_back("Standard: " + joined + ".");
  }
  // Standard findings count here too, so this line appears only when no rule matched at all.
  if (findings.empty())
    lines.push_back(
        "No clause this scanner knows was found. That is not a clean bill of health: read it with a lawyer.");
  lines.push_back(
      "The scanner reads words, not intent: a clause it does not know is not flagged. Read the whole document with a "
      "startup lawyer before you sign.");
  return lines;
}

int cmd_scan(const vove::Val& args) {
  const std::string file = vove::S(args, "file");
  if (!vove::exists(file)) throw TermsError("no such file: " + file);
  std::string text = vove::decode_utf8_replace(vove::read_text(file, false, true));
  // Pairs are replaced before lone carriage returns. The other order would turn each "\r\n" into
  // two newlines, and the blank line between them would split a clause into separate chunks.
  text = vove::replace_all(vove::replace_all(text, "\r\n", "\n"), "\r", "\n");
  if (vove::strip(text).empty()) throw TermsError(file + " is empty");
  const std::vector<vove::Val> findings = scan_text(text);
  const size_t slash = file.rfind('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  Counts counts;
  // The report is built in JSON mode as well, because this call is what fills the counts used
  // there and in the exit code.
  const std::vector<std::string> lines = scan_report(name, findings, counts);
  if (vove::B(args, "json")) {
    vove::Val flags = vove::Val::list();
    // The JSON list named flags also carries the standard findings, although the counts leave them
    // out.
    for (const vove::Val& f : findings) flags.l->push_back(f);
    const vove::Val result = seed::obj({{"file", vove::Val(name)},
                                        {"flags", flags},
                                        {"counts", seed::obj({{"high", vove::Val(counts.high)},
                                                              {"medium", vove::Val(counts.medium)},
                                                              {"low", vove::Val(counts.low)}})},
                                        {"note", vove::Val(NOTE())}});
    vove::DumpOpts o;
    o.indent = 2;
    vove::out(vove::dumps(result, o) + "\n");
  } else {
    emit(lines);
  }
  if (vove::B(args, "write")) {
    std::string saved;
    const std::vector<std::string> md = saved_scan(name, findings);
    for (size_t i = 0; i < md.size(); ++i) saved += (i ? "\n" : "") + md[i];
    vove::out(vove::control_escape_text("Wrote " + write_out(args, "scan-" + slug_of(name) + ".md", vove::Val(), saved) + ".\n"));
  }
  // At least one high flag gives exit code 3, so a calling script can tell it from a normal
  // finish; medium and low flags still return 0.
  return counts.high > 0 ? 3 : 0;
}

}  // namespace vevazizov::seed_terms
