// The script-timing and social-analytics tools of the family: timed
// transcripts, dead air, spoken words and pace, chapters, retention, reel beats,
// and the X export audit, post pull and ranking weights. Private to this
// folder (and its tests); other families reach these tools only by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vevazizov::yt_deadair {

// A separate type from master_speech::Cue: it has no timed flag, so the two cannot stand in for
// each other. The namespaces also keep the load and parse functions of the two tools apart.
struct Cue {
  double start = 0.0;
  double end = 0.0;
  std::string text;
};

struct Cut {
  std::string kind;  // DEAD, FILLER or REPEAT
  double start = 0.0;
  double end = 0.0;
  std::string why;
};

// SubRip, WebVTT or (a path ending in ".json") Whisper JSON, in file order.
std::vector<Cue> load(const std::string& path);
double parse_ts(const std::string& text);
bool filler(const std::string& text);
std::vector<std::string> norm5(const std::string& text);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::yt_deadair

namespace vevazizov::master_speech {

// When timed is false, start and end are placeholders. Code that computes a span has to skip such
// cues, or their zeros would pull the start back to 0.
struct Cue {
  bool timed = false;
  double start = 0.0;
  double end = 0.0;
  std::string text;
};

// Takes a path, or "-" for standard input. An empty result means that no words were found; plain
// text comes back as a single untimed cue.
std::vector<Cue> load_transcript(const std::string& path);
// Takes a document that is already parsed, either an object or a top-level array of segments. Cues
// keep the order of the input.
std::vector<Cue> load_json(const vove::Val& data);
// Expects decoded text, not a path. A cue whose lines all stood in the one before it is left out,
// so there may be fewer cues than timing lines.
std::vector<Cue> load_subtitles(const std::string& text);
// Returns seconds and throws a ValueError when no timestamp is found.
double parse_ts(const std::string& text);
double div1000(const vove::Val& value);

// Splits the text at whitespace and adds up the words of each token; empty text gives 0.
int64_t spoken_words(const std::string& text);
// The flag tells whether the token was read as a number. When it is false the count is 0 and means
// nothing, so check the flag first.
std::pair<int64_t, bool> number_token_words(const std::string& token);
// Wants the digits alone: number_token_words takes commas, currency signs and decimals off before
// the call.
int64_t int_words(const std::string& digits);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_speech

namespace vevazizov::yt_chapters {

struct Chapter {
  double start = 0.0;
  std::string label;
  std::string draft_title;
  double seconds = 0.0;
};

std::vector<std::string> keywords(const std::string& text);
std::string mmss(double seconds);
// Returned by reference, so callers read one shared set and do not get a copy.
const std::set<std::string>& stop_words();
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::yt_chapters

namespace vevazizov::yt_retention {

struct Drop {
  double rate = 0.0;
  double from = 0.0;
  double to = 0.0;
  double lost = 0.0;
};

std::vector<std::pair<double, double>> load_csv(const std::string& path);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::yt_retention

namespace vevazizov::ig_beats {

struct Row {
  int64_t n = 0;
  int64_t words = 0;
  int64_t concrete = 0;
  double start = 0.0;
  double dur = 0.0;
  std::string text;
  std::string label;
  std::vector<std::string> flags;
};

vove::Val analyse(const std::string& text, const vove::Val& wpm, const vove::Val& target);
std::vector<std::string> split_beats(const std::string& text, double wps);
double per(double words, double wps);
std::string pretty(const std::string& word);
void render(const vove::Val& result);
std::string tc(double seconds);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::ig_beats

namespace vevazizov::x_audit {

struct DT {
  // The defaults form a real date, midnight on 1 January 1900, as in Python's strptime. A missing
  // date therefore has to be expressed by an empty optional and not by a default DT.
  int64_t year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  bool aware = false;
  int64_t offset_us = 0;
};

struct Post {
  // The optional lets a metric be present by name without a value, which is not the same as a
  // value of 0.
  std::map<std::string, std::optional<double>> nums;
  std::string text;
  std::string link;
  std::optional<DT> dt;
  double er = 0.0;
  double replies_1k = 0.0;
  double shares_1k = 0.0;
  double bookmarks_1k = 0.0;
  double follows_1k = 0.0;
  std::string hook;
  vove::Val formula;
  std::string has_tco;
  std::string length;
  std::optional<std::string> weekday;
};

struct Finding {
  std::string dimension;
  std::string group;
  int64_t n = 0;
  double mean_er = 0.0;
  double rest_er = 0.0;
  double ratio = 0.0;
};

using ColumnMap = std::vector<std::pair<std::string, int64_t>>;

extern const vove::StrList NUMS;
extern const vove::StrList DATE_FORMATS;

// The result is a list of pairs, so it keeps an order and is searched by walking it; the type
// itself does not rule out a repeated name.
ColumnMap map_columns(const std::vector<std::string>& headers);
std::optional<double> to_num(const std::string& cell);
int64_t to_int(const std::string& text);
std::string fmt_regex(const std::string& format);
std::optional<DT> strptime(const std::string& text, const std::string& format);
std::optional<DT> read_date(const std::string& cell);
int64_t month_len(int64_t year, int64_t month);
std::string weekday(const DT& dt);
bool dt_less(const DT& a, const DT& b);
std::string isoformat(const DT& dt);
vove::Val post_val(const Post& post);

vove::Val key_of(const Post& post, const std::string& key);
// Takes the posts as plain pointers and does not own them; they must stay alive during the call.
std::vector<Finding> findings(const std::vector<const Post*>& posts, const std::string& key,
                              const std::string& label);
vove::Val finding_val(const Finding& f);

// What the text report is printed from.
struct Audit {
  // Here and in replies and ranked the pointers do not own their posts. The container that holds
  // the Post objects must outlive the Audit and must not reallocate while it is in use.
  std::vector<const Post*> posts;
  std::vector<const Post*> replies;
  double floor = 0.0;
  std::vector<const Post*> ranked;
  std::vector<Finding> levers;
  std::vector<Finding> days;
  std::string span;
};
void print_report(const Audit& a);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::x_audit

namespace vevazizov::x_pull {

std::vector<std::string> parse_urls(const std::vector<std::string>& texts);
std::string quote_plus(const std::string& text);
vove::Val parse_embed(const vove::Val& answer, const std::string& url);
std::string tsv_cell(const vove::Val& value);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::x_pull

namespace vevazizov::x_weights {

using Weights = std::vector<std::pair<std::string, double>>;

// Changes the list it is given in place. Weights is a vector of pairs, so unlike a map it keeps
// its order and does not itself enforce unique names.
void wset(Weights& weights, const std::string& name, double value);
Weights parse_params(const std::string& body);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::x_weights
