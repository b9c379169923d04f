// The plan tool's seed-folder paths, JSON files, money and date parsing,
// dict lookups and the plain-text check report.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

Paths paths_for(const std::string& dir) {
  Paths p;
  for (const char* name : {"config.json", "plan.json", "plan.md", "model.json", "market.json", "competitors.json"})
    p[name] = seed::join_path(dir, name);
  return p;
}

// A failed stat counts as a missing file: an error for a required one, an empty result for an
// optional one. A file that exists but does not parse is an error in both cases.
Opt read_json(const std::string& path, const std::string& label, bool required) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (required) throw PlanError("no " + label + " at " + path);
    return std::nullopt;
  }
  try {
    return vove::loads(vove::read_text_utf8(path));
  } catch (const vove::PyErr& e) {
    // Decoding and parsing errors are reworded with the path. Other errors are passed on
    // unchanged.
    if (e.type == "json.decoder.JSONDecodeError" || e.type == "ValueError" || e.type == "UnicodeDecodeError")
      throw PlanError(path + " is not valid JSON: " + e.what());
    throw;
  }
}

void write_file(const std::string& path, const std::string& text, int mode) {
  size_t sep = path.find_last_of("/\\");
  // For a path directly under the root, such as "/plan.md", the part before the separator is
  // empty, so the root is named explicitly.
  if (sep != std::string::npos) vove::makedirs(sep == 0 ? "/" : path.substr(0, sep));
  // Written whole beside the target and renamed over it: plan.json holds the
  // founder's hand-written sections, which an interrupted write must not cut.
  vove::write_replace(path, text, mode);
}

void write_json(const std::string& path, const vove::Val& value, int mode) {
  vove::DumpOpts o;
  o.indent = 2;
  // Letters outside ASCII are written as themselves, which keeps the file readable for people who
  // edit it by hand.
  o.ensure_ascii = false;
  write_file(path, vove::dumps(value, o) + "\n", mode);
}

// Takes digits with an optional fraction, leading dollar signs and one suffix letter. A minus sign
// matches neither pattern, so negative amounts are refused.
vove::Decimal parse_money(const std::string& text) {
  auto refuse = [&]() -> PlanError {
    return PlanError("--raise wants an amount like 1500000, $1.5M or 750k (got " + vove::str_repr(text) + ")");
  };
  std::string s = vove::strip(text);
  if (s.find(',') != std::string::npos) {
    // A comma is a thousands separator only: "1,5M" written with a decimal
    // comma would otherwise read as fifteen million.
    std::string t = s;
    size_t d = t.find_first_not_of('$');
    t = vove::strip(d == std::string::npos ? "" : t.substr(d));
    // Every comma must be followed by exactly three digits after a first group of one to three:
    // "1,500,000" passes, while "1,5M" and "1500,000" are refused. The commas can then be removed
    // below without changing the amount.
    const vove::re::Regex& grouped = vove::re::compile("^\\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?\\s*[kKmMbB]?$");
    if (!grouped.search(vove::to_u32(t)).matched) throw refuse();
  }
  s = vove::replace_all(s, ",", "");
  size_t d = s.find_first_not_of('$');
  s = vove::strip(d == std::string::npos ? "" : s.substr(d));
  const vove::re::Regex& rx = vove::re::compile("^(\\d+(?:\\.\\d+)?)\\s*([kKmMbB])?$");
  vove::re::Match m = rx.search(vove::to_u32(s));
  if (!m.matched) throw refuse();
  vove::Decimal amount = vove::Decimal::parse(seed::ascii_digits(m.group(1)));
  // A negative start means that the suffix group took no part in the match, so the amount is used
  // as written.
  if (m.start(2) >= 0) {
    char c = m.group(2)[0];
    long long e = (c == 'k' || c == 'K') ? 3 : (c == 'm' || c == 'M') ? 6 : 9;
    // The decimal built here is ten to the power e, so "1.5M" becomes 1.5 times 1,000,000, or
    // 1500000, without floating-point error.
    amount = amount * vove::Decimal(vove::BigInt(1LL), e);
  }
  return amount;
}

// Whole numbers become integers, so 40.0 is written to JSON as 40, and the rest become doubles.
// NaN and infinity are handled first because neither has an integer value, and infinity raises.
vove::Val fnum(const vove::Decimal& x) {
  if (x.is_nan()) return vove::Val(std::nan(""));
  if (x.is_infinite()) throw vove::PyErr("OverflowError", "cannot convert Infinity to integer");
  if (x.is_integral()) return seed::int_val(x.to_int());
  return vove::Val(x.to_double());
}

