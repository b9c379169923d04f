// The company research tool roduvi-research/brief: what the other job-hunt
// tools share of it (the forgiving JSON file reader and today's local day)
// and the pieces its own tests reach (value helpers, the paced fetcher, the
// feed reader, the SEC summary, gathering and the brief's sections).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/val.h"

namespace vevazizov::roduvi_research {

// The parsed JSON of path when it names a regular file (links followed), else
// a copy of def. Bad JSON raises the runtime's decode error.
vove::Val load_json(const std::string& path, const vove::Val& def);
// Today's local date as days since 1970-01-01.
std::int64_t today_days_local();
// d.get(key, def) of a dict; AttributeError naming "get" for any other kind,
// so a member holding null where a dict belongs stops the run.
vove::Val pget(const vove::Val& value, const std::string& key, const vove::Val& def);

// The tool's own failures; a source that fails this way becomes a note.
struct BriefError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Day = std::optional<std::int64_t>;

// The runtime errors that a malformed remote document raises while it is read
// (a bad date, a short column, a missing member, a body that is not JSON):
// like a failed download, they cost that source a note, not the whole run.
bool source_error(const vove::PyErr& e);

// Value helpers with Python's error texts.
std::string slug(const std::string& name);
std::string type_of(const vove::Val& value);
std::string must_str(const vove::Val& value, const char* attribute);
vove::Val item(const vove::Val& value, const std::string& key);
[[noreturn]] void none_minus();
std::string join_strs(const std::vector<vove::Val>& values);
std::vector<vove::Val> head(const vove::Val& value, std::size_t n);
std::string zfill(const std::string& text, std::size_t width);
std::int64_t int_of(const std::string& text);
int py_digit(std::uint32_t cp);
std::int64_t digits_at(const std::vector<std::uint32_t>& cps, std::size_t first, std::size_t count);
Day parse_day(const vove::Val& value);

extern const char* const sec_site_base;
extern const char* const sec_data_base;
extern const char* const default_user_agent;
extern const char* const placeholder_contact;

// Every download of one run: the SEC identity for SEC requests, a least gap
// between two requests, and in offline mode a folder of saved answers.
struct Fetcher {
  std::optional<std::string> user_agent;
  std::optional<std::string> offline_dir;
  double min_gap = 0.2;
  // Microseconds of the system clock when the last online request started;
  // the epoch at first, so the first request never waits.
  std::int64_t last_request = 0;
  std::string get(const std::string& url, const std::string& name, bool sec);
};

vove::Val sec_user_agent_v(const vove::Val& option, const std::string& profile_path);
std::string cik_for(Fetcher& fetcher, const vove::Val& ticker);

struct Post {
  std::string title;
  std::string link;
  Day day;
  vove::Val feed;
};

std::vector<Post> fetch_feeds(Fetcher& fetcher, const std::vector<vove::Val>& feeds, Day today, std::int64_t days,
                              std::vector<std::string>& notes, std::size_t per_feed);
std::vector<Post> parse_feed(const std::string& body, const std::string& name);
std::string clean_title(const std::string& text);
Day feed_day(const std::string& text);

vove::Val fetch_sec(Fetcher& fetcher, const vove::Val& cik, const vove::Val& ticker, Day today, std::int64_t days);
vove::Val sec_summary(const vove::Val& data, Day today, std::int64_t days);
std::string filing_url(const std::string& cik, const vove::Val& accession, const vove::Val& document);
std::vector<std::string> item_numbers(const std::string& text);
const std::vector<std::pair<std::string, std::string>>& items_8k();

struct Gathered {
  vove::Val company;
  vove::Val entry;
  Day today;
  vove::Val sec;
  std::vector<Post> posts;
  std::vector<std::string> notes;
};

Gathered gather(const vove::Val& args, bool want_sec, bool want_feeds);
std::pair<vove::Val, vove::Val> find(const vove::Val& mapping, const vove::Val& company);
std::vector<std::string> loop_lines(const vove::Val& loop);
std::vector<std::string> business_lines(const vove::Val& sec, const vove::Val& company);
std::vector<std::string> news_lines(const vove::Val& sec, const std::vector<Post>& posts, std::int64_t days);
std::string build(const vove::Val& name, const vove::Val& role, const vove::Val& team, Day today,
                  const vove::Val& entry, const vove::Val& loop, const vove::Val& sec, const std::vector<Post>& posts,
                  const std::vector<std::string>& notes, std::int64_t days, const vove::Val& candidate);

int main(const std::vector<std::string>& args);

// The case-insensitive pattern of post titles that speak about culture and
// hiring, for tests.
const char* culture_pattern();

}  // namespace vevazizov::roduvi_research
