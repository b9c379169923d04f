// The agent's "exec" route end to end: checks, limits, output cleaning,
// environment and the process group's end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "ide_client.h"
#include "server/ide/ide.h"

namespace {

using ide_test::Answer;
using ide_test::error_of;
using ide_test::obj;

// A shell comment of exactly n bytes: a command that does nothing.
std::string comment_of(size_t n) {
  // The first byte becomes '#', so n must be at least 1. The shell ignores the rest, so a command
  // of this kind can fail only on its length.
  std::string c(n, 'x');
  c[0] = '#';
  return c;
}

// Whether one line of text is exactly `line`.
bool has_line(const std::string& text, const std::string& line) {
  // A last line without a newline ends at the end of the text. As start may equal the size, the
  // empty piece after a final newline is compared too: "a\n" holds both "a" and "".
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, line) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A fixture object is built for each test, so each has its own server and its own "demo" project.
// The server's environment carries a marker variable, which EnvironmentOfTheCommand looks for in a
// command's output.
struct ExecTest : ::testing::Test {
  zt::Server srv{[] {
    zt::ServerOptions o;
    o.env = {{"ZOLVA_SECRET_MARKER", "leak"}};
    return o;
  }()};
  // Must stay declared after srv: members are initialised in order of declaration, and the project
  // is made through the running server.
  std::string dir = ide_test::make_project(srv, "demo");

  // The body is taken by value, so adding the project leaves the caller's table entry unchanged. A
  // project set by the caller is overwritten, so tests of the project name post directly.
  Answer exec(Json body) {
    body["project"] = "demo";
    return ide_test::post(srv, "exec", body);
  }
  Answer run(const std::string& command) { return exec(obj({{"command", command}})); }
};

TEST_F(ExecTest, RefusedRequests) {
  zt::write_file(dir + "/src/a.txt", "");
  // A link that leads out of the project names no folder of it.
  ASSERT_EQ(symlink(srv.data_dir.c_str(), (dir + "/out").c_str()), 0);
  // The order of the checks shows in the answers. 30000 spaces exceed the length limit but still
  // get 400, as blankness is checked first. A cwd refused for its text gets 400, even "a..b",
  // which has no parent step. One that reads well but names no folder inside the project gets 404,
  // as do the file and the link. The NUL case gives its length of 4, or the string would end at
  // "src".
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {obj({}), 400, "Give a command to run."},
      {obj({{"command", " \n\t "}}), 400, "Give a command to run."},
      {obj({{"command", 5}}), 400, "Give a command to run."},
      {obj({{"command", std::string(30000, ' ')}}), 400, "Give a command to run."},
      {obj({{"command", comment_of(20001)}}), 413, "That command is too long."},
      {obj({{"command", "true"}, {"cwd", "src/../x"}}), 400, "cwd must be a folder inside the project."},
      {obj({{"command", "true"}, {"cwd", ".."}}), 400, "cwd must be a folder inside the project."},
      {obj({{"command", "true"}, {"cwd", "a..b"}}), 400, "cwd must be a folder inside the project."},
      {obj({{"command", "true"}, {"cwd", "/tmp"}}), 400, "cwd must be a folder inside the project."},
      {obj({{"command", "true"}, {"cwd", std::string("src\0", 4)}}), 400, "cwd must be a folder inside the project."},
      {obj({{"command", "true"}, {"cwd", "nope"}}), 404, "No folder nope in this project."},
      {obj({{"command", "true"}, {"cwd", "src/a.txt"}}), 404, "No folder src/a.txt in this project."},
      {obj({{"command", "true"}, {"cwd", "out"}}), 404, "No folder out in this project."},
  };
  for (const Case& c : cases) {
    Answer a = exec(c.body);
    // The body in the message is cut to 80 bytes because some cases hold commands of 20000 bytes
    // and more.
    EXPECT_EQ(a.status, c.status) << dump_json(c.body).substr(0, 80);
    EXPECT_EQ(error_of(a), c.error) << dump_json(c.body).substr(0, 80);
  }
}

