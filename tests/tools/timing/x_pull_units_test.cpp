// The pull's and the weights tool's pure parts, without any network: address
// recognition, query text, embed parsing, sheet cells and the weight lines.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_master/timing.h"

namespace {

using vove::Val;

using zt::failure;

// parse_urls searches each argument as free text and returns canonical addresses in order of first
// appearance; quote_plus then has to encode such an address for the query.
TEST(PullParts, Addresses) {
  using vevazizov::x_pull::parse_urls;
  // Repeats are recognised by post id alone, so other/status/123 is dropped in favour of Ann_1,
  // whose capital letter is kept. Also ignored are a sixteen-character account, a page that is no
  // post and an address without a scheme.
  EXPECT_EQ(parse_urls({"a https://www.twitter.com/Ann_1/statuses/123?s=20 b", "http://mobile.x.com/bo/status/9/photo/1",
                        "https://x.com/other/status/123", "https://x.com/abcdefghijklmnop/status/5",
                        "https://x.com/home", "x.com/cy/status/7"}),
            (std::vector<std::string>{"https://x.com/Ann_1/status/123", "https://x.com/bo/status/9"}));
  // A space becomes "+", the two UTF-8 bytes of the accented letter are escaped one by one, and ~
  // _ . - stay as they are.
  EXPECT_EQ(vevazizov::x_pull::quote_plus("https://x.com/a b/\xc3\xa9~_.-"),
            "https%3A%2F%2Fx.com%2Fa+b%2F%C3%A9~_.-");
}

TEST(PullParts, Embeds) {
  using vevazizov::x_pull::parse_embed;
  vove::DumpOpts o;
  o.ensure_ascii = false;
  const Val link = vove::loads(
      R"({"url": "https://twitter.com/ann/status/1", "author_name": "Ann", "html": "<blockquote><p lang=\"en\">How I grew &amp; shipped<br/>line two <a href=\"https://t.co/abc\">https://t.co/abc</a></p>&mdash; Ann <a href=\"https://twitter.com/ann/status/1?ref=x\">January 4, 2025</a>\n</blockquote>"})");
  // Comparing the dumped text also fixes the order of the keys and the types: lines and words are
  // numbers, the four counts are empty strings.
  EXPECT_EQ(vove::dumps(parse_embed(link, "https://x.com/ann/status/1"), o),
            "{\"url\": \"https://twitter.com/ann/status/1\", \"account\": \"@ann\", \"name\": \"Ann\", "
            "\"date\": \"January 4, 2025\", \"format\": \"link\", \"lines\": 2, \"words\": 8, \"views\": \"\", "
            "\"likes\": \"\", \"replies\": \"\", \"reposts\": \"\", \"hook\": \"How I grew & shipped\", "
            "\"text\": \"How I grew & shipped\\nline two https://t.co/abc\"}");
  // Without a url the second argument supplies address and account. The blank line is not counted,
  // so there are 2 lines, yet it stays in the text along with the indent; only the outer ends are
  // trimmed.
  const Val plain = vove::loads(R"({"html": "<p>One\n\n  two  </p>"})");
  EXPECT_EQ(vove::dumps(parse_embed(plain, "https://x.com/c/status/2"), o),
            "{\"url\": \"https://x.com/c/status/2\", \"account\": \"@c\", \"name\": \"\", \"date\": \"\", "
            "\"format\": \"text\", \"lines\": 2, \"words\": 2, \"views\": \"\", \"likes\": \"\", \"replies\": \"\", "
            "\"reposts\": \"\", \"hook\": \"One\", \"text\": \"One\\n\\n  two\"}");
  EXPECT_EQ(failure([] { parse_embed(Val::list(), "u"); }), "AttributeError: 'list' object has no attribute 'get'");
  EXPECT_EQ(failure([] { parse_embed(vove::loads(R"({"html": 5})"), "u"); }),
            "TypeError: expected string or bytes-like object, got 'int'");
  // A url that is present but null is not replaced by the second argument; only a missing key is,
  // as the next check shows, where that argument is no post address.
  EXPECT_EQ(failure([] { parse_embed(vove::loads(R"({"html": "", "url": null})"), "u"); }),
            "TypeError: expected string or bytes-like object, got 'NoneType'");
  EXPECT_EQ(failure([] { parse_embed(vove::loads(R"({"html": ""})"), "https://example.com/1"); }),
            "AttributeError: 'NoneType' object has no attribute 'group'");
}

TEST(PullParts, SheetCells) {
  using vevazizov::x_pull::tsv_cell;
  EXPECT_EQ(tsv_cell(Val()), "None");
  EXPECT_EQ(tsv_cell(Val(12)), "12");
  // The tab becomes a space, and the pair \r\n becomes one return sign with spaces around it, not
  // two, so that a cell stays on one line.
  EXPECT_EQ(tsv_cell(Val("a\tb\r\nc")), "a b \xe2\x8f\x8e c");
  // Other control characters are dropped so that they cannot reach a
  // spreadsheet or a terminal.
  EXPECT_EQ(tsv_cell(Val("x\x1b[2Jy\x07")), "x[2Jy");
}

TEST(WeightsParts, ParamLines) {
  using vevazizov::x_weights::parse_params;
  // The accepted and refused forms sit side by side: 75 without a point is fine, while 1e3, +1.0
  // and "2." are not. PWeight and SWeight share the same layout over several lines, so only the
  // missing digit after the point keeps PWeight out.
  const vevazizov::x_weights::Weights w = parse_params(
      "param!(FavoriteWeight, f64, \"like\", 0.5)\nparam!(ReplyWeight, f64, \"r\", 27.0)\n"
      "param!(ReplyWeight,f64,\"r\",13.5)\nparam!(BidirectionalFollowReplyWeightBoost, f64, \"m\", 75)\n"
      "param!(Weight, f64, \"bare\", -0.25)\nparam!(Other, f64, \"x\", 1.0)\nparam!(XWeight, f64, \"\", 1.0)\n"
      "param!(YWeight, f64, \"y\", 1e3)\nparam!(ZWeight, i64, \"z\", 1)\nparam!(QWeight, f64, \"q\", +1.0)\n"
      "param!(\n  PWeight,\n  f64,\n  \"p\",\n  2.\n)\nparam!(\n  SWeight,\n  f64,\n  \"s\",\n  2.5\n)\n");
  // Names come without their Weight suffix, so the bare Weight is the empty string, and Reply
  // appears once with its last value.
  const vevazizov::x_weights::Weights want = {
      {"Favorite", 0.5}, {"Reply", 13.5}, {"BidirectionalFollowReplyWeightBoost", 75.0}, {"", -0.25}, {"S", 2.5}};
  EXPECT_EQ(w, want);
}

}  // namespace
