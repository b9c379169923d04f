// master-virality/collect: pasted lines, CSV and TSV exports and yt-dlp JSON
// turned into one de-duplicated list of collected posts for the swipe tools,
// with a per-creator summary on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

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

const std::vector<std::string> FIELDS = {"channel", "title",    "hook",   "views",    "likes",
                                         "comments", "shares",  "saves",  "url",      "duration",
                                         "posted",  "platform", "followers", "median"};

const std::vector<std::pair<std::string, std::vector<std::string>>> ALIASES = {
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
    {"likes", {"likes", "like_count", "reactions", "hearts", "digg_count", "diggcount", "favorites", "reaction_count"}},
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

namespace {

const char* const CTA_PREFIX_RE =
    "^\\s*(?:comment|reply(?: with)?|type|drop|dm me)\\b[^.!?\\n]{0,60}?(?:\\b(?:and|&)\\s+I(?:'|\xe2\x80\x99)?(?:ll| "
    "will)\\s+(?:send|dm|message|share|give)\\b[^.!?\\n]{0,60}?|\\bfor "
    "(?:the|my|a|your)\\b[^.!?\\n]{0,40}?)(?:\xf0\x9f\x91\x87|\xe2\xac\x87\xef\xb8\x8f?|[.!:]|\\s-\\s)+\\s*";
const char* const SENTENCE_END_RE = "(?<=[.!?])\\s+|\\n+|\\s+[\xf0\x9f\x91\x87\xe2\xac\x87]";

bool known_column(const std::string& key) {
  static const std::set<std::string> names = [] {
    std::set<std::string> s;
    for (const auto& [member, names] : ALIASES) s.insert(names.begin(), names.end());
    return s;
  }();
  return names.count(key) > 0;
}

bool empty_value(const Val& v) { return v.is_none() || (v.is_str() && v.s.empty()); }

// The truthy value of the first key, or the last key's value when none is.
Val first_truthy(const Val& d, std::initializer_list<const char*> keys) {
  Val last;
  for (const char* k : keys) {
    last = vove::get(d, k);
    if (vove::truthy(last)) return last;
  }
  return last;
}

}  // namespace

std::string collapse(const std::string& text) { return vove::strip(vove::re::compile("\\s+").sub(" ", text)); }

std::string norm_key(const std::string& name) {
  const std::string t = vove::re::compile("[^a-z0-9]+").sub("_", vove::lower(vove::strip(name)));
  return master::strip_chars(t, "_");
}

Val zip_dict(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
  Val d = Val::dict();
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) d.d->set(keys[i], Val(values[i]));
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

std::vector<Val> records_from_paste(const std::string& text) {
  std::vector<std::string> order = {"channel", "views", "title", "url", "duration", "posted"};
  std::vector<Val> out;
  const vove::re::Regex& sep = vove::re::compile("\\s*\\|\\s*|\\t");
  for (const std::string& line : vove::splitlines(text)) {
    const std::string s = vove::strip(line);
    if (s.empty() || vove::starts(s, "#")) continue;
    std::vector<std::string> cells;
    for (const std::string& c : sep.split(master::strip_chars(s, "|"))) cells.push_back(vove::strip(c));
    if (cells.size() < 3) continue;
    if (parse_count(Val(cells[1])).is_none() && known_column(norm_key(cells[0]))) {
      order.clear();
      for (const std::string& c : cells) order.push_back(norm_key(c));
      continue;
    }
    out.push_back(zip_dict(order, cells));
  }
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

Pairs load_file(const std::string& path) {
  const std::string bytes = path == "-" ? master::read_stdin_text() : vove::read_text(path, true);
  const std::string text = vove::strip(vove::decode_utf8_replace(bytes));
  Pairs out;
  if (text.empty()) return out;
  if (text[0] == '[' || text[0] == '{') {
    Val whole;
    bool ok = true;
    try {
      whole = vove::loads(text);
    } catch (const PyErr&) {
      ok = false;
    }
    if (ok) {
      records_from_json(whole, out);
      return out;
    }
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
    return out;
  }
  const std::string first = vove::splitlines(text)[0];
  std::vector<Val> records;
  if (first.find('|') != std::string::npos) {
    records = records_from_paste(text);
  } else if (vove::re::compile("[,\\t]").search(vove::to_u32(first)).matched) {
    int known = 0;
    for (const std::string& piece : vove::re::compile("[,\\t]").split(first)) known += known_column(norm_key(piece));
    records = known >= 2 ? records_from_table(text) : records_from_paste(text);
  } else {
    records = records_from_paste(text);
  }
  for (const Val& r : records) out.emplace_back(r, Val::dict());
  return out;
}

std::string strip_cta(const std::string& text) {
  const std::string rest = vove::re::compile(CTA_PREFIX_RE, vove::re::IGNORECASE).sub("", text, 1);
  return vove::strip(rest).empty() ? text : rest;
}

Val hook_from(const std::string& text) {
  const std::string t = strip_cta(vove::strip(text));
  std::string first;
  if (!vove::strip(t).empty()) first = vove::strip(vove::re::compile(SENTENCE_END_RE).split(vove::strip(t), 1)[0]);
  const std::string h = vove::cpslice(vove::re::compile("\\s+").sub(" ", first), 0, 160);
  return h.empty() ? Val() : Val(h);
}

Val platform_of(const std::string& url, const Val& hint) {
  static const std::vector<std::pair<std::string, std::string>> HOSTS = {
      {"tiktok.com", "tiktok"}, {"instagram.com", "instagram"}, {"linkedin.com", "linkedin"}, {"x.com", "x"},
      {"twitter.com", "x"},     {"facebook.com", "facebook"},   {"threads.net", "threads"}};
  const std::string u = vove::lower(url);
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
  vove::Dict r;
  for (const auto& [k, v] : raw.items)
    if (!empty_value(v)) r.set(norm_key(k), v);
  vove::Dict m;
  for (const auto& [member, names] : ALIASES)
    for (const std::string& n : names)
      if (const Val* v = r.get(n)) {
        m.set(member, *v);
        break;
      }
  if (const Val* up = r.get("uploader_id"); up && up->is_str() && vove::starts(up->s, "@")) m.set("channel", *up);
  for (const auto& [k, v] : context.items) {
    if (empty_value(v)) continue;
    const Val* have = m.get(k);
    if (!have || empty_value(*have)) m.set(k, v);
  }
  Val o = Val::dict();
  for (const std::string& f : FIELDS) o.d->set(f, Val());
  const Val channel = m.at("channel");
  if (!empty_value(channel)) o.d->set("channel", Val(collapse(vove::pystr(channel))));
  const Val title = m.at("title");
  if (vove::truthy(title)) o.d->set("title", Val(collapse(vove::pystr(title))));
  const Val hook = m.at("hook");
  if (vove::truthy(hook)) {
    o.d->set("hook", Val(collapse(vove::pystr(hook))));
  } else {
    const Val t = o.d->at("title");
    o.d->set("hook", hook_from(t.is_str() ? t.s : ""));
  }
  for (const char* c : {"views", "likes", "comments", "shares", "saves", "followers", "median"})
    o.d->set(c, parse_count(m.at(c)));
  o.d->set("duration", parse_duration(m.at("duration")));
  o.d->set("posted", parse_date(m.at("posted")));
  const Val url = m.at("url");
  if (vove::truthy(url)) o.d->set("url", Val(vove::strip(vove::pystr(url))));
  const Val u = o.d->at("url");
  o.d->set("platform", platform_of(u.is_str() ? u.s : "", m.at("platform")));
  auto nonempty_str = [&](const char* k) {
    const Val v = o.d->at(k);
    return v.is_str() && !v.s.empty();
  };
  bool counted = false;
  for (const char* c : {"views", "likes", "comments", "shares", "saves"}) counted = counted || !o.d->at(c).is_none();
  if (nonempty_str("channel") && (nonempty_str("title") || nonempty_str("hook")) && counted) return o;
  return Val();
}

std::optional<std::string> canon_url(const std::string& url) {
  if (url.empty()) return std::nullopt;
  const std::string u = vove::strip(url);
  const vove::re::Match m =
      vove::re::search("(?:youtube\\.com/(?:shorts/|watch\\?v=)|youtu\\.be/)([\\w-]{6,})", u);
  if (m.matched) return "yt:" + m.group(1);
  return vove::lower(xs::rstrip_chars(vove::re::compile("[?#].*$").sub("", u), "/"));
}

std::string creator_key(const std::string& name) {
  std::string k = vove::lower(vove::strip(name));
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
  std::string ch = vove::lower(str_or_empty(vove::get(post, "channel")));
  size_t p = 0;
  while (p < ch.size() && ch[p] == '@') ++p;
  const Val t = vove::orv(vove::get(post, "title"), vove::get(post, "hook"));
  return "t" + ch.substr(p) + std::string(1, '\0') + vove::lower(str_or_empty(t));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<Val> collect(const std::vector<std::string>& paths, const vove::Dict& defaults, long long& skipped) {
  skipped = 0;
  std::vector<Val> result;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    for (const auto& [raw, context] : load_file(path)) {
      vove::Dict ctx = *context.d;
      for (const auto& [k, v] : defaults.items)
        if (!empty_value(v)) ctx.set(k, v);
      const Val post = normalize(*raw.d, ctx);
      if (post.is_none()) {
        ++skipped;
        continue;
      }
      if (seen.insert(identity(post)).second) result.push_back(post);
    }
  }
  return result;
}

void summary(const std::vector<Val>& posts, long long skipped, long long min_posts) {
  std::vector<std::pair<std::string, std::vector<Val>>> groups;
  for (const Val& p : posts) {
    const std::string key = creator_key(str_or_empty(vove::get(p, "channel")));
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end())
      groups.push_back({key, {p}});
    else
      it->second.push_back(p);
  }
  std::string totals = "\n  collected " + std::to_string(posts.size()) + " posts from " +
                       std::to_string(groups.size()) + " creators";
  if (skipped != 0) totals += ", skipped " + std::to_string(skipped) + " unusable rows";
  vove::eprint(totals);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [key, group] : groups) {
    std::string line = "    " + vove::rjust(std::to_string(group.size()), 3) + "  " +
                       vove::cpslice(str_or_empty(vove::get(group[0], "channel")), 0, 40);
    bool has_median = false;
    for (const Val& p : group) has_median = has_median || vove::truthy(vove::get(p, "median"));
    if ((long long)group.size() < min_posts && !has_median)
      line += "   under " + std::to_string(min_posts) + ": swipe will skip it unless you add a median";
    vove::eprint(line);
  }
  long long no_views = 0;
  for (const Val& p : posts) no_views += vove::get(p, "views").is_none();
  if (no_views > 0)
    vove::eprint("  " + std::to_string(no_views) + " posts have no view count; rank them with swipe --metric likes");
  vove::eprint("");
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
  std::vector<Val> posts;
  try {
    posts = collect(paths, defaults, skipped);
  } catch (const PyErr& e) {
    if (e.type != "ValueError") throw;
    vove::eprint(e.what());
    return 2;
  }
  const std::string out = vove::S(a, "out");
  const bool quiet = vove::B(a, "quiet");
  if (vove::B(a, "append") && !out.empty() && exists(out)) {
    long long dropped = 0;
    std::vector<Val> merged = collect({out}, vove::Dict(), dropped);
    // Rows of the existing list that no longer read as posts would vanish on
    // every merge; say so rather than lose them without a word.
    if (dropped > 0)
      vove::eprint("  dropped " + std::to_string(dropped) + " unusable rows of " + out +
                   " (each needs a creator, a hook or title, and a count)");
    std::set<std::string> known;
    for (const Val& e : merged)
      if (vove::truthy(vove::get(e, "url"))) known.insert(canon_url(vove::pystr(vove::get(e, "url"))).value_or(""));
    for (const Val& n : posts) {
      const Val url = vove::get(n, "url");
      if (!vove::truthy(url) || !known.count(canon_url(vove::pystr(url)).value_or(""))) merged.push_back(n);
    }
    posts = std::move(merged);
  }
  if (posts.empty()) {
    vove::eprint(
        "no usable posts. Each needs a creator, a hook or title, and at least one count (views, likes, comments, "
        "shares or saves).");
    return 1;
  }
  vove::DumpOpts o;
  o.indent = 1;
  o.ensure_ascii = true;
  const std::string json = vove::dumps(Val::list(posts), o) + "\n";
  if (out.empty()) {
    vove::out(json);
  } else {
    // The list is the user's collection: a new one replaces it only once it is
    // wholly on disk, so a failed write or a kill leaves the old one intact.
    const std::string tmp = out + ".tmp." + std::to_string(getpid());
    try {
      vove::write_text(tmp, json);
      vove::os_replace(tmp, out);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
    if (!quiet) vove::eprint("  wrote " + out);
  }
  if (!quiet) summary(posts, skipped, vove::to_int(vove::get(a, "min_posts")));
  return 0;
}

}  // namespace vevazizov::master_collect

static vevazizov::Reg reg_collect("master-virality/collect", vevazizov::master_collect::main);
