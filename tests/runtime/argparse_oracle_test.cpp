// Generated parser definitions and command lines, checked against Python's
// argparse run on the same definitions: result dict, exit code, and every
// byte written to standard output and error (help, usage, error lines).
//
// The generator stays inside the ground where the runtime means to agree with
// Python. Where it deliberately does not (an "append" that starts from a list
// default, a required option kept whole when the usage wraps, single-member
// groups, version actions' keys, conversion order of typed choices) other
// tests pin the runtime's own behaviour.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "argparse_capture.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"

namespace {

using vove::Val;
using Strings = std::vector<std::string>;

// One generated argument in a neutral form that build() turns into the runtime's model and
// to_json() into Python's. Neither of them passes on dest or in_group: dest serves to name group
// members and to spot clashes, so it has to equal what both sides derive from the flags or name,
// and in_group only steers which command lines get generated.
struct ArgSpec {
  Strings flags;  // empty: positional `name`
  std::string name, dest;
  std::string action = "store";
  std::string type, nargs;
  std::optional<std::string> metavar, help, version;
  std::optional<Val> def, cnst;
  Strings choices;
  bool required = false, hidden = false, no_default = false, in_group = false;

  // Only store and append consume words. An option with nargs "?" may end up taking none but still
  // counts as taking a value here.
  bool zero() const { return action != "store" && action != "append"; }
  bool takes_value() const { return !zero(); }
  bool positional() const { return flags.empty(); }
};

// Declared ahead because the two types refer to each other: a ParserSpec holds SubSpecs by value,
// and a SubSpec reaches its own definition through a pointer.
struct ParserSpec;
struct SubSpec {
  std::string name, help;
  std::shared_ptr<ParserSpec> def;
};

// Shared by every command line generated for it, so it must not change once cases have been made
// from it.
struct ParserSpec {
  std::string prog, description, epilog;
  bool raw = false;
  std::vector<ArgSpec> args;
  // Each entry is the group's required flag and the dests of its members, not their option
  // strings.
  std::vector<std::pair<bool, Strings>> groups;
  bool has_sub = false, sub_required = true;
  std::string sub_dest, sub_metavar, sub_help;
  std::vector<SubSpec> subs;
};

// ---- the same definition as the runtime's model and as JSON for Python ----

Val custom_pair(const std::string& s) {
  // Only the first colon splits: "k:v:w" becomes ["k", "v:w"], and "nocolon" raises ValueError.
  size_t c = s.find(':');
  if (c == std::string::npos) throw vove::PyErr("ValueError", "no colon");
  return Val::list({Val(s.substr(0, c)), Val(s.substr(c + 1))});
}

// The two failures take different paths to the error line. "z" raises ValueError, whose text is
// replaced by a generic "invalid ... value" message, while "0" raises ArgumentTypeError, whose own
// text "0 is not a positive number" is printed.
Val custom_posint(const std::string& s) {
  auto n = vove::parse_int(s);
  if (!n) throw vove::PyErr("ValueError", "invalid literal");
  if (*n <= 0) throw vove::PyErr("ArgumentTypeError", s + " is not a positive number");
  return Val(*n);
}

// Fills p from the spec and recurses into subcommands. The caller sets p.prog, because build()
// never reads prog from the spec. Any field handled here needs its counterpart in to_json(), or
// the two sides would parse different definitions.
void build(const ParserSpec& s, vove::Parser& p) {
  p.description = s.description;
  p.epilog = s.epilog;
  p.raw = s.raw;
  for (const ArgSpec& a : s.args) {
    vove::Arg& r = a.positional() ? p.pos(a.name) : p.opt(a.flags);
    if (a.action == "store_true") r.store_true();
    else r.action = a.action;
    // Both function types become "custom" in the runtime. type_name carries the name shown in
    // "invalid ... value" errors, so it has to match the name that Python prints.
    if (a.type == "pair" || a.type == "posint") {
      r.type = "custom";
      r.type_name = a.type;
      r.convert = a.type == "pair" ? custom_pair : custom_posint;
    } else {
      r.type = a.type;
    }
    r.nargs = a.nargs;
    // The comma operator keeps both assignments under the one condition.
    if (a.metavar) r.metavar = *a.metavar, r.metavar_set = true;
    if (a.help) r.help = *a.help;
    if (a.def) r.def(*a.def);
    if (a.cnst) r.cnst(*a.cnst);
    r.choices = a.choices;
    if (a.required) r.required = r.required_set = true;
    r.hidden = a.hidden;
    r.no_default = a.no_default;
    if (a.version) r.version = *a.version;
  }
  for (const auto& g : s.groups) p.groups.push_back(vove::MutexGroup{g.first, g.second});
  if (s.has_sub) {
    p.has_subcommand = true;
    p.subcommand_required = s.sub_required;
    p.subcommand_dest = s.sub_dest;
    p.subcommand_metavar = s.sub_metavar;
    p.subcommand_help = s.sub_help;
    for (const SubSpec& sub : s.subs) {
      // The subcommand's description comes from its own definition, while help is the text for its
      // entry in the parent's listing.
      vove::Parser& sp = p.sub(sub.name, sub.def->description);
      sp.help = sub.help;
      build(*sub.def, sp);
    }
  }
}

Val strs(const Strings& v) { return vove::strlist(v); }

// Writes the same definition as build() does, with unset fields mostly left out so that the Python
// side falls back on argparse's own defaults. The presence of "flags" or "name" is what tells an
// option from a positional.
Val to_json(const ParserSpec& s) {
  Val d = Val::dict();
  d.d->set("prog", s.prog);
  if (!s.description.empty()) d.d->set("description", s.description);
  if (!s.epilog.empty()) d.d->set("epilog", s.epilog);
  if (s.raw) d.d->set("raw", true);
  std::vector<Val> args;
  for (const ArgSpec& a : s.args) {
    Val j = Val::dict();
    if (a.positional()) j.d->set("name", a.name);
    else j.d->set("flags", strs(a.flags));
    j.d->set("action", a.action);
    if (!a.type.empty()) j.d->set("type", a.type);
    if (!a.nargs.empty()) j.d->set("nargs", a.nargs);
    if (a.metavar) j.d->set("metavar", *a.metavar);
    if (a.help && !a.help->empty()) j.d->set("help", *a.help);
    if (a.def) j.d->set("default", *a.def);
    if (a.cnst) j.d->set("const", *a.cnst);
    if (!a.choices.empty()) j.d->set("choices", strs(a.choices));
    if (a.required) j.d->set("required", true);
    if (a.hidden) j.d->set("hidden", true);
    if (a.no_default) j.d->set("no_default", true);
    if (a.version) j.d->set("version", *a.version);
    args.push_back(j);
  }
  d.d->set("args", Val::list(args));
  std::vector<Val> groups;
  for (const auto& g : s.groups) groups.push_back(vove::obj({{"required", g.first}, {"dests", strs(g.second)}}));
  d.d->set("groups", Val::list(groups));
  if (s.has_sub) {
    std::vector<Val> subs;
    for (const SubSpec& sub : s.subs)
      subs.push_back(vove::obj({{"name", sub.name}, {"help", sub.help}, {"def", to_json(*sub.def)}}));
    // Written only when there are subcommands. Each entry nests a complete definition made by a
    // recursive call.
    d.d->set("sub", vove::obj({{"dest", s.sub_dest},
                               {"required", s.sub_required},
                               {"metavar", s.sub_metavar},
                               {"help", s.sub_help},
                               {"parsers", Val::list(subs)}}));
  }
  return d;
}

// ---- random definitions and command lines ----

struct Gen {
  // One engine feeds all choices in order, so an added or removed draw changes every later
  // definition and command line of the same seed.
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}
  // n must not be zero. Taking the remainder of the raw engine output avoids the standard
  // distributions, whose results may differ between libraries. The slight bias of the remainder
  // does not matter for these small ranges.
  size_t below(size_t n) { return static_cast<size_t>(rng() % n); }
  bool chance(int pct) { return below(100) < static_cast<size_t>(pct); }
  // v must not be empty. The result refers into v, so a caller that passes a temporary list has to
  // copy the string within the same expression, as all callers here do.
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  // Many names share a prefix, so a shortened flag is sometimes ambiguous ("--ver") and sometimes
  // exactly another option ("--output" cut to "--out"). "--x" can meet a short "-x" and lead to
  // the same dest.
  const Strings kLongs{"--verbose", "--version", "--out",   "--output",   "--out-dir",   "--count",
                       "--name",    "--level",   "--limit", "--list",     "--mode",      "--dry-run",
                       "--days",    "--tag",     "--quiet", "--format",   "--fmt",       "--input-file",
                       "--max-items", "--x"};
  // Covers the format specifiers, the doubled percent sign, wrapping, wrapping after hyphens,
  // non-ASCII width, runs of whitespace and a help text made of blanks only.
  const Strings kHelps{"the output file",
                       "how many items to show (default: %(default)s)",
                       "run %(prog)s quietly",
                       "100%% sure",
                       "a long help text that goes on and on so that it has to be wrapped over several "
                       "lines at the narrower widths",
                       "naïve café déjà vu: text with non-ASCII letters that wraps too when it is long",
                       "spaced   out\n\ttext  with\nbreaks",
                       "   ",
                       "well-known multi-part compound-word helpers wrap after hyphens -- like this one",
                       "x"};

