// Record access, day numbers, money text and small path and name helpers of
// the sales tools. Every sales tool reads the pipeline through these, so a
// malformed file fails with the same type and message in all of them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::PyErr;
using vove::Val;

namespace {

std::string tn(const Val& v) { return vove::type_name(v); }

// Null when the key is absent, and also when the value has no dict storage.
const Val* dict_slot(const Val& d, const std::string& key) { return d.d ? d.d->get(key) : nullptr; }

// The "id" of a list element, None when absent; raises as `g` for a non-dict.
Val id_of(const Val& element) { return g(element, "id", Val()); }

}  // namespace

// The strict lookup: an absent key is a KeyError, while a key that holds None returns None.
Val at(const Val& d, const std::string& key) {
  if (!d.is_dict()) throw PyErr("TypeError", "'" + tn(d) + "' object is not subscriptable");
  const Val* v = dict_slot(d, key);
  if (!v) throw PyErr("KeyError", vove::str_repr(key));
  return *v;
}

// The default stands in only for an absent key; a stored None comes back as None.
Val g(const Val& d, const std::string& key, Val def) {
  if (!d.is_dict()) throw PyErr("AttributeError", "'" + tn(d) + "' object has no attribute 'get'");
  const Val* v = dict_slot(d, key);
  return v ? *v : def;
}

Val cget(const Val& d, const std::string& key) { return g(d, key, Val()); }

// The reference leads into the list itself, so callers can append through it even though v is
// const, as add_unique does by way of lstk.
std::vector<Val>& lst(const Val& v) {
  if (!v.is_list() || !v.l) throw PyErr("TypeError", "'" + tn(v) + "' object is not iterable");
  return *v.l;
}

std::vector<Val>& lstk(const Val& d, const std::string& name) {
  if (!d.is_dict()) throw PyErr("TypeError", "'" + tn(d) + "' object is not subscriptable");
  const Val* v = dict_slot(d, name);
  if (!v) throw PyErr("KeyError", vove::str_repr(name));
  return lst(*v);
}

// The first match wins and only text ids count: "7" does not find a numeric 7. A non-dict element
// raises if it is reached before the match.
std::optional<Val> find(const Val& items, const std::string& id) {
  for (const Val& e : lst(items)) {
    Val eid = id_of(e);
    if (eid.is_str() && eid.s == id) return e;
  }
  return std::nullopt;
}

// Ids that are not text must agree in kind and in printed form, so 1 finds neither 1.0 nor "1". An
// element without an id reads as None and matches a None id.
std::optional<Val> find(const Val& items, const Val& id) {
  if (id.is_str()) return find(items, id.s);
  const std::string want = vove::repr(id);
  for (const Val& e : lst(items)) {
    Val eid = id_of(e);
    if (eid.kind == id.kind && vove::repr(eid) == want) return e;
  }
  return std::nullopt;
}

bool is(const Val& v, const std::string& text) { return v.is_str() && v.s == text; }

// The reference points into v, so it must not be kept beyond the life of a temporary argument.
const std::string& str_of(const Val& v) {
  if (!v.is_str()) throw PyErr("TypeError", "expected string or bytes-like object, got '" + tn(v) + "'");
  return v.s;
}

// Flags pass as numbers, but a numeric text such as "500" raises instead of being converted.
double numv(const Val& v) {
  if (v.is_bool() || v.is_int() || v.is_float()) return v.num();
  throw PyErr("TypeError", "unsupported operand type(s) for +: 'int' and '" + tn(v) + "'");
}

// A deal without a value counts as 0; one whose value is stored as None raises, because the
// default covers only an absent key.
double value_of(const Val& deal) { return numv(g(deal, "value", Val(0))); }

// Whole dollars with separators: 1234567.4 gives "$1,234,567".
std::string money(double x) { return "$" + vove::commas(vove::fmt_f(x, 0)); }

// An id that matches no contact gives None, but a missing "contacts" or "contact_id" key raises
// KeyError.
Val contact_of(const Val& pipeline, const Val& deal) {
  const Val contacts = at(pipeline, "contacts");
  std::optional<Val> c = find(contacts, at(deal, "contact_id"));
  return c ? *c : Val();
}

// Each filter applies only when given, and with both an activity must pass both. The result runs
// from oldest to newest.
std::vector<Val> history(const Val& pipeline, const std::optional<Val>& contact,
                         const std::optional<Val>& deal) {
  const std::string want_contact = contact ? vove::repr(*contact) : std::string();
  const std::string want_deal = deal ? vove::repr(*deal) : std::string();
  std::vector<Val> kept;
  for (const Val& a : lstk(pipeline, "activities")) {
    // An activity must have a contact_id once this filter is on, while a missing deal_id is
    // allowed and compares as None.
    if (contact && vove::repr(at(a, "contact_id")) != want_contact) continue;
    if (deal && vove::repr(g(a, "deal_id", Val())) != want_deal) continue;
    kept.push_back(a);
  }
  // The comparator reads the dates, so a missing or non-text date fails only
  // when the activity is actually compared (never for a single one).
  std::stable_sort(kept.begin(), kept.end(), [](const Val& x, const Val& y) {
    return str_of(at(x, "date")) < str_of(at(y, "date"));
  });
  return kept;
}

