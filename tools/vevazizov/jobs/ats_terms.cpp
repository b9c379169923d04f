// roduvi-resume/ats: the term catalogue, its compiled forms and the search
// for mentions. A posting of megabytes against a catalogue of thousands of
// forms must stay linear, so the span finder only tries a form where the
// text holds the form's first letters at the start of a word.
#include <algorithm>
#include <climits>
#include <unordered_map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/ats_chars.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_resume {

using vove::Val;

namespace {

// Loads the term catalogue from JSON, turns each form into a small pattern and finds where a text
// mentions the terms. load_terms passes the form texts to form_regex; find_spans takes a trie over
// the patterns' leading letters from index_of, walks the text for candidate starts and lets
// match_at confirm them. Overlapping hits are settled longest first, and term_present then judges
// one term from the spans that remain. The index is shared static state with pointers into the
// term vector, so that vector must stay in place while the index is used. Bad catalogue data
// raises Python-style errors.
vove::PyErr type_error(const std::string& m) { return vove::PyErr("TypeError", m); }

bool is_falsy_scalar(const Val& v) {
  return v.kind == Val::NONE || (v.kind == Val::BOOL && !v.b) || (v.kind == Val::INT && v.s.empty() && v.i == 0) ||
         (v.kind == Val::FLOAT && v.f == 0.0);
}

// Counting starts at 1, which leaves 0 to mark a term that load_terms did not number; index_of
// relies on that to decide whether it may cache.
std::uint64_t next_serial() {
  static std::uint64_t n = 0;
  return ++n;
}

}  // namespace

std::vector<Val> piter(const Val& v) {
  if (v.kind == Val::NONE) throw type_error("'NoneType' object is not iterable");
  return vove::iter(v);
}

std::vector<Term> load_terms(const std::string& path, const Val& extra) {
  std::vector<std::string> files = {path};
  if (vove::truthy(extra)) files.push_back(vove::pystr(extra));
  std::vector<Term> out;
  for (const std::string& file : files) {
    const Val doc = vove::loads(vove::read_text(file, false, false));
    for (const Val& item : piter(vove::dget(doc, "terms", Val::list()))) {
      if (!item.is_dict())
        throw type_error(std::string(vove::type_name(item)) + " indices must be integers or slices, not str");
      const Val* name = item.d->get("term");
      if (!name) throw vove::PyErr("KeyError", "'term'");
      if (!name->is_str()) throw type_error(std::string("a term name must be text, got ") + vove::type_name(*name));
      Term t;
      t.name = name->s;
      const Val m = vove::dget(item, "match", Val("wording"));
      t.match = m.is_str() ? m.s : vove::pystr(m);
      // Texts under "case" are compared as exact strings with the form texts below, so a form
      // becomes case-sensitive only if it is spelled the same way in both lists.
      std::set<std::string> cased;
      const Val cs = vove::dget(item, "case", Val::list());
      if (cs.is_list()) {
        for (const Val& c : *cs.l) {
          if (c.is_str()) cased.insert(c.s);
          else if (c.is_list() || c.is_dict())
            throw type_error(std::string("unhashable type: '") + vove::type_name(c) + "'");
        }
      } else {
        for (const Val& c : piter(cs)) cased.insert(vove::pystr(c));
      }
      const Val* forms = item.d->get("forms");
      if (!forms) throw vove::PyErr("KeyError", "'forms'");
      for (const Val& f : piter(*forms)) {
        if (f.is_list() || f.is_dict()) throw type_error(std::string("unhashable type: '") + vove::type_name(f) + "'");
        if (f.is_str()) {
          t.forms.push_back(form_regex(f.s, cased.count(f.s) > 0));
        } else if (is_falsy_scalar(f)) {
          // A null, false or zero form becomes the empty form. Its pattern has no letters, so
          // find_spans tries it along the whole text instead of at candidates.
          t.forms.push_back(form_regex("", false));
        } else {
          throw vove::PyErr("AttributeError",
                            std::string("'") + vove::type_name(f) + "' object has no attribute 'replace'");
        }
      }
      t.serial = next_serial();
      out.push_back(std::move(t));
    }
  }
  return out;
}

