// roduvi-resume/ats: the 0-100 match of a resume against a posting, with the
// formula that produced it, and its plain-text report.
#include <cmath>

#include "runtime/pysum.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/ats_chars.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_resume {

using vove::Val;

namespace {

// Python's sum() of floats: a running sum with a Neumaier correction.
double fsum_py(const std::vector<double>& xs) { return vove::py_sum(xs); }

// Rounds by printing x with n decimals and parsing the text back. Infinities and NaN are returned
// as they are, so the dereference only meets the text of a finite number.
double round_n(double x, int n) { return std::isfinite(x) ? *vove::parse_float(vove::fmt_f(x, n)) : x; }

// Compares by case key from position i and, unlike the posting reader's word_at, does not test
// what follows: "year" also matches the start of "years".
bool key_at(const std::u32string& t, std::size_t i, const std::u32string& w) {
  if (i + w.size() > t.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k)
    if (ckey(t[i + k]) != ckey(w[k])) return false;
  return true;
}

// May return t.size(); key_at and year_at both check their bounds, so callers can pass that on.
std::size_t skip_ws(const std::u32string& t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// The order is shared by the values and weights arrays in score and by LABELS in render; change
// them together.
constexpr const char* LETTERS[] = {"R", "P", "B", "S"};

}  // namespace

// The tiny addend lifts a total that floating point left just under a half: 72.4999999995 becomes
// 73. The cast truncates toward zero, so this is half up only for totals that are not negative.
long long half_up(double total) { return static_cast<long long>((total + 0.000000001) + 0.5); }

// Accepts four characters that begin with 19 or 20 and end in two decimal digits: "1987" and
// "2024" pass, "1899" does not.
bool year_at(const std::u32string& t, std::size_t i) {
  if (i + 3 >= t.size()) return false;
  const bool lead = (t[i] == U'1' && t[i + 1] == U'9') || (t[i] == U'2' && t[i + 1] == U'0');
  return lead && is_nd(t[i + 2]) && is_nd(t[i + 3]);
}

// Finds a year, a separator with optional spaces around it, then a second year or a word for
// today. "2019 - 2022" gives ("2019", "2022") and "2020 to Present" gives ("2020", "Present"),
// with the end spelled as in the text.
std::vector<std::pair<std::u32string, std::u32string>> year_ranges(const std::u32string& t) {
  std::vector<std::pair<std::u32string, std::u32string>> out;
  std::size_t p = 0;
  while (p < t.size()) {
    if (!year_at(t, p)) {
      ++p;
      continue;
    }
    const std::size_t after = skip_ws(t, p + 4);
    bool found = false;
    for (const std::u32string sep : {U"-", U"to", U"until", U"\u2013"}) {
      if (!key_at(t, after, sep)) continue;
      const std::size_t q = skip_ws(t, after + sep.size());
      if (year_at(t, q)) {
        out.emplace_back(t.substr(p, 4), t.substr(q, 4));
        // Continues after the end year, so it cannot also start a range: "2018-2020-2022" gives
        // just the first pair.
        p = q + 4;
        found = true;
        break;
      }
      for (const std::u32string w : {U"present", U"current", U"now", U"today"})
        if (key_at(t, q, w)) {
          out.emplace_back(t.substr(p, 4), t.substr(q, w.size()));
          p = q + w.size();
          found = true;
          break;
        }
      if (found) break;
    }
    if (!found) ++p;
  }
  return out;
}

// Adds up the ranges of the first "experience" section, each on its own, so overlapping jobs both
// count: 2018-2021 and 2020-2022 give 3 + 2 = 5.
double years_in(const Resume& resume, long long year) {
  std::u32string joined;
  for (const auto& s : resume.sections)
    if (s.first == "experience") {
      for (std::size_t i = 0; i < s.second.size(); ++i) joined += (i ? U"\n" : U"") + s.second[i];
      break;
    }
  double total = 0.0;
  for (const auto& [start, end] : year_ranges(joined)) {
    // An end that does not begin with a digit is one of the words for today and takes the caller's
    // year: with 2025, "2020 - now" counts 5.
    const long long e = vove::ucase::in(vove::ucase::DIGIT, end[0]) ? py_int_u(end) : year;
    const long long s = py_int_u(start);
    // A range written backwards counts as zero and does not reduce the sum.
    total += static_cast<double>(std::max(0LL, e - s));
  }
  return total;
}

// Collects each number followed by an optional plus, at least one space and "year". "5+ years"
// gives 5; "3-5 years" also gives 5, because the 3 is followed by a hyphen.
std::vector<long long> years_asked(const std::u32string& t) {
  std::vector<long long> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!is_nd(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && is_nd(t[j])) ++j;
    std::size_t k = j;
    bool ok = j < t.size();
    if (ok && t[k] == U'+') ++k;
    ok = ok && k < t.size() && is_ws(t[k]);
    if (ok) {
      k = skip_ws(t, k);
      ok = key_at(t, k, U"year");
    }
    if (ok) {
      // A run of digits too large for a number of years names none.
      try {
        out.push_back(py_int_u(t.substr(i, j - i)));
      } catch (const vove::PyErr&) {
      }
      // Steps over "year" and an optional "s", so the scan resumes after the phrase.
      k += 4;
      if (k < t.size() && ckey(t[k]) == U's') ++k;
      i = k;
      continue;
    }
    ++i;
  }
  return out;
}

