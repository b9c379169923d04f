// Replies assembled at random from the pieces the readers react to: every
// parse must end, keep its invariants, and remove reasoning exactly as the
// literal rule (erase a block, search again from the start) does.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace {

// The reasoning rule as written: one block at a time, each time searching
// again from the start; then a lone closing tag; then the control tokens.
std::string literal_strip(std::string text) {
  for (;;) {
    size_t open = text.find("<think>");
    if (open == std::string::npos) break;
    size_t close = text.find("</think>", open);
    if (close == std::string::npos) {
      text.resize(open);
      break;
    }
    text.erase(open, close + 8 - open);
  }
  size_t lone = text.find("</think>");
  if (lone != std::string::npos) text.erase(0, lone + 8);
  if (text.find("]<]") == std::string::npos && text.find("<|") == std::string::npos &&
      text.find("[TOOL_CALLS]") == std::string::npos && text.find("]~") == std::string::npos)
    return text;
  // The inputs here are short, so the standard engine serves as the oracle.
  static const std::regex tokens(R"(\]<\][a-z0-9_:-]*\[>\[|\]~[a-z]\]|<\|[a-z0-9_]+\|>|\[TOOL_CALLS\])",
                                 std::regex::ECMAScript | std::regex::icase);
  return std::regex_replace(text, tokens, "");
}

const std::string kPieces[] = {
    "```", "```tool\n", "```json\n", "```done\n", "```py path=a.py\n", "```bash\n", "\n", "\n\n\n", " ",
    "{", "}", "[", "]", "\"", "\\", ",", ":", "\"tool\"", "\"tool\":\"read_file\"", "\"path\":\"x\"",
    "{\"tool\":\"bash\",\"command\":\"ls\"}", "<tool_call>", "</tool_call>", "<arg_key>", "</arg_key>",
    "<arg_value>", "</arg_value>", "read_file(path=\"a\")", "<think>", "</think>", "<th", "ink>", "<|x|>",
    "]~a]", "[TOOL_CALLS]", "text ", "name", "=", "(", ")", "`", "\xE2\x80\xA6", std::string("\0", 1),
};

std::string random_reply(std::mt19937& rng, size_t pieces) {
  std::uniform_int_distribution<size_t> pick(0, sizeof kPieces / sizeof *kPieces - 1);
  std::string r;
  for (size_t i = 0; i < pieces; ++i) r += kPieces[pick(rng)];
  return r;
}

TEST(ReplyFuzzTest, ReasoningRemovalMatchesTheLiteralRule) {
  std::mt19937 rng(12);
  for (int i = 0; i < 4000; ++i) {
    std::string r = random_reply(rng, 1 + i % 40);
    EXPECT_EQ(eng::strip_reasoning(r), literal_strip(r)) << r;
  }
}

TEST(ReplyFuzzTest, EveryParseKeepsItsInvariants) {
  std::mt19937 rng(34);
  for (int i = 0; i < 4000; ++i) {
    std::string r = random_reply(rng, 1 + i % 60);
    eng::Parsed p = eng::parse_reply(r);
    for (const eng::Call& c : p.calls) {
      ASSERT_TRUE(c.count("tool")) << r;
      if (eng::raw_field(c, "tool") == "_bad") {
        EXPECT_TRUE(c.at("raw").is_string()) << r;
        EXPECT_TRUE(c.at("cut").is_bool()) << r;
      }
    }
    EXPECT_EQ(p.text.find("\n\n\n"), std::string::npos) << r;
    if (!p.text.empty()) {
      EXPECT_NE(p.text.front(), ' ') << r;
      EXPECT_NE(p.text.back(), '\n') << r;
    }
    if (p.done) {
      EXPECT_TRUE(p.done->is_object()) << r;
    }
  }
}

}  // namespace
