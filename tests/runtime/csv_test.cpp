// The CSV reader: the telling cases, the one error, the dict reader's rules,
// and generated texts against Python's csv.reader and csv.DictReader.
#include "runtime/csv.h"

#include <gtest/gtest.h>

#include <random>

#include "py_oracle.h"
#include "runtime/errors.h"
#include "support/hex_text.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The table fixes the edges between "no row", "empty row" and "empty field". A line end closes a
// row and opens none, so "a,b\n" is one row, while each line end in "\n\n" closes a row of zero
// fields. In "\r\r\n" the first \r ends one row and \r\n ends the second. A text of just two
// quotes is one row with one empty field.
TEST(Csv, Rows) {
  struct Case {
    std::string text;
    char delim;
    Rows want;
  };
  const Case cases[] = {
      {"a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"a,b\n", ',', {{"a", "b"}}},
      {"a,b\r", ',', {{"a", "b"}}},
      {"\n\n", ',', {{}, {}}},
      {"\r\n\r\n", ',', {{}, {}}},
      {"\r\r\n", ',', {{}, {}}},
      {"a,\"b,c\",d", ',', {{"a", "b,c", "d"}}},
      {"\"a\"\"b\"", ',', {{"a\"b"}}},
      {"\"a\nb\",c", ',', {{"a\nb", "c"}}},
      {"\"a\r\nb\"\r\nc", ',', {{"a\r\nb"}, {"c"}}},
      {"x\"y\",z", ',', {{"x\"y\"", "z"}}},
      {"\"a\"b,c", ',', {{"ab", "c"}}},
      {" \"a\"", ',', {{" \"a\""}}},
      {"a,", ',', {{"a", ""}}},
      {",", ',', {{"", ""}}},
      {"\"\"", ',', {{""}}},
      {"\"\"\n", ',', {{""}}},
      {"\"\",\"\"", ',', {{"", ""}}},
      {"\"a\"\"\"b\"", ',', {{"a\"b\""}}},  // after the closing quote, quotes are ordinary
      {"", ',', {}},
      {"a\tb,c\n", '\t', {{"a", "b,c"}}},
      {"a;b", ';', {{"a", "b"}}},
      {std::string("a\0b,c", 5), ',', {{std::string("a\0b", 3), "c"}}},
      {"a\n\nb", ',', {{"a"}, {}, {"b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::csv_rows(c.text, c.delim), c.want) << c.text;
}

TEST(Csv, EndInsideQuotes) {
  // The last quote of '"a""' is half of a doubled quote, so the field is
  // still open at the end.
  for (const char* text : {"\"abc", "a,\"b", "x\n\"y\nz", "\"a\"\"", "\""}) {
    // Caught by hand, not with EXPECT_THROW, because the type name and the exact message are both
    // checked. ADD_FAILURE is reached just when nothing was thrown.
    try {
      vove::csv_rows(text, ',');
      ADD_FAILURE() << text;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "_csv.Error");
      EXPECT_STREQ(e.what(), "unexpected end of data");
    }
    EXPECT_THROW(vove::csv_dicts(text), vove::PyErr) << text;
  }
}

// A record as text: key=value pairs, "None" for the absent key or value,
// lists in brackets.
std::string show(const vove::CsvRecord& rec) {
  // Pairs come out in the record's own order, so a comparison with show() also checks key order.
  std::string out;
  for (const auto& [k, v] : rec) {
    // Testing for an empty string is enough to place the separator, because each pair adds at
    // least its "=".
    if (!out.empty()) out += "|";
    out += (k ? *k : "None") + "=";
    if (v.is_none()) {
      out += "None";
    } else if (v.is_list()) {
      out += "[";
      for (std::size_t i = 0; i < v.l->size(); ++i) out += (i ? "," : "") + (*v.l)[i].s;
      out += "]";
    } else {
      out += v.s;
    }
  }
  return out;
}

TEST(Csv, Dicts) {
  // The blank line gives no record, the short row "bob" gets None for age, and the two surplus
  // values of the last row are gathered in a list under the absent key.
  auto d = vove::csv_dicts("name,age\nann,30\n\nbob\ncy,4,x,y");
  EXPECT_EQ(d.fieldnames, (std::vector<std::string>{"name", "age"}));
  ASSERT_EQ(d.rows.size(), 3u);
  EXPECT_EQ(show(d.rows[0]), "name=ann|age=30");
  EXPECT_EQ(show(d.rows[1]), "name=bob|age=None");
  EXPECT_EQ(show(d.rows[2]), "name=cy|age=4|None=[x,y]");
  // show() prints the text "None" and an absent value alike, so the kind of the value is checked
  // on its own.
  EXPECT_TRUE(d.rows[0][0].second.is_str());

  // With a repeated name the later column wins but the key keeps its first place: a=1, b=2, then
  // a=3 shows as "a=3|b=2". In the row "4" the missing third column overwrites a=4 with None.
  auto dup = vove::csv_dicts("a,b,a\n1,2,3\n4");
  ASSERT_EQ(dup.rows.size(), 2u);
  EXPECT_EQ(show(dup.rows[0]), "a=3|b=2");
  EXPECT_EQ(show(dup.rows[1]), "a=None|b=None");

  auto only_header = vove::csv_dicts("\n\nx");
  EXPECT_TRUE(only_header.fieldnames.empty());  // the first row, empty as read
  ASSERT_EQ(only_header.rows.size(), 1u);
  EXPECT_EQ(show(only_header.rows[0]), "None=[x]");

  auto empty = vove::csv_dicts("");
  EXPECT_TRUE(empty.fieldnames.empty());
  EXPECT_TRUE(empty.rows.empty());

  // Each surplus list is its own.
  auto two = vove::csv_dicts("a\n1,2\n3,4");
  ASSERT_EQ(two.rows.size(), 2u);
  // This compares the list pointers, not the contents. Index 1 is the surplus entry, because the
  // single header name takes index 0.
  EXPECT_NE(two.rows[0][1].second.l, two.rows[1][1].second.l);
}

TEST(Csv, GeneratedTextAgreesWithPython) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(17);
  auto below = [&](std::size_t n) { return rng() % n; };
  // The fragments join quotes, delimiters and line ends in awkward orders. The two-byte letter is
  // one piece, so the text stays valid UTF-8 for the script's decode.
  const char* pieces[] = {"a", "b", "\xC3\xA9", " ", ",", "\t", "\"", "\"\"", "\n", "\r", "\r\n", "x\"y", "\",",
                          ",\"", "\"\n", "1", ";", "'"};
  std::vector<std::string> texts, cases;
  std::vector<char> delims;
  for (int i = 0; i < 4000; ++i) {
    std::string t;
    for (std::size_t n = below(25); n > 0; --n) t += pieces[below(std::size(pieces))];
    char d = below(3) ? ',' : '\t';
    // Python reads a text that ends inside quotes as if it were closed; the
    // reader refuses it, so only texts that end outside quotes compare.
    try {
      vove::csv_rows(t, d);
    } catch (const vove::PyErr&) {
      continue;
    }
    texts.push_back(t);
    delims.push_back(d);
    // Hex keeps the text's own tabs and line ends out of the one-line-per-case input. An empty
    // text becomes " c", which the script still splits into two parts.
    cases.push_back(zt_hex::to_hex(t) + (d == ',' ? " c" : " t"));
  }
  // Refused texts are skipped above, so this floor keeps the comparison from passing on few or no
  // cases.
  ASSERT_GT(texts.size(), 1500u);
  // newline="" stops StringIO from translating line ends before the csv module sees them. The
  // field count before ":" tells an empty row ("0:") from a row with one empty field ("1:"). N and
  // L are not hex digits, so they can't be mistaken for text.
  const char* script = R"(
import sys, csv, io
def h(s): return s.encode("utf-8").hex()
for line in sys.stdin:
    t, d = line.rstrip("\n").split(" ")
    t = bytes.fromhex(t).decode("utf-8")
    rows = list(csv.reader(io.StringIO(t, newline=""), delimiter="," if d == "c" else "\t"))
    out = "/".join(str(len(r)) + ":" + ".".join(h(f) for f in r) for r in rows)
    if d == "c":
        dicts = []
        for rec in csv.DictReader(io.StringIO(t, newline="")):
            dicts.append(".".join(("N" if k is None else h(k)) + "=" +
                         ("N" if v is None else ("L" + "+".join(h(x) for x in v)) if isinstance(v, list) else h(v))
                         for k, v in rec.items()))
        out += " " + "/".join(dicts)
    print(out)
)";
  auto answers = zt_num::py_answers(script, cases);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string got;
    auto rows = vove::csv_rows(texts[i], delims[i]);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r) got += "/";
      got += std::to_string(rows[r].size()) + ":";
      for (std::size_t f = 0; f < rows[r].size(); ++f) {
        if (f) got += '.';
        got += zt_hex::to_hex(rows[r][f]);
      }
    }
    // csv_dicts is called without a delimiter here, so just the comma cases have a dict part, on
    // both sides.
    if (delims[i] == ',') {
      got += " ";
      auto d = vove::csv_dicts(texts[i]);
      for (std::size_t r = 0; r < d.rows.size(); ++r) {
        if (r) got += "/";
        bool first = true;
        for (const auto& [k, v] : d.rows[r]) {
          if (!first) got += ".";
          first = false;
          got += (k ? zt_hex::to_hex(*k) : "N") + "=";
          if (v.is_none()) {
            got += "N";
          } else if (v.is_list()) {
            got += "L";
            for (std::size_t j = 0; j < v.l->size(); ++j) {
              if (j) got += '+';
              got += zt_hex::to_hex((*v.l)[j].s);
            }
          } else {
            got += zt_hex::to_hex(v.s);
          }
        }
      }
    }
    EXPECT_EQ(got, answers[i]) << zt_hex::to_hex(texts[i]);
  }
}

}  // namespace