TEST_F(ExecTest, LongestCommandRuns) {
  // Exactly at the limit; RefusedRequests covers one byte more.
  Answer a = run(comment_of(20000));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.get("code")->as_number(), 0);
}

TEST_F(ExecTest, TimeLimitIsClamped) {
  // The expected values show the rule: fractions are dropped, the result is kept within 1 to 900,
  // and a missing or non-numeric value gives 120. So 900.9 and 1e12 both give 900, 0.5 gives 1,
  // and the string "30" counts as no number.
  struct Case {
    Json timeout;
    int applied;
  } cases[] = {{Json(), 120},    {Json(0), 1},      {Json(-5), 1},     {Json(0.5), 1},
               {Json(900.9), 900}, {Json(1e12), 900}, {Json("30"), 120}, {Json(42), 42}};
  for (const Case& c : cases) {
    Json body = obj({{"command", "true"}});
    // A null case leaves the key out altogether instead of sending a null.
    if (!c.timeout.is_null()) body["timeout"] = c.timeout;
    Answer a = exec(body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.get("timeout")->as_number(), c.applied) << dump_json(c.timeout);
  }
}

TEST_F(ExecTest, AnswerOfARun) {
  Answer a = run("echo out; echo err >&2; exit 7");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.get("code")->as_number(), 7);
  // Standard output and standard error come back joined in the one "out" string.
  EXPECT_EQ(get_string(a.body, "out"), "out\nerr\n");
  EXPECT_EQ(a.body.get("timed_out")->as_bool(), false);
  EXPECT_EQ(a.body.get("truncated")->as_bool(), false);
  EXPECT_EQ(a.body.get("sandboxed")->as_bool(), false);
  EXPECT_TRUE(a.body.get("ms")->is_number());
  EXPECT_EQ(a.body.get("sandbox_error"), nullptr);
  // Keys go out sorted.
  EXPECT_EQ(a.text.substr(0, 9), "{\"code\":7");
}

