// master-virality/collect: pasted lines, CSV and TSV exports and yt-dlp JSON
// turned into one de-duplicated list of collected posts for the swipe tools,
// with a per-creator summary on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_collect {

using vove::PyErr;
using vove::Val;
using Pairs = std::vector<std::pair<Val, Val>>;

constexpr auto FIELDS = vove::str_list({"channel", "title", "hook", "views", "likes", "comments", "shares", "saves",
                                        "url", "duration", "posted", "platform", "followers", "median"});

// Built on first use: only the tool that reads it pays for it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ALIASES() {
  static const auto& t = *new std::vector<std::pair<std::string, std::vector<std::string>>>{
      {"channel",
       {"channel", "creator", "account", "handle", "author", "username", "user", "page", "profile", "owner",
        "channel_name", "uploader_id", "uploader"}},
      {"title",
       {"title", "caption", "text", "description", "headline", "post", "content", "post_text", "video_title",
        "fulltitle"}},
      {"hook", {"hook", "first_line", "spoken_hook", "opening", "opener", "first_words"}},
      {"views",
       {"views", "view_count", "plays", "play_count", "playcount", "video_views", "impressions", "viewcount",
        "plays_count"}},
      {"likes",
       {"likes", "like_count", "reactions", "hearts", "digg_count", "diggcount", "favorites", "reaction_count"}},
      {"comments", {"comments", "comment_count", "replies"}},
      {"shares", {"shares", "share_count", "reposts", "repost_count", "sends"}},
      {"saves", {"saves", "save_count", "bookmarks", "collects", "collect_count"}},
      {"url", {"url", "link", "webpage_url", "permalink", "post_url", "video_url", "original_url", "short_url"}},
      {"duration", {"duration", "length", "duration_seconds", "video_length", "seconds", "runtime"}},
      {"posted",
       {"posted", "date", "upload_date", "published", "published_at", "created", "create_time", "release_date",
        "timestamp", "posted_at", "publish_time"}},
      {"platform", {"platform", "network", "site", "source", "extractor_key", "ie_key"}},
      {"followers",
       {"followers", "follower_count", "channel_follower_count", "subscribers", "subscriber_count", "fans"}},
      {"median", {"median", "baseline", "median_views", "typical_views"}},
  };
  return t;
}

namespace {

const char* const CTA_PREFIX_RE =
    "^\\s*(?:comment|reply(?: with)?|type|drop|dm me)\\b[^.!?\\n]{0,60}?(?:\\b(?:and|&)\\s+I(?:'|\xe2\x80\x99)?(?:ll| "
    "will)\\s+(?:send|dm|message|share|give)\\b[^.!?\\n]{0,60}?|\\bfor "
    "(?:the|my|a|your)\\b[^.!?\\n]{0,40}?)(?:\xf0\x9f\x91\x87|\xe2\xac\x87\xef\xb8\x8f?|[.!:]|\\s-\\s)+\\s*";
const char* const SENTENCE_END_RE = "(?<=[.!?])\\s+|\\n+|\\s+[\xf0\x9f\x91\x87\xe2\xac\x87]";

bool known_column(const std::string& key) {
  static const std::set<std::string> names = [] {
    std::set<std::string> s;
    for (const auto& [member, names] : ALIASES()) s.insert(names.begin(), names.end());
    return s;
  }();
  return names.count(key) > 0;
}

bool empty_value(const Val& v) { return v.is_none() || (v.is_str() && v.s.empty()); }

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The white space of the expressions' \s among ASCII characters.
bool ascii_ws(char c) { return (c >= 9 && c <= 13) || (c >= 28 && c <= 32); }

// Whether a text is ASCII or valid UTF-8 (whose pieces the expressions give
// back byte for byte).
bool valid_text(const std::string& s) { return is_ascii(s) || !vove::utf8_decode_error(s); }

// Whether the expressions' \s can match only ASCII white space in a text, so
// that the hand-written ASCII splits give their answers: valid UTF-8 without
// the lead bytes C2, E1, E2 and E3 that every other white space character
// starts with (accented letters and emoji pass).
bool ascii_spaces_only(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (unsigned char)s[i] < 0x80) ++i;
  if (i == s.size()) return true;
  for (; i < s.size(); ++i) {
    const unsigned char c = (unsigned char)s[i];
    if (c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3) return false;
  }
  return !vove::utf8_decode_error(s);
}

}  // namespace

