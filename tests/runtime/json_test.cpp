/*
 * Checks the JSON reader and writer against tables of Python's answers and against cases written
 * out by hand. Table fields pass through unesc before use, and load_error turns a refused text
 * into strings that can be compared. Many tests look at what vove::loads built by writing it back
 * with vove::dumps, so a fault in one can show up in tests named for the other; ValuesAndKinds
 * inspects the parsed fields directly, and Scalars writes values that were never parsed. Each test
 * builds its own values and needs no other test to run first.
 */
#include "runtime/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "data_table.h"

namespace {

// Undoes the escapes of the table files. After a backslash, n, t, r and x with two hex digits are
// special and other characters stand for themselves, so \x1f becomes one byte. A backslash at the
// very end is kept.
std::string unesc(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n')
      out += '\n';
    else if (c == 't')
      out += '\t';
    else if (c == 'r')
      out += '\r';
    else if (c == 'x') {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Steps over the two digits; the loop's own increment then passes the last of them.
      i += 2;
    } else
      out += c;
  }
  return out;
}

using zt_data::read_table;

// Returns the full message, and fills msg and pos only when the text is refused. The result "(no
// error)" makes an unexpected success show up as a plain mismatch. Exceptions other than
// JSONDecodeError are left to reach the test.
std::string load_error(const std::string& text, std::string* msg = nullptr, uint64_t* pos = nullptr) {
  try {
    vove::loads(text);
  } catch (const vove::JSONDecodeError& e) {
    EXPECT_EQ(e.type, "json.decoder.JSONDecodeError");
    if (msg) *msg = e.msg;
    if (pos) *pos = e.pos;
    return e.what();
  }
  return "(no error)";
}

// Python 3.11's json.dumps of ~400 generated values under random options
// (tests/runtime/data/gen_json.py).
TEST(JsonWrite, MatchesPythonOnGeneratedValues) {
  auto rows = read_table("json_dumps_cases.txt");
  // Without a minimum, an empty table would let the loop below pass without checking anything.
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 6u);
    // The value under test comes from the reader, so the columns are: document, indent, sort,
    // ascii, compact, expected text.
    std::string doc = unesc(r[0]);
    vove::DumpOpts o{std::stoi(r[1]), r[2] == "1", r[3] == "1", r[4] == "1", false};
    EXPECT_EQ(vove::dumps(vove::loads(doc), o), unesc(r[5]))
        << doc << " indent " << o.indent << " sort " << o.sort_keys << " ascii " << o.ensure_ascii
        << " compact " << o.compact;
  }
}

// Python 3.11's json.loads of ~1300 texts, most of them broken on purpose:
// the same values, or the same message and position (code points).
TEST(JsonRead, MatchesPythonOnGeneratedTexts) {
  // A row is text, "ok" and the value written back, or text, another mark, message, position, line
  // and column. The full message is rebuilt from the last four.
  auto rows = read_table("json_loads_cases.txt");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    std::string text = unesc(r[0]);
    // The trace shows the text still escaped, so control characters in it do not garble the
    // report.
    SCOPED_TRACE("[" + r[0] + "]");
    if (r[1] == "ok") {
      ASSERT_EQ(r.size(), 3u);
      EXPECT_EQ(vove::dumps(vove::loads(text)), unesc(r[2]));
    } else {
      ASSERT_EQ(r.size(), 6u);
      std::string msg;
      uint64_t pos = 0;
      std::string full = load_error(text, &msg, &pos);
      EXPECT_EQ(full, r[2] + ": line " + r[4] + " column " + r[5] + " (char " + r[3] + ")");
      EXPECT_EQ(msg, r[2]);
      EXPECT_EQ(pos, std::stoull(r[3]));
    }
  }
}

