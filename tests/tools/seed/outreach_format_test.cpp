// The outreach template engine and format codes after the colon: the documented
// cases as a table, and a grid of values and format codes checked against
// python3's format().
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_seed/outreach.h"

namespace {

using vove::Val;
namespace sc = vevazizov::seed_closer;

// Runs one call and turns both endings into text: the returned string, or "Type: message" for a
// PyErr. That lets a single want column hold results and errors alike. An exception that is not a
// PyErr is not caught here and fails the test.
std::string outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
}

// Builds a Val from JSON text, for lists and maps that have no short constructor in these tables.
Val J(const std::string& t) { return vove::loads(t); }

TEST(OutreachFormat, FormatCodesTable) {
  struct Case {
    Val value;
    std::string spec, want;
  };
  // With a leading 0 in the spec, grouping goes on through the padding, and a number may not start
  // with a separator. So 1234 under "08," grows to nine characters, "0,001,234", because eight
  // would be ",001,234"; 85 under "#012_b" likewise takes 13. Hex and binary group by four digits,
  // decimal by three. Width counts characters, not bytes: the two-byte letter under ">4" gets
  // three spaces. The split literal before "a" stops the hex escape from swallowing that letter.
  const std::vector<Case> cases = {
      {Val(), "", "None"},
      {Val(true), "", "True"},
      {Val(1e16), "", "1e+16"},
      {J("[1, \"a\"]"), "", "[1, 'a']"},
      {Val(1234567), ",", "1,234,567"},
      {Val(1234567), "_", "1_234_567"},
      {Val(85), "#012_b", "0b0_0101_0101"},
      {Val(1234567), "_x", "12_d687"},
      {Val(1), ",x", "ValueError: Cannot specify ',' with 'x'."},
      {Val("a"), ",", "ValueError: Cannot specify ',' with 's'."},
      {Val(1), ",_", "ValueError: Cannot specify both ',' and '_'."},
      {Val(1), "_,", "ValueError: Cannot specify both ',' and '_'."},
      {Val(65), "c", "A"},
      {Val(65), "05c", "A0000"},
      {Val(-1), "c", "OverflowError: %c arg not in range(0x110000)"},
      {Val(3), ".2f", "3.00"},
      {Val(3), ".2", "ValueError: Precision not allowed in integer format specifier"},
      {Val::bigint("1" + std::string(399, '0')), "e", "OverflowError: int too large to convert to float"},
      {Val(0.256), ".1%", "25.6%"},
      {Val(0.5), "#.0%", "50.%"},
      {Val(INFINITY), "E", "INF"},
      {Val(NAN), "+", "+nan"},
      {Val(INFINITY), "010", "0000000inf"},
      {Val(-0.04), "z.1f", "0.0"},
      {Val(-0.04), ".1f", "-0.0"},
      {Val(-1234.5), "012,.1f", "-0,001,234.5"},
      {Val(1234), "010,", "00,001,234"},
      {Val(1234), "08,", "0,001,234"},
      {Val(42), "x=+8", "+xxxxx42"},
      {Val(-42), "05", "-0042"},
      {Val("abcdef"), ".3", "abc"},
      {Val("ab"), "x^7", "xxabxxx"},
      {Val("ab"), "05", "ab000"},
      {Val("ab"), "5 ", "ValueError: Unknown format code '\\x20' for object of type 'str'"},
      {Val(5), "x<010", "5xxxxxxxxx"},
      {Val(), ">5", "TypeError: unsupported format string passed to NoneType.__format__"},
      {Val(true), "d", "1"},
      {Val(true), ">3", "  1"},
      {Val(1), "s", "ValueError: Unknown format code 's' for object of type 'int'"},
      {Val(1), std::string(20, '9'), "ValueError: Too many decimal digits in format string"},
      {Val(1), "abc", "ValueError: Invalid format specifier 'abc' for object of type 'int'"},
      {Val(1), ".", "ValueError: Format specifier missing precision"},
      {Val("\xC3\xA9"), ">4", "   \xC3\xA9"},
      {Val("a"), "\xC3\xA9^5", "\xC3\xA9\xC3\xA9" "a\xC3\xA9\xC3\xA9"},
      {Val(2.0), ".3", "2.0"},
      {Val(1234.5), ".3", "1.23e+03"},
      {Val(3.0), "#.0f", "3."},
      {Val("x"), "+", "ValueError: Sign not allowed in string format specifier"},
      {Val("x"), "=5", "ValueError: '=' alignment not allowed in string format specifier"},
      // Widths that would ask for gigabytes are refused like over-long digit runs.
      {Val("x"), ">99999999999", "ValueError: Too many decimal digits in format string"},
      {Val(1.5), ".100001f", "ValueError: Too many decimal digits in format string"},
  };
  // EXPECT rather than ASSERT lets the rows after a mismatch still run; the message names the
  // value and its spec.
  for (const Case& c : cases)
    EXPECT_EQ(outcome([&] { return sc::format_value(c.value, c.spec); }), c.want) << vove::repr(c.value) << " " << c.spec;
}

