// Exact conversions of seed values to integers and decimals, comparison by
// value, and thousands separators, with the errors of Python's int() and
// Decimal().
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed {

// Integers travel here in two forms: a small one sits in the value's i field, and one too large
// for it is kept as decimal text in s, which wins when it is not empty. int_val picks the form on
// the way out, and big_of reads either form back for int_of and dec_of. Those two turn a tool
// value into an exact integer or decimal, raising Python-like errors for kinds they refuse, and
// num_cmp compares through dec_of. The comma helpers only format text.
vove::BigInt big_of(const vove::Val& v) {
  if (v.kind == vove::Val::INT && !v.s.empty()) return vove::BigInt::parse(v.s);
  return vove::BigInt(static_cast<long long>(v.i));
}

// The lower bound is the negated upper one, so -9223372036854775808 goes out as text although a
// long long could hold it.
vove::Val int_val(const vove::BigInt& n) {
  static const vove::BigInt hi = vove::BigInt::parse("9223372036854775807");
  static const vove::BigInt lo = vove::BigInt::parse("-9223372036854775807");
  if (!(n > hi) && !(n < lo)) return vove::Val(static_cast<long long>(n.to_ll()));
  vove::Val v(0LL);
  v.s = n.str();
  return v;
}

static std::string group3(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the count of digits left is a multiple of three: 1234567 breaks with 6
    // and then 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string commas(const vove::BigInt& n) {
  std::string d = n.digits();
  if (d.empty()) d = "0";
  return (n.neg ? "-" : "") + group3(d);
}

std::string float_commas(double x) {
  std::string s = vove::float_repr(x);
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  // Only the leading digit run is grouped, so a fraction or exponent stays as it was: -1234.5678
  // becomes -1,234.5678. Text with no leading digit, such as inf, has a run of 0 and passes
  // unchanged.
  size_t run = 0;
  while (run < s.size() && s[run] >= '0' && s[run] <= '9') ++run;
  return sign + group3(s.substr(0, run)) + s.substr(run);
}

vove::BigInt int_of(const vove::Val& v) {
  switch (v.kind) {
    case vove::Val::BOOL:
      return vove::BigInt(v.b ? 1LL : 0LL);
    case vove::Val::INT:
      return big_of(v);
    case vove::Val::FLOAT: {
      // NaN and infinity are refused before to_int, since neither has an integer value.
      vove::Decimal d = vove::Decimal::from_double(v.f);
      if (d.is_nan()) throw std::invalid_argument("cannot convert NaN to integer");
      if (d.is_infinite()) throw std::overflow_error("cannot convert Infinity to integer");
      return d.to_int();
    }
    case vove::Val::STR:
      return vove::BigInt::parse(ascii_digits(v.s));
    default:
      throw vove::PyErr("TypeError", std::string("int() argument must be a string, a bytes-like object or a real "
                                                 "number, not '") +
                                         vove::type_name(v) + "'");
  }
}

vove::Decimal dec_of(const vove::Val& v) {
  switch (v.kind) {
    case vove::Val::BOOL:
      return vove::Decimal(v.b ? 1LL : 0LL);
    case vove::Val::INT:
      return vove::Decimal(big_of(v));
    case vove::Val::FLOAT:
      return vove::Decimal::from_double(v.f);
    case vove::Val::STR:
      try {
        return vove::Decimal::parse(ascii_digits(v.s));
      } catch (const vove::DecimalError&) {
        // The parser's own error is replaced so that callers see the text Python gives for a
        // malformed decimal.
        throw vove::DecimalError("decimal.InvalidOperation", "[<class 'decimal.ConversionSyntax'>]");
      }
    default:
      throw vove::DecimalError("TypeError",
                               std::string("conversion from ") + vove::type_name(v) + " to Decimal is not supported");
  }
}

// Comparing as decimals avoids rounding a large integer to a double: 9007199254740993 and the
// float 9007199254740992.0 would look equal as doubles.
int num_cmp(const vove::Val& a, const vove::Val& b) {
  vove::Decimal x = dec_of(a);
  vove::Decimal y = dec_of(b);
  return vove::cmp(x, y);
}

}  // namespace vevazizov::seed
