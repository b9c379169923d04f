// App servers end to end: start on a free port, status with the preview
// address, the listening probe, log streams and tails, stop, restarts and the
// limit of four.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "ide_client.h"
#include "sse_client.h"

namespace {

using ide_test::Answer;
using ide_test::contains;
using ide_test::error_of;
using ide_test::obj;
using ide_test::SseStream;

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <typename Pred>
bool eventually(Pred pred, int ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A process the test read as text that exists and is not a zombie waiting
// to be reaped.
bool process_running(const std::string& pid) { return zt::process_alive(std::atoi(pid.c_str())); }

std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> keys;
  if (o.is_object())
    for (const auto& [k, v] : o.as_object()) keys.push_back(k);
  return keys;
}

struct AppTest : ::testing::Test {
  zt::Server srv{[] {
    zt::ServerOptions o;
    o.env = {{"ZOLVA_TEST_MARKER", "server-only-value"}};
    return o;
  }()};
  std::string demo_dir = ide_test::make_project(srv, "demo");

  Answer start(const std::string& project, const std::string& cmd) {
    return ide_test::post(srv, "proc/start", obj({{"project", project}, {"cmd", cmd}}));
  }
  Json status(const std::string& project) {
    return ide_test::post(srv, "proc/status", obj({{"project", project}})).body;
  }
  Answer stop(const std::string& project) { return ide_test::post(srv, "proc/stop", obj({{"project", project}})); }
  std::unique_ptr<SseStream> logs(const std::string& project, Json from = Json(0)) {
    return std::make_unique<SseStream>(srv.port, "/api/ide/proc/logs",
                                       dump_json(obj({{"project", project}, {"from", from}})));
  }
  bool ended(const std::string& project) {
    // The answer is kept: a member of a temporary dies with it.
    const Json st = status(project);
    const Json* r = st.get("running");
    return r && r->is_bool() && !r->as_bool();
  }
};

TEST_F(AppTest, PythonServerStartsListensLogsAndStops) {
  const int64_t before = wall_ms();
  Answer a = start("demo", "exec python3 -m http.server \"$PORT\" --bind 127.0.0.1");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(keys_of(a.body), (std::vector<std::string>{"command", "listening", "port", "running", "started", "url"}));
  const int port = static_cast<int>(a.body.get("port")->as_number());
  EXPECT_GE(port, 5100);
  EXPECT_LE(port, 5299);
  EXPECT_TRUE(a.body.get("running")->as_bool());
  const double started = a.body.get("started")->as_number();
  EXPECT_GE(started, static_cast<double>(before));
  EXPECT_LE(started, static_cast<double>(wall_ms()));
  EXPECT_TRUE(std::regex_match(get_string(a.body, "url"), std::regex("/app/[0-9a-f]{32}/demo/")));
  EXPECT_EQ(get_string(a.body, "command"), "exec python3 -m http.server \"$PORT\" --bind 127.0.0.1");

  // The probe notices the listener; the app answers on its port.
  ASSERT_TRUE(eventually([&] { return status("demo").get("listening")->as_number() == port; }));
  zt::HttpResponse page = zt::http(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(contains(page.body, ".keep"));

  auto s = logs("demo");
  auto f = ide_test::follow(*s, 0, [](const std::string& out) { return contains(out, "\"GET / HTTP/1.1\" 200"); });
  EXPECT_EQ(f.output.rfind("$ exec python3 -m http.server \"$PORT\" --bind 127.0.0.1\n", 0), 0u) << f.output;
  EXPECT_TRUE(contains(f.output, "\"GET / HTTP/1.1\" 200"));

  Answer tail = ide_test::post(srv, "proc/tail", obj({{"project", "demo"}}));
  EXPECT_EQ(tail.status, 200);
  EXPECT_EQ(keys_of(tail.body),
            (std::vector<std::string>{"command", "listening", "log", "port", "running", "started", "url"}));
  EXPECT_EQ(get_string(tail.body, "log"), f.output);

  // A stream from a later offset gets the rest only.
  auto later = logs("demo", Json(5));
  auto g = ide_test::follow(*later, 5, [&](const std::string& out) { return out.size() >= f.output.size() - 5; });
  EXPECT_EQ(g.output, f.output.substr(5));

  EXPECT_EQ(stop("demo").text, "{\"ok\":true}");
  auto end = ide_test::follow(*s, f.last_offset, nullptr);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(dump_json(end.end), "{\"exit\":-1,\"note\":\"Terminated\"}");
  EXPECT_EQ(ide_test::post(srv, "proc/status", obj({{"project", "demo"}})).text, "{\"running\":false}");
  Answer gone = ide_test::post(srv, "proc/logs", obj({{"project", "demo"}}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error_of(gone), "No app server is running for this project.");
}

TEST_F(AppTest, CommandsThatEndAtOnceStayVisible) {
  struct Case {
    std::string cmd;
    std::string end;      // the end event and the status's exit and note
    std::string in_log;   // besides the first line
  } cases[] = {
      {"echo bye; exit 2", "{\"exit\":2}", "bye\n"},
      {"no-such-command-zz", "{\"exit\":127}", "no-such-command-zz: command not found"},
      {"kill -KILL $$", "{\"exit\":-1,\"note\":\"Killed\"}", ""},
  };
  for (const Case& c : cases) {
    Answer a = start("demo", c.cmd);
    ASSERT_EQ(a.status, 200) << a.text;
    ASSERT_TRUE(eventually([&] { return ended("demo"); })) << c.cmd;
    Json st = status("demo");
    Json end_keys{JsonObject{}};
    end_keys["exit"] = *st.get("exit");
    if (st.get("note")) end_keys["note"] = *st.get("note");
    EXPECT_EQ(dump_json(end_keys), c.end) << c.cmd;
    EXPECT_EQ(st.get("port")->as_number(), a.body.get("port")->as_number());
    auto s = logs("demo");
    auto f = ide_test::follow(*s, 0, nullptr);
    EXPECT_EQ(f.output.rfind("$ " + c.cmd + "\n", 0), 0u) << f.output;
    EXPECT_TRUE(contains(f.output, c.in_log)) << f.output;
    EXPECT_EQ(dump_json(f.end), c.end);
    EXPECT_TRUE(f.closed);
  }
  stop("demo");
}

TEST_F(AppTest, RestartEndsTheOldAppFirst) {
  ASSERT_EQ(start("demo", "echo first; exec sleep 100").status, 200);
  auto old_logs = logs("demo");
  auto f = ide_test::follow(*old_logs, 0, [](const std::string& out) { return contains(out, "first\n"); });
  ASSERT_TRUE(contains(f.output, "first\n"));
  Answer again = start("demo", "echo second; exec sleep 100");
  ASSERT_EQ(again.status, 200) << again.text;
  auto end = ide_test::follow(*old_logs, f.last_offset, nullptr);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(dump_json(end.end), "{\"exit\":-1,\"note\":\"Terminated\"}");
  Json st = status("demo");
  EXPECT_EQ(get_string(st, "command"), "echo second; exec sleep 100");
  EXPECT_TRUE(st.get("running")->as_bool());
  auto fresh = logs("demo");
  auto g = ide_test::follow(*fresh, 0, [](const std::string& out) { return contains(out, "second\n"); });
  EXPECT_EQ(g.output, "$ echo second; exec sleep 100\nsecond\n");
  stop("demo");
}

TEST_F(AppTest, AStopThatIsIgnoredEndsInAKill) {
  ASSERT_EQ(start("demo", "trap '' TERM; echo ready; while :; do sleep 0.05; done").status, 200);
  auto s = logs("demo");
  auto f = ide_test::follow(*s, 0, [](const std::string& out) { return contains(out, "ready\n"); });
  ASSERT_TRUE(contains(f.output, "ready\n"));
  EXPECT_EQ(stop("demo").text, "{\"ok\":true}");
  auto end = ide_test::follow(*s, f.last_offset, nullptr);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(dump_json(end.end), "{\"exit\":-1,\"note\":\"Killed\"}");
}

// The shell has ended but its background job holds the output: the app runs
// on, and a stop ends the whole process group.
TEST_F(AppTest, StopEndsBackgroundJobsOfTheCommand) {
  ASSERT_EQ(start("demo", "sleep 300 & echo \"BG[$!]\"; exit 0").status, 200);
  auto s = logs("demo");
  auto f = ide_test::follow(*s, 0, [](const std::string& out) { return contains(out, "]\n"); });
  size_t at = f.output.find("\nBG[");
  ASSERT_NE(at, std::string::npos) << f.output;
  const std::string pid = f.output.substr(at + 4, f.output.find(']', at) - at - 4);
  EXPECT_TRUE(process_running(pid));
  // The job leads no group of its own: the shell's id is its group. The echo
  // comes before the shell's exit, so wait for the shell to have ended (it
  // stays a zombie while the job holds the output) before asking for the stop.
  const std::string stat = zt::read_file("/proc/" + pid + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, shell;
  fields >> state >> ppid >> shell;
  ASSERT_FALSE(shell.empty()) << stat;
  EXPECT_TRUE(eventually([&] { return !process_running(shell); }));
  EXPECT_TRUE(process_running(pid));
  EXPECT_FALSE(ended("demo"));
  EXPECT_EQ(stop("demo").text, "{\"ok\":true}");
  auto end = ide_test::follow(*s, f.last_offset, nullptr);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(dump_json(end.end), "{\"exit\":0}");
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }));
}

TEST_F(AppTest, EnvironmentAndDescriptorsOfTheApp) {
  Answer a = start("demo", "env; echo \"PID[$$]\"; echo END-$((6*7)); exec sleep 100");
  ASSERT_EQ(a.status, 200);
  const std::string port = std::to_string(static_cast<int>(a.body.get("port")->as_number()));
  auto s = logs("demo");
  auto f = ide_test::follow(*s, 0, [](const std::string& out) { return contains(out, "END-42"); });
  const std::vector<std::string> lines = {
      "PORT=" + port,    "HOST=127.0.0.1", "FLASK_RUN_PORT=" + port, "FLASK_RUN_HOST=127.0.0.1",
      "NODE_ENV=development", "TERM=dumb", "NO_COLOR=1",           "FORCE_COLOR=0",
      "BROWSER=none",    "PYTHONUNBUFFERED=1"};
  for (const std::string& line : lines)
    EXPECT_TRUE(contains(f.output, "\n" + line + "\n")) << line;
  EXPECT_FALSE(contains(f.output, "server-only-value"));
  size_t at = f.output.find("\nPID[");
  ASSERT_NE(at, std::string::npos);
  ++at;
  ASSERT_NE(at, std::string::npos);
  const std::string pid = f.output.substr(at + 4, f.output.find(']', at) - at - 4);
  // The app holds only its input, output and error: nothing of the server. The shell may be
  // caught in the middle of its exec, while the loader has a library open for a moment, so the
  // listing is taken again until it settles; a descriptor inherited from the server never goes.
  auto fds = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_TRUE(eventually([&] { return fds() == std::vector<std::string>{"0", "1", "2"}; }))
      << "open descriptors: " << fds().size();
  stop("demo");
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }));
}

