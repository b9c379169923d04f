// Parsing: results, error lines and exit codes for the rules a tool relies on,
// including the places where the runtime deliberately differs from Python.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argparse_capture.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"

namespace {

using vove::Val;
using Strings = std::vector<std::string>;

// What a parse printed as its error line, or the result dict's repr.
std::string outcome(vove::Parser& p, const Strings& words) {
  // A fixed width keeps the usage and help text independent of the terminal the tests run in.
  zt_ap::Columns cols("80");
  zt_ap::Outcome r = zt_ap::parse(p, words);
  if (!r.exited) return vove::repr(r.result);
  // Help and version exit with a code other than 2; their standard output is kept whole, final
  // newline included.
  if (r.code != 2) return "exit " + std::to_string(r.code) + ": " + r.out;
  // The search starts before the final newline and so finds the one in front of the last line. For
  // "usage: t [-h]\nt: error: no\n", 27 characters, it finds 13, and the 12 characters from 14 on
  // are the error line. If there is just one line, npos wraps around in the length and still drops
  // only the final newline.
  size_t nl = r.err.rfind('\n', r.err.size() - 2);
  return r.err.substr(nl == std::string::npos ? 0 : nl + 1, r.err.size() - nl - 2);
}

// want is written in the form that outcome() returns: a result's repr, a bare error line, or "exit
// N: " and the output.
struct Case {
  Strings words;
  std::string want;
};

// All cases run on the same parser, one after another, so they also rely on a parse leaving
// nothing behind in the definition.
void check(vove::Parser& p, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(p, c.words), c.want) << vove::join(c.words, " | ");
}

TEST(ArgparseParse, EndOfOptionsMarker) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-x"}).store_true();
  p.pos("a");
  p.pos("rest").nargs = "*";
  // In the third case "rest" is handed y, -- and --, drops the first marker and keeps ['y', '--'].
  // In the fourth, "a" is handed both markers and keeps the second as its value.
  check(p, {
               // Each positional drops the first "--" among its words, even a
               // literal one after the marker.
               {{"--", "-x", "--", "y"}, "{'x': False, 'a': '-x', 'rest': ['y']}"},
               {{"--", "-x", "y", "--"}, "{'x': False, 'a': '-x', 'rest': ['y']}"},
               {{"--", "-x", "y", "--", "--"}, "{'x': False, 'a': '-x', 'rest': ['y', '--']}"},
               {{"-x", "--", "--"}, "{'x': True, 'a': '--', 'rest': []}"},
               {{"v", "--", "-x"}, "{'x': False, 'a': 'v', 'rest': ['-x']}"},
               {{"--"}, "t: error: the following arguments are required: a"},
           });
}

TEST(ArgparseParse, AbbreviationsAndExplicitValues) {
  vove::Parser both;
  both.prog = "t";
  both.opt({"--verbose"});
  both.opt({"--version"}).action = "version";
  // An abbreviation is matched on the part before "=", so a joined value does not make it less
  // ambiguous. "--verb" fits only one of the two options.
  check(both, {{{"--ver"}, "t: error: ambiguous option: --ver could match --verbose, --version"},
               {{"--ver=3"}, "t: error: ambiguous option: --ver could match --verbose, --version"},
               {{"--verb", "a"}, "{'verbose': 'a', 'version': None}"}});

  vove::Parser one;
  one.prog = "t";
  one.opt({"--verbose"});
  // "--verbose=" gives an empty value, which is not the same as giving none.
  check(one, {{{"--ver", "1"}, "{'verbose': '1'}"},
              {{"--verb=3"}, "{'verbose': '3'}"},
              {{"--verbose="}, "{'verbose': ''}"},
              {{"--verb"}, "t: error: argument --verbose: expected one argument"}});
}