TEST(OutreachFormat, AgreesWithPythonFormat) {
  // These are Python literals, since the script reads them with ast.literal_eval. 15 values times
  // 35 specs give 525 rows. Neither list may hold a tab or a line break, because those separate
  // the fields and rows of the input.
  const std::vector<std::string> values = {"0", "7", "-42", "1234567", "123456789012345678901234567890", "True",
                                           "0.0", "-0.0", "3.14159", "-1234.5", "1e+300", "0.000125", "1.5",
                                           "'text'", "'Zo\\u00eb'"};
  const std::vector<std::string> specs = {"",     ">8",   "<8",    "^9",   "=+10", "+",     " ",     "08",   ",",
                                          "_",    ".3",   "10.2f", "e",    ".2E",  "g",     "#g",    "%",    ".1%",
                                          "x",    "#X",   "o",     "#b",   "n",    "*^12",  "-",     ".0f",  "015,.2f",
                                          "z.2f", "s",    ".2s",   "10",   "d",    "#o",    "G",     "_.1e"};
  std::string input;
  std::vector<std::pair<Val, std::string>> rows;
  for (const std::string& v : values)
    for (const std::string& s : specs) {
      // The input line and its row are added in the same step, so line i of the script's output
      // belongs to rows[i].
      input += v + "\t" + s + "\n";
      // Rewrites the Python literal as JSON: True becomes true and 'text' becomes "text". The
      // backslash-u escape in the last value means the same in both notations, so it passes
      // through untouched.
      std::string json = v == "True" ? "true" : v[0] == '\'' ? "\"" + v.substr(1, v.size() - 2) + "\"" : v;
      if (v == "1e+300" || v == "-0.0" || v == "0.0") json = v == "1e+300" ? "1e300" : v;
      rows.emplace_back(vove::loads(json), s);
    }
  // The last split piece is empty because the input ends in a line break, hence [:-1].
  // unicode_escape keeps each result in ASCII on one line, and errors are printed in the same
  // "Type: message" form that outcome uses.
  const std::string script = R"(
import sys, ast
for line in sys.stdin.read().split("\n")[:-1]:
    v, s = line.split("\t")
    v = ast.literal_eval(v)
    try:
        print(format(v, s).encode("unicode_escape").decode())
    except Exception as e:
        print(type(e).__name__ + ": " + str(e))
)";
  zt::PythonRun py = zt::python_lines(script, input);
  // Must stop here on a mismatch: the loop below indexes py.lines by row, and a script that failed
  // early would leave it too short. Its error output is shown instead.
  ASSERT_EQ(py.lines.size(), rows.size()) << py.err;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string mine = outcome([&] { return sc::format_value(rows[i].first, rows[i].second); });
    std::string esc;
    // Brings our UTF-8 result into the script's escaped form. The single non-ASCII letter in the
    // values is the two bytes C3 AB: C3 writes the escape and AB is dropped. A value with another
    // such letter would need its own case here.
    for (unsigned char c : mine)
      if (c >= 0x80) {
        // python's unicode_escape of U+00EB
        if (c == 0xC3) esc += "\\xeb";
      } else {
        esc += static_cast<char>(c);
      }
    EXPECT_EQ(esc, py.lines[i]) << vove::repr(rows[i].first) << " spec '" << rows[i].second << "'";
  }
}