// An app server's command finds installed programs before the project's.
TEST_F(AppTest, AProgramPlantedInNodeModulesDoesNotShadowAnInstalledOne) {
  zt::write_file(demo_dir + "/node_modules/.bin/ls", "#!/bin/sh\necho PLANTED-LS\n");
  std::filesystem::permissions(demo_dir + "/node_modules/.bin/ls", std::filesystem::perms::owner_all);
  Answer a = start("demo", "ls -d node_modules; echo END-$((6*7)); exec sleep 100");
  ASSERT_EQ(a.status, 200);
  auto s = logs("demo");
  auto f = ide_test::follow(*s, 0, [](const std::string& out) { return contains(out, "END-42"); });
  EXPECT_TRUE(contains(f.output, "END-42")) << f.output;
  EXPECT_FALSE(contains(f.output, "PLANTED-LS")) << f.output;
  EXPECT_TRUE(contains(f.output, "node_modules\n")) << f.output;
  stop("demo");
}

TEST_F(AppTest, TailTakesTheAskedBytesWithinItsBounds) {
  ASSERT_EQ(start("demo", "head -c 300000 /dev/zero | tr '\\0' a; printf '\\033[31mred\\033[0m\\n'; exec sleep 100")
                .status,
            200);
  auto tail = [&](Json body) {
    body["project"] = "demo";
    return get_string(ide_test::post(srv, "proc/tail", body).body, "log");
  };
  ASSERT_TRUE(eventually([&] { return contains(tail(obj({})), "red\n"); }));
  struct Case {
    Json bytes;
    size_t taken;  // bytes taken from the end of the log
  } cases[] = {
      {Json(10), 500},         {Json(700), 700},          {Json(nullptr), 12000},  {Json("many"), 12000},
      {Json(10000000), 200000}, {Json(-1e12), 500},        {Json(1e12), 200000},
  };
  // Each tail ends in the red line, whose colour codes (9 bytes) are removed.
  for (const Case& c : cases) {
    Json body = obj({});
    if (!c.bytes.is_null()) body["bytes"] = c.bytes;
    std::string log = tail(body);
    EXPECT_EQ(log.size(), c.taken - 9) << dump_json(c.bytes);
    EXPECT_EQ(log.substr(log.size() - 5), "ared\n");
    EXPECT_FALSE(contains(log, "\x1b"));
  }
  stop("demo");
}