// Turns a form into (kind, character) pairs plus a rule for its ending. L must match its
// character, W takes a run of whitespace, H an optional hyphen or blank. Ending 0 allows no
// suffix, 1 allows s or es, 2 the wider list in ending_at. The text is kept as given because
// term_present looks it up among the posting's forms.
Form form_regex(const std::string& text, bool case_sensitive) {
  Form f;
  f.text = text;
  f.case_sensitive = case_sensitive;
  const std::u32string U = quote_norm(to_u(text));
  std::vector<std::pair<char, char32_t>> el;
  for (char32_t c : U) el.emplace_back(c == U' ' ? 'W' : c == U'-' ? 'H' : 'L', c);
  std::u32string V = U;
  if (!V.empty() && V.back() == U'\n') V.pop_back();
  const bool simple = V.size() >= 4 && std::all_of(V.begin(), V.end(), [](char32_t c) { return c >= 'a' && c <= 'z'; });
  if (simple) {
    f.ending = 2;
    std::u32string stem = U;
    const bool s_end = ends_with(U, U"s") && !ends_with(U, U"ss");
    // The final e or single s goes so that the stem fits the inflected words: "manage" becomes
    // "manag" and matches manage, manages, managed and managing, while "process" keeps its double
    // s.
    if (ends_with(U, U"e") || s_end) stem.pop_back();
    for (char32_t c : stem) f.pattern.emplace_back('L', c);
  } else if (U.size() >= 3 && U.back() == U's' && is_letter(U[U.size() - 2])) {
    // The plural s is cut and made optional: "APIs" is stored as "API" with ending 1, so it finds
    // both API and APIs.
    f.pattern.assign(el.begin(), el.end() - 1);
    f.ending = 1;
  } else {
    f.pattern = el;
    // A form that ends in a letter may take a plural; one that ends in a sign or digit, such as
    // "C++", must match as it stands.
    f.ending = (!U.empty() && is_letter(U.back())) ? 1 : 0;
  }
  return f;
}

namespace {

// Decides what counts as part of a word beside a match. The signs #, + and _ count, so "C" is not
// found inside "C#" or "C++". The case-sensitive test looks at the raw ASCII character, the other
// at its ckey.
bool term_word(char32_t c, bool cs) {
  if (cs) return (c < 0x80) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '+' || c == '_');
  const std::uint32_t k = ckey(c);
  return (k >= '0' && k <= '9') || (k >= 'a' && k <= 'z') || k == '#' || k == '+' || k == '_';
}

bool same(char32_t a, char32_t b, bool cs) { return cs ? a == b : (a == b || ckey(a) == ckey(b)); }

// The end of the suffix placed at j, or -1.
long long suffix_end(const Form& f, const std::u32string& t, std::size_t j, const char* suf, std::size_t start,
                     bool no_empty) {
  std::size_t e = j;
  for (const char* p = suf; *p; ++p, ++e)
    if (e >= t.size() || !same(t[e], static_cast<char32_t>(*p), f.case_sensitive)) return -1;
  if (e < t.size() && term_word(t[e], f.case_sensitive)) return -1;
  if (no_empty && e <= start) return -1;
  return static_cast<long long>(e);
}

long long ending_at(const Form& f, const std::u32string& t, std::size_t j, std::size_t start, bool no_empty) {
  long long e = -1;
  if (f.ending == 1) {
    for (const char* s : {"s", "es"})
      if ((e = suffix_end(f, t, j, s, start, no_empty)) >= 0) return e;
  } else if (f.ending == 2) {
    for (const char* s : {"e", "s", "es", "ed", "ing"})
      if ((e = suffix_end(f, t, j, s, start, no_empty)) >= 0) return e;
    // One extra letter may stand between the stem and ed or ing, which lets "plan" match "planned"
    // and "planning": j is on the second n, and the suffix is tried at j + 1.
    if (j < t.size()) {
      const std::uint32_t k = f.case_sensitive ? t[j] : ckey(t[j]);
      if (k >= 'a' && k <= 'z')
        for (const char* s : {"ed", "ing"})
          if ((e = suffix_end(f, t, j + 1, s, start, no_empty)) >= 0) return e;
    }
  }
  if (j < t.size() && term_word(t[j], f.case_sensitive)) return -1;
  if (no_empty && j == start) return -1;
  return static_cast<long long>(j);
}

}  // namespace

