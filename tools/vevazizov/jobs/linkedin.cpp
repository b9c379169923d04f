// roduvi-linkedin/profile: the command line, the check and compare reports and
// the limits listing. The tool reads files only; the user pastes a draft into
// LinkedIn themselves.
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_linkedin.h"

namespace vevazizov::roduvi_linkedin {

using vove::Val;

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// Picks the terms whose "where" list, filled in by coverage, names at least one field.
// render_compare runs it on both reports to tell gained terms from lost ones.
std::vector<std::string> found_terms(const Val& rep) {
  std::vector<std::string> out;
  for (const Val& row : vove::iter(vove::get(rep, "terms")))
    if (vove::truthy(vove::get(row, "where"))) out.push_back(vove::pystr(vove::get(row, "term")));
  return out;
}

vove::DumpOpts json_opts() {
  vove::DumpOpts d;
  d.indent = 2;
  return d;
}

void print_json(const Val& v) { vove::out(vove::dumps(v, json_opts()) + "\n"); }

// Writes one aligned row per entry under "fields", then the automation rule. A missing limits file
// has no default here: load_json gives None for it, and item then throws a TypeError.
int cmd_limits(const std::string& path) {
  const Val doc = load_json(path);
  const Val specs = item(doc, "fields");
  // item hands back a value of whatever type the file holds, so the dict check has to come before
  // the loop reads specs.d.
  if (!specs.is_dict()) {
    const std::string t = vove::type_name(specs);
    throw vove::PyErr("AttributeError", "'" + t + "' object has no attribute 'items'");
  }
  for (const auto& [name, spec] : specs.d->items) {
    // The widths are there for alignment. The longest field name that limit_checks asks for,
    // position_description, has 20 characters and fits in 21.
    std::string line = vove::ljust(name, 21) + " ";
    line += vove::rjust(comma_v(item(spec, "max")), 6) + " ";
    line += vove::ljust(vove::pystr(item(spec, "unit")), 10) + " ";
    // max and unit go through item, which throws when the key is missing; source goes through
    // dget, so an entry without one still gets its row.
    line += vove::pystr(vove::orv(vove::dget(spec, "source"), Val("reported: the editor's counter is the authority")));
    // The limits file's own names and sources.
    vove::print(vove::control_escape(line));
  }
  const Val autom = item(doc, "automation");
  std::string line = "Automation: " + vove::pystr(item(autom, "rule"));
  line += " (" + vove::pystr(item(autom, "source")) + ")";
  vove::print(vove::control_escape(line));
  return 0;
}

// Returns the exit code: 0 for a good result, 1 when no keywords are left or a limit is exceeded,
// 2 when the input needed is not there. The limits command is served first because it has no --job
// option, and each later step needs the posting.
int run(vove::Parser& p, const Val& o) {
  const std::string cmd = vove::S(o, "cmd");
  if (cmd == "limits") return cmd_limits(vove::S(o, "limits"));
  // main leaves the subcommand optional, so a bare call arrives here with an empty cmd and gets
  // the help text, but still a failing exit code.
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  // A posting that cannot be found throws ProfileError here, before other files are opened; main
  // turns that into a message and exit code 2.
  const std::string posting = read_text_(vove::get(o, "job"));
  const bool json = vove::B(o, "json");
  if (cmd == "keywords") {
    std::vector<Val> recs = keywords(posting);
    const long long n = static_cast<long long>(recs.size());
    const long long top = vove::get(o, "top").i;
    // Works like Python's recs[:top], where a negative top drops entries from the end. With 12
    // keywords, 30 keeps 12, -2 keeps 10 and -20 keeps 0. The result stays between 0 and n, so the
    // resize can only shrink the list.
    const long long keep = top >= 0 ? std::min(top, n) : std::max(0LL, n + top);
    recs.resize(static_cast<std::size_t>(keep));
    if (json) {
      print_json(Val::list(recs));
    } else {
      for (const Val& r : recs)
        vove::print(vove::control_escape(vove::ljust(vove::S(r, "term"), 22) + " weight " +
                                         vove::pystr(vove::get(r, "weight")) + "  (" + vove::S(r, "zone") + ", " +
                                         vove::pystr(vove::get(r, "count")) + "x)"));
    }
    // The test looks at the shortened list, so --top 0 also ends with 1, even for a posting full
    // of keywords.
    return recs.empty() ? 1 : 0;
  }
  const std::string lpath = vove::S(o, "linkedin");
  const Val doc = load_json(lpath);
  // load_json gives None for a missing file, so this test covers that case as well as a file that
  // holds an empty object.
  if (!vove::truthy(doc)) {
    vove::eprint("error: no " + vove::control_escape(lpath) +
                 ". Copy skills/roduvi-linkedin/linkedin.example.json there and paste the user's real profile into "
                 "\"current\".");
    return 2;
  }
  const Val limits = load_json(vove::S(o, "limits"));
  const std::string truth = truth_text(vove::S(o, "profile"), vove::S(o, "resume"));
  // Both remaining commands need the current profile: check uses it as backing for the draft's
  // claims, compare as the "before" side.
  const Val current = vove::orv(vove::dget(doc, "current"), Val::dict());
  if (cmd == "check") {
    const std::string which = vove::S(o, "which");
    const Val prof = vove::orv(vove::dget(doc, which), Val::dict());
    Val base;
    // base stays None when the current profile itself is checked. Otherwise each of its claims
    // would be backed by its own text and unproven would find nothing to report.
    if (which == "draft") {
      base = Val::dict();
      for (const auto& kv : current.d->items) base.d->set(kv.first, kv.second);
    }
    const Val rep = report(prof, posting, limits, truth, base);
    if (json) {
      print_json(rep);
    } else {
      std::string label = which;
      // Subtracting 32 turns an ASCII lower-case letter into its capital: 'd' is 100 and 'D' is
      // 68, so "draft" is shown as "Draft".
      if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 32);
      vove::print(vove::control_escape_text(vove::join(render_check(label, rep), "\n")));
    }
    return all_ok(rep) ? 0 : 1;
  }
  // No truth text is passed for the current profile, so this report has no "confirm" entry. Only
  // the draft is tested for claims that need backing.
  const Val before = report(current, posting, limits, std::nullopt, Val());
  const Val draft = vove::orv(vove::dget(doc, "draft"), Val::dict());
  const Val after = report(draft, posting, limits, truth, current);
  if (json) {
    print_json(vove::obj({{"before", before}, {"after", after}}));
  } else {
    // Both quote the profile's own text.
    vove::print(vove::control_escape_text(vove::join(render_compare(before, after), "\n")));
    vove::print("");
    vove::print(vove::control_escape_text(vove::join(render_check("Draft", after), "\n")));
    vove::print("Paste the draft into LinkedIn yourself. Nothing here logs in to LinkedIn or edits your profile.");
  }
  // Only the draft decides the exit code. A current profile that is over a limit does not make
  // compare fail.
  return all_ok(after) ? 0 : 1;
}

}  // namespace

