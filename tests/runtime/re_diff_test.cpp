// The regular-expression engine against python3's re on generated patterns and
// texts: spans of every group for all matches, anchored matches, full
// matches, splits, substitutions and their counts.
//
// The generator stays inside the common ground of the two engines (see
// re_gen.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "re_gen.h"

namespace {

namespace re = vove::re;
using zt_re::Gen;
using zt_re::hex;

// Flattens a match into start,end pairs, group 0 first, in the form that sp() in kMatchScript
// prints. A group that took no part reads -1,-1 there, so "(a)|b" on "b" gives "0,1,-1,-1".
std::string spans_text(const re::Match& m) {
  std::string s;
  for (std::size_t i = 0; i < m.spans.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(m.spans[i]);
  }
  return s;
}

// Builds the line kMatchScript prints for the same case, so that the two can be compared as plain
// strings. For pattern "a" and text "aba" it is "[0,1|2,3]F-M0,1": all matches, no full match, and
// a match at the start. A pattern that does not compile gives a bare "E".
std::string ours(const std::string& pattern, int flags, const std::vector<std::string>& texts) {
  const re::Regex* r;
  try {
    r = &re::compile(pattern, flags);
  } catch (const vove::PyErr&) {
    return "E";
  }
  std::string out;
  for (const std::string& t : texts) {
    // Python's spans count code points, not bytes, so positions are compared in this form: in "éa"
    // the "a" is at 1,2 although it is the third byte.
    std::vector<std::uint32_t> cps = vove::to_u32(t);
    std::string it, in_place;
    for (const re::Match& m : r->finditer(cps)) {
      if (!it.empty()) it += '|';
      it += spans_text(m);
    }
    // The UTF-8 form matches the text in place and builds group texts late:
    // the same spans, and the texts of those spans.
    for (const re::Match& m : r->finditer(t)) {
      if (!in_place.empty()) in_place += '|';
      in_place += spans_text(m);
      for (std::size_t g = 0; 2 * g < m.spans.size(); ++g) {
        const std::int64_t s = m.spans[2 * g], e = m.spans[2 * g + 1];
        // A negative start marks a group that took no part, and its text is expected to be empty.
        const std::string want = s < 0 ? std::string() : vove::from_u32(cps, s, e);
        if (m.group(static_cast<int>(g)) != want) in_place += "(text of group " + std::to_string(g) + " differs)";
      }
    }
    // Any disagreement between the two forms is written into the answer itself. That string can no
    // longer equal Python's line, so the case fails and the message shows both.
    if (in_place != it) it += " but in place " + in_place;
    // The last argument asks for a match that ends at the end of the text, the counterpart of
    // fullmatch; with false it is the counterpart of match.
    re::Match fm = r->match_at(cps, 0, false, true);
    re::Match mm = r->match_at(cps, 0, false, false);
    if (!out.empty()) out += " ";
    out += "[" + it + "]F" + (fm.matched ? spans_text(fm) : "-") + "M" + (mm.matched ? spans_text(mm) : "-");
  }
  return out;
}

// Pattern and texts travel as hex, since they may hold newlines, tabs or commas that would break
// the line format. The flags go to re.compile as a bare number, so the engine's flag constants
// must have Python's values. A refused pattern still prints exactly one line, which keeps answers
// and cases in step.
const char* const kMatchScript = R"PY(
import sys, re
def sp(m, n):
    return ",".join("%d,%d" % m.span(i) for i in range(n + 1))
for line in sys.stdin:
    p, f, ts = line.rstrip("\n").split("\t")
    p = bytes.fromhex(p).decode()
    texts = [bytes.fromhex(x).decode() for x in ts.split(",")]
    try:
        r = re.compile(p, int(f))
    except Exception as e:
        print("E", type(e).__name__, str(e).replace("\n", " "))
        continue
    out = []
    for t in texts:
        it = "|".join(sp(m, r.groups) for m in r.finditer(t))
        fm = r.fullmatch(t)
        mm = r.match(t)
        out.append("[%s]F%sM%s" % (it, sp(fm, r.groups) if fm else "-", sp(mm, r.groups) if mm else "-"))
    print(" ".join(out))
)PY";

