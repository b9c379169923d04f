// The job record every posting becomes, its public form, and pay: ranges read
// from posting texts, brought to a year and written out.
#include <cmath>
#include <limits>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using vove::Val;

const char* const EMDASH = "\xE2\x80\x94";
const char* const ENDASH = "\xE2\x80\x93";

// Joins text the way a dynamic string type does: a non-string on the right throws TypeError naming
// its type instead of being converted. fmt_money() and fmt_pay() rely on this to reject a currency
// or period that is not text.
std::string cat(const std::string& left, const Val& right) {
  if (!right.is_str())
    throw vove::PyErr("TypeError", std::string("can only concatenate str (not \"") + vove::type_name(right) + "\") to str");
  return left + right.s;
}

// Dashes are unified before whitespace is collapsed, and strip comes last because collapsing can
// still leave one space at either end.
std::string clean_title(const Val& title) {
  if (!vove::truthy(title)) return "";
  std::string t = str_of(title, "replace");
  t = vove::replace_all(t, EMDASH, "-");
  t = vove::replace_all(t, ENDASH, "-");
  t = vove::re::compile(R"(\s+)").sub(" ", t);
  return vove::strip(t);
}

// The limit counts bytes, which equal characters here since only a-z, 0-9 and dashes survive the
// substitution. Text with no usable character gives an empty string.
std::string slug(const std::string& text, size_t limit) {
  std::string s = vove::re::compile(R"([^a-z0-9]+)").sub("-", lower(text));
  const size_t b = s.find_first_not_of('-');
  if (b == std::string::npos) return "";
  s = s.substr(b, s.find_last_not_of('-') - b + 1);
  // Cuts back to the last dash so that no word is left half written: "senior-c-engineer" with
  // limit 12 becomes "senior-c-eng", then "senior-c". A single word longer than the limit has no
  // dash to fall back to and keeps the hard cut.
  if (s.size() > limit) {
    s.resize(limit);
    const size_t dash = s.rfind('-');
    if (dash != std::string::npos) s.resize(dash);
  }
  return s;
}

Val make_job(const Val& board, const Val& sid, const Val& title, const Val& location, const Val& url, Day posted,
             const Val& text, bool remote, const Val& pay, const Val& posted_note) {
  const Val company = item(board, "company");
  const std::string sid_text = vove::pystr(sid);
  // The tail holds no dash, so the last dash in the finished id marks where it starts: a sid of
  // "Req_12-A" ends the id as "req12a".
  const std::string tail = vove::re::compile(R"([^a-z0-9])").sub("", lower(sid_text));
  const std::string t = clean_title(title);
  std::string place;
  if (vove::truthy(location)) place = vove::strip(vove::re::compile(R"(\s+)").sub(" ", re_arg(location)));
  const std::string company_text = vove::truthy(company) ? lower(str_of(company, "lower")) : std::string();
  Val job = Val::dict();
  // The underscore keys are for internal use: score() reads _text, and public_job() copies neither
  // of them.
  roduvi_followup::upd(job, {{"id", Val(slug(company_text, 20) + "-" + slug(t, 40) + "-" + tail)},
                             {"company", company},
                             {"title", Val(t)},
                             {"location", Val(place.empty() ? std::string("not listed") : place)},
                             {"url", url},
                             {"source", item(board, "type")},
                             {"posted", posted ? Val(vove::date_iso(*posted)) : Val()},
                             {"remote", Val(remote)},
                             {"pay", pay},
                             {"_text", vove::truthy(text) ? text : Val("")},
                             {"_sid", Val(sid_text)}});
  // The key exists only when there is a note, and public_job() keeps the same rule.
  if (vove::truthy(posted_note)) job.d->set("posted_note", posted_note);
  return job;
}

Val public_job(const Val& job) {
  Val p = Val::dict();
  // This list decides what gets out, so a new public field must be added here as well as in
  // make_job(). "score" and "why" are not set by make_job() and stay null until something else
  // fills them.
  for (const char* k : {"id", "company", "title", "location", "url", "source", "posted", "score", "why", "remote", "pay"})
    p.d->set(k, pget(job, k, Val()));
  if (vove::truthy(pget(job, "posted_note", Val()))) p.d->set("posted_note", item(job, "posted_note"));
  return p;
}

// ---- pay ----

