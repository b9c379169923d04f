// The argument model: building parsers and preparing them for a parse or a
// help call.
#include "runtime/argparse.h"
#include "runtime/text.h"

namespace vove {

// Builds the records that describe a command line and turns them into the prepared form used for
// parsing and help. The opt(), pos() and sub() methods append a record and return a reference to
// it for further setup. norm() then lists the help action, the arguments and the subcommand slot
// as actions pointing back into the parser, and set_defaults() fills the result from them before
// words are read. `def_set` is what lets store_true() and def() be called in either order.
Arg& Arg::store_true() {
  action = "store_true";
  if (!def_set) def_val = Val(false);
  return *this;
}

Arg& Arg::def(Val v) {
  def_val = std::move(v);
  def_set = true;
  return *this;
}

// Without this overload a string literal would pick def(bool), because pointer to bool is a
// built-in conversion.
Arg& Arg::def(const char* v) { return def(Val(v)); }
Arg& Arg::def(bool v) { return def(Val(v)); }
Arg& Arg::def(int v) { return def(Val(v)); }
Arg& Arg::def(long v) { return def(Val(v)); }
Arg& Arg::def(long long v) { return def(Val(v)); }
Arg& Arg::def(double v) { return def(Val(v)); }
Arg& Arg::def_float(double v) { return def(Val(v)); }

Arg& Arg::cnst(Val v) {
  const_val = std::move(v);
  return *this;
}

bool Arg::zero() const {
  return action == "help" || action == "count" || action == "store_true" || action == "store_false" ||
         action == "store_const" || action == "append_const" || action == "version";
}

Arg& Parser::opt(std::vector<std::string> flags) {
  std::string first;
  for (const auto& f : flags)
    if (f.size() >= 2 && f[0] == '-' && f[1] == '-') {
      first = f;
      break;
    }
  if (first.empty() && !flags.empty()) first = flags[0];
  // A string of dashes only gives an empty dest, which set_defaults() skips. {"-n", "--dry-run"}
  // gives "dry_run".
  size_t k = first.find_first_not_of('-');
  Arg& a = args.emplace_back();
  a.dest = replace_all(k == std::string::npos ? std::string() : first.substr(k), "-", "_");
  a.flags = std::move(flags);
  return a;
}

Arg& Parser::pos(std::string name) {
  Arg& a = args.emplace_back();
  a.dest = std::move(name);
  return a;
}

Parser& Parser::sub(std::string name, std::string description) {
  // `subs` is a list, so the returned reference stays valid when more subcommands are added.
  auto& entry = subs.emplace_back(std::move(name), Parser());
  entry.second.description = std::move(description);
  entry.second.subcommand_required = true;
  return entry.second;
}

namespace ap {

P norm(Parser& parser, const std::string& prog) {
  P p;
  p.prog = prog;
  p.parser = &parser;
  p.acts.reserve(parser.args.size() + 2);
  Act help;
  help.is_help = true;
  help.flags = {"-h", "--help"};
  help.dest = "help";
  p.acts.push_back(std::move(help));
  for (Arg& a : parser.args) {
    // Written into the caller's parser, and worked out again on each call. Only "?" and "*" make a
    // positional optional.
    if (a.flags.empty() && !a.required_set) a.required = a.nargs != "?" && a.nargs != "*";
    Act act;
    act.arg = &a;
    act.flags = a.flags;
    act.dest = a.dest;
    p.acts.push_back(std::move(act));
  }
  if (parser.has_subcommand) {
    Act s;
    s.is_subcommand = true;
    s.owner = &parser;
    s.dest = parser.subcommand_dest;
    p.acts.push_back(std::move(s));
  }
  return p;
}

void set_defaults(const P& p, Dict& d, bool overwrite) {
  for (const Act& act : p.acts) {
    if (act.is_help || act.dest.empty()) continue;
    if (act.arg && (act.arg->no_default || act.arg->suppressed)) continue;
    if (!overwrite && d.has(act.dest)) continue;
    // The default goes in unconverted; the end of the parse converts text defaults that are still
    // in place.
    d.set(act.dest, act.is_subcommand ? Val() : act.arg->def_val);
  }
}

std::vector<std::string> sub_names(const Parser& parser) {
  std::vector<std::string> names;
  for (const auto& s : parser.subs) names.push_back(s.first);
  return names;
}

}  // namespace ap
}  // namespace vove