std::vector<std::string> run_python(const char* script, const std::string& input, std::size_t lines_expected) {
  // Should python3 exit before reading all its input, a write to the closed pipe then returns an
  // error instead of ending the test process. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  zt::CmdOptions opt;
  opt.stdin_data = input;
  opt.timeout_ms = 240000;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    // A last line without a newline is still taken.
    if (nl == std::string::npos) nl = r.out.size();
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(lines.size(), lines_expected) << r.err;
  // Callers index the answers by case number, so the size must hold even after a failed count;
  // missing answers become empty strings, which match no case.
  lines.resize(lines_expected);
  return lines;
}

// Zero stands three times among ten entries, so about a third of the cases run without flags.
const int kFlagChoices[] = {0, 0, 0, re::IGNORECASE, re::MULTILINE, re::DOTALL, re::IGNORECASE | re::ASCII,
                            re::ASCII, re::MULTILINE | re::DOTALL, re::IGNORECASE | re::MULTILINE};

struct DiffCase {
  std::string pattern;
  int flags;
  std::vector<std::string> texts;
};

// One generator supplies every draw, so a seed fixes the whole list. Changing the order or number
// of draws here changes all the cases that follow.
std::vector<DiffCase> make_cases(std::uint64_t seed, int count, int texts_per) {
  Gen g(seed);
  std::vector<DiffCase> cases;
  for (int i = 0; i < count; ++i) {
    DiffCase c;
    c.pattern = g.pattern();
    c.flags = kFlagChoices[g.below(static_cast<int>(std::size(kFlagChoices)))];
    for (int k = 0; k < texts_per; ++k) c.texts.push_back(g.text());
    cases.push_back(std::move(c));
  }
  return cases;
}

// Pattern "a", no flags and the texts "b" and newline give 61, 0 and "62,0a", separated by tabs.
std::string case_line(const DiffCase& c) {
  std::string line = hex(c.pattern) + "\t" + std::to_string(c.flags) + "\t";
  for (std::size_t k = 0; k < c.texts.size(); ++k) {
    if (k) line += ',';
    line += hex(c.texts[k]);
  }
  return line + "\n";
}

void check_against_python(const std::vector<DiffCase>& cases) {
  const int count = static_cast<int>(cases.size());
  std::string input;
  for (const DiffCase& c : cases) input += case_line(c);
  std::vector<std::string> want = run_python(kMatchScript, input, cases.size());
  int errors_both = 0, shown = 0, bad = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string got = ours(cases[i].pattern, cases[i].flags, cases[i].texts);
    // Python's error line also carries the exception's type and message, so only its first letter
    // is compared. An answer with matches starts with "[", so the two cannot be confused.
    if (got == "E" && want[i].rfind("E", 0) == 0) {
      // Refusal by both counts as agreement but tests no matching, hence the limit at the end:
      // with 3000 cases at most 60 may go this way.
      ++errors_both;
      continue;
    }
    if (got == want[i]) continue;
    ++bad;
    // Only the first 15 differences are printed in full, while bad counts them all.
    if (shown++ < 15) {
      std::string texts;
      for (const auto& t : cases[i].texts) texts += vove::str_repr(t) + " ";
      ADD_FAILURE() << "pattern " << vove::str_repr(cases[i].pattern) << " flags " << cases[i].flags
                    << "\n texts " << texts << "\n python " << want[i] << "\n ours   " << got;
    }
  }
  EXPECT_EQ(bad, 0);
  // The generator is meant to produce valid patterns.
  EXPECT_LT(errors_both, count / 50 + 1);
}

// Each of these tests compares 18000 pattern and text pairs in its own python3 run, with its own
// time limit.
TEST(ReDiff, SpansOfAllMatchesAgreeWithPython1) { check_against_python(make_cases(1, 3000, 6)); }
TEST(ReDiff, SpansOfAllMatchesAgreeWithPython2) { check_against_python(make_cases(2, 3000, 6)); }
TEST(ReDiff, SpansOfAllMatchesAgreeWithPython3) { check_against_python(make_cases(3, 3000, 6)); }