// The cells of a pasted line: split at "\s*\|\s*|\t" as the expression does,
// by hand for ASCII lines (the leftmost match at each place: white space
// running into a pipe goes with it, else a lone tab splits).
std::vector<std::string> paste_cells(const std::string& line) {
  if (!ascii_spaces_only(line)) return vove::re::compile("\\s*\\|\\s*|\\t").split(line);
  std::vector<std::string> out;
  size_t start = 0, p = 0;
  while (p < line.size()) {
    if (ascii_ws(line[p]) || line[p] == '|') {
      size_t q = p;
      while (q < line.size() && ascii_ws(line[q])) ++q;
      if (q < line.size() && line[q] == '|') {
        ++q;
        while (q < line.size() && ascii_ws(line[q])) ++q;
        out.push_back(line.substr(start, p - start));
        start = p = q;
        continue;
      }
      if (line[p] == '\t') {
        out.push_back(line.substr(start, p - start));
        start = p = p + 1;
        continue;
      }
    }
    ++p;
  }
  out.push_back(line.substr(start));
  return out;
}

// The truthy value of the first key, or the last key's value when none is.
Val first_truthy(const Val& d, std::initializer_list<const char*> keys) {
  Val last;
  for (const char* k : keys) {
    last = vove::get(d, k);
    if (vove::truthy(last)) return last;
  }
  return last;
}


// Every run of white space made one blank (not stripped).
// Whether a text has no white space but single blanks between other
// characters (its own collapsed form, save for stripping).
bool single_blanks(const std::string& text) {
  bool wide = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = (unsigned char)text[i];
    if ((c >= 9 && c <= 13) || (c >= 28 && c <= 31) || (c == ' ' && i + 1 < text.size() && text[i + 1] == ' '))
      return false;
    wide = wide || c >= 0x80;
  }
  return !wide || ascii_spaces_only(text);
}

std::string collapse_runs(const std::string& text) {
  return single_blanks(text) ? text : vove::re::compile("\\s+").sub(" ", text);
}

std::string collapse(const std::string& text) {
  // Text with single blanks between words is its own collapsed form.
  if (!text.empty() && text.front() != ' ' && text.back() != ' ' && single_blanks(text)) return text;
  return strip_text(vove::re::compile("\\s+").sub(" ", text));
}

std::string norm_key(const std::string& name) {
  // Column names repeat on every row: remember the few there are.
  static std::unordered_map<std::string, std::string> seen;
  auto it = seen.find(name);
  if (it != seen.end()) return it->second;
  const std::string t = vove::re::compile("[^a-z0-9]+").sub("_", lower_text(strip_text(name)));
  std::string key = master::strip_chars(t, "_");
  if (seen.size() < 4096) seen.emplace(name, key);
  return key;
}

Val zip_dict(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
  // Filled in place (a row has a handful of cells): a repeated key keeps its
  // first position and takes the later value, as Dict::set would.
  Val d = Val::dict();
  auto& items = d.d->items;
  const size_t n = std::min(keys.size(), values.size());
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == keys[i]; });
    if (it != items.end())
      it->second = Val(values[i]);
    else
      items.emplace_back(keys[i], Val(values[i]));
  }
  if (items.size() >= 12) d.d->reindex();
  return d;
}

void records_from_json(const Val& value, Pairs& out) {
  auto playlist = [](const Val& v) { return v.is_dict() && vove::get(v, "entries").is_list(); };
  if (playlist(value)) {
    Val ctx = Val::dict();
    ctx.d->set("channel", first_truthy(value, {"uploader_id", "channel", "uploader"}));
    ctx.d->set("followers", vove::get(value, "channel_follower_count"));
    ctx.d->set("platform", first_truthy(value, {"extractor_key", "ie_key"}));
    for (const Val& e : *vove::get(value, "entries").l) {
      if (!e.is_dict()) continue;
      if (playlist(e))
        records_from_json(e, out);
      else
        out.emplace_back(e, ctx);
    }
    return;
  }
  if (value.is_dict()) {
    for (const char* k : {"posts", "videos", "items", "data", "rows", "results"}) {
      const Val list = vove::get(value, k);
      if (list.is_list()) {
        for (const Val& e : *list.l)
          if (e.is_dict()) out.emplace_back(e, Val::dict());
        return;
      }
    }
    out.emplace_back(value, Val::dict());
    return;
  }
  if (value.is_list()) {
    for (const Val& e : *value.l) {
      if (!e.is_dict()) continue;
      if (playlist(e))
        records_from_json(e, out);
      else
        out.emplace_back(e, Val::dict());
    }
  }
}