  // Draws again until the text fits. The loop ends because most of the texts do not mention the
  // default.
  std::string help(bool allow_default) {
    for (;;) {
      std::string h = pick(kHelps);
      if (allow_default || h.find("%(default)") == std::string::npos) return h;
    }
  }

  // Mixes valid and invalid words so that both results and error lines get compared. With choices,
  // 85 in 100 draws are a valid choice; the rest fall through to the pool of the type, or to
  // "purple" when there is no type.
  std::string plain_value(const ArgSpec& a) {
    if (!a.choices.empty() && chance(85)) return pick(a.choices);
    // Python's int() accepts surrounding blanks and digit-group underscores, so " 7 " and "1_000"
    // are valid here and only "x" is not.
    if (a.type == "int") return pick(Strings{"1", "2", "3", "42", "-5", " 7 ", "x", "1_000"});
    if (a.type == "float") return pick(Strings{"1.5", "-2", "1e3", "inf", "abc", "0.1"});
    if (a.type == "pair") return pick(Strings{"a:b", "k:v:w", "nocolon"});
    if (a.type == "posint") return pick(Strings{"3", "0", "-2", "z", "12"});
    if (!a.choices.empty()) return "purple";
    return pick(Strings{"a", "b", "out.txt", "red", "x y", "-5", "-2.5"});
  }

