// The job board scout roduvi-scout/jobs: public job boards read, ranked by fit
// to the user's profile, and chosen listings added to the job-hunt pipeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vevazizov::roduvi_scout {

using Day = std::optional<long long>;

// Takes the base class's constructors and so is thrown with just a message. It is also a
// std::runtime_error, so a handler for that type placed before one for ScoutError would catch it
// first.
struct ScoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- value helpers ----
std::vector<vove::Val> each(const vove::Val& v);
vove::Val item(const vove::Val& v, const std::string& key);
// Leaving out def passes a null value as the fallback, so give one explicitly where null is not a
// usable answer.
vove::Val pget(const vove::Val& v, const std::string& key, const vove::Val& def = vove::Val());
void need_hash(const vove::Val& v);
std::string str_of(const vove::Val& v, const char* method);
std::string re_arg(const vove::Val& v);
std::string ascii_digits(const std::string& text);
long long py_int_digits(const std::string& text);
// The optional keeps "no number" apart from a real 0.0, so test the result for presence before
// using it.
std::optional<double> py_float(const vove::Val& v);
bool lt_num(const vove::Val& a, const vove::Val& b);
int py_cmp(const vove::Val& a, const vove::Val& b, const std::string& op);
// Day is an optional count, so an empty result is distinct from day 0. Check it before doing
// arithmetic on it or handing it to a function that takes a plain long long.
Day parse_day(const vove::Val& v);
Day epoch_day(const vove::Val& v, bool millis);
Day today_of(const vove::Val& v);
std::string join_strs(const std::string& sep, const std::vector<vove::Val>& items);
std::string ljust(const std::string& text, size_t width);
vove::Val load_json(const std::string& path, const vove::Val& def);
void save_json(const std::string& path, const vove::Val& value);
std::string lower(const std::string& text);

// ---- catalogue ----
extern const vove::StrList AUTO;
// The result of pick_boards, as three separate lists. search takes a single list of boards, while
// render has a parameter of its own for the manual ones.
struct Picked {
  std::vector<vove::Val> automatic, manual, unknown;
};
vove::Val parse_board_flag(const vove::Val& value);
Picked pick_boards(const vove::Val& boards, const vove::Val& companies, bool all, const vove::Val& profile,
                   const std::vector<vove::Val>& extra);

// ---- fetcher ----
struct Fetcher {
  std::string offline;
  double pause = 0.5;
  long long timeout = 40;
  int calls = 0;
  // A steady clock does not jump when the system time is changed, so differences between two of
  // its points stay meaningful. Until it is first set it holds the clock's zero point, not the
  // current time.
  std::chrono::steady_clock::time_point last_call{};
  // body is a pointer so that a caller can pass nullptr when there is none. The method is not
  // const, so a const Fetcher cannot make requests.
  vove::Val get(const std::string& url, const std::string& name, const vove::Val* body);
};
// The extern is needed: a const pointer at namespace scope would otherwise be private to each
// source file that includes this header.
extern const char* const UA;
extern const char* const GH;
vove::Val workday_body(const std::string& text, int limit);
std::string workday_url(const vove::Val& board);
std::string eightfold_url(const vove::Val& board, const std::string& query, int num);
std::string quote(const std::string& text);

// The listings come back as the return value, while notes is the caller's own list, taken by
// non-const reference. One list can therefore be handed along for several boards. today may be
// empty here, unlike in from_workday.
std::vector<vove::Val> fetch_board(Fetcher& fetcher, const vove::Val& board, Day today, const vove::Val& titles,
                                   long long details, std::vector<vove::Val>& notes, const vove::Val& exclude);
std::string check_board(Fetcher& fetcher, const vove::Val& board);
std::vector<std::string> title_keywords(const vove::Val& titles);