TEST(ArgparseParse, ShortOptionClusters) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-v"}).store_true();
  p.opt({"-n"});
  vove::Arg& c = p.opt({"-c"});
  c.action = "count";
  // A flag that takes a value claims the rest of its word, so "-n-5" sets n to "-5". A letter that
  // is no flag is reported against the last flag taken before it: -v for "-vq", -c for "-ccx".
  // Counting starts from None and runs across words: three from "-ccc" and one from "-vc" make 4.
  check(p, {
               {{"-vn5"}, "{'v': True, 'n': '5', 'c': None}"},
               {{"-vn", "7"}, "{'v': True, 'n': '7', 'c': None}"},
               {{"-n-5"}, "{'v': False, 'n': '-5', 'c': None}"},
               {{"-ccc", "-vc"}, "{'v': True, 'n': None, 'c': 4}"},
               {{"-vq"}, "t: error: argument -v: ignored explicit argument 'q'"},
               {{"-ccx"}, "t: error: argument -c: ignored explicit argument 'x'"},
               {{"-v="}, "t: error: argument -v: ignored explicit argument ''"},
               {{"-v=1"}, "t: error: argument -v: ignored explicit argument '1'"},
           });
  // Short flags are a dash and one character, not one byte.
  vove::Parser u;
  u.prog = "t";
  u.opt({"-é"}).store_true();
  u.opt({"-ñ"});
  check(u, {{{"-éñx"}, "{'é': True, 'ñ': 'x'}"},
            {{"-ñé"}, "{'é': False, 'ñ': 'é'}"},
            {{"-éü"}, "t: error: argument -é: ignored explicit argument 'ü'"}});
}

TEST(ArgparseParse, NegativeNumbersAndSpaces) {
  vove::Parser plain;
  plain.prog = "t";
  plain.opt({"-n"});
  plain.pos("x").nargs = "*";
  // No option here looks like a negative number, so "-5" and "-.5" are values. A word with a blank
  // in it is a value as well, even though it begins with a dash.
  check(plain, {{{"-5", "-.5", "-n", "-2.5"}, "{'n': '-2.5', 'x': ['-5', '-.5']}"},
                {{"-a b", "-n", "-c d"}, "{'n': '-c d', 'x': ['-a b']}"}});

  vove::Parser neg;
  neg.prog = "t";
  neg.opt({"-1"}).store_true();
  neg.pos("x").nargs = "*";
  // Defining "-1" turns "-5" into an unknown option. "-5 x" is still a value because of its blank.
  check(neg, {{{"-1", "a"}, "{'1': True, 'x': ['a']}"},
              {{"-5", "a"}, "t: error: unrecognized arguments: -5"},
              {{"a", "-5 x"}, "{'1': False, 'x': ['a', '-5 x']}"}});
}

TEST(ArgparseParse, UnrecognizedComeAfterRequiredChecks) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-o", "--out"}).required = true;
  p.opt({"-v"}).store_true();
  // Unknown words are collected while parsing goes on and are reported only at the end, in their
  // original order. A missing required option is reported first and hides them.
  check(p, {{{"--nope", "x"}, "t: error: the following arguments are required: -o/--out"},
            {{"--nope", "-o", "f", "x", "-z"}, "t: error: unrecognized arguments: --nope x -z"},
            {{"-o", "f", "--nope=1"}, "t: error: unrecognized arguments: --nope=1"}});
}

TEST(ArgparseParse, OptionalValues) {
  vove::Parser p;
  p.prog = "t";
  // With nargs "?" there are three outcomes: the default when the option is absent, the const when
  // it stands alone, and the converted word otherwise.
  vove::Arg& a = p.opt({"--level"}).def(1).cnst(Val(5));
  a.nargs = "?";
  a.type = "int";
  vove::Arg& s = p.opt({"--name"}).def("anon").cnst(Val("bare"));
  s.nargs = "?";
  check(p, {{{}, "{'level': 1, 'name': 'anon'}"},
            {{"--level"}, "{'level': 5, 'name': 'anon'}"},
            {{"--level", "9", "--name"}, "{'level': 9, 'name': 'bare'}"},
            {{"--level=x"}, "t: error: argument --level: invalid int value: 'x'"}});
}