  // Draws one option whose flags are not yet in used, and adds them to it. The steps depend on
  // each other: flags give the dest, the action decides whether nargs, type and default are drawn,
  // and the help text comes last because it depends on no_default.
  ArgSpec option(ParserSpec& s, Strings& used, bool sub_level) {
    ArgSpec a;
    // The letter h is left out because -h already belongs to the help option.
    std::string letters = "abcdefgijklmnopqrstuvwxyz";
    bool want_long = chance(85), want_short = chance(50) || !want_long;
    if (want_long)
      for (int tries = 0; tries < 10; ++tries) {
        std::string f = pick(kLongs);
        if (std::find(used.begin(), used.end(), f) == used.end()) {
          a.flags.push_back(f);
          break;
        }
      }
    if (want_short || a.flags.empty())
      for (int tries = 0; tries < 20; ++tries) {
        // A flag that looks like a negative number changes how words such as "-5" are read: they
        // are no longer plain values but unknown options.
        std::string f = chance(3) ? "-1" : std::string("-") + letters[below(letters.size())];
        if (std::find(used.begin(), used.end(), f) == used.end()) {
          a.flags.insert(a.flags.begin() + (chance(70) ? 0 : static_cast<long>(a.flags.size())), f);
          break;
        }
      }
    // Reached when every draw hit a used flag. The number is unique because used grows with each
    // flag added.
    if (a.flags.empty()) a.flags.push_back("--opt" + std::to_string(used.size()));
    for (const auto& f : a.flags) used.push_back(f);
    std::string first_long;
    for (const auto& f : a.flags)
      if (vove::starts(f, "--") && first_long.empty()) first_long = f;
    // Mirrors argparse's rule for dest: the first long flag wins, otherwise the first flag, with
    // leading dashes dropped and inner ones turned into underscores. "-d" with "--dry-run" gives
    // "dry_run", and "-1" alone gives "1".
    std::string base = first_long.empty() ? a.flags[0] : first_long;
    a.dest = vove::replace_all(base.substr(base.find_first_not_of('-')), "-", "_");
    // Two actions sharing a dest get their defaults in a different order
    // in Python; tools never share one.
    for (const auto& o : s.args)
      if (o.dest == a.dest) a.dest += "_2", a.flags = {"--" + a.dest};

    // A parser gets at most one version action; once it has one, a low draw becomes a plain store
    // option instead.
    bool has_version = false;
    for (const auto& o : s.args) has_version |= o.action == "version";
    size_t r = below(100);
    // Collapses the draw to two outcomes: 0 lands in the store branch below and 60 in store_true.
    // The version branch tests sub_level itself, so 0 cannot reach it.
    if (sub_level) r = r < 60 ? 0 : 60;  // store or store_true
    if (!has_version && !sub_level && r < 3) {
      a.action = "version";
      a.version = pick(Strings{"tool 1.0", "v2.3.1"});
      // Python keeps a version action out of the result, while the runtime would list it as None,
      // so its key is suppressed.
      a.no_default = true;
    } else if (r < 55) {
      a.action = "store";
    } else if (r < 75) {
      a.action = "store_true";
    } else if (r < 78) {
      a.action = "store_false";
      a.def = Val(true);
    } else if (r < 85) {
      a.action = "count";
    } else if (r < 93) {
      a.action = "append";
    } else if (r < 97) {
      a.action = "store_const";
      a.cnst = chance(50) ? Val(42) : Val("k");
    } else {
      a.action = "append_const";
      a.cnst = chance(50) ? Val("c1") : Val(7);
    }
    if (a.takes_value()) {
      // Repeated empty entries act as weights: three draws in eight give an option with exactly
      // one value.
      a.nargs = sub_level ? "" : pick(Strings{"", "", "", "?", "*", "+", "1", "2"});
      a.type = sub_level ? "" : pick(Strings{"", "", "", "int", "float", "pair", "posint"});
      // Choices are limited to options that yield a single text or int value.
      if ((a.nargs.empty() || a.nargs == "?") && (a.type.empty() || a.type == "int") && chance(25))
        a.choices = a.type.empty() ? Strings{"red", "green", "blue"} : Strings{"1", "2", "3"};
      if (a.action == "store" && chance(40)) {
        // Options that collect a list get a list or None as default. Typed options get either a
        // ready value or its text, such as 5 or "7" for int, so that the conversion of text
        // defaults is exercised too.
        bool list_nargs = a.nargs == "*" || a.nargs == "+" || a.nargs == "1" || a.nargs == "2";
        if (!a.choices.empty()) a.def = a.type.empty() ? Val(pick(a.choices)) : (chance(50) ? Val(2) : Val("3"));
        else if (list_nargs) a.def = chance(50) ? vove::strlist({"a", "b"}) : Val();
        else if (a.type == "int") a.def = chance(50) ? Val(5) : Val("7");
        else if (a.type == "float") a.def = chance(50) ? Val(2.5) : Val("0.5");
        else if (a.type == "pair") a.def = Val("a:b");
        else if (a.type == "posint") a.def = Val("3");
        else a.def = Val(pick(Strings{"out.txt", "", "x"}));
      }
      // The const is what the option yields when it stands without a word. With choices it is the
      // number 9, which is not among them; argparse converts and checks a const only when it is
      // text.
      if (a.nargs == "?" && chance(50)) {
        if (a.type.empty() && a.choices.empty()) a.cnst = chance(50) ? Val("CONST") : Val(9);
        else if (a.type == "float") a.cnst = Val(1.5);
        else if (a.type != "pair") a.cnst = Val(9);
      }
      if (chance(10)) a.required = true;
      if (chance(20)) a.metavar = pick(Strings{"FILE", "N", "PATH", "VALUE"});
    }
    if (!a.required && chance(5)) a.hidden = true;
    if (a.action != "version" && chance(5)) a.no_default = true;
    // Drawn after no_default is settled, since a suppressed default must not be mentioned in the
    // help text.
    if (chance(85)) a.help = help(!a.no_default);
    return a;
  }