TEST(JsonRead, ValuesAndKinds) {
  vove::Val v = vove::loads(
      " {\"a\": [1, -0, -0.0, 1E5, 1e400, 9223372036854775807, 9223372036854775808, -9223372036854775809],"
      " \"b\": {\"x\": null, \"y\": true, \"z\": false}, \"c\": \"\\u00e9\\ud83d\\ude00\\ud800x\","
      " \"d\": [NaN, Infinity, -Infinity], \"a\": 2, \"e\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}\r\n");
  ASSERT_TRUE(v.is_dict());
  auto& d = *v.d;
  // Six members were read, but "a" occurs twice.
  ASSERT_EQ(d.items.size(), 5u);
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(d.items[0].first, "a");
  EXPECT_TRUE(d.items[0].second.is_int());
  EXPECT_EQ(d.items[0].second.i, 2);
  // The later "a" replaced the array in the document above, so the numbers are read again on their
  // own.
  v = vove::loads(
      "[1, -0, -0.0, 1E5, 1e400, 9223372036854775807, 9223372036854775808, -9223372036854775809]");
  auto& a = *v.l;
  EXPECT_TRUE(a[0].is_int());
  EXPECT_EQ(a[1].kind, vove::Val::INT);
  EXPECT_EQ(a[1].i, 0);
  EXPECT_TRUE(a[2].is_float());
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived. The integer -0 above is
  // plain 0.
  EXPECT_TRUE(std::signbit(a[2].f));
  EXPECT_TRUE(a[3].is_float());
  EXPECT_EQ(a[3].f, 1e5);
  // 1e400 is beyond the range of a double and becomes infinity.
  EXPECT_EQ(a[4].f, HUGE_VAL);
  EXPECT_EQ(a[5].i, INT64_MAX);
  // An empty s marks an integer held in i. One that does not fit in 64 bits keeps its decimal
  // digits in s and leaves i at 0, as the next number, larger by one, shows.
  EXPECT_TRUE(a[5].s.empty());
  EXPECT_EQ(a[6].s, "9223372036854775808");
  EXPECT_EQ(a[6].i, 0);
  EXPECT_EQ(a[7].s, "-9223372036854775809");
  vove::Val s = vove::loads("\"\\u00e9\\ud83d\\ude00\\ud800x\"");
  // The pair D83D DE00 joins into U+1F600, four bytes. The lone D800 has no partner and is kept as
  // the three bytes ED A0 80.
  EXPECT_EQ(s.s, "\xc3\xa9\xf0\x9f\x98\x80\xed\xa0\x80x");
  vove::Val sp = vove::loads("[NaN, Infinity, -Infinity, \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]");
  EXPECT_TRUE(std::isnan((*sp.l)[0].f));
  EXPECT_EQ((*sp.l)[1].f, HUGE_VAL);
  EXPECT_EQ((*sp.l)[2].f, -HUGE_VAL);
  EXPECT_EQ((*sp.l)[3].s, "\"\\/\b\f\n\r\t");
  // Bytes above 0x7F inside strings are content, even when not valid UTF-8.
  EXPECT_EQ(vove::loads("\"\xff\xfe\x7f\"").s, "\xff\xfe\x7f");
}

// Positions count code points from 0, lines and columns from 1. In the euro sign case the x
// follows five bytes but only three characters, hence char 3. A number ends where it stops being
// valid, so "1." reads as 1 with extra data at the point.
TEST(JsonRead, ErrorsAndPositions) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"  \n ", "Expecting value: line 2 column 2 (char 4)"},
      {"\xef\xbb\xbf{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"\"\xe2\x82\xac\"x", "Extra data: line 1 column 4 (char 3)"},
      {"[1,]", "Illegal trailing comma before end of array: line 1 column 3 (char 2)"},
      {"{\"a\":1 ,\n }", "Illegal trailing comma before end of object: line 1 column 8 (char 7)"},
      {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"+Infinity", "Expecting value: line 1 column 1 (char 0)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[\"ab\\", "Unterminated string starting at: line 1 column 2 (char 1)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud83d\\uZZZZ\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"[1e]", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.text), c.want) << c.text;

  // A caller can cut a text at the position of "Extra data".
  std::string msg;
  uint64_t pos = 0;
  load_error("{\"k\": \"\xe2\x82\xac\"} trailing words", &msg, &pos);
  EXPECT_EQ(msg, "Extra data");
  // The position is that of the first word, past the space. It is 11 in code points but 13 in
  // bytes, so a cut in the byte string needs a conversion first.
  EXPECT_EQ(pos, 11u);
}

// Deeply nested input fails with a RecursionError instead of overflowing the stack.
TEST(JsonRead, NestingLimit) {
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(vove::loads(ok).is_list());
  for (const auto& pair : {std::make_pair('[', "array"), std::make_pair('{', "object")}) {
    // The containers are never closed, so the depth error has to come before the end of the text
    // is reached.
    std::string deep;
    for (int i = 0; i < 200000; i++) deep += pair.first == '[' ? "[" : "{\"k\":";
    try {
      vove::loads(deep);
      ADD_FAILURE() << "no error";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "RecursionError");
      EXPECT_EQ(std::string(e.what()),
                std::string("maximum recursion depth exceeded while decoding a JSON ") + pair.second +
                    " from a unicode string");
    }
  }
}