// Returns the end of a match that begins exactly at start, or -1. The character before start must
// not belong to a word. no_empty refuses a match of zero length, which find_spans needs to move on
// after an empty hit.
long long match_at(const Form& f, const std::u32string& t, std::size_t start, bool no_empty) {
  const std::size_t n = t.size();
  if (start > 0 && term_word(t[start - 1], f.case_sensitive)) return -1;
  // Depth-first search with an explicit stack of open choices: a 'W' keeps
  // the next shorter run end to try, an 'H' the position without its
  // hyphen or blank.
  struct Choice {
    std::size_t k, j, next;
  };
  std::vector<Choice> stack;
  const auto& P = f.pattern;
  std::size_t k = 0, j = start;
  for (;;) {
    bool ok = true;
    while (k < P.size()) {
      const char kind = P[k].first;
      if (kind == 'L') {
        if (j < n && same(t[j], P[k].second, f.case_sensitive)) {
          ++j;
          ++k;
          continue;
        }
        ok = false;
        break;
      }
      if (kind == 'W') {
        if (j < n && is_ws(t[j])) {
          std::size_t r = j;
          while (r < n && is_ws(t[r])) ++r;
          // A run from 4 to 7 is first taken whole; the stack then offers the ends 6 and 5, but
          // not 4, since a W needs one whitespace character.
          if (r - 1 > j) stack.push_back({k, j, r - 1});
          j = r;
          ++k;
          continue;
        }
        ok = false;
        break;
      }
      // Taking the separator is tried first and skipping it is kept for later; where there is
      // none, nothing is consumed. So "front-end" fits "front end" and "frontend" alike.
      if (j < n && (t[j] == U'-' || is_ws(t[j]))) {
        stack.push_back({k, j, j});
        ++j;
      }
      ++k;
    }
    if (ok) {
      const long long e = ending_at(f, t, j, start, no_empty);
      if (e >= 0) return e;
    }
    if (stack.empty()) return -1;
    Choice& c = stack.back();
    k = c.k + 1;
    j = c.next;
    if (P[c.k].first == 'W' && c.next - 1 > c.j) --c.next;
    else stack.pop_back();
  }
}

