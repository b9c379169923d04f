// The site checker's report: the findings filtered by --ignore and sorted by
// rule, page and line into one value, and the same value as text for people.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

// Turns a crawl's raw findings into one structured value, then renders that value as readable
// text. The method drops ignored rules, sorts what is left, derives the pass or fail result and
// builds a nested value with options, stats, summary, findings and pages. format_text works from
// that value alone and reads it back by key, so a key renamed in one must be renamed in the other.
// It also relies on the sort order made here, because it groups neighbouring findings of the same
// rule under one heading.
vove::Val Crawler::report(const std::string& target, double seconds) const {
  std::map<std::string, size_t> rank;
  // Position in the crawl order. emplace keeps the first index if a url were listed twice.
  for (size_t i = 0; i < pages.size(); ++i) rank.emplace(pages[i], i);
  // The set also removes duplicates and sorts, and that tidied list is what the options section
  // reports.
  const std::set<std::string> ignored(ignore.begin(), ignore.end());

  std::vector<Finding> kept;
  for (const Finding& f : findings)
    if (!ignored.count(f.rule)) kept.push_back(f);
  auto page_rank = [&](const std::string& page) {
    const auto it = rank.find(page);
    // A finding on a page that is not in the crawl list sorts after the listed ones, as long as
    // fewer than a million pages are listed.
    return it == rank.end() ? size_t{1000000} : it->second;
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const Finding& a, const Finding& b) {
    const int ra = rule_index(a.rule), rb = rule_index(b.rule);
    if (ra != rb) return ra < rb;
    const size_t pa = page_rank(a.page), pb = page_rank(b.page);
    if (pa != pb) return pa < pb;
    if (a.line != b.line) return a.line < b.line;
    return a.url < b.url;
  });

  int64_t errors = 0;
  for (const Finding& f : kept)
    if (f.severity() == "error") ++errors;
  // Severity is either error or warn, so whatever is not an error counts as a warning: 7 kept
  // findings with 2 errors leave 5 warnings.
  const int64_t warnings = static_cast<int64_t>(kept.size()) - errors;
  // Ignored findings are already gone here, so they cannot fail the run. With no errors and one
  // warning the result is fail under strict and pass otherwise.
  const bool fail = errors > 0 || (strict && warnings > 0);

  std::vector<vove::Val> finding_vals, page_vals;
  for (const Finding& f : kept) finding_vals.push_back(f.to_dict());
  for (const std::string& url : pages) {
    // at() throws if a url has no entry, so whatever adds to pages must fill page_info too.
    const PageInfo& info = page_info.at(url);
    page_vals.push_back(vove::obj({{"url", vove::Val(info.url)},
                                   {"status", vove::Val(info.status)},
                                   {"depth", vove::Val(info.depth)},
                                   {"title", vove::Val(info.title)}}));
  }
  return vove::obj(
      {{"tool", vove::Val("sitecheck")},
       {"version", vove::Val("1.0.0")},
       {"target", vove::Val(target)},
       {"start_url", vove::Val(root)},
       {"origins", vove::strlist(std::vector<std::string>(origins.begin(), origins.end()))},
       {"options", vove::obj({{"depth", vove::Val(depth)},
                              {"limit", vove::Val(limit)},
                              {"external", vove::Val(external)},
                              {"max_image_kb", vove::Val(max_image_kb)},
                              {"strict", vove::Val(strict)},
                              {"ignore", vove::strlist(std::vector<std::string>(ignored.begin(), ignored.end()))}})},
       {"stats", vove::obj({{"pages", vove::Val(static_cast<int64_t>(pages.size()))},
                            {"links", vove::Val(static_cast<int64_t>(link_order.size()))},
                            {"assets", vove::Val(static_cast<int64_t>(asset_order.size()))},
                            {"external_skipped", vove::Val(static_cast<int64_t>(external_skipped.size()))},
                            {"excluded", vove::Val(excluded)},
                            {"requests", vove::Val(static_cast<int64_t>(fetcher.requests.load()))},
                            {"seconds", vove::Val(std::round(seconds * 100.0) / 100.0)}})},
       {"summary", vove::obj({{"errors", vove::Val(errors)},
                              {"warnings", vove::Val(warnings)},
                              {"result", vove::Val(fail ? "fail" : "pass")}})},
       {"findings", vove::Val::list(std::move(finding_vals))},
       {"pages", vove::Val::list(std::move(page_vals))}});
}

