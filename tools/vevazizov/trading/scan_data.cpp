// The chart scanner's data: report helpers, the symbol universe from the
// Nasdaq Trader directories, Yahoo spark and chart answers, symbol lists and
// saved fixtures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/scanner.h"

namespace vevazizov::ridovuri_scanner {

using vove::Val;

namespace {

// Moments and wall times here are microseconds since 1970, so these hold an hour and a 24-hour day
// in that unit.
constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL;
const char* const UA = "User-Agent: Mozilla/5.0 (compatible; ZolvaTrader/2.0; +https://zolva.dev/tools/trading)";

// C++ division truncates toward zero, which would put moments before 1970 on the wrong day.
// floor_div(-1, DAY) starts with q = 0 and remainder -1; the signs differ, so q becomes -1, the
// day before the epoch.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Counts UTF-8 code points by skipping continuation bytes (binary 10xxxxxx), so a two-byte letter
// counts once. rpad and lpad rely on this to line up columns holding non-ASCII text.
size_t cp_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Takes seconds despite the name: 0.25 sleeps 250 ms. The negated test also sends NaN back at
// once, and a pause under one millisecond truncates to 0 and is skipped.
void sleep_ms(double seconds) {
  if (!(seconds > 0)) return;
  long long ms = (long long)(seconds * 1000);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A variable that is set but empty counts as unset, so the default still applies.
std::string env_or(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

}  // namespace

// Shifts a UTC moment by the Eastern offset, so that plain division yields New York days and clock
// times. With an offset of -4, 14:15 UTC becomes 10:15. The result is no longer a real moment:
// don't pass it back to wall() or to utc_z().
int64_t wall(int64_t moment) { return moment + ridovuri_alerts::eastern_offset(moment) * HOUR; }
// Expects a value from wall(), not a raw UTC moment; otherwise late evening in New York would fall
// on the next day.
int64_t day_of(int64_t wall_time) { return floor_div(wall_time, DAY); }

// ---- report helpers ----

std::string G(const Val& rec, const char* field) {
  // A missing field, or a record that is no dict, reads as the text None, so a report line can
  // still be built from an incomplete row.
  if (!rec.is_dict() || !rec.d->has(field)) return "None";
  Val v = rec.d->at(field);
  return v.is_str() ? v.s : vove::pystr(v);
}

// Finds or adds a counter by linear search, which keeps counters in first-use order. The reference
// points into the vector, and a later bump that adds a name may move it, so use it at once and
// don't store it.
int64_t& bump(Counts& counts, const std::string& name) {
  for (auto& kv : counts)
    if (kv.first == name) return kv.second;
  counts.emplace_back(name, 0);
  return counts.back().second;
}

Val counts_val(const Counts& counts) {
  Val d = Val::dict();
  for (const auto& kv : counts) d.d->set(kv.first, Val((long long)kv.second));
  return d;
}

// Progress goes to stderr, which keeps it out of the report on stdout; --json and --quiet both
// silence it.
void progress(const Val& args, const std::string& message) {
  if (vove::B(args, "json") || vove::B(args, "quiet")) return;
  vove::eprint(message);
}

// Builds the head of a scan document, to which the caller adds its own fields, as cmd_orb does
// with hits and filters. An absent or empty as_of is stored as null, not as an empty string.
Val base_doc(const char* mode, int64_t now, const std::optional<std::string>& as_of, uint64_t universe, int64_t scanned, int64_t failed) {
  Val d = Val::dict();
  d.d->set("created_by", "razaze-durizer");
  d.d->set("created_at", utc_z(now));
  d.d->set("mode", mode);
  d.d->set("as_of", as_of && !as_of->empty() ? Val(*as_of) : Val());
  d.d->set("universe", Val((unsigned long long)universe));
  d.d->set("scanned", Val((long long)scanned));
  d.d->set("failed", Val((long long)failed));
  return d;
}

// Records the floors the scan ran with, so a saved watchlist shows what was filtered out. The
// price goes through to_float, so a whole number is stored as a float.
Val filters(const Val& args) {
  Val d = Val::dict();
  d.d->set("min_price", vove::to_float(vove::get(args, "min_price", Val())));
  d.d->set("min_volume", vove::get(args, "min_volume", Val()));
  return d;
}

Val list_of(const std::vector<Val>& items) { return Val::list(items); }

std::string dump(const Val& doc, bool terminal) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = terminal;
  return vove::dumps(doc, o) + "\n";
}

void write_json(const std::string& path, const Val& doc) {
  std::string dir = vove::dirname(path);
  // A bare file name has no folder part, so there is nothing to create.
  if (!dir.empty()) vove::makedirs(dir);
  // Whole or not at all: the entry timer reads the watchlist.
  vove::write_replace(path, dump(doc));
}

// Text already at or over the width comes back whole, not cut, so a long symbol pushes its row out
// of line but stays readable. Padding "abc" to 6 adds three spaces.
std::string rpad(const std::string& text, size_t width) {
  size_t n = cp_count(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

std::string lpad(const std::string& text, size_t width) {
  size_t n = cp_count(text);
  return n >= width ? text : std::string(width - n, ' ') + text;
}

std::string money(double x) { return "$" + vove::commas(vove::fmt_f(x, 2)); }

// Formats a UTC moment to whole seconds, flooring any fraction. For 90061500000 the seconds are
// 90061, the day is 1 and the rest is 3661, giving 1970-01-02T01:01:01Z. Flooring keeps rest
// within 0 to 86399 before 1970 too.
std::string utc_z(int64_t t) {
  int64_t secs = floor_div(t, 1000000);
  int64_t days = floor_div(secs, 86400), rest = secs - days * 86400;
  long long y;
  unsigned m, d;
  vove::civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", y, m, d, (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
  return buf;
}

// NaN and infinity pass through unrounded, so round_n is called with finite values here.
double round2(double x) { return std::isfinite(x) ? vove::round_n(x, 2) : x; }
double round1(double x) { return std::isfinite(x) ? vove::round_n(x, 1) : x; }

// key is the name in args, while option is the flag as the user types it and serves just the error
// text. Infinity is refused along with NaN.
double finite_option(const Val& args, const char* key, const char* option) {
  Val v = vove::get(args, key, Val());
  double x = vove::to_float(v);
  // A NaN floor lets every symbol through.
  if (!std::isfinite(x)) throw ScanError(std::string(option) + " must be a finite number, got " + vove::repr(v));
  return x;
}

// ---- universe ----

namespace {

// Each name serves both as the last part of the download URL and as the file name in an --offline
// folder. The order matters: a symbol in both lists keeps the name from the second, and the
// creation stamp comes from the first file that has one.
constexpr const char* NASDAQ_FILES[] = {"nasdaqlisted.txt", "otherlisted.txt"};

// Each row maps a header name to its raw cell. created stays empty when the text has no readable
// creation stamp.
struct Parsed {
  std::vector<std::map<std::string, std::string>> rows;
  std::string created;
};

// Parses pipe-separated text whose first non-blank line is the header. Carriage returns and blank
// lines go first, so lines[0] is that header whatever the line endings.
Parsed parse_symdir(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& l : vove::split(vove::replace_all(text, "\r", ""), "\n"))
    if (!vove::strip(l).empty()) lines.push_back(l);
  // An error page or other text without a pipe in its first line stops here, before it could be
  // read as an empty directory and shrink the universe.
  if (lines.empty() || lines[0].find('|') == std::string::npos) throw ScanError("not a Nasdaq Trader symbol directory");
  std::vector<std::string> header;
  for (const std::string& h : vove::split(lines[0], "|")) header.push_back(vove::strip(h));
  // The ticker column may be called Symbol or ACT Symbol, so either will do, but Security Name is
  // required because classify() judges by it.
  auto has = [&](const char* n) { return std::find(header.begin(), header.end(), n) != header.end(); };
  if (!has("Security Name") || (!has("Symbol") && !has("ACT Symbol")))
    throw ScanError("not a Nasdaq Trader symbol directory (header " + vove::cpslice(lines[0], 0, 60) + ")");
  Parsed p;
  for (size_t i = 1; i < lines.size(); i++) {
    const std::string& l = lines[i];
    // The creation line is a footer, not a security. Without the continue it would be stored as a
    // row and add to the counts.
    if (vove::starts(l, "File Creation Time")) {
      vove::re::Match m = vove::re::search("([0-9]{2})([0-9]{2})([0-9]{4})([0-9]{2}):([0-9]{2})", l);
      // The stamp runs month, day, year, hour and minute with one colon; the groups are put back
      // together as YYYY-MM-DD HH:MM.
      if (m.matched) p.created = m.group(3) + "-" + m.group(1) + "-" + m.group(2) + " " + m.group(4) + ":" + m.group(5);
      continue;
    }
    std::vector<std::string> f = vove::split(l, "|");
    std::map<std::string, std::string> row;
    // Stopping at the shorter of the two lengths drops surplus cells and leaves missing columns
    // out of the map, where field() reads them as empty.
    for (size_t k = 0; k < std::min(f.size(), header.size()); k++) row[header[k]] = f[k];
    p.rows.push_back(row);
  }
  return p;
}

// Uses find rather than operator[], since the row is const and a lookup must not add columns.
std::string field(const std::map<std::string, std::string>& row, const char* k) {
  auto it = row.find(k);
  return it == row.end() ? "" : it->second;
}

std::string row_symbol(const std::map<std::string, std::string>& row) {
  std::string s = field(row, "Symbol");
  if (s.empty()) s = field(row, "ACT Symbol");
  return vove::strip(s);
}

// Tells whether the pattern matches somewhere without one of the prefixes directly before it, like
// a negative lookbehind. In "holds the right to buy" the match is preceded by "the ", so it is
// ignored; one other match without the prefix is enough for true.
bool search_not_after(const std::string& text, const std::string& pattern, const std::vector<std::string>& prefixes) {
  const vove::re::Regex& rx = vove::re::compile(pattern);
  // Match offsets are used as code point positions, so text and prefixes are widened first; byte
  // offsets would slip after a non-ASCII letter.
  std::vector<std::uint32_t> cps = vove::to_u32(text);
  for (const vove::re::Match& m : rx.finditer(text)) {
    int64_t p = m.start(0);
    bool preceded = false;
    for (const std::string& s : prefixes) {
      std::vector<std::uint32_t> sp = vove::to_u32(s);
      if ((int64_t)sp.size() <= p && std::equal(sp.begin(), sp.end(), cps.begin() + (p - (int64_t)sp.size()))) preceded = true;
    }
    if (!preceded) return true;
  }
  return false;
}

bool found(const char* pattern, const std::string& text) { return vove::re::search(pattern, text).matched; }

// Returns "keep" or the reason for dropping a row, which cmd_universe uses as a counter name. The
// first test that fits wins, so the order of the tests is part of the rule.
std::string classify(const std::map<std::string, std::string>& row) {
  std::string sym = row_symbol(row);
  // Lower case and single spaces let the patterns below be written one way. The symbol keeps its
  // case, as the ticker test accepts capitals only.
  std::string name = vove::join(vove::split_ws(vove::lower(field(row, "Security Name"))), " ");
  // Anything other than N counts as flagged, a blank cell included. NextShares is the exception:
  // its blank or missing column passes, so a directory without that column isn't dropped whole.
  auto not_n = [&](const char* k, bool empty_is_n) {
    std::string v = vove::strip(field(row, k));
    if (empty_is_n && v.empty()) return false;
    return v != "N";
  };
  if (not_n("Test Issue", false)) return "test issue";
  if (not_n("ETF", false)) return "ETF";
  if (not_n("NextShares", true)) return "NextShares";
  // Accepts one to five capitals, or one to four followed by a dot and one class letter: ABC.A
  // passes, ABC$A does not.
  if (!found(R"(^[A-Z]{1,5}$|^[A-Z]{1,4}\.[A-Z]$)", sym)) return "not a plain ticker";
  if (found(R"(\.[UWR]$)", sym)) return "unit / warrant / right suffix";
  if (found(R"(\bwarrants?\b)", name)) return "warrant";
  // "Rights to" marks a rights issue, but "the right to" also turns up in descriptions of ordinary
  // receipts, so that wording is let through.
  if (found(R"(\b(units?|rights?),? (each|that|entitling)\b)", name) || search_not_after(name, R"(\brights? to\b)", {"the "}))
    return "unit or right";
  if (found(R"(\b(notes?|etns?|debentures?)\b)", name)) return "note";
  if (name.find('%') != std::string::npos) return "coupon";
  // Plain depositary shares are dropped, while American or global ones go on to the keep test
  // below.
  if (search_not_after(name, R"(\bdepositary shares?\b)", {"american ", "global "})) return "depositary";
  // This must come before the soft words, because good names contain them: "abc common units" is
  // kept here, while "abc units" falls through and is dropped as a unit.
  if (found(R"(\bcommon (stock|shares?|units?)\b|\bord(inary)? shares?\b|\bshares? of beneficial interest\b|\b(american|global) deposit[ao]ry\b|\bads[s]?\b|\badrs?\b|\b(limited partnership|partnership|trust) units?\b|\bl\.?p\.? units?\b|\bunits? (of|representing)\b.*\b(limited partner|partnership|beneficial interest|limited liability))",
            name))
    return "keep";
  // Words that count against a name just when nothing above settled it. The first match gives the
  // label, so "preferred units" is counted under unit.
  static constexpr std::pair<const char*, const char*> SOFT[] = {
      {"unit", R"(\bunits?\b)"}, {"right", R"(\brights?\b)"}, {"bond", R"(\bbonds?\b)"}, {"preferred", R"(\bpreferred\b|\bpreference\b)"}};
  for (const auto& [label, pat] : SOFT)
    if (found(pat, name)) return label;
  // A name with no telling word at all, such as "abc corp", gets the benefit of the doubt.
  return "keep";
}

}  // namespace

// Fetches both directories, parses both, then writes the result. A failure in either one throws
// before the write, so the previous universe file stays as it was.
int cmd_universe(const Val& args) {
  auto start = std::chrono::steady_clock::now();
  std::map<std::string, std::string> texts;
  std::string host = env_or("ZOLVA_NASDAQ_TRADER_HOST", "www.nasdaqtrader.com");
  // The shortened host is for error messages; the request uses the full one.
  std::string domain = host.rfind("www.", 0) == 0 ? host.substr(4) : host;
  bool first = true;
  for (const char* name : NASDAQ_FILES) {
    std::string text;
    if (vove::truthy(vove::get(args, "offline", Val()))) {
      std::string folder = vove::S(args, "offline");
      std::string path = vove::path_join(folder, name);
      if (!vove::exists(path)) throw ScanError(std::string("no ") + name + " in " + folder);
      text = vove::translate_newlines(vove::decode_utf8_replace(vove::read_text(path, false, true)));
    } else {
      if (!first) {
        // The pause falls between downloads, so the first one starts without delay.
        Val pv = vove::get(args, "pause", Val());
        if (vove::truthy(pv)) sleep_ms(vove::to_float(pv));
      }
      HttpResp r;
      if (!net_off(r)) {
        if (!http_hook())
          r.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
        else
          r = http_hook()("https://" + host + "/dynamic/SymDir/" + name, {UA, "Accept: */*"}, 60, nullptr);
      }
      // The HTTP status is tested before the error text, so a refusal from the server is reported
      // as such and not as a failed connection.
      if (r.status >= 400) throw ScanError(domain + " answered HTTP " + std::to_string(r.status) + " for " + name);
      if (r.status == 0 || !r.error.empty())
        throw ScanError("could not reach " + domain + ": " + (r.error.empty() ? std::string("no response") : r.error));
      text = vove::decode_utf8_replace(r.body);
    }
    first = false;
    texts[name] = text;
  }
  // Build the universe.
  Counts counts;
  std::optional<std::string> created;
  // A sorted map puts the output file in symbol order and holds a symbol listed in both
  // directories once. The "keep" counter counts rows, so the size of this map is the figure to
  // report.
  std::map<std::string, std::string> kept;
  for (const char* name : NASDAQ_FILES) {
    Parsed p = parse_symdir(texts[name]);
    if (!created && !p.created.empty()) created = p.created;
    bump(counts, "rows") += (int64_t)p.rows.size();
    for (const auto& row : p.rows) {
      std::string why = classify(row);
      bump(counts, why) += 1;
      if (why == "keep") kept[row_symbol(row)] = vove::join(vove::split_ws(field(row, "Security Name")), " ");
    }
  }
  bool no_write = vove::B(args, "no_write");
  std::string out = vove::S(args, "out");
  if (!no_write) {
    std::string body;
    // Writes the SYMBOL|Name form that symbols_from_file() reads back by taking the part before
    // the pipe.
    for (const auto& kv : kept) body += kv.first + "|" + kv.second + "\n";
    std::string dir = vove::dirname(out);
    if (!dir.empty()) vove::makedirs(dir);
    vove::write_replace(out, body);
  }
  // rows and keep share the counter list with the drop reasons, so they are filtered out here.
  Counts dropped;
  for (const auto& kv : counts)
    if (kv.first != "keep" && kv.first != "rows") dropped.push_back(kv);
  int64_t rows = 0;
  for (const auto& kv : counts)
    if (kv.first == "rows") rows = kv.second;
  if (vove::B(args, "json")) {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Val d = Val::dict();
    d.d->set("count", Val((unsigned long long)kept.size()));
    d.d->set("rows", Val((long long)rows));
    d.d->set("files_created", created ? Val(*created) : Val());
    d.d->set("dropped", counts_val(dropped));
    d.d->set("out", no_write ? Val() : Val(out));
    d.d->set("seconds", round1(secs));
    vove::out(dump(d, true));
  } else {
    vove::out("Nasdaq Trader symbol directories" +
              (created ? ", files of " + vove::control_escape(*created) + " ET" : std::string()) + ": " +
              vove::commas(std::to_string(rows)) + " rows.\n");
    vove::out("Kept " + vove::commas(std::to_string(kept.size())) + " US-listed common stocks, ordinary shares and ADRs.\n");
    // Largest group first; the stable sort leaves equal counts in the order they first came up.
    std::stable_sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> parts;
    for (const auto& kv : dropped) parts.push_back(vove::commas(std::to_string(kv.second)) + " " + kv.first);
    vove::out("Dropped: " + vove::join(parts, ", ") + ".\n");
    if (!no_write) vove::out("Wrote " + vove::control_escape(out) + " (one SYMBOL|Name a line).\n");
  }
  return kept.empty() ? 1 : 0;
}

// ---- price data ----

std::string yahoo_get(const std::string& path) {
  // Error messages name the path without its query, which may carry a batch of 20 symbols.
  std::string label = path.substr(0, path.find('?'));
  std::string primary = "query2.finance.yahoo.com", secondary = "query1.finance.yahoo.com";
  // The override takes effect when it lists at least two hosts; a single one leaves both defaults
  // in place, and entries after the second are ignored.
  if (const char* env = std::getenv("ZOLVA_YAHOO_HOSTS"); env && *env) {
    std::vector<std::string> parts;
    for (const std::string& h : vove::split(env, ","))
      if (!vove::strip(h).empty()) parts.push_back(vove::strip(h));
    if (parts.size() >= 2) primary = parts[0], secondary = parts[1];
  }
  std::string reason;
  // At most two passes over the two hosts, so four requests in all. The second pass happens just
  // when some host answered 429 in the first. reason keeps the latest failure for the final
  // message.
  for (int pass = 0; pass < 2; pass++) {
    bool limited = false;
    for (const std::string& host : {primary, secondary}) {
      HttpResp r;
      if (!net_off(r)) {
        if (!http_hook())
          r.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
        else
          r = http_hook()("https://" + host + path, {UA, "Accept: */*"}, 20, nullptr);
      }
      if (r.status == 0) {
        reason = r.error.empty() ? "no response" : r.error;
        continue;
      }
      if (r.status < 400) {
        // A good status with an error text is still a failure, so its body is not used and the
        // next host gets a turn.
        if (!r.error.empty()) {
          reason = r.error;
          continue;
        }
        return vove::decode_utf8_replace(r.body);
      }
      reason = "HTTP " + std::to_string(r.status);
      // A 429 and a 5xx both move on to the other host, but 429 alone earns the wait and the
      // second pass.
      if (r.status == 429) {
        limited = true;
        continue;
      }
      if (r.status >= 500) continue;
      std::string body = vove::decode_utf8_replace(r.body);
      // Other 4xx answers with a JSON body are handed back, so that parse_chart() can report the
      // description inside. Anything else ends the request without asking the second host.
      if (vove::starts(vove::strip(body), "{")) return body;
      throw ScanError("Yahoo answered " + reason + " for " + label);
    }
    if (pass == 0 && limited) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      continue;
    }
    break;
  }
  throw ScanError("Yahoo answered " + reason + " for " + label);
}

namespace {

// Yahoo writes share classes with a dash, so abc.b is asked for as ABC-B. parse_spark() and
// absorb() turn the dash back into a dot.
std::string ysym(const std::string& s) { return vove::replace_all(vove::upper(s), ".", "-"); }

}  // namespace

// Symbols come from the user, watchlists and files: each is percent-encoded,
// so none can add query keys, split a batch or reach another path.
std::string spark_path(const std::vector<std::string>& symbols, const std::string& range, const std::string& interval) {
  std::vector<std::string> ys;
  for (const std::string& s : symbols) ys.push_back(ridovuri_yahoo::url_symbol(ysym(s)));
  // Just the symbols are encoded here. range and interval go in as given, so they must already be
  // plain URL text such as 1d and 5m.
  return "/v7/finance/spark?symbols=" + vove::join(ys, ",") + "&range=" + range + "&interval=" + interval;
}

std::string chart_path(const std::string& symbol, const std::string& range, const std::string& interval) {
  return "/v8/finance/chart/" + ridovuri_yahoo::url_symbol(ysym(symbol)) + "?range=" + range + "&interval=" + interval;
}

// Turns one Yahoo result into parallel columns in which index i belongs to timestamp i. Missing or
// null parts fall back to empty ones, so a thin answer gives a series without data, not an error.
Series series_from_result(const Val& result) {
  Series s;
  Val ind = vove::orv(vove::dget(result, "indicators", Val()), Val::dict());
  Val quote = Val::dict();
  Val q = vove::dget(ind, "quote", Val());
  if (q.is_list() && !q.l->empty()) quote = vove::orv((*q.l)[0], Val::dict());
  Val times = vove::orv(vove::dget(result, "timestamp", Val()), Val::list());
  if (times.is_list())
    for (const Val& t : *times.l) s.ts.push_back(vove::to_int(t));
  size_t n = s.ts.size();
  // An absent column gives nullopt, while a null cell becomes an empty entry inside the column, so
  // a gap can't pass for a price of zero. Short columns are padded to the number of timestamps.
  auto col = [&](const char* name) -> std::optional<std::vector<std::optional<double>>> {
    Val v = vove::dget(quote, name, Val());
    if (!v.is_list()) return std::nullopt;
    std::vector<std::optional<double>> out;
    for (const Val& x : *v.l) out.push_back(x.is_none() ? std::nullopt : std::optional<double>(vove::to_float(x)));
    while (out.size() < n) out.push_back(std::nullopt);
    return out;
  };
  auto c = col("close");
  // close gets an entry for each timestamp even when Yahoo sent no closes, so it can be indexed
  // without first asking whether it exists.
  s.close = c && !c->empty() ? *c : std::vector<std::optional<double>>(n);
  s.open = col("open");
  s.high = col("high");
  s.low = col("low");
  s.volume = col("volume");
  s.meta = vove::orv(vove::dget(result, "meta", Val()), Val::dict());
  return s;
}

// wanted maps Yahoo's spelling to the caller's, so results come back under the names asked for.
// With an empty map, as for offline files, ABC-B becomes ABC.B.
SeriesMap parse_spark(const Val& doc, const std::map<std::string, std::string>& wanted) {
  if (!doc.is_dict() || !doc.d->at("spark").is_dict()) throw ScanError("Yahoo's spark answer is not the shape this tool knows");
  Val spark = doc.d->at("spark");
  Val err = spark.d->at("error");
  Val results = vove::orv(spark.d->at("result"), Val::list());
  SeriesMap out;
  if (results.is_list()) {
    for (const Val& item : *results.l) {
      Val resp = vove::orv(vove::dget(item, "response", Val()), Val::list());
      // An item without data is left out; fetch_spark() later notices the gap and records an error
      // for that symbol.
      if (!resp.is_list() || resp.l->empty()) continue;
      const Val& first = (*resp.l)[0];
      Val name = vove::dget(item, "symbol", Val());
      if (!vove::truthy(name)) {
        Val meta = vove::dget(first, "meta", Val());
        name = vove::truthy(meta) && vove::truthy(vove::dget(meta, "symbol", Val())) ? vove::dget(meta, "symbol", Val()) : Val("");
      }
      std::string key = vove::upper(vove::pystr(name));
      Series s = series_from_result(first);
      auto it = wanted.find(key);
      std::string sym = it != wanted.end() ? it->second : vove::replace_all(key, "-", ".");
      out[sym] = std::move(s);
    }
  }
  // An error next to usable series is ignored, so one bad symbol doesn't cost the rest of the
  // batch.
  if (vove::truthy(err) && out.empty()) {
    Val desc = vove::get(err, "description", Val()), code = vove::get(err, "code", Val());
    throw ScanError("Yahoo spark: " + vove::pystr(vove::truthy(desc) ? desc : vove::truthy(code) ? code : err));
  }
  return out;
}

Series parse_chart(const Val& doc, const std::string& symbol) {
  if (!doc.is_dict() || !doc.d->has("chart")) throw ScanError("Yahoo returned something unexpected for " + symbol);
  Val ch = doc.d->at("chart");
  Val results = vove::dget(ch, "result", Val());
  if (results.is_list() && !results.l->empty()) return series_from_result((*results.l)[0]);
  // A non-empty result that isn't a list gives a series without bars. Null or an empty list goes
  // on to the error text below.
  if (vove::truthy(results)) return series_from_result(Val::dict());
  Val err = vove::orv(vove::dget(ch, "error", Val()), Val::dict());
  std::string why = err.is_dict() && err.d->has("description") ? vove::pystr(err.d->at("description")) : "unknown ticker";
  throw ScanError("no data for " + symbol + ": " + why);
}

Series parse_chart_text(const std::string& text, const std::string& symbol) {
  Val doc;
  try {
    doc = vove::loads(text);
  } catch (const vove::PyErr&) {
    // Bad JSON becomes a ScanError so that callers such as stage 2 of scan_orb(), which catches
    // nothing else, can skip the one symbol.
    throw ScanError("Yahoo returned something unexpected for " + symbol);
  }
  return parse_chart(doc, symbol);
}

// Each requested symbol ends up with a series or an error text. A failed batch marks its own
// symbols and the loop goes on. args is there for progress lines and may be null.
std::pair<SeriesMap, ErrorMap> fetch_spark(const std::vector<std::string>& symbols, const std::string& range, const std::string& interval,
                                           double pause, const Val* args) {
  SeriesMap series;
  ErrorMap errors;
  // Rounds up to batches of 20: 45 symbols give (45 + 19) / 20 = 3, the last holding 5, and an
  // empty list gives 0.
  size_t batches = (symbols.size() + 19) / 20;
  for (size_t i = 0; i < batches; i++) {
    if (i > 0) sleep_ms(pause);
    std::vector<std::string> batch(symbols.begin() + i * 20, symbols.begin() + std::min(symbols.size(), (i + 1) * 20));
    std::map<std::string, std::string> wanted;
    for (const std::string& s : batch) wanted[ysym(s)] = s;
    SeriesMap got;
    try {
      got = parse_spark(vove::loads(yahoo_get(spark_path(batch, range, interval))), wanted);
    } catch (const ScanError& e) {
      for (const std::string& s : batch) errors[s] = e.what();
      continue;
    } catch (const vove::PyErr& e) {
      for (const std::string& s : batch) errors[s] = e.what();
      continue;
    }
    // Going through the symbols asked for, not the answer, catches those Yahoo left out without a
    // word and ignores extras.
    for (const std::string& s : batch) {
      auto it = got.find(s);
      if (it != got.end())
        series[s] = it->second;
      else
        errors[s] = "no data from Yahoo";
    }
    if (args && (i + 1) % 50 == 0)
      progress(*args, "  spark " + std::to_string(i + 1) + " of " + std::to_string(batches) + " requests");
  }
  return {series, errors};
}

// ---- symbol lists ----

std::vector<std::string> symbols_from_file(const std::string& path) {
  if (!vove::exists(path)) throw ScanError("no file at " + path);
  std::string text = vove::read_text(path);
  std::string trimmed = vove::strip(text);
  std::vector<std::string> out;
  // The first visible character decides between JSON and plain text, not the file extension.
  if (vove::starts(trimmed, "{") || vove::starts(trimmed, "[")) {
    Val doc;
    try {
      doc = vove::loads(text);
    } catch (const vove::PyErr& e) {
      throw ScanError(path + " is not valid JSON: " + e.what());
    }
    // A watchlist written by a scan keeps its rows under hits; a bare JSON list may mix records
    // and plain ticker strings.
    Val items = doc.is_dict() ? doc.d->at("hits", Val::list()) : doc;
    if (items.is_list())
      for (const Val& e : *items.l) {
        if (!vove::truthy(e)) continue;
        out.push_back(vove::upper(e.is_dict() ? vove::pystr(e.d->at("symbol")) : vove::pystr(e)));
      }
    return out;
  }
  for (const std::string& line : vove::splitlines(text)) {
    std::string l = vove::strip(line);
    if (l.empty() || l[0] == '#') continue;
    // Without a pipe, find() returns npos and the whole line is the ticker, so universe files and
    // plain lists share this path.
    out.push_back(vove::upper(vove::strip(l.substr(0, l.find('|')))));
  }
  return out;
}

// The sources rank --symbols, --watchlist, then the symbols found in offline data, then the
// universe file. Naming --universe overrides the offline symbols.
std::vector<std::string> read_symbols(const Val& args, const std::optional<std::vector<std::string>>& offered) {
  std::vector<std::string> src;
  if (vove::B(args, "symbols")) {
    for (const std::string& p : vove::re::compile(R"([,\s]+)").split(vove::upper(vove::S(args, "symbols"))))
      if (!p.empty()) src.push_back(p);
  } else if (vove::B(args, "watchlist")) {
    src = symbols_from_file(vove::S(args, "watchlist"));
  } else if (offered && !vove::B(args, "universe")) {
    src = *offered;
  } else {
    std::string path = vove::B(args, "universe") ? vove::S(args, "universe") : "trader/universe.txt";
    if (!vove::exists(path)) throw ScanError("no " + path + " yet: run `scan universe` first, or pass --symbols");
    src = symbols_from_file(path);
  }
  // Duplicates go but the first-seen order stays, because the limit below cuts by position.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& s : src)
    if (seen.insert(s).second) out.push_back(s);
  Val lim = vove::get(args, "limit", Val());
  if (vove::truthy(lim)) {
    // A negative limit drops from the end, like a Python slice: -2 on ten symbols leaves eight,
    // and -20 leaves none. Zero means no limit.
    int64_t n = vove::to_int(lim);
    if (n > 0 && (size_t)n < out.size()) out.resize(n);
    if (n < 0) out.resize((size_t)-n >= out.size() ? 0 : out.size() - (size_t)-n);
  }
  if (out.empty()) throw ScanError("no symbols to scan");
  return out;
}

// ---- saved fixtures ----

std::string stem(const std::string& name) {
  auto ends = [&](const char* s) {
    std::string x = s;
    return name.size() >= x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0;
  };
  if (ends(".json.gz")) return name.substr(0, name.size() - 8);
  if (ends(".json")) return name.substr(0, name.size() - 5);
  return name;
}

namespace {

Val read_doc(const std::string& path, const std::string& label) {
  try {
    return vove::loads(ridovuri_yahoo::read_text_any(path));
  } catch (const std::exception& e) {
    throw ScanError(label + " is not valid JSON: " + e.what());
  }
}

// Sorts out three shapes: a spark answer, a single chart, or a bundle whose values are absorbed in
// turn under their keys. Results gather in series and errors, and a later entry for the same
// symbol replaces the earlier one.
void absorb(const Val& doc, const std::string& name, SeriesMap& series, ErrorMap& errors) {
  if (!doc.is_dict()) throw ScanError("offline file " + name + " is not a spark answer, a v8 chart or a bundle");
  if (doc.d->has("spark")) {
    for (auto& kv : parse_spark(doc, {})) series[kv.first] = kv.second;
    return;
  }
  if (doc.d->has("chart")) {
    // The name from the bundle key or the file comes first; the symbol inside the chart's meta is
    // the fallback.
    std::string sym = name;
    if (sym.empty()) {
      Val results = vove::dget(doc.d->at("chart"), "result", Val());
      Val first = results.is_list() && !results.l->empty() ? (*results.l)[0] : Val::dict();
      Val meta = vove::get(first, "meta", Val());
      if (first.is_dict() && meta.is_dict() && meta.d->has("symbol") && meta.d->at("symbol").is_str())
        sym = meta.d->at("symbol").s;
      else
        throw ScanError("an offline v8 chart without a symbol: name the file <TICKER>.json");
    }
    std::string key = vove::replace_all(vove::upper(sym), "-", ".");
    try {
      series[key] = parse_chart(doc, key);
    } catch (const ScanError& e) {
      // A chart without data is noted against its symbol and loading goes on, whereas a bad spark
      // answer stops the load.
      errors[key] = e.what();
    }
    return;
  }
  for (const auto& kv : doc.d->items) absorb(kv.second, kv.first, series, errors);
}

}  // namespace

std::pair<SeriesMap, ErrorMap> load_offline(const std::string& path) {
  SeriesMap series;
  ErrorMap errors;
  if (vove::is_dir(path)) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(vove::fspath(path), ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      // The length test leaves out a file called just .json, which would have an empty stem.
      if (n.size() > 5 && (stem(n) != n)) names.push_back(n);
    }
    // Folder order is unspecified, so sorting makes sure the same file wins each time two of them
    // hold one symbol.
    std::sort(names.begin(), names.end());
    if (names.empty()) throw ScanError("no .json files in " + path);
    for (const std::string& n : names) {
      Val doc = read_doc(vove::path_join(path, n), n);
      // The file name serves as ticker for a lone chart only; spark answers and bundles carry
      // their own names.
      std::string hint = doc.is_dict() && doc.d->has("chart") && !doc.d->has("spark") ? stem(n) : "";
      absorb(doc, hint, series, errors);
    }
  } else if (vove::exists(path)) {
    absorb(read_doc(path, path), "", series, errors);
  } else {
    throw ScanError("no offline file or folder at " + path);
  }
  return {series, errors};
}

// The sorted union of both maps, with a symbol found in both listed once. Failed symbols stay in,
// so the scan can count them.
std::vector<std::string> keys_of(const SeriesMap& series, const ErrorMap& errors) {
  std::vector<std::string> out;
  for (const auto& kv : series) out.push_back(kv.first);
  for (const auto& kv : errors)
    if (!series.count(kv.first)) out.push_back(kv.first);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vevazizov::ridovuri_scanner
