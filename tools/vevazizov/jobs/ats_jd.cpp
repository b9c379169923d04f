// roduvi-resume/ats: reading a job posting into requirement lines, each with
// the catalogue terms it names, grouped so that "AWS or Azure" asks for one
// thing and "SQL and Excel" for two.
#include <algorithm>

#include "tools/vevazizov/jobs/ats_chars.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_resume {

namespace {

// One row of the heading table: a section kind and the phrases that announce it. Phrases are lower
// case with straight apostrophes, because head_kind compares them with a lowered, quote-normalized
// key.
struct KindWords {
  const char* kind;
  std::vector<std::u32string> words;
};

// Row order is part of the meaning, since head_kind stops at the first phrase that matches.
// "preferred qualifications" also ends with "qualifications" from the must row, and "about the
// role" ends with "the role"; the earlier rows claim them.
const std::vector<KindWords>& jd_kinds() {
  static const std::vector<KindWords> table = {
      {"ignore",
       {U"about the job", U"about the role", U"about us", U"about the team", U"about the company", U"benefits",
        U"salary", U"compensation", U"pay range", U"equal opportunity", U"perks", U"location", U"how to apply"}},
      {"preferred",
       {U"preferred", U"preferred qualifications", U"nice to have", U"nice-to-have", U"bonus points", U"bonus",
        U"pluses", U"ideally", U"it would be great if"}},
      {"must",
       {U"minimum qualifications", U"basic qualifications", U"required qualifications", U"requirements", U"required",
        U"what you'll need", U"what you need", U"what we're looking for", U"must have", U"must-have",
        U"qualifications", U"who you are", U"you have", U"you will need"}},
      {"responsibilities",
       {U"responsibilities", U"what you'll do", U"what you will do", U"your role", U"the role", U"duties",
        U"day to day", U"in this role"}},
  };
  return table;
}

// Words that may stand between two terms without separating them. "e.g." carries its own periods
// because only_filler rejects a bare one.
const std::vector<std::u32string>& filler_words() {
  static const std::vector<std::u32string> w = {U"and/or", U"and",     U"or",   U"e.g.",   U"eg",    U"such as",
                                                U"either", U"including", U"like", U"one of", U"any of"};
  return w;
}

// The subset of filler_words that offers alternatives. groups_of looks for these only in a gap
// that only_filler has accepted, so a new choice word has to be added to both lists to have an
// effect there.
const std::vector<std::u32string>& choice_words() {
  static const std::vector<std::u32string> w = {U"or",     U"e.g.",   U"eg",     U"such as",
                                                U"either", U"and/or", U"one of", U"any of"};
  return w;
}

bool word_char(char32_t c) { return c == U'_' || is_letnum(c); }

// The word w at position i, compared by case key, not followed by a word
// character.
bool word_at(const std::u32string& gap, std::size_t i, const std::u32string& w) {
  // Only the right edge is tested here. Both callers test the character before i, which keeps the
  // "or" inside "for" from counting.
  if (i + w.size() > gap.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k)
    if (ckey(gap[i + k]) != ckey(w[k])) return false;
  const std::size_t e = i + w.size();
  return e == gap.size() || !word_char(gap[e]);
}

// Collects neighbouring spans into runs and turns each run into groups. "Python, Java or Go" is
// one run with a choice word in it, so it gives one group of three; "SQL and Excel" gives two
// groups of one. Spans must be in text order, since a gap runs from one end to the next start.
std::vector<Group> groups_of(const std::u32string& line, const std::vector<Span>& spans) {
  std::vector<Group> out;
  if (spans.empty()) return out;
  auto close = [&](const std::vector<const Span*>& run, bool choice_gap) {
    std::vector<int> ids;
    for (const Span* s : run)
      if (std::find(ids.begin(), ids.end(), s->term) == ids.end()) ids.push_back(s->term);
    // Repeats of a term were dropped above, so "AWS or AWS" has one id left and becomes a plain
    // group, not a choice.
    if (ids.size() >= 2 && choice_gap) {
      out.push_back({true, ids});
    } else {
      for (int id : ids) out.push_back({false, {id}});
    }
  };
  std::vector<const Span*> run = {&spans[0]};
  bool choice_gap = false;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const std::uint64_t a = spans[i - 1].end, b = spans[i].start;
    // Touching or overlapping spans give an empty gap, which counts as filler and keeps the run
    // going. The test against line.size() keeps substr from throwing.
    const std::u32string gap = (a < b && a <= line.size()) ? line.substr(a, std::min<std::uint64_t>(b, line.size()) - a)
                                                           : std::u32string();
    if (only_filler(gap)) {
      run.push_back(&spans[i]);
      choice_gap = choice_gap || has_choice_word(gap);
    } else {
      close(run, choice_gap);
      run = {&spans[i]};
      choice_gap = false;
    }
  }
  // The loop closes a run only on meeting the next one, so the last is closed here.
  close(run, choice_gap);
  return out;
}

}  // namespace