namespace {

// The raw records of pasted lines, handed over one at a time as the lines are
// read, so a large paste is never held as records all at once.
// vove::splitlines with each line handed over as it is found: the same
// breaks, read piece by piece as the runtime reads them, without every line
// of a large paste held at once.
template <typename F>
void each_line(const std::string& text, F&& take) {
  auto cont = [&](size_t k) { return ((unsigned char)text[k] & 0xC0) == 0x80; };
  const size_t n = text.size();
  size_t start = 0, i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && cont(j)) ++j;
    uint32_t c = (unsigned char)text[i];
    if (j - i > 1) {
      const uint32_t b1 = (unsigned char)text[i + 1] & 0x3F;
      c = j - i == 2 ? ((c & 0x1F) << 6) | b1
                     : j - i == 3 ? ((c & 0x0F) << 12) | (b1 << 6) | ((unsigned char)text[i + 2] & 0x3F)
                                  : ((c & 0x07) << 18) | (b1 << 12) | (((unsigned char)text[i + 2] & 0x3F) << 6) |
                                        ((unsigned char)text[i + 3] & 0x3F);
    }
    const bool brk = (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!brk) {
      i = j;
      continue;
    }
    take(text.substr(start, i - start));
    if (c == 0x0D && j < n && text[j] == '\n' && (j + 1 == n || !cont(j + 1))) ++j;
    start = i = j;
  }
  if (start < n) take(text.substr(start));
}

// master::strip_chars(s, "|") byte by byte where that gives the same text.
std::string strip_bars(const std::string& s) {
  if (!valid_text(s)) return master::strip_chars(s, "|");
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '|') ++a;
  while (b > a && s[b - 1] == '|') --b;
  return s.substr(a, b - a);
}

void each_paste_record(const std::string& text, const std::function<void(Val)>& take) {
  std::vector<std::string> order = {"channel", "views", "title", "url", "duration", "posted"};
  each_line(text, [&](const std::string& line) {
    const std::string s = strip_text(line);
    if (s.empty() || vove::starts(s, "#")) return;
    std::vector<std::string> cells;
    for (const std::string& c : paste_cells(strip_bars(s))) cells.push_back(strip_text(c));
    if (cells.size() < 3) return;
    // A header names known columns; testing the name first spares the count
    // parse on every data line, and the count test decides as before.
    if (known_column(norm_key(cells[0])) && parse_count(Val(cells[1])).is_none()) {
      order.clear();
      for (const std::string& c : cells) order.push_back(norm_key(c));
      return;
    }
    take(zip_dict(order, cells));
  });
}

}  // namespace

std::vector<Val> records_from_paste(const std::string& text) {
  std::vector<Val> out;
  each_paste_record(text, [&](Val r) { out.push_back(std::move(r)); });
  return out;
}

std::vector<Val> records_from_table(const std::string& text) {
  const std::string head = vove::cpslice(text, 0, 4096);
  const char delim = std::count(head.begin(), head.end(), '\t') >= std::count(head.begin(), head.end(), ',') ? '\t' : ',';
  std::vector<std::vector<std::string>> rows;
  for (auto& row : vove::csv_rows(text, delim)) {
    bool blank = true;
    for (const std::string& c : row) blank = blank && vove::strip(c).empty();
    if (!blank) rows.push_back(std::move(row));
  }
  std::vector<Val> out;
  if (rows.empty()) return out;
  std::vector<std::string> keys;
  for (const std::string& c : rows[0]) keys.push_back(norm_key(c));
  for (size_t i = 1; i < rows.size(); ++i) out.push_back(zip_dict(keys, rows[i]));
  return out;
}

