/*
 * Checks how a tool call written in some model's own dialect is turned into one canonical form:
 * tool name, argument names and file paths. Calls go in as JSON text, and single members of the
 * result are compared, so members that a row does not list are left unchecked. Path cleaning is
 * then tested alone, because it applies to file tools but not to tools that search.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/base/base.h"
#include "server/engine/replies.h"

namespace {

// Goes through the JSON parser, so escapes in a row are decoded before normalising, and a value
// that is no object can be tried too.
eng::Call norm(const std::string& json) { return eng::norm_call(parse_json(json)); }

// Each case: a call as a model wrote it, and members the canonical call must
// hold (as compact JSON values).
TEST(NormCallTest, DialectsBecomeOneForm) {
  // Several rows settle which value wins. Wrapped arguments beat a member at the top, "input"
  // beats "args", and a list under "command" gives way to the string under "cmd". An object as
  // file content becomes an empty string, while numbers and booleans become text. The original
  // members, such as "name" and "cmd", stay in the call beside the canonical ones.
  struct Case {
    std::string in;
    // Pairs of member name and compact JSON value; the quotes in the value prove that a number
    // such as 5 was turned into a string.
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {R"({"name":"Read-File","arguments":"{\"file_path\":\"./src/a.py\"}"})",
       {{"tool", "\"read_file\""}, {"path", "\"src/a.py\""}, {"name", "\"Read-File\""},
        {"arguments", "\"{\\\"file_path\\\":\\\"./src/a.py\\\"}\""}}},
      {R"({"tool":"bash","cmd":"ls"})", {{"tool", "\"bash\""}, {"command", "\"ls\""}, {"cmd", "\"ls\""}}},
      {R"({"tool":"run","script":"ls"})", {{"tool", "\"bash\""}, {"command", "\"ls\""}}},
      {R"({"action":"Run Command","input":{"code":"make"}})", {{"tool", "\"bash\""}, {"command", "\"make\""}}},
      {R"({"tool":"write_file","path":"a","content":{"x":1}})", {{"content", "\"\""}}},
      {R"({"tool":"write_file","path":"a","file_text":"hi"})", {{"content", "\"hi\""}}},
      {R"({"tool":"create_file","filename":"'b.txt'","body":"x"})",
       {{"tool", "\"write_file\""}, {"path", "\"b.txt\""}, {"content", "\"x\""}}},
      {R"({"tool":"edit_file","path":"a","old_str":"a","new_str":""})",
       {{"old_text", "\"a\""}, {"new_text", "\"\""}}},
      {R"({"tool":"str_replace","path":"a","search":"x","replacement":"y"})",
       {{"tool", "\"edit_file\""}, {"old_text", "\"x\""}, {"new_text", "\"y\""}}},
      {R"({"tool":"disassemble","path":"bin"})", {{"tool", "\"re\""}, {"op", "\"disasm\""}, {"path", "\"bin\""}}},
      {R"({"tool":"decompile","file":"./x"})", {{"tool", "\"re\""}, {"op", "\"decompile\""}, {"path", "\"./x\""}}},
      {R"({"tool":"disassemble","op":"strings"})", {{"tool", "\"re\""}, {"op", "\"strings\""}}},
      {R"({"tool":"read_file","path":"\"/etc//hosts\""})", {{"path", "\"etc/hosts\""}}},
      {R"({"tool":"read_file","path":5})", {{"path", "\"5\""}}},
      {R"({"tool":"read_file","args":{"path":"a"},"input":{"path":"b"}})", {{"path", "\"b\""}}},
      {R"({"tool":"read_file","path":"top","arguments":{"path":"wrapped"}})", {{"path", "\"wrapped\""}}},
      {R"({"tool":"read_file","arguments":"not json","path":"kept"})", {{"path", "\"kept\""}}},
      {R"({"tool":"grep","q":"TODO","path":"./src"})",
       {{"tool", "\"search\""}, {"query", "\"TODO\""}, {"path", "\"./src\""}}},
      {R"({"tool":"fetch","href":"https://x"})", {{"tool", "\"fetch_page\""}, {"url", "\"https://x\""}}},
      {R"({"tool":"serve","cmd":"npm start"})", {{"tool", "\"start_server\""}, {"command", "\"npm start\""}}},
      {R"({"tool":"ask","prompt":"Which?"})", {{"tool", "\"ask_user\""}, {"question", "\"Which?\""}}},
      {R"({"tool":"memory","text":"uses tabs"})", {{"tool", "\"remember\""}, {"fact", "\"uses tabs\""}}},
      {R"({"tool":"  My\tTool - X "})", {{"tool", "\"my_tool_x\""}}},
      {R"({"tool":"","name":"","action":"glob","pattern":"*.c"})", {{"tool", "\"glob\""}, {"pattern", "\"*.c\""}}},
      {R"({"tool":"bash","command":true})", {{"command", "\"true\""}}},
      {R"({"tool":"bash","command":["ls"],"cmd":"pwd"})", {{"command", "\"pwd\""}}},
      {R"("just a string")", {{"tool", "\"\""}}},
      {R"({"name":"deploy","arguments":{"target":"prod"}})", {{"tool", "\"deploy\""}, {"target", "\"prod\""}}},
  };
  for (const Case& c : cases) {
    eng::Call call = norm(c.in);
    for (const auto& [key, want] : c.want) {
      auto it = call.find(key);
      // Guards the read of the iterator on the next line; a missing member ends the test with the
      // row's input in the message.
      ASSERT_NE(it, call.end()) << c.in << " lacks " << key;
      EXPECT_EQ(dump_json(it->second), want) << c.in << " member " << key;
    }
  }
}

// Patterns and search roots may be meant literally, so "./src//x" and "/abs" survive, whereas
// read_file turns "/etc//hosts" into "etc/hosts".
TEST(NormCallTest, NonFileToolsKeepTheirPathsAsWritten) {
  eng::Call glob = norm(R"({"tool":"glob","path":"./src//x"})");
  EXPECT_EQ(eng::raw_field(glob, "path"), "./src//x");
  eng::Call search = norm(R"({"tool":"search","query":"a","path":"/abs"})");
  EXPECT_EQ(eng::raw_field(search, "path"), "/abs");
  // A file tool with no path at all gets an empty one for the executor to refuse.
  EXPECT_EQ(eng::raw_field(norm(R"({"tool":"read_file"})"), "path"), "");
}

TEST(CleanPathTest, Table) {
  // Cleaning is textual and does not resolve a path. Wrapping quotes, backticks and blanks go
  // first, so "'`./a//b`'" becomes "./a//b" and then "a/b". Only one leading "./" is dropped,
  // which leaves "./a" from "././a". Leading slashes go, so the result is relative and "/" becomes
  // empty. Parts named ".." and a trailing slash stay as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"'`./a//b`'", "a/b"}, {"/", ""},       {"././a", "./a"},       {" \"src/x.py\" ", "src/x.py"},
      {"///etc//passwd", "etc/passwd"}, {"", ""}, {"a/../b", "a/../b"}, {".//a", "a"},
      {"``", ""},            {"dir/", "dir/"},
  };
  for (const auto& c : cases) EXPECT_EQ(eng::clean_path(c.in), c.out) << c.in;
}

}  // namespace