TEST(ArgparseParse, AppendStartsFreshFromItsDefault) {
  // Python would keep the default's item in front; a tool's default list is
  // what it gets only when the option is not used.
  vove::Parser p;
  p.prog = "t";
  vove::Arg& tag = p.opt({"--tag"}).def(vove::strlist({"base"}));
  tag.action = "append";
  vove::Arg& n = p.opt({"-n"});
  n.action = "append";
  n.type = "int";
  vove::Arg& k = p.opt({"-k"});
  k.action = "append_const";
  k.const_val = Val("K");
  // Each list depends only on its own option: using -n leaves the default of --tag in place. "-kk"
  // is a cluster that appends the const twice.
  check(p, {{{}, "{'tag': ['base'], 'n': None, 'k': None}"},
            {{"--tag", "a", "--tag", "b"}, "{'tag': ['a', 'b'], 'n': None, 'k': None}"},
            {{"-n", "1", "-n2", "-kk"}, "{'tag': ['base'], 'n': [1, 2], 'k': ['K', 'K']}"}});

  // A default list given by assignment instead of def() is extended, as in Python.
  vove::Parser q;
  q.prog = "t";
  vove::Arg& assigned = q.opt({"--tag"});
  assigned.action = "append";
  assigned.def_val = vove::strlist({"base"});
  check(q, {{{"--tag", "a"}, "{'tag': ['base', 'a']}"}});
}

TEST(ArgparseParse, RequiredNames) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-o", "--out"}).required = true;
  // A metavar replaces the positional's name in the error, while the result still uses the name
  // "src" as its key.
  vove::Arg& m = p.pos("src");
  m.metavar = "SOURCE";
  m.metavar_set = true;
  p.pos("dst");
  p.has_subcommand = true;
  p.sub("a");
  p.sub("b");
  // Without a dest or metavar, the missing subcommand is named by its choices in braces. The steps
  // below change the same parser and show the order of preference: metavar first, then dest, then
  // the choices.
  check(p, {{{}, "t: error: the following arguments are required: -o/--out, SOURCE, dst, {a,b}"}});
  p.subcommand_dest = "cmd";
  check(p, {{{"-o", "x"}, "t: error: the following arguments are required: SOURCE, dst, cmd"}});
  p.subcommand_metavar = "action";
  check(p, {{{"-o", "x", "s", "d"}, "t: error: the following arguments are required: action"}});
  // Once the subcommand is optional, leaving it out puts None under its dest.
  p.subcommand_required = false;
  check(p, {{{"-o", "x", "s", "d"}, "{'out': 'x', 'src': 's', 'dst': 'd', 'cmd': None}"}});
}

