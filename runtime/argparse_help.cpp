// Usage lines and help text of a prepared parser, laid out like Python's
// argparse with its default formatter.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "runtime/argparse.h"
#include "runtime/text.h"
#include "runtime/textwrap.h"

namespace vove {
namespace ap {

namespace {

// Turns a prepared parser into its usage line and its full help text, returned as strings without
// printing anything. Each action is rendered from the inside out: metavar() picks the value name,
// fmt_args() adds the nargs shape, and option_part() or invocation() adds the flags. usage() joins
// the pieces of usage_parts() and wraps them with get_lines() when they do not fit one line.
// help_text() first measures all shown entries to fix the help column, then sends usage,
// description, entries and epilog through entry() and fill_text(). The line width is read anew
// from the environment on each call of width().
constexpr size_t kPrefixLen = 7;  // "usage: "

// The help and subcommand actions have a null `arg`, so they are shown in every case.
bool shown(const Act& act) { return !act.arg || !(act.arg->hidden || act.arg->suppressed); }

bool takes_no_value(const Act& act) { return act.is_help || (act.arg && act.arg->zero()); }

// The loop does not stop at the first hit: a dest listed in several groups belongs to the last of
// them. Null means no group.
const MutexGroup* group_of(const P& p, const std::string& dest) {
  const MutexGroup* found = nullptr;
  for (const MutexGroup& g : p.parser->groups)
    for (const auto& d : g.dests)
      if (d == dest) found = &g;
  return found;
}

bool in_group(const MutexGroup& g, const std::string& dest) {
  return std::find(g.dests.begin(), g.dests.end(), dest) != g.dests.end();
}

// Built by appending: GCC 12 warns falsely on "literal" + std::string here.
std::string braced(const std::vector<std::string>& names) {
  std::string s = "{";
  s += join(names, ",");
  s += "}";
  return s;
}

// Needs an action with flags, since it reads flags[0]. Usage names an option by its first string
// alone; invocation() lists them all.
std::string option_part(const Act& act) {
  if (takes_no_value(act)) return act.flags[0];
  return act.flags[0] + " " + fmt_args(act);
}

// The value is repeated after each flag: {"-o", "--out"} with dest "out" gives "-o OUT, --out
// OUT". A positional has no flags and shows just its metavar.
std::string invocation(const Act& act) {
  if (act.flags.empty()) return metavar(act);
  std::vector<std::string> parts;
  for (const auto& f : act.flags) parts.push_back(takes_no_value(act) ? f : f + " " + fmt_args(act));
  return join(parts, ", ");
}

// %(default)s prints the default as declared, before any type conversion. A subcommand's help is
// returned without placeholder replacement.
std::string help_line(const P& p, const Act& act) {
  if (act.is_help) return "show this help message and exit";
  if (act.is_subcommand) return act.owner->subcommand_help;
  const Arg& a = *act.arg;
  if (a.action == "version" && a.help.empty()) return "show program's version number and exit";
  std::string h = replace_all(a.help, "%(default)s", pystr(a.def_val));
  h = replace_all(std::move(h), "%(prog)s", p.prog);
  return replace_all(std::move(h), "%%", "%");
}

// Runs of ASCII whitespace become one space; none is left at either end.
std::string squeeze(const std::string& text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      // At the start of the text this stays false, which drops leading blanks. A trailing run sets
      // it, but no further character comes to write the space.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

// Packs pieces greedily into indented lines. `run` is the length of the current line, started one
// short so that adding size + 1 per piece does not count a separator before the first. With width
// 78 and indent 7, pieces of 30 and 40 bytes move it from 6 to 37 to 78, so both fit.
std::vector<std::string> get_lines(const std::vector<std::string>& pieces, const std::string& indent,
                                   bool with_prefix, long width) {
  std::vector<std::string> lines, line;
  long run = with_prefix ? static_cast<long>(kPrefixLen) - 1 : static_cast<long>(indent.size()) - 1;
  for (const auto& piece : pieces) {
    // The check for a non-empty line lets a piece wider than the whole width stand on a line by
    // itself instead of producing an empty line first.
    if (run + 1 + static_cast<long>(piece.size()) > width && !line.empty()) {
      lines.push_back(indent + join(line, " "));
      line.clear();
      run = static_cast<long>(indent.size()) - 1;
    }
    line.push_back(piece);
    run += static_cast<long>(piece.size()) + 1;
  }
  if (!line.empty()) lines.push_back(indent + join(line, " "));
  // The first line follows "usage: " directly, so its indent is cut off again; the later lines
  // keep theirs.
  if (with_prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
  return lines;
}

struct Layout {
  long width;
  long help_position;
  long help_width;
};

// The header shares a line with its help if it fits before the help column with two spaces
// between. With help_position 24 and indent 2, headers of up to 20 code points do.
std::string entry(const Layout& lay, const std::string& header, const std::string& help, long indent) {
  std::string pad(static_cast<size_t>(indent), ' ');
  if (help.empty()) return pad + header + "\n";
  long action_width = lay.help_position - indent - 2;
  // action_width can be negative: help_position 4 with indent 4 gives -2. Any header is longer
  // than that and goes alone, so the unsigned cast for ljust() sees no negative number.
  bool alone = static_cast<long>(cplen(header)) > action_width;
  std::string out = alone ? pad + header + "\n" : pad + ljust(header, static_cast<uint64_t>(action_width)) + "  ";
  std::vector<std::string> lines = tw::wrap(squeeze(help), static_cast<int>(lay.help_width));
  // Help made only of blanks leaves nothing to wrap; a header padded for a shared line then still
  // needs its newline.
  if (lines.empty()) {
    if (out.back() != '\n') out += "\n";
    return out;
  }
  std::string column(static_cast<size_t>(lay.help_position), ' ');
  out += (alone ? column : std::string()) + lines[0] + "\n";
  for (size_t k = 1; k < lines.size(); ++k) out += column + lines[k] + "\n";
  return out;
}

// Placeholders are replaced only when the text mentions %(prog); otherwise "%%" stays as written.
// The result ends with a blank line, which help_text() relies on.
std::string fill_text(const P& p, std::string text, long width) {
  if (text.find("%(prog)") != std::string::npos) {
    text = replace_all(std::move(text), "%(prog)s", p.prog);
    text = replace_all(std::move(text), "%%", "%");
  }
  if (p.parser->raw) return text + "\n\n";
  std::string out;
  for (const auto& line : tw::wrap(squeeze(text), static_cast<int>(std::max(width, 11L)))) out += line + "\n";
  return out + "\n";
}

}  // namespace

// Reads an optional sign and leading digits and ignores what follows them, so "100x" gives 98. An
// unset, negative, zero or non-numeric value gives 78.
int width() {
  const char* env = std::getenv("COLUMNS");
  if (!env) return 78;
  const char* c = env;
  while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\v' || *c == '\f' || *c == '\r') ++c;
  bool neg = false;
  if (*c == '+' || *c == '-') neg = *c++ == '-';
  long long v = 0;
  // Capping at each digit keeps a very long number from overflowing.
  for (; *c >= '0' && *c <= '9'; ++c) v = std::min<long long>(v * 10 + (*c - '0'), INT_MAX / 2);
  if (neg || v < 1) return 78;
  return static_cast<int>(std::max<long long>(v, 13) - 2);
}

// An explicit metavar wins even when empty, then the choices as {a,b}, then the dest, which is
// upper-cased for options only.
std::string metavar(const Act& act) {
  if (act.is_subcommand) {
    if (!act.owner->subcommand_metavar.empty()) return act.owner->subcommand_metavar;
    return braced(sub_names(*act.owner));
  }
  if (act.arg && act.arg->metavar_set) return act.arg->metavar;
  if (act.arg && !act.arg->choices.empty()) return braced(act.arg->choices);
  if (act.flags.empty()) return act.dest;
  return upper(act.dest);
}

std::string fmt_args(const Act& act) {
  std::string m = metavar(act);
  if (act.is_subcommand) return m + " ...";
  const std::string n = act.arg ? act.arg->nargs : std::string();
  if (n == "?") return "[" + m + "]";
  if (n == "*") return "[" + m + " ...]";
  if (n == "+") return m + " [" + m + " ...]";
  if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) {
    // std::stoul throws on a number too large for it, so counts of more than six digits are
    // replaced by a fixed bound.
    unsigned long count = n.size() > 6 ? 1000000 : std::stoul(n);
    std::vector<std::string> ms(count, m);
    return join(ms, " ");
  }
  return m;
}

// Called once for options and once for positionals, and keeps the order of the actions in both.
// Hidden and suppressed arguments are left out, also inside groups.
std::vector<std::string> usage_parts(const P& p, bool options) {
  std::vector<std::string> parts;
  std::vector<char> placed(p.acts.size(), 0);
  for (size_t i = 0; i < p.acts.size(); ++i) {
    const Act& act = p.acts[i];
    bool is_option = !act.flags.empty();
    if (is_option != options || !shown(act) || placed[i]) continue;
    if (!is_option) {
      parts.push_back(fmt_args(act));
      continue;
    }
    if (const MutexGroup* g = group_of(p, act.dest)) {
      // The whole group stands where its first member comes.
      std::vector<std::string> members;
      for (size_t j = 0; j < p.acts.size(); ++j) {
        const Act& b = p.acts[j];
        if (b.flags.empty() || !shown(b) || !in_group(*g, b.dest)) continue;
        members.push_back(option_part(b));
        // Marks the member as printed, so the outer loop skips it when it gets there.
        placed[j] = 1;
      }
      std::string piece(g->required ? "(" : "[");
      piece += join(members, " | ");
      piece += g->required ? ")" : "]";
      parts.push_back(std::move(piece));
      continue;
    }
    std::string piece = option_part(act);
    parts.push_back(act.arg && act.arg->required ? piece : "[" + piece + "]");
  }
  return parts;
}

// Tries one line first. Otherwise options and positionals are wrapped separately, so positionals
// begin on a new line.
std::string usage(const P& p) {
  long w = width();
  std::vector<std::string> opt = usage_parts(p, true);
  std::vector<std::string> pos = usage_parts(p, false);
  std::vector<std::string> all{p.prog};
  all.insert(all.end(), opt.begin(), opt.end());
  all.insert(all.end(), pos.begin(), pos.end());
  std::string full = join(all, " ");
  if (static_cast<long>(kPrefixLen + full.size()) <= w) return "usage: " + full + "\n";

  std::vector<std::string> lines;
  // A program name taking up to three quarters of the width, prefix included, lets later lines
  // align behind it. At width 78 the limit is 58.5, so names of up to 51 bytes qualify; longer
  // ones get a line of their own.
  if (static_cast<double>(kPrefixLen + p.prog.size()) <= 0.75 * static_cast<double>(w)) {
    std::string indent(p.prog.size() + kPrefixLen + 1, ' ');
    if (!opt.empty()) {
      std::vector<std::string> first{p.prog};
      first.insert(first.end(), opt.begin(), opt.end());
      lines = get_lines(first, indent, true, w);
      for (auto& l : get_lines(pos, indent, false, w)) lines.push_back(std::move(l));
    } else if (!pos.empty()) {
      std::vector<std::string> first{p.prog};
      first.insert(first.end(), pos.begin(), pos.end());
      lines = get_lines(first, indent, true, w);
    } else {
      lines = {p.prog};
    }
  } else {
    std::string indent(kPrefixLen, ' ');
    std::vector<std::string> rest = opt;
    rest.insert(rest.end(), pos.begin(), pos.end());
    lines = get_lines(rest, indent, false, w);
    // If everything after the name fits one line it stays together; only a longer list is split
    // into options and positionals.
    if (lines.size() > 1) {
      lines = get_lines(opt, indent, false, w);
      for (auto& l : get_lines(pos, indent, false, w)) lines.push_back(std::move(l));
    }
    lines.insert(lines.begin(), p.prog);
  }
  return "usage: " + join(lines, "\n") + "\n";
}

std::string help_text(const P& p) {
  const Parser& parser = *p.parser;
  Layout lay;
  lay.width = width();
  long longest = 0;
  for (const Act& act : p.acts) {
    if (!shown(act)) continue;
    // The 2 is the entry's indent. Subcommand names below are indented by 4, and those without
    // help are not listed and so do not widen the column.
    longest = std::max(longest, static_cast<long>(cplen(invocation(act))) + 2);
    if (act.is_subcommand)
      for (const auto& s : act.owner->subs)
        if (!s.second.help.empty()) longest = std::max(longest, static_cast<long>(cplen(s.first)) + 4);
  }
  long max_help_position = std::min(24L, std::max(lay.width - 20, 4L));
  // The help column lies two past the widest entry, up to the limit. With only "-h, --help" at
  // width 78, longest is 12, the column 14 and the help width 64.
  lay.help_position = std::min(longest + 2, max_help_position);
  lay.help_width = std::max(lay.width - lay.help_position, 11L);

  std::string out = usage(p) + "\n";
  if (!parser.description.empty()) out += fill_text(p, parser.description, lay.width);

  std::string positionals;
  for (const Act& act : p.acts) {
    if (!act.flags.empty() || act.is_help || !shown(act)) continue;
    positionals += entry(lay, invocation(act), help_line(p, act), 2);
    if (act.is_subcommand)
      for (const auto& s : act.owner->subs)
        if (!s.second.help.empty()) positionals += entry(lay, s.first, s.second.help, 4);
  }
  if (!positionals.empty()) out += "positional arguments:\n" + positionals + "\n";

  out += "options:\n";
  for (const Act& act : p.acts)
    if (!act.flags.empty() && shown(act)) out += entry(lay, invocation(act), help_line(p, act), 2);

  if (!parser.epilog.empty()) {
    std::string para = fill_text(p, parser.epilog, lay.width);
    // fill_text() ends in a blank line; the epilog comes last and gives up one newline.
    para.pop_back();
    out += "\n" + para;
  }
  return out;
}

}  // namespace ap
}  // namespace vove
