// vexmora/search's command line: a hand-written parser with the runtime
// parser's message forms, and the choice between the domain search, the
// stack search and the design system (printed, or also saved).
#include <cstdio>
#include <initializer_list>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Turns an argument list into one of three actions: generating a design system, searching a stack
// or searching the domains. scan copies the arguments into a Settings, cli then refuses the
// combinations that cannot be judged one option at a time, and passes the values on to the
// generator or a search. The order of the tests in cli sets the precedence: design system first,
// then stack, then domain. Usage errors go to stderr with status 2, missing design data or a
// result carrying an error gives 1, and help or success gives 0.
constexpr const char* USAGE =
    "usage: vexmora/search [-h] [--domain DOMAIN] [--rtl [LEVEL]] [--stack STACK] [--max-results 1-20] [--json] "
    "[--full]\n"
    "                            [--design-system] [--project-name NAME] [--format {ascii,markdown}] [--persist] "
    "[--page PAGE]\n"
    "                            [--output-dir DIR] [--force] [--variance 1-10] [--motion 1-10] [--density 1-10] "
    "query\n";

// Messages quote the arguments and paths given: their control bytes escaped.
void err(const std::string& message) {
  const std::string text = vove::control_escape_text(message);
  vove::flush();
  // The length is passed explicitly, so a zero byte in the text would not cut the message short.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct Settings {
  // Optional, so that an empty argument still counts as a given query; cli asks whether it was
  // set, not whether it has text.
  std::optional<std::string> query;
  std::string domain, stack, rtl_level, project_name, format = "ascii", page, output_dir;
  // Zero on the three dials means "not given": scan accepts 1 to 10, so a zero cannot come from
  // the user.
  int32_t max_results = 3, variance = 0, motion = 0, density = 0;
  bool json = false, full = false, rtl = false, design_system = false, persist = false, force = false;
};

bool one_of(const std::string& v, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (v == n) return true;
  return false;
}

// Reads the arguments; an error message on failure, empty when they are fine.
// Sets `help` when --help came before any error.
std::string scan(const std::vector<std::string>& args, Settings& s, bool& help) {
  // Indexed rather than range-based because options with a value consume the next argument by
  // advancing i.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      // Later arguments stay unread, so "--help --bogus" prints the help while "--bogus --help" is
      // an error.
      help = true;
      return "";
    }
    if (a == "--json") {
      s.json = true;
    } else if (a == "--full") {
      s.full = true;
    } else if (a == "--design-system" || a == "-ds") {
      s.design_system = true;
    } else if (a == "--persist") {
      s.persist = true;
    } else if (a == "--force") {
      s.force = true;
    } else if (a == "--rtl") {
      s.rtl = true;
      s.rtl_level = "all";
      // The level is optional, so the next argument is consumed only if it is one of the four
      // levels. "--rtl checkout" keeps level "all" and leaves "checkout" as the query; "--rtl
      // full" takes "full" as the level.
      if (i + 1 < args.size() && one_of(args[i + 1], {"partial", "caveats", "full", "all"})) s.rtl_level = args[++i];
    } else if (one_of(a, {"--domain", "-d", "--stack", "-s", "--project-name", "-p", "--format", "-f", "--page",
                          "--output-dir", "-o"})) {
      if (i + 1 >= args.size()) return "argument " + a + ": expected one argument";
      // The value is taken whatever it looks like: "--page --json" names the page "--json" and
      // does not switch on JSON.
      const std::string& v = args[++i];
      if (a == "--domain" || a == "-d") {
        // "google-fonts" is accepted in addition to the names that domains() lists.
        bool ok = v == "google-fonts";
        for (const Domain& d : domains()) ok = ok || d.name == v;
        if (!ok) return "argument --domain/-d: invalid choice: '" + v + "'";
        s.domain = v;
      } else if (a == "--stack" || a == "-s") {
        bool ok = false;
        for (const std::string& st : stacks()) ok = ok || st == v;
        if (!ok) return "argument --stack/-s: invalid choice: '" + v + "'";
        s.stack = v;
      } else if (a == "--format" || a == "-f") {
        if (v != "ascii" && v != "markdown") return "argument --format/-f: invalid choice: '" + v + "'";
        s.format = v;
      } else if (a == "--project-name" || a == "-p") {
        s.project_name = v;
      } else if (a == "--page") {
        s.page = v;
      } else {
        s.output_dir = v;
      }
    } else if (one_of(a, {"--max-results", "-n", "--variance", "--motion", "--density"})) {
      const bool results = a == "--max-results" || a == "-n";
      const std::string display = results ? "--max-results/-n" : a;
      const int32_t high = results ? 20 : 10;
      if (i + 1 >= args.size()) return "argument " + display + ": expected one argument";
      const std::string& v = args[++i];
      const std::optional<long long> n = vove::py_int(v);
      // The range is tested on the long long, before the narrowing below: 4294967297 would become
      // 1 as an int32_t, but is refused here because it exceeds the limit.
      if (!n || *n < 1 || *n > high)
        return "argument " + display + ": invalid choice: '" + v + "' (choose from 1-" + std::to_string(high) + ")";
      // A reference to the chosen field, so one assignment serves four options; when an option is
      // repeated, the last value wins.
      int32_t& slot = results ? s.max_results : a == "--variance" ? s.variance : a == "--motion" ? s.motion : s.density;
      slot = int32_t(*n);
    } else {
      // A lone "-" has size 1 and passes as a query, while "-5" is refused. A second positional
      // argument is refused too, so a query of several words has to arrive as one argument.
      if ((a.size() >= 2 && a[0] == '-') || s.query) return "unrecognized arguments: " + a;
      s.query = a;
    }
  }
  return "";
}