  // Draws a positional with a name new to this parser. The loop ends because a parser has at most
  // three positionals and there are six names.
  ArgSpec positional(Strings& used_names, bool sub_level) {
    ArgSpec a;
    for (;;) {
      a.name = pick(Strings{"src", "dst", "files", "target", "file-name", "extra"});
      if (std::find(used_names.begin(), used_names.end(), a.name) == used_names.end()) break;
    }
    used_names.push_back(a.name);
    // A positional's name is its dest unchanged, so "file-name" keeps its hyphen, unlike the dest
    // of an option.
    a.dest = a.name;
    a.nargs = pick(sub_level ? Strings{"", "?", "+"} : Strings{"", "", "?", "*", "+", "2"});
    a.type = sub_level ? "" : pick(Strings{"", "", "int"});
    if ((a.nargs.empty() || a.nargs == "?") && chance(15))
      a.choices = a.type.empty() ? Strings{"red", "green", "blue"} : Strings{"1", "2", "3"};
    if (a.nargs == "?" && chance(40)) {
      if (!a.choices.empty()) a.def = Val(pick(a.choices));
      else a.def = a.type.empty() ? Val("dflt") : (chance(50) ? Val(4) : Val("6"));
    }
    if (a.nargs == "*" && chance(30)) a.def = vove::strlist({"d1"});
    if (chance(15)) a.metavar = pick(Strings{"FILE", "ITEM"});
    if (chance(80)) a.help = help(true);
    return a;
  }

