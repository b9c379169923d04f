// Command lines of the built-in tools, with the rules, help layout and error
// texts of Python 3's argparse.
//
// A tool declares its command line as plain records and then parses:
//   vove::Parser p;
//   p.prog = "forecast.py";
//   p.opt({"-o", "--out"}).def("report.md").help = "where to write";
//   p.opt({"--days"}).def(30).type = "int";
//   p.pos("file").nargs = "+";
//   vove::Val a = vove::parse_args(p, args);   // a dict: out, days, file
// Usage errors print the usage and "prog: error: ..." to standard error and
// throw vove::Exit(2); -h/--help and "version" print to standard output and
// throw vove::Exit(0). The runner turns either into the exit status.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove {

// One option or positional. Fields are assigned directly after opt()/pos(),
// or through the few chaining setters below.
struct Arg {
  std::vector<std::string> flags;  // empty for a positional
  std::string dest;
  // "store", "store_true", "store_false", "store_const", "append",
  // "append_const", "count" or "version".
  std::string action = "store";
  // "" keeps the text; "int", "float"; "custom" calls `convert`.
  std::string type;
  // "" one value, "?", "*", "+", or a decimal count.
  std::string nargs;
  std::string metavar;
  // May hold %(default)s, %(prog)s and %%.
  std::string help;
  // Name of the custom converter in "invalid NAME value: ..." messages.
  std::string type_name;
  bool metavar_set = false;  // an empty metavar then stays empty
  Val def_val;
  Val const_val;  // for store_const/append_const, and a bare nargs "?" option
  bool def_set = false;
  std::vector<std::string> choices;  // compared as text
  bool required = false;  // filled in for positionals by ap::norm unless required_set
  bool required_set = false;
  bool no_default = false;  // dest absent from the result unless given
  bool hidden = false;      // left out of usage and help
  bool suppressed = false;  // hidden and no_default at once
  // A PyErr of type "ArgumentTypeError" becomes "argument X: <its message>";
  // any other PyErr "argument X: invalid <type_name> value: '<text>'".
  std::function<Val(const std::string&)> convert;
  std::string version;  // printed with a newline by the "version" action

  Arg& store_true();  // default False unless a default was given
  Arg& def(Val v);
  Arg& def(const char* v);
  Arg& def(bool v);
  Arg& def(int v);
  Arg& def(long v);
  Arg& def(long long v);
  Arg& def(double v);
  Arg& def_float(double v);
  Arg& cnst(Val v);
  // The action takes no value from the command line.
  bool zero() const;
};

// Options of which at most one may be given; membership is by dest.
struct MutexGroup {
  bool required = false;
  std::vector<std::string> dests;
};

// One command line: a tool, or one of its subcommands.
struct Parser {
  std::string prog;  // shown in usage and errors, and for %(prog)s
  std::string description;
  std::string epilog;
  bool raw = false;  // description and epilog printed as written
  std::deque<Arg> args;  // a deque keeps returned references valid
  std::vector<MutexGroup> groups;
  bool has_subcommand = false;
  bool subcommand_required = true;
  std::string subcommand_dest;     // "" = the chosen name is not stored
  std::string subcommand_metavar;  // "" = {a,b,...}
  std::string subcommand_help;
  std::list<std::pair<std::string, Parser>> subs;
  std::string help;  // this parser's line in its parent's help; "" = unlisted

  // An option; dest from the first "--" string (else the first string),
  // leading dashes removed and "-" turned into "_".
  Arg& opt(std::vector<std::string> flags);
  // A positional; dest is the name as given.
  Arg& pos(std::string name);
  // A subcommand's parser. The caller sets has_subcommand and the other
  // subcommand_* fields of this parser itself.
  Parser& sub(std::string name, std::string description = "");
};

// Parses the words (without program and tool name) into a dict value.
Val parse_args(Parser& parser, const std::vector<std::string>& words);

namespace ap {

// One action of a prepared parser: the help action, an argument, or the
// subcommand slot.
struct Act {
  Arg* arg = nullptr;  // null for the help and subcommand actions
  bool is_help = false;
  bool is_subcommand = false;
  Parser* owner = nullptr;  // the subcommand action's parser
  std::vector<std::string> flags;
  std::string dest;
};

// A parser prepared for one parse, usage or help call. It borrows the parser,
// which must outlive it.
struct P {
  std::string prog;
  const Parser* parser = nullptr;
  std::vector<Act> acts;
};

// The reading of one option word.
struct Tup {
  const Act* act = nullptr;  // null: an unknown option
  std::string option;
  std::optional<std::string> explicit_arg;
  bool known = false;
};

// Help action, the arguments in order, the subcommand action last. Fills in
// `required` of positionals whose tool did not set it.
P norm(Parser& parser, const std::string& prog);
void set_defaults(const P& p, Dict& d, bool overwrite);
// Parses into `d` and returns the words no action took.
std::vector<std::string> parse_into(const P& p, const std::vector<std::string>& words, Dict& d);
// Usage and "prog: error: message" on standard error, then Exit(2).
[[noreturn]] void fail(const P& p, const std::string& message);
std::optional<Tup> classify(const P& p, const std::string& word, bool has_negative_options);
Val convert(const P& p, const Act& act, const std::string& text);
// The name of an action in messages: "-o/--out", a metavar or a dest.
std::string name_of(const Act& act);
// Whole word "-5", "-1.5" or "-.5".
bool neg_num(const std::string& word);
// The action's pattern over word classes, e.g. "(-*A-*)" (options: "(A)").
std::string nargs_pat(const Act& act);

// Help width: COLUMNS - 2 (at least 11) when COLUMNS reads as 1 or more, else 78.
int width();
std::string usage(const P& p);
std::string help_text(const P& p);
std::vector<std::string> usage_parts(const P& p, bool options);
std::string metavar(const Act& act);
std::string fmt_args(const Act& act);
std::vector<std::string> sub_names(const Parser& parser);

}  // namespace ap
}  // namespace vove