Val strs(const std::vector<std::string>& texts) { return vove::strlist(texts); }

// Gathers everything the renderers and the JSON output need into one dict. Keywords are extracted
// once and shared by coverage and advice, so both judge the same list. An absent truth leaves
// "confirm" out altogether, while a truth that backs every claim gives an empty list.
Val report(const Val& profile, const std::string& posting, const Val& limits, const std::optional<std::string>& truth,
           const Val& base) {
  const std::vector<Val> kws = keywords(posting);
  const Val cov = coverage(profile, kws);
  const std::vector<Val> lims = limit_checks(profile, limits);
  Val r = Val::dict();
  // coverage calls its percentage "score", but the report stores it as "coverage", the key that
  // the renderers read. not_in_skills is not copied, as advice already turns it into a sentence.
  for (const char* k : {"score", "must_covered", "must_total", "missing_must", "missing_other"})
    r.d->set(std::string(k) == "score" ? "coverage" : k, vove::get(cov, k));
  r.d->set("limits", Val::list(lims));
  r.d->set("advice", strs(advice(profile, cov, kws)));
  Val lengths = Val::dict();
  lengths.d->set("headline", Val(static_cast<long long>(vlen(or_empty(profile, "headline")))));
  lengths.d->set("about", Val(static_cast<long long>(vlen(or_empty(profile, "about")))));
  // For a list vlen counts entries, so this is the number of skills, while the two lengths above
  // are in characters.
  lengths.d->set("skills", Val(static_cast<long long>(vlen(vove::orv(vove::dget(profile, "skills"), Val::list())))));
  r.d->set("lengths", lengths);
  r.d->set("terms", vove::get(cov, "terms"));
  if (truth) r.d->set("confirm", strs(unproven(profile, *truth, base)));
  return r;
}

// Limits alone decide pass or fail. Low coverage, advice and unconfirmed claims are printed but
// leave the exit code at 0.
bool all_ok(const Val& rep) {
  for (const Val& rec : vove::iter(vove::get(rep, "limits")))
    if (!vove::truthy(vove::get(rec, "ok"))) return false;
  return true;
}

// Returns the lines without joining or escaping them; the caller does both before printing,
// because the lines quote text from the profile.
std::vector<std::string> render_check(const std::string& label, const Val& rep) {
  std::vector<std::string> lines;
  lines.push_back(label + " profile vs the job description: keyword coverage " + vove::pystr(vove::get(rep, "coverage")) +
                  "%, required terms " + vove::pystr(vove::get(rep, "must_covered")) + "/" +
                  vove::pystr(vove::get(rep, "must_total")) + ".");
  for (const Val& rec : vove::iter(vove::get(rep, "limits")))
    lines.push_back("  " + vove::ljust(vove::truthy(vove::get(rec, "ok")) ? "ok" : "OVER", 4) + " " +
                    vove::ljust(vove::pystr(vove::get(rec, "field")), 21) + " " +
                    vove::rjust(comma_v(vove::get(rec, "value")), 5) + " / " + comma_v(vove::get(rec, "max")) + " " +
                    vove::pystr(vove::get(rec, "unit")) + "  (" + vove::pystr(vove::get(rec, "source")) + ")");
  for (const Val& a : vove::iter(vove::get(rep, "advice"))) lines.push_back("  - " + vove::pystr(a));
  const Val confirm = vove::get(rep, "confirm");
  // An empty list prints nothing, so the sentence appears only when there is a claim to confirm.
  if (vove::truthy(confirm)) {
    std::vector<std::string> t;
    for (const Val& c : vove::iter(confirm)) t.push_back(vove::pystr(c));
    lines.push_back(
        "  - Confirm these are true before publishing (not in the resume, profile skills or current LinkedIn): " +
        vove::join(t, ", ") + ".");
  }
  return lines;
}