  // Options that Python and the runtime treat alike inside a group: no
  // default that a given value could equal, and nothing required.
  static bool group_ok(const ArgSpec& a) {
    // A "?" option given without a word and without a const yields None, the same as a missing
    // default, which is why that nargs is ruled out along with explicit defaults.
    if (a.positional() || a.hidden || a.required || a.no_default || a.action == "version") return false;
    if (a.action == "store" || a.action == "append") return !a.def && a.nargs != "?";
    return true;
  }

  // Builds a definition in dependent steps: arguments first, then a group chosen among them, then
  // subcommands. Subcommand parsers are made with sub_level set, which gives them no groups or
  // subcommands of their own and so ends the recursion after one level.
  std::shared_ptr<ParserSpec> parser(bool sub_level) {
    auto s = std::make_shared<ParserSpec>();
    s->prog = pick(Strings{"tool.py", "forecast.py", "a-rather-long-program-name-for-usage.py", "x"});
    if (chance(40))
      s->description = pick(Strings{"Process the given files and report what was found.",
                                    "A longer description that keeps going for a while so that it wraps at "
                                    "every width we try, even the widest one of them all, really.",
                                    "Usage for %(prog)s: 50%% done", "text with %% but no prog",
                                    "line one\n  indented two\nline three"});
    if (!sub_level && chance(25))
      s->epilog = pick(Strings{"See the manual for more.", "Report bugs to %(prog)s@example.org or 100%% nowhere.",
                               "first\nsecond  line"});
    if (!sub_level && chance(15)) s->raw = true;
    // Both lists start afresh for each parser, so a subcommand may reuse a flag or name of its
    // parent and the two then share a key in the result.
    Strings used{"-h", "--help"}, names;
    size_t n_opts = below(sub_level ? 3 : 7), n_pos = below(sub_level ? 3 : 4);
    std::vector<int> kinds;
    for (size_t k = 0; k < n_opts; ++k) kinds.push_back(0);
    for (size_t k = 0; k < n_pos; ++k) kinds.push_back(1);
    // Shuffling the kinds interleaves options and positionals in the order of definition.
    std::shuffle(kinds.begin(), kinds.end(), rng);
    for (int kind : kinds) s->args.push_back(kind ? positional(names, sub_level) : option(*s, used, sub_level));

    if (!sub_level && chance(30)) {
      // Indexes into args, so that a group is a run of neighbouring options even when positionals
      // stand between them.
      std::vector<size_t> opts;
      for (size_t k = 0; k < s->args.size(); ++k)
        if (!s->args[k].positional()) opts.push_back(k);
      size_t len = 2 + below(2);
      // Also keeps the subtraction below from wrapping around: with five options and a length of
      // three, the start is drawn from 0 to 2.
      if (opts.size() >= len) {
        size_t at = below(opts.size() - len + 1);
        bool ok = true;
        // One unsuitable member drops the whole group; no other run is tried.
        for (size_t k = at; k < at + len; ++k) ok &= group_ok(s->args[opts[k]]);
        if (ok) {
          Strings dests;
          for (size_t k = at; k < at + len; ++k) {
            dests.push_back(s->args[opts[k]].dest);
            s->args[opts[k]].in_group = true;
          }
          s->groups.push_back({chance(40), dests});
        }
      }
    }
    if (!sub_level && chance(20)) {
      s->has_sub = true;
      s->sub_dest = chance(60) ? "cmd" : "";
      s->sub_required = chance(70);
      if (chance(30)) s->sub_metavar = "action";
      if (chance(50)) s->sub_help = "the action to run";
      Strings sub_names{"run", "list", "show", "remove"};
      // Taking the first two or three names after a shuffle gives distinct names.
      std::shuffle(sub_names.begin(), sub_names.end(), rng);
      size_t n = 2 + below(2);
      for (size_t k = 0; k < n; ++k) {
        SubSpec sub;
        sub.name = sub_names[k];
        if (chance(60)) sub.help = pick(Strings{"run things", "list all items with a rather long help line that "
                                                                "needs wrapping at the narrow widths"});
        sub.def = parser(true);
        // build() does not read this field: the runtime derives a subcommand's program name from
        // the parent's.
        sub.def->prog = "unused";
        s->subs.push_back(sub);
      }
    }
    return s;
  }

  std::string value_word(const ArgSpec& a) { return plain_value(a); }

  // How many separate words follow the option. About one time in ten the count is too small for
  // what nargs demands, which leads to an "expected ..." error, unless a word generated afterwards
  // happens to fill the gap.
  size_t value_count(const ArgSpec& a) {
    const std::string& n = a.nargs;
    if (n.empty()) return chance(10) ? 0 : 1;
    if (n == "?") return below(2);
    if (n == "*") return below(3);
    if (n == "+") return chance(10) ? 0 : 1 + below(2);
    size_t c = std::stoul(n);
    return chance(10) ? c - 1 : c;
  }