// ---- readers and records ----
std::vector<vove::Val> from_greenhouse(const vove::Val& board, const vove::Val& data);
std::vector<vove::Val> from_lever(const vove::Val& board, const vove::Val& data);
std::vector<vove::Val> from_ashby(const vove::Val& board, const vove::Val& data);
// Unlike the other readers, this one needs a definite day, as does workday_posted. A caller
// holding a Day must settle the empty case before calling.
std::vector<vove::Val> from_workday(const vove::Val& board, const vove::Val& data, long long today);
std::vector<vove::Val> from_eightfold(const vove::Val& board, const vove::Val& data);
std::pair<Day, vove::Val> workday_posted(const vove::Val& posted_on, long long today);
std::string replace_n(const std::string& text, const std::string& old, const std::string& repl, int count);
std::string html_text(const vove::Val& value);

extern const char* const EMDASH;
extern const char* const ENDASH;
// posted is a Day, so a listing without a known date can still be recorded; pass an empty Day and
// not 0, which would be a real day.
vove::Val make_job(const vove::Val& board, const vove::Val& sid, const vove::Val& title, const vove::Val& location,
                   const vove::Val& url, Day posted, const vove::Val& text, bool remote, const vove::Val& pay,
                   const vove::Val& posted_note);
std::string clean_title(const vove::Val& title);
std::string slug(const std::string& text, size_t limit);
vove::Val public_job(const vove::Val& job);
std::string cat(const std::string& left, const vove::Val& right);

// ---- pay ----
vove::Val pay_from_text(const vove::Val& text);
// Returns a reference, so the string behind it must outlive the call; it cannot be a plain local
// of the function.
const std::string& pay_range_rx();
vove::Val money(const std::string& amount);
vove::Val annual(const vove::Val& pay);
std::string fmt_pay(const vove::Val& pay);
std::string fmt_money(const vove::Val& amount, const vove::Val& currency);
std::string int_commas(const vove::Val& value);
vove::Val mul(const vove::Val& value, long long n);
vove::Val plus_one(const vove::Val& value);
vove::Val int_of_double(double x);

// ---- matching and score ----
std::string norm(const vove::Val& s);
std::pair<long long, vove::Val> title_points(const std::string& title, const vove::Val& targets);
vove::Val excluded(const std::string& title, const vove::Val& words);
vove::Val place_match(const std::string& location, const vove::Val& places);
bool is_us(const std::string& location);
bool non_us(const std::string& location);
std::vector<vove::Val> skill_hits(const std::string& text, const vove::Val& skills);
// An empty result differs from 0, so callers must not fold the two together with a bare truth test
// on the number.
std::optional<long long> years_asked(const vove::Val& text);
struct Score {
  long long total = 0;
  std::vector<vove::Val> why, notes;
};
Score score(const vove::Val& job, const vove::Val& profile, Day today);

// ---- search and pick ----
struct Opts {
  vove::Val titles, places;
  bool remote = false;
  std::optional<long long> days;
  long long min_score = 0, limit = 25, details = 10;
  bool any_title = false;
};
// The two counts are stored apart from jobs, so its length need not equal either of them.
struct Result {
  long long scanned = 0, matched = 0;
  std::vector<vove::Val> jobs;
};
Result search(Fetcher& fetcher, const std::vector<vove::Val>& boards, const vove::Val& profile, Day today,
              const Opts& opts, std::vector<vove::Val>& notes);
// jobs is passed beside result, which has a list of its own, so the printed listings can differ
// from result.jobs while the counts still come from result. today must be a definite day here.
std::string render(const Result& result, long long boards, const std::vector<vove::Val>& jobs,
                   const std::vector<vove::Val>& manual, const std::vector<vove::Val>& notes, long long today,
                   const std::string& out);
// pipeline is taken by non-const reference and may be changed in place, so the caller has to save
// it afterwards if the change is to last. The two returned lists are separate from it.
std::pair<std::vector<vove::Val>, std::vector<vove::Val>> pick(const vove::Val& jobs, const vove::Val& ids,
                                                              vove::Val& pipeline, Day today);
vove::Val empty_pipeline();

// Board tokens are shown as this mark wherever the scout prints or notes them.
std::string hide_token(const std::string& text, const vove::Val& board);
extern const char* const TOKEN_MARK;

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_scout
