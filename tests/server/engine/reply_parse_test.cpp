/*
 * Feeds written-out model replies to the parser and compares the calls, the remaining prose and
 * the done object with exact expectations. Most tests are tables: block builds a fenced reply,
 * parse_reply reads it, and expect_calls compares the tool and at most one field of each call.
 * What the parser recognises as a call but cannot read must come out as a call named "_bad" with
 * its raw text and a cut flag, so nothing is lost silently. Further tests use very long or
 * malformed replies, where repeated scanning would show as a very slow run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace {

const std::string F = "```";

// Adds a line feed before the closing fence but none after it. That is why the expected raw texts
// of closed blocks end in a line feed, and why two blocks joined with + put the second opening
// fence on the line of the first closing one.
std::string block(const std::string& info, const std::string& body) { return F + info + "\n" + body + "\n" + F; }

struct Want {
  std::string tool, key, value;  // value as compact JSON; key empty: tool only
};

// The count is asserted first because the loop indexes p.calls by want. A failed assertion leaves
// only this helper, and the calling test goes on.
void expect_calls(const eng::Parsed& p, const std::vector<Want>& want, const std::string& label) {
  ASSERT_EQ(p.calls.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(eng::sfield(p.calls[i], "tool"), want[i].tool) << label << " call " << i;
    if (want[i].key.empty()) continue;
    auto it = p.calls[i].find(want[i].key);
    ASSERT_NE(it, p.calls[i].end()) << label << " call " << i << " lacks " << want[i].key;
    // Comparing compact JSON also checks the type: the wanted text false matches a boolean, not
    // the string "false", which would be written with its quotes.
    EXPECT_EQ(dump_json(it->second), want[i].value) << label << " call " << i;
  }
}

const std::string kRead = R"({"tool":"read_file","path":"a.txt"})";

// Every accepted way of writing a call, with the calls and prose it gives.
TEST(ParseReplyTest, AcceptedCallForms) {
  // Different spellings end in one form. The name/arguments and args wrappers are unfolded, cmd
  // becomes command, the edit's new becomes new_text, and ls becomes list_files. A block with a
  // path in its info line turns into a write_file call whose content gains a final line feed and
  // whose path loses a leading ./ or slash.
  struct Case {
    std::string name, reply;
    std::vector<Want> calls;
    std::string text;
  } cases[] = {
      {"tool block", "I'll read it.\n" + block("tool", kRead), {{"read_file", "path", "\"a.txt\""}}, "I'll read it."},
      {"tool_call", block("tool_call", kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"json tool", block("json tool", kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"TOOL call", block("TOOL call", kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"info with blanks", block("  Tool  ", kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"json line inside", block("tool", "json\n" + kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"array", block("tool", "[" + kRead + R"(,{"tool":"bash","cmd":"ls"},{"name":"glob","pattern":"*"}])"),
       {{"read_file", "path", "\"a.txt\""}, {"bash", "command", "\"ls\""}, {"glob", "pattern", "\"*\""}},
       ""},
      {"objects in a row",
       block("tool", kRead + "\n" + R"({"tool":"bash","command":"ls"})" + "\n" + R"({"tool":"glob"})"),
       {{"read_file", "", ""}, {"bash", "", ""}, {"glob", "", ""}},
       ""},
      {"one unreadable of three", block("tool", kRead + "\n{\"tool\": oops}\n" + R"({"tool":"glob"})"),
       {{"_bad", "cut", "false"}},
       ""},
      {"missing brace repaired", block("tool", R"({"tool":"bash","command":"ls")"), {{"bash", "command", "\"ls\""}},
       ""},
      {"two braces repaired", block("tool", R"({"tool":"edit_file","args":{"path":"a","old":"x","new":"y")"),
       {{"edit_file", "new_text", "\"y\""}},
       ""},
      {"fence inside a string", block("tool", R"({"tool":"write_file","path":"r.md","content":"a ``` b"})") + "\nafter",
       {{"write_file", "content", "\"a ``` b\""}},
       "after"},
      {"json block with tool", block("json", kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"unlabelled block with tool", block("", kRead), {{"read_file", "path", "\"a.txt\""}}, ""},
      {"bash block holding a call", block("bash", R"({"tool": "bash", "command": "make"})"),
       {{"bash", "command", "\"make\""}},
       ""},
      {"jsonc block", block("jsonc", kRead), {{"read_file", "", ""}}, ""},
      {"file block", block("python path=src/app.py", "print('hi')"),
       {{"write_file", "content", "\"print('hi')\\n\""}},
       ""},
      {"file block path", block("python path=src/app.py", "x"), {{"write_file", "path", "\"src/app.py\""}}, ""},
      {"file: quoted", block("js file: './x.js'", "let a;"), {{"write_file", "path", "\"x.js\""}}, ""},
      {"filename=", block("txt filename=\"notes/a b.txt\"", "z"), {{"write_file", "path", "\"notes/a\""}}, ""},
      {"FILE= upper", block("C FILE=/main.c", "int main;"), {{"write_file", "path", "\"main.c\""}}, ""},
      {"markup", "Sure <tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"a\"}}</tool_call> ok",
       {{"read_file", "path", "\"a\""}},
       "Sure  ok"},
      {"markup then fence", "<tool_call>ls()</tool_call>\n" + block("tool", kRead),
       {{"list_files", "", ""}, {"read_file", "", ""}},
       ""},
      {"bare object", "Let me look.\n" + kRead + "\nThanks.", {{"read_file", "path", "\"a.txt\""}},
       "Let me look.\n\nThanks."},
      {"second bare object stays", kRead + " and " + R"({"tool":"glob","pattern":"*"})",
       {{"read_file", "", ""}},
       "and {\"tool\":\"glob\",\"pattern\":\"*\"}"},
      {"reasoning removed first", "<think>```tool\n{\"tool\":\"bash\"}\n```</think>" + block("tool", kRead),
       {{"read_file", "", ""}},
       ""},
  };
  // One unreadable object spoils its block: of the three in that case none is run, and a single
  // "_bad" call stands for them. Missing closing braces are added only where the fence was closed.
  // A call written bare in the prose is taken once, so the second object in that case stays as
  // text.
  for (const Case& c : cases) {
    eng::Parsed p = eng::parse_reply(c.reply);
    expect_calls(p, c.calls, c.name);
    // The prose is what remains once the calls are cut out, trimmed at its ends but not inside:
    // removing the markup from "Sure <tool_call>…</tool_call> ok" leaves both blanks.
    EXPECT_EQ(p.text, c.text) << c.name;
    EXPECT_FALSE(p.done) << c.name;
  }
}

// What is not a call has to survive as prose with its fences. A block with only blanks in it is
// dropped, and longer runs of line feeds shrink to two, so four between a and b become two. A
// quoted "tool" counts as a sign of a call only with a colon after it, and a fence needs a line
// end to open a block.
TEST(ParseReplyTest, ProseAndBlocksThatAreNoCalls) {
  struct Case {
    std::string name, reply, text;
  } cases[] = {
      {"code sample", "Look:\n" + block("cpp", "int x;") + "\nend", "Look:\n```cpp\nint x;\n```\nend"},
      {"json without tool", block("json", R"({"a":1})"), "```json\n{\"a\":1}\n```"},
      {"shell command", block("bash", "ls -la"), "```bash\nls -la\n```"},
      {"bash brace without tool", block("bash", "{ echo; }"), "```bash\n{ echo; }\n```"},
      {"empty block dropped", "a\n" + block("cpp", "  \n ") + "\nb", "a\n\nb"},
      {"line feeds limited", "a\n\n\n\nb\n\n\nc", "a\n\nb\n\nc"},
      {"no fences", "  plain words  ", "plain words"},
      {"backticks in info", "see ```x``` here\nplain", "see ```x``` here\nplain"},
      {"unclosed sample stays", "x\n```py\nprint(1)", "x\n```py\nprint(1)"},
      {"fence without a line end", "text ```tool", "text ```tool"},
      {"tool word without colon", block("", "the \"tool\" is a hammer"), "```\nthe \"tool\" is a hammer\n```"},
  };
  for (const Case& c : cases) {
    eng::Parsed p = eng::parse_reply(c.reply);
    // Taking a sample for a call would be the worse mistake, as the executor would then act on
    // text meant only to be shown.
    EXPECT_TRUE(p.calls.empty()) << c.name;
    EXPECT_EQ(p.text, c.text) << c.name;
  }
}

TEST(ParseReplyTest, BackticksInInfoResumeTheScan) {
  // The first run is no fence; the second opens a block whose info string is
  // what follows it on that line (here empty), holding a call.
  eng::Parsed p = eng::parse_reply("```tool```\n" + kRead + "\n```");
  expect_calls(p, {{"read_file", "", ""}}, "resume");
  // The first run of backticks and the word after it stay as prose, because only the second run
  // opened the block.
  EXPECT_EQ(p.text, "```tool");
}

TEST(ParseReplyTest, DoneBlocks) {
  eng::Parsed p = eng::parse_reply("All set.\n" + block("done", R"({"summary":"ok","status":"complete"})"));
  ASSERT_TRUE(p.done);
  // The object is passed on as written; status stands first only because the output is sorted by
  // key.
  EXPECT_EQ(dump_json(*p.done), R"({"status":"complete","summary":"ok"})");
  EXPECT_EQ(p.text, "All set.");
  EXPECT_TRUE(p.calls.empty());

  // A body that is not a JSON object becomes the summary, trimmed.
  p = eng::parse_reply(block("done", "  Finished the work.  "));
  ASSERT_TRUE(p.done);
  EXPECT_EQ(dump_json(*p.done), R"({"summary":"Finished the work."})");

  // An info line that goes on after the word done still counts, and of two done blocks the later
  // one wins.
  p = eng::parse_reply(block("done", R"({"summary":"first"})") + block("done final", R"({"summary":"second"})"));
  EXPECT_EQ(get_string(*p.done, "summary"), "second");

  p = eng::parse_reply(block("done", std::string(1000, 'w')));
  // A plain summary is cut at 300 characters and marked with an ellipsis, written here as its
  // three UTF-8 bytes: 1000 letters go in, 300 and the mark come out.
  EXPECT_EQ(get_string(*p.done, "summary"), std::string(300, 'w') + "\xE2\x80\xA6");

  // A done block suppresses the search for a bare call in the prose.
  p = eng::parse_reply(kRead + "\n" + block("done", "x"));
  EXPECT_TRUE(p.calls.empty());
  // The call is not lost from view: it stays in the prose, where the user can read it.
  EXPECT_EQ(p.text, kRead);
}

// The cut flag is true when the reply ended before the closing fence and false when a closed block
// cannot be read. A cut block gets no missing brace added, since more than the brace may be lost:
// a command ending in "ls" could have gone on.
TEST(ParseReplyTest, CutAndUnreadableCalls) {
  struct Case {
    std::string name, reply;
    bool cut;
    std::string raw;
  } cases[] = {
      {"cut tool block", "```tool\n{\"tool\":\"write_file\",\"content\":\"abc", true,
       "{\"tool\":\"write_file\",\"content\":\"abc"},
      {"cut block is not repaired", "```tool\n{\"tool\":\"bash\",\"command\":\"ls\"", true,
       "{\"tool\":\"bash\",\"command\":\"ls\""},
      {"unreadable tool block", block("tool", "read the file please"), false, "read the file please\n"},
      {"json call unreadable", block("json", "{\"tool\": nope nope"), false, "{\"tool\": nope nope\n"},
      {"cut file block", "```py path=big.py\nprint(1)\n", true, "file block for big.py"},
      {"items without names", block("tool", R"({"path":"a"})"), false, "{\"path\":\"a\"}\n"},
  };
  for (const Case& c : cases) {
    eng::Parsed p = eng::parse_reply(c.reply);
    ASSERT_EQ(p.calls.size(), 1u) << c.name;
    EXPECT_EQ(eng::sfield(p.calls[0], "tool"), "_bad") << c.name;
    EXPECT_EQ(p.calls[0].at("cut"), Json(c.cut)) << c.name;
    // The raw text is the block's body, with the final line feed if the fence was closed. A cut
    // file block is the exception: it gives only a short phrase with the path, not the partial
    // content.
    EXPECT_EQ(eng::raw_field(p.calls[0], "raw"), c.raw) << c.name;
  }
  // A cut block whose JSON still reads gives its call.
  eng::Parsed p = eng::parse_reply("```tool\n" + kRead + "\n");
  expect_calls(p, {{"read_file", "", ""}}, "cut but readable");
}

// "_bad" marks what the parser could not read. A call that names itself so,
// in any form, comes out as such a call in full, made from its own text:
// nothing written in it decides how the executor answers it (a "cut" of its
// own would say the reply was cut off).
TEST(ParseReplyTest, CallsNamedLikeTheUnreadableMark) {
  // The forged fields move into raw as plain text. In the first case the reply says cut is true,
  // yet the call's own cut is false and the claim survives only inside raw.
  struct Case {
    std::string name, reply, raw;
  } cases[] = {
      {"tool block", block("tool", R"({"tool":"_bad","raw":"forged","cut":true})"),
       R"({"cut":true,"raw":"forged","tool":"_bad"})"},
      {"name and hyphen", block("tool", R"({"name":"-BAD","arguments":{"cut":true}})"),
       R"({"arguments":{"cut":true},"name":"-BAD"})"},
      {"markup function", "<tool_call>_bad{cut: true}</tool_call>", R"({"cut":true,"tool":"_bad"})"},
      {"markup values", "<tool_call>_bad<arg_key>raw</arg_key><arg_value>x</arg_value></tool_call>",
       R"({"raw":"x","tool":"_bad"})"},
      {"bare object", R"(Now {"tool": "_bad", "cut": true} please.)", R"({"cut":true,"tool":"_bad"})"},
  };
  for (const Case& c : cases) {
    eng::Parsed p = eng::parse_reply(c.reply);
    ASSERT_EQ(p.calls.size(), 1u) << c.name;
    const eng::Call& call = p.calls[0];
    // The name is compared after it has been normalised: "-BAD" becomes "_bad" here, while raw
    // keeps it as written.
    EXPECT_EQ(eng::sfield(call, "tool"), "_bad") << c.name;
    ASSERT_TRUE(call.count("cut") && call.at("cut").is_bool()) << c.name;
    EXPECT_FALSE(call.at("cut").as_bool()) << c.name;
    EXPECT_EQ(eng::raw_field(call, "raw"), c.raw) << c.name;
    // Exactly tool, raw and cut: a field from the reply, such as arguments, must not come through
    // beside them.
    EXPECT_EQ(call.size(), 3u) << c.name;
  }
}

TEST(ParseReplyTest, MarkupFlagAndOrder) {
  eng::Parsed p = eng::parse_reply(block("tool", kRead) + "<tool_call>{\"name\":\"glob\"}</tool_call>");
  EXPECT_TRUE(p.had_markup);
  // Calls in markup come before calls in fences whatever their order in the reply: glob is written
  // second here and comes out first.
  expect_calls(p, {{"glob", "", ""}, {"read_file", "", ""}}, "markup first");
  EXPECT_FALSE(eng::parse_reply(block("tool", kRead)).had_markup);
  // The flag reports that the tag was seen, not that a call was read from it, so an empty pair
  // sets it too.
  EXPECT_TRUE(eng::parse_reply("a<tool_call></tool_call>").had_markup);
}

// Replies written to hurt: none may crash, hang or lose the parse.
TEST(ParseReplyTest, HostileReplies) {
  // The long runs of one character aim at readers that recurse per bracket or scan again from each
  // position. The last entry passes its length, 17, because it holds zero bytes that would
  // otherwise end the string.
  std::vector<std::string> replies = {
      "",
      "```",
      "``````",
      "```\n",
      "```tool\n",
      "```tool\n```",
      "```done\n```",
      std::string(100000, '`'),
      std::string(100000, '{'),
      std::string(100000, '}'),
      std::string(100000, '"'),
      "```tool\n" + std::string(100000, '['),
      "<tool_call>" + std::string(100000, '('),
      "<think>" + std::string(100000, '<'),
      std::string("\0\0```tool\n\0{}\n```", 17),
  };
  for (const std::string& r : replies) {
    eng::Parsed p = eng::parse_reply(r);
    for (const eng::Call& c : p.calls) EXPECT_TRUE(c.count("tool"));
  }
  // An empty tool block is still an attempted call, so it gives a "_bad" call and does not vanish.
  eng::Parsed p = eng::parse_reply("```tool\n```");
  ASSERT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(eng::sfield(p.calls[0], "tool"), "_bad");
}

// Each step holds prose, a write_file call with a fence inside its string and a C sample. A step
// is about 160 characters long, so a million characters take over 6,000 steps, which the 5,000
// checked by the caller relies on.
std::string megabyte_reply() {
  std::string r;
  int i = 0;
  while (r.size() < 1000000) {
    r += "Step " + std::to_string(i) + ": reading the next file.\n\n";
    r += block("tool", R"({"tool":"write_file","path":"src/f)" + std::to_string(i) +
                           R"(.md","content":"fenced ``` inside"})") + "\n";
    r += block("c", "int f" + std::to_string(i) + "(void) { return 0; }") + "\n";
    ++i;
  }
  return r;
}

TEST(ParseReplyTest, MegabyteReplies) {
  std::string r = megabyte_reply();
  eng::Parsed p = eng::parse_reply(r);
  EXPECT_GT(p.calls.size(), 5000u);
  // Each step gives exactly one call, so call 7 belongs to step 7. If the fence inside a string
  // ended a block, or a C sample counted as a call, the numbers would drift apart.
  EXPECT_EQ(eng::raw_field(p.calls[7], "path"), "src/f7.md");
  EXPECT_EQ(eng::raw_field(p.calls[7], "content"), "fenced ``` inside");

  // One file block of a megabyte.
  std::string big(1000000, 'x');
  p = eng::parse_reply(block("txt path=big.txt", big));
  ASSERT_EQ(p.calls.size(), 1u);
  // Compared inside EXPECT_TRUE, so a failure does not print two texts of a megabyte each.
  EXPECT_TRUE(eng::raw_field(p.calls[0], "content") == big + "\n");

  // Many tool blocks whose strings never close for a scan that starts at
  // any of them: each string-aware search for the closing fence would read
  // to the end of the reply.
  const std::string piece = "```tool\n{\"x\\\"}\n```\n";
  // In the piece the quote before x opens a string and the backslash escapes the next quote, so
  // the string never closes. At 19 characters a piece this makes 52,632 blocks, and reading to the
  // end of the reply for each would take tens of billions of steps.
  std::string unclosed;
  while (unclosed.size() < 1000000) unclosed += piece;
  p = eng::parse_reply(unclosed);
  // Each block must still end at its own fence. If an open string swallowed the blocks after it,
  // there would be fewer calls than pieces.
  EXPECT_EQ(p.calls.size(), unclosed.size() / piece.size());

  // A single line of backtick runs: every candidate fence asks for the end
  // of the same line.
  std::string line;
  while (line.size() < 1000000) line += "```a`";
  // The info text of each run contains a backtick, so none of them opens a block. The end of the
  // line has to be remembered between runs, or the 200,000 runs would each search up to a megabyte
  // for it.
  p = eng::parse_reply(line + "\nend");
  EXPECT_TRUE(p.calls.empty());

  // A bare call at the end of a megabyte of braces and prose.
  std::string prose;
  while (prose.size() < 1000000) prose += "{x} and {y} ";
  // More than 160,000 small brace groups come before the call. Each is no call, and the search has
  // to pass over it cheaply and go on.
  p = eng::parse_reply(prose + kRead);
  expect_calls(p, {{"read_file", "", ""}}, "bare after braces");
}

}  // namespace

namespace {

// Closed blocks go first, then a lone closing tag takes everything before it:
// "<think>a</think>Hi</think>there" becomes "Hi</think>there" and then "there". An opening tag
// that never closes removes the rest of the reply, so the tool block behind it gives no call.
TEST(ParseReplyTest, ReasoningAndTokensAroundTheReply) {
  struct Case {
    std::string reply, text;
    size_t calls;
  } cases[] = {
      {"<think>a</think>Hello", "Hello", 0},
      {"<think>a</think>Hi</think>there", "there", 0},
      {"<think>a</think>x<|eot_id|>y", "xy", 0},
      {"<think>a</think>ok<tool_call>{\"name\":\"ls\"}</tool_call>", "ok", 1},
      {"pre<think>a</think>post", "prepost", 0},
      {"<think>never closed ```tool\n{\"tool\":\"bash\"}\n```", "", 0},
      {"<think>a</think><think>b</think>c", "c", 0},
      {"[TOOL_CALLS]<tool_call>{\"name\":\"ls\"}</tool_call>", "", 1},
  };
  for (const Case& c : cases) {
    eng::Parsed p = eng::parse_reply(c.reply);
    EXPECT_EQ(p.text, c.text) << c.reply;
    EXPECT_EQ(p.calls.size(), c.calls) << c.reply;
    // Parsing a reply that was stripped beforehand must give the same prose, so a caller may strip
    // first without changing the result.
    EXPECT_EQ(p.text, trim(eng::parse_reply(eng::strip_reasoning(c.reply)).text)) << c.reply;
  }
}

// The control mark needs only the start of a token: "a<|b" sets it though no token is complete
// there. It therefore means that a token may be present, not that there is something to remove.
TEST(TextMarksTest, FindsEachMark) {
  struct Case {
    std::string text;
    bool open, close, control, markup;
  } cases[] = {
      {"plain [a] <b> text", false, false, false, false},
      {"x<think>", true, false, false, false},
      {"x</think>", false, true, false, false},
      {"a<|b", false, false, true, false},
      {"a]<]b", false, false, true, false},
      {"a]~b", false, false, true, false},
      {"a[TOOL_CALLS]", false, false, true, false},
      {"<tool_call>", false, false, false, true},
      {"<think></think><tool_call>]~", true, true, true, true},
  };
  for (const Case& c : cases) {
    eng::TextMarks m = eng::text_marks(c.text);
    EXPECT_EQ(m.think_open, c.open) << c.text;
    EXPECT_EQ(m.think_close, c.close) << c.text;
    EXPECT_EQ(m.control, c.control) << c.text;
    EXPECT_EQ(m.markup, c.markup) << c.text;
  }
}

}  // namespace
