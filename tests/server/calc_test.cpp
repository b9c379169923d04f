/*
 * Turns each expression into one string, either the formatted number or the error text, so that a
 * table row can expect both kinds of outcome in the same way. Tables fix the grammar, the
 * supported range, the length limit and the number format. The last test builds random
 * expressions, writes them to a file, lets a python3 child process evaluate the same lines, and
 * compares the two outputs by index. It therefore needs python3 on the machine and exactly one
 * output line for each expression.
 */
#include "server/calc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// The formatted result, or "error: <message>".
std::string calc(const std::string& text) {
  // Construction and evaluation both sit inside the try, so an error thrown by either becomes
  // text. Another exception type escapes and fails the test.
  try {
    return format_number(Calculator{text}.evaluate());
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
}

// Expected strings carry the "error: " prefix that calc() adds, and are compared byte for byte.
const std::string k_length = "error: Enter an expression up to 300 characters.";
const std::string k_trailing = "error: Use numbers, parentheses, and +, -, *, /, //, %, or **.";
const std::string k_range = "error: Result is outside the supported range.";
const std::string k_division = "error: Division by zero is undefined.";
const std::string k_paren = "error: Missing closing parenthesis.";
const std::string k_number = "error: Expected a number.";
const std::string k_names = "error: Only basic arithmetic is allowed; functions and variables are disabled.";
const std::string k_exponent = "error: For safety, exponents must be between -12 and 12.";

TEST(Calculator, ResultsAndErrors) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Some rows settle a choice. "2**3**2" is 2**(3**2) = 512, not 8**2 = 64, and "-2**2" negates
  // after the power. "-7 % 3" keeps the sign of the left operand, while "-7 // 2" rounds down to
  // -4. The bound 1e100 itself is accepted, and intermediate values are checked too:
  // (1e100)*(1e100)/(1e100) fails although its final value would fit. The literal before the last
  // "2" of the no-break space row is split because the hex escape would otherwise swallow that
  // digit.
  const Case cases[] = {
      {"1+2*3", "7"}, {"(1+2)*3", "9"}, {"10/4", "2.5"}, {"1/3", "0.333333333333"},
      {"0.1+0.2", "0.3"}, {"2**0.5", "1.41421356237"}, {"2**12", "4096"}, {"2**13", k_exponent},
      {"2**-13", k_exponent}, {"2**-12", "0.000244140625"}, {"10**12*10**12", "1e+24"},
      {"1e100*10", k_range}, {"1e100", "1e+100"}, {"-1e100", "-1e+100"}, {"1e101", k_range},
      {"1e100+1e90", k_range}, {"0x10", "16"}, {"1e3", "1000"}, {".5", "0.5"}, {"inf", k_range},
      {"nan", k_range}, {"-inf", k_range}, {"2 3", k_trailing}, {"2)", k_trailing}, {"2 @", k_trailing},
      {"sqrt(4)", k_names}, {"x+1", k_names}, {"2**", k_number}, {"2*", k_number}, {"(", k_number},
      {"2+", k_number}, {"   ", k_number}, {"-", k_number}, {"2+*3", k_names}, {"(2", k_paren},
      {"((1+2)", k_paren}, {"5%0", k_division}, {"5//-0", k_division}, {"5/0.0", k_division},
      {"0/5", "0"}, {"---3", "-3"}, {"+-+3", "-3"}, {"-2**2", "-4"}, {"2**-1", "0.5"},
      {"2**3**2", "512"}, {"-7 % 3", "-1"}, {"7 % -3", "1"}, {"-7 // 2", "-4"}, {"7 // 2", "3"},
      {"7.5 // 2", "3"}, {"(-8)**(1/3)", k_range}, {"(-2)**3", "-8"}, {"2 ** 3", "8"}, {"2* *3", k_names},
      {"9000000000000001", "9e+15"}, {"8999999999999999", "8999999999999999"}, {"-0", "0"},
      {"0*-1", "0"}, {"1.5e-7", "1.5e-07"}, {"1e16", "1e+16"}, {"123456789012.5", "123456789012"},
      {"1234567890123.5", "1.23456789012e+12"}, {"\t1 +\n2\r", "3"}, {"", k_length},
      {"1e", k_trailing}, {"2(3)", k_trailing}, {"(1)(2)", k_trailing}, {"0x", k_trailing},
      {"1 +\xc2\xa0" "2", k_names}, {"10**12*10**12*10**12*10**12*10**12*10**12*10**12*10**12", "1e+96"},
      {"10**12*10**12*10**12*10**12*10**12*10**12*10**12*10**12*10**12", k_range},
      {"(1e100)*(1e100)/(1e100)", k_range}, {"0.1*3", "0.3"}, {"1-0.9", "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(calc(c.text), c.expected) << "expression: " << c.text;
}

TEST(Calculator, LengthLimitIsCheckedBeforeParsing) {
  std::string ok = "1";
  while (ok.size() < 300) ok += "+1";  // 1+1+...: 300 bytes? keep odd length
  // The loop steps through odd sizes and stops at 301. Cutting to 299 removes the last "+1" and
  // leaves 150 ones joined by 149 plus signs, hence the result 150.
  ok.resize(299);
  ok += " ";
  ASSERT_EQ(ok.size(), 300u);
  EXPECT_EQ(calc(ok), "150");
  std::string too_long = ok + "1";  // would be a trailing-bytes error if it were parsed
  EXPECT_EQ(calc(too_long), k_length);
  EXPECT_EQ(calc(std::string(301, '(')), k_length);
  // At exactly 300 bytes the text is parsed: 300 nested parentheses open before the missing number
  // is noticed.
  EXPECT_EQ(calc(std::string(300, '(')), k_number);
  // An odd number of minus signs leaves the value negative.
  EXPECT_EQ(calc(std::string(299, '-') + "1"), "-1");
}

TEST(FormatNumber, IntegersAndGeneralForm) {
  struct Case {
    double x;
    const char* expected;
  };
  // Values within 1e-12 of an integer print as that integer, so 3.0000000000001 gives "3" but
  // 3.00000000001 keeps its digits. From 9e15 upwards the 12-digit general form takes over, and a
  // tiny negative value prints as "0" without a sign.
  const Case cases[] = {
      {3, "3"}, {-2, "-2"}, {0, "0"}, {-0.0, "0"}, {2.5, "2.5"}, {1.0 / 3, "0.333333333333"},
      {1e16, "1e+16"}, {1.5e-7, "1.5e-07"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {8999999999999998, "8999999999999998"}, {9e15, "9e+15"}, {-9e15, "-9e+15"},
      {3.0000000000001, "3"}, {3.00000000001, "3.00000000001"}, {2.9999999999999996, "3"}, {1e-13, "0"},
      {-1e-13, "0"}, {123456789012, "123456789012"}, {1e12 + 0.5, "1e+12"}, {-2.5e-300, "0"}, {-2.5e-9, "-2.5e-09"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.expected) << c.x;
}

// python3 evaluates the same generated expressions; on + - * / ** over small
// literals the two agree (Python's % and // differ for negative operands, so
// they stay out of this comparison).
TEST(Calculator, AgreesWithPythonOnGeneratedExpressions) {
  // The fixed seed makes a failing expression come back on the next run.
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The lambda calls itself through this variable, which is why it is a std::function and not
  // auto. From depth 4 on it returns only numbers, so the recursion ends.
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    int kind = depth > 3 ? 0 : pick(6);
    switch (kind) {
      case 0:
      case 1: {
        std::string num = std::to_string(pick(50));
        if (pick(3) == 0) num.append(".").append(std::to_string(pick(100)));
        return num;
      }
      case 2: return std::string("(").append(gen(depth + 1)).append(")");
      case 3: return std::string("-").append(gen(depth + 1));
      // The base is parenthesised so that a leading minus belongs to it, and the exponent is a
      // literal from 0 to 3, inside the calculator's limit.
      case 4: return std::string("(").append(gen(depth + 1)).append(")**").append(std::to_string(pick(4)));
      default: {
        const char* ops[] = {"+", "-", "*", "/"};
        return gen(depth + 1) + " " + ops[pick(4)] + " " + gen(depth + 1);
      }
    }
  };
  std::vector<std::string> exprs;
  for (int i = 0; i < 400; ++i) exprs.push_back(gen(0));

  zt::TempDir dir;
  std::string list;
  for (const auto& e : exprs) list += e + "\n";
  zt::write_file(dir.file("exprs.txt"), list);
  zt::write_file(dir.file("oracle.py"), R"PY(
import math, re, sys
for line in open(sys.argv[1]):
    e = line.rstrip("\n")
    # Every literal as a float, so Python computes in doubles as the calculator does.
    e = re.sub(r"(?<![\d.])(\d+)(?![\d.])", r"\1.0", e)
    try:
        x = float(eval(e))
    except (ZeroDivisionError, OverflowError):
        print("ERR"); continue
    if not math.isfinite(x) or abs(x) > 1e100:
        print("ERR"); continue
    r = math.copysign(math.floor(abs(x) + 0.5), x)
    if abs(x) < 9e15 and abs(x - r) < 1e-12:
        print(int(r))
    else:
        print("%.12g" % x)
)PY");
  auto run = zt::run({"python3", dir.file("oracle.py"), dir.file("exprs.txt")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> expected;
  size_t start = 0;
  // Python's print ends each line with a newline, so no text is lost after the last one.
  for (size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
    expected.push_back(run.out.substr(start, nl - start));
  ASSERT_EQ(expected.size(), exprs.size());
  size_t compared = 0;
  for (size_t i = 0; i < exprs.size(); ++i) {
    std::string ours = calc(exprs[i]);
    if (expected[i] == "ERR") {
      // Only the prefix is checked, because the oracle prints ERR for division by zero and for
      // range errors alike.
      EXPECT_EQ(ours.rfind("error: ", 0), 0u) << exprs[i] << " gave " << ours;
    } else {
      EXPECT_EQ(ours, expected[i]) << exprs[i];
      ++compared;
    }
  }
  // More than 200 of the 400 expressions must give real numbers, or the comparison would prove
  // little.
  EXPECT_GT(compared, exprs.size() / 2);
}

}  // namespace
