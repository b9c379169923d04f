// The app replica tools: the rebrand sweep, the store listing lint, the
// feature parity score, the review ranker and the screenshot diff. Their
// entry points (registered by the family's registration unit) and the parts
// that tests and the parity tool reach directly: the PNG codec and the
// screenshot comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/val.h"

namespace vove::re {
struct Regex;
}  // namespace vove::re

namespace vevazizov::rp_imgdiff {

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
};
using Rows = std::vector<std::vector<RGB>>;

struct Img {
  int64_t width = 0;
  int64_t height = 0;
  Rows rows;
};

struct PngError : vove::PyErr {
  explicit PngError(const std::string& m) : vove::PyErr("PngError", m) {}
};

// Every standard colour type and depth, not interlaced; transparency is put
// over white. Refuses images above 2^28 pixels before inflating anything.
Img read_png(const std::string& path);
// An 8-bit RGB PNG with one IDAT chunk.
void write_png(const std::string& path, int64_t width, int64_t height, const Rows& rows);
std::vector<std::string> unfilter(const std::string& data, uint64_t height, uint64_t stride, uint64_t bpp);
std::vector<int> samples(const std::string& row, int64_t width, int channels, int depth);

// Two screenshots at one common width, aligned at the top: the result record
// and the diff image.
std::pair<vove::Val, Rows> compare(const Img& original, const Img& clone, const std::string& mode, int64_t width,
                                   int64_t cols, int64_t tolerance, int32_t edge_threshold);
Img to_width(const Img& img, int64_t width);
Rows resize(const Rows& rows, int64_t width, int64_t height, int64_t new_width, int64_t new_height);
std::string where(int64_t first_row, int64_t first_col, int64_t last_row, int64_t last_col, int64_t rows,
                  int64_t cols);
int64_t floordiv(int64_t a, int64_t b);

std::string render_text(const vove::Val& result, const std::string& original, const std::string& clone);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::rp_imgdiff

namespace vevazizov::rp_parity {

struct MatrixError : vove::PyErr {
  explicit MatrixError(const std::string& m) : vove::PyErr("MatrixError", m) {}
};

// The feature matrix CSV: one dict per kept row, keys the normalised header
// names (trimmed, lower-cased) and "line".
std::vector<vove::Val> load(const std::string& path);
vove::Val score(const std::vector<vove::Val>& rows);
vove::Val brief(const vove::Val& row);
std::string sget(const vove::Val& row, const std::string& key, const std::string& def);
bool contains(const vove::Val& value, const std::string& text);
double py_float_val(const vove::Val& value);
// Screen entries from replica-diff/imgdiff --json files, and the record with
// "visual", "layout_score" and "overall" added.
std::vector<vove::Val> visual_scores(const std::vector<std::string>& paths);
vove::Val combine(vove::Val result, const std::vector<vove::Val>& visual);
std::string render(const vove::Val& result, bool markdown);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::rp_parity

namespace vevazizov::rp_reviews {

struct Date {
  int64_t year = 1, month = 1, day = 1;
};

struct Review {
  int64_t row = 0;
  std::string source;
  std::string url;
  std::optional<Date> date;
  std::optional<double> rating;
  std::string text;
};

struct ReviewBatch {
  std::vector<Review> reviews;
  int64_t dropped = 0;
  int64_t duplicates = 0;
};

// The patterns live in the runtime's per-thread compile cache for the whole
// process; a theme only points at them.
struct Theme {
  vove::Val id, label, kind;
  std::vector<const vove::re::Regex*> patterns;
};

struct FeedbackError : vove::PyErr {
  explicit FeedbackError(const std::string& m) : vove::PyErr("FeedbackError", m) {}
};

ReviewBatch load_reviews(const std::string& path);
std::pair<std::vector<Theme>, std::vector<const vove::re::Regex*>> load_themes(const std::string& path);
std::optional<Date> parse_date(const std::string& text);
std::optional<double> parse_rating(const std::string& text);
std::string host(const std::string& url);
const vove::re::Regex* compile_pat(const vove::Val& value);
int64_t month_len(int64_t year, int64_t month);

// The analysis record: themes ranked by weighted score, requests, and the
// low ratings no theme explains.
vove::Val analyse(const std::vector<Review>& reviews, const std::vector<Theme>& themes,
                  const std::vector<const vove::re::Regex*>& requests, const Date& today, int64_t months);
std::string snippet(const std::string& text, const vove::re::Regex& pattern, int64_t width);
bool id_lt(const vove::Val& a, const vove::Val& b);
std::string render(const vove::Val& analysis, int64_t dropped, int64_t duplicates);
std::string stars(const vove::Val& rating);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::rp_reviews

namespace vevazizov::rp_sweep {

struct Pat {
  std::string kind;   // "name" or "domain"
  std::string label;  // reported as the hit's "match"
  const vove::re::Regex* rx = nullptr;
  // The lower-cased literal pieces every match holds, when all of them are
  // ASCII; in ASCII text a pattern whose pieces are not all there cannot
  // match, which spares the expression most files. Empty: always search.
  std::vector<std::string> needles;
};

// One sweep of a project tree for the original's names, domains and colours.
struct Sweep {
  std::vector<Pat> pats;
  std::set<std::string> colours;
  bool include_replica = false;
  vove::Val hits = vove::Val::list();
  int64_t max_bytes = 2000000;

  void walk(const std::string& dir, const std::string& rel);
  void hit(const std::string& file, int64_t line, const std::string& kind, const std::string& match,
           const std::string& text);
  static std::string rel_join(const std::string& rel, const std::string& name);
};

std::vector<Pat> build_patterns(const std::vector<vove::Val>& names, const std::vector<vove::Val>& domains);
std::string norm_hex(const std::string& text);
bool is_binary(const std::string& path, const std::string& name);
std::string splitext_ext(const std::string& name);
std::string render(const vove::Val& hits);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::rp_sweep

namespace vevazizov::rp_listing {

// The listing's findings in rule order: limits, mentions of avoided names,
// claims, emoji and capitals in short fields, and wasted App Store keywords.
// Names passed on the command line replace the listing's own "avoid" list.
vove::Val lint(const vove::Val& data, const std::optional<std::vector<std::string>>& avoid);
// Characters as a reader counts them: joined emoji once, marks and
// modifiers not at all.
int64_t length(const vove::Val& value);
std::string text_of(const vove::Val& value);
bool has_emoji(const std::string& text);
std::vector<std::string> words(const std::string& text);
std::string render(const vove::Val& data, const vove::Val& findings);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::rp_listing
