// The resume checker (roduvi-resume/ats) and the helpers of it that the
// job-hunt tools share.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_resume {

// The member stored under key, by reference (a null value when absent). The
// value must be a dict; callers only ask a loaded pipeline for its lists.
vove::Val& at(vove::Val& dict, const char* key);
// The member stored under key in a result dict, or null; never copied.
const vove::Val* at(const vove::Val& dict, const char* key);
// The case-folding key of one code point for case-insensitive matching.
std::uint32_t ckey(std::uint32_t cp);

// ---- the resume checker ----

struct AtsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text conversions between the runtime's UTF-8 and code points.
std::u32string to_u(const std::string& s);
std::string to_s(const std::u32string& s);
long long py_int_u(const std::u32string& s);

// One written form of a term, compiled: 'L' a literal, 'W' a run of
// whitespace, 'H' a hyphen, one whitespace or nothing.
struct Form {
  std::string text;
  bool case_sensitive = false;
  std::vector<std::pair<char, char32_t>> pattern;
  int ending = 0;  // 0 exact, 1 plural, 2 inflected
};

struct Term {
  std::string name;
  std::string match;
  std::vector<Form> forms;
  // Set by load_terms, unique in the process: lets the span finder keep the
  // index of a loaded catalogue across calls (0: no index kept).
  std::uint64_t serial = 0;
};

struct Span {
  std::uint64_t start = 0, end = 0;
  int term = 0;
  std::string form;
};

std::vector<Term> load_terms(const std::string& path, const vove::Val& extra);
std::vector<vove::Val> piter(const vove::Val& v);
Form form_regex(const std::string& text, bool case_sensitive);
long long match_at(const Form& f, const std::u32string& text, std::size_t start, bool no_empty);
std::vector<Span> find_spans(const std::u32string& text, const std::vector<Term>& terms);
std::pair<std::string, vove::Val> term_present(const Term& term, int index, const std::vector<Span>& spans,
                                               const std::set<std::string>& posting_forms, const std::u32string& text);

// The resume reader and the code-point text functions the readers share.
struct Resume {
  std::vector<std::pair<std::string, std::vector<std::u32string>>> sections;
  std::vector<std::pair<std::string, std::u32string>> bullets;
  bool has_email = false, has_phone = false;
  std::vector<std::u32string>& sec(const std::string& name);
};

Resume parse_resume(const std::u32string& text);
std::vector<std::u32string> ulines(const std::u32string& text);
std::u32string ustrip(const std::u32string& s);
std::u32string ustrip_c(const std::u32string& s, const std::u32string& chars, bool left, bool right);
std::u32string ulower(const std::u32string& s);
std::vector<std::u32string> usplit_ws(const std::u32string& s);
bool str_isupper(const std::u32string& s);
std::string section_of(const std::u32string& line);
bool bullet(const std::u32string& line, std::u32string& text);
bool has_email(const std::u32string& text);
bool has_phone(const std::u32string& text);
std::vector<std::u32string> ascii_words(const std::u32string& text);
std::string first_word(const std::u32string& text);

// Bullet checks and the small text functions of the truth check.
vove::Val check_bullet(const std::u32string& text);
const std::set<std::string>& weak_verbs();
const std::set<std::string>& strong_verbs();
std::set<std::string> numbers(const std::u32string& text);
std::vector<std::pair<std::size_t, std::u32string>> tokens(const std::u32string& text, const std::u32string& extra);
std::u32string strip_hashes(const std::u32string& s);

// The job-description reader.
struct Group {
  bool choice = false;
  std::vector<int> terms;
};

struct ReqLine {
  std::u32string text;
  std::string section;
  std::vector<Group> groups;
};

struct Reqs {
  std::vector<ReqLine> must, preferred;
  std::map<int, std::set<std::string>> posting_forms;
  std::map<std::string, std::vector<std::u32string>> by_kind;
};

Reqs requirements(const std::u32string& posting, const std::vector<Term>& terms);
std::map<std::string, std::vector<std::u32string>> parse_jd(const std::u32string& posting);
bool head_kind(const std::u32string& line, std::string& kind, std::u32string& rest);
std::vector<Group> line_groups(const std::u32string& line, const std::vector<Term>& terms);
bool only_filler(const std::u32string& gap);
bool has_choice_word(const std::u32string& gap);

// The match score and its report.
vove::Val score(const std::u32string& resume, const std::u32string& posting, const std::vector<Term>& terms,
                bool with_years, long long year);
// The score of a weighted total: half up, with a nudge of 1e-9 for totals
// that sum a hair below the half.
long long half_up(double total);
std::vector<long long> years_asked(const std::u32string& text);
bool year_at(const std::u32string& text, std::size_t i);
std::vector<std::pair<std::u32string, std::u32string>> year_ranges(const std::u32string& text);
double years_in(const Resume& resume, long long year);
std::string render(const vove::Val& result, const std::string& label);
std::string pad_r(const std::string& s, std::size_t width);
std::string pad_l(const std::string& s, std::size_t width);

// The truth check of a rewrite.
vove::Val trace(const std::u32string& before, const std::u32string& after, const std::vector<Term>& terms,
                const std::u32string& facts);
std::string render_trace(const vove::Val& result);

std::u32string read_doc(const vove::Val& path);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_resume