namespace {

// load_file with its records handed to `take` in order. Pasted lines go one
// by one as they are read; JSON and tables are read whole first, since a
// broken line or an open quote anywhere refuses the whole input.
void each_record(const std::string& path, const std::function<void(Val, Val)>& take) {
  std::string text;
  {
    const std::string bytes = path == "-" ? master::read_stdin_text() : vove::read_text(path, true);
    text = strip_text(vove::decode_utf8_replace(bytes));
  }
  if (text.empty()) return;
  if (text[0] == '[' || text[0] == '{') {
    Pairs out;
    Val whole;
    bool ok = true;
    try {
      whole = vove::loads(text);
    } catch (const PyErr&) {
      ok = false;
    }
    if (ok) {
      records_from_json(whole, out);
    } else {
      std::vector<Val> values;
      for (const std::string& line : vove::splitlines(text)) {
        if (vove::strip(line).empty()) continue;
        try {
          values.push_back(vove::loads(line));
        } catch (const PyErr&) {
          throw PyErr("ValueError", path + " looks like JSON but does not parse");
        }
      }
      for (const Val& v : values) records_from_json(v, out);
    }
    for (auto& [raw, context] : out) take(std::move(raw), std::move(context));
    return;
  }
  // Rows of pasted text and tables have no playlist context: they share one
  // empty one (contexts are only read).
  const Val none = Val::dict();
  const std::string first = vove::splitlines(text.substr(0, text.find('\n')))[0];
  bool table = false;
  if (first.find('|') == std::string::npos && vove::re::compile("[,\\t]").search(vove::to_u32(first)).matched) {
    int known = 0;
    for (const std::string& piece : vove::re::compile("[,\\t]").split(first)) known += known_column(norm_key(piece));
    table = known >= 2;
  }
  if (table) {
    for (Val& r : records_from_table(text)) take(std::move(r), none);
  } else {
    each_paste_record(text, [&](Val r) { take(std::move(r), none); });
  }
}

}  // namespace

Pairs load_file(const std::string& path) {
  Pairs out;
  each_record(path, [&](Val raw, Val context) { out.emplace_back(std::move(raw), std::move(context)); });
  return out;
}

std::string strip_cta(const std::string& text) {
  // The expression opens with one of five words after white space; a text
  // that starts otherwise cannot match, and most titles do.
  const std::string stripped = strip_text(text);
  const std::string head =
      lower_text(is_ascii(stripped.substr(0, 8)) ? stripped.substr(0, 8) : vove::cpslice(stripped, 0, 8));
  bool maybe = false;
  for (const char* w : {"comment", "reply", "type", "drop", "dm me"}) maybe = maybe || vove::starts(head, w);
  if (!maybe && !head.empty() && (unsigned char)head[0] < 0x80) return text;
  const std::string rest = vove::re::compile(CTA_PREFIX_RE, vove::re::IGNORECASE).sub("", text, 1);
  return vove::strip(rest).empty() ? text : rest;
}

// The first piece of a split at SENTENCE_END_RE: for ASCII text the first
// white space after ".", "!" or "?", or the first line break, whichever comes
// first (the arrow alternative needs a non-ASCII character).
std::string first_sentence(const std::string& t) {
  if (!ascii_spaces_only(t) || t.find("\xf0\x9f\x91\x87") != std::string::npos) return vove::re::compile(SENTENCE_END_RE).split(t, 1)[0];
  for (size_t j = 0; j < t.size(); ++j)
    if (t[j] == '\n' || (ascii_ws(t[j]) && j > 0 && (t[j - 1] == '.' || t[j - 1] == '!' || t[j - 1] == '?')))
      return t.substr(0, j);
  return t;
}

Val hook_from(const std::string& text) {
  const std::string t = strip_cta(strip_text(text));
  std::string first;
  if (!strip_text(t).empty()) first = strip_text(first_sentence(strip_text(t)));
  std::string h = collapse_runs(first);
  h = is_ascii(h) ? h.substr(0, 160) : vove::cpslice(h, 0, 160);
  return h.empty() ? Val() : Val(h);
}

Val platform_of(const std::string& url, const Val& hint) {
  static const std::vector<std::pair<std::string, std::string>> HOSTS = {
      {"tiktok.com", "tiktok"}, {"instagram.com", "instagram"}, {"linkedin.com", "linkedin"}, {"x.com", "x"},
      {"twitter.com", "x"},     {"facebook.com", "facebook"},   {"threads.net", "threads"}};
  const std::string u = lower_text(url);
  auto has = [&](const char* s) { return u.find(s) != std::string::npos; };
  if (has("youtube.com/shorts") || (has("youtu.be") && has("shorts"))) return Val("shorts");
  if (has("youtube.com") || has("youtu.be")) return Val("youtube");
  for (const auto& [domain, name] : HOSTS)
    if (u.find(domain) != std::string::npos) return Val(name);
  std::string h;
  if (vove::truthy(hint)) {
    if (!hint.is_str())
      throw PyErr("AttributeError", "'" + ig::type_of(hint) + "' object has no attribute 'strip'");
    h = vove::lower(vove::strip(hint.s));
  }
  if (h == "youtubetab") return Val("youtube");
  return h.empty() ? Val() : Val(h);
}