TEST(ArgparseParse, Subcommands) {
  vove::Parser p;
  p.prog = "tool";
  p.opt({"-v"}).store_true();
  p.pos("where");
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  vove::Parser& run = p.sub("run", "Run it.");
  run.opt({"-n"}).def(1).type = "int";
  // Shares its dest with the parent's -v. The subcommand's values, defaults included, replace the
  // parent's, which is why the first case below shows 'sub-default'.
  run.opt({"-v"}).def("sub-default");
  run.pos("target");
  vove::Parser& list = p.sub("list");
  list.opt({"--all"}).store_true();
  // "list" has no -v of its own, so the parent's value survives there. Words that a subcommand
  // does not know are reported by the top parser under "tool", while the subcommand's own errors
  // carry its longer name.
  check(p, {
               {{"here", "run", "-n", "3", "x"}, "{'v': 'sub-default', 'where': 'here', 'cmd': 'run', 'n': 3, 'target': 'x'}"},
               {{"-v", "here", "list"}, "{'v': True, 'where': 'here', 'cmd': 'list', 'all': False}"},
               {{"here", "list", "--all", "extra", "-q"}, "tool: error: unrecognized arguments: extra -q"},
               {{"here", "lst"}, "tool: error: argument cmd: invalid choice: 'lst' (choose from 'run', 'list')"},
               {{"here", "run"}, "tool where run: error: the following arguments are required: target"},
               {{"here", "run", "-n", "x", "t"}, "tool where run: error: argument -n: invalid int value: 'x'"},
           });
  vove::Parser bare;
  bare.prog = "t";
  bare.has_subcommand = true;
  bare.sub("run");
  // A "--" before the name is itself taken for the subcommand's name. After the name it goes along
  // with the other words and turns up among the unrecognized ones.
  check(bare, {{{"--", "run"}, "t: error: argument {run}: invalid choice: '--' (choose from 'run')"},
               {{"run", "--", "x"}, "t: error: unrecognized arguments: -- x"}});

  // The sub-parser's usage and name stand before its errors.
  zt_ap::Columns cols("80");
  // The program name is made of the parent's prog, its positionals by name ("where", not the given
  // "here") and the subcommand.
  zt_ap::Outcome r = zt_ap::parse(p, {"here", "run"});
  EXPECT_EQ(r.err,
            "usage: tool where run [-h] [-n N] [-v V] target\n"
            "tool where run: error: the following arguments are required: target\n");
  zt_ap::Outcome h = zt_ap::parse(p, {"here", "run", "-h"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out,
            "usage: tool where run [-h] [-n N] [-v V] target\n\nRun it.\n\npositional arguments:\n  target\n\n"
            "options:\n  -h, --help  show this help message and exit\n  -n N\n  -v V\n");
}

TEST(ArgparseParse, SubcommandKeepsItsValueAgainstParentTextDefault) {
  // The parent's text default converts only while it is still the value;
  // the subcommand's own value under the same name stays.
  vove::Parser p;
  p.prog = "t";
  vove::Arg& n = p.opt({"--num"}).def("5");
  n.type = "int";
  p.has_subcommand = true;
  p.sub("go").opt({"--num"});
  // In the second case the subcommand's --num is absent, and its default of None replaces the 2
  // given to the parent.
  check(p, {{{"go", "--num", "x7"}, "{'num': 'x7'}"}, {{"--num", "2", "go"}, "{'num': None}"}});
  // The parent's default can only remain in place when no subcommand runs, so that must be allowed
  // first. Then the text "5" is converted to the number 5.
  p.subcommand_required = false;
  check(p, {{{}, "{'num': 5}"}});
}

TEST(ArgparseParse, HelpWhenItsTurnComes) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-n"}).type = "int";
  p.opt({"--verbose"}).store_true();
  p.opt({"--version"}).store_true();
  zt_ap::Columns cols("80");
  // Help exits as soon as it is reached, so the invalid "x" after it is never converted.
  zt_ap::Outcome h = zt_ap::parse(p, {"-h", "-n", "x"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.err, "");
  // rfind with position 0 matches only at the very start, so this is a prefix test.
  EXPECT_EQ(h.out.rfind("usage: t [-h] [-n N] [--verbose] [--version]\n\noptions:\n", 0), 0u) << h.out;
  // Errors of actions taken before it win, and so do ambiguous words anywhere.
  EXPECT_EQ(outcome(p, {"-n", "x", "-h"}), "t: error: argument -n: invalid int value: 'x'");
  // Option words are matched before any action runs, so even a leading -h comes too late here.
  EXPECT_EQ(outcome(p, {"-h", "--ver"}), "t: error: ambiguous option: --ver could match --verbose, --version");
  // A cluster takes each flag as it goes, help included.
  vove::Parser q;
  q.prog = "t";
  q.opt({"-v"}).store_true();
  // The exit at "h" comes before "x" is looked at, so the unknown letter causes no error.
  EXPECT_EQ(outcome(q, {"-vhx"}).rfind("exit 0: usage: t [-h] [-v]\n", 0), 0u);
}

TEST(ArgparseParse, Version) {
  vove::Parser p;
  p.prog = "t";
  vove::Arg& v = p.opt({"-V", "--version"});
  v.action = "version";
  v.version = "t 1.2.3";
  // An abbreviated flag triggers the action too. In the next case the unused option still appears
  // in the result as None.
  EXPECT_EQ(outcome(p, {"--vers"}), "exit 0: t 1.2.3\n");
  EXPECT_EQ(outcome(p, {}), "{'version': None}");
  EXPECT_EQ(outcome(p, {"--version=1"}), "t: error: argument -V/--version: ignored explicit argument '1'");
}

TEST(ArgparseParse, MutuallyExclusiveGroups) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-a"}).store_true();
  p.opt({"-b", "--bee"});
  p.opt({"-c"}).store_true();
  // Members are named by dest, so the option -b/--bee is listed as "bee". The leading true makes
  // the group required.
  p.groups.push_back({true, {"a", "bee"}});
  // The error names the later option first and the one already seen second. Repeating the same
  // member is no conflict, and -c lies outside the group, so it does not satisfy it.
  check(p, {{{"-a", "-c"}, "{'a': True, 'bee': None, 'c': True}"},
            {{"-b", "x"}, "{'a': False, 'bee': 'x', 'c': False}"},
            {{"-a", "-b", "x"}, "t: error: argument -b/--bee: not allowed with argument -a"},
            {{"-b", "x", "-a"}, "t: error: argument -a: not allowed with argument -b/--bee"},
            {{"-a", "-a"}, "{'a': True, 'bee': None, 'c': False}"},
            {{"-c"}, "t: error: one of the arguments -a -b/--bee is required"}});
  // A member given with its default value still counts as given.
  vove::Parser q;
  q.prog = "t";
  q.opt({"-x"}).store_true().def(true);
  q.opt({"-y"}).store_true();
  q.groups.push_back({true, {"x", "y"}});
  check(q, {{{"-x"}, "{'x': True, 'y': False}"},
            {{"-y", "-x"}, "t: error: argument -x: not allowed with argument -y"}});
}

