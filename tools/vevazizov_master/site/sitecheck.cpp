// razeru-vidor/sitecheck: the command line, what the target is (a live URL,
// a bare domain, a folder or one HTML file), the background preview server
// for local targets, and the report on standard output and in a file.
#include <sys/stat.h>

#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/urllib.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

// Returns 2 so that `main` can print the message and leave in one statement. It keeps a command
// that could not start apart from a failed check, which ends with 1.
int usage_error(const std::string& message) {
  vove::eprint("sitecheck: " + message);
  return 2;
}

bool matches_at_start(const std::string& pattern, const std::string& text) {
  return vove::re::compile(pattern, vove::re::IGNORECASE).match_at(vove::to_u32(text)).matched;
}

void build_parser(vove::Parser& parser) {
  parser.prog = "sitecheck";
  parser.description =
      "Crawl a local folder or a live site (same origin) and report broken links and assets, missing page basics, "
      "accessibility basics, mixed content, duplicate ids and heavy images.";
  parser.epilog =
      "Examples: sitecheck site/ | sitecheck https://example.com --external | sitecheck --list-rules";
  {
    vove::Arg& a = parser.pos("target");
    // Optional for the parser so that `--list-rules` works alone; `main` itself refuses an empty
    // target afterwards.
    a.nargs = "?";
    a.help = "URL, folder, or .html file (folders are served for you)";
  }
  // `main` copies each parsed value over the matching `Options` field, so for a command-line run
  // the default given here counts, not the one in the struct. The help text repeats the number and
  // must change with it.
  auto int_opt = [&](const char* flag, int def, const char* help) {
    vove::Arg& a = parser.opt({flag});
    a.type = "int";
    a.def(def);
    a.help = help;
  };
  int_opt("--depth", 3, "link hops from the start page to crawl (default 3)");
  int_opt("--limit", 100, "maximum pages to crawl (default 100)");
  parser.opt({"--external"}).store_true().help = "also check links and assets on other sites";
  int_opt("--max-image-kb", 500, "image weight budget in KB (default 500)");
  {
    vove::Arg& a = parser.opt({"--timeout"});
    a.type = "float";
    a.def_float(10.0);
    a.help = "seconds per request (default 10)";
  }
  int_opt("--workers", 8, "parallel requests (default 8)");
  parser.opt({"--insecure"}).store_true().help = "accept self-signed TLS certificates";
  {
    vove::Arg& a = parser.opt({"--exclude"});
    a.action = "append";
    a.metavar = "REGEX";
    a.def(vove::Val::list());
    a.help = "skip URLs matching this regex (repeatable)";
  }
  {
    vove::Arg& a = parser.opt({"--ignore"});
    a.action = "append";
    a.metavar = "RULE";
    a.def(vove::Val::list());
    a.help = "drop findings for a rule, e.g. --ignore missing-og-image (repeatable)";
  }
  parser.opt({"--strict"}).store_true().help = "warnings also fail (exit 1)";
  parser.opt({"--spa"}).store_true().help = "folder mode: unknown routes serve index.html";
  parser.opt({"--clean-urls"}).store_true().help = "folder mode: /about serves about.html";
  parser.opt({"--json"}).store_true().help = "print the JSON report instead of text";
  {
    vove::Arg& a = parser.opt({"--report"});
    a.metavar = "FILE";
    a.help = "also write the JSON report to FILE";
  }
  parser.opt({"--list-rules"}).store_true().help = "list every rule with its fix and exit";
  {
    vove::Arg& a = parser.opt({"--version"});
    a.action = "version";
    a.version = "sitecheck 1.0.0";
    a.help = "show program's version number and exit";
  }
}

std::string report_json(const vove::Val& report) {
  vove::DumpOpts opts;
  opts.indent = 2;
  return vove::dumps(report, opts);
}

}  // namespace

// The tests run from the most explicit form to the loosest: a written http(s) URL, then anything
// that exists on disk, then a bare domain. An existing folder called `example.com` is therefore
// served and not fetched from the network.
vove::Val check_site(const std::string& target, const Options& options, bool spa, bool clean_urls) {
  if (matches_at_start("^https?://", target)) return Crawler(options).run(target);

  std::string path = target;
  if (vove::lower(path).rfind("file://", 0) == 0) path = path.substr(7);
  path = master_serve::abspath(expanduser(vove::urlp::unquote(path)));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::string folder = path, start_path = "/";
    // A single file is served through its parent folder, so the links to its neighbours can be
    // followed: `/srv/site/about.html` gives the folder `/srv/site` and the start path
    // `/about.html`.
    if (S_ISREG(st.st_mode)) {
      folder = dirname_of(path);
      start_path += basename_of(path);
    }
    const std::shared_ptr<master_serve::Background> server = master_serve::start(folder, spa, clean_urls, true);
    // Trailing slashes go because the start path brings its own; otherwise the crawl would start
    // at `//about.html`.
    std::string base = server->url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    vove::Val report;
    try {
      // Quoting keeps a file name inside the path: a `#` in it would otherwise begin a fragment,
      // and `/a b.html` becomes `/a%20b.html`.
      report = Crawler(options).run(base + vove::urlp::quote(start_path, "/"));
    } catch (...) {
      // The server thread is already running when the crawl throws. Destroying a `std::thread`
      // that is still joinable ends the process, so the server is stopped before the exception
      // travels on.
      master_serve::stop(server);
      throw;
    }
    report.d->set("served_from", vove::Val(folder));
    master_serve::stop(server);
    return report;
  }
  if (matches_at_start("^[\\w.-]+\\.[a-z]{2,}(:\\d+)?(/.*)?$", target)) return Crawler(options).run("https://" + target);
  throw StartError{"no such file, folder or URL: " + target};
}