  // Zero-argument short flags that can stand inside a cluster.
  static std::vector<const ArgSpec*> cluster_flags(const ParserSpec& s) {
    // The pointers refer into s.args and hold only as long as the definition stays unchanged.
    // Group members are left out, so no cluster can bring a conflict within a group.
    std::vector<const ArgSpec*> out;
    for (const auto& a : s.args)
      if (!a.positional() && a.zero() && !a.in_group && a.action != "version")
        for (const auto& f : a.flags)
          if (f.size() == 2 && f[1] != '-' && f != "-1") out.push_back(&a);
    return out;
  }

  // Returns an empty string when there is no short flag. "-1" counts as short here, so callers
  // that build joined words test for it themselves.
  static std::string short_of(const ArgSpec& a) {
    for (const auto& f : a.flags)
      if (f.size() == 2 && f[1] != '-') return f;
    return "";
  }

  static std::string long_of(const ArgSpec& a) {
    for (const auto& f : a.flags)
      if (vove::starts(f, "--")) return f;
    return "";
  }

  // Appends one use of option a in a random spelling: long, shortened, joined with "=", short with
  // its value attached, clustered, or followed by separate words.
  void option_words(const ParserSpec& s, const ArgSpec& a, Strings& out) {
    std::string sh = short_of(a), lg = long_of(a);
    // A joined value is a single word, and the runtime accepts it whatever the count, so joined
    // spellings are not generated for options that want two or more.
    bool multi = a.nargs.size() == 1 && a.nargs[0] >= '2' && a.nargs[0] <= '9';
    bool use_long = !lg.empty() && (sh.empty() || chance(60));
    if (use_long) {
      std::string flag = lg;
      // Keeps the two dashes and at least one letter and always cuts something: "--out" becomes
      // "--o" or "--ou". The size check leaves "--x" whole.
      if (chance(25) && lg.size() > 4) flag = lg.substr(0, 3 + below(lg.size() - 3));
      if (a.takes_value() && !multi && chance(30)) {
        out.push_back(flag + "=" + value_word(a));
        return;
      }
      // A value joined to an option that takes none, which has to end in an "ignored explicit
      // argument" error.
      if (a.zero() && chance(5)) {
        out.push_back(flag + "=x");
        return;
      }
      out.push_back(flag);
    } else {
      if (a.takes_value() && !multi && chance(30) && sh != "-1") {
        out.push_back(sh + value_word(a));
        return;
      }
      if (a.zero() && !a.in_group && a.action != "version" && sh != "-1" && chance(50)) {
        std::string word = sh;
        auto flags = cluster_flags(s);
        // Adds up to two more letters, possibly repeats: "-v" may grow to "-vqv". substr(1) drops
        // the dash of each added flag.
        for (size_t k = below(3); k > 0 && !flags.empty(); --k) word += short_of(*pick(flags)).substr(1);
        // Generated flags use only lower-case letters, so "Q" is never known and spoils the
        // cluster.
        if (chance(10)) word += "Q";
        out.push_back(word);
        return;
      }
      // sh is not empty here, because an option without a short flag has a long one and took the
      // branch above.
      out.push_back(sh);
    }
    if (a.takes_value())
      for (size_t k = value_count(a); k > 0; --k) out.push_back(value_word(a));
  }