// Scores four parts between weights that sum to 100: R and P are the average coverage of the
// posting's lines, B the average of the bullet points, S the share of expected sections. Each part
// is kept in the result beside the total so that render can show the sum. Throws AtsError when no
// line of the posting names a known term.
Val score(const std::u32string& resume_text, const std::u32string& posting, const std::vector<Term>& terms,
          bool with_years, long long year) {
  const Reqs reqs = requirements(posting, terms);
  // The spans are offsets into this normalized copy, so term_present must be given the same copy
  // along with them.
  const std::u32string copy = quote_norm(resume_text);
  const std::vector<Span> spans = find_spans(copy, terms);
  const Resume resume = parse_resume(resume_text);
  // One status per term the posting names, with the resume's wording. Groups and posting_forms are
  // filled from the same spans, so a group's term is expected here; the KeyError below guards that
  // rule.
  std::map<int, std::pair<std::string, Val>> presence;
  for (const auto& [idx, forms] : reqs.posting_forms)
    presence[idx] = term_present(terms[static_cast<std::size_t>(idx)], idx, spans, forms, copy);

  // Returns the mean coverage and whether any line could be measured. The flag separates a posting
  // side with nothing to measure from one that is covered at 0. Each measured line weighs the
  // same, however many groups it has.
  auto cover_lines = [&](const std::vector<ReqLine>& lines, std::vector<Val>& out) -> std::pair<double, bool> {
    std::vector<double> kept;
    for (const ReqLine& line : lines) {
      Val entry = vove::obj({{"line", Val(to_s(line.text))}, {"section", Val(line.section)}});
      // A line without known terms is reported with null coverage and stays out of the mean, so it
      // cannot lower the score.
      if (line.groups.empty()) {
        entry.d->set("coverage", Val());
        entry.d->set("groups", Val::list());
        out.push_back(entry);
        continue;
      }
      std::vector<Val> groups;
      long long covered_n = 0;
      for (const Group& g : line.groups) {
        std::vector<Val> tl;
        bool covered = false;
        for (int idx : g.terms) {
          const auto it = presence.find(idx);
          if (it == presence.end()) throw vove::PyErr("KeyError", std::to_string(idx));
          // One "yes" covers the group, so a resume with AWS satisfies "AWS or Azure". A term
          // marked "reword" does not cover it.
          covered = covered || it->second.first == "yes";
          tl.push_back(vove::obj({{"term", Val(terms[static_cast<std::size_t>(idx)].name)},
                                  {"status", Val(it->second.first)},
                                  {"resume_says", it->second.second}}));
        }
        covered_n += covered;
        groups.push_back(vove::obj({{"choice", Val(g.choice)}, {"covered", Val(covered)}, {"terms", Val::list(tl)}}));
      }
      // Groups cannot be empty here, so the division is defined. "SQL and Excel" with only SQL in
      // the resume gives 1 / 2 = 0.5.
      const double cov = static_cast<double>(covered_n) / static_cast<double>(line.groups.size());
      entry.d->set("coverage", Val(cov));
      entry.d->set("groups", Val::list(groups));
      out.push_back(entry);
      kept.push_back(cov);
    }
    if (kept.empty()) return {0.0, false};
    return {fsum_py(kept) / static_cast<double>(kept.size()), true};
  };

  std::vector<Val> must, preferred;
  auto [R, any_must] = cover_lines(reqs.must, must);
  auto [P, any_other] = cover_lines(reqs.preferred, preferred);
  int wR = 50, wP = 20;
  // When only one side can be measured it takes the full 70 points, so the weights still add up to
  // 100.
  if (any_must && !any_other) {
    P = 0.0;
    wR = 70;
    wP = 0;
  } else if (!any_must && any_other) {
    R = P;
    P = 0.0;
    wR = 70;
    wP = 0;
    // The lines move along with the score, so the report lists them where R is explained. reqs
    // itself is unchanged, and the years asked below still come only from real must lines.
    must = preferred;
    preferred.clear();
  } else if (!any_must && !any_other) {
    throw AtsError("no known terms in the job description: add the posting's skills with --terms extra.json");
  }
  const int wB = 20, wS = 10;

  std::vector<Val> bullets;
  std::vector<double> pts;
  for (const auto& [sec, text] : resume.bullets) {
    Val e = vove::obj({{"section", Val(sec)}, {"text", Val(to_s(text))}});
    const Val c = check_bullet(text);
    for (const auto& kv : c.d->items) e.d->set(kv.first, kv.second);
    // Reads the float field directly, so check_bullet has to store "points" as a float.
    pts.push_back(vove::get(c, "points").f);
    bullets.push_back(e);
  }
  // With no bullets B is 0 and its weight stays, which costs the full 20 points.
  const double B = pts.empty() ? 0.0 : fsum_py(pts) / static_cast<double>(pts.size());

  auto has_sec = [&](const char* name) {
    for (const auto& s : resume.sections)
      if (s.first == name) return true;
    return false;
  };
  const bool exp = has_sec("experience"), edu = has_sec("education"), skills = has_sec("skills");
  const bool contact = resume.has_email || resume.has_phone;
  // Each of the four is worth a quarter, and an email or a phone number is enough for contact.
  // Three present give 0.75, or 7.5 points.
  const double S = (int(exp) + int(edu) + int(skills) + int(contact)) * 0.25;

  const double values[4] = {R, P, B, S};
  const int weights[4] = {wR, wP, wB, wS};
  std::vector<double> weighted;
  for (int k = 0; k < 4; ++k) weighted.push_back(static_cast<double>(weights[k]) * values[k]);
  // For example R 0.8, P 0.5, B 0.75 and S 1 with the usual weights give 40 + 10 + 15 + 10 = 75.
  const double total = fsum_py(weighted);
  const long long sc = half_up(total);

  Val wd = Val::dict(), pd = Val::dict(), ptd = Val::dict();
  for (int k = 0; k < 4; ++k) {
    wd.d->set(LETTERS[k], Val(weights[k]));
    // Rounding here is for display only; the score was already taken from the unrounded total.
    pd.d->set(LETTERS[k], Val(round_n(values[k], 4)));
    ptd.d->set(LETTERS[k], Val(round_n(static_cast<double>(weights[k]) * values[k], 2)));
  }

  // Reword and missing: every uncovered term once, where it is first met.
  std::vector<Val> reword, missing;
  // Shared by both lists and filled from must first, so a term asked for in both places is
  // reported once, under its must section.
  std::set<std::string> seen;
  for (const std::vector<Val>* list : {&must, &preferred})
    for (const Val& line : *list)
      for (const Val& g : vove::iter(vove::get(line, "groups"))) {
        // Skipping covered groups keeps Azure out of the advice when AWS already met "AWS or
        // Azure". What remains holds no "yes" term, so each is either a reword or missing.
        if (vove::B(g, "covered")) continue;
        for (const Val& te : vove::iter(vove::get(g, "terms"))) {
          const std::string name = vove::S(te, "term");
          if (!seen.insert(name).second) continue;
          if (vove::S(te, "status") == "reword") {
            // The entry carries the name but not the index, so it is looked up again. The search
            // has no bound of its own; it ends because cover_lines copied the name from terms.
            int idx = 0;
            while (terms[static_cast<std::size_t>(idx)].name != name) ++idx;
            const auto it = reqs.posting_forms.find(idx);
            if (it == reqs.posting_forms.end()) throw vove::PyErr("KeyError", std::to_string(idx));
            reword.push_back(vove::obj({{"term", Val(name)},
                                        {"you_wrote", vove::get(te, "resume_says")},
                                        {"posting_says", Val(*it->second.begin())},
                                        {"where", vove::get(line, "section")}}));
          } else {
            missing.push_back(
                vove::obj({{"term", Val(name)}, {"where", vove::get(line, "section")}, {"choice", vove::get(g, "choice")}}));
          }
        }
      }

  // Keeps the largest number of years named in the must lines, or null when there is none: "3+
  // years" and "5 years" give 5.
  Val asked;
  for (const ReqLine& line : reqs.must)
    for (long long y : years_asked(line.text))
      if (asked.kind == Val::NONE || y > asked.i) asked = Val(y);

  // The formula names the weights that produced this score.
  const std::string formula = "score = " + std::to_string(wR) + " x R + " + std::to_string(wP) + " x P + " +
                              std::to_string(wB) + " x B + " + std::to_string(wS) + " x S, rounded half up";
  // render reads these fields by key, so a renamed key has to be changed there too.
  Val result = vove::obj({{"score", Val(sc)},
                          {"raw", Val(round_n(total, 2))},
                          {"formula", Val(formula)},
                          {"weights", wd},
                          {"parts", pd},
                          {"points", ptd},
                          {"must", Val::list(must)},
                          {"preferred", Val::list(preferred)},
                          {"reword", Val::list(reword)},
                          {"missing", Val::list(missing)},
                          {"bullets", Val::list(bullets)},
                          {"sections", vove::obj({{"experience", Val(exp)},
                                                  {"education", Val(edu)},
                                                  {"skills", Val(skills)},
                                                  {"contact", Val(contact)}})}});
  if (with_years) result.d->set("years", vove::obj({{"resume", Val(years_in(resume, year))}, {"asked", asked}}));
  return result;
}