const std::string& pay_range_rx() {
  // The comma-grouped form must come first. Nothing follows the second amount to force a retry, so
  // with plain digits first "$150,000" would be read as 150. The dollar sign is required on both
  // amounts.
  static const std::string MONEY = R"(\$\s?(\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?\s?[kK]?))";
  // MONEY has exactly one capturing group, which is why pay_from_text() can read the low end from
  // group 1 and the high end from group 2. Another capture inside it would shift them.
  static const std::string rx = MONEY + R"(\s*(?:USD)?\s*(?:-|)" + ENDASH + "|" + EMDASH + R"(|to)\s*)" + MONEY;
  return rx;
}

Val int_of_double(double x) {
  // The bound sits just under the long long limit of about 9.22e18, so the cast cannot overflow.
  // Larger values are built from their exact decimal digits instead.
  if (std::fabs(x) < 9e18) return Val(static_cast<long long>(x));
  const vove::DigitsExp d = vove::exact_decimal(x);
  std::string digits = d.digits.substr(0, d.digits.size() - static_cast<size_t>(d.exp));
  return Val::bigint((x < 0 ? "-" : "") + digits);
}

// Turns one captured amount into a whole number, or null when it does not parse. "120.5K" becomes
// 120.5, then 120500.
Val money(const std::string& amount) {
  std::string s = vove::replace_all(vove::replace_all(amount, ",", ""), " ", "");
  s = lower(s);
  // The suffix has to be noted before it is removed, since the number is parsed without it.
  const bool k = !s.empty() && s.back() == 'k';
  while (!s.empty() && s.back() == 'k') s.pop_back();
  auto f = vove::parse_float(ascii_digits(s));
  if (!f) return Val();
  const double x = *f * (k ? 1000.0 : 1.0);
  if (std::isinf(x)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  // Under the default rounding mode halves go to the even neighbour, so "62.50" gives 62.
  return int_of_double(std::nearbyint(x));
}

// Only the first range in the text is considered. If that one fails a check the result is null,
// and no later range is tried.
Val pay_from_text(const Val& text) {
  const std::string t = vove::truthy(text) ? re_arg(text) : std::string();
  // Match offsets count code points, so the context below is cut from this vector and cannot split
  // a multibyte character.
  const std::vector<std::uint32_t> cps = vove::to_u32(t);
  const vove::re::Match m = vove::re::compile(pay_range_rx(), vove::re::IGNORECASE).search(cps);
  if (!m.matched) return Val();
  const Val lo = money(m.group(1)), hi = money(m.group(2));
  if (!vove::truthy(lo) || !vove::truthy(hi)) return Val();
  if (lt_num(hi, lo)) return Val();
  const std::string ctx = lower(vove::from_u32(cps, static_cast<size_t>(m.end(0)), static_cast<size_t>(m.end(0)) + 30));
  // Hourly pay is recognised by size or by the 30 characters after the range: "$45 - $60" is
  // hourly because 60 is below 1000, while "$120k - $150k a year" is yearly.
  const bool hour = lt_num(hi, Val(1000)) || ctx.find("hour") != std::string::npos || ctx.find("/hr") != std::string::npos;
  Val pay = Val::dict();
  roduvi_followup::upd(pay, {{"min", lo}, {"max", hi}, {"currency", Val("USD")}, {"period", Val(hour ? "hour" : "year")}});
  return pay;
}

// Multiplies by the value's own type: booleans count as 0 or 1, strings and lists are repeated,
// and an integer product that does not fit long long comes back as a double.
Val mul(const Val& v, long long n) {
  if (v.is_bool()) return Val(v.b ? n : 0LL);
  if (v.is_int()) {
    long long r;
    if (v.s.empty() && !__builtin_mul_overflow(v.i, n, &r)) return Val(r);
    return Val(static_cast<double>(n) * v.num());
  }
  if (v.is_float()) return Val(v.f * static_cast<double>(n));
  if (v.is_str()) {
    std::string out;
    for (long long i = 0; i < n; ++i) out += v.s;
    return Val(out);
  }
  if (v.is_list()) {
    std::vector<Val> out;
    for (long long i = 0; i < n; ++i) out.insert(out.end(), v.l->begin(), v.l->end());
    return Val::list(std::move(out));
  }
  throw vove::PyErr("TypeError",
                    std::string("unsupported operand type(s) for *: '") + vove::type_name(v) + "' and 'int'");
}

namespace {
// The decimal successor of a digit string (sign allowed).
std::string succ(std::string d) {
  if (!d.empty() && d[0] == '-') {
    // -(m) + 1 = -(m - 1)
    std::string m = d.substr(1);
    // Borrows from the right: "100" turns its zeros into nines and its 1 into 0, giving "099", and
    // the leading zero is dropped below.
    for (size_t i = m.size(); i-- > 0;) {
      if (m[i] > '0') {
        --m[i];
        break;
      }
      m[i] = '9';
    }
    const size_t nz = m.find_first_not_of('0');
    // Covers "-1", which must give "0" and not a negative zero.
    if (nz == std::string::npos) return "0";
    return "-" + m.substr(nz);
  }
  // Carries from the right: "199" becomes "200". If every digit was a nine, the loop ends with
  // zeros and the last return puts a 1 in front.
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] < '9') {
      ++d[i];
      return d;
    }
    d[i] = '0';
  }
  return "1" + d;
}
}  // namespace