bool only_filler(const std::u32string& gap) {
  std::size_t i = 0;
  while (i < gap.size()) {
    if (i == 0 || !word_char(gap[i - 1])) {
      bool skipped = false;
      for (const auto& w : filler_words())
        if (word_at(gap, i, w)) {
          i += w.size();
          skipped = true;
          break;
        }
      if (skipped) continue;
    }
    const char32_t c = gap[i];
    // A period is not accepted, so "SQL. Excel" breaks the run at the sentence end.
    if (!(is_ws(c) || c == U'(' || c == U')' || c == U',' || c == U'/' || c == U';')) return false;
    ++i;
  }
  return true;
}

bool has_choice_word(const std::u32string& gap) {
  for (std::size_t i = 0; i < gap.size(); ++i) {
    if (i > 0 && word_char(gap[i - 1])) continue;
    for (const auto& w : choice_words())
      if (word_at(gap, i, w)) return true;
  }
  return false;
}

std::vector<Group> line_groups(const std::u32string& line, const std::vector<Term>& terms) {
  return groups_of(line, find_spans(line, terms));
}

// Takes the text before the first colon, or the whole line, as the key and looks for a known
// phrase equal to it, at its start or at its end. "Requirements: SQL, Python" gives kind "must"
// and rest "SQL, Python". On false, kind is untouched but rest may have been overwritten.
bool head_kind(const std::u32string& line, std::string& kind, std::u32string& rest) {
  std::u32string t = ustrip(quote_norm(line));
  t = ustrip(strip_hashes(t));
  t = ustrip(ustrip_c(t, U"*", true, true));
  std::u32string key;
  const std::size_t colon = t.find(U':');
  rest.clear();
  if (colon != std::u32string::npos) {
    key = ulower(ustrip(t.substr(0, colon)));
    rest = ustrip(t.substr(colon + 1));
  } else {
    key = ulower(t);
  }
  if (key.empty() || usplit_ws(key).size() > 6) return false;
  key = ustrip_c(key, U".", false, true);
  for (const auto& row : jd_kinds())
    for (const auto& w : row.words)
      if (key == w || starts_with(key, w + U" ") || ends_with(key, U" " + w)) {
        // Without a colon a heading must have fewer than five words, so "Python and SQL are
        // required" stays a requirement line although it ends in "required".
        if (colon != std::u32string::npos || usplit_ws(key).size() < 5) {
          kind = row.kind;
          return true;
        }
        return false;
      }
  return false;
}

std::map<std::string, std::vector<std::u32string>> parse_jd(const std::u32string& posting) {
  std::map<std::string, std::vector<std::u32string>> by;
  // Creates all five entries up front, so a kind with no lines is still present as an empty list.
  for (const char* k : {"must", "preferred", "responsibilities", "ignore", "header"}) by[k];
  std::string current = "header";
  bool seen = false;
  for (const std::u32string& L : ulines(quote_norm(posting))) {
    const std::u32string s = ustrip(L);
    if (s.empty() || starts_with(s, U"<!--")) continue;
    std::string kind;
    std::u32string rest;
    if (head_kind(L, kind, rest)) {
      current = kind;
      seen = true;
      // Text after the heading's colon is the first line of the new section.
      if (!rest.empty()) by[current].push_back(rest);
      continue;
    }
    std::u32string b;
    const std::u32string item = bullet(L, b) ? ustrip(b) : s;
    if (!item.empty()) by[current].push_back(item);
  }
  // With no heading found, the lines all sit under "header", which requirements does not read;
  // they are moved to "must" so that they count.
  if (!seen) {
    by["must"] = by["header"];
    by["header"].clear();
  }
  return by;
}

// Responsibilities share the preferred list, after the preferred lines; each line's stored kind
// still tells them apart.
Reqs requirements(const std::u32string& posting, const std::vector<Term>& terms) {
  Reqs r;
  r.by_kind = parse_jd(posting);
  for (const char* kind : {"must", "preferred", "responsibilities"}) {
    std::vector<ReqLine>& list = std::string(kind) == "must" ? r.must : r.preferred;
    for (const std::u32string& line : r.by_kind[kind]) {
      const std::vector<Span> spans = find_spans(line, terms);
      for (const Span& s : spans) r.posting_forms[s.term].insert(s.form);
      // A line that names no known term is kept with empty groups; the scorer shows it but leaves
      // it out of the average.
      list.push_back({line, kind, groups_of(line, spans)});
    }
  }
  return r;
}

}  // namespace vevazizov::roduvi_resume