namespace {

// Checks the length before reading, and accepts ASCII digits only. Callers run it before num, so
// that stoi meets nothing but digits.
bool digits(const std::string& t, size_t from, size_t n) {
  if (from + n > t.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

int num(const std::string& t, size_t from, size_t n) { return std::stoi(t.substr(from, n)); }

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_len(long long y, int m) {
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : len[m - 1];
}

// Monday of ISO week 1 of an ISO year: the week that holds 4 January.
long long iso_week1_monday(long long y) {
  long long jan4 = seed::make_day(y, 1, 4);
  // Day 0 gives 3, a Thursday. The added 7 and second remainder keep days before it within 0 to 6:
  // day -4 gives 6, a Sunday.
  long long wd = ((jan4 + 3) % 7 + 7) % 7;  // 0 Monday
  return jan4 - wd;
}

bool has_53_weeks(long long y) {
  long long jan1 = seed::make_day(y, 1, 1);
  long long wd = ((jan1 + 3) % 7 + 7) % 7;
  // An ISO year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year.
  return wd == 3 || (wd == 2 && leap(y));
}

}  // namespace

// Accepts a calendar date or an ISO week date, each with or without dashes. The bool tells whether
// the text was valid, and the day number means nothing when it is false.
std::pair<long long, bool> date_fromiso(const std::string& t) {
  const std::pair<long long, bool> bad{0, false};
  if (t.size() < 7 || !digits(t, 0, 4)) return bad;
  long long y = num(t, 0, 4);
  if (y < 1) return bad;
  bool dash = t[4] == '-';
  size_t p = dash ? 5 : 4;
  if (p < t.size() && t[p] == 'W') {
    ++p;
    if (!digits(t, p, 2)) return bad;
    int w = num(t, p, 2);
    p += 2;
    // A week without a weekday stands for its Monday.
    int wd = 1;
    if (p < t.size()) {
      if (dash) {
        if (t[p] != '-') return bad;
        ++p;
      }
      // Exactly one digit may remain, so trailing characters make the text invalid.
      if (!digits(t, p, 1) || p + 1 != t.size()) return bad;
      wd = t[p] - '0';
    } else if (t.size() != p) {
      return bad;
    }
    if (w < 1 || w > (has_53_weeks(y) ? 53 : 52) || wd < 1 || wd > 7) return bad;
    // "2024-W01-3" starts from the Monday 1 January 2024 and adds two days, giving 3 January.
    return {iso_week1_monday(y) + (w - 1) * 7 + (wd - 1), true};
  }
  int m, d;
  if (dash) {
    // The length is tested first, so the fixed positions that follow exist.
    if (t.size() != 10 || t[7] != '-' || !digits(t, 5, 2) || !digits(t, 8, 2)) return bad;
    m = num(t, 5, 2);
    d = num(t, 8, 2);
  } else {
    if (t.size() != 8 || !digits(t, 4, 4)) return bad;
    m = num(t, 4, 2);
    d = num(t, 6, 2);
  }
  if (m < 1 || m > 12 || d < 1 || d > month_len(y, m)) return bad;
  return {seed::make_day(y, m, d), true};
}

// Empty text means the current day. Besides the form named in the message, the other forms
// date_fromiso takes are accepted as well.
long long parse_today(const std::string& text) {
  if (text.empty()) return seed::today_days();
  auto r = date_fromiso(text);
  if (!r.second) throw PlanError("--today wants YYYY-MM-DD (got " + vove::str_repr(text) + ")");
  return r.first;
}

// The default replaces only a missing key. A stored null is returned as null.
vove::Val pget(const vove::Val& d, const std::string& key, const vove::Val& def) {
  if (!d.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(d) + "' object has no attribute 'get'");
  const vove::Val* v = d.d->get(key);
  return v ? *v : def;
}


// Looks the key up with null as the default and lets vor choose, so a stored null gives way to def
// here, unlike in pget.
vove::Val pgo(const vove::Val& d, const std::string& key, const vove::Val& def) {
  return vor(pget(d, key, vove::Val()), def);
}

// The lenient lookup: a container that is not a dict gives null, where pget would throw.
vove::Val S_(const vove::Val& d, const std::string& key) {
  if (!d.is_dict()) return vove::Val();
  const vove::Val* v = d.d->get(key);
  return v ? *v : vove::Val();
}

std::string money(const vove::Val& value, long places) { return seed_deck::money(D(value, "a number"), places); }

void print_checks(const std::vector<std::string>& flags, const std::vector<std::string>& notes) {
  for (const std::string& f : flags) vove::out(vove::control_escape_text("  FIX   " + f + "\n"));
  // The success line appears only when there are neither flags nor notes. A run with notes alone
  // prints just the notes.
  if (flags.empty() && notes.empty())
    vove::out("Every check passed: no empty sections, and the numbers agree between files.\n");
  for (const std::string& n : notes) vove::out(vove::control_escape_text("  note  " + n + "\n"));
}

}  // namespace vevazizov::seed_plan