// An object with 100,000 keys (and one repeated key) loads and dumps whole.
TEST(JsonRead, ManyKeys) {
  std::string doc = "{";
  for (int i = 0; i < 100000; i++) {
    if (i) doc += ",";
    doc += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  doc += ",\"key5\":-5}";
  vove::Val v = vove::loads(doc);
  // Compact output in insertion order has the same form as doc, which makes the size check below
  // possible.
  std::string back = vove::dumps(v, vove::DumpOpts{-1, false, true, true, false});
  ASSERT_EQ(v.d->items.size(), 100000u);
  EXPECT_EQ(v.d->items[5].second.i, -5);
  EXPECT_EQ(v.d->get("key99999")->i, 99999);
  // The repeated member is gone, and key5 now holds -5 instead of 5, one character more.
  EXPECT_EQ(back.size(), doc.size() - std::string(",\"key5\":-5").size() + 1);
}

// A negative indent writes one line, while 0 still breaks lines but adds no spaces. Compact drops
// the space after colons and, on one line, after commas. Empty containers stay closed up at any
// indent.
TEST(JsonWrite, Layout) {
  vove::Val inner = vove::Val::list({vove::Val(1), vove::Val(2)});
  vove::Val d = vove::obj({{"list", inner}, {"empty", vove::Val::dict()}, {"none", vove::Val()}});
  EXPECT_EQ(vove::dumps(d, {2, false, true, false}),
            "{\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {},\n  \"none\": null\n}");
  EXPECT_EQ(vove::dumps(inner, {-1, false, true, false}), "[1, 2]");
  EXPECT_EQ(vove::dumps(inner, {-1, false, true, true}), "[1,2]");
  EXPECT_EQ(vove::dumps(inner, {0, false, true, false}), "[\n1,\n2\n]");
  EXPECT_EQ(vove::dumps(d, {1, false, true, true}),
            "{\n \"list\":[\n  1,\n  2\n ],\n \"empty\":{},\n \"none\":null\n}");
  EXPECT_EQ(vove::dumps(vove::Val::list()), "[]");
  EXPECT_EQ(vove::dumps(inner), "[1, 2]");
  // The level shifts every break.
  EXPECT_EQ(vove::dumps(inner, {2, false, true, false}, 1), "[\n    1,\n    2\n  ]");
  vove::Val keys = vove::obj({{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}});
  // Sorting does not fold case: "B" comes before "a", and the non-ASCII key comes last.
  EXPECT_EQ(vove::dumps(keys, {-1, true, true, false}), "{\"B\": 3, \"a\": 2, \"b\": 1, \"\\u00e9\": 4}");
  EXPECT_EQ(vove::dumps(keys, {-1, false, false, false}), "{\"b\": 1, \"a\": 2, \"B\": 3, \"\xc3\xa9\": 4}");
}

TEST(JsonWrite, Scalars) {
  vove::Val big;
  // An integer too large for 64 bits is built by hand: the kind is INT and the digits in s are
  // what gets written.
  big.kind = vove::Val::INT;
  big.s = "-123456789012345678901234567890";
  struct Case {
    vove::Val v;
    const char* want;
  } cases[] = {
      {vove::Val(), "null"},
      {vove::Val(true), "true"},
      {vove::Val(false), "false"},
      {vove::Val(-42), "-42"},
      {big, "-123456789012345678901234567890"},
      {vove::Val(0.1), "0.1"},
      {vove::Val(-0.0), "-0.0"},
      {vove::Val(2.0), "2.0"},
      {vove::Val(1e16), "1e+16"},
      {vove::Val(std::nan("")), "NaN"},
      {vove::Val(HUGE_VAL), "Infinity"},
      {vove::Val(-HUGE_VAL), "-Infinity"},
      {vove::Val(INT64_MIN), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::dumps(c.v), c.want);
}

// With ascii set, DEL and everything above it is escaped, and a code point beyond FFFF becomes a
// surrogate pair. Without it those bytes pass through, but quotes, backslashes and controls below
// 0x20 are still escaped. The overlong C0 8A decodes to 10 and so is written as \n.
TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string text;
    bool ascii;
    std::string want;
  } cases[] = {
      {"\xc3\xa9", true, "\"\\u00e9\""},
      {"\x7f", true, "\"\\u007f\""},
      {"\xf0\x9f\x98\x80", true, "\"\\ud83d\\ude00\""},
      {"\xc3\xa9\x7f\xf0\x9f\x98\x80", false, "\"\xc3\xa9\x7f\xf0\x9f\x98\x80\""},
      {"\x01\t", true, "\"\\u0001\\t\""},
      {"\x01\t", false, "\"\\u0001\\t\""},
      {"a/b\"c\\d\b\f\n\r", true, "\"a/b\\\"c\\\\d\\b\\f\\n\\r\""},
      {std::string("\0x", 2), true, "\"\\u0000x\""},
      {"\xe2\x80\xa8\xef\xbb\xbf", true, "\"\\u2028\\ufeff\""},
      // Invalid UTF-8 is cut into pieces: a lone continuation byte is its
      // own piece, a lead byte takes the continuation bytes after it.
      {"\x80z", true, "\"\\u0080z\""},
      {"\xc3z", true, "\"\\u00c3z\""},
      {"\xed\xa0\x80", true, "\"\\ud800\""},
      {"\xff\xfe", false, "\"\xff\xfe\""},
      // Pieces are judged by their decoded value, overlong forms included.
      {"\xc0\x8a\xc0\xa2\xc0\x81", false, "\"\\n\\\"\\u0001\""},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::jstr(c.text, c.ascii), c.want) << c.text;
  EXPECT_EQ(vove::jstr(""), "\"\"");
}