// Alternations of up to 400 branches: each branch's choice is kept only when
// the code point at hand can begin a later branch, and past a few distinct
// wide members that filter lets every wide code point through.
TEST(ReDiff, LongAlternationsAgreeWithPython) {
  Gen g(41);
  std::vector<DiffCase> cases;
  for (int i = 0; i < 300; ++i) {
    DiffCase c;
    // A branch that the engine refuses after as many groups as come before it
    // (a bad range, a reference that a following digit turns into a group yet
    // to come) is drawn again.
    c.pattern = g.many_branches(8 + g.below(400), [](const std::string& b, int groups_before) {
      // Empty groups stand in for the earlier ones, so that group numbers in the branch keep their
      // meaning: after two groups, "\2b" is tried as "()()\2b".
      std::string before;
      for (int k = 0; k < groups_before; ++k) before += "()";
      try {
        re::Regex r(before + b);
        return true;
      } catch (const vove::PyErr&) {
        return false;
      }
    });
    c.flags = kFlagChoices[g.below(static_cast<int>(std::size(kFlagChoices)))];
    for (int k = 0; k < 8; ++k) c.texts.push_back(g.text());
    cases.push_back(std::move(c));
  }
  check_against_python(cases);
}

// Answers with six fields: the full substitution, its count, the substitution limited to one, both
// splits and findall. Where findall gives tuples only the first group is kept, and None from a
// split becomes empty text. Stripping just the newline keeps the last field when the text is
// empty.
const char* const kSubScript = R"PY(
import sys, re
for line in sys.stdin:
    p, f, repl, t = line.rstrip("\n").split("\t")
    p = bytes.fromhex(p).decode()
    repl = bytes.fromhex(repl).decode()
    t = bytes.fromhex(t).decode()
    try:
        r = re.compile(p, int(f))
        s, made = r.subn(repl, t)
        s1 = r.sub(repl, t, count=1)
        parts = r.split(t)
        parts2 = r.split(t, maxsplit=2)
        fa = r.findall(t)
        fa = [x[0] if isinstance(x, tuple) else x for x in fa]
    except Exception as e:
        print("E", type(e).__name__, str(e).replace("\n", " "))
        continue
    enc = lambda xs: "/".join("" if x is None else x.encode().hex() for x in xs)
    print("%s %d %s %s %s %s" % (s.encode().hex(), made, s1.encode().hex(), enc(parts), enc(parts2), enc(fa)))
)PY";

TEST(ReDiff, SubSubnSplitAndFindallAgreeWithPython) {
  Gen g(77);
  // Templates that name group 1 are also paired with patterns that have no group; Python raises an
  // error there, and the engine has to as well. In a template "\0" is the NUL character, while
  // "\g<0>" is the whole match.
  const char* const templates[] = {"-", "<\\g<0>>", "[\\1]", "\\g<1>\\g<1>", "x\\n", "", "\\\\", "{\\0}"};
  struct Sub {
    DiffCase c;
    std::string repl;
  };
  std::vector<Sub> subs;
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    Sub s;
    s.c.pattern = g.pattern();
    s.c.flags = kFlagChoices[g.below(static_cast<int>(std::size(kFlagChoices)))];
    s.c.texts.push_back(g.text());
    s.repl = templates[g.below(static_cast<int>(std::size(templates)))];
    input += hex(s.c.pattern) + "\t" + std::to_string(s.c.flags) + "\t" + hex(s.repl) + "\t" +
             hex(s.c.texts[0]) + "\n";
    subs.push_back(std::move(s));
  }
  std::vector<std::string> want = run_python(kSubScript, input, subs.size());
  // Mirrors enc in kSubScript: "a" followed by an empty string gives "61/".
  auto enc = [](const std::vector<std::string>& xs) {
    std::string out;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (i) out += '/';
      out += hex(xs[i]);
    }
    return out;
  };
  int shown = 0, bad = 0;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const Sub& s = subs[i];
    std::string got;
    try {
      const re::Regex& r = re::compile(s.c.pattern, s.c.flags);
      const std::string& t = s.c.texts[0];
      // A limit of 0 means no limit, as in Python, for the substitutions and the splits alike.
      auto [all, made] = r.subn(s.repl, t, 0);
      got = hex(all) + " " + std::to_string(made) + " " + hex(r.sub(s.repl, t, 1)) + " " + enc(r.split(t, 0)) + " " +
            enc(r.split(t, 2)) + " " + enc(r.findall(t));
    } catch (const vove::PyErr&) {
      got = "E";
    }
    // The hex is in lower case, so a leading capital E can only be an error line.
    if (got == want[i] || (got == "E" && want[i].rfind("E", 0) == 0)) continue;
    ++bad;
    if (shown++ < 15)
      ADD_FAILURE() << "pattern " << vove::str_repr(s.c.pattern) << " flags " << s.c.flags << " repl "
                    << vove::str_repr(s.repl) << " text " << vove::str_repr(s.c.texts[0]) << "\n python "
                    << want[i] << "\n ours   " << got;
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
