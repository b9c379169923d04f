// The contract writer's pieces on their own: the page made from the
// Markdown, its escaping, the dollar amounts it compares, and the quoted
// command line of its error messages.
#include <gtest/gtest.h>

#include "closer_util.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace {

namespace cc = vevazizov::closer_contract;
using closer_test::failure;

// Cuts out what lies between the first opening and the last closing body tag, so the rows below
// need not repeat the head and its styles. The page must contain both tags.
std::string body_of(const std::string& page) {
  const std::string open = "<body>", close = "</body>";
  const std::size_t a = page.find(open) + open.size();
  return page.substr(a, page.rfind(close) - a);
}

TEST(ContractParts, PageFromMarkdown) {
  struct Row {
    std::string markdown, body;
  };
  // Just "# " and "## " make headings; "###" and "#Tag" stay paragraphs. Each line that is not
  // blank becomes its own element, a carriage return is dropped and leading spaces are kept. Text
  // is escaped, yet paired ** still turn into real tags.
  const std::vector<Row> rows = {
      {"# Title & <co>\n", "<h1>Title &amp; &lt;co&gt;</h1>"},
      {"## 2. Fee\n\n   \nText\n", "<h2>2. Fee</h2>\n<p>Text</p>"},
      {"**a** and **b** but ** alone\n", "<p><strong>a</strong> and <strong>b</strong> but ** alone</p>"},
      {"### Small\n#Tag\n", "<p>### Small</p>\n<p>#Tag</p>"},
      {"  indented \"quote\" it's\r\nnext", "<p>  indented &quot;quote&quot; it&#x27;s</p>\n<p>next</p>"},
      {"# **Bold title**\n", "<h1><strong>Bold title</strong></h1>"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(body_of(cc::to_html(r.markdown)), r.body) << r.markdown;
  const std::string page = cc::to_html("x");
  EXPECT_EQ(page.substr(0, 95),
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Services Agreement</title><style>@page{");
  // The closing tags and the final newline are exactly 15 characters.
  EXPECT_EQ(page.substr(page.size() - 15), "</body></html>\n");
}

TEST(ContractParts, AmountsAndTheirCheck) {
  using V = std::vector<std::string>;
  // Commas and the space after the dollar sign are removed, so differently typed amounts compare
  // equal.
  EXPECT_EQ(cc::amounts(vove::Val("$4,500 setup and $ 300 a month")), (V{"$300", "$4500"}));
  // Cents need two digits: "$4,500.5" is read as $4500. A number without a dollar sign is ignored.
  EXPECT_EQ(cc::amounts(vove::Val("$4,500.00 or $4,500.5 or 4500 dollars")), (V{"$4500", "$4500.00"}));
  // Duplicates merge, and the order is that of text, which puts $1500 before $900.
  EXPECT_EQ(cc::amounts(vove::Val("$900 and $1500 and $900")), (V{"$1500", "$900"}));
  EXPECT_EQ(cc::amounts(vove::Val()), V{});
  EXPECT_EQ(cc::amounts(vove::Val(0)), V{});
  // Null and 0 count as nothing said, but another number is a type error.
  EXPECT_EQ(failure([] { cc::amounts(vove::Val(5)); }),
            "TypeError: expected string or bytes-like object, got 'int'");
  EXPECT_EQ(cc::html_escape("<a href=\"x\">Tom's & Co</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; Co&lt;/a&gt;");
  // Quoting follows Python's repr: single quotes, double ones if the text holds just an
  // apostrophe, and a backslash when it holds both kinds.
  EXPECT_EQ(cc::list_repr({"/usr/bin/chromium", "it's", "a\"b'c", "tab\there"}),
            "['/usr/bin/chromium', \"it's\", 'a\"b\\'c', 'tab\\there']");
}

}  // namespace