int usage_error(const std::string& message) {
  err(std::string(USAGE) + "vexmora/search: error: " + message + "\n");
  return 2;
}

int print_result(const Result& r, const Settings& s) {
  // The tables' rows and the query as given (JSON escapes its own).
  vove::out((s.json ? json_result(r) : vove::control_escape_text(format_result(r, s.full))) + "\n");
  // A search that could not run (a missing table, an unknown stack) is a
  // failure even though its result is printed.
  return r.error.empty() ? 0 : 1;
}

}  // namespace

int fail(const std::string& message) { return usage_error(message); }

int cli(const std::vector<std::string>& args) {
  Settings s;
  bool help = false;
  // A help request comes back with an empty error, so testing the error first does not hide it.
  const std::string error = scan(args, s, help);
  if (!error.empty()) return usage_error(error);
  if (help) {
    vove::out(USAGE);
    return 0;
  }
  if (!s.query) return usage_error("the following arguments are required: query");
  const std::string& query = *s.query;
  if (s.design_system) {
    if (s.rtl)
      return usage_error(
          "--rtl is not supported with --design-system; run a separate --domain style or --domain product query");
    // Unlike --rtl above, a stack is no reason to stop: the note goes to stderr, which leaves JSON
    // on stdout intact.
    if (!s.stack.empty())
      err("note: --stack " + s.stack +
          " is ignored in --design-system mode; run a separate --stack query for stack-specific guidelines\n");
    // Without its tables the generator would print (and save) a design
    // system made of defaults and call it a success.
    for (const char* file : {"styles.csv", "ui-reasoning.csv"})
      if (!load(file).loaded) {
        err("vexmora/search: design data not found: " + data_path(file) + "\n");
        return 1;
      }
    const DesignSystem ds = generate(query, s.project_name, s.variance, s.motion, s.density);
    std::optional<Persist> persisted;
    if (s.persist) persisted = persist(ds, s.page, s.output_dir, query, s.force);
    // Returns before the banner below, so stdout holds one JSON document; the outcome of saving is
    // inside it, under "persistence".
    if (s.json) {
      vove::out(json_ds(ds, persisted) + "\n");
      return 0;
    }
    vove::out(vove::control_escape_text(format_markdown(ds)) + "\n");
    if (persisted) {
      // Parentheses matter: with braces, 60 and '=' would be read as a list of two characters.
      const std::string rule(60, '=');
      vove::out("\n" + rule + "\n");
      if (persisted->status == "skipped_exists") {
        vove::out("Note: " + vove::control_escape_text(persisted->message) + "\n");
      } else {
        // Paths below the folder the user named.
        vove::out("Design system saved to " + vove::control_escape(persisted->design_system_dir) + "/\n");
        for (const std::string& f : persisted->created_files) vove::out("   " + vove::control_escape(f) + "\n");
        vove::out("\nUsage: When building a page, check " + vove::control_escape(persisted->design_system_dir) +
                  "/pages/[page].md first.\n   If it exists, its rules override MASTER.md. Otherwise, use MASTER.md.\n");
      }
      vove::out(rule + "\n");
    }
    return 0;
  }
  if (!s.stack.empty()) {
    if (s.rtl) return usage_error("--rtl cannot be combined with --stack; use --domain style or --domain product");
    return print_result(search_stack(query, s.stack, s.max_results), s);
  }
  // An empty domain fails this test as well, so --rtl needs an explicit --domain.
  if (s.rtl && s.domain != "style" && s.domain != "product")
    return fail("--rtl is only supported with --domain style or --domain product; got " +
                (s.domain.empty() ? std::string("no explicit domain") : s.domain));
  return print_result(search(query, s.domain, s.max_results, s.rtl ? s.rtl_level : ""), s);
}

// The same name is spelled out in USAGE and in the error prefixes, so a rename has to touch those
// too.
VEVAZIZOV_REG(search_reg, "vexmora/search", cli);

}  // namespace vevazizov::vexmo
