// The tool dispatcher and its branches run for real in this process: calls
// go through the in-process API to the file and IDE routes, which act on a
// project folder below a private data folder (real files, real bash).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "engine_fixture.h"
#include "server/engine/tools.h"

namespace {

// Lets the tests write a call as a braced list. The const key matches the element type of a map,
// and each value turns into Json by itself.
eng::Call C(std::initializer_list<std::pair<const std::string, Json>> members) { return eng::Call(members); }

// A private data folder with an empty project "demo" and a session on it. The sandbox variable is
// cleared at both ends, so neither the caller's environment nor an earlier test decides how
// commands run.
struct Project {
  eng_test::DataDir data;
  eng::SessionPtr s;
  Project() {
    unsetenv("ZOLVA_SANDBOX");
    // mkdir makes one level at a time, so the parent comes first.
    mkdir(data.file("projects").c_str(), 0755);
    mkdir(data.file("projects/demo").c_str(), 0755);
    s = eng_test::make_session("demo");
  }
  ~Project() { unsetenv("ZOLVA_SANDBOX"); }
  std::string file(const std::string& rel) const { return data.file("projects/demo/" + rel); }
  // A call that cannot be carried out throws, and error() turns that into text. A command that ran
  // and failed comes back normally with ok set to false, so tests of commands look at the result
  // instead.
  eng::ToolOut run(const eng::Call& call) { return eng::exec_tool(*s, call); }
  // The failure's message, or "" when the call succeeded.
  std::string error(const eng::Call& call) {
    try {
      run(call);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST(ExecTool, FrameAnswers) {
  Project p;
  // The tool name "_bad" carries text that could not be read as a call. Only a real boolean true
  // in cut selects the message about a cut-off reply; the text "true" in the next call gives the
  // JSON message instead.
  EXPECT_EQ(p.error(C({{"tool", "_bad"}, {"raw", "{oops"}, {"cut", true}})),
            "Your reply was cut off in the middle of a tool call or file (too long). Write big files in smaller "
            "parts (several files, or edit_file), then continue.");
  EXPECT_EQ(p.error(C({{"tool", "_bad"}, {"raw", "{oops"}, {"cut", "true"}})),
            "Could not read this tool call as JSON: {oops. Put exactly one JSON object in each ```tool block.");
  // A long name is shortened to 60 characters and an ellipsis, so a garbled call cannot fill the
  // answer.
  const std::string unknown = p.error(C({{"tool", std::string(70, 'z')}}));
  EXPECT_EQ(unknown.rfind("Unknown tool \"" + std::string(60, 'z') + "\xE2\x80\xA6\". Write each call", 0), 0u);
  EXPECT_NE(unknown.find("todo, skill, mcp, task."), std::string::npos);
  EXPECT_EQ(p.error(C({})).rfind("Unknown tool \"\".", 0), 0u);
  // A value of nothing but spaces counts as missing.
  EXPECT_EQ(p.error(C({{"tool", "bash"}, {"command", "   "}})), "bash needs \"command\".");
  EXPECT_EQ(p.error(C({{"tool", "task"}})), "task needs \"prompt\".");
  EXPECT_EQ(p.error(C({{"tool", "task"}, {"prompt", "x"}, {"agent", "codex"}})),
            "No agent named \"codex\". Agents: none (omit \"agent\" for a general subagent).");
  // With no model configured the chat route answers in demo mode, which a
  // model turn does not take for a reply.
  EXPECT_EQ(p.error(C({{"tool", "task"}, {"prompt", "x"}})).rfind("The subagent got no answer (", 0), 0u);
  // Without the scan route there is no skill, and without the MCP route no
  // MCP server: both say so.
  EXPECT_EQ(p.error(C({{"tool", "skill"}, {"name", "x"}})), "No skill named \"x\". Skills: none installed.");
  EXPECT_EQ(p.error(C({{"tool", "mcp"}, {"server", "docs"}})),
            "mcp needs \"server\" and \"name\" (see MCP TOOLS in the job).");
  // Only the presence of an error is checked here, not its wording. The name is given this time,
  // so the call gets past the check for missing members.
  EXPECT_FALSE(p.error(C({{"tool", "mcp"}, {"server", " docs "}, {"name", "search"}})).empty());
}

TEST(ExecTool, PathRule) {
  Project p;
  // The length limit lies between 299 characters, accepted, and 300, refused. An empty part as in
  // "a//b", a "..", a trailing slash, a backslash and an absolute path are refused as well.
  const std::pair<std::string, bool> cases[] = {
      {"src/app.js", true}, {"./a.txt", true},  {" spaced name.txt", true}, {"/etc/passwd", false},
      {"a//b", false},      {"a/../b", false},  {"..", false},             {"dir/", false},
      {"a\\b", false},      {std::string(300, 'a'), false}, {std::string(299, 'a'), true},
  };
  for (const auto& [path, ok] : cases) {
    std::string err;
    try {
      // An accepted path comes back unchanged, with its leading "./" or space still there.
      EXPECT_EQ(eng::need_path(C({{"tool", "read_file"}, {"path", path}})), path);
    } catch (const std::exception& e) {
      err = e.what();
    }
    EXPECT_EQ(err.empty(), ok) << path;
    if (!ok) {
      EXPECT_EQ(err, "Invalid path \"" + path + "\" (use a relative path inside the project).");
    }
  }
  EXPECT_EQ(p.error(C({{"tool", "read_file"}})), "read_file needs \"path\".");
  // need() also takes a number and returns it as text.
  EXPECT_EQ(eng::need(C({{"tool", "x"}, {"n", 2.5}}), "n"), "2.5");
}

TEST(FileTools, WriteReadEditDeleteList) {
  Project p;
  eng::ToolOut w = p.run(C({{"tool", "write_file"}, {"path", "src/a.txt"}, {"content", "one\ntwo"}}));
  // The literal is split before the 0, because a hex escape takes in all hex digits that follow
  // it, and "\x920" would be read as one escape.
  EXPECT_EQ(w.text, "created src/a.txt (2 lines, +2 \xE2\x88\x92" "0)");
  // The missing last line break is added on writing. That is why read_file then shows three lines:
  // the empty text after the last break counts as a line, while the write reported two.
  EXPECT_EQ(zt::read_file(p.file("src/a.txt")), "one\ntwo\n");
  EXPECT_TRUE(w.extra["created"].as_bool());

  eng::ToolOut r = p.run(C({{"tool", "read_file"}, {"path", "src/a.txt"}}));
  EXPECT_EQ(r.text, "src/a.txt (3 lines)\n   1| one\n   2| two\n   3| \n");
  EXPECT_EQ(r.extra["lines"].as_number(), 3);

  eng::ToolOut e = p.run(C({{"tool", "edit_file"}, {"path", "src/a.txt"}, {"old_text", "two"}, {"new_text", "2"}}));
  EXPECT_EQ(e.text, "edited src/a.txt at line 2 (+1 \xE2\x88\x92" "1)");
  // The preview shows the changed lines only, the old one before the new.
  EXPECT_EQ(e.out, "- two\n+ 2");
  // Indentation and line breaks between words do not stop an edit; the model
  // is told the match was loose.
  e = p.run(C({{"tool", "edit_file"}, {"path", "src/a.txt"}, {"old_text", "  one   2"}, {"new_text", "x"}}));
  // The loose match covers "one" and "2" on two lines, so one line replaces two and the count is
  // +1 and −2.
  EXPECT_EQ(e.text, "edited src/a.txt at line 1 (+1 \xE2\x88\x92" "2) (matched ignoring white space)");
  EXPECT_EQ(zt::read_file(p.file("src/a.txt")), "x\n");
  EXPECT_EQ(p.error(C({{"tool", "edit_file"}, {"path", "src/a.txt"}, {"old_text", "zzz"}})),
            "old_text was not found in src/a.txt. Use read_file to see the current text and copy it exactly (or "
            "rewrite the whole file).");
  EXPECT_EQ(p.error(C({{"tool", "edit_file"}, {"path", "nope.txt"}, {"old_text", "a"}})),
            "nope.txt does not exist. Use write_file to create it.");

  // Written directly to disk and not through a tool, so the session has no record of having read
  // the file. That is the state in which a full rewrite is refused.
  zt::write_file(p.file("b.txt"), "old\n");
  EXPECT_EQ(p.error(C({{"tool", "write_file"}, {"path", "b.txt"}, {"content", "new"}})),
            "write_file would replace b.txt, which you have not read in this job. Read it first with read_file "
            "(then prefer edit_file for small changes) so you keep the project's style, module system and existing "
            "code.");
  EXPECT_EQ(zt::read_file(p.file("b.txt")), "old\n");
  EXPECT_EQ(p.run(C({{"tool", "write_file"}, {"path", "b.txt"}, {"content", "  old  "}})).text.substr(0, 11),
            "rewrote b.t");
  // Content of only white space is treated as missing, so a call without real content cannot leave
  // a blank file.
  EXPECT_EQ(p.error(C({{"tool", "write_file"}, {"path", "c.txt"}, {"content", " \n"}})),
            "write_file for c.txt has no \"content\". Put the whole new file in \"content\" (use edit_file for small "
            "changes).");

  // Trailing slashes are dropped before the listing. The 2 bytes are "x" and its line break.
  eng::ToolOut l = p.run(C({{"tool", "list_files"}, {"path", "src//"}}));
  EXPECT_EQ(l.text, "1 files:\nsrc/a.txt (2 B)\n");
  EXPECT_EQ(p.run(C({{"tool", "list_files"}, {"path", "nope"}})).text, "No files under nope/");
  // "." means the whole project. The count of 2 also shows that the refused write of c.txt left no
  // file behind.
  EXPECT_EQ(p.run(C({{"tool", "list_files"}, {"path", "."}})).extra["count"].as_number(), 2);

  EXPECT_EQ(p.run(C({{"tool", "delete_file"}, {"path", "b.txt"}})).text, "deleted b.txt");
  EXPECT_FALSE(zt::file_exists(p.file("b.txt")));
  // Deleting a file that is already gone gives the same answer, so a repeated call is no error.
  EXPECT_EQ(p.run(C({{"tool", "delete_file"}, {"path", "b.txt"}})).text, "deleted b.txt");
  EXPECT_EQ(p.error(C({{"tool", "read_file"}, {"path", "b.txt"}})), "b.txt does not exist.");
  // The length is given because the text holds a zero byte, where a plain literal would end. That
  // byte is what makes the file binary for read_file.
  zt::write_file(p.file("bin.dat"), std::string("a\0b", 3));
  EXPECT_EQ(p.error(C({{"tool", "read_file"}, {"path", "bin.dat"}})), "bin.dat is a binary file.");
}

TEST(FileTools, ReadWindowsAndNumbers) {
  Project p;
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "l" + std::to_string(i) + "\n";
  // The last line break is cut off so that the file has exactly 12 lines. Otherwise an empty 13th
  // would be counted.
  zt::write_file(p.file("t.txt"), text.substr(0, text.size() - 1));
  eng::ToolOut r = p.run(C({{"tool", "read_file"}, {"path", "t.txt"}, {"offset", 10}, {"limit", 5}}));
  EXPECT_EQ(r.text, "t.txt (12 lines, showing 10-12)\n  10| l10\n  11| l11\n  12| l12\n");
  r = p.run(C({{"tool", "read_file"}, {"path", "t.txt"}, {"offset", "abc"}, {"limit", 2}}));
  EXPECT_EQ(r.text, "t.txt (12 lines, showing 1-2)\n   1| l1\n   2| l2\n");
  zt::write_file(p.file("e.txt"), "");
  EXPECT_EQ(p.run(C({{"tool", "read_file"}, {"path", "e.txt"}})).text, "e.txt (0 lines)\n");
  std::string many;
  // 10001 line breaks make 10002 lines, again with the empty one at the end. Line numbers are
  // padded to four places, and a five-digit number simply takes more room.
  for (int i = 0; i < 10001; ++i) many += "\n";
  zt::write_file(p.file("m.txt"), many);
  r = p.run(C({{"tool", "read_file"}, {"path", "m.txt"}, {"offset", 10000}, {"limit", 1}}));
  EXPECT_EQ(r.text, "m.txt (10002 lines, showing 10000-10000)\n10000| \n");
}

TEST(FileTools, ReadWindowForAnyNumberAModelSends) {
  Project p;
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "l" + std::to_string(i) + "\n";
  zt::write_file(p.file("t.txt"), text);  // 13 lines: the last one is empty
  const std::string all = "t.txt (13 lines";
  const std::string first_two = "\n   1| l1\n   2| l2\n";
  // Each row holds offset, limit and the start of the expected answer. Fractions are cut, so 12.9
  // and 1.7 list one line, 12. An offset below 1 becomes 1, and so does a limit below 1. Words
  // such as "nan" and "inf" count as no number, so the whole file is shown. 9223372036854775808 is
  // one more than a signed 64-bit integer can hold, so the window has to be worked out without
  // overflowing.
  const struct {
    Json offset, limit;
    std::string want;
  } cases[] = {
      // Past the end: nothing listed, the window as given, no wrap-around.
      {1e19, 5, all + ", showing 10000000000000000000-13)\n"},
      {9.2233720368547758e18, Json(), all + ", showing 9223372036854775808-13)\n"},
      {"1e19", 1e19, all + ", showing 10000000000000000000-13)\n"},
      {1e300, 2, all + ", showing 10000000000000000525047602552044202487044685811081591549158541155"},
      {-1e19, 2, all + ", showing 1-2)" + first_two},
      {Json(), -1e19, all + ", showing 1-1)\n   1| l1\n"},
      {0, 2, all + ", showing 1-2)" + first_two},
      {-5, 0, all + ", showing 1-1)\n   1| l1\n"},
      {12.9, 1.7, all + ", showing 12-12)\n  12| l12\n"},
      {"12.9xyz", "2", all + ", showing 12-13)\n  12| l12\n  13| \n"},
      {"abc", "nan", all + ")"},
      {"inf", "-inf", all + ")"},
      {2, 1e19, all + ", showing 2-13)"},
      {9e15, 9e15, all + ", showing 9000000000000000-13)\n"},
  };
  for (const auto& c : cases) {
    eng::Call call = C({{"tool", "read_file"}, {"path", "t.txt"}});
    // A null in the table means that the member is left out of the call, not sent as null.
    if (!c.offset.is_null()) call["offset"] = c.offset;
    if (!c.limit.is_null()) call["limit"] = c.limit;
    const std::string got = p.run(call).text;
    // Only the start is compared, since the 1e300 row gives just the first digits of a very long
    // number and other rows stop before the listed lines.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << dump_json(c.offset) << " " << dump_json(c.limit) << "\n" << got;
  }
}

TEST(FileTools, GlobPatterns) {
  Project p;
  // The files lie in folders that do not exist yet; the write creates them.
  for (const char* f : {"src/app.js", "src/lib/app.js", "a.txt", "b.txt", "c.md"}) zt::write_file(p.file(f), "x");
  auto matches = [&](const std::string& pattern) {
    return p.run(C({{"tool", "glob"}, {"pattern", pattern}})).extra["count"].as_number();
  };
  // A pattern without a slash matches the file name in any folder, so both app.js files count.
  EXPECT_EQ(matches("*.js"), 2);
  // With a slash in the pattern, "*" stays within one folder, so src/lib/app.js is left out.
  EXPECT_EQ(matches("src/*.js"), 1);
  EXPECT_EQ(matches("src/**/*.js"), 2);
  EXPECT_EQ(matches("./src/*.js"), 1);
  EXPECT_EQ(matches("{a,b}.txt"), 2);
  EXPECT_EQ(matches("?.md"), 1);
  // The pattern is also accepted under the name "query".
  EXPECT_EQ(p.run(C({{"tool", "glob"}, {"query", "*.none"}})).text, "No files match *.none.");
  EXPECT_EQ(p.error(C({{"tool", "glob"}})), "glob needs \"pattern\".");
  EXPECT_EQ(p.error(C({{"tool", "glob"}, {"pattern", "{?}"}})), "Could not read the glob pattern {?}");
}

TEST(TextHelpers, MegabyteGlobsAndTodoLists) {
  // Too big for the matcher: refused cleanly, and the refusal stays short.
  eng::GlobPattern g = eng::compile_glob(std::string(1 << 20, '*') + ".js");
  // A refused pattern is still a usable object: ok() is false and matches() answers false instead
  // of throwing.
  EXPECT_FALSE(g.ok());
  EXPECT_FALSE(g.matches("src/a.js"));
  Project p;
  const std::string err = p.error(C({{"tool", "glob"}, {"pattern", "{" + std::string(1 << 20, ',') + "}"}}));
  EXPECT_EQ(err.rfind("Could not read the glob pattern {,,,", 0), 0u);
  // The megabyte pattern is shortened in the message, which goes back to the model.
  EXPECT_LT(err.size(), 400u);
  eng::GlobPattern small = eng::compile_glob("**/*.js");
  // A long path must give a proper answer both ways, a miss here and a match in the next line.
  EXPECT_FALSE(small.matches(std::string(1 << 20, 'a')));
  EXPECT_TRUE(small.matches(std::string(1 << 20, 'a') + "/b.js"));
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "- [ ] item " + std::to_string(i) + "\n";
  // However long the list, 30 items are kept.
  EXPECT_EQ(eng::todo_items(C({{"items", lines}})).size(), 30u);
}

TEST(TextHelpers, HeadTailStatsPreviewAndEditSearch) {
  // Head and tail add up to 300, and a text up to 80 characters longer than that is returned
  // whole. One more character gives 381, so 81 are trimmed and the tail starts at position 181.
  const std::string exact(100 + 200 + 80, 'a');
  EXPECT_EQ(eng::head_tail(exact, 100, 200), exact);
  const std::string longer = exact + "b";
  EXPECT_EQ(eng::head_tail(longer, 100, 200),
            std::string(100, 'a') + "\n\xE2\x80\xA6 [81 characters trimmed] \xE2\x80\xA6\n" + longer.substr(181));
  // Swapping two lines counts as no change: the numbers come from which lines are present, not
  // from their order. The pair holds added lines first, then removed ones.
  EXPECT_EQ(eng::line_stats("a\nb\n", "b\na\n"), std::make_pair(0, 0));
  EXPECT_EQ(eng::line_stats("", "x\ny\n"), std::make_pair(2, 0));
  // The empty text after the last line break gets the prefix too.
  EXPECT_EQ(eng::prefix_lines("a\nb\n", "- "), "- a\n- b\n- ");
  EXPECT_EQ(eng::edit_preview("a\nb\nc", "a\nB\nc"), "  a\n- b\n+ B\n  c");
  // An empty old text counts as one empty line, hence the bare "- ".
  EXPECT_EQ(eng::edit_preview("", "x"), "- \n+ x");

  // The exact search is by characters, not by words, so "return x" is found inside "return xs;"
  // and the match is not loose.
  auto span = eng::find_edit_span("return xs;", "return x");
  ASSERT_TRUE(span);
  EXPECT_FALSE(span->loose);
  // Only white space may differ. A comma where the old text has a space is no match.
  EXPECT_FALSE(eng::find_edit_span("a,b", "a b"));
  // Any run of white space equals any other, so a line break with indentation matches two spaces.
  span = eng::find_edit_span("f(a,\n    b)", "f(a,  b)");
  ASSERT_TRUE(span);
  EXPECT_TRUE(span->loose);
  // The word-by-word search works within a budget instead of holding the
  // run: in a file of one repeated word, every start matches a long way
  // before it fails, so a loose copy of the old text at the top is found and
  // the same copy far down, past what the budget lets the search try, is
  // given up on.
  std::string old, loose;
  // The two texts hold the same words, but one has single and the other double spaces. The exact
  // search therefore fails, and the search by words has to do the work.
  for (int i = 0; i < 1000; ++i) {
    old += "a ";
    loose += "a  ";
  }
  old += "b";
  loose += "b";
  std::string filler;
  for (int i = 0; i < 100000; ++i) filler += "a ";
  span = eng::find_edit_span(loose + "\n" + filler, old);
  ASSERT_TRUE(span);
  EXPECT_TRUE(span->loose);
  EXPECT_EQ(span->pos, 0u);
  // The span covers the text as it stands in the file, 3001 characters, and not the 2001 of the
  // old text. An edit that used the shorter length would leave a remainder behind.
  EXPECT_EQ(span->len, loose.size());
  // Most of the 100000 starts in the filler match about 1000 words before the "b" fails, close to
  // 100 million comparisons before the real copy is reached.
  EXPECT_FALSE(eng::find_edit_span(filler + loose, old));
}

TEST(TextHelpers, EditSearchSpendsItsBudgetOnTheFirstWordToo) {
  // The first word's search is paid for like every comparison after it: a
  // loose copy 1 MB down is found, one past what the budget lets the search
  // pass over is not.
  auto span = eng::find_edit_span(std::string(1000000, 'q') + " alpha \n beta", "alpha beta");
  ASSERT_TRUE(span);
  // The match starts after a million "q" and one space. Its 12 characters are "alpha", three
  // characters of white space and "beta".
  EXPECT_EQ(span->pos, 1000001u);
  EXPECT_EQ(span->len, 12u);
  EXPECT_TRUE(span->loose);
  EXPECT_FALSE(eng::find_edit_span(std::string(11000000, 'q') + " alpha \n beta", "alpha beta"));
  // A long first word that almost matches everywhere in a large file: the
  // tool answers that it found nothing (this took tens of seconds when the
  // first word's search was not counted).
  Project p;
  zt::write_file(p.file("big.txt"), std::string(3000000, 'x'));
  // Nearly every position in the file matches 299999 characters before the "y" fails, which is the
  // worst case for a plain search.
  const std::string old_text = std::string(299999, 'x') + "y b";
  EXPECT_EQ(p.error(C({{"tool", "edit_file"}, {"path", "big.txt"}, {"old_text", old_text}, {"new_text", "z"}})),
            "old_text was not found in big.txt. Use read_file to see the current text and copy it exactly (or "
            "rewrite the whole file).");
  EXPECT_EQ(zt::read_file(p.file("big.txt")), std::string(3000000, 'x'));
}

TEST(TextHelpers, GlobBracesReadInOnePass) {
  // Groups do not nest: the first "}" closes the open group, and a "{" inside it is an ordinary
  // character. So "{a{b,c}d}" has the choices "a{b" and "c", followed by the text "d}". A brace
  // without a partner stands for itself.
  const std::pair<std::string, std::string> cases[] = {
      {"{a,b}{c,d}", "^(?:a|b)(?:c|d)$"},
      {"{a{b,c}d}", "^(?:a{b|c)d}$"},
      {"{a}}{b}", "^(?:a)}(?:b)$"},
      {"x{y", "^x{y$"},
      {"{a}{", "^(?:a){$"},
      {"}{*.{js,ts}", "^}(?:[^/]*\\.{js|ts)$"},
  };
  for (const auto& [pattern, source] : cases) EXPECT_EQ(eng::glob_source(pattern), source) << pattern;
  // Four megabytes of "{" that no "}" closes are copied as they stand; looking for
  // a "}" again for every one of them took minutes.
  const std::string many(4 << 20, '{');
  EXPECT_EQ(eng::glob_source("a}" + many + ".js"), "^a}" + many + "\\.js$");
  Project p;
  zt::write_file(p.file("a.js"), "x");
  const std::string err = p.error(C({{"tool", "glob"}, {"pattern", many + "*.js"}}));
  // Whether the matcher takes so long a pattern is left open. Only if it is refused must the
  // message have this form.
  if (!err.empty()) EXPECT_EQ(err.rfind("Could not read the glob pattern {{{", 0), 0u);
}

TEST(ShellTools, BashRunsInTheProjectAndReportsItsCode) {
  Project p;
  zt::write_file(p.file("sub/x.txt"), "inside\n");
  eng::ToolOut r = p.run(C({{"tool", "bash"}, {"command", "echo hi; pwd"}}));
  EXPECT_TRUE(r.ok);
  // The run time varies, so the text before and after it is checked in separate steps.
  EXPECT_EQ(r.text.rfind("exit code 0 \xC2\xB7 ", 0), 0u);
  EXPECT_NE(r.text.find(" ms\nhi\n"), std::string::npos);
  EXPECT_NE(r.text.find("projects/demo"), std::string::npos);
  // The command sees x.txt because "./sub/" is reduced to the folder sub. A non-zero exit code
  // makes the result not ok, yet the output is still passed on.
  r = p.run(C({{"tool", "bash"}, {"command", "cat x.txt; exit 3"}, {"cwd", "./sub/"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.extra["code"].as_number(), 3);
  EXPECT_NE(r.text.find("inside"), std::string::npos);
  // An absolute folder is no error: bash_cwd turns it into the project's own folder. A relative
  // folder that does not exist is refused, as the last call of this test shows.
  r = p.run(C({{"tool", "bash"}, {"command", "true"}, {"cwd", "/tmp"}}));
  EXPECT_NE(r.text.find("(no output)"), std::string::npos);
  r = p.run(C({{"tool", "bash"}, {"command", "head -c 10000 /dev/zero | tr '\\0' a"}}));
  EXPECT_NE(r.text.find("characters trimmed"), std::string::npos);
  EXPECT_EQ(p.error(C({{"tool", "bash"}, {"command", "ls"}, {"cwd", "nope"}})), "No folder nope in this project.");
}

TEST(ShellTools, CwdNormalisation) {
  // Absolute, home and drive paths all fall back to the project folder, given as "". So do the
  // name of the copy, "shop.agent-1f2e", and that of its base, "shop", which a model may take for
  // a folder inside the project.
  const std::pair<const char*, const char*> cases[] = {
      {"./src/", "src"}, {".", ""}, {"/tmp", ""}, {"~/x", ""}, {"C:/x", ""},
      {"shop.agent-1f2e", ""}, {"shop", ""}, {"lib", "lib"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(eng::bash_cwd(given, "shop.agent-1f2e"), want) << given;
}

TEST(ShellTools, StopEndsTheWaitForACommand) {
  Project p;
  // The stop comes once the command runs (it has written its pid), not after
  // a fixed time that a slow machine may not have given it.
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waiting for the line break makes sure that the whole pid is in the file. The time limit ends
    // the loop even if the command does not start, so the join below cannot hang.
    while (zt::read_file(p.file("shell.pid")).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.s->stop = true;
  });
  // "$$" is the pid of the shell itself. The touch after the sleep would leave a file if the shell
  // outlived the stop.
  EXPECT_THROW(p.run(C({{"tool", "bash"}, {"command", "echo $$ > shell.pid; sleep 30; touch finished"}})),
               eng::Stopped);
  stopper.join();
  // The stop ended the command itself, and had done so by the time the tool
  // returned: nothing of it runs on behind the stopped run.
  EXPECT_FALSE(zt::file_exists(p.file("finished")));
  const std::string pid_text = zt::read_file(p.file("shell.pid"));
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
  // Empty text would be read as 0, and kill with pid 0 addresses the test's own process group, so
  // the test ends here in that case.
  ASSERT_GT(pid, 0) << pid_text;
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH also means that it has
  // been reaped, because an ended process that nobody waited for would still be found.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ShellTools, ServerStartLogsAndStop) {
  Project p;
  // A command that ends during the start is reported with its exit code and log, so the agent sees
  // the reason without a second call.
  eng::ToolOut r = p.run(C({{"tool", "start_server"}, {"command", "echo booting; exit 4"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("The server exited (code 4).\nLog:\n", 0), 0u) << r.text;
  EXPECT_NE(r.text.find("booting"), std::string::npos);
  // The tool supplies the port in PORT. With exec, python takes the place of the shell instead of
  // running as its child.
  r = p.run(C({{"tool", "start_server"}, {"command", "exec python3 -m http.server $PORT --bind 127.0.0.1"}}));
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("listening on port "), std::string::npos) << r.text;
  EXPECT_GT(r.extra["port"].as_number(), 0);
  EXPECT_EQ(p.run(C({{"tool", "server_logs"}})).text.rfind("running (port ", 0), 0u);
  EXPECT_EQ(p.run(C({{"tool", "stop_server"}})).text, "server stopped");
  // Asking for the log after the stop is no error. It says that nothing is running.
  EXPECT_EQ(p.run(C({{"tool", "server_logs"}})).text, "no server running\n(no output)");
}

TEST(ShellTools, ServerRunsInTheSandboxWhenSandboxModeIsOn) {
  Project p;
  // /tmp stays writable inside the sandbox; /var/tmp does not.
  char tmpl[] = "/var/tmp/zolva-sandbox-test-XXXXXX";
  // mkdtemp writes the final name into the array it is given, so the copy into a string has to
  // come after it.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string outside = tmpl;
  const std::string mark = outside + "/escaped";
  // The destructor removes the folder on every way out of the test, also when an ASSERT returns
  // early.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::system(("rm -rf '" + dir + "'").c_str()); }
  } cleanup{outside};
  // This has to come after the Project is made, since its constructor clears the variable. Its
  // destructor clears it again for later tests.
  setenv("ZOLVA_SANDBOX", "1", 1);
  // The commands are joined with ";", so the refused touch outside does not end the line. The file
  // "here" then proves that the command really ran, and that the missing mark is the work of the
  // sandbox and not of a failed start.
  eng::ToolOut r = p.run(C({{"tool", "start_server"}, {"command", "touch " + mark + "; touch here; exec sleep 30"}}));
  EXPECT_TRUE(r.ok) << r.text;
  p.run(C({{"tool", "stop_server"}}));
  EXPECT_FALSE(zt::file_exists(mark));
  EXPECT_TRUE(zt::file_exists(p.file("here")));
  // Bash runs there too.
  r = p.run(C({{"tool", "bash"}, {"command", "touch " + mark}}));
  // Here the touch is the only command, so its failure is the exit code of the whole call.
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(zt::file_exists(mark));
}

TEST(TalkTools, AskUserWaitsForTheAnswer) {
  Project p;
  p.s->interactive = false;
  eng::ToolOut r = p.run(C({{"tool", "ask_user"}, {"question", "Which?"}}));
  EXPECT_EQ(r.text,
            "The user is not available to answer (non-interactive run). Choose the most sensible option yourself, "
            "continue, and mention the choice in the report.");
  // Without a user no question is logged, and the call returns at once with advice for the model.
  EXPECT_TRUE(p.s->events.empty());

  p.s->interactive = true;
  // Plays the user. It looks every 10 ms for a waiting question, stores the answer under the
  // session's mutex and wakes the run through cv. After 500 tries, about five seconds, it gives
  // up, so the join ends in any case.
  std::thread user([&] {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(p.s->mu);
        if (!p.s->waiting.empty()) {
          EXPECT_EQ(p.s->waiting_kind, "question");
          EXPECT_EQ(p.s->status, "waiting");
          p.s->answer = "Yes please";
          p.s->cv.notify_all();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Of the seven options the first six are kept. Values that are not text are shown as their JSON,
  // so 1 becomes "1" and the object becomes {"a":2}.
  JsonArray options = {Json(1), Json(JsonObject{{"a", Json(2)}}), Json("Yes"), Json(true), Json(nullptr),
                       Json("No"), Json("seventh")};
  r = p.run(C({{"tool", "ask_user"}, {"question", "Go on?"}, {"options", Json(options)}}));
  user.join();
  EXPECT_EQ(r.text, "The user answered: Yes please");
  ASSERT_EQ(p.s->events.size(), 2u);
  EXPECT_EQ(dump_json(*p.s->events[0].get("options")), R"(["1","{\"a\":2}","Yes","true","null","No"])");
  EXPECT_EQ(get_string(p.s->events[1], "answer"), "Yes please");
  EXPECT_EQ(p.s->status, "running");
  EXPECT_TRUE(p.s->waiting.empty());

  // The flag is up before the question is asked, so the call has to end with Stopped instead of
  // waiting for an answer.
  p.s->stop = true;
  EXPECT_THROW(p.run(C({{"tool", "ask_user"}, {"question", "Again?"}})), eng::Stopped);
}

TEST(TalkTools, AnUnansweredQuestionLetsTheRunGoOn) {
  Project p;
  p.s->interactive = true;
  // The waiting time is a global shared by the whole process, so it is put back right after the
  // call. Otherwise later questions would also end after 200 ms.
  const auto saved = eng::g_question_wait;
  eng::g_question_wait = std::chrono::milliseconds(200);
  eng::ToolOut r = p.run(C({{"tool", "ask_user"}, {"question", "Anyone?"}}));
  eng::g_question_wait = saved;
  EXPECT_EQ(r.text,
            "The user did not answer in time. Choose the most sensible option yourself, continue, and mention the "
            "choice in the report.");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(p.s->status, "running");
  EXPECT_TRUE(p.s->waiting.empty());
  ASSERT_EQ(p.s->events.size(), 2u);
  EXPECT_EQ(get_string(p.s->events[0], "type"), "question");
  // The log must not claim an answer that was not given.
  EXPECT_NE(get_string(p.s->events[1], "type"), "answered");
}

TEST(TalkTools, RememberKeepsAMemoryFileItCannotRead) {
  Project p;
  mkdir(p.file(".workspace").c_str(), 0755);
  // The length of 21 keeps the zero byte and the text after it.
  const std::string odd = std::string("# Memory\n- keep\0this\n", 21);
  zt::write_file(p.file(".workspace/memory.md"), odd);
  EXPECT_EQ(p.error(C({{"tool", "remember"}, {"fact", "new"}})), ".workspace/memory.md is a binary file.");
  // The tool adds to the text it has read. If it took an unreadable file for an empty one, it
  // would write a new file over the user's notes, so it has to refuse and leave every byte in
  // place.
  EXPECT_EQ(zt::read_file(p.file(".workspace/memory.md")), odd);
}

TEST(FileTools, AFailedListingIsAnErrorNotAnEmptyProject) {
  eng_test::DataDir data;
  // The session names a project that has no folder, so the listing itself fails. An answer of "no
  // files" would lead the model to believe that the project is empty.
  auto s = eng_test::make_session("no-such-project");
  for (const char* tool : {"list_files", "glob"}) {
    std::string err;
    try {
      eng::exec_tool(*s, C({{"tool", tool}, {"pattern", "*"}}));
    } catch (const std::exception& e) {
      err = e.what();
    }
    EXPECT_EQ(err.rfind("Could not list the project files (", 0), 0u) << tool << ": " << err;
    // The guard keeps the subtraction from wrapping around when the message is shorter than two
    // characters.
    EXPECT_EQ(err.substr(err.size() < 2 ? 0 : err.size() - 2), ").") << tool;
  }
}

TEST(TalkTools, RememberPresentAndTodo) {
  Project p;
  eng::ToolOut r = p.run(C({{"tool", "remember"}, {"fact", "Use\ttabs\n  never   spaces"}}));
  // Each run of white space becomes one space, so a fact takes up exactly one line of the memory
  // file.
  EXPECT_EQ(r.text, "saved to project memory: Use tabs never spaces");
  const std::string memory = zt::read_file(p.file(".workspace/memory.md"));
  EXPECT_EQ(memory.rfind("# Project memory\n\nArchitecture decisions", 0), 0u);
  EXPECT_NE(memory.find("adds lines it learns.\n- Use tabs never spaces (" + eng::today_iso() + ")\n"),
            std::string::npos);
  // Blank lines at the end are removed before the new entry is added, so no gap grows between
  // entries. The fact of 400 characters is cut to 300.
  zt::write_file(p.file(".workspace/memory.md"), "# M\n\n\n");
  p.run(C({{"tool", "remember"}, {"fact", std::string(400, 'f')}}));
  EXPECT_EQ(zt::read_file(p.file(".workspace/memory.md")),
            "# M\n- " + std::string(300, 'f') + " (" + eng::today_iso() + ")\n");

  zt::write_file(p.file("doc.md"), "x");
  EXPECT_EQ(p.run(C({{"tool", "present"}, {"path", "doc.md"}})).text, "shown to the user: doc.md");
  EXPECT_EQ(p.error(C({{"tool", "present"}, {"path", "gone.md"}})), "gone.md does not exist.");

  // A text is read line by line: "[x]" means done, "[ ]" and a number such as "3." are taken off,
  // and the blank line is skipped. That leaves three items, one of them done.
  r = p.run(C({{"tool", "todo"}, {"items", "- [x] write tests\n- [ ] ship it\n\n3. Review"}}));
  EXPECT_EQ(r.text, "To-do list updated (1/3 done).");
  EXPECT_EQ(dump_json(Json(JsonArray(p.s->todos.begin(), p.s->todos.end()))),
            R"([{"status":"done","text":"write tests"},{"status":"todo","text":"ship it"},{"status":"todo","text":"Review"}])");
  EXPECT_EQ(get_string(p.s->events.back(), "type"), "todo");
  // An object may give its text as "title", and "In_Progress" becomes "doing" whatever its case.
  // The last object has a status but no text and is dropped.
  JsonArray mixed = {Json(JsonObject{{"title", Json("Plan")}, {"status", Json("In_Progress")}}),
                     Json("[X] Done thing"), Json(JsonObject{{"status", Json("done")}})};
  p.run(C({{"tool", "todo"}, {"todos", Json(mixed)}}));
  EXPECT_EQ(dump_json(Json(JsonArray(p.s->todos.begin(), p.s->todos.end()))),
            R"([{"status":"doing","text":"Plan"},{"status":"done","text":"Done thing"}])");
  EXPECT_EQ(p.error(C({{"tool", "todo"}, {"items", nullptr}, {"todos", "a"}})),
            "todo needs \"items\": [{\"text\":\"...\",\"status\":\"todo|doing|done\"}].");
  EXPECT_EQ(eng::todo_status("COMPLETED"), "done");
  EXPECT_EQ(eng::todo_status("in progress"), "todo");
  JsonArray forty;
  for (int i = 0; i < 40; ++i) forty.push_back(Json(JsonObject{{"text", Json("t" + std::to_string(i))}}));
  EXPECT_EQ(eng::todo_items(C({{"items", Json(forty)}})).size(), 30u);
  // The line "x" is too short to be an item, so two of the three lines remain.
  EXPECT_EQ(eng::todo_items(C({{"items", "1. Xcode setup\n42 tests\nx"}})).size(), 2u);
}

TEST(CustomTools, FilesNamesQuotingAndRuns) {
  Project p;
  const std::string dir = p.file(".zolva/tools/");
  zt::write_file(dir + "greet.json",
                 R"({"command":"echo hello {{who}} {{other}} {{missing}}","description":"Greets.",
                     "args":{"who":"whom","other":"x","Bad Name":"y"},"readonly":true,"timeout":30.7})");
  // The name inside the file replaces the file's own name and is trimmed and put in lower case.
  // The timeout is cut to 1800.
  zt::write_file(dir + "Named.json", R"({"name":"  Shout ","command":"echo LOUD","timeout":99999})");
  zt::write_file(dir + "grep.json", R"({"command":"grep x"})");
  zt::write_file(dir + "1st.json", R"({"command":"true"})");
  zt::write_file(dir + "empty.json", R"({"command":"   "})");
  zt::write_file(dir + "broken.json", "{nope");
  // A placeholder inside quotes, or inside the here-document of the next file, makes the whole
  // tool unusable. Values are put in with single quotes around them, and in such places the shell
  // would take those quotes as plain text and still expand the value.
  zt::write_file(dir + "quoted.json", R"({"command":"echo \"{{msg}}\"","args":{"msg":"m"}})");
  zt::write_file(dir + "heredoc.json", "{\"command\":\"cat <<EOF\\n{{msg}}\\nEOF\",\"args\":{\"msg\":\"m\"}}");
  zt::write_file(dir + "slow.json", R"({"command":"true","timeout":"5"})");
  zt::write_file(dir + "zero.json", R"({"command":"true","timeout":0})");
  // The description alone is 70000 characters long, and a definition of that size is left out.
  zt::write_file(dir + "big.json", "{\"command\":\"true\",\"description\":\"" + std::string(70000, 'd') + "\"}");
  std::vector<eng::CustomTool> tools = eng::custom_tools("demo");
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  // The checks below reach the tools by index and rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"greet", "shout", "slow", "zero"}));
  EXPECT_EQ(tools[0].timeout, 30);
  // Of the three arguments only "who" and "other" are kept, since "Bad Name" is no valid name.
  EXPECT_EQ(tools[0].args.size(), 2u);
  EXPECT_TRUE(tools[0].readonly);
  EXPECT_EQ(tools[1].timeout, 1800);
  // A timeout given as text is ignored and the default of 120 applies, while a number below 1,
  // like the 0 in the next check, is raised to 1.
  EXPECT_EQ(tools[2].timeout, 120);
  EXPECT_EQ(tools[3].timeout, 1);
  EXPECT_FALSE(eng::find_custom("demo", "Shout"));
  EXPECT_FALSE(eng::find_custom("demo", "grep"));

  const eng::CustomTool& greet = tools[0];
  // Values are put in with a single pass, so the "{{other}}" inside the value of who stays as
  // text. The declared argument other was not given and becomes empty, while the undeclared
  // "{{missing}}" is left as written. A single quote in a value closes the quoting, adds an
  // escaped quote and opens it again.
  EXPECT_EQ(eng::custom_command(greet, C({{"who", "it's {{other}}"}})),
            "echo hello 'it'\\''s {{other}}'  {{missing}}");
  eng::ToolOut r = p.run(C({{"tool", "greet"}, {"who", "$(touch pwned) it's"}}));
  EXPECT_TRUE(r.extra["custom"].as_bool());
  EXPECT_NE(r.text.find("hello $(touch pwned) it's {{missing}}"), std::string::npos) << r.text;
  // The missing file proves that the shell treated "$(touch pwned)" as text and did not run it.
  EXPECT_FALSE(zt::file_exists(p.file("pwned")));
  EXPECT_EQ(p.error(C({{"tool", "quoted"}})).rfind("Unknown tool \"quoted\".", 0), 0u);
}

TEST(CustomTools, AValueABracketCarriesIntoArithmeticIsRefusedAtTheCall) {
  Project p;
  zt::write_file(p.file(".zolva/tools/big.json"),
                 R"({"command":"n={{count}}; (( n > 5 )) && echo big || echo small","args":{"count":"how many"}})");
  // Quoting does not help here, because bash evaluates the subscript of an array name inside (( ))
  // and would run the command in it. So the value is refused before any shell starts.
  EXPECT_EQ(p.error(C({{"tool", "big"}, {"count", "a[$(touch pwned)]"}})),
            "The value of \"count\" holds \"[\", which the command of the tool \"big\" may evaluate as shell "
            "arithmetic or a variable name. Give the value without \"[\", or use bash.");
  EXPECT_FALSE(zt::file_exists(p.file("pwned")));
  const eng::ToolOut r = p.run(C({{"tool", "big"}, {"count", "7"}}));
  EXPECT_NE(r.text.find("big"), std::string::npos) << r.text;
}

TEST(SkillTool, FolderAndPlaceholders) {
  Project p;
  eng::Doc d;
  d.scope = "user";
  d.path = ".claude/skills/report/./SKILL.md";
  const char* home = getenv("HOME");
  const std::string saved = home ? home : "";
  // HOME is set for the whole process, so the earlier value is put back before the project case
  // below.
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(eng::skill_folder(d, *p.s), "/home/u/.claude/skills/report");
  setenv("HOME", saved.c_str(), 1);
  d.scope = "project";
  d.path = "a/../skills/x/SKILL.md";
  // A project skill lies below the session's project folder, and "a/.." is resolved, so the result
  // is a plain path.
  EXPECT_EQ(eng::skill_folder(d, *p.s), p.data.file("projects/demo/skills/x"));
  EXPECT_EQ(eng::expand_skill_placeholders("/h/.claude/skills/report", "node \"${CLAUDE_SKILL_DIR}/scripts/run.mjs\""),
            "node \"/h/.claude/skills/report/scripts/run.mjs\"");
  // The plugin root is the folder above "skills", two levels up from the skill. Placeholders work
  // with and without braces.
  EXPECT_EQ(eng::expand_skill_placeholders("/e/plugins/acme/skills/report", "${CLAUDE_PLUGIN_ROOT}|$ZOLVA_SKILL_DIR"),
            "/e/plugins/acme|/e/plugins/acme/skills/report");
  EXPECT_EQ(eng::expand_skill_placeholders("/e/skills/report", "${ZOLVA_PACK_DIR}"), "/e/skills/report/..");
  const std::string tool = eng::expand_skill_placeholders("/s", "${ZOLVA_TOOL} --help");
  // The path of the program differs between machines, so only the part after it is compared.
  EXPECT_NE(tool.find("\" tool --skill-dir \"/s\" --help"), std::string::npos) << tool;
}

TEST(TaskTool, CommandLinesNeverTakeTheSubTaskAsAnOption) {
  // Each row holds the agent, the sub-task and the mode. The sub-task is quoted as one shell word,
  // and one that starts with "-", even after a space, gets "Task: " in front so that the program
  // cannot read it as an option. Plan mode selects read-only flags where the row shows any, and an
  // unknown agent gives an empty command.
  const std::pair<std::array<const char*, 3>, std::string> cases[] = {
      {{"claude", "fix it", "auto"}, "claude -p 'fix it' --output-format text --permission-mode acceptEdits"},
      {{"claude", "fix it", "plan"}, "claude -p 'fix it' --output-format text --permission-mode plan"},
      {{"codex", "it's", "ask"}, "codex exec --full-auto 'it'\\''s'"},
      {{"codex", "--dangerously-bypass-approvals-and-sandbox", "auto"},
       "codex exec --full-auto 'Task: --dangerously-bypass-approvals-and-sandbox'"},
      {{"codex", "x", "plan"}, "codex exec --sandbox read-only 'x'"},
      {{"gemini", " -y now", "auto"}, "gemini -p 'Task:  -y now' --yolo"},
      {{"qwen", "x", "plan"}, "qwen -p 'x'"},
      {{"aider", "x", "plan"}, "aider --message 'x' --yes-always --dry-run"},
      {{"aider", "x", "auto"}, "aider --message 'x' --yes-always --no-pretty"},
      {{"opencode", "x", "auto"}, "opencode run 'x'"},
      {{"cursor-agent", "x", "auto"}, "cursor-agent -p 'x' --output-format text"},
      {{"dsh", "x", "auto"}, "dsh run 'x'"},
      {{"vim", "x", "auto"}, ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(eng::cli_command(in[0], in[1], in[2]), want) << in[1];
}

TEST(TaskTool, ACommandLineRunsInTheProjectWithTheSubTaskAsOneWord) {
  Project p;
  // The project's node_modules/.bin comes first on the command path.
  const std::string fake = p.file("node_modules/.bin/claude");
  zt::write_file(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 2\n");
  chmod(fake.c_str(), 0755);
  eng::ToolOut r = eng::hand_to_cli(*p.s, "claude", "Claude Code", "--dangerously-skip-permissions it's");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.extra["agent"].as_string(), "Claude Code");
  EXPECT_EQ(r.text,
            "Claude Code finished with exit code 2:\n[-p]\n[Task: --dangerously-skip-permissions it's]\n"
            "[--output-format]\n[text]\n[--permission-mode]\n[acceptEdits]\n");
}

TEST(TaskTool, SubAgentPromptCarriesNamedFiles) {
  Project p;
  zt::write_file(p.file("src/app.js"), "let a = 1;\n");
  zt::write_file(p.file("README.md"), "readme\n");
  const std::string prompt = eng::task_prompt(*p.s, "Review app.js", "OPEN. ");
  EXPECT_EQ(prompt.rfind("OPEN. Do the sub-task below", 0), 0u);
  EXPECT_NE(prompt.find("\n\nSUB-TASK: Review app.js\n\nPROJECT FILES (2):\n"), std::string::npos);
  // The task names only "app.js", yet the file is found in src and its text is included.
  EXPECT_NE(prompt.find("\n\nFILE CONTENTS:\n--- src/app.js ---\nlet a = 1;\n\n"), std::string::npos);
  // README.md is counted among the two files, but its text is left out because the task does not
  // name it. The search is for lower case, so the name in the file list does not match.
  EXPECT_EQ(prompt.find("readme"), std::string::npos);
}

TEST(McpTool, ResultRendering) {
  // An image is reduced to its type, since its data would be of no use as text.
  EXPECT_EQ(eng::mcp_text(parse_json(R"({"content":[{"type":"image","mimeType":"image/png","data":"x"},{"type":"text","text":"ok"}]})")),
            "[image image/png]\nok\n");
  // The structured result is used when the content list is empty.
  EXPECT_EQ(eng::mcp_text(parse_json(R"({"content":[],"structuredContent":{"a":1}})")), "{\"a\":1}");
  EXPECT_EQ(eng::mcp_text(parse_json(R"({"content":[]})")), "");
  // A resource without details still leaves a mark, and a part of an unknown type is shown as its
  // JSON, so nothing the server sent disappears without a trace.
  EXPECT_EQ(eng::mcp_text(parse_json(
                R"({"content":[{"type":"resource","resource":{"uri":"f://x"}},{"type":"resource"},{"type":"audio"}]})")),
            "[resource f://x]\n[resource]\n{\"type\":\"audio\"}\n");
}

TEST(ExecTool, ADiscardedCopyTakesNoMoreCalls) {
  Project p;
  // Both flags are set by hand, as on a copy whose discard has gone through. The write must be
  // refused before it creates a file in the folder.
  p.s->isolated = true;
  p.s->discarded = true;
  EXPECT_EQ(p.error(C({{"tool", "write_file"}, {"path", "a"}, {"content", "x"}})), "This agent's copy was discarded.");
  EXPECT_FALSE(zt::file_exists(p.file("a")));
}

TEST(LookupTools, SearchAndMissingRoutes) {
  Project p;
  zt::write_file(p.file("a.txt"), "alpha\nbeta alpha\n");
  eng::ToolOut r = p.run(C({{"tool", "search"}, {"query", "alpha"}}));
  EXPECT_EQ(r.text, "2 matches:\na.txt:1: alpha\na.txt:2: beta alpha\n");
  EXPECT_EQ(p.run(C({{"tool", "search"}, {"query", "zzz"}})).text, "No matches.");
  // An unknown op is answered with the list of valid ones, so the model can correct its call.
  EXPECT_EQ(p.error(C({{"tool", "re"}, {"op", "run"}})),
            "re needs op: inspect, strings, symbols, hex, find, disasm, decompile, zip or providers.");
  // A route's refusal reaches the agent as the tool's error (a private
  // address is refused before anything is fetched).
  EXPECT_EQ(p.error(C({{"tool", "web_search"}, {"query", "   "}})), "web_search needs \"query\".");
  EXPECT_NE(p.error(C({{"tool", "fetch_page"}, {"url", "http://127.0.0.1:9/"}})).find("private or blocked"),
            std::string::npos);
}

}  // namespace