  // Strings together up to six items: options, plain words, "--", unknown options and -h. Nothing
  // follows a subcommand's own words, since the subcommand takes all the rest of the line.
  Strings words(const ParserSpec& s) {
    Strings out;
    size_t items = below(7);
    for (size_t k = 0; k < items; ++k) {
      size_t r = below(100);
      std::vector<const ArgSpec*> opts;
      for (const auto& a : s.args)
        if (!a.positional()) opts.push_back(&a);
      // Without any options these draws fall through and give a plain word.
      if (r < 45 && !opts.empty()) {
        option_words(s, *pick(opts), out);
      } else if (r < 80) {
        out.push_back(pick(Strings{"p1", "p2", "file.txt", "5", "-5", "-2.5", "a b", "-Z y", "3", "red"}));
      } else if (r < 85) {
        out.push_back("--");
      } else if (r < 88) {
        out.push_back(pick(Strings{"--nope", "-Z", "--out-of-range"}));
      } else if (r < 90) {
        out.push_back("-h");
      } else if (s.has_sub) {
        // "bogus" matches no subcommand in the loop below, so the line ends there with an invalid
        // choice.
        out.push_back(chance(85) ? pick(s.subs).name : "bogus");
        for (const auto& sub : s.subs)
          if (sub.name == out.back()) {
            Strings rest = words(*sub.def);
            out.insert(out.end(), rest.begin(), rest.end());
          }
        return out;
      }
    }
    // Lines that have not named a subcommand yet usually get one at the end; the others test a
    // missing one.
    if (s.has_sub && chance(60)) {
      const SubSpec& sub = pick(s.subs);
      out.push_back(sub.name);
      Strings rest = words(*sub.def);
      out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
  }
};

// An empty columns means that COLUMNS is not set at all, which differs from any given width.
struct Case {
  std::shared_ptr<ParserSpec> spec;
  Strings words;
  std::optional<std::string> columns;
};

// Where Python's usage wrapper would end the first part it finds in a
// piece: it re-splits the usage text with the pattern
// \(.*?\)+(?=\s|$) | \[.*?\]+(?=\s|$) | \S+ instead of keeping pieces whole.
size_t python_part_end(const std::string& piece) {
  // Returns the length of the first part; a piece is one part for Python only if that equals its
  // size. "[-o O]" gives 6, its full length, while "-o O" gives 2 and "{a,b} ..." gives 5.
  char open = piece.empty() ? 0 : piece[0];
  char close = open == '(' ? ')' : open == '[' ? ']' : 0;
  if (close)
    for (size_t j = 1; j < piece.size(); ++j) {
      if (piece[j] != close) continue;
      // A run of closing brackets is taken as a whole and ends the part only before a blank or at
      // the end of the piece. Otherwise the search goes on to the next closing bracket.
      size_t k = j;
      while (k < piece.size() && piece[k] == close) ++k;
      if (k == piece.size() || piece[k] == ' ') return k;
    }
  size_t sp = piece.find(' ');
  return sp == std::string::npos ? piece.size() : sp;
}

// A usage that Python would split differently: it wraps, and some piece is
// not one part for Python ("-o O", "x [x ...]", "{a,b} ...", "[-a A [A ...] | -b]").
bool usage_may_split_differently(vove::Parser& p, const std::string& prog) {
  vove::ap::P prepared = vove::ap::norm(p, prog);
  std::string u = vove::ap::usage(prepared);
  // The usage text ends with a newline, so anything after the first newline means a second line.
  bool wrapped = u.find('\n') + 1 < u.size();
  bool split = false;
  for (bool options : {true, false})
    for (const auto& piece : vove::ap::usage_parts(prepared, options))
      if (python_part_end(piece) != piece.size()) split = true;
  if (wrapped && split) return true;
  // The words may have led into a subcommand, whose own usage is then the one printed.
  for (auto& sub : p.subs)
    if (usage_may_split_differently(sub.second, prog + " " + sub.first)) return true;
  return false;
}

// The text without its usage blocks (the "usage:" line and its indented
// continuation lines).
std::string without_usage(const std::string& text) {
  std::string out;
  // A block ends at the first line that does not begin with a blank, such as an empty line or the
  // error line. Indented lines further down, like the option list, are therefore kept.
  bool in_usage = false;
  for (const auto& line : vove::split(text, "\n")) {
    if (vove::starts(line, "usage: ")) {
      in_usage = true;
      continue;
    }
    if (in_usage && vove::starts(line, " ")) continue;
    in_usage = false;
    out += line + "\n";
  }
  return out;
}

// Sends all cases to a single Python process, one JSON object per line, and expects one answer
// line per case in the same order. The timeout of four minutes covers the whole batch.
std::vector<Val> python_answers(const std::vector<Case>& cases) {
  zt::CmdOptions opt;
  for (const Case& c : cases) {
    Val j = vove::obj({{"def", to_json(*c.spec)},
                       {"words", vove::strlist(c.words)},
                       {"columns", c.columns ? Val(*c.columns) : Val()}});
    // JSON escapes the line breaks inside help texts, so each case stays on one line.
    opt.stdin_data += vove::dumps(j) + "\n";
  }
  opt.timeout_ms = 240000;
  std::string script = std::string(ZOLVA_SOURCE_DIR) + "/tests/runtime/data/argparse_oracle.py";
  zt::CmdResult r = zt::run({"python3", script}, opt);
  // An ASSERT cannot be used in a function that returns a value, so the checks here record the
  // failure and carry on.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Val> answers;
  for (const auto& line : vove::split(r.out, "\n"))
    if (!line.empty()) answers.push_back(vove::loads(line));
  EXPECT_EQ(answers.size(), cases.size()) << r.err;
  // Keeps answers[k] in range for every case even when Python stopped early; the count has been
  // reported by then.
  answers.resize(cases.size());
  return answers;
}

// Gives a failing case in full, with the definition in the same JSON form that Python received.
std::string show(const Case& c) {
  return "def " + vove::dumps(to_json(*c.spec)) + "\nwords " + vove::dumps(vove::strlist(c.words)) +
         "\nCOLUMNS " + (c.columns ? *c.columns : std::string("(unset)"));
}

// Generates every case first, asks Python once for all of them, then runs the runtime on each and
// compares exit code, result and both output streams.
void run_oracle(uint64_t seed, size_t parsers) {
  Gen g(seed);
  std::vector<Case> cases;
  const std::vector<std::optional<std::string>> widths{std::nullopt, "40", "80", "120", "60", "30", "15"};
  const std::vector<std::optional<std::string>> wide{std::nullopt, "80", "120"};
  for (size_t k = 0; k < parsers; ++k) {
    auto spec = g.parser(false);
    // Python builds a subcommand's program name from a usage wrapped at the
    // terminal width, line break included; keep those short and wide.
    spec->prog = spec->has_sub ? g.pick(Strings{"tool.py", "x"})
                               : g.pick(Strings{"tool.py", "forecast.py", "a-rather-long-program-name-for-usage.py", "x"});
    const auto& w = spec->has_sub ? wide : widths;
    for (int n = 0; n < 6; ++n) cases.push_back({spec, g.words(*spec), g.pick(w)});
    // Full help is compared at three widths for every definition; with subcommands, 100 takes the
    // place of 40 to stay within the wide ones.
    for (const char* c : {"40", "80", "120"})
      cases.push_back({spec, {"-h"}, std::string(spec->has_sub && c[0] == '4' ? "100" : c)});
    if (spec->has_sub) cases.push_back({spec, {g.pick(spec->subs).name, "-h"}, g.pick(w)});
  }
  std::vector<Val> answers = python_answers(cases);
  size_t usage_only = 0, failures = 0;
  // Stops after ten failures, as one difference tends to repeat across many cases.
  for (size_t k = 0; k < cases.size() && failures < 10; ++k) {
    const Case& c = cases[k];
    // Must come before anything is formatted, and must live until the usage check below, which
    // wraps the text once more at the same width.
    zt_ap::Columns cols(c.columns ? c.columns->c_str() : nullptr);
    vove::Parser p;
    p.prog = c.spec->prog;
    build(*c.spec, p);
    zt_ap::Outcome got = zt_ap::parse(p, c.words);
    const Val& want = answers[k];
    // A definition that Python itself will not build means the generator left the common ground,
    // so it counts as a failure and is not skipped.
    if (vove::has(want, "refused")) {
      ++failures;
      ADD_FAILURE() << show(c) << "\nPython refused: " << vove::S(want, "refused");
      continue;
    }
    Val code = vove::get(want, "code");
    std::string want_ns = vove::S(want, "ns"), want_out = vove::S(want, "out"), want_err = vove::S(want, "err");
    std::string got_ns = got.exited ? "" : vove::repr(got.result);
    // Python's code is None when parsing returned normally; then the runtime must not have exited
    // either.
    bool same_code = code.is_none() ? !got.exited : (got.exited && got.code == code.i);
    bool same = same_code && got_ns == want_ns && got.out == want_out && got.err == want_err;
    // The only tolerated difference. Exit code and result must already agree, and everything
    // outside the usage lines must still match byte for byte.
    if (!same && same_code && got_ns == want_ns && usage_may_split_differently(p, p.prog) &&
        without_usage(got.out) == without_usage(want_out) && without_usage(got.err) == without_usage(want_err)) {
      ++usage_only;
      continue;
    }
    if (!same) {
      ++failures;
      ADD_FAILURE() << show(c) << "\nwant code " << vove::repr(code) << " ns " << want_ns << "\n--- want out\n"
                    << want_out << "--- want err\n" << want_err << "--- got code "
                    << (got.exited ? std::to_string(got.code) : "none") << " ns " << got_ns << "\n--- got out\n"
                    << got.out << "--- got err\n" << got.err;
    }
  }
  // Most cases must be compared in full, not just outside the usage lines.
  EXPECT_LT(usage_only * 5, cases.size());
}

// Fixed seeds make a failure repeatable. 250 definitions give at least 2250 command lines: six
// random ones and three for help each.
TEST(ArgparseOracle, GeneratedParsersSeed1) { run_oracle(1, 250); }
TEST(ArgparseOracle, GeneratedParsersSeed2) { run_oracle(2, 250); }
TEST(ArgparseOracle, GeneratedParsersSeed3) { run_oracle(3, 250); }

}  // namespace
