/*
 * Feeds replies with tool-call tags to the extractor and checks both results: the text that is
 * left and the calls taken out. The calls are expected in canonical form, with aliases already
 * resolved, and a block that cannot be read becomes a "_bad" call instead of vanishing. The last
 * tests repeat this on replies of about a megabyte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace {

// Both results of one extraction, kept together so that a test can compare them.
struct Taken {
  std::string rest;
  std::vector<eng::Call> calls;
};

// The extractor returns the remaining text and adds the calls to its second argument, so each use
// starts from an empty list.
Taken take(const std::string& text) {
  Taken t;
  t.rest = eng::take_xml_calls(text, t.calls);
  return t;
}

// Used in failure messages, to show the whole call when an expected member is absent.
std::string dump(const eng::Call& c) { return dump_json(Json(c)); }

// Each case: the reply, the text left, and each call's tool plus one member
// (name and compact value) that must be there.
TEST(MarkupCallsTest, AcceptedForms) {
  // The value is compact JSON, so a string is written with its quotes and a boolean without them.
  struct Want {
    std::string tool, key, value;
  };
  // The rows also fix what happens at the edges. An unclosed block still counts if its JSON is
  // complete, but a half-written arg_value gives a "_bad" call with cut true, so half a file is
  // never taken for a whole one. Blank blocks give no call, tags in capitals stay in the text, and
  // a tag inside a code fence is still taken.
  struct Case {
    std::string in, rest;
    std::vector<Want> calls;
  } cases[] = {
      {"Reading.<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"a\"}}</tool_call> Done.",
       "Reading. Done.",
       {{"read_file", "path", "\"a\""}}},
      {"<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"a\"}}<tool_call>{\"tool\":\"bash\",\"cmd\":\"ls\"}"
       "</tool_call>tail",
       "tail",
       {{"read_file", "path", "\"a\""}, {"bash", "command", "\"ls\""}}},
      {"<tool_call>read_file(path=\"src/x.py\")</tool_call>", "", {{"read_file", "path", "\"src/x.py\""}}},
      {"<tool_call> bash {command: \"ls\"} </tool_call>", "", {{"bash", "command", "\"ls\""}}},
      {"<tool_call>bash{\"command\": \"ls\"}</tool_call>", "", {{"bash", "command", "\"ls\""}}},
      {"<tool_call>write_file(path=\"a.txt\", content=\"x, y=1 and {z: 2}\")</tool_call>", "",
       {{"write_file", "content", "\"x, y=1 and {z: 2}\""}}},
      {"<tool_call>edit_file(path = \"a\", old_str = \"p\", new_str = \"q\")</tool_call>", "",
       {{"edit_file", "new_text", "\"q\""}}},
      {"<tool_call>search{query\": \"TODO\"}</tool_call>", "", {{"search", "query", "\"TODO\""}}},
      {"<tool_call>write_file<arg_key>path</arg_key><arg_value>a.txt</arg_value><arg_key>content</arg_key>"
       "<arg_value>line 1\nline 2\n</arg_value></tool_call>",
       "",
       {{"write_file", "content", "\"line 1\\nline 2\\n\""}}},
      {"<tool_call>remember<arg_key> fact </arg_key><arg_value> 5 </arg_value></tool_call>", "",
       {{"remember", "fact", "\" 5 \""}}},
      {"<tool_call>read_file({\"path\": \"x\"})</tool_call>", "", {{"_bad", "cut", "false"}}},
      {"<tool_call>skill{\"name\": \"pdf\"}</tool_call>", "", {{"skill", "name", "\"pdf\""}}},
      {"<tool_call>Use-Skill {\"name\": \"pdf\"}</tool_call>", "", {{"skill", "name", "\"pdf\""}}},
      {"<tool_call>\n{\"name\": \"glob\", \"arguments\": {\"pattern\": \"*.c\"}}\n</tool_call>", "",
       {{"glob", "pattern", "\"*.c\""}}},
      {"x<tool_call>write_file<arg_key>path</arg_key><arg_value>a.txt</arg_value><arg_key>content</arg_key>"
       "<arg_value>half",
       "x",
       {{"_bad", "cut", "true"}}},
      {"a<tool_call></tool_call>b", "ab", {}},
      {"a<tool_call>  \n </tool_call>b", "ab", {}},
      {"a<tool_call>what is this</tool_call>b", "ab", {{"_bad", "raw", "\"what is this\""}}},
      {"<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"cut\"}}", "", {{"read_file", "path", "\"cut\""}}},
      {"<tool_call>not json and cut", "", {{"_bad", "cut", "true"}}},
      {"```\n<tool_call>{\"name\":\"ls\"}</tool_call>\n```", "```\n\n```", {{"list_files", "path", "\"\""}}},
      {"<TOOL_CALL>{\"name\":\"ls\"}</TOOL_CALL>", "<TOOL_CALL>{\"name\":\"ls\"}</TOOL_CALL>", {}},
  };
  for (const Case& c : cases) {
    Taken t = take(c.in);
    EXPECT_EQ(t.rest, c.rest) << c.in;
    // Must be an ASSERT: the loop below indexes the calls by the expected count. A failure here
    // leaves the whole test, so later rows are not tried.
    ASSERT_EQ(t.calls.size(), c.calls.size()) << c.in;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(eng::sfield(t.calls[i], "tool"), c.calls[i].tool) << c.in << " call " << i;
      auto it = t.calls[i].find(c.calls[i].key);
      // Stops before the iterator is read when the member does not exist.
      ASSERT_NE(it, t.calls[i].end()) << c.in << " call " << i << ": " << dump(t.calls[i]);
      EXPECT_EQ(dump_json(it->second), c.calls[i].value) << c.in << " call " << i;
    }
  }
}

// The text is kept to show what was sent, but 2000 bytes are clipped to 600 and an ellipsis. The
// closing tag was present, so "cut" is false: it reports a block that was broken off, not text
// that was clipped.
TEST(MarkupCallsTest, BadCallsCarryTheirTextClipped) {
  std::string junk(2000, 'q');
  Taken t = take("<tool_call>" + junk + "</tool_call>");
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(eng::raw_field(t.calls[0], "raw"), std::string(600, 'q') + "\xE2\x80\xA6");
  EXPECT_EQ(t.calls[0].at("cut"), Json(false));
  EXPECT_FALSE(t.calls[0].count("_cut"));
}

TEST(MarkupCallsTest, MegabyteFunctionCallIsReadWhole) {
  const std::string piece = "line with a comma, an = sign and a {brace}\\n";  // "\\n" is read as one line feed
  std::string content;
  while (content.size() < 1000000) content += piece;
  // Commas, equal signs and braces inside the quoted value must not end the argument.
  std::string reply = "Writing it.\n<tool_call>write_file(path=\"big.txt\", content=\"" + content + "\")</tool_call>";
  Taken t = take(reply);
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(eng::sfield(t.calls[0], "tool"), "write_file");
  // The division gives the number of pieces, and each loses one byte when its two-byte escape
  // becomes a line feed. With 44 bytes per piece that is 22728 pieces, 1000032 bytes written and
  // 977304 read.
  EXPECT_EQ(eng::sfield(t.calls[0], "content").size(), content.size() / piece.size() * (piece.size() - 1));
  EXPECT_EQ(t.rest, "Writing it.\n");
}

TEST(MarkupCallsTest, ManyUnclosedBlocksInAMegabyte) {
  std::string reply;
  while (reply.size() < 1000000) reply += "<tool_call>{\"name\":\"ls\"}";
  Taken t = take(reply);
  // One unit is 24 bytes, 11 for the tag and 13 for the JSON. The next opening tag ends the block
  // before it, so 41667 units give as many calls.
  EXPECT_EQ(t.calls.size(), reply.size() / 24);
  EXPECT_EQ(t.rest, "");
  // One block padded with a million blanks, then a thousand short ones and a single closing tag at
  // the end: 1 + 1000 calls.
  std::string closes = "<tool_call>x" + std::string(1000000, ' ');
  for (int i = 0; i < 1000; ++i) closes += "<tool_call>y";
  closes += "</tool_call>";
  Taken u = take(closes);
  EXPECT_EQ(u.calls.size(), 1001u);
}

}  // namespace
