// Parsing a command line against a prepared parser: word classes, the nargs
// patterns over them, options and positionals taken in turn, subcommands,
// value conversion and the error messages.
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"

namespace vove {
namespace ap {

namespace {

// The nargs patterns are tiny regular expressions over the class string
// ("O" option, "A" argument, "-" the end-of-options marker): groups of atoms,
// each a set of classes with no quantifier, "?" or "*". A backtracking
// matcher with greedy quantifiers finds the same leftmost match as a regex
// engine would; remembering the (atom, position) pairs that already failed
// keeps several "*" groups in a row from taking exponential time.
struct Atom {
  // The class characters this atom accepts. A "-" here is a plain member, never a range.
  std::string set;
  char quant = 0;  // 0, '?' or '*'
};

// Groups are half-open ranges of atom indices, paired by order of appearance, so they must not be
// nested. "(-*A-*)" gives three atoms and one group from 0 to 3.
struct ClassPattern {
  std::vector<Atom> atoms;
  std::vector<size_t> group_first;  // index of a group's first atom
  std::vector<size_t> group_end;    // index after its last atom
};

// Understands only the syntax that nargs_pat() produces. "^" can be skipped because the matcher
// always begins at a fixed position.
ClassPattern compile_classes(const std::string& pat) {
  ClassPattern cp;
  for (size_t k = 0; k < pat.size(); ++k) {
    char c = pat[k];
    if (c == '^') continue;
    if (c == '(') {
      cp.group_first.push_back(cp.atoms.size());
      continue;
    }
    if (c == ')') {
      cp.group_end.push_back(cp.atoms.size());
      continue;
    }
    if (c == '*' || c == '?') {
      if (!cp.atoms.empty()) cp.atoms.back().quant = c;
      continue;
    }
    Atom a;
    if (c == '[') {
      size_t close = pat.find(']', k + 1);
      if (close == std::string::npos) close = pat.size();
      a.set = pat.substr(k + 1, close - k - 1);
      k = close;
    } else {
      a.set = std::string(1, c);
    }
    cp.atoms.push_back(std::move(a));
  }
  return cp;
}

// Matches from `start` and may end before the last class; the caller decides what happens to the
// remaining words.
struct ClassMatcher {
  const ClassPattern& cp;
  const std::string& classes;
  size_t start;
  std::vector<size_t> at;       // position at which each atom was tried on the path
  size_t end = 0;
  // One row per atom with classes.size() - start + 1 entries, as a position may also lie just past
  // the last class.
  std::vector<bool> failed;     // (atom, position - start), allocated on first failure

  bool in(const Atom& a, size_t pos) const {
    return pos < classes.size() && a.set.find(classes[pos]) != std::string::npos;
  }

  bool known_failure(size_t ai, size_t pos) const {
    return !failed.empty() && failed[ai * (classes.size() - start + 1) + (pos - start)];
  }

  void mark_failure(size_t ai, size_t pos) {
    size_t span = classes.size() - start + 1;
    if (failed.empty()) failed.assign(cp.atoms.size() * span, false);
    failed[ai * span + (pos - start)] = true;
  }

