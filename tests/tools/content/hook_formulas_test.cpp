// The hook formula library: load order (file order, sorted ids, an explicit
// order), the last entry of an id winning, the first matching formula naming a
// hook, and the errors of malformed libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "tools/vevazizov_master/content.h"

namespace {

using vevazizov::ig_swipe::classify;
using vevazizov::ig_swipe::load_formulas;

// The formulas of a library text as "id=name" pairs in trial order, "absent"
// for no library, or "Type: message" for a raised error.
std::string loaded(const std::string& text) {
  zt::TempDir dir;
  const std::string path = dir.path + "/hooks.json";
  vove::write_text(path, text);
  try {
    auto f = load_formulas(path);
    if (!f) return "absent";
    std::string out = "[";
    for (auto& x : *f) {
      if (out.size() > 1) out += ' ';
      out += vove::pystr(x.id);
      out += '=';
      out += vove::pystr(x.name);
    }
    return out + "]";
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
}

std::string entry(const std::string& id, const std::string& name, const std::string& match = "x") {
  return R"({"id": )" + id + R"(, "name": ")" + name + R"(", "match": ")" + match + R"("})";
}

TEST(HookFormulas, LoadOrderAndErrors) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {R"({"hooks": [)" + entry("\"b\"", "B") + "," + entry("\"a\"", "A") + "," + entry("\"c\"", "C") + "]}",
       "[a=A b=B c=C]"},
      {R"({"hooks": [)" + entry("10", "ten") + "," + entry("9", "nine") + "," + entry("2.5", "x") + "]}",
       "[2.5=x 9=nine 10=ten]"},
      // The later entry of an id wins, at the first one's place; 1, 1.0 and true are one id.
      {R"({"hooks": [)" + entry("\"a\"", "first") + "," + entry("\"b\"", "B") + "," + entry("\"a\"", "second") + "]}",
       "[a=second b=B]"},
      {R"({"hooks": [)" + entry("1", "one") + "," + entry("true", "yes") + "]}", "[True=yes]"},
      // An explicit order picks and repeats; an unknown id is skipped; an unused entry need not be complete.
      {R"({"classify_order": ["c", "zz", "c"], "hooks": [{"id": "a"}, )" + entry("\"c\"", "C") + "]}", "[c=C c=C]"},
      {R"({"classify_order": "ab", "hooks": [)" + entry("\"b\"", "B") + "," + entry("\"a\"", "A") + "]}",
       "[a=A b=B]"},
      {R"({"classify_order": [], "hooks": [)" + entry("\"b\"", "B") + "," + entry("\"a\"", "A") + "]}", "[a=A b=B]"},
      {R"({"classify_order": {"b": 0, "a": 0}, "hooks": [)" + entry("\"a\"", "A") + "," + entry("\"b\"", "B") + "]}",
       "[b=B a=A]"},
      {R"({"classify_order": null, "hooks": [)" + entry("null", "N") + "]}", "[None=N]"},
      {R"({"hooks": []})", "[]"},
      {"", "absent"},
      {"not json", "absent"},
      {"\xef\xbb\xbf{\"hooks\": []}", "absent"},
      {"{\"hooks\": [\xff]}", "absent"},
      // Nesting beyond the reader's limit is a JSON error, so no library, not a crash.
      {std::string(200000, '[') + std::string(200000, ']'), "absent"},
      {"{}", "KeyError: 'hooks'"},
      {"[1]", "TypeError: list indices must be integers or slices, not str"},
      {"\"s\"", "TypeError: string indices must be integers, not 'str'"},
      {"3", "TypeError: 'int' object is not subscriptable"},
      {R"({"hooks": 5})", "TypeError: 'int' object is not iterable"},
      {R"({"hooks": "ab"})", "TypeError: string indices must be integers, not 'str'"},
      {R"({"hooks": [{"name": "x"}]})", "KeyError: 'id'"},
      {R"({"hooks": [{"id": [1]}]})", "TypeError: unhashable type: 'list'"},
      {R"({"hooks": [)" + entry("\"s\"", "S") + "," + entry("1", "one") + "]}",
       "TypeError: '<' not supported between instances of 'int' and 'str'"},
      {R"({"hooks": [)" + entry("1", "one") + "," + entry("\"s\"", "S") + "]}",
       "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {R"({"hooks": [)" + entry("null", "N") + "," + entry("\"s\"", "S") + "]}",
       "TypeError: '<' not supported between instances of 'str' and 'NoneType'"},
      {R"({"classify_order": 7, "hooks": []})", "TypeError: 'int' object is not iterable"},
      {R"({"classify_order": [[1]], "hooks": []})", "TypeError: unhashable type: 'list'"},
      {R"({"hooks": [{"id": "a", "match": "x"}]})", "KeyError: 'name'"},
      {R"({"hooks": [{"id": "a", "name": "x"}]})", "KeyError: 'match'"},
      {R"({"hooks": [{"id": "a", "name": "x", "match": 3}]})",
       "TypeError: first argument must be string or compiled pattern"},
      {R"({"hooks": [{"id": "a", "name": "x", "match": "(unclosed"}]})", "re.error: missing ), unterminated subpattern"},
  };
  for (const Case& c : cases) EXPECT_EQ(loaded(c.text), c.want) << c.text.substr(0, 120);
}

TEST(HookFormulas, FirstMatchingFormulaNamesTheHook) {
  zt::TempDir dir;
  const std::string path = dir.path + "/hooks.json";
  vove::write_text(path, R"J({"classify_order": ["start", "num", "you"], "hooks": [
    {"id": "you", "name": "Direct address", "match": "\\byou\\b"},
    {"id": "num", "name": "Number list", "match": "\\d+ (ways|things)"},
    {"id": "start", "name": "Stop opener", "match": "^stop "}]})J");
  const auto lib = load_formulas(path);
  ASSERT_TRUE(lib);
  struct Case {
    std::string text, id, name;
  };
  const std::vector<Case> cases = {
      {"STOP doing this", "'start'", "'Stop opener'"},
      {"please stop doing this", "None", "'unclassified'"},
      // Formula two of the list wins over three, wherever each matches.
      {"You need these 5 THINGS", "'num'", "'Number list'"},
      {"are you in?", "'you'", "'Direct address'"},
      {"", "None", "'unclassified'"},
  };
  for (const Case& c : cases) {
    auto [id, name] = classify(c.text, lib);
    EXPECT_EQ(vove::repr(id) + " " + vove::repr(name), c.id + " " + c.name) << c.text;
  }
  auto [id, name] = classify("stop it", std::nullopt);
  EXPECT_EQ(vove::repr(id) + " " + vove::repr(name), "None 'unclassified'");
  std::optional<std::vector<vevazizov::ig_swipe::Formula>> empty(std::in_place);
  EXPECT_EQ(vove::repr(classify("stop it", empty).second), "'unclassified'");
}

TEST(DetectBar, RoundsHalfToEven) {
  using vevazizov::master_detect::bar;
  EXPECT_EQ(bar(43.75, 24), std::string(10, '#') + std::string(14, '.'));
  EXPECT_EQ(bar(56.25, 24), std::string(14, '#') + std::string(10, '.'));
  EXPECT_EQ(bar(0, 10), "..........");
  EXPECT_EQ(bar(100, 10), "##########");
  EXPECT_EQ(bar(150, 4), "######");
  EXPECT_EQ(bar(-20, 5), "......");  // n is -1: no hash, six dots
  EXPECT_EQ(bar(25, 10), "##........");  // 2.5 rounds to 2
  EXPECT_EQ(bar(35, 10), "####......");  // 3.5 rounds to 4
}

}  // namespace