Val plus_one(const Val& v) {
  if (v.is_bool()) return Val(v.b ? 2 : 1);
  if (v.is_int()) {
    // An integer lives in v.i while v.s is empty; otherwise v.s holds its decimal digits. The
    // largest long long has to take the digit path, as adding to it directly would overflow.
    if (v.s.empty() && v.i < std::numeric_limits<long long>::max()) return Val(v.i + 1);
    return Val::bigint(succ(v.s.empty() ? std::to_string(v.i) : v.s));
  }
  if (v.is_float()) return Val(v.f + 1.0);
  if (v.is_str()) throw vove::PyErr("TypeError", "can only concatenate str (not \"int\") to str");
  if (v.is_list()) throw vove::PyErr("TypeError", "can only concatenate list (not \"int\") to list");
  throw vove::PyErr("TypeError",
                    std::string("unsupported operand type(s) for +: '") + vove::type_name(v) + "' and 'int'");
}

// Floats lose their fraction toward zero, and strings must parse as whole numbers or ValueError is
// thrown.
std::string int_commas(const Val& v) {
  std::string digits;
  if (v.is_bool()) {
    digits.assign(1, v.b ? '1' : '0');
  } else if (v.is_int()) {
    digits = v.s.empty() ? std::to_string(v.i) : v.s;
  } else if (v.is_float()) {
    // NaN and infinity are rejected first because int_of_double() has no case for them.
    if (std::isnan(v.f)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
    if (std::isinf(v.f)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
    digits = vove::pystr(int_of_double(std::trunc(v.f)));
  } else if (v.is_str()) {
    auto n = vove::parse_int(ascii_digits(v.s));
    if (!n) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(v.s));
    digits = std::to_string(*n);
  } else {
    std::string msg = "int() argument must be a string, a bytes-like object or a real number, not '";
    msg += vove::type_name(v);
    msg += '\'';
    throw vove::PyErr("TypeError", msg);
  }
  return vove::commas(digits);
}

// Uses the upper end of the range, so 45 to 60 an hour becomes 60 * 2080 = 124800. A period other
// than "hour" or "month" leaves the amount as it is.
Val annual(const Val& pay) {
  if (!vove::truthy(pay)) return Val();
  const Val period = pget(pay, "period", Val());
  need_hash(period);
  const long long m = period.is_str() && period.s == "hour" ? 2080 : period.is_str() && period.s == "month" ? 12 : 1;
  return mul(item(pay, "max"), m);
}

// An empty currency counts as USD. A currency without a symbol here is written as its code and a
// space, as in "CAD 500".
std::string fmt_money(const Val& amount, const Val& currency) {
  const Val c = vove::truthy(currency) ? currency : Val("USD");
  need_hash(c);
  std::string prefix;
  if (c.is_str() && c.s == "USD") prefix = "$";
  else if (c.is_str() && c.s == "GBP") prefix = "\xC2\xA3";
  else if (c.is_str() && c.s == "EUR") prefix = "\xE2\x82\xAC";
  else prefix = cat("", c) + " ";
  return prefix + int_commas(amount);
}

std::string fmt_pay(const Val& pay) {
  const Val period = pget(pay, "period", Val());
  std::string suffix;
  // A yearly period gets no suffix, but a missing one is spelled out as " a year". A period that
  // is present but not a string makes cat() throw.
  if (!(period.is_str() && period.s == "year")) suffix = cat(" a ", pay.d->has("period") ? period : Val("year"));
  std::string out = fmt_money(item(pay, "min"), pget(pay, "currency", Val()));
  out += " to ";
  out += fmt_money(item(pay, "max"), pget(pay, "currency", Val()));
  return out + suffix;
}

}  // namespace vevazizov::roduvi_scout