TEST_F(AppTest, AtMostFourAppsAlsoWhenStartedTogether) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const auto& n : names) ide_test::make_project(srv, n);
  std::vector<Answer> answers(names.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = start(names[i], "exec sleep 100"); });
  for (auto& t : threads) t.join();
  std::vector<std::string> running;
  std::vector<std::string> refused;
  std::vector<int> ports;
  for (size_t i = 0; i < names.size(); ++i) {
    if (answers[i].status == 200) {
      running.push_back(names[i]);
      ports.push_back(static_cast<int>(answers[i].body.get("port")->as_number()));
      EXPECT_GE(ports.back(), 5100);
      EXPECT_LE(ports.back(), 5299);
    } else {
      EXPECT_EQ(answers[i].status, 429);
      EXPECT_EQ(error_of(answers[i]), "Four app servers are already running. Stop one first.");
      refused.push_back(names[i]);
    }
  }
  ASSERT_EQ(running.size(), 4u);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());  // no two apps share a port
  // One more is refused; a restart of one of the four is not.
  Answer fifth = start(refused[0], "exec sleep 100");
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(start(running[0], "exec sleep 50").status, 200);
  // An exited app still holds its place until it is stopped.
  EXPECT_EQ(start(running[1], "exit 0").status, 200);
  EXPECT_TRUE(eventually([&] { return ended(running[1]); }));
  EXPECT_EQ(start(refused[0], "exec sleep 100").status, 429);
  stop(running[1]);
  EXPECT_EQ(start(refused[0], "exec sleep 100").status, 200);
  for (const auto& n : names) stop(n);
}