// Takes the newest activity of the deal, else the newest of its contact, else the deal's creation
// date. The cut to 10 characters turns "2024-03-09T14:30" into "2024-03-09"; "created" is returned
// uncut.
Val last_touch(const Val& pipeline, const Val& deal) {
  std::vector<Val> acts = history(pipeline, std::nullopt, at(deal, "id"));
  if (acts.empty()) acts = history(pipeline, at(deal, "contact_id"), std::nullopt);
  if (!acts.empty()) return Val(vove::cpslice(str_of(at(acts.back(), "date")), 0, 10));
  return g(deal, "created", Val());
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ISO weekday, Monday 1 to Sunday 7; day 0 (1970-01-01) was a Thursday.
long long iso_weekday(long long day) { return ((day % 7 + 7 + 3) % 7) + 1; }

[[noreturn]] void invalid(const std::string& s) {
  throw PyErr("ValueError", "Invalid isoformat string: " + vove::str_repr(s));
}

// Reads the week form, with p the index of the "W". Without a weekday digit the date is that
// week's Monday.
std::int64_t week_date(const std::string& s, long long year, bool sep, size_t p) {
  if (s.size() < p + 3 || !digit(s[p + 1]) || !digit(s[p + 2])) invalid(s);
  long long week = (s[p + 1] - '0') * 10 + (s[p + 2] - '0');
  long long weekday = 1;
  if (s.size() > p + 3) {
    size_t at_digit = p + 3;
    if (sep) {
      // The separators must be consistent: "2024-W10-3" and "2024W103" pass, "2024-W103" and
      // "2024W10-3" do not.
      if (s[p + 3] != '-') invalid(s);
      at_digit = p + 4;
    }
    if (s.size() != at_digit + 1 || !digit(s[at_digit])) invalid(s);
    weekday = s[at_digit] - '0';
  }
  if (year < 1 || weekday < 1 || weekday > 7) invalid(s);
  const long long jan1 = vove::py_date(year, 1, 1);
  const long long jan1_wd = iso_weekday(jan1);
  // A year has 53 ISO weeks when January 1 is a Thursday, or a Wednesday in a leap year, as in
  // 2020.
  const long long last_week = (jan1_wd == 4 || (jan1_wd == 3 && leap(year))) ? 53 : 52;
  if (week < 1 || week > last_week) invalid(s);
  // January 4 always lies in ISO week 1, so stepping back to its Monday gives the start of the
  // count. For 2020-W53-5 that Monday is 2019-12-30, and 7 * 52 + 4 = 368 days later is
  // 2021-01-01.
  const long long jan4 = jan1 + 3;
  const long long monday1 = jan4 - (iso_weekday(jan4) - 1);
  const long long day = monday1 + 7 * (week - 1) + (weekday - 1);
  // The last days of week 52 of 9999 fall in a year no date can hold.
  if (day > vove::py_date(9999, 12, 31)) throw PyErr("ValueError", "year 10000 is out of range");
  return day;
}

}  // namespace

std::int64_t date_fromiso(const Val& v) {
  if (!v.is_str()) throw PyErr("TypeError", "fromisoformat: argument must be str");
  const std::string& s = v.s;
  // The shortest accepted form, "2024W10", has 7 characters; this check also keeps the reads of
  // s[4] and s[p] below within the text.
  if (s.size() < 7 || !digit(s[0]) || !digit(s[1]) || !digit(s[2]) || !digit(s[3])) invalid(s);
  const long long year = std::atoll(s.substr(0, 4).c_str());
  const bool sep = s[4] == '-';
  const size_t p = sep ? 5 : 4;
  if (s[p] == 'W') return week_date(s, year, sep, p);
  long long month = 0, day = 0;
  if (sep) {
    if (s.size() != 10 || s[7] != '-' || !digit(s[5]) || !digit(s[6]) || !digit(s[8]) || !digit(s[9]))
      invalid(s);
    month = (s[5] - '0') * 10 + (s[6] - '0');
    day = (s[8] - '0') * 10 + (s[9] - '0');
  } else {
    // The compact form is exactly eight digits, such as "20240309".
    if (s.size() != 8 || !std::all_of(s.begin(), s.end(), digit)) invalid(s);
    month = (s[4] - '0') * 10 + (s[5] - '0');
    day = (s[6] - '0') * 10 + (s[7] - '0');
  }
  // The runtime's date constructor checks year, month and day in this order,
  // with the same messages.
  return vove::py_date(year, month, day);
}

std::int64_t date_fromiso(const std::string& s) { return date_fromiso(Val(s)); }

std::string long_date(std::int64_t day) {
  static const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  long long y = 0;
  unsigned m = 1, d = 1;
  vove::civil_from_days(day, y, m, d);
  return std::string(MONTHS[m - 1]) + " " + std::to_string(d) + ", " + std::to_string(y);
}

// The first word of the name; a name that is empty or only blanks raises IndexError.
std::string first_name(const Val& contact) {
  std::vector<std::string> words = vove::split_ws(str_of(at(contact, "name")));
  if (words.empty()) throw PyErr("IndexError", "list index out of range");
  return words[0];
}

// Works on the text alone: links are not resolved and the path need not exist. "/a/./b/../c/"
// becomes "/a/c/".
std::string abspath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    // With a null buffer getcwd allocates the result itself, so it has to be freed here.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return "";
    std::string base = cwd;
    std::free(cwd);
    full = base + "/" + full;
  }
  // Noted before the split, since the empty piece after the last slash is dropped in the loop.
  const bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  for (const std::string& piece : vove::split(full, "/")) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." at the root is ignored, so the path cannot climb above "/".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string out = "/" + vove::join(parts, "/");
  if (trailing && out != "/") out += "/";
  return out;
}

std::string which_exe(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  for (const std::string& dir : vove::split(path, ":")) {
    // Empty PATH entries are skipped and so do not stand for the current directory.
    if (dir.empty()) continue;
    const std::string cand = vove::path_join(dir, name);
    struct stat st{};
    // Directories can carry the execute permission too, so the regular-file test is needed beside
    // X_OK. The first hit in PATH order wins.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return "";
}

}  // namespace vevazizov::closer