// ---- the report ----

std::string pad_r(const std::string& s, std::size_t width) {
  // Width is counted in code points, not bytes, so accented letters keep the columns aligned. The
  // comparison also prevents width - n from wrapping around when the text is longer.
  const std::size_t n = vove::cplen(s);
  return n < width ? s + std::string(width - n, ' ') : s;
}

std::string pad_l(const std::string& s, std::size_t width) {
  const std::size_t n = vove::cplen(s);
  return n < width ? std::string(width - n, ' ') + s : s;
}

namespace {

// Accepts a float or an integer value; a null has to be filtered out first, as requirement_block
// does with coverage.
double num(const Val& v) { return v.kind == Val::FLOAT ? v.f : static_cast<double>(v.i); }

// Prints each measured line with its mark and, beneath it, one "missing" row for each uncovered
// group.
void requirement_block(std::vector<std::string>& lines, const char* heading, const Val& list) {
  lines.emplace_back("");
  lines.emplace_back(heading);
  for (const Val& line : vove::iter(list)) {
    const Val cov = vove::get(line, "coverage");
    if (cov.kind == Val::NONE) continue;
    const double c = num(cov);
    // Comparing with exactly 1.0 works because full coverage is n / n. "x" means all groups are
    // covered, "~" some, and a blank none.
    const char* mark = c == 1.0 ? "x" : c > 0 ? "~" : " ";
    lines.push_back(std::string("  [") + mark + "] " + vove::S(line, "line"));
    for (const Val& g : vove::iter(vove::get(line, "groups"))) {
      if (vove::B(g, "covered")) continue;
      std::vector<std::string> names, notes;
      const std::vector<Val> ts = vove::iter(vove::get(g, "terms"));
      for (const Val& t : ts) {
        names.push_back(vove::S(t, "term"));
        if (vove::S(t, "status") == "reword") notes.push_back("you wrote \"" + vove::S(t, "resume_says") + "\"");
      }
      // A choice group lists all its alternatives, as in "AWS or Azure"; the other groups hold a
      // single term, so the first name is enough.
      const std::string label = vove::B(g, "choice") ? vove::join(names, " or ") : (names.empty() ? "" : names[0]);
      lines.push_back("        missing " + label + (notes.empty() ? "" : ": " + vove::join(notes, "; ")));
    }
  }
}

}  // namespace

