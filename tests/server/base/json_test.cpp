/*
 * Checks the JSON reader, writer and accessors from outside, through text that goes in and text or
 * values that come out. Refusals pass through one helper that turns the thrown error into its
 * message, so tables of bad input can be compared with exact reasons. Accepted input is mostly
 * judged by writing the parsed value back with dump_json, so many reader cases lean on the writer
 * too. Much of the rest moves a special byte, a length or a number shape through a range, because
 * the reader and writer work in steps of several bytes and can go wrong just at a step's edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>

#include "server/base/base.h"

namespace {

// Only std::runtime_error is caught, so a refusal thrown as another type fails the test by
// escaping. Text that is wrongly accepted gives "(no error)", which can't equal an expected
// message, since those start with "Invalid JSON: ".
std::string error_of(const std::string& text) {
  try {
    parse_json(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// The reason tells where the reader stopped, not what a person would call the mistake. In "01" the
// number ends after the 0, so the 1 is trailing data; in "[1" the element is complete, so the end
// of input is reported as a missing comma.
TEST(JsonReader, RefusesMalformedTextWithItsReason) {
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "Unexpected end of input"},
      {" \t\r\n", "Unexpected end of input"},
      {"[", "Unexpected end of input"},
      {"[1,", "Unexpected end of input"},
      {"[1,]", "Unexpected value"},
      {"[1 2]", "Expected comma in array"},
      {"[1", "Expected comma in array"},
      {"{\"a\":1,}", "Expected object key"},
      {"{1:2}", "Expected object key"},
      {"{\"a\" 1}", "Expected colon"},
      {"{\"a\"", "Expected colon"},
      {"{\"a\":1 \"b\":2}", "Expected comma in object"},
      {"{\"a\":1", "Expected comma in object"},
      {"-", "Invalid number"},
      {"-a", "Invalid number"},
      {"1.", "Invalid fraction"},
      {"1.e5", "Invalid fraction"},
      {"1e+", "Invalid exponent"},
      {"1E", "Invalid exponent"},
      {"1e400", "Number is outside supported range"},
      {"-1e999", "Number is outside supported range"},
      {"01", "Unexpected trailing data"},
      {"nullx", "Unexpected trailing data"},
      {"1 2", "Unexpected trailing data"},
      {"tru", "Unexpected value"},
      {"trux", "Unexpected value"},
      {"fals", "Unexpected value"},
      {"nul", "Unexpected value"},
      {"undefined", "Unexpected value"},
      {"'a'", "Unexpected value"},
      {"\"abc", "Unterminated string"},
      {"\"a\tb\"", "Control character in string"},
      {"\"a\nb\"", "Control character in string"},
      {"\"\\", "Incomplete escape"},
      {"\"\\x\"", "Unknown string escape"},
      {"\"\\u12x\"", "Invalid unicode escape"},
      {"\"\\u12", "Incomplete unicode escape"},
      {"\"\\u00g0\"", "Invalid unicode escape"},
      {"\"\\ud83d\"", "Invalid surrogate pair"},
      {"\"\\ud83d", "Invalid surrogate pair"},
      {"\"\\ud83dx\"", "Invalid surrogate pair"},
      {"\"\\ud83d\\u0041\"", "Invalid surrogate pair"},
      {"\"\\ude00\"", "Unpaired low surrogate"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), std::string("Invalid JSON: ") + c.reason) << "text: " << c.text;
}

TEST(JsonReader, RefusesMalformedNumbersWithTextAfterThem) {
  // Numbers with enough text after them are read a word at a time; every
  // malformed one must still be refused as the general reader refuses it.
  const std::string after = ",\"some text after the number\"]";
  // Inside a list the reasons differ from those at top level: "01" gives the element 0 and then a
  // 1 where a comma is due, hence the comma message in place of trailing data.
  const struct {
    const char* number;
    const char* reason;
  } cases[] = {
      {"01", "Expected comma in array"},
      {"-01", "Expected comma in array"},
      {"00.5", "Expected comma in array"},
      {"0123456789", "Expected comma in array"},
      {"-", "Invalid number"},
      {"-a", "Invalid number"},
      {"--1", "Invalid number"},
      {"1.", "Invalid fraction"},
      {"12345678.", "Invalid fraction"},
      {"1.e5", "Invalid fraction"},
      {"1.5e", "Invalid exponent"},
      {"1.5E+", "Invalid exponent"},
      {"1234567e", "Invalid exponent"},
      {"123456789012345E-", "Invalid exponent"},
      {"1e400", "Number is outside supported range"},
      {"1.5x", "Expected comma in array"},
      {"12345678901234567890x", "Expected comma in array"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(std::string("[") + c.number + after), std::string("Invalid JSON: ") + c.reason)
        << "number: " << c.number;
}

// The written form also pins what reading does to a value: members come out in byte order of their
// keys ("B" before "a"), the last of two equal keys wins, -0 keeps its sign, and 1e-400 becomes 0
// although 1e400 is refused. Bytes that aren't valid UTF-8 pass through unchanged.
TEST(JsonReader, ReadsValuesOfEveryKind) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {" null ", "null"},
      {"true", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "-0"},
      {"42", "42"},
      {"-12.5e1", "-125"},
      {"1E2", "100"},
      {"1e-400", "0"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
      {"{\"b\":1,\"a\":[true,null,\"x\"]}", "{\"a\":[true,null,\"x\"],\"b\":1}"},
      {"{\"B\":1,\"a\":2}", "{\"B\":1,\"a\":2}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u00e9\\u20AC\"", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"\"\xff\xfe\"", "\"\xff\xfe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(parse_json(c.text)), c.written) << "text: " << c.text;
}

TEST(JsonReader, DecodesSurrogatePairsAndZeroEscapes) {
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in UTF-8.
  Json v = parse_json("\"\\ud83d\\ude00\"");
  EXPECT_EQ(v.as_string(), "\xF0\x9F\x98\x80");
  Json z = parse_json("\"a\\u0000b\"");
  // The length is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(z.as_string(), std::string("a\0b", 3));
}

TEST(JsonReader, FindsEveryEscapeAndControlByteInLongStrings) {
  // Plain runs are scanned many bytes at a time: put the byte that ends a run
  // at every offset of strings longer than one step.
  for (size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'x');
    // 0xC3 is negative where char is signed, so a scan comparing signed bytes with 0x20 would
    // mistake it for a control byte.
    const std::string after(40 - at, '\xc3');
    EXPECT_EQ(parse_json("\"" + before + "\\n" + after + "\"").as_string(), before + "\n" + after) << at;
    EXPECT_EQ(parse_json("\"" + before + "\"").as_string(), before) << at;
    // 0x1F is the highest control byte, the last value that must be refused.
    EXPECT_EQ(error_of("\"" + before + "\x1f" + after + "\""), "Invalid JSON: Control character in string") << at;
    // 0x7F, 0x80 and 0xFF must neither end the run nor be refused. With no closing quote the scan
    // then reaches the end of the text, and that is the error expected.
    EXPECT_EQ(error_of("\"" + before + "\x7f\x80\xff" + after), "Invalid JSON: Unterminated string") << at;
  }
}

TEST(JsonReader, ReadsKeysAndValuesWhateverStepTheirSpecialBytesFallOn) {
  // Keys and member values are scanned in steps of sixteen bytes too, and a
  // plain value is made from its bytes at once: every length up to three
  // steps, with an escape (or a raw control byte) at every offset, in the
  // first object of a list and in its neighbour that follows its shape.
  for (size_t length = 0; length < 48; ++length) {
    // The bound is inclusive so that the escape also lands after the last plain byte; length 0
    // still gets one round, with an empty key.
    for (size_t at = 0; at <= length; ++at) {
      const std::string before(at, 'k');
      const std::string after(length - at, '\xc3');
      const std::string plain = before + after;
      // The empty entry is the plain case with no escape. The others decode to one byte or, for
      // the pair, to four, so the decoded length differs from the written one.
      for (const char* escape : {"", "\\\"", "\\n", "\\u0001", "\\ud83d\\ude00"}) {
        const std::string written = before + escape + after;
        // Read as a lone string, this is the yardstick: keys and member values must decode to the
        // same bytes. Whether the decoding itself is right is checked by other tests here.
        const std::string decoded = parse_json("\"" + written + "\"").as_string();
        // The second object repeats the keys of the first, while the third has the key without the
        // escape and so departs from them at its first member. The tested key holds only 'k', 0xC3
        // and the decoded escape, so it never collides with "z" and the size stays 2.
        const std::string doc = "[{\"" + written + "\":\"" + written + "\",\"z\":1},{\"" + written + "\":\"" +
                                written + "\",\"z\":2},{\"" + plain + "\":\"" + plain + "\",\"z\":3}]";
        const Json v = parse_json(doc);
        for (size_t i = 0; i < 2; ++i) {
          const JsonObject& o = v.as_array()[i].as_object();
          ASSERT_EQ(o.size(), 2u) << written;
          const Json* m = o.get(decoded);
          ASSERT_NE(m, nullptr) << written;
          EXPECT_EQ(m->as_string(), decoded) << written;
        }
        EXPECT_EQ(v.as_array()[2].get(plain)->as_string(), plain) << written;
      }
      const std::string raw = before + "\x1f" + after;
      // The raw byte sits in the second object, once as a value under a repeated key and once in a
      // key, so following the first object's shape must not skip the control check.
      EXPECT_EQ(error_of("[{\"a\":\"" + plain + "\"},{\"a\":\"" + raw + "\"}]"),
                "Invalid JSON: Control character in string") << at;
      EXPECT_EQ(error_of("[{\"" + plain + "\":1},{\"" + raw + "\":1}]"), "Invalid JSON: Control character in string")
          << at;
      EXPECT_EQ(error_of("[{\"a\":\"" + plain), "Invalid JSON: Unterminated string") << at;
      EXPECT_EQ(error_of("{\"" + plain), "Invalid JSON: Unterminated string") << at;
    }
  }
}

TEST(JsonReader, PlainStringsTakeNoMoreRoomThanTheirBytes) {
  // Paths and names longer than the inline room are made at their size, not
  // grown by doubling.
  for (size_t length = 16; length < 80; ++length) {
    const std::string text(length, 'p');
    const Json v = parse_json("[\"" + text + "\",{\"k\":\"" + text + "\"}]");
    EXPECT_EQ(v.as_array()[0].as_string(), text);
    EXPECT_EQ(v.as_array()[0].as_string().capacity(), length);
    EXPECT_EQ(v.as_array()[1].get("k")->as_string().capacity(), length);
    // Keys too, as the first member of an object and after one.
    const Json keys = parse_json("[{\"" + text + "\":1},{\"a\":1,\"" + text + "\":2}]");
    EXPECT_EQ(keys.as_array()[0].as_object().begin()->first.capacity(), length);
    // "a" sorts before a key of p's, so the long key is the second member.
    EXPECT_EQ(std::next(keys.as_array()[1].as_object().begin())->first.capacity(), length);
  }
}

// strtod may set ERANGE for a subnormal result as it does for overflow, so a range check resting
// on errno alone would refuse this number.
TEST(JsonReader, SubnormalNumbersAreKept) {
  Json v = parse_json("4.9e-324");
  EXPECT_GT(v.as_number(), 0.0);
  EXPECT_LT(v.as_number(), 1e-300);
}

TEST(JsonReader, NestingIsLimitedInsteadOfExhaustingTheStack) {
  // Exactly kJsonMaxDepth levels are accepted and one more is refused, so moving the check by one
  // breaks one of the two expectations.
  std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_NO_THROW(parse_json(ok));
  std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  EXPECT_EQ(error_of(deep), "Invalid JSON: Nesting too deep");
  // The size of a request body that only opens arrays and objects.
  std::string huge;
  // Each round adds six bytes and opens two levels, making 12 MB and four million levels that are
  // never closed. Getting the depth error, not an end-of-input one, shows that the reader stops on
  // the way down.
  for (int i = 0; i < 2000000; ++i) huge += "[{\"a\":";
  EXPECT_EQ(error_of(huge), "Invalid JSON: Nesting too deep");
}

TEST(JsonReader, NumbersAreTheDoublesStrtodGives) {
  // Short numbers take a shortcut past the general conversion; every shape of
  // number must still give the very same double.
  uint64_t s = 12345;
  // A fixed seed gives the same numbers on each run, so a failure can be repeated. The product
  // wraps modulo 2^64 by the rules for unsigned types, and the shift drops the low bits, which
  // repeat after short periods in such a generator.
  auto next = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(s >> 33);
  };
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    if (next() % 2) t += '-';
    const unsigned int_digits = next() % 21;
    if (int_digits == 0) t += '0';
    // The first digit is 1 to 9 because the reader refuses a leading zero. With up to 20 digits,
    // the integer part can exceed both 2^53 and 64 bits.
    for (unsigned d = 0; d < int_digits; ++d) t += static_cast<char>('0' + (d == 0 ? 1 + next() % 9 : next() % 10));
    if (next() % 2) {
      t += '.';
      for (unsigned d = 0, n = 1 + next() % 20; d < n; ++d) t += static_cast<char>('0' + next() % 10);
    }
    if (next() % 3 == 0) {
      t += next() % 2 ? 'e' : 'E';
      if (next() % 2) t += next() % 2 ? '-' : '+';
      // Exponents stop at 39, so values stay below 1e60 and none is refused for its range.
      t += std::to_string(next() % 40);
    }
    const double want = std::strtod(t.c_str(), nullptr);
    const double got = parse_json(t).as_number();
    // Compared apart from the value because -0.0 == 0.0 holds.
    ASSERT_EQ(std::signbit(got), std::signbit(want)) << t;
    ASSERT_EQ(got, want) << t;
    // Inside a document, followed by more text than the number itself.
    const Json in_list = parse_json("[" + t + (i % 2 ? "," : " ,") + "1234567,\"text after\"]");
    ASSERT_EQ(in_list.as_array()[0].as_number(), want) << t;
    ASSERT_EQ(in_list.as_array()[1].as_number(), 1234567) << t;
  }
}

// Seventeen significant digits are enough to read any double back unchanged. The %g rule turns to
// an exponent below 1e-4 and from 1e17 on, so 99999999999999984 is written plainly but 1e17 is
// not. JSON has no infinity or NaN, so they become null and don't read back as numbers.
TEST(JsonWriter, FormatsNumbersLikePercentDot17g) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3, "3"},
      {-0.0, "-0"},
      {42, "42"},
      {0.5, "0.5"},
      {0.1, "0.10000000000000001"},
      {1e21, "1e+21"},
      {1e-7, "9.9999999999999995e-08"},
      {1e300, "1.0000000000000001e+300"},
      {12345678901234567.0, "12345678901234568"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {99999999999999984.0, "99999999999999984"},
      {1e17, "1e+17"},
      {-5, "-5"},
      {-1e16, "-10000000000000000"},
      {INFINITY, "null"},
      {NAN, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(Json(c.value)), c.text) << c.value;
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_escape("\"\\/\x01"), "\"\\\"\\\\/\\u0001\"");
  EXPECT_EQ(json_escape("\x1b\x7f\xc3\xa9\b\t\n\f\r"), "\"\\u001b\x7f\xc3\xa9\\b\\t\\n\\f\\r\"");
  EXPECT_EQ(json_escape(std::string("\0", 1)), "\"\\u0000\"");
  // A char pointer also converts to bool, in which case this would write true.
  EXPECT_EQ(dump_json(Json("x")), "\"x\"");
  // Plain runs are skipped many bytes at a time: a byte to escape at every
  // offset of a long text.
  for (size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'x');
    const std::string after(40 - at, '\xc3');
    // Two bytes to escape stand side by side, so the plain run between them is empty.
    EXPECT_EQ(json_escape(before + "\"\x01" + after), "\"" + before + "\\\"\\u0001" + after + "\"") << at;
    EXPECT_EQ(json_escape(before + after), "\"" + before + after + "\"") << at;
  }
}

TEST(JsonWriter, WritesTextThatReadsBackToTheSameValue) {
  Json v;
  // The value starts as null; indexing by key makes it an object, and push_back makes the new
  // member a list.
  v["list"].push_back(1.5);
  v["list"].push_back("two\n");
  v["list"].push_back(Json());
  v["nested"]["deep"] = false;
  v["u"] = "\xF0\x9F\x98\x80";
  std::string text = dump_json(v);
  EXPECT_EQ(text, "{\"list\":[1.5,\"two\\n\",null],\"nested\":{\"deep\":false},\"u\":\"\xF0\x9F\x98\x80\"}");
  EXPECT_EQ(parse_json(text), v);
}

// A value of the wrong kind is treated like a missing one and never converted: the number 5 gives
// the fallback, not "5", and the list readers pass over 1 and null.
TEST(JsonAccessors, GiveFallbacksForMissingOrWrongKinds) {
  Json v = parse_json("{\"n\":5,\"s\":\"x\",\"a\":[\"a\",1,\"b\",null],\"o\":{\"p\":{\"q\":\"deep\"}}}");
  EXPECT_EQ(get_string(v, "n", "fb"), "fb");
  EXPECT_EQ(get_string(v, "s", "fb"), "x");
  EXPECT_EQ(get_string(v, "missing", "fb"), "fb");
  EXPECT_EQ(get_string(nullptr, "s", "fb"), "fb");
  EXPECT_EQ(json_strings(v.get("a")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(json_str_list(v.get("a")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_strings(v.get("missing")).empty());
  EXPECT_TRUE(json_strings(v.get("s")).empty());
  EXPECT_EQ(json_string_or(json_get(json_get(v.get("o"), "p"), "q"), "fb"), "deep");
  // A null result can be handed straight to the next json_get, so a path can be followed without a
  // check at each step.
  EXPECT_EQ(json_get(json_get(v.get("none"), "p"), "q"), nullptr);
  EXPECT_EQ(v.get("s")->string_or("fb"), "x");
  EXPECT_EQ(v.get("n")->string_or("fb"), "fb");
  EXPECT_EQ(Json(5).get("x"), nullptr);
}

}  // namespace