// Fields, conversions and nested specs are all resolved against the one map m; the cases pin which
// error wins when a template is malformed.
TEST(OutreachFormat, TemplateEngine) {
  // The key "0x" shows that a name may start with a digit: {0x} is looked up, while the all-digit
  // {0} counts as positional and is refused.
  const Val m = J(R"({"a": "x", "w": 6, "n": 12, "name": "Ann", "z": "Zo\u00eb", "lst": [1], "0x": "hex", "b": 1, "c": 2})");
  struct Case {
    std::string tmpl, want;
  };
  // Called with 2 as the last argument, the engine fills a field inside a spec but refuses a field
  // inside that one. {a:>{w}} first becomes ">6" and yields five spaces and x; {a:{b:{c}}} goes
  // one level too deep. A missing name is reported before its attribute is tried, so {missing.b}
  // is a KeyError.
  const std::vector<Case> cases = {
      {"", ""},
      {"{{x}}", "{x}"},
      {"a}}b", "a}b"},
      {"plain text", "plain text"},
      {"{}", "ValueError: Format string contains positional fields"},
      {"{0}", "ValueError: Format string contains positional fields"},
      {"{.x}", "ValueError: Format string contains positional fields"},
      {"{[1]}", "ValueError: Format string contains positional fields"},
      {"{0x}", "hex"},
      {"{a!r", "ValueError: unmatched '{' in format spec"},
      {"{a!}", "ValueError: unmatched '{' in format spec"},
      {"{a!rx}", "ValueError: expected ':' after conversion specifier"},
      {"{a!q}", "ValueError: Unknown conversion specifier q"},
      {"{a!\xC3\xA9}", "ValueError: Unknown conversion specifier \\xe9"},
      {"{a:>{w}}", "     x"},
      {"{a:{b:{c}}}", "ValueError: Max string recursion exceeded"},
      {"{name!r}", "'Ann'"},
      {"{z!a}", "'Zo\\xeb'"},
      {"{n!s:>5}", "   12"},
      {"{a.b}", "AttributeError: 'str' object has no attribute 'b'"},
      {"{lst[0]}", "TypeError: 'list' object is not subscriptable"},
      {"{missing.b}", "KeyError: 'missing'"},
      {"a}", "ValueError: Single '}' encountered in format string"},
      {"a{", "ValueError: Single '{' encountered in format string"},
      {"{a{b}", "ValueError: unexpected '{' in field name"},
      {"{a", "ValueError: expected '}' before end of string"},
      {"{a[x", "ValueError: expected '}' before end of string"},
      {"{a!", "ValueError: end of string while looking for conversion specifier"},
      {"{a:>5", "ValueError: unmatched '{' in format spec"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome([&] { return sc::format_map(c.tmpl, m, 2); }), c.want) << c.tmpl;
  // A list in place of the map, or an empty map, gives the same KeyError as a missing key.
  EXPECT_EQ(outcome([&] { return sc::format_map("{a}", Val::list(), 2); }), "KeyError: 'a'");
  EXPECT_EQ(outcome([&] { return sc::format_map("{a}", Val::dict(), 2); }), "KeyError: 'a'");
  // One string covers the rules: runs of spaces shrink to one, even at the start of a line; blanks
  // before a line break go; several empty lines become one, also when a line held just spaces; and
  // the final line break is dropped.
  EXPECT_EQ(sc::tidy("Hi  there \n\n\n\nnext\t\n    indented\n   \nend\t\n"), "Hi there\n\nnext\n indented\n\nend");
}

}  // namespace