// Both reports must come from the same posting. coverage makes one row per keyword whether it was
// found or not, so the rows of "after" then name each term that "before" can have, and one loop
// finds both the gained and the lost.
std::vector<std::string> render_compare(const Val& before, const Val& after) {
  auto row = [](const std::string& a, const std::string& b, const std::string& c) {
    return vove::ljust(a, 22) + " " + vove::rjust(b, 10) + " " + vove::rjust(c, 10);
  };
  auto len = [](const Val& rep, const char* k) { return comma_v(vove::get(vove::get(rep, "lengths"), k)); };
  auto cov = [](const Val& rep) { return vove::pystr(vove::get(rep, "coverage")) + "%"; };
  auto must = [](const Val& rep) {
    return vove::pystr(vove::get(rep, "must_covered")) + "/" + vove::pystr(vove::get(rep, "must_total"));
  };
  std::vector<std::string> lines = {row("", "before", "after"),
                                    row("Headline characters", len(before, "headline"), len(after, "headline")),
                                    row("About characters", len(before, "about"), len(after, "about")),
                                    row("Skills", len(before, "skills"), len(after, "skills")),
                                    row("Keyword coverage", cov(before), cov(after)),
                                    row("Required terms", must(before), must(after))};
  const std::vector<std::string> B = found_terms(before), A = found_terms(after);
  std::vector<std::string> gained, lost;
  for (const Val& r : vove::iter(vove::get(after, "terms"))) {
    const std::string t = vove::pystr(vove::get(r, "term"));
    if (contains(A, t) && !contains(B, t)) gained.push_back(t);
    if (contains(B, t) && !contains(A, t)) lost.push_back(t);
  }
  // "Gained" is printed even when there is nothing to name, while "Lost" appears only when the
  // draft drops a term.
  lines.push_back("Gained: " + (gained.empty() ? std::string("nothing") : vove::join(gained, ", ")));
  if (!lost.empty()) lines.push_back("Lost: " + vove::join(lost, ", "));
  std::vector<std::string> still;
  // Required terms come first, so the most important gaps lead the line.
  for (const char* k : {"missing_must", "missing_other"})
    for (const Val& t : vove::iter(vove::get(after, k))) still.push_back(vove::pystr(t));
  lines.push_back("Still missing: " + (still.empty() ? std::string("nothing") : vove::join(still, ", ")));
  return lines;
}

// Declares the options, parses the arguments and hands them to run. The option names are the keys
// that run later looks up, so a renamed option must change in both places.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "profile";
  p.description = "LinkedIn profile check: field limits and job keyword coverage.";
  p.has_subcommand = true;
  // Lets a call without a subcommand through the parser, so that run can answer it with the help
  // text.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    return s;
  };
  auto required = [](vove::Parser& s, const char* name) -> vove::Arg& {
    vove::Arg& a = s.opt({name});
    a.required = a.required_set = true;
    return a;
  };
  const std::string limits_default = vevazizov::skill_file("limits.json");
  {
    vove::Parser& s = sub("keywords", "keywords of a job description, weighted");
    required(s, "--job");
    vove::Arg& top = s.opt({"--top"});
    top.type = "int";
    top.def(30);
    s.opt({"--json"}).store_true();
  }
  // check and compare share their options, so one loop declares them. --which belongs to check
  // alone, because compare reads both versions of the profile.
  for (const char* name : {"check", "compare"}) {
    vove::Parser& s = sub(name, std::string(name) == "check" ? "check the draft" : "before/after report");
    s.opt({"--linkedin"}).def("roduvi/linkedin.json");
    required(s, "--job").help = "the job description as a text file";
    s.opt({"--profile"}).def("roduvi/profile.json").help = "truth source: your skills";
    s.opt({"--resume"}).help = "truth source: your resume as text or markdown";
    s.opt({"--limits"}).def(Val(limits_default));
    s.opt({"--json"}).store_true();
    if (std::string(name) == "check") {
      vove::Arg& w = s.opt({"--which"});
      w.choices = {"draft", "current"};
      w.def("draft");
    }
  }
  sub("limits", "LinkedIn field limits and where each comes from").opt({"--limits"}).def(Val(limits_default));
  const Val o = vove::parse_args(p, args);
  try {
    return run(p, o);
  } catch (const ProfileError& e) {
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::roduvi_linkedin

VEVAZIZOV_REG(reg_linkedin_profile, "roduvi-linkedin/profile", vevazizov::roduvi_linkedin::main);