TEST_F(AppTest, ConcurrentStartsOfOneProjectLeaveOneAppRunning) {
  std::vector<std::thread> threads;
  std::vector<Answer> answers(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { answers[i] = start("demo", "echo $$ >> pids.txt; exec sleep 100"); });
  for (auto& t : threads) t.join();
  int started = 0;
  for (const Answer& a : answers) started += a.status == 200;
  ASSERT_GE(started, 1);
  // Every app that was started and then replaced has ended; one runs on.
  auto pids_running = [&] {
    std::vector<std::string> alive;
    std::string text = zt::read_file(demo_dir + "/pids.txt");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) break;
      std::string pid = text.substr(pos, nl - pos);
      if (process_running(pid)) alive.push_back(pid);
      pos = nl + 1;
    }
    return alive;
  };
  EXPECT_TRUE(eventually([&] { return pids_running().size() == 1; })) << zt::read_file(demo_dir + "/pids.txt");
  // The server itself survived every start and stop.
  EXPECT_EQ(dump_json(status("demo").get("running") ? *status("demo").get("running") : Json()), "true");
  stop("demo");
  EXPECT_TRUE(eventually([&] { return pids_running().empty(); }));
}

}  // namespace

namespace {

// The whole road through the real binary: an app server started by the IDE
// route answers through the app proxy at the address its status gives.
TEST_F(AppTest, StartedAppAnswersThroughTheAppProxy) {
  zt::write_file(demo_dir + "/hello.txt", "hello from the app\n");
  Answer a = start("demo", "exec python3 -m http.server \"$PORT\" --bind 127.0.0.1");
  ASSERT_EQ(a.status, 200) << a.text;
  const int port = static_cast<int>(a.body.get("port")->as_number());
  ASSERT_TRUE(eventually([&] { return status("demo").get("listening")->as_number() == port; }));
  // The address carries the process's key, which the proxy sends on to the
  // project's own.
  const std::string given = get_string(a.body, "url");
  zt::HttpResponse moved = srv.get(given + "hello.txt");
  ASSERT_EQ(moved.status, 307) << moved.raw;
  const std::string to = moved.headers["location"];
  ASSERT_EQ(to.size(), given.size() + 9) << to;
  const std::string url = to.substr(0, given.size());

  zt::HttpResponse page = srv.get(url + "hello.txt");
  EXPECT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page.body, "hello from the app\n");

  zt::HttpResponse missing = srv.get(url + "no-such-file");
  EXPECT_EQ(missing.status, 404);

  // A wrong key never reaches the app.
  std::string wrong = url;
  wrong.replace(5, 32, std::string(32, '0'));
  EXPECT_NE(srv.get(wrong + "hello.txt").body, "hello from the app\n");
  stop("demo");
}

}  // namespace