Val normalize(const vove::Dict& raw, const vove::Dict& context) {
  // The cleaned record as (normalised key, value) pairs: a later raw key that
  // normalises to an earlier one replaces its value. Pointers, not copies:
  // this runs once per collected row.
  std::vector<std::pair<std::string, const Val*>> r;
  r.reserve(raw.items.size());
  for (const auto& [k, v] : raw.items) {
    if (empty_value(v)) continue;
    std::string nk = norm_key(k);
    auto it = std::find_if(r.begin(), r.end(), [&](const auto& e) { return e.first == nk; });
    if (it == r.end())
      r.emplace_back(std::move(nk), &v);
    else
      it->second = &v;
  }
  auto lookup = [&](const std::string& key) -> const Val* {
    for (const auto& e : r)
      if (e.first == key) return e.second;
    return nullptr;
  };
  enum { CHANNEL, TITLE, HOOK, VIEWS, LIKES, COMMENTS, SHARES, SAVES, URL, DURATION, POSTED, PLATFORM, FOLLOWERS, MEDIAN };
  // Each member takes the value of its first name (in ALIASES order) that the
  // record has: every cleaned key looked up once, not every name searched for.
  static const std::unordered_map<std::string, std::pair<size_t, size_t>> member_of = [] {
    std::unordered_map<std::string, std::pair<size_t, size_t>> at;
    for (size_t k = 0; k < ALIASES().size(); ++k)
      for (size_t n = 0; n < ALIASES()[k].second.size(); ++n) at.emplace(ALIASES()[k].second[n], std::make_pair(k, n));
    return at;
  }();
  const Val* m[14] = {};
  size_t rank[14] = {};
  for (const auto& [key, v] : r) {
    const auto it = member_of.find(key);
    if (it == member_of.end()) continue;
    const auto [k, n] = it->second;
    if (!m[k] || n < rank[k]) {
      m[k] = v;
      rank[k] = n;
    }
  }
  if (const Val* up = lookup("uploader_id"); up && up->is_str() && vove::starts(up->s, "@")) m[CHANNEL] = up;
  for (const auto& [k, v] : context.items) {
    if (empty_value(v)) continue;
    auto f = std::find(FIELDS.begin(), FIELDS.end(), k);
    if (f == FIELDS.end()) continue;  // only members are read below
    const Val*& have = m[f - FIELDS.begin()];
    if (!have || empty_value(*have)) have = &v;
  }
  static const Val none;
  auto at = [&](int k) -> const Val& { return m[k] ? *m[k] : none; };
  // The members in FIELDS order; the record's dict is filled once at the end
  // (a 14-member dict built by set() would build a hash index per post).
  Val f[14];
  const Val& channel = at(CHANNEL);
  if (!empty_value(channel)) f[CHANNEL] = Val(collapse(vove::pystr(channel)));
  const Val& title = at(TITLE);
  if (vove::truthy(title)) f[TITLE] = Val(collapse(vove::pystr(title)));
  const Val& hook = at(HOOK);
  if (vove::truthy(hook))
    f[HOOK] = Val(collapse(vove::pystr(hook)));
  else
    f[HOOK] = hook_from(f[TITLE].is_str() ? f[TITLE].s : "");
  for (int slot : {VIEWS, LIKES, COMMENTS, SHARES, SAVES, FOLLOWERS, MEDIAN}) f[slot] = parse_count(at(slot));
  f[DURATION] = parse_duration(at(DURATION));
  f[POSTED] = parse_date(at(POSTED));
  const Val& url = at(URL);
  if (vove::truthy(url)) f[URL] = Val(strip_text(vove::pystr(url)));
  f[PLATFORM] = platform_of(f[URL].is_str() ? f[URL].s : "", at(PLATFORM));
  auto nonempty_str = [&](int k) { return f[k].is_str() && !f[k].s.empty(); };
  bool counted = false;
  for (int k = VIEWS; k <= SAVES; ++k) counted = counted || !f[k].is_none();
  if (!(nonempty_str(CHANNEL) && (nonempty_str(TITLE) || nonempty_str(HOOK)) && counted)) return Val();
  Val o = Val::dict();
  o.d->items.reserve(FIELDS.size());
  for (size_t k = 0; k < FIELDS.size(); ++k) o.d->items.emplace_back(FIELDS[k], std::move(f[k]));
  return o;
}

