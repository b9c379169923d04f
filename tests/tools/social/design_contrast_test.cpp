// The design-token contrast checker through the real binary: two hex colours,
// token files (groups, nesting, value members, skipped members, default
// pairs), sizes and their labels, unknown tokens, the refusals; and the
// replica helpers it reads values with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/val.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_social/replica.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The helpers are called directly with small values, and the result, or the type and text of the
// error thrown, must match what Python gives for the same operation.
TEST(ReplicaHelpers, ReadValuesAsTheRuntimeDoes) {
  using namespace vevazizov::rp;
  // The match is on the full type name: the dotted json.decoder.JSONDecodeError is accepted, while
  // the bare JSONDecodeError in the loop below is not.
  EXPECT_TRUE(os_or_value(vove::PyErr("json.decoder.JSONDecodeError", "x")));
  EXPECT_TRUE(os_or_value(vove::PyErr("UnicodeDecodeError", "x")));
  for (const char* other : {"FileNotFoundError", "KeyError", "TypeError", "JSONDecodeError"})
    EXPECT_FALSE(os_or_value(vove::PyErr(other, "x"))) << other;
  // Lengths are in code points, not bytes: this text takes 6 bytes but has 5 characters, since the
  // accented letter needs two bytes.
  EXPECT_EQ(py_len(vove::Val("caf\xc3\xa9s")), 5u);
  EXPECT_EQ(py_len(vove::Val::list()), 0u);
  // The index counts code points too, so position 1 yields both bytes of the accented letter; a
  // byte index would cut it in half.
  EXPECT_EQ(py_index(vove::Val("a\xc3\xa9z"), 1).s, "\xc3\xa9");
  struct Bad {
    vove::Val value;
    uint64_t index;
    std::string type, message;
  };
  // Index 3 lies just past the 3 characters but still inside the 4 bytes, so a bounds check
  // against the byte size would miss it. For a dictionary the index is looked up as a key, and the
  // missing key itself is the message.
  const std::vector<Bad> bad = {
      {vove::Val("a\xc3\xa9z"), 3, "IndexError", "string index out of range"},
      {vove::Val::list({vove::Val(1)}), 1, "IndexError", "list index out of range"},
      {vove::Val::dict(), 0, "KeyError", "0"},
      {vove::Val(1.5), 0, "TypeError", "'float' object is not subscriptable"},
  };
  for (const Bad& b : bad) {
    try {
      py_index(b.value, b.index);
      // Reached when nothing was thrown; without it a missing error would pass unnoticed. It
      // records the failure and lets the loop go on with the remaining rows.
      ADD_FAILURE() << b.message;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, b.type);
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
  try {
    py_len(vove::Val());
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()), "object of type 'NoneType' has no len()");
  }
  try {
    need_str(vove::Val::list(), "strip");
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()), "'list' object has no attribute 'strip'");
  }
  // Empty fields are kept, so n separators give n + 1 fields: one comma gives two empty strings,
  // and an empty text gives one empty string rather than an empty list.
  EXPECT_EQ(split_on(",", ','), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split_on("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(split_on("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
}

// Two foregrounds (text, on-primary) and two backgrounds (bg-surface, surface-2) come out of this
// and make the four default pairs expected below. Group names are joined with a dash, so surface
// inside bg becomes bg-surface, and the blanks around #2563eb are tolerated. The second group,
// colour, must not replace the first: text stays #111111 and gives 18.05:1, where black would give
// about 20.
const std::string NESTED = R"({
  "colors": {
    "text": "#111111",
    "on-primary": {"value": "#ffffff", "note": "x"},
    "bg": {"surface": {"$value": "#f8fafc"}, "_comment": "#000", "$type": "#000"},
    "surface-2": " #2563eb ",
    "brand": {"value": 12, "main": "#2563EB"},
    "bad": "#12345",
    "named": "red"
  },
  "colour": {"text": "#000"}
})";