// Renders the value made by report without touching the crawler, and returns the lines joined
// without a final newline.
std::string format_text(const vove::Val& report) {
  auto num = [](const vove::Val& v, const std::string& key) { return vove::to_int(vove::get(v, key)); };
  // Zero takes the plural: "0 pages", "1 page", "2 pages".
  auto plural = [](int64_t n) { return n == 1 ? "" : "s"; };
  const vove::Val stats = vove::get(report, "stats"), options = vove::get(report, "options"),
                  summary = vove::get(report, "summary");
  std::set<std::string> origins;
  for (const vove::Val& o : vove::iter(vove::get(report, "origins"))) origins.insert(o.s);

  std::vector<std::string> lines;
  lines.push_back("sitecheck " + vove::S(report, "version") + "  " + vove::S(report, "start_url"));
  const int64_t pages = num(stats, "pages");
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", vove::to_float(vove::get(stats, "seconds")));
  lines.push_back("Checked " + std::to_string(pages) + " page" + plural(pages) + " (depth " +
                  std::to_string(num(options, "depth")) + ", limit " + std::to_string(num(options, "limit")) + "), " +
                  std::to_string(num(stats, "links")) + " links and " + std::to_string(num(stats, "assets")) +
                  " assets in " + secs + "s.");
  const int64_t skipped = num(stats, "external_skipped");
  if (skipped != 0)
    lines.push_back("Not checked: " + std::to_string(skipped) + " external URL" + plural(skipped) +
                    " (add --external to include them).");

  const std::vector<vove::Val> items = vove::iter(vove::get(report, "findings"));
  const Rule* catalogue = rules();
  // The first item of each pair is compared with the severity strings of the catalogue, so the two
  // spellings must match.
  for (const auto& [severity, heading] : {std::pair{"error", "ERRORS"}, std::pair{"warn", "WARNINGS"}}) {
    // Holds pointers into items, which must therefore stay unchanged while the sections are
    // printed.
    std::vector<const vove::Val*> section;
    for (const vove::Val& f : items)
      if (vove::S(f, "severity") == severity) section.push_back(&f);
    if (section.empty()) continue;
    lines.push_back("");
    lines.push_back(std::string(heading) + " (" + std::to_string(section.size()) + ")");
    std::string previous;
    for (const vove::Val* f : section) {
      const std::string rule = vove::S(*f, "rule");
      // A rule's title is printed when its run of findings starts, and its fix when the next rule
      // begins. This needs the findings sorted by rule, or titles would repeat.
      if (rule != previous) {
        if (!previous.empty()) lines.push_back(std::string("    fix: ") + catalogue[rule_index(previous)].fix);
        lines.push_back("  " + rule + ": " + catalogue[rule_index(rule)].what);
        previous = rule;
      }
      const std::string url = vove::S(*f, "url");
      const int64_t also = num(*f, "also_on");
      // A finding about the page itself has no url of its own, so the page is shown instead.
      std::string line = "    " + display(url.empty() ? vove::S(*f, "page") : url, origins) + "  " +
                         vove::S(*f, "detail");
      // An also_on of 3 adds " (+3 more pages)"; zero adds nothing.
      if (also != 0) line += " (+" + std::to_string(also) + " more page" + plural(also) + ")";
      lines.push_back(line);
    }
    // The loop prints a fix on a change of rule, so the last rule's fix is still owed here. The
    // section is not empty, so previous holds a rule.
    lines.push_back(std::string("    fix: ") + catalogue[rule_index(previous)].fix);
  }

  lines.push_back("");
  const int64_t errors = num(summary, "errors"), warnings = num(summary, "warnings");
  const std::string counts = std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings.";
  if (vove::S(summary, "result") == "pass") {
    lines.push_back("PASS: " + counts + (warnings != 0 ? " Review the warnings before you ship." : ""));
  } else {
    // A fail without errors can come from strict mode alone, hence the different advice.
    lines.push_back("FAIL: " + counts + " " + (errors != 0 ? "Fix every error" : "Fix the warnings (--strict)") +
                    ", then run sitecheck again.");
  }
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::master_sitecheck