int main(const std::vector<std::string>& args) {
  vove::Parser parser;
  build_parser(parser);
  const vove::Val a = vove::parse_args(parser, args);

  if (vove::B(a, "list_rules")) {
    vove::out(vove::control_escape_text(list_rules() + "\n"));
    return 0;
  }
  const vove::Val target_val = vove::get(a, "target");
  const std::string target = target_val.is_str() ? target_val.s : std::string();
  if (target.empty()) {
    vove::flush();
    std::fputs(vove::ap::usage(vove::ap::norm(parser, parser.prog)).c_str(), stderr);
    return usage_error("give a URL, a folder or an .html file (or --list-rules)");
  }

  // The set gives `Options::ignore` the sorted, duplicate-free order it promises: `--ignore b,a
  // --ignore a` ends as a, b. Blank pieces between commas are dropped.
  std::set<std::string> ignore;
  for (const vove::Val& v : vove::iter(vove::get(a, "ignore")))
    for (const std::string& piece : vove::split(v.s, ","))
      if (!vove::strip(piece).empty()) ignore.insert(vove::strip(piece));
  std::vector<std::string> unknown;
  for (const std::string& id : ignore)
    if (rule_index(id) < 0) unknown.push_back(id);
  if (!unknown.empty()) return usage_error("unknown rule(s): " + vove::join(unknown, ", ") + " (see --list-rules)");

  Options options;
  for (const vove::Val& v : vove::iter(vove::get(a, "exclude"))) {
    try {
      // Compiled only as a test, and the result is thrown away: a bad pattern ends here with a
      // usage error, before any request is made.
      vove::re::compile(v.s);
    } catch (const vove::PyErr& e) {
      return usage_error(std::string("bad --exclude regex: ") + e.what());
    }
    options.exclude.push_back(v.s);
  }
  options.depth = vove::to_int(vove::get(a, "depth"));
  options.limit = vove::to_int(vove::get(a, "limit"));
  options.workers = vove::to_int(vove::get(a, "workers"));
  if (options.depth < 0 || options.limit < 1 || options.workers < 1)
    return usage_error("--depth must be >= 0, --limit and --workers >= 1");
  if (options.workers > 64) return usage_error("--workers must be at most 64");
  options.max_image_kb = vove::to_int(vove::get(a, "max_image_kb"));
  // The range test below is written as a negation on purpose: every comparison with NaN is false,
  // so a NaN is refused too.
  options.timeout = vove::to_float(vove::get(a, "timeout"));
  // Both reach integer arithmetic (milliseconds, bytes): a value outside
  // these bounds would hang every fetch or overflow.
  if (!(options.timeout > 0 && options.timeout <= 3600) || options.max_image_kb < 0 ||
      options.max_image_kb > 1048576)
    return usage_error("--timeout must be above 0 and at most 3600, --max-image-kb from 0 to 1048576");
  options.external = vove::B(a, "external");
  options.insecure = vove::B(a, "insecure");
  options.strict = vove::B(a, "strict");
  options.ignore.assign(ignore.begin(), ignore.end());

  vove::Val report;
  try {
    report = check_site(target, options, vove::B(a, "spa"), vove::B(a, "clean_urls"));
  } catch (const StartError& e) {
    return usage_error(e.message);
  }
  const std::string json = report_json(report);
  const vove::Val report_path = vove::get(a, "report");
  if (report_path.is_str() && !report_path.s.empty()) {
    // Made absolute first, so that a bare `out.json` yields the current folder as its parent and
    // not an empty name.
    vove::makedirs(dirname_of(master_serve::abspath(report_path.s)));
    vove::write_replace(report_path.s, json);
  }
  // Only standard output gets the escaped text; the report file above receives the JSON as it was
  // built.
  vove::out(vove::control_escape_text((vove::B(a, "json") ? json : format_text(report)) + "\n"));
  vove::flush();
  return vove::S(vove::get(report, "summary"), "result") == "fail" ? 1 : 0;
}

VEVAZIZOV_REG(sitecheck_reg, "razeru-vidor/sitecheck", main);

}  // namespace vevazizov::master_sitecheck
