#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace {

using eng::Call;

TEST(StripReasoningTest, RemovesBlocksAndTokensAsWritten) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<think>plan it</think>The answer.", "The answer."},
      {"a<think>x</think>b<think>y</think>c", "abc"},
      {"before<think>x</think>mid<think>never closed", "beforemid"},
      {"<think>never closed at all", ""},
      {"reasoning without a start</think>answer", "answer"},
      {"one</think>two</think>three", "two</think>three"},
      // A removal that joins the halves of a tag makes a new block, as a
      // rescan from the start would find it.
      {"<th<think>x</think>ink>y</think>z", "z"},
      {"x<<think>a</think>think>b</think>c", "xc"},
      {"keep <THINK>upper</THINK> tags", "keep <THINK>upper</THINK> tags"},
      {"hi<|im_end|> there<|eot_id|>", "hi there"},
      {"a]~b]c", "ac"},
      {"a]<]tool_call:x-1[>[b", "ab"},
      {"[TOOL_CALLS][{\"name\":\"x\"}]", "[{\"name\":\"x\"}]"},
      // Lower-case [tool_calls] alone triggers nothing...
      {"[tool_calls] stays", "[tool_calls] stays"},
      // ...but once any trigger is present the whole expression ignores case.
      {"[tool_calls] goes<|end|>", " goes"},
      {"<||> and <|a b|> are not tokens", "<||> and <|a b|> are not tokens"},
      {"  spaced  ", "  spaced  "},
  };
  for (const Case& c : cases) EXPECT_EQ(eng::strip_reasoning(c.in), c.out) << c.in;
}

TEST(StripReasoningTest, ManyBlocksInAMegabyteStayLinear) {
  std::string text;
  while (text.size() < 1000000) text += "<think>r</think>a";
  std::string out = eng::strip_reasoning(text);
  EXPECT_EQ(out, std::string(text.size() / 17, 'a'));
  std::string open = "x" + std::string(1000000, 'y') + "<think>" + std::string(1000, 'z');
  EXPECT_EQ(eng::strip_reasoning(open).size(), 1000001u);
  std::string tokens;
  while (tokens.size() < 1000000) tokens += "<|t|>]~a][TOOL_CALLS]k";
  EXPECT_EQ(eng::strip_reasoning(tokens), std::string(tokens.size() / 22, 'k'));
}

TEST(TryParseTest, WholeValuesOnly) {
  EXPECT_FALSE(eng::try_parse(""));
  EXPECT_FALSE(eng::try_parse("{\"a\":1} more"));
  EXPECT_FALSE(eng::try_parse("{\"a\":"));
  ASSERT_TRUE(eng::try_parse(" \n{\"a\":1}\r\n"));
  EXPECT_TRUE(eng::try_parse("[1,2]")->is_array());
}

TEST(LooseJsonTest, RepairsWhatModelsWrite) {
  struct Case {
    std::string in;
    std::string dumped;  // empty: nothing read
  } cases[] = {
      {"{\"a\":1,}", "{\"a\":1}"},
      {"{\"a\":[1,2,\n],\n}", "{\"a\":[1,2]}"},
      {"{\"c\":\"line one\nline two\tend\r\"}", "{\"c\":\"line one\\nline two\\tend\"}"},
      {"json\n{\"a\":1}", "{\"a\":1}"},
      {"JSON\n{\"a\":1}", "{\"a\":1}"},
      {"Here it is: {\"a\":1} as asked.", "{\"a\":1}"},
      {"  [1, 2]  ", "[1,2]"},
      {"\"text\"", "\"text\""},
      {"{\"s\":\"a, }\",}", "{\"s\":\"a, }\"}"},
      {"{\"a\":1}{\"b\":2}", ""},
      {"no json here", ""},
      {"", ""},
      {"{\"a\":", ""},
      {"} backwards {", ""},
  };
  for (const Case& c : cases) {
    auto v = eng::loose_json(c.in);
    if (c.dumped.empty()) {
      EXPECT_FALSE(v) << c.in;
    } else {
      ASSERT_TRUE(v) << c.in;
      EXPECT_EQ(dump_json(*v), c.dumped) << c.in;
    }
  }
}

TEST(LooseJsonTest, MegabyteFileContentWithRawLineFeeds) {
  std::string content;
  while (content.size() < 1000000) content += "int x = 1;\tint y = 2;\n";
  std::string text = "json\n{\"tool\":\"write_file\",\"path\":\"a.c\",\"content\":\"" + content + "\",}";
  auto v = eng::loose_json(text);
  ASSERT_TRUE(v && v->is_object());
  EXPECT_EQ(get_string(*v, "content"), content);
  std::string nested(1000000, '[');
  EXPECT_FALSE(eng::loose_json(nested));
}

TEST(ObjectSpansTest, TopLevelBracesOutsideStrings) {
  using Spans = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(eng::object_spans("a {\"x\":1} b {\"y\":{\"z\":2}} c"), (Spans{{2, 9}, {12, 25}}));
  EXPECT_EQ(eng::object_spans("{\"s\":\"}{\"}"), (Spans{{0, 10}}));
  EXPECT_EQ(eng::object_spans("{\"s\":\"\\\"}\"}"), (Spans{{0, 11}}));
  EXPECT_EQ(eng::object_spans("} {a} {open"), (Spans{{2, 5}}));
  EXPECT_EQ(eng::object_spans("say \"{not}\" {yes}"), (Spans{{12, 17}}));
  EXPECT_TRUE(eng::object_spans("").empty());
  std::string many;
  while (many.size() < 1000000) many += "{\"a\":{}} ";
  EXPECT_EQ(eng::object_spans(many).size(), many.size() / 9);
}

TEST(FieldTest, TextOfEachKind) {
  Call c = parse_json(R"({"s":"x","t":true,"f":false,"n3":3,"half":0.5,"big":1234567,"neg":-2.25,)"
                      R"("arr":[1],"obj":{},"nul":null,"empty":""})")
               .as_object();
  struct Case {
    const char* key;
    const char* s;
    const char* raw;
  } cases[] = {
      {"s", "x", "x"},          {"t", "true", ""},   {"f", "false", ""}, {"n3", "3", ""},
      {"half", "0.5", ""},      {"big", "1.23457e+06", ""}, {"neg", "-2.25", ""}, {"arr", "", ""},
      {"obj", "", ""},          {"nul", "", ""},     {"empty", "", ""},  {"missing", "", ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(eng::sfield(c, k.key), k.s) << k.key;
    EXPECT_EQ(eng::raw_field(c, k.key), k.raw) << k.key;
  }
}

TEST(ClipTextTest, CutsAtACharacterBoundary) {
  EXPECT_EQ(eng::clip_text("abc", 3), "abc");
  EXPECT_EQ(eng::clip_text("abcd", 3), "abc\xE2\x80\xA6");
  // "é" is two bytes: a cut inside it backs off to its start.
  EXPECT_EQ(eng::clip_text("a\xC3\xA9z", 2), "a\xE2\x80\xA6");
}

}  // namespace