std::optional<std::string> canon_url(const std::string& url) {
  if (url.empty()) return std::nullopt;
  const std::string u = strip_text(url);
  if (u.find("youtu") != std::string::npos) {
    const vove::re::Match m =
        vove::re::search("(?:youtube\\.com/(?:shorts/|watch\\?v=)|youtu\\.be/)([\\w-]{6,})", u);
    if (m.matched) return "yt:" + m.group(1);
  }
  // "[?#].*$" removes everything from the first "?" or "#" when no line break
  // follows it; only then is the expression needed.
  const size_t cut = u.find_first_of("?#");
  const std::string base = u.find('\n') == std::string::npos ? u.substr(0, cut == std::string::npos ? u.size() : cut)
                                                               : vove::re::compile("[?#].*$").sub("", u);
  // rstrip("/") of an ASCII address is a byte trim.
  if (!is_ascii(base)) return lower_text(xs::rstrip_chars(base, "/"));
  size_t end = base.size();
  while (end > 0 && base[end - 1] == '/') --end;
  return lower_text(base.substr(0, end));
}

std::string creator_key(const std::string& name) {
  std::string k = lower_text(strip_text(name));
  size_t p = 0;
  while (p < k.size() && k[p] == '@') ++p;
  return k.substr(p);
}

namespace {

std::string str_or_empty(const Val& v) { return v.is_str() ? v.s : ""; }

std::string identity(const Val& post) {
  const Val url = vove::get(post, "url");
  if (url.is_str()) {
    const auto c = canon_url(url.s);
    if (c && !c->empty()) return "u" + *c;
  }
  std::string ch = lower_text(str_or_empty(vove::get(post, "channel")));
  size_t p = 0;
  while (p < ch.size() && ch[p] == '@') ++p;
  const Val t = vove::orv(vove::get(post, "title"), vove::get(post, "hook"));
  return "t" + ch.substr(p) + std::string(1, '\0') + lower_text(str_or_empty(t));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(vove::locked_target(path).c_str(), &st) == 0;
}

}  // namespace

namespace {

// The tool ends right after its one run; handing a few hundred thousand small
// dicts back to malloc one by one would cost more than reading them did, so
// large record lists stay allocated until the process exits.
template <typename T>
void keep_until_exit(T&& records) {
  using List = std::decay_t<T>;
  if (records.size() <= 10000) return;
  // Held from a static, so leak checkers see them as reachable.
  static std::vector<List*>* kept = new std::vector<List*>();
  kept->push_back(new List(std::move(records)));
}

}  // namespace

namespace {

// The identities of the posts kept so far: a flat open-addressing table of
// hashes and places in one arena of identity texts. A collection of a few
// hundred thousand posts probes it once a post, and a node-based set spent
// more time waiting on memory there than on the rest of the de-duplication.
class SeenSet {
 public:
  // True when the key was not there before (it is then).
  bool insert(const std::string& key) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const uint64_t h = std::hash<std::string>()(key);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.len == kEmpty) {
        s = {h, arena_.size(), key.size()};
        arena_ += key;
        ++used_;
        return true;
      }
      if (s.hash == h && s.len == key.size() && arena_.compare(s.at, s.len, key) == 0) return false;
    }
  }

 private:
  static constexpr size_t kEmpty = ~size_t(0);
  struct Slot {
    uint64_t hash;
    size_t at, len;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0, kEmpty});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.len == kEmpty) continue;
      size_t i = s.hash & mask;
      while (slots_[i].len != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::string arena_;
  size_t used_ = 0;
};

