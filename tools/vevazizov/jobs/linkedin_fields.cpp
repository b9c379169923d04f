// The profile checker's inputs: the truth sources, the profile's field texts
// and their limits, keyword coverage, the advice sentences and the skills a
// draft claims that nothing backs.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_linkedin.h"

namespace vevazizov::roduvi_linkedin {

using vove::Val;

namespace {

// Marked noreturn so that item, as_text, num_of and vlen can end in this call without a return
// statement after it.
[[noreturn]] void type_error(const std::string& m) { throw vove::PyErr("TypeError", m); }

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Matches what Python counts as whitespace. That includes the separators 0x1C to 0x1F, which C's
// isspace leaves out, and the no-break space 0xA0, but not the zero-width space U+200B.
bool is_ws(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// ---- truth sources and value operations ----

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool is_regular_file(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts as one, while a directory does not. An
  // empty path is answered before the file system is asked.
  return !path.empty() && ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing file gives None instead of an error, and the callers decide what that means: run asks
// for the LinkedIn file, and truth_text goes on with an empty profile.
Val load_json(const std::string& path) {
  if (!is_regular_file(path)) return Val();
  return vove::loads(vove::read_text(path, false, false));
}

// The strict counterpart of load_json: an option left unset and a path with no regular file behind
// it both throw ProfileError, which main reports with exit code 2.
std::string read_text_(const Val& value) {
  const std::string p = vove::pystr(value);
  if (vove::truthy(value) && is_regular_file(p)) return vove::read_text(p, false, false);
  throw ProfileError("no file " + p);
}

// The strict lookup, used for the limits file: a missing key throws KeyError and a value that is
// not a dict throws TypeError. Fields the user may leave out are read through dget instead.
Val item(const Val& value, const std::string& key) {
  if (value.is_dict()) {
    const Val* v = value.d->get(key);
    if (!v) throw vove::PyErr("KeyError", vove::str_repr(key));
    return *v;
  }
  if (value.is_none()) type_error("'NoneType' object is not subscriptable");
  type_error("string indices must be integers");
}

std::string comma_v(const Val& value) {
  if (value.is_float()) return vove::commas(vove::float_repr(value.f));
  // An int that also carries text in s does not have its value taken from i; it falls through to
  // pystr and gets no commas here.
  if (value.is_int() && value.s.empty()) return vove::commas(std::to_string(value.i));
  return vove::pystr(value);
}

// Builds the text that unproven accepts as backing: the skills, the current job title and the
// resume, one per line. A missing profile file simply adds nothing, whereas a resume that was
// named must exist.
std::string truth_text(const std::string& profile_path, const std::string& resume_path) {
  const Val profile = vove::orv(load_json(profile_path), Val::dict());
  std::vector<Val> parts = vove::iter(vove::orv(vove::dget(profile, "skills"), Val::list()));
  const Val current = vove::dget(profile, "current");
  if (current.is_dict()) parts.push_back(current.d->at("title", Val("")));
  // A resume named on the command line must be there: silently dropping a
  // mistyped path would report every skill it proves as unproven.
  if (!resume_path.empty()) {
    if (!is_regular_file(resume_path)) throw ProfileError("no file " + resume_path);
    parts.emplace_back(read_text_(Val(resume_path)));
  }
  // Empty entries are dropped first, so a null skill is skipped instead of making join_strs throw.
  // Item numbers in its error message therefore count the kept entries, not those in the file.
  std::vector<Val> kept;
  for (const Val& p : parts)
    if (vove::truthy(p)) kept.push_back(p);
  return join_strs(kept, "\n");
}

// ---- fields and limits ----

Val or_empty(const Val& v, const std::string& key) { return vove::orv(vove::dget(v, key), Val("")); }

std::vector<Val> or_list(const Val& v, const std::string& key) {
  return vove::iter(vove::orv(vove::dget(v, key), Val::list()));
}

// None reads as empty text, but a number or a list is refused rather than converted, so a field of
// the wrong type stops the run instead of being searched as text.
std::string as_text(const Val& v) {
  if (v.is_none()) return "";
  if (v.is_str()) return v.s;
  type_error(std::string("expected string or bytes-like object, got '") + vove::type_name(v) + "'");
}

// Turns a limit into a number for the comparison in limit_checks. Bools count as 1 and 0, as they
// do in Python, and text throws, even when it looks like a number.
double num_of(const Val& v) {
  if (v.is_bool()) return v.b ? 1.0 : 0.0;
  if (v.is_int() || v.is_float()) return v.num();
  type_error(std::string("'<=' not supported between instances of 'int' and '") + vove::type_name(v) + "'");
}

// Lists and dicts count entries, strings count characters.
std::int64_t vlen(const Val& v) {
  if (v.is_dict()) return static_cast<std::int64_t>(v.d->size());
  if (v.is_list()) return static_cast<std::int64_t>(v.l->size());
  if (v.is_str()) {
    std::int64_t n = 0;
    for (unsigned char c : v.s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  }
  type_error(std::string("object of type '") + vove::type_name(v) + "' has no len()");
}

// Throws on the first entry that is not a string, giving its position, rather than converting it.
std::string join_strs(const std::vector<Val>& items, const std::string& sep) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_str())
      type_error("sequence item " + std::to_string(i) + ": expected str instance, " + vove::type_name(items[i]) +
                 " found");
    texts.push_back(items[i].s);
  }
  return vove::join(texts, sep);
}

// Gives the searchable text of the four fields under fixed names. coverage puts these names in
// "where" and compares them with "skills", so renaming one here breaks that test. Of each position
// only the title and description are included; the company name is not searched.
std::vector<std::pair<std::string, std::string>> fields(const Val& profile) {
  std::vector<std::string> positions;
  for (const Val& pos : or_list(profile, "experience"))
    positions.push_back(vove::pystr(vove::dget(pos, "title", Val(""))) + "\n" +
                        vove::pystr(vove::dget(pos, "description", Val(""))));
  const std::string headline = as_text(or_empty(profile, "headline"));
  const std::string about = as_text(or_empty(profile, "about"));
  const std::string skills = join_strs(or_list(profile, "skills"), "\n");
  return {{"headline", headline}, {"about", about}, {"skills", skills}, {"experience", vove::join(positions, "\n")}};
}

std::string all_fields(const Val& profile) {
  std::vector<std::string> texts;
  for (const auto& f : fields(profile)) texts.push_back(f.second);
  return vove::join(texts, "\n");
}

// Makes one record for each measured value: headline, about and skills, then two for each
// position, so a profile with two jobs gives 3 + 4 = 7. Position records repeat the same field
// name, and their limits are looked up only when the profile has a position.
std::vector<Val> limit_checks(const Val& profile, const Val& limits) {
  const Val specs = item(limits, "fields");
  std::vector<Val> out;
  auto record = [&](const std::string& name, std::int64_t value) {
    const Val spec = item(specs, name);
    // The number is used for the comparison alone. The record keeps max as the file holds it, so
    // the report shows it in its own form.
    const double limit = num_of(item(spec, "max"));
    const Val source = vove::orv(vove::dget(spec, "source"), Val("reported limit (the editor's counter is the authority)"));
    const Val mx = item(spec, "max");
    const Val unit = item(spec, "unit");
    out.push_back(vove::obj({{"field", Val(name)},
                             {"value", Val(static_cast<long long>(value))},
                             {"max", mx},
                             {"unit", unit},
                             {"ok", Val(static_cast<double>(value) <= limit)},
                             {"source", source}}));
  };
  record("headline", vlen(or_empty(profile, "headline")));
  record("about", vlen(or_empty(profile, "about")));
  record("skills", vlen(vove::orv(vove::dget(profile, "skills"), Val::list())));
  for (const Val& pos : or_list(profile, "experience")) {
    record("position_title", vlen(vove::orv(vove::dget(pos, "title"), Val(""))));
    record("position_description", vlen(vove::orv(vove::dget(pos, "description"), Val(""))));
  }
  return out;
}

// ---- coverage and advice ----

bool has_digit(const std::string& text) {
  // The Unicode category Nd takes in decimal digits of every script, not just 0 to 9, but not
  // signs such as "½", whose category is No.
  for (std::uint32_t cp : vove::ucase_detail::u32(text))
    if (std::string(vove::uni::category(cp)) == "Nd") return true;
  return false;
}

// Finds headlines of the form "title at company" without regard to the case of "at", where both
// sides can be 2 to 60 characters long. For "Baker at home", i is 6, g is 5, k is 9 and n is 13,
// so both sides fit and the answer is true.
bool default_headline(const std::string& text) {
  const std::vector<std::uint32_t> c = vove::ucase_detail::u32(text);
  // A comma, a bar or a middle dot shows that the headline lists more than a title and a company,
  // so it is not treated as the default.
  for (std::uint32_t cp : c)
    if (cp == ',' || cp == '|' || cp == 0xB7) return false;
  const std::int64_t n = static_cast<std::int64_t>(c.size());
  if (n < 4) return false;
  // These bounds keep c[i - 1] and c[i + 2] inside the text, since both neighbours of "at" are
  // read to check that it stands as a word.
  for (std::int64_t i = 1; i <= n - 3; ++i) {
    if ((c[i] != 'a' && c[i] != 'A') || (c[i + 1] != 't' && c[i + 1] != 'T')) continue;
    if (!is_ws(c[i - 1]) || !is_ws(c[i + 2])) continue;
    // g becomes the end of the title without its trailing whitespace, and k below becomes the
    // start of the company name.
    std::int64_t g = i - 1;
    while (g > 0 && is_ws(c[g - 1])) --g;
    std::int64_t k = i + 2;
    while (k < n && is_ws(c[k])) ++k;
    // Spaces around "at" may be counted as part of either side, as long as one remains as
    // separator. The title can thus have any length from g to i - 1, and the test asks whether
    // that range meets 2 to 60.
    const bool title_fits = std::max<std::int64_t>(g, 2) <= std::min<std::int64_t>(i - 1, 60);
    // The company can start anywhere from i + 3 to k. The earliest start must leave at least 2
    // characters and the latest at most 60.
    const bool company_fits = i + 5 <= n && n - k <= 60;
    if (title_fits && company_fits) return true;
  }
  return false;
}

// Searches each field once, then looks up every keyword in the results. The score is the share of
// weight found, not of terms: with weights 3, 2 and 1 and only the 2 missing, it is 4 * 100 / 6,
// which rounds to 67.
Val coverage(const Val& profile, const std::vector<Val>& kws) {
  std::vector<std::pair<std::string, std::vector<std::string>>> found;
  for (const auto& [name, text] : fields(profile)) found.emplace_back(name, terms_in(text));
  std::int64_t total = 0, covered = 0;
  std::vector<Val> rows;
  for (const Val& rec : kws) {
    const std::string term = vove::get(rec, "term").s;
    std::vector<std::string> where;
    for (const auto& [name, terms] : found)
      if (has(terms, term)) where.push_back(name);
    // The record is copied into a new dict before "where" is added, so the caller's keyword list
    // stays as it was for advice to use.
    Val row = Val::dict();
    for (const auto& kv : rec.d->items) row.d->set(kv.first, kv.second);
    row.d->set("where", vove::strlist(where));
    rows.push_back(row);
    const std::int64_t w = vove::get(rec, "weight", Val(0)).i;
    total += w;
    if (!where.empty()) covered += w;
  }
  // Without keywords the total is 0; dividing by 1 instead gives a score of 0 and avoids a
  // division by zero.
  if (total == 0) total = 1;
  std::int64_t must_total = 0, must_covered = 0;
  std::vector<std::string> missing_must, missing_other, not_in_skills;
  for (const Val& row : rows) {
    const std::string zone = vove::get(row, "zone").s, term = vove::get(row, "term").s;
    const Val where = vove::get(row, "where");
    const bool empty = where.l->empty();
    bool in_skills = false;
    for (const Val& w : *where.l) in_skills = in_skills || w.s == "skills";
    if (zone == "must") {
      ++must_total;
      if (empty) missing_must.push_back(term);
      else ++must_covered;
    } else if (empty) {
      missing_other.push_back(term);
    }
    // Terms found elsewhere on the profile but not among its skills. Those in the "nice" zone are
    // left out, so advice does not ask the user to add them.
    if (zone != "nice" && !empty && !in_skills) not_in_skills.push_back(term);
  }
  const double share = static_cast<double>(covered) * 100.0 / static_cast<double>(total);
  // nearbyint rounds an exact half to the even number in the default rounding mode, as Python's
  // round does: 12.5 becomes 12 and 37.5 becomes 38.
  return vove::obj({{"score", Val(static_cast<long long>(std::nearbyint(share)))},
                    {"must_covered", Val(static_cast<long long>(must_covered))},
                    {"must_total", Val(static_cast<long long>(must_total))},
                    {"missing_must", vove::strlist(missing_must)},
                    {"missing_other", vove::strlist(missing_other)},
                    {"not_in_skills", vove::strlist(not_in_skills)},
                    {"terms", Val::list(rows)}});
}

// Returns ready-made sentences in a fixed order: headline, about, skills, positions, then gaps
// against the posting. It relies on coverage having been run on the same profile and keywords.
std::vector<std::string> advice(const Val& profile, const Val& cov, const std::vector<Val>& kws) {
  std::vector<std::string> out;
  const std::string h = vove::strip(as_text(or_empty(profile, "headline")));
  if (h.empty()) out.push_back("Headline is empty.");
  else if (default_headline(h))
    out.push_back(
        "Headline reads like the default \"title at company\": add what you build and your strongest skills from the "
        "posting.");
  // Takes the first three required terms in the order of kws. One of them in the headline is
  // enough to avoid the remark.
  std::vector<std::string> top;
  for (const Val& k : kws) {
    if (top.size() == 3) break;
    if (vove::get(k, "zone").s == "must") top.push_back(vove::get(k, "term").s);
  }
  if (!top.empty()) {
    const std::vector<std::string> in_h = terms_in(h);
    bool any = false;
    for (const std::string& t : top) any = any || has(in_h, t);
    if (!any) out.push_back("None of the top required terms (" + vove::join(top, ", ") + ") is in the headline.");
  }
  const std::string a = vove::strip(as_text(or_empty(profile, "about")));
  // Counted after stripping, so padding does not help a short text past 600. The branches exclude
  // each other: a short text without numbers gets only the remark about its length.
  const std::int64_t n = vlen(Val(a));
  if (a.empty()) out.push_back("About is empty: write a short story of what you build, with one or two real results.");
  else if (n < 600)
    out.push_back("About is short (" + std::to_string(n) + " characters): there is room for one more real result.");
  else if (!has_digit(a))
    out.push_back("About has no numbers: add one result you can prove.");
  const std::vector<Val> skills = or_list(profile, "skills");
  if (skills.size() < 5) out.push_back("Only " + std::to_string(skills.size()) + " skills listed.");
  std::vector<std::string> lowered;
  for (const Val& s : skills) {
    if (!s.is_str())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(s) + "' object has no attribute 'lower'");
    // Lowering works on code points, not bytes, so letters outside ASCII are compared without
    // regard to case too.
    const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(s.s);
    std::string low;
    for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(low, cps, i);
    lowered.push_back(low);
  }
  std::vector<std::string> dups;
  // Each repeated skill is listed once, in lower case: "Python" and "python" together give a
  // single "python".
  for (const std::string& l : lowered)
    if (std::count(lowered.begin(), lowered.end(), l) >= 2 && !has(dups, l)) dups.push_back(l);
  std::sort(dups.begin(), dups.end());
  if (!dups.empty()) out.push_back("Duplicate skills: " + vove::join(dups, ", ") + ".");
  for (const Val& pos : or_list(profile, "experience")) {
    const Val d = vove::dget(pos, "description");
    // A position without a description gets no remark; only a description that is there but has no
    // digit does.
    if (vove::truthy(d) && !has_digit(as_text(d)))
      out.push_back(vove::pystr(vove::dget(pos, "title")) + " at " + vove::pystr(vove::dget(pos, "company")) +
                    " has no numbers: add a result you can prove.");
  }
  std::vector<std::string> outside;
  for (const Val& t : vove::iter(vove::get(cov, "not_in_skills"))) {
    // At most eight terms are named, to keep the sentence readable. The list of missing required
    // terms below has no such cap.
    if (outside.size() == 8) break;
    outside.push_back(t.s);
  }
  if (!outside.empty())
    out.push_back("On the profile but not in Skills (add them if true): " + vove::join(outside, ", ") + ".");
  std::vector<std::string> missing;
  for (const Val& t : vove::iter(vove::get(cov, "missing_must"))) missing.push_back(t.s);
  if (!missing.empty())
    out.push_back("Required by the posting and missing everywhere: " + vove::join(missing, ", ") +
                  ". Add only what the user really has.");
  return out;
}

// Lists the terms claimed in the draft that neither the truth text nor the base profile contains.
// Both sides go through terms_in, so a claim it does not pick out as a term is not reported.
std::vector<std::string> unproven(const Val& draft, const std::string& truth, const Val& base) {
  const std::vector<std::string> claimed = terms_in(all_fields(draft));
  std::vector<std::string> backed = terms_in(truth);
  // A base of None or an empty dict adds no backing, which leaves the truth text as the only
  // proof.
  if (vove::truthy(base))
    for (const std::string& t : terms_in(all_fields(base)))
      if (!has(backed, t)) backed.push_back(t);
  std::vector<std::string> out;
  for (const std::string& t : claimed)
    if (!has(backed, t)) out.push_back(t);
  // Sorts by vocabulary position, so the order does not depend on where the draft mentions a term;
  // equal positions keep the order in which they were found.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return vocab_index(a) < vocab_index(b); });
  return out;
}

}  // namespace vevazizov::roduvi_linkedin