  // Matches atom `ai` and everything after it. Backtracking overwrites `at` for the later atoms,
  // so after success it holds the positions of the path that worked.
  bool step(size_t ai, size_t pos) {
    if (ai == cp.atoms.size()) {
      end = pos;
      return true;
    }
    if (known_failure(ai, pos)) return false;
    const Atom& a = cp.atoms[ai];
    at[ai] = pos;
    if (a.quant == '*') {
      size_t run = 0;
      while (in(a, pos + run)) ++run;
      // Longest run first, down to none. For "(-*A[A-]*)(-*A-*)" on "AAA", the "[A-]*" first takes
      // two words, the second group finds none, and a retry with one gives group lengths 2 and 1.
      for (size_t c = run + 1; c-- > 0;)
        if (step(ai + 1, pos + c)) return true;
    } else if (a.quant == '?') {
      if (in(a, pos) && step(ai + 1, pos + 1)) return true;
      if (step(ai + 1, pos)) return true;
    } else if (in(a, pos) && step(ai + 1, pos + 1)) {
      return true;
    }
    mark_failure(ai, pos);
    return false;
  }
};

// The lengths of the pattern's groups for a match that begins at `start`.
std::optional<std::vector<size_t>> match_classes(const std::string& pat, const std::string& classes,
                                                 size_t start) {
  ClassPattern cp = compile_classes(pat);
  ClassMatcher m{cp, classes, start, std::vector<size_t>(cp.atoms.size(), 0), 0, {}};
  if (!m.step(0, start)) return std::nullopt;
  // A group ends where the next atom begins, or at the end of the match if no atom follows.
  auto pos_of = [&](size_t ai) { return ai < cp.atoms.size() ? m.at[ai] : m.end; };
  std::vector<size_t> lengths;
  for (size_t g = 0; g < cp.group_first.size(); ++g) {
    size_t last = g < cp.group_end.size() ? cp.group_end[g] : cp.atoms.size();
    lengths.push_back(pos_of(last) - pos_of(cp.group_first[g]));
  }
  return lengths;
}

// Keeps options from taking a "--" as a value. "-*" must go before the single "-", or its star
// would attach to the atom in front. "(-*[A-]*)" becomes "([A]*)".
std::string strip_dashes(std::string pat) {
  pat = replace_all(std::move(pat), "-*", "");
  return replace_all(std::move(pat), "-", "");
}

bool is_count(const std::string& nargs) {
  if (nargs.empty()) return false;
  for (char c : nargs)
    if (c < '0' || c > '9') return false;
  return true;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return true;
  return false;
}

void write_out(FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

[[noreturn]] void print_and_exit(const std::string& text) {
  flush();
  write_out(stdout, text);
  throw Exit(0);
}

// One parse at one parser level; a subcommand gets its own.
struct Run {
  const P& p;
  const std::vector<std::string>& words;
  Dict& d;
  // One character per word, so an index into `classes` is also an index into `words` and `tuples`.
  // A tuple is filled exactly where the class is 'O'.
  std::string classes;
  std::vector<std::optional<Tup>> tuples;
  std::vector<char> seen_flag;  // by action index
  // Actions given with a value that differs from a None or bool default; take() looks here for
  // conflicts within a mutex group.
  std::vector<const Act*> seen_non_default;
  // Positionals still waiting for words, in declared order.
  std::vector<const Act*> positionals;
  std::vector<std::string> extras;
  // Set once a subcommand has received the remaining words; this level then reads no more of them.
  bool stopped = false;

  Run(const P& p_, const std::vector<std::string>& w, Dict& d_) : p(p_), words(w), d(d_) {}

  // Works by address, so `act` must point into p.acts.
  size_t index_of(const Act* act) const { return static_cast<size_t>(act - p.acts.data()); }
  bool seen(const Act* act) const { return seen_flag[index_of(act)] != 0; }

  // Everything after the first "--" is an argument, whatever it looks like: "-o x -- -y" becomes
  // "OA-A" when -o is an option. A flag such as "-1" on this parser changes how classify() reads
  // negative numbers, so that is settled first.
  void classify_words() {
    bool has_negative = false;
    for (const Act& a : p.acts)
      for (const auto& f : a.flags)
        if (neg_num(f)) has_negative = true;
    classes.reserve(words.size());
    tuples.resize(words.size());
    bool after_marker = false;
    for (size_t k = 0; k < words.size(); ++k) {
      if (after_marker) {
        classes.push_back('A');
      } else if (words[k] == "--") {
        classes.push_back('-');
        after_marker = true;
      } else if (auto t = classify(p, words[k], has_negative)) {
        classes.push_back('O');
        tuples[k] = std::move(t);
      } else {
        classes.push_back('A');
      }
    }
  }

  // Hands the words after the name to a parse of their own, with the subcommand's parser and
  // usage. An unknown name fails with this level's usage.
  void run_subcommand(const Act* act, const std::vector<std::string>& w) {
    Parser& owner = *act->owner;
    const std::string& name = w.at(0);
    Parser* sub = nullptr;
    for (auto& s : owner.subs)
      if (s.first == name) sub = &s.second;
    if (!sub) {
      std::vector<std::string> shown;
      for (const auto& s : owner.subs) shown.push_back(str_repr(s.first));
      fail(p, "argument " + name_of(*act) + ": invalid choice: " + str_repr(name) + " (choose from " +
                  join(shown, ", ") + ")");
    }
    if (!act->dest.empty()) d.set(act->dest, Val(name));
    // The parent's program name and positionals, then the subcommand name;
    // the subcommand's own slot is the last positional piece.
    std::vector<std::string> prog_parts = usage_parts(p, false);
    if (!prog_parts.empty()) prog_parts.pop_back();
    prog_parts.insert(prog_parts.begin(), p.prog);
    P sp = norm(*sub, join(prog_parts, " ") + " " + name);
    // The subcommand fills a separate dict, defaults included, which is then copied over the
    // parent's. Under a shared dest the subcommand's value therefore replaces the parent's, even
    // if it is only a default.
    Val sv = Val::dict();
    set_defaults(sp, *sv.d, true);
    std::vector<std::string> rest(w.begin() + 1, w.end());
    std::vector<std::string> sub_extras = parse_into(sp, rest, *sv.d);
    for (auto& kv : sv.d->items) d.set(kv.first, kv.second);
    // Words the subcommand did not recognize travel up and are reported by parse_args() at the top
    // level.
    extras.insert(extras.end(), sub_extras.begin(), sub_extras.end());
  }

  // Turns the words of one action into its value. take() has already dealt with help, version and
  // subcommands.
  Val value_of(const Act* act, const std::vector<std::string>& w) {
    const Arg& a = *act->arg;
    if (a.zero()) {
      if (a.action == "count") {
        // Counting continues from the value in the dict: a default of 3 and one -v give 4, while a
        // value that is not an integer starts at 1.
        const Val* cur = d.get(act->dest);
        return Val(static_cast<long long>(cur && cur->is_int() ? cur->i + 1 : 1));
      }
      if (a.action == "store_false") return Val(false);
      if (a.action == "store_true") return Val(true);
      return a.const_val;  // store_const, append_const
    }
    if (a.nargs == "?") {
      if (!w.empty()) return convert(p, *act, w[0]);
      // An option given without its value yields the constant. An absent positional yields its
      // default, converted if it is text and a type is set.
      if (!act->flags.empty()) return a.const_val;
      if (a.def_val.is_str() && !a.type.empty()) return convert(p, *act, a.def_val.s);
      return a.def_val;
    }
    // An unused "*" positional keeps its default; without one it falls through to an empty list.
    if (a.nargs == "*" && act->flags.empty() && w.empty() && !a.def_val.is_none()) return a.def_val;
    // A decimal count always makes a list, so nargs "1" gives a list of one item where "" gives
    // the bare value.
    if (w.size() == 1 && !(a.nargs == "*" || a.nargs == "+" || is_count(a.nargs))) return convert(p, *act, w[0]);
    // Lists, and also what is left of a single value when its only word was
    // a literal "--" that the positional rule removed: an empty list, as
    // Python gives.
    std::vector<Val> items;
    items.reserve(w.size());
    for (const auto& word : w) items.push_back(convert(p, *act, word));
    return Val::list(std::move(items));
  }

  // Records one use of an action and stores its value. Help and version leave at once by throwing
  // Exit(0), so the required checks at the end of run() are not reached.
  void take(const Act* act, std::vector<std::string> w) {
    seen_flag[index_of(act)] = 1;
    if (act->is_help || (act->arg && act->arg->action == "help")) print_and_exit(help_text(p));
    if (act->arg && act->arg->action == "version") print_and_exit(act->arg->version + "\n");
    if (act->is_subcommand) {
      run_subcommand(act, w);
      return;
    }
    const Arg& a = *act->arg;
    // Only the first "--" is dropped for each positional; a later one stays as an ordinary value.
    if (act->flags.empty())
      for (size_t k = 0; k < w.size(); ++k)
        if (w[k] == "--") {
          w.erase(w.begin() + static_cast<long>(k));
          break;
        }
    Val value = value_of(act, w);
    // Such a value looks as if the argument had not been given. It is stored, but not recorded as
    // blocking other members of its group. This is computed before `value` is moved away.
    bool is_default = (value.is_none() && a.def_val.is_none()) ||
                      (value.is_bool() && a.def_val.is_bool() && value.b == a.def_val.b);
    for (const MutexGroup& g : p.parser->groups) {
      if (!contains(g.dests, act->dest)) continue;
      for (const Act* other : seen_non_default)
        if (other != act && contains(g.dests, other->dest))
          fail(p, "argument " + name_of(*act) + ": not allowed with argument " + name_of(*other));
    }
    if (!is_default) seen_non_default.push_back(act);
    if (a.action == "append" || a.action == "append_const") {
      std::vector<Val> items;
      const Val* cur = d.get(act->dest);
      // The default list itself is never extended: the first use starts a
      // new list, so a tool's default stays as declared.
      if (cur && cur->is_list() && !(a.def_set && a.def_val.is_list() && cur->l == a.def_val.l))
        items = *cur->l;
      items.push_back(std::move(value));
      d.set(act->dest, Val::list(std::move(items)));
    } else {
      d.set(act->dest, std::move(value));
    }
  }

  // Takes the largest number of waiting positionals whose joined patterns match at `start` and
  // returns the index after their words. With two plain positionals and classes "AOA", both
  // together fail at the 'O', so only the first is taken now and the second after the option.
  size_t consume_positionals(size_t start) {
    if (positionals.empty()) return start;
    for (size_t k = positionals.size(); k >= 1; --k) {
      std::string pat = "^";
      for (size_t j = 0; j < k; ++j) pat += nargs_pat(*positionals[j]);
      auto counts = match_classes(pat, classes, start);
      if (!counts) continue;
      for (size_t j = 0; j < k; ++j) {
        size_t c = j < counts->size() ? (*counts)[j] : 0;
        const Act* act = positionals[j];
        take(act, std::vector<std::string>(words.begin() + static_cast<long>(start),
                                           words.begin() + static_cast<long>(start + c)));
        start += c;
        if (act->is_subcommand) {
          // The subcommand pattern accepts options too, so it covers all remaining words.
          positionals.clear();
          stopped = true;
          return words.size();
        }
      }
      // Positionals that matched no words, as "?" and "*" can, are removed as well: they were
      // taken with their default or an empty list.
      positionals.erase(positionals.begin(), positionals.begin() + static_cast<long>(k));
      return start;
    }
    return start;
  }

  std::string missing_reason(const Arg* a) const {
    std::string n = a ? a->nargs : std::string();
    if (n == "?") return "expected at most one argument";
    if (n == "+") return "expected at least one argument";
    if (is_count(n)) return "expected " + n + " argument" + (n == "1" ? "" : "s");
    return "expected one argument";
  }

  // Handles the option word at `i` and returns the index of the next unread word. It needs a
  // filled tuple there. An unknown option goes to the extras alone; words after it are still
  // offered to positionals.
  size_t consume_optional(size_t i) {
    const Tup& t = *tuples[i];
    if (!t.act) {
      extras.push_back(words[i]);
      return i + 1;
    }
    const Act* act = t.act;
    std::string option = t.option;
    std::optional<std::string> explicit_arg = t.explicit_arg;
    for (;;) {
      if (!explicit_arg) {
        // Only the words directly after the option count. The pattern of an action without a value
        // is "()", which matches with length 0.
        auto m = match_classes("^" + strip_dashes(nargs_pat(*act)), classes, i + 1);
        if (!m) fail(p, "argument " + name_of(*act) + ": " + missing_reason(act->arg));
        size_t c = m->empty() ? 0 : (*m)[0];
        take(act, std::vector<std::string>(words.begin() + static_cast<long>(i + 1),
                                           words.begin() + static_cast<long>(i + 1 + c)));
        return i + 1 + c;
      }
      bool takes_value = !act->is_help && act->arg && !act->arg->zero();
      if (takes_value) {
        take(act, {*explicit_arg});
        return i + 1;
      }
      bool short_option = cplen(option) == 2 && option[0] == '-' && option[1] != '-';
      // Only a dash plus one character can start a cluster. "--verbose=1" on an option that takes
      // no value ends here with an error.
      if (!short_option || explicit_arg->empty())
        fail(p, "argument " + name_of(*act) + ": ignored explicit argument " + str_repr(*explicit_arg));
      // The flag takes effect before the next one is looked up. For -vvx the first round leaves
      // "vx", the second "x".
      take(act, {});
      // A cluster such as -vvx: the next option is a dash and the next
      // character; what follows it is that option's own explicit value.
      std::string first = cpslice(*explicit_arg, 0, 1);
      std::string next = "-" + first;
      std::string remaining = explicit_arg->substr(first.size());
      const Act* found = nullptr;
      for (const Act& a : p.acts)
        if (contains(a.flags, next)) found = &a;
      if (!found)
        fail(p, "argument " + name_of(*act) + ": ignored explicit argument " + str_repr(*explicit_arg));
      act = found;
      option = next;
      // With nothing left, the option is treated as if written alone and may use the following
      // words: in "-vo out", -o receives "out".
      if (remaining.empty()) explicit_arg.reset();
      else explicit_arg = remaining;
    }
  }

  // Reads the words in order, then checks required arguments, then required groups, and converts
  // text defaults last. All words are classified beforehand because the positional patterns look
  // ahead.
  std::vector<std::string> run() {
    seen_flag.assign(p.acts.size(), 0);
    classify_words();
    for (const Act& a : p.acts)
      if (a.flags.empty() && !a.is_help) positionals.push_back(&a);
    std::vector<size_t> option_indices;
    for (size_t k = 0; k < classes.size(); ++k)
      if (classes[k] == 'O') option_indices.push_back(k);

    size_t start = 0;
    if (!option_indices.empty()) {
      size_t max = option_indices.back();
      size_t oi = 0;  // first option index not below start
      // Runs up to the last option. `start` never passes `max` inside the loop, so the search for
      // the next option index stays within the list.
      while (start <= max) {
        while (option_indices[oi] < start) ++oi;
        size_t next = option_indices[oi];
        if (start != next) {
          size_t r = consume_positionals(start);
          if (stopped) break;
          // Progress means the position must be compared with the next option again before going
          // on.
          if (r > start) {
            start = r;
            continue;
          }
          start = r;
        }
        // No positional wanted the words before this option, so they become extras. For classes
        // "AOA" without positionals, word 0 goes there and reading continues at the option.
        if (classes[start] != 'O') {
          extras.insert(extras.end(), words.begin() + static_cast<long>(start),
                        words.begin() + static_cast<long>(next));
          start = next;
        }
        start = consume_optional(start);
        if (stopped) break;
      }
    }
    if (!stopped) {
      // Also called when no words are left, so that "?" and "*" positionals match nothing, receive
      // their defaults and count as seen.
      size_t s = consume_positionals(start);
      if (s < words.size()) extras.insert(extras.end(), words.begin() + static_cast<long>(s), words.end());
    }

    std::vector<std::string> missing;
    for (const Act& a : p.acts) {
      bool required = (a.is_subcommand && a.owner->subcommand_required) || (a.arg && a.arg->required);
      if (required && !seen(&a)) missing.push_back(name_of(a));
    }
    if (!missing.empty()) fail(p, "the following arguments are required: " + join(missing, ", "));

    for (const MutexGroup& g : p.parser->groups) {
      if (!g.required) continue;
      std::vector<std::string> names;
      bool any = false;
      for (const Act& a : p.acts) {
        if (a.flags.empty() || !contains(g.dests, a.dest)) continue;
        names.push_back(name_of(a));
        // Being given is enough here, even with a value equal to the default. Positionals in a
        // group are not considered.
        if (seen(&a)) any = true;
      }
      if (!any) fail(p, "one of the arguments " + join(names, " ") + " is required");
    }

    // Only a value that is still the default text is converted: a
    // subcommand may have stored its own value under the same name.
    for (const Act& a : p.acts) {
      // A declared text default gets its type only now, so a default that does not convert causes
      // an error only if it is used. def("30") with type "int" ends up as the number 30.
      if (!a.arg || seen(&a) || !a.arg->def_val.is_str() || a.arg->type.empty()) continue;
      const Val* cur = d.get(a.dest);
      if (cur && cur->is_str() && cur->s == a.arg->def_val.s) d.set(a.dest, convert(p, a, a.arg->def_val.s));
    }
    // `extras` is a member and would be copied without the explicit move.
    return std::move(extras);
  }
};

}  // namespace

bool neg_num(const std::string& word) {
  // ^-\d+$ or ^-\d*\.\d+$ with ASCII digits.
  if (word.size() < 2 || word[0] != '-') return false;
  size_t k = 1;
  while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
  if (k == word.size()) return k > 1;
  if (word[k] != '.') return false;
  // At least one digit must follow the point, so "-5." is not a number here while "-.5" is.
  size_t frac = ++k;
  while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
  return k == word.size() && k > frac;
}

// The result is one group, which lets consume_positionals() join several patterns and read one
// length for each. "-*" at both ends allows a positional to absorb the "--" marker.
std::string nargs_pat(const Act& act) {
  std::string pat;
  if (act.is_help || (act.arg && act.arg->zero())) {
    pat = "(-*-*)";
  } else if (act.is_subcommand) {
    // One word for the name, then everything that follows, options included.
    pat = "(-*A[-AO]*)";
  } else {
    const std::string& n = act.arg->nargs;
    if (n == "?") pat = "(-*A?-*)";
    else if (n == "*") pat = "(-*[A-]*)";
    else if (n == "+") pat = "(-*A[A-]*)";
    else if (is_count(n) && n != "0") {
      // Tools use small counts; anything larger could never match a
      // command line anyway, so the pattern stays bounded.
      unsigned long count = n.size() > 6 ? 1000000 : std::stoul(n);
      // A count of 2 builds "(-*A-*A-*)", allowing the marker between the values too.
      pat = "(-*A";
      for (unsigned long k = 1; k < count; ++k) pat += "-*A";
      pat += "-*)";
    } else {
      pat = "(-*A-*)";
    }
  }
  return act.flags.empty() ? pat : strip_dashes(pat);
}

// No result means the word is an argument; a result with a null action means an unknown option.
// The order of the tests matters, as each one sees only what the earlier ones did not settle.
std::optional<Tup> classify(const P& p, const std::string& word, bool has_negative_options) {
  if (word.empty() || word[0] != '-' || word == "-") return std::nullopt;
  auto exact = [&](const std::string& s) -> const Act* {
    for (const Act& a : p.acts)
      if (contains(a.flags, s)) return &a;
    return nullptr;
  };
  // A full match comes first, so "--out" is not ambiguous beside "--output".
  if (const Act* a = exact(word)) return Tup{a, word, std::nullopt, true};
  size_t eq = word.find('=');
  if (eq != std::string::npos)
    if (const Act* a = exact(word.substr(0, eq))) return Tup{a, word.substr(0, eq), word.substr(eq + 1), true};
  if (word.size() >= 2 && word[1] == '-') {
    // Long options may be shortened: "--ou=x" becomes --out with the value "x" if nothing else
    // begins that way. Candidates are flag strings, so two matching names of the same option count
    // as ambiguous too.
    std::string prefix = word.substr(0, eq);
    std::vector<std::pair<const Act*, std::string>> candidates;
    for (const Act& a : p.acts)
      for (const auto& f : a.flags)
        if (starts(f, "--") && starts(f, prefix)) candidates.emplace_back(&a, f);
    if (candidates.size() >= 2) {
      std::vector<std::string> names;
      for (const auto& c : candidates) names.push_back(c.second);
      fail(p, "ambiguous option: " + prefix + " could match " + join(names, ", "));
    }
    if (candidates.size() == 1) {
      std::optional<std::string> value;
      if (eq != std::string::npos) value = word.substr(eq + 1);
      return Tup{candidates[0].first, candidates[0].second, value, true};
    }
  } else {
    // A dash and one character (a code point, as Python counts), the rest
    // of the word being the option's value or further flags.
    std::string head = cpslice(word, 0, 2);
    // "-ofile" yields -o with the explicit text "file". Whether that is a value or more flags is
    // decided in consume_optional().
    if (const Act* a = exact(head)) return Tup{a, head, word.substr(head.size()), true};
  }
  // "-5" is an ordinary argument unless this parser has a flag that itself looks like a negative
  // number.
  if (neg_num(word) && !has_negative_options) return std::nullopt;
  // A word with a space that matched no option is taken as text, not as a mistyped option.
  if (word.find(' ') != std::string::npos) return std::nullopt;
  return Tup{nullptr, word, std::nullopt, false};
}

// A positional with choices is named by its dest. The braced list serves only when there is
// neither metavar nor dest, as for a subcommand slot whose name is not stored.
std::string name_of(const Act& act) {
  if (!act.flags.empty()) return join(act.flags, "/");
  if (act.arg && act.arg->metavar_set) return act.arg->metavar;
  if (act.is_subcommand && !act.owner->subcommand_metavar.empty()) return act.owner->subcommand_metavar;
  if (!act.dest.empty()) return act.dest;
  return metavar(act);
}

// Converts one word by the argument's type and then checks the choices. A bad word ends in fail(),
// so a returned value has passed both steps.
Val convert(const P& p, const Act& act, const std::string& text) {
  const Arg* a = act.arg;
  if (!a) return Val(text);
  Val v;
  if (a->type == "int") {
    auto n = parse_int(text);
    if (!n) fail(p, "argument " + name_of(act) + ": invalid int value: " + str_repr(text));
    v = Val(*n);
  } else if (a->type == "float") {
    auto f = parse_float(text);
    if (!f) fail(p, "argument " + name_of(act) + ": invalid float value: " + str_repr(text));
    v = Val(*f);
  } else if (a->type == "custom" && a->convert) {
    try {
      v = a->convert(text);
    } catch (const PyErr& e) {
      // fail() throws, so the more general message below is reached only for other error types.
      // Exceptions that are not a PyErr pass through unchanged.
      if (e.type == "ArgumentTypeError") fail(p, "argument " + name_of(act) + ": " + e.what());
      fail(p, "argument " + name_of(act) + ": invalid " + a->type_name + " value: " + str_repr(text));
    }
  } else {
    v = Val(text);
  }
  if (!a->choices.empty()) {
    // It is the converted value, written as text, that is compared with the choices, not the word
    // as typed.
    std::string as_text = v.is_str() ? v.s : pystr(v);
    if (!contains(a->choices, as_text)) {
      std::vector<std::string> listed;
      for (const auto& c : a->choices) listed.push_back(a->type.empty() ? str_repr(c) : c);
      std::string shown = v.is_str() ? str_repr(v.s) : pystr(v);
      fail(p, "argument " + name_of(act) + ": invalid choice: " + shown + " (choose from " + join(listed, ", ") +
                  ")");
    }
  }
  return v;
}

// The usage shown is that of `p`, so an error inside a subcommand prints the subcommand's usage.
void fail(const P& p, const std::string& message) {
  flush();
  // The message quotes the words given (an unrecognized argument as it was
  // typed): its control bytes are escaped.
  write_out(stderr, usage(p) + p.prog + ": error: " + control_escape_text(message) + "\n");
  throw Exit(2);
}

// `d` must already hold the defaults: count and append continue from the values in it, and the
// last step of run() looks for text defaults there.
std::vector<std::string> parse_into(const P& p, const std::vector<std::string>& words, Dict& d) {
  Run r(p, words, d);
  return r.run();
}

}  // namespace ap

// Prepares the parser, stores the defaults and then reads the words. Leftover words of all levels
// are reported together with the top parser's usage. Errors leave by exception, so no partly
// filled result is returned.
Val parse_args(Parser& parser, const std::vector<std::string>& words) {
  ap::P p = ap::norm(parser, parser.prog);
  Val result = Val::dict();
  ap::set_defaults(p, *result.d, true);
  std::vector<std::string> extras = ap::parse_into(p, words, *result.d);
  if (!extras.empty()) ap::fail(p, "unrecognized arguments: " + join(extras, " "));
  return result;
}

}  // namespace vove
