// Terminals end to end: open, input, window size, streams from any offset,
// the end of the shell, close, limits and the shell's environment.
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "ide_client.h"
#include "sse_client.h"

namespace {

using ide_test::Answer;
using ide_test::contains;
using ide_test::error_of;
using ide_test::obj;
using ide_test::SseStream;

struct TermTest : ::testing::Test {
  zt::Server srv{[] {
    zt::ServerOptions o;
    o.env = {{"ZOLVA_TEST_MARKER", "server-only-value"}};
    return o;
  }()};
  std::string project_dir = ide_test::make_project(srv, "demo");

  std::string open(Json body = Json(JsonObject{})) {
    body["project"] = "demo";
    Answer a = ide_test::post(srv, "term/open", body);
    EXPECT_EQ(a.status, 200) << a.text;
    return get_string(a.body, "id");
  }
  Answer act(const std::string& action, const std::string& id, Json body = Json(JsonObject{})) {
    body["id"] = id;
    return ide_test::post(srv, action, body);
  }
  void input(const std::string& id, const std::string& data) {
    Answer a = act("term/input", id, obj({{"data", data}}));
    EXPECT_EQ(a.text, "{\"ok\":true}");
  }
  std::unique_ptr<SseStream> stream(const std::string& id, Json from = Json(0)) {
    return std::make_unique<SseStream>(srv.port, "/api/ide/term/stream",
                                       dump_json(obj({{"id", id}, {"from", from}})));
  }
};

auto has(const std::string& needle) {
  return [needle](const std::string& out) { return contains(out, needle); };
}

TEST_F(TermTest, TakesInputAndStreamsFromAnyOffset) {
  std::string id = open();
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto live = stream(id);
  // Arithmetic in the command, so the echo of the typed line never matches.
  input(id, "echo hello-$((6*7))\n");
  auto first = ide_test::follow(*live, 0, has("hello-42"));
  ASSERT_TRUE(contains(first.output, "hello-42")) << first.output;
  input(id, "echo second-$((2+3))\n");
  // Until the next prompt, so nothing more comes while the offsets are compared.
  auto second = ide_test::follow(*live, first.last_offset, [](const std::string& out) {
    return contains(out, "second-5") && out.size() >= 2 && out.compare(out.size() - 2, 2, "$ ") == 0;
  });
  ASSERT_TRUE(contains(second.output, "second-5"));
  EXPECT_TRUE(first.offsets_consistent && second.offsets_consistent);
  const std::string all = first.output + second.output;
  EXPECT_EQ(second.last_offset, all.size());
  // The prompt is drawn as configured.
  EXPECT_TRUE(contains(all, "\x1b[38;5;141mzolva\x1b[0m:"));

  struct Case {
    Json from;
    uint64_t start;
  } cases[] = {
      {Json(static_cast<double>(first.last_offset)), first.last_offset},
      {Json(7), 7},
      {Json(0), 0},
      {Json(-5), 0},                 // below 1 counts as 0
      {Json("twelve"), 0},           // not a number: the default
  };
  for (const Case& c : cases) {
    auto again = stream(id, c.from);
    auto f = ide_test::follow(*again, c.start,
                              [&](const std::string& out) { return out.size() >= all.size() - c.start; });
    EXPECT_EQ(f.output, all.substr(c.start)) << dump_json(c.from);
    EXPECT_EQ(f.last_offset, all.size());
  }

  // Closing kills the shell; every open stream ends with the signal's status.
  EXPECT_EQ(act("term/close", id).text, "{\"ok\":true}");
  auto end = ide_test::follow(*live, second.last_offset, nullptr);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(dump_json(end.end), "{\"exit\":-1}");
  EXPECT_TRUE(end.closed);
}

TEST_F(TermTest, WindowSizeIsLimitedOnOpenAndResize) {
  struct Case {
    std::string action;  // "open" or "resize"
    Json body;
    std::string size;    // rows and columns as stty reports them
  } cases[] = {
      {"open", obj({{"cols", 10}, {"rows", 500}}), "200 20"},
      {"open", obj({}), "24 100"},
      {"open", obj({{"cols", 132}, {"rows", 40}}), "40 132"},
      {"resize", obj({{"cols", 5}, {"rows", 1000}}), "200 20"},
      {"resize", obj({{"cols", 132}, {"rows", 40}}), "40 132"},
      {"resize", obj({{"cols", "wide"}}), "24 80"},
      {"resize", obj({{"cols", 1e12}, {"rows", -1e12}}), "5 400"},
  };
  std::string id;
  int n = 0;
  for (const Case& c : cases) {
    if (c.action == "open") {
      if (!id.empty()) act("term/close", id);
      id = open(c.body);
    } else {
      EXPECT_EQ(act("term/resize", id, c.body).text, "{\"ok\":true}");
    }
    // The case number tells this answer from earlier ones of the same size.
    std::string tag = "#";
    tag += std::to_string(++n);
    auto s = stream(id);
    input(id, "echo \"[$(stty size)]" + tag + "\"\n");
    const std::string want = "[" + c.size + "]" + tag;
    auto f = ide_test::follow(*s, 0, has(want));
    EXPECT_TRUE(contains(f.output, want)) << c.action << " " << dump_json(c.body) << "\n" << f.output;
  }
  act("term/close", id);
}

TEST_F(TermTest, ShellExitEndsTheTerminalButItStillAnswers) {
  std::string id = open();
  auto s = stream(id);
  input(id, "echo bye-$((1+1)); exit 3\n");
  auto f = ide_test::follow(*s, 0, nullptr);
  ASSERT_TRUE(f.ended);
  EXPECT_EQ(dump_json(f.end), "{\"exit\":3}");
  EXPECT_TRUE(contains(f.output, "bye-2"));
  // Ended but still in the table: input is dropped, resize and close do nothing.
  EXPECT_EQ(act("term/input", id, obj({{"data", "echo more\n"}})).text, "{\"ok\":true}");
  EXPECT_EQ(act("term/resize", id, obj({{"cols", 90}})).text, "{\"ok\":true}");
  EXPECT_EQ(act("term/close", id).text, "{\"ok\":true}");
  // A late stream gets the kept output and the same end.
  auto late = stream(id);
  auto g = ide_test::follow(*late, 0, nullptr);
  EXPECT_EQ(g.output, f.output);
  EXPECT_EQ(dump_json(g.end), "{\"exit\":3}");
  // From the end offset: only the end event.
  auto tail = stream(id, Json(static_cast<double>(f.last_offset)));
  auto h = ide_test::follow(*tail, f.last_offset, nullptr);
  EXPECT_EQ(h.output, "");
  EXPECT_TRUE(h.ended);
}

// A background job still holding the terminal does not keep it open once
// the shell has gone.
TEST_F(TermTest, ShellExitEndsTheTerminalDespiteABackgroundJob) {
  std::string id = open();
  auto s = stream(id);
  input(id, "sleep 300 & echo \"BG[$!]\"; exit 4\n");
  auto f = ide_test::follow(*s, 0, nullptr);
  ASSERT_TRUE(f.ended) << f.output;
  EXPECT_EQ(dump_json(f.end), "{\"exit\":4}");
  size_t at = f.output.find("BG[");
  while (at != std::string::npos && f.output[at + 3] == '$') at = f.output.find("BG[", at + 1);
  ASSERT_NE(at, std::string::npos);
  kill(std::stoi(f.output.substr(at + 3)), SIGKILL);
}

// A shell busy with something else does not read its input; a large input
// waits a bounded time and the terminal can still be closed.
TEST_F(TermTest, InputToAShellThatDoesNotReadIsAnsweredAndCloseStillWorks) {
  std::string id = open();
  auto s = stream(id);
  input(id, "stty -icanon; echo \"WAIT-$((1+1))\"; sleep 120\n");
  auto f = ide_test::follow(*s, 0, has("WAIT-2"));
  ASSERT_TRUE(contains(f.output, "WAIT-2"));
  Answer a = act("term/input", id, obj({{"data", std::string(100000, 'x')}}));
  EXPECT_EQ(a.text, "{\"ok\":true}");
  EXPECT_EQ(act("term/close", id).text, "{\"ok\":true}");
  auto end = ide_test::follow(*s, f.last_offset, nullptr);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(dump_json(end.end), "{\"exit\":-1}");
}

TEST_F(TermTest, ShellEnvironmentAndDescriptors) {
  std::string other = open();  // one more terminal's descriptor open in the server
  std::string id = open();
  auto s = stream(id);
  input(id, "env; echo \"PID[$$]\"; echo \"CWD[$(pwd -P)]\"; echo done-$((40+2))\n");
  auto f = ide_test::follow(*s, 0, has("done-42"));
  ASSERT_TRUE(contains(f.output, "done-42")) << f.output;
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(srv.data_dir.c_str(), real));
  const std::string data_real = real;
  ASSERT_TRUE(realpath(project_dir.c_str(), real));
  const std::string project_real = real;
  for (const std::string& line : {
           "HOME=" + data_real + "/.zolva_home\r\n",
           std::string("TERM=xterm-256color\r\n"),
           std::string("COLORTERM=truecolor\r\n"),
           std::string("PROMPT_DIRTRIM=2\r\n"),
           std::string("ZOLVA_PROJECT=demo\r\n"),
           std::string("LANG=C.UTF-8\r\n"),
           std::string(R"(PS1=\[\e[38;5;141m\]zolva\[\e[0m\]:\[\e[38;5;75m\]\w\[\e[0m\]$ )") + "\r\n",
           "CWD[" + project_real + "]",
       })
    EXPECT_TRUE(contains(f.output, line)) << line;
  EXPECT_FALSE(contains(f.output, "server-only-value"));
  EXPECT_FALSE(contains(f.output, "ZOLVA_TEST_MARKER"));
  // The idle shell holds only the terminal (and bash's own copy of it, 255).
  size_t at = f.output.rfind("PID[");
  ASSERT_NE(at, std::string::npos);
  const std::string pid = f.output.substr(at + 4, f.output.find(']', at) - at - 4);
  std::vector<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd"))
    fds.push_back(e.path().filename().string());
  std::sort(fds.begin(), fds.end());
  EXPECT_TRUE(fds == std::vector<std::string>({"0", "1", "2", "255"}) ||
              fds == std::vector<std::string>({"0", "1", "2"}))
      << ::testing::PrintToString(fds);
  act("term/close", id);
  act("term/close", other);
}