// The exit code carries the verdict: 0 when the pairs pass, 1 when one fails, names an unknown
// token or the JSON has a value of the wrong type, and 2 when the arguments or the file are
// unusable or no pair is left to check.
TEST(DesignContrast, CommandLine) {
  // In the sizes case 3.03:1 passes as large and as ui, while normal text needs 4.5:1, so 4.54
  // passes and 4.48 fails. LARGE and 14 are not known sizes and are judged as normal text. Of its
  // 11 entries, the two with fewer than two names are dropped, which leaves 9 pairs; the six
  // failures are 2.85, 4.48 twice and three unknown tokens. Two words count as colours when both
  // are hex; otherwise the first is opened as a file.
  zt::run_cli_cases({
      {.name = "two hex colours",
       .args = {"replica-design/contrast", "000", "#fff"},
       .out = exact("  AAA   21.00:1  fg                       on bg                   \n\n  1 pairs, 0 failing AA\n")},
      {.name = "two hex colours as json",
       .args = {"replica-design/contrast", "#000", "fff", "--json"},
       .out = exact("[\n  {\n    \"fg\": \"fg\",\n    \"bg\": \"bg\",\n    \"size\": \"normal\",\n    \"ratio\": 21.0,\n"
                    "    \"aa\": true,\n    \"aaa\": true,\n    \"fg_hex\": \"#000\",\n    \"bg_hex\": \"fff\"\n  }\n]\n")},
      {.name = "one hex colour is a file name",
       .args = {"replica-design/contrast", "#000", "red"},
       .err = exact("contrast: [Errno 2] No such file or directory: '#000'\n"), .exit_code = 2},
      {.name = "a file that is not JSON", .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", "{nope"}},
       .err = exact("contrast: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"),
       .exit_code = 2},
      {.name = "a top level that is not an object", .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", "[]"}},
       .err = exact("replica-design/contrast: AttributeError: 'list' object has no attribute 'get'\n"),
       .exit_code = 1},
      {.name = "nested tokens and default pairs",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", NESTED}},
       .out = exact("  AAA   18.05:1  text                     on bg-surface           \n"
                    "  FAIL   3.65:1  text                     on surface-2            \n"
                    "  FAIL   1.05:1  on-primary               on bg-surface           \n"
                    "  AA     5.17:1  on-primary               on surface-2            \n"
                    "\n  4 pairs, 2 failing AA\n"),
       .exit_code = 1},
      {.name = "sizes, labels and unknown tokens",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"color": {"a": "#949494", "b": "#999", "w": "#fff", "c": "#767676", "x": "#777"},
         "pairs": [["a", "w", "large"], ["a", "w", "ui"], ["b", "w", "ui"], ["c", "w"], ["x", "w", "LARGE"],
                   ["x", "w", 14], ["bad", "w"], [1, "w"], ["a", null], ["a"], []]})"}},
       .out = exact("  AA     3.03:1  a                        on w                    large\n"
                    "  PASS   3.03:1  a                        on w                    ui\n"
                    "  FAIL   2.85:1  b                        on w                    ui\n"
                    "  AA     4.54:1  c                        on w                    \n"
                    "  FAIL   4.48:1  x                        on w                    \n"
                    "  FAIL   4.48:1  x                        on w                    \n"
                    "  ??    bad                      on w                    unknown token\n"
                    "  ??    1                        on w                    unknown token\n"
                    "  ??    a                        on None                 unknown token\n"
                    "\n  9 pairs, 6 failing AA\n"),
       .exit_code = 1},
      {.name = "an error entry in json",
       .args = {"replica-design/contrast", "--json", "t.json"},
       .files = {{"t.json", R"({"color": {"w": "#fff"}, "pairs": [["w", "caf\u00e9"]]})"}},
       .out = exact("[\n  {\n    \"fg\": \"w\",\n    \"bg\": \"caf\xc3\xa9\",\n    \"size\": \"normal\",\n"
                    "    \"error\": \"unknown token\"\n  }\n]\n"),
       .exit_code = 1},
      {.name = "a name of both kinds pairs with itself",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"color": {"on-surface": "#123456"}})"}},
       .out = exact("  FAIL   1.00:1  on-surface               on on-surface           \n\n  1 pairs, 1 failing AA\n"),
       .exit_code = 1},
      {.name = "colours under another name: nothing to pair",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"palette": {"text": "#000", "bg": "#fff"}})"}},
       .out = exact(""),
       .err = exact("contrast: no pairs to check. Add a \"pairs\" list to the token file.\n"), .exit_code = 2},
      {.name = "colours under another name with pairs",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"palette": {"text": "#000"}, "pairs": [["text", "bg"]]})"}},
       .out = contains("unknown token"), .exit_code = 1},
      // Only entries too short to check: passing would report a check that
      // never happened.
      {.name = "pairs that check nothing",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"color": {"text": "#000", "bg": "#fff"}, "pairs": [["text"], []]})"}},
       .out = exact(""),
       .err = exact("contrast: no pairs to check. Add a \"pairs\" list to the token file.\n"), .exit_code = 2},
      {.name = "a pairs value that is a number",
       .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"color": {}, "pairs": 3})"}},
       .err = exact("replica-design/contrast: TypeError: 'int' object is not iterable\n"), .exit_code = 1},
      {.name = "a list as a size", .args = {"replica-design/contrast", "t.json"},
       .files = {{"t.json", R"({"color": {"a": "#000"}, "pairs": [["a", "a", []]]})"}},
       .err = exact("replica-design/contrast: TypeError: unhashable type: 'list'\n"), .exit_code = 1},
      {.name = "no words", .args = {"replica-design/contrast"},
       .err = contains("contrast: error: the following arguments are required: args"), .exit_code = 2},
  });
}

}  // namespace