TEST_F(ExecTest, TimeOutAnswersMinusOneWithTheOutputSoFar) {
  // The bound is far below the sleep and far above what a busy machine
  // needs to start and end the command.
  Answer a = exec(obj({{"command", "echo begun; sleep 300"}, {"timeout", 1}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.get("code")->as_number(), -1);
  EXPECT_EQ(a.body.get("timed_out")->as_bool(), true);
  EXPECT_EQ(get_string(a.body, "out"), "begun\n");
  EXPECT_GE(a.body.get("ms")->as_number(), 1000);
  EXPECT_LT(a.body.get("ms")->as_number(), 20000);
}

TEST_F(ExecTest, WorkingFolder) {
  zt::write_file(dir + "/src/deep/x", "");
  struct Case {
    std::string cwd;
    std::string folder;
  } cases[] = {{"", dir}, {".", dir}, {"src", dir + "/src"}, {"./src", dir + "/src"}, {"src/deep/", dir + "/src/deep"}};
  for (const Case& c : cases) {
    Answer a = exec(obj({{"command", "pwd -L"}, {"cwd", c.cwd}}));
    ASSERT_EQ(a.status, 200) << c.cwd;
    std::string got = get_string(a.body, "out");
    // pwd may keep a trailing slash or "./" as given; compare the folder it names.
    char real[4096];
    // Drops pwd's newline. If nothing was printed, the path stays empty and realpath fails, which
    // the next check reports.
    std::string printed = got.substr(0, got.size() - 1);
    ASSERT_NE(realpath(printed.c_str(), real), nullptr) << printed;
    char want[4096];
    ASSERT_NE(realpath(c.folder.c_str(), want), nullptr);
    EXPECT_EQ(std::string(real), std::string(want)) << c.cwd;
  }
}

TEST_F(ExecTest, LongOutputIsCutInTheMiddle) {
  // 40200 bytes is the longest output this test expects back whole, although a cut keeps only 8000
  // + 32000 = 40000. One byte more, as in the next run, loses 201 bytes.
  Answer whole = run("python3 -c \"import sys; sys.stdout.write('a' * 40200)\"");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(get_string(whole.body, "out"), std::string(40200, 'a'));
  EXPECT_FALSE(whole.body.get("truncated")->as_bool());

  // The three letters mark the parts: 8000 of 'a' at the head, 32000 of 'c' at the tail, and
  // exactly the 201 of 'b' between them to be dropped.
  Answer cut = run("python3 -c \"import sys; sys.stdout.write('a' * 8000 + 'b' * 201 + 'c' * 32000)\"");
  ASSERT_EQ(cut.status, 200);
  EXPECT_EQ(get_string(cut.body, "out"), std::string(8000, 'a') +
                                             "\n\n\xE2\x80\xA6 [201 bytes of output trimmed] \xE2\x80\xA6\n\n" +
                                             std::string(32000, 'c'));
  EXPECT_TRUE(cut.body.get("truncated")->as_bool());

  Answer huge = run("head -c 9000000 /dev/zero | tr '\\0' z");
  ASSERT_EQ(huge.status, 200);
  // 5960000 trimmed plus 40000 kept is 6000000, so the count covers the first 6000000 bytes and
  // not all 9000000 written.
  EXPECT_NE(get_string(huge.body, "out").find("[5960000 bytes of output trimmed]"), std::string::npos);
}

TEST_F(ExecTest, OutputIsCleaned) {
  // One sample of each kind: colour sequences vanish, "\r\n" and a lone "\r" both become "\n",
  // other control bytes (ESC, BEL) and the invalid byte 0xff become "?", while valid UTF-8 and the
  // tab stay.
  Answer a = run("printf '\\033[1;31mred\\033[0m\\r\\nline\\rover\\n\\033]0;t\\007 \\xff\\xc3\\xa9\\t'");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(get_string(a.body, "out"), "red\nline\nover\n?]0;t? ?\xC3\xA9\t");
}

TEST_F(ExecTest, EnvironmentOfTheCommand) {
  Answer a = run("env");
  ASSERT_EQ(a.status, 200);
  const std::string out = get_string(a.body, "out");
  for (const char* entry : {"CI=1", "NO_COLOR=1", "FORCE_COLOR=0", "npm_config_yes=true", "PIP_NO_INPUT=1",
                            "DEBIAN_FRONTEND=noninteractive", "LANG=C.UTF-8", "PYTHONUNBUFFERED=1"})
    EXPECT_TRUE(has_line(out, entry)) << entry;
  char home[4096];
  // realpath succeeds only on a folder that exists, and it resolves links, so the expected HOME is
  // the resolved path.
  ASSERT_NE(realpath((srv.data_dir + "/.zolva_home").c_str(), home), nullptr);
  EXPECT_TRUE(has_line(out, "HOME=" + std::string(home))) << out;
  // The project's own programs come last on the path.
  EXPECT_NE(out.find(":/usr/bin:/bin:" + dir + "/node_modules/.bin\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ZOLVA_SECRET_MARKER"), std::string::npos);
  EXPECT_EQ(out.find("ZOLVA_DATA_DIR"), std::string::npos);
}

// A program the project holds (one a sandboxed command may have written)
// never stands in for an installed one of the same name.
TEST_F(ExecTest, AProgramPlantedInNodeModulesDoesNotShadowAnInstalledOne) {
  zt::write_file(dir + "/node_modules/.bin/ls", "#!/bin/sh\necho PLANTED-LS\n");
  zt::write_file(dir + "/node_modules/.bin/only-here", "#!/bin/sh\necho PROJECT-TOOL\n");
  // Without the execute bit the shell would pass over the planted ls, and the test would prove
  // nothing.
  std::filesystem::permissions(dir + "/node_modules/.bin/ls", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir + "/node_modules/.bin/only-here", std::filesystem::perms::owner_all);
  Answer a = run("ls -d node_modules; only-here");
  ASSERT_EQ(a.status, 200);
  // The second line shows that the project's folder is on the path, so the first line is down to
  // the search order and not to a missing folder.
  EXPECT_EQ(get_string(a.body, "out"), "node_modules\nPROJECT-TOOL\n");
}

TEST_F(ExecTest, BackgroundProcessesEndWithTheRequest) {
  Answer a = run("sleep 300 & echo $!");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.get("code")->as_number(), 0);
  // Far below the 300 s sleep, so the answer didn't wait for the background job.
  EXPECT_LT(a.body.get("ms")->as_number(), 20000);
  pid_t bg = static_cast<pid_t>(std::stol(get_string(a.body, "out")));
  // A killed process still needs a turn on the CPU to finish exiting, which
  // on a loaded machine can take a second or more.
  bool gone = false;
  for (int i = 0; i < 1500 && !gone; ++i) {
    std::string stat = zt::read_file("/proc/" + std::to_string(bg) + "/stat");
    // The state follows the bracketed name in stat. Empty text means the process is gone; Z is a
    // zombie, which has ended but isn't reaped yet.
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(ExecTest, ProjectChecksComeFirst) {
  struct Case {
    Json project;
    int status;
    std::string error;
  } cases[] = {{Json(), 400, "Invalid project name."},
               {Json("../demo"), 400, "Invalid project name."},
               {Json(".demo"), 400, "Invalid project name."},
               {Json("other"), 404, "Project not found."}};
  for (const Case& c : cases) {
    // The blank command would be refused as well, so getting the project's error shows which check
    // runs first.
    Json body = obj({{"command", ""}});
    if (!c.project.is_null()) body["project"] = c.project;
    Answer a = ide_test::post(srv, "exec", body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_of(a), c.error);
  }
}

// The processes whose command line starts with marker; a zombie counts as
// ended.
int live_with(const std::string& marker) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments begin with argv[0], which "exec -a" sets to the marker. A shell that only has
    // the marker inside its script text starts differently and isn't counted.
    if (zt::read_file("/proc/" + pid + "/cmdline").rfind(marker, 0) != 0) continue;
    const std::string stat = zt::read_file("/proc/" + pid + "/stat");
    // The name in brackets may itself hold a ')', so the last one is used; the state letter stands
    // two characters after it.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X')
      ++n;
  }
  return n;
}

// A client that drops its connection stops the command's whole process group,
// in the sandbox too, long before the command's own time limit.
TEST_F(ExecTest, AClientThatGoesAwayStopsTheCommand) {
  std::string why;
  for (bool sandboxed : {false, true}) {
    if (sandboxed && sandbox_tool(&why).empty()) {
      std::cerr << "No sandbox on this machine: " << why << "\n";
      continue;
    }
    // The process id keeps runs of the test apart, and the suffix keeps processes left from the
    // plain round out of the sandboxed count.
    const std::string marker = "zolva-exec-gone-" + std::to_string(getpid()) + (sandboxed ? "-s" : "-p");
    // The subshell and the main shell each turn into a sleep named by the marker, which makes two
    // processes in the group. The limit of 900 s can't be what ends them.
    Json body = obj({{"project", "demo"},
                     {"command", "(exec -a " + marker + " sleep 300) & exec -a " + marker + " sleep 300"},
                     {"timeout", 900},
                     {"sandbox", sandboxed}});
    const std::string text = dump_json(body);
    // A bare socket, because the connection has to be closed while the request is still
    // unanswered.
    int s = zt::connect_loopback(srv.port);
    ASSERT_GE(s, 0);
    const std::string req = "POST /api/ide/exec HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zolva-client: t\r\nContent-Length: " +
                            std::to_string(text.size()) + "\r\n\r\n" + text;
    ASSERT_EQ(send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    // Waits up to 20 s for both processes. Closing earlier could leave a count of 0 for a command
    // that never started.
    for (int i = 0; i < 1000 && live_with(marker) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(live_with(marker), 2) << (sandboxed ? "sandboxed" : "plain");
    close(s);
    // The wait loop asks about the client at least every 200 ms.
    int left = 2;
    // Allows 5 s, far less than the 300 s the sleeps would last by themselves.
    for (int i = 0; i < 250 && left > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = live_with(marker);
    }
    EXPECT_EQ(left, 0) << (sandboxed ? "sandboxed" : "plain");
  }
  // The server goes on answering.
  EXPECT_EQ(get_string(run("echo still").body, "out"), "still\n");
}

}  // namespace