// A program the project holds, which a sandboxed command may have written,
// never runs outside the sandbox in place of what the user types.
TEST_F(TermTest, AProgramPlantedInNodeModulesDoesNotShadowAnInstalledOne) {
  zt::write_file(project_dir + "/node_modules/.bin/ls", "#!/bin/sh\necho PLANTED-LS\n");
  std::filesystem::permissions(project_dir + "/node_modules/.bin/ls", std::filesystem::perms::owner_all);
  std::string id = open();
  auto s = stream(id);
  input(id, "ls -d node_modules; echo done-$((40+2))\n");
  auto f = ide_test::follow(*s, 0, has("done-42"));
  ASSERT_TRUE(contains(f.output, "done-42")) << f.output;
  EXPECT_FALSE(contains(f.output, "PLANTED-LS")) << f.output;
  EXPECT_TRUE(contains(f.output, "node_modules\r\n")) << f.output;
  act("term/close", id);
}

TEST_F(TermTest, AtMostEightTerminalsAlsoWhenOpenedTogether) {
  std::vector<std::thread> threads;
  std::vector<Answer> answers(12);
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] { answers[i] = ide_test::post(srv, "term/open", obj({{"project", "demo"}})); });
  for (auto& t : threads) t.join();
  std::vector<std::string> ids;
  int refused = 0;
  for (const Answer& a : answers) {
    if (a.status == 200) {
      ids.push_back(get_string(a.body, "id"));
    } else {
      EXPECT_EQ(a.status, 429);
      EXPECT_EQ(error_of(a), "Too many terminals are open. Close one first.");
      ++refused;
    }
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(refused, 4);
  for (const auto& id : ids) act("term/close", id);
}

// Ended terminals keep their place for a minute, then leave the table.
TEST_F(TermTest, EndedTerminalsCountUntilTheyLeaveAMinuteLater) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(open());
  for (const auto& id : ids) {
    auto s = stream(id);
    input(id, "exit 0\n");
    auto f = ide_test::follow(*s, 0, nullptr);
    ASSERT_TRUE(f.ended);
  }
  const auto ended = std::chrono::steady_clock::now();
  Answer refused = ide_test::post(srv, "term/open", obj({{"project", "demo"}}));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(error_of(refused), "Too many terminals are open. Close one first.");
  std::this_thread::sleep_until(ended + std::chrono::seconds(62));
  for (const auto& id : ids) {
    Answer a = act("term/input", id, obj({{"data", "x"}}));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(error_of(a), "That terminal has closed.");
  }
  std::string fresh = open();
  EXPECT_EQ(fresh.size(), 24u);
  act("term/close", fresh);
}

}  // namespace