TEST(ArgparseParse, ConversionAndChoices) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-i"}).type = "int";
  p.opt({"-f"}).type = "float";
  vove::Arg& color = p.opt({"--color"});
  color.choices = {"red", "blue"};
  vove::Arg& level = p.opt({"--level"});
  level.type = "int";
  // Choices are listed as text but compared after conversion: "02" becomes 2 and is accepted, and
  // the error shows the numbers without quotes.
  level.choices = {"1", "2"};
  vove::Arg& pair = p.opt({"--pair"});
  pair.type = "custom";
  pair.type_name = "parse_pair";
  // Shows both ways for a converter to fail. The text of an ArgumentTypeError is printed as it is,
  // while that of a ValueError is dropped in favour of "invalid parse_pair value", built from
  // type_name.
  pair.convert = [](const std::string& s) -> Val {
    if (s == "bad") throw vove::PyErr("ArgumentTypeError", "pairs look like a:b");
    if (s.find(':') == std::string::npos) throw vove::PyErr("ValueError", "no colon");
    return Val::list({Val(s.substr(0, s.find(':'))), Val(s.substr(s.find(':') + 1))});
  };
  check(p, {
               {{"-i", " 12 ", "-f", "1e3", "--color", "red", "--level", "02", "--pair", "a:b"},
                "{'i': 12, 'f': 1000.0, 'color': 'red', 'level': 2, 'pair': ['a', 'b']}"},
               {{"-i", "1.5"}, "t: error: argument -i: invalid int value: '1.5'"},
               {{"-f", "one"}, "t: error: argument -f: invalid float value: 'one'"},
               {{"--color", "green"}, "t: error: argument --color: invalid choice: 'green' (choose from 'red', 'blue')"},
               {{"--level", "3"}, "t: error: argument --level: invalid choice: 3 (choose from 1, 2)"},
               {{"--pair", "ab"}, "t: error: argument --pair: invalid parse_pair value: 'ab'"},
               {{"--pair", "bad"}, "t: error: argument --pair: pairs look like a:b"},
           });
}

TEST(ArgparseParse, TextDefaultsAreConverted) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"--days"}).def("30").type = "int";
  p.opt({"--rate"}).def("0.5").type = "float";
  // Has no type, so its text default stays the text '3'.
  p.opt({"--name"}).def("3");
  vove::Arg& pick = p.opt({"--pick"}).def("9");
  pick.type = "int";
  pick.choices = {"1", "2"};
  // The default of --pick is converted and checked against the choices only when the option is
  // absent. The first case therefore gives a value, and the second fails on 9.
  check(p, {{{"--pick", "1"}, "{'days': 30, 'rate': 0.5, 'name': '3', 'pick': 1}"},
            {{}, "t: error: argument --pick: invalid choice: 9 (choose from 1, 2)"}});
}

TEST(ArgparseParse, CountsAndListsOfValues) {
  vove::Parser p;
  p.prog = "t";
  vove::Arg& pt = p.opt({"--point"});
  pt.nargs = "2";
  pt.type = "float";
  vove::Arg& one = p.opt({"--one"});
  // A count of "1" yields a list with one item, unlike an option without nargs, which yields the
  // bare value.
  one.nargs = "1";
  p.opt({"--many"}).nargs = "+";
  p.pos("files").nargs = "*";
  // --point takes exactly two words and leaves "a" to the positional. A count that is not met is
  // an error of the option, even though "files" would accept any number of words.
  check(p, {
               {{"--point", "1", "2", "a"}, "{'point': [1.0, 2.0], 'one': None, 'many': None, 'files': ['a']}"},
               {{"--point", "1"}, "t: error: argument --point: expected 2 arguments"},
               {{"--one"}, "t: error: argument --one: expected 1 argument"},
               {{"--many"}, "t: error: argument --many: expected at least one argument"},
               {{"--one", "x", "--many", "a", "b"}, "{'point': None, 'one': ['x'], 'many': ['a', 'b'], 'files': []}"},
               // A value joined to the option is one word, whatever the count.
               {{"--point=5"}, "{'point': [5.0], 'one': None, 'many': None, 'files': []}"},
           });
}