// A document for a terminal keeps its UTF-8 readable but escapes what would
// act on the terminal or reorder the line: DEL, C1 controls, bidirectional
// controls, and bytes that are not UTF-8 (each one U+FFFD); zero-width
// characters and the neighbours of the bidi ranges stay.
TEST(JsonWrite, TerminalEscapes) {
  vove::DumpOpts o;
  // With ensure_ascii on, all non-ASCII text would be escaped and the choice tested here could not
  // be seen.
  o.ensure_ascii = false;
  o.terminal = true;
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"\x1b[2J\x07\x7f", "\"\\u001b[2J\\u0007\\u007f\""},
      {"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "\"\\u009b31m \\u0085 \xc2\xa0\""},
      {"cv\u202etxt.exe \u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069",
       "\"cv\\u202etxt.exe \\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069\""},
      {"\u2029\u202f\u2065\u206a\u200b\u200d\ufeff", "\"\u2029\u202f\u2065\u206a\u200b\u200d\ufeff\""},
      {"\x9b" "2J \xff\xfe \xe2\x80 \xed\xa0\x80 \xe0\x81\x81",
       "\"\\ufffd2J \\ufffd\\ufffd \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(vove::dumps(vove::Val(text), o), want) << text;
    // Keys too, and the result reads back as JSON.
    vove::Val d = vove::Val::dict();
    d.d->set(text, vove::Val(1));
    EXPECT_EQ(vove::dumps(d, o), "{" + want + ": 1}");
    // Only readability is checked, because replaced bytes cannot be recovered.
    EXPECT_NO_THROW(vove::loads(want)) << want;
  }
}

TEST(JsonWrite, CyclesAreRefused) {
  vove::Val l = vove::Val::list({vove::Val(1)});
  // The copy shares its elements with l, so the list now contains itself.
  l.l->push_back(l);
  try {
    vove::dumps(l);
    ADD_FAILURE() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "ValueError");
    EXPECT_STREQ(e.what(), "Circular reference detected");
  }
  l.l->clear();  // break the cycle so the list is freed
  vove::Val d = vove::Val::dict();
  d.d->set("self", d);
  EXPECT_THROW(vove::dumps(d), vove::PyErr);
  d.d->clear();
  // A container reached twice without a cycle is fine.
  vove::Val shared = vove::Val::list({vove::Val(1)});
  // The check may therefore look only at containers still being written, not at all those met
  // before.
  EXPECT_EQ(vove::dumps(vove::Val::list({shared, shared})), "[[1], [1]]");
}

}  // namespace

namespace {

// The strict reading: the same reader with Python's extensions turned off.
TEST(JsonLoadOpts, StrictReadingRefusesTheExtensions) {
  vove::LoadOpts strict;
  strict.constants = false;
  strict.duplicate_keys = false;
  // Counts the containers around a value, not the containers in the text.
  strict.max_depth = 3;
  struct Case {
    std::string in;
    std::string out;  // the value written back, or the error's bare message
  };
  for (const Case& c : std::vector<Case>{
           {"{\"b\": 1, \"a\": [true, null]}", "{\"b\": 1, \"a\": [true, null]}"},
           {"NaN", "Expecting value"},
           {"[-Infinity]", "Expecting value"},
           {"{\"a\": 1, \"a\": 2}", "Duplicate key"},
           {"{\"a\": 1, \"\\u0061\": 2}", "Duplicate key"},
           {"{\"a\": {\"a\": 1}}", "{\"a\": {\"a\": 1}}"},
           // A value inside more than max_depth containers is refused.
           {"[[[1]]]", "[[[1]]]"},
           {"[[[[1]]]]", "Nesting too deep"},
           {"[[[[]]]]", "[[[[]]]]"},
           {"[[[[[]]]]]", "Nesting too deep"},
       }) {
    std::string got;
    try {
      got = vove::dumps(vove::loads(c.in, strict));
    } catch (const vove::JSONDecodeError& e) {
      // The bare message leaves out line and column, so the table needs no positions.
      got = e.msg;
    }
    EXPECT_EQ(got, c.out) << c.in;
  }
  // Without options nothing changes: Python's reading, last of equal keys kept.
  EXPECT_EQ(vove::dumps(vove::loads("{\"a\": 1, \"a\": NaN}")), "{\"a\": NaN}");
}

}  // namespace