// collect() with the kept posts handed to `keep` in order instead of gathered.
void collect_into(const std::vector<std::string>& paths, const vove::Dict& defaults, long long& skipped,
                  const std::function<void(Val)>& keep) {
  skipped = 0;
  SeenSet seen;
  for (const std::string& path : paths) {
    each_record(path, [&](Val raw, Val context) {
      // Each raw record goes as soon as it is normalised, so the memory it
      // held serves the next one.
      bool any_default = false;
      for (const auto& [k, v] : defaults.items) any_default = any_default || !empty_value(v);
      Val post;
      if (any_default) {
        vove::Dict ctx = *context.d;
        for (const auto& [k, v] : defaults.items)
          if (!empty_value(v)) ctx.set(k, v);
        post = normalize(*raw.d, ctx);
      } else {
        post = normalize(*raw.d, *context.d);
      }
      if (post.is_none()) {
        ++skipped;
        return;
      }
      if (seen.insert(identity(post))) keep(std::move(post));
    });
  }
}

// A kept post as the command needs it: its JSON text at list level 1 and the
// four members the merge and the summary read. A whole collected post held
// until the end costs about two kilobytes; this costs its text.
struct Kept {
  Val channel, views, url, median;
  std::string json;
};

std::vector<Kept> collect_kept(const std::vector<std::string>& paths, const vove::Dict& defaults, long long& skipped) {
  vove::DumpOpts o;
  o.indent = 1;
  o.ensure_ascii = true;
  std::vector<Kept> out;
  collect_into(paths, defaults, skipped, [&](Val post) {
    Kept k;
    k.json = vove::dumps(post, o, 1);
    const auto& items = post.d->items;  // in FIELDS order
    k.channel = items[0].second;
    k.views = items[3].second;
    k.url = items[8].second;
    k.median = items[13].second;
    out.push_back(std::move(k));
  });
  return out;
}

}  // namespace

std::vector<Val> collect(const std::vector<std::string>& paths, const vove::Dict& defaults, long long& skipped) {
  std::vector<Val> result;
  collect_into(paths, defaults, skipped, [&](Val post) { result.push_back(std::move(post)); });
  return result;
}

namespace {

// What the summary reads of a post.
struct Counted {
  Val channel, views, median;
};

void summary_of(const std::vector<Counted>& posts, long long skipped, long long min_posts) {
  std::vector<std::pair<std::string, std::vector<const Counted*>>> groups;
  std::unordered_map<std::string, size_t> where;
  for (const Counted& p : posts) {
    const std::string key = creator_key(str_or_empty(p.channel));
    auto [it, fresh] = where.emplace(key, groups.size());
    if (fresh)
      groups.push_back({key, {&p}});
    else
      groups[it->second].second.push_back(&p);
  }
  std::string totals = "\n  collected " + std::to_string(posts.size()) + " posts from " +
                       std::to_string(groups.size()) + " creators";
  if (skipped != 0) totals += ", skipped " + std::to_string(skipped) + " unusable rows";
  vove::eprint(totals);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [key, group] : groups) {
    std::string line = "    " + vove::rjust(std::to_string(group.size()), 3) + "  " +
                       vove::cpslice(str_or_empty(group[0]->channel), 0, 40);
    bool has_median = false;
    for (const Counted* p : group) has_median = has_median || vove::truthy(p->median);
    if ((long long)group.size() < min_posts && !has_median)
      line += "   under " + std::to_string(min_posts) + ": swipe will skip it unless you add a median";
    // A creator's name is the export's word: control bytes escaped.
    vove::eprint(vove::control_escape(line));
  }
  long long no_views = 0;
  for (const Counted& p : posts) no_views += p.views.is_none();
  if (no_views > 0)
    vove::eprint("  " + std::to_string(no_views) + " posts have no view count; rank them with swipe --metric likes");
  vove::eprint("");
}

}  // namespace