TEST(ArgparseParse, PositionalPatterns) {
  vove::Parser p;
  p.prog = "t";
  p.pos("first");
  p.pos("middle").nargs = "*";
  p.pos("last").nargs = "2";
  p.opt({"-x"}).store_true();
  // The "*" takes as much as it can while leaving two words for "last": of five words it gets b
  // and c, of three it gets none. In the case with -x, "last" then takes b and c, and d is left
  // over.
  check(p, {
               {{"a", "b", "c", "d", "e"}, "{'first': 'a', 'middle': ['b', 'c'], 'last': ['d', 'e'], 'x': False}"},
               {{"a", "d", "e"}, "{'first': 'a', 'middle': [], 'last': ['d', 'e'], 'x': False}"},
               // Python's quirk kept: the "*" takes nothing before the option.
               {{"a", "-x", "b", "c", "d"}, "t: error: unrecognized arguments: d"},
               {{"a", "b"}, "t: error: the following arguments are required: last"},
           });
  vove::Parser q;
  q.prog = "t";
  q.pos("opt").nargs = "?";
  vove::Arg& d = q.pos("num").def("7");
  // With nargs "?" a missing positional falls back on its default, and the text "7" still goes
  // through the int conversion.
  d.nargs = "?";
  d.type = "int";
  vove::Arg& star = q.pos("rest").def(vove::strlist({"r"}));
  // A "*" positional without words gives its default where it has one, not an empty list.
  star.nargs = "*";
  check(q, {{{}, "{'opt': None, 'num': 7, 'rest': ['r']}"}, {{"a", "2", "z"}, "{'opt': 'a', 'num': 2, 'rest': ['z']}"}});
}

TEST(ArgparseParse, ManyOpenEndedPositionalsStayQuick) {
  // Several "*" positionals before a required one over many words: the class
  // matcher must not try every split of the words.
  vove::Parser p;
  p.prog = "t";
  // Makes s0 to s7, each with nargs "*": the braces build a two-character name, and the push_back
  // turns the empty nargs into "*".
  for (char k = '0'; k < '8'; ++k) p.pos(std::string{'s', k}).nargs.push_back('*');
  p.pos("need").nargs = "3";
  Strings words(400, "w");
  // A lone dash is an ordinary word, not an option. It marks the end, so that the last check can
  // tell that "need" got exactly the final three words.
  words.push_back("-");
  std::string got = outcome(p, words);
  EXPECT_EQ(got.rfind("{'s0': ['w',", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find("'need': ['w', 'w', '-']"), std::string::npos);
}

TEST(ArgparseParse, ErrorsFlushToolOutputFirstAndGoToStandardError) {
  vove::Parser p;
  p.prog = "t";
  p.pos("x");
  zt_ap::Columns cols("80");
  // The text written before the failing parse must still reach standard output, although the parse
  // ends in an exit and not in a return.
  zt_ap::Outcome r = zt_ap::capture([&] {
    vove::out("printed before\n");
    return vove::parse_args(p, {});
  });
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "printed before\n");
  EXPECT_EQ(r.err, "usage: t [-h] x\nt: error: the following arguments are required: x\n");

  // A tool can report its own errors in the same form: fail() prints the usage and the message and
  // exits with 2. The return after it only gives the lambda its result type.
  zt_ap::Outcome own = zt_ap::capture([&] {
    vove::ap::P prep = vove::ap::norm(p, p.prog);
    vove::ap::fail(prep, "pick one of the files");
    return Val();
  });
  EXPECT_EQ(own.code, 2);
  EXPECT_EQ(own.err, "usage: t [-h] x\nt: error: pick one of the files\n");
}

}  // namespace