namespace {

std::string span_text(const std::u32string& t, std::uint64_t start, std::uint64_t end) {
  if (start >= end || start >= t.size()) return "";
  return to_s(t.substr(start, std::min<std::uint64_t>(end, t.size()) - start));
}

// Which forms can start where, for one catalogue: a trie over the case
// keys of each form's leading literals, so a position is tried only for the
// forms whose leading letters the text holds there. Forms that do not start
// with a literal are tried everywhere.
struct FormIndex {
  std::vector<std::pair<int, const Form*>> forms;  // (term, form) by form id
  // Node 0 is the root. Keys are folded by ckey even for case-sensitive forms; match_at settles
  // the exact case later.
  std::unordered_map<std::uint64_t, std::uint32_t> edges;  // (node, key) -> child
  std::vector<std::vector<int>> ends;                      // node -> form ids
  std::vector<int> everywhere;
};

std::uint64_t edge_key(std::uint32_t node, std::uint32_t k) { return (static_cast<std::uint64_t>(node) << 32) | k; }

void build_index(FormIndex& ix, const std::vector<Term>& terms) {
  ix = FormIndex();
  ix.ends.emplace_back();
  for (std::size_t t = 0; t < terms.size(); ++t)
    for (const Form& f : terms[t].forms) {
      const int id = static_cast<int>(ix.forms.size());
      // Stores the address of the form inside terms, so the index is valid only as long as the
      // vector keeps its elements where they are.
      ix.forms.emplace_back(static_cast<int>(t), &f);
      std::uint32_t node = 0;
      std::size_t depth = 0;
      // Stops at the first W or H and at depth 64, and leaves the rest of the pattern to match_at:
      // "unit test" is filed under "unit".
      for (; depth < f.pattern.size() && depth < 64 && f.pattern[depth].first == 'L'; ++depth) {
        const auto [it, added] =
            ix.edges.emplace(edge_key(node, ckey(f.pattern[depth].second)), static_cast<std::uint32_t>(ix.ends.size()));
        if (added) ix.ends.emplace_back();
        node = it->second;
      }
      if (depth == 0) ix.everywhere.push_back(id);
      else ix.ends[node].push_back(id);
    }
}

const FormIndex& index_of(const std::vector<Term>& terms) {
  struct Cache {
    const Term* data = nullptr;
    std::size_t size = 0;
    std::uint64_t first = 0, last = 0;
    FormIndex ix;
  };
  static Cache cache;
  static FormIndex scratch;
  // Terms without serials cannot be told from changed terms at the same address, so their index is
  // built anew on each call.
  const bool loaded = !terms.empty() && terms.front().serial != 0 && terms.back().serial != 0;
  if (!loaded) {
    build_index(scratch, terms);
    return scratch;
  }
  // Address and size alone could fit a new catalogue that reuses freed memory; the serials tell
  // the two loads apart, as next_serial does not repeat a number.
  if (cache.data != terms.data() || cache.size != terms.size() || cache.first != terms.front().serial ||
      cache.last != terms.back().serial) {
    build_index(cache.ix, terms);
    cache.data = terms.data();
    cache.size = terms.size();
    cache.first = terms.front().serial;
    cache.last = terms.back().serial;
  }
  return cache.ix;
}

}  // namespace