void summary(const std::vector<Val>& posts, long long skipped, long long min_posts) {
  std::vector<Counted> counted;
  for (const Val& p : posts) counted.push_back({vove::get(p, "channel"), vove::get(p, "views"), vove::get(p, "median")});
  summary_of(counted, skipped, min_posts);
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "collect";
  p.description = "Normalize pasted posts, CSV exports and yt-dlp JSON into one list for swipe.";
  p.epilog = "Paste format, one post per line: creator | views | hook or title | url | duration | date";
  vove::Arg& inputs = p.pos("inputs");
  inputs.nargs = "+";
  inputs.help = "files to read, or - for stdin";
  p.opt({"-o", "--out"}).help = "write the JSON here (default: stdout)";
  p.opt({"--creator"}).help = "creator to use for rows that have none (one creator's list)";
  p.opt({"--platform"}).help = "platform for rows that have none: shorts, tiktok, instagram, linkedin";
  p.opt({"--append"}).store_true().help = "merge into an existing --out file";
  vove::Arg& mp = p.opt({"--min-posts"}).def(4);
  mp.type = "int";
  mp.help = "warn about creators with fewer posts than this (default %(default)s)";
  p.opt({"--quiet"}).store_true().help = "no summary on stderr";
  const Val a = vove::parse_args(p, args);

  std::vector<std::string> paths;
  for (const Val& v : *vove::get(a, "inputs").l) paths.push_back(v.s);
  for (const std::string& path : paths)
    if (path != "-" && !exists(path)) {
      vove::eprint("no such file: " + path);
      return 2;
    }
  vove::Dict defaults;
  defaults.set("channel", vove::get(a, "creator"));
  defaults.set("platform", vove::get(a, "platform"));
  long long skipped = 0;
  std::vector<Kept> posts;
  try {
    posts = collect_kept(paths, defaults, skipped);
  } catch (const PyErr& e) {
    if (e.type != "ValueError") throw;
    vove::eprint(e.what());
    return 2;
  }
  const std::string out = vove::S(a, "out");
  const bool quiet = vove::B(a, "quiet");
  // Merging into the list reads it first: held from that read to the rename,
  // so that runs at once each merge into the others' posts.
  vove::LockFile lock;
  if (vove::B(a, "append") && !out.empty())
    lock = vove::lock_for_update_or_exit(out, false, "", 1, "collect run");
  if (vove::B(a, "append") && !out.empty() && exists(out)) {
    long long dropped = 0;
    std::vector<Kept> merged = collect_kept({out}, vove::Dict(), dropped);
    // Rows of the existing list that no longer read as posts would vanish on
    // every merge; say so rather than lose them without a word.
    if (dropped > 0)
      vove::eprint("  dropped " + std::to_string(dropped) + " unusable rows of " + out +
                   " (each needs a creator, a hook or title, and a count)");
    std::set<std::string> known;
    for (const Kept& e : merged)
      if (vove::truthy(e.url)) known.insert(canon_url(vove::pystr(e.url)).value_or(""));
    for (Kept& n : posts) {
      const Val& url = n.url;
      if (!vove::truthy(url) || !known.count(canon_url(vove::pystr(url)).value_or(""))) merged.push_back(std::move(n));
    }
    posts = std::move(merged);
  }
  if (posts.empty()) {
    vove::eprint(
        "no usable posts. Each needs a creator, a hook or title, and at least one count (views, likes, comments, "
        "shares or saves).");
    return 1;
  }
  // The list as dumps() writes it at indent 1: each post at level 1 after one
  // blank, separated by ",\n". Written piece by piece: the whole list as one
  // string would be the largest thing the tool ever holds.
  auto emit = [&](const std::function<void(const std::string&)>& put) {
    put("[\n");
    for (size_t i = 0; i < posts.size(); ++i) {
      put(i ? ",\n " : " ");
      put(posts[i].json);
    }
    put("\n]\n");
  };
  if (out.empty()) {
    emit([](const std::string& piece) { vove::out(vove::control_escape_text(piece)); });
  } else {
    // The list is the user's collection: a new one replaces it only once it is
    // wholly on disk, so a failed write or a kill leaves the old one intact.
    // Through the safe writer: a list reached through a link is replaced at
    // the link's target, and the link stays.
    vove::ReplaceFile file(out);
    std::string buf;
    emit([&](const std::string& piece) {
      buf += piece;
      if (buf.size() >= (1u << 20)) {
        file.write(buf.data(), buf.size());
        buf.clear();
      }
    });
    file.write(buf.data(), buf.size());
    file.commit();
    if (!quiet) vove::eprint("  wrote " + out);
  }
  if (!quiet) {
    std::vector<Counted> counted;
    counted.reserve(posts.size());
    for (const Kept& k : posts) counted.push_back({k.channel, k.views, k.median});
    summary_of(counted, skipped, vove::to_int(vove::get(a, "min_posts")));
  }
  keep_until_exit(std::move(posts));
  return 0;
}

}  // namespace vevazizov::master_collect

VEVAZIZOV_REG(reg_collect, "master-virality/collect", vevazizov::master_collect::main);