// Builds the text purely from the value that score returns, without computing the match again.
// Lines are joined by newlines, with none after the last.
std::string render(const Val& r, const std::string& label) {
  static constexpr const char* LABELS[] = {"minimum qualifications covered", "preferred + responsibilities covered",
                                           "bullet strength", "sections and contact"};
  std::vector<std::string> lines;
  const std::string sc = vove::pystr(vove::get(r, "score"));
  lines.push_back("ATS match: " + sc + " / 100" + (label.empty() ? "" : "   " + label));
  lines.emplace_back("");
  lines.push_back("Formula: " + vove::S(r, "formula"));
  // Prints one row for each part, such as 0.80 x 50 = 40.00 for R, using the rounded parts and
  // points.
  for (int k = 0; k < 4; ++k) {
    const Val w = vove::get(vove::get(r, "weights"), LETTERS[k]);
    lines.push_back(std::string("  ") + LETTERS[k] + "  " + pad_r(LABELS[k], 38) + " " +
                    vove::fmt_f(num(vove::get(vove::get(r, "parts"), LETTERS[k])), 2) + " x " + pad_r(vove::pystr(w), 2) +
                    " = " + pad_l(vove::fmt_f(num(vove::get(vove::get(r, "points"), LETTERS[k])), 2), 5));
  }
  lines.push_back("  total " + vove::fmt_f(num(vove::get(r, "raw")), 2) + ", rounded " + sc);
  requirement_block(lines, "Minimum qualifications", vove::get(r, "must"));
  const Val pref = vove::get(r, "preferred");
  // The must block is printed in any case, but this one disappears when its list is empty, as it
  // is after score has moved the preferred lines to must.
  if (vove::truthy(pref)) requirement_block(lines, "Preferred qualifications and responsibilities", pref);
  const Val reword = vove::get(r, "reword");
  if (vove::truthy(reword)) {
    lines.emplace_back("");
    lines.emplace_back("Reword (you have it, say it the posting's way):");
    for (const Val& e : vove::iter(reword))
      lines.push_back("  \"" + vove::S(e, "you_wrote") + "\" -> \"" + vove::S(e, "posting_says") + "\"");
  }
  const Val missing = vove::get(r, "missing");
  if (vove::truthy(missing)) {
    lines.emplace_back("");
    lines.emplace_back(
        "Missing (add only if it is true; otherwise leave it out and cover it in the cover letter or interview):");
    std::vector<std::string> names;
    for (const Val& e : vove::iter(missing)) names.push_back(vove::S(e, "term"));
    lines.push_back("  " + vove::join(names, ", "));
  }
  lines.emplace_back("");
  lines.emplace_back("Bullets (number, strong verb, 8 to 30 words):");
  const std::vector<Val> bullets = vove::iter(vove::get(r, "bullets"));
  if (bullets.empty())
    lines.emplace_back("  none found under Experience or Projects: one line per achievement, starting with - ");
  for (std::size_t i = 0; i < bullets.size(); ++i) {
    const Val& b = bullets[i];
    std::string text = vove::S(b, "text");
    // 67 code points plus three dots make 70, the longest text shown uncut. Slicing by code points
    // avoids splitting a multi-byte character.
    if (vove::cplen(text) > 70) text = vove::cpslice(text, 0, 67) + "...";
    std::string note;
    if (num(vove::get(b, "points")) == 1.0) {
      note = "ok";
    } else {
      std::vector<std::string> ns;
      for (const Val& n : vove::iter(vove::get(b, "notes"))) ns.push_back(vove::pystr(n));
      note = vove::join(ns, "; ");
    }
    lines.push_back("  " + pad_l(std::to_string(i + 1), 2) + ". " + text + "\n      " + note);
  }
  lines.emplace_back("");
  std::vector<std::string> secs;
  const Val sections = vove::get(r, "sections");
  if (sections.is_dict())
    for (const auto& kv : sections.d->items) secs.push_back(kv.first + " " + (vove::truthy(kv.second) ? "yes" : "MISSING"));
  lines.push_back("Sections: " + vove::join(secs, ", "));
  const Val years = vove::get(r, "years");
  // score adds "years" only on request, so this line is optional; it is also left out when the
  // posting asks for no number.
  if (years.is_dict()) {
    const Val asked = vove::get(years, "asked");
    if (asked.kind != Val::NONE && vove::truthy(asked))
      lines.push_back("Years: the posting asks for " + vove::pystr(asked) + "; the experience dates add up to about " +
                      std::to_string(static_cast<long long>(num(vove::get(years, "resume")))) +
                      " (information, not scored).");
  }
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::roduvi_resume
