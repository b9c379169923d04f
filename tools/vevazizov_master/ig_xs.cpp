// The ig and x tools' shared helpers (see master.h).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::ig {

using vove::PyErr;
using vove::Val;

// The three escaped bytes are the UTF-8 form of the curly apostrophe U+2019, so "don’t" stays one
// word whichever apostrophe the text uses. The hyphen stands last in the class so that it is a
// plain character and not a range.
const char* const WORD_RE = "[A-Za-z0-9$%'\xe2\x80\x99-]+";
// Three alternatives: a dollar sign before a digit, a number, or a capitalised word of three
// letters or more. The (?<!^) keeps out a word that opens the text, whose capital proves nothing:
// in "Paris beats Rome" just "Rome" matches.
const char* const CONCRETE_RE = "\\$\\s?\\d|\\b\\d[\\d,.]*\\b|(?<!^)\\b[A-Z][a-z]{2,}\\b";

std::string type_of(const Val& v) { return vove::type_name(v); }

std::vector<std::string> words(const std::string& text) {
  // Commas between digits go first, because WORD_RE has no comma: "1,200 views" gives "1200" and
  // "views" instead of "1", "200" and "views".
  const std::string t = vove::re::compile("(?<=\\d),(?=\\d)").sub("", text);
  return vove::re::compile(WORD_RE).findall(t);
}

int64_t py_trunc(double x) {
  if (std::isnan(x)) throw PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) throw PyErr("OverflowError", "cannot convert float infinity to integer");
  // Casting a double outside the int64_t range is undefined in C++, so the size is checked before
  // the cast. The bound sits a little under 2^63, about 9.223e18. Within it the cast drops the
  // fraction toward zero, so -2.7 becomes -2.
  if (std::fabs(x) >= 9.2e18) throw PyErr("OverflowError", "int too large for this build");
  return int64_t(x);
}

std::string pad0(const std::string& text, uint64_t width) {
  // Text that is already wide enough comes back whole, which also keeps the unsigned width -
  // text.size() below from wrapping around.
  if (text.size() >= width) return text;
  // A leading sign stays in front of the zeros and counts toward the width: "-7" at width 4
  // becomes "-007".
  const bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
  std::string out = sign ? text.substr(0, 1) : "";
  out += std::string(width - text.size(), '0');
  out += sign ? text.substr(1) : text;
  return out;
}

std::string expanduser(const std::string& path) {
  // Just "~" alone or "~" followed by a separator is expanded; a form such as "~name/x" is
  // returned unchanged.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/' && path[1] != '\\')) return path;
  const char* h = getenv("HOME");
  if (!h) return path;
  std::string home = h;
  // The rest of the path brings its own separator, so one at the end of HOME is dropped: with HOME
  // "/", "~/x" becomes "/x" and not "//x". A bare "~" keeps HOME exactly as it is set.
  if (path.size() > 1 && !home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  return home + path.substr(1);
}

std::vector<Val> iterate_py(const Val& v) {
  if (v.is_none()) throw PyErr("TypeError", "'NoneType' object is not iterable");
  return vove::iter(v);
}

// The result refers to the value inside the dict, even though v is const, so writing through it
// changes the dict. It must not be used after that item is removed or moved.
Val& getitem(const Val& v, const std::string& key) {
  if (v.is_dict()) {
    for (auto& [k, val] : v.d->items)
      if (k == key) return val;
    throw PyErr("KeyError", vove::str_repr(key));
  }
  if (v.is_str()) throw PyErr("TypeError", "string indices must be integers, not 'str'");
  if (v.is_list()) throw PyErr("TypeError", "list indices must be integers or slices, not str");
  throw PyErr("TypeError", "'" + type_of(v) + "' object is not subscriptable");
}

void hashable(const Val& v) {
  if (v.is_list() || v.is_dict()) throw PyErr("TypeError", "unhashable type: '" + type_of(v) + "'");
}

bool py_eq(const Val& a, const Val& b) {
  auto number = [](const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); };
  // Bool, int and float compare by value across kinds, so True equals 1 and 1.0. Past the next
  // line both sides have the same kind and neither is a number.
  if (number(a) && number(b)) return a.num() == b.num();
  if (number(a) || number(b) || a.kind != b.kind) return false;
  if (a.is_none()) return true;
  if (a.is_str()) return a.s == b.s;
  vove::DumpOpts o;
  o.indent = -1;
  o.ensure_ascii = false;
  return vove::dumps(a, o) == vove::dumps(b, o);
}

}  // namespace vevazizov::ig

namespace vevazizov::xs {

HttpError::HttpError(int64_t status)
    : std::runtime_error("HTTP Error " + std::to_string(status) + ": " + http_reason(status)), code(status) {}

std::string http_reason(int64_t code) {
  static const std::map<int64_t, std::string> R = {
      {400, "Bad Request"}, {401, "Unauthorized"},       {403, "Forbidden"},         {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"},        {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = R.find(code);
  return it == R.end() ? "" : it->second;
}

std::string url_get(const std::string& url, const std::string& user_agent, int64_t timeout) {
  vevazizov::HttpResp r = vevazizov::http_get(url, {"User-Agent: " + user_agent}, long(timeout));
  // The status is tested before the error text, so an answer of 400 or more raises HttpError even
  // when both are set. NetError is left for a missing response or a transfer error.
  if (r.status >= 400) throw HttpError(r.status);
  if (r.status == 0 || !r.error.empty()) throw NetError(r.error.empty() ? "no response" : r.error);
  if (auto bad = vove::utf8_decode_error(r.body)) throw vove::PyErr("UnicodeDecodeError", *bad);
  return r.body;
}

vove::Val check(const std::string& status, const std::string& c, const std::string& detail) {
  vove::Val d = vove::Val::dict();
  d.d->set("status", vove::Val(status));
  d.d->set("check", vove::Val(c));
  d.d->set("detail", vove::Val(detail));
  return d;
}

std::string first_line(const std::string& text) {
  for (const std::string& l : vove::splitlines(text)) {
    std::string s = vove::strip(l);
    if (!s.empty()) return s;
  }
  // Reached when the text has no line with visible content.
  return vove::strip(text);
}

std::string int_list(const std::vector<int64_t>& values) {
  std::string s = "[";
  for (size_t k = 0; k < values.size(); ++k) s += (k ? ", " : "") + std::to_string(values[k]);
  return s + "]";
}

std::string err_text(const std::exception& e) { return e.what(); }

// Works on code points, so a multi-byte character is removed whole and never cut in the middle.
// The order within chars does not matter: "a.!." with "!." gives "a".
std::string rstrip_chars(const std::string& text, const std::string& chars) {
  const std::vector<uint32_t> set = vove::to_u32(chars);
  std::vector<uint32_t> cps = vove::to_u32(text);
  size_t end = cps.size();
  while (end > 0 && std::find(set.begin(), set.end(), cps[end - 1]) != set.end()) --end;
  return vove::from_u32(cps, 0, end);
}

}  // namespace vevazizov::xs