std::vector<Span> find_spans(const std::u32string& text, const std::vector<Term>& terms) {
  // quote_norm replaces one code point by one, so positions found in N are valid in the caller's
  // text.
  const std::u32string N = quote_norm(text);
  const std::size_t n = N.size();
  const FormIndex& ix = index_of(terms);
  // Candidate (form id, position) pairs: a match needs the form's first
  // letters there, and no term-word character before it.
  std::vector<std::pair<int, std::uint32_t>> cands;
  if (!ix.edges.empty()) {
    std::vector<std::uint32_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = ckey(N[i]);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && term_word(N[i - 1], true)) continue;
      std::uint32_t node = 0;
      for (std::size_t j = i; j < n; ++j) {
        const auto it = ix.edges.find(edge_key(node, keys[j]));
        if (it == ix.edges.end()) break;
        node = it->second;
        for (int id : ix.ends[node]) cands.emplace_back(id, static_cast<std::uint32_t>(i));
      }
    }
    // Groups the candidates by form with positions rising. The merge below and the skip over
    // starts before g depend on this order.
    std::sort(cands.begin(), cands.end());
  }
  std::vector<Span> rec;
  auto record = [&](int id, std::size_t h, long long e) {
    rec.push_back({h, static_cast<std::uint64_t>(e), ix.forms[id].first, ix.forms[id].second->text});
  };
  std::size_t ci = 0, ei = 0;
  while (ci < cands.size() || ei < ix.everywhere.size()) {
    // Both queues run in rising form id and INT32_MAX marks an exhausted one, so forms are handled
    // in catalogue order.
    const int next_c = ci < cands.size() ? cands[ci].first : INT32_MAX;
    const int next_e = ei < ix.everywhere.size() ? ix.everywhere[ei] : INT32_MAX;
    if (next_e < next_c) {
      // A form that may match empty or begin with a blank: every position.
      const Form& f = *ix.forms[next_e].second;
      std::size_t g = 0;
      bool prev_empty = false;
      for (;;) {
        long long e = -1;
        std::size_t h = g;
        // After an empty match g stays put, so an empty match at g is refused; without that the
        // loop would find the same one for ever. h runs up to n itself, as an empty form can match
        // at the very end.
        for (; h <= n; ++h)
          if ((e = match_at(f, N, h, h == g && prev_empty)) >= 0) break;
        if (e < 0) break;
        record(next_e, h, e);
        prev_empty = static_cast<std::size_t>(e) == h;
        g = static_cast<std::size_t>(e);
      }
      ++ei;
      continue;
    }
    // A form that starts with a literal: only where the text holds its
    // leading letters, and every match it makes is at least one code point.
    const Form& f = *ix.forms[next_c].second;
    std::size_t g = 0;
    for (; ci < cands.size() && cands[ci].first == next_c; ++ci) {
      const std::size_t h = cands[ci].second;
      if (h < g) continue;
      const long long e = match_at(f, N, h, false);
      if (e < 0) continue;
      record(next_c, h, e);
      g = static_cast<std::size_t>(e);
    }
  }
  // Longest first, so a long mention is placed before the shorter ones inside it. Ties go to the
  // earlier start, then to the lower term, and the stable sort keeps form order after that.
  std::stable_sort(rec.begin(), rec.end(), [](const Span& a, const Span& b) {
    const std::uint64_t la = a.end - a.start, lb = b.end - b.start;
    if (la != lb) return la > lb;
    if (a.start != b.start) return a.start < b.start;
    return a.term < b.term;
  });
  // Kept non-empty spans never overlap one another, so the one with the
  // largest start below a new span's end is the only one that can reach it.
  std::map<std::uint64_t, std::uint64_t> full;
  std::set<std::uint64_t> empties;
  std::vector<Span> kept;
  for (Span& s : rec) {
    bool overlap = false;
    // With "machine learning" kept at 0 to 16, "learning" at 8 to 16 looks up 16, steps back to
    // the span that starts at 0 and is dropped because 8 < 16. An empty span at the edge of a kept
    // one stays.
    auto it = full.lower_bound(s.end);
    if (it != full.begin()) {
      --it;
      overlap = it->first < s.end && s.start < it->second;
    }
    if (!overlap && s.end > s.start) {
      auto e = empties.upper_bound(s.start);
      overlap = e != empties.end() && *e < s.end;
    }
    if (overlap) continue;
    if (s.end > s.start) full[s.start] = s.end;
    else empties.insert(s.start);
    kept.push_back(std::move(s));
  }
  // Restores reading order, so term_present can take a term's first span as its first mention.
  std::stable_sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.term < b.term;
  });
  return kept;
}

// Answers no, yes or reword, with the words found. index must be the term's position in the vector
// given to find_spans. For a "meaning" term one mention is enough; otherwise a form that the
// posting uses must occur in one of the mentions, and if none does, the answer is reword with the
// first mention.
std::pair<std::string, Val> term_present(const Term& term, int index, const std::vector<Span>& spans,
                                         const std::set<std::string>& posting_forms, const std::u32string& text) {
  std::vector<const Span*> mine;
  for (const Span& s : spans)
    if (s.term == index) mine.push_back(&s);
  if (mine.empty()) return {"no", Val()};
  if (term.match == "meaning") return {"yes", Val(span_text(text, mine[0]->start, mine[0]->end))};
  std::vector<const Form*> pf;
  for (const Form& f : term.forms)
    if (posting_forms.count(f.text)) pf.push_back(&f);
  for (const Span* s : mine) {
    if (s->start >= s->end || s->start >= text.size()) {
      // An empty slice: a form can still match it empty.
      for (const Form* f : pf)
        if (match_at(*f, std::u32string(), 0, false) >= 0) return {"yes", Val("")};
      continue;
    }
    const std::u32string S = text.substr(s->start, std::min<std::uint64_t>(s->end, text.size()) - s->start);
    for (const Form* f : pf)
      for (std::size_t i = 0; i <= S.size(); ++i)
        if (match_at(*f, S, i, false) >= 0) return {"yes", Val(to_s(S))};
  }
  return {"reword", Val(span_text(text, mine[0]->start, mine[0]->end))};
}

}  // namespace vevazizov::roduvi_resume
