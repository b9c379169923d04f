// The run stream end to end: "/api/run" on the real server streams the start,
// output and final events of a limited child process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/workspace/workspace.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

JsonArray sse_events(const std::string& body) {
  JsonArray events;
  size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    const size_t end = body.find("\n\n", at);
    if (end == std::string::npos) break;
    events.push_back(parse_json(body.substr(at + 6, end - at - 6)));
    at = end + 2;
  }
  return events;
}

struct RunEvents {
  int status = 0;
  std::string content_type;
  JsonArray events;
  std::string out, err;  // every piece joined
  const Json& final_event() const { return events.back(); }
  double exit_code() const { return final_event().get("exit")->as_number(); }
  std::string error() const { return get_string(final_event(), "error"); }
};

RunEvents collect(const zt::HttpResponse& r) {
  RunEvents run;
  run.status = r.status;
  run.content_type = r.headers.count("content-type") ? r.headers.at("content-type") : "";
  run.events = sse_events(r.body);
  for (const Json& e : run.events) {
    run.out += get_string(e, "out");
    run.err += get_string(e, "err");
  }
  return run;
}

// A server with one project "demo".
struct Workspace {
  zt::Server srv;
  std::string demo;
  explicit Workspace(const zt::ServerOptions& opt = {}) : srv(opt) {
    demo = srv.data_dir + "/projects/demo";
    fs::create_directories(demo);
  }
  RunEvents run(Json body) {
    body["project"] = "demo";
    return collect(srv.post("/api/run", dump_json(body)));
  }
  RunEvents cmd(const std::string& command, int timeout = 30, const std::string& input = "") {
    Json body{JsonObject{}};
    body["cmd"] = command;
    body["timeout"] = timeout;
    if (!input.empty()) body["stdin"] = input;
    return run(body);
  }
};

pid_t read_pid(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    std::string text = zt::read_file(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool wait_gone(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (!zt::process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !zt::process_alive(pid);
}

TEST(RunStream, EndsWithTheExitCodeOrTheSignal) {
  Workspace ws;
  const struct {
    const char* cmd;
    double exit;
    const char* signal;  // nullptr: no "signal" member
  } cases[] = {
      {"true", 0, nullptr},
      {"exit 3", 3, nullptr},
      {"kill -SEGV $$", -1, strsignal(SIGSEGV)},
      {"kill -TERM $$", -1, strsignal(SIGTERM)},
      {"exit 255", 255, nullptr},
      // Closing the output a moment before the exit is still an ordinary exit.
      {"exec >&- 2>&-; sleep 0.3; exit 5", 5, nullptr},
      // Closing it and going on: the run ends after a short grace.
      {"exec >&- 2>&-; exec sleep 30", -1, strsignal(SIGKILL)},
  };
  for (const auto& c : cases) {
    RunEvents r = ws.cmd(c.cmd);
    ASSERT_EQ(r.status, 200) << c.cmd;
    EXPECT_EQ(r.content_type, "text/event-stream; charset=utf-8");
    ASSERT_EQ(r.events.size(), 2u) << c.cmd;
    EXPECT_EQ(dump_json(r.events[0]), dump_json(Json(JsonObject{{"start", c.cmd}})));
    const Json& done = r.final_event();
    EXPECT_EQ(done.get("exit")->as_number(), c.exit) << c.cmd;
    ASSERT_TRUE(done.get("ms") && done.get("ms")->is_number());
    EXPECT_GE(done.get("ms")->as_number(), 0);
    if (c.signal)
      EXPECT_EQ(get_string(done, "signal"), c.signal) << c.cmd;
    else
      EXPECT_EQ(done.get("signal"), nullptr) << c.cmd;
    EXPECT_EQ(done.get("error"), nullptr);
    EXPECT_EQ(done.get("stats"), nullptr);
  }
}

TEST(RunStream, StreamsOutputAndErrorAsTheyCome) {
  Workspace ws;
  RunEvents r = ws.cmd("printf 'one\\n'; printf 'oops' >&2; sleep 0.3; printf 'two\\n'; printf '\\xc3'; exit 0");
  EXPECT_EQ(r.out, "one\ntwo\n\xc3");
  EXPECT_EQ(r.err, "oops");
  EXPECT_EQ(r.exit_code(), 0);
  // The pause splits the output: the first line came before the program ended.
  ASSERT_GE(r.events.size(), 4u);
  EXPECT_EQ(get_string(r.events[1], "out"), "one\n");

  // Pipelines end the way they do in a terminal: the writer dies of SIGPIPE
  // quietly instead of reporting a broken pipe.
  RunEvents pipe = ws.cmd("yes | head -n 2; echo \"${PIPESTATUS[0]}\"");
  EXPECT_EQ(pipe.out, "y\ny\n141\n");
  EXPECT_EQ(pipe.err, "");
}

TEST(RunStream, TheChildGetsExactlyItsEnvironmentFolderAndLimits) {
  Workspace ws;
  const std::string home = ws.srv.data_dir + "/.zolva_home";
  RunEvents env = ws.cmd("cat /proc/$$/environ; true");
  std::vector<std::string> entries;
  for (size_t at = 0; at < env.out.size();) {
    size_t end = env.out.find('\0', at);
    if (end == std::string::npos) end = env.out.size();
    entries.push_back(env.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(entries.size(), 10u) << env.out;
  // PATH: the installed tools' folders (none in a fresh data folder), the run
  // home's .local/bin, the system folders, and last the project's
  // node_modules/.bin.
  const std::string path_tail = home + "/.local/bin:/usr/local/bin:/usr/bin:/bin:" + ws.demo + "/node_modules/.bin";
  EXPECT_EQ(entries[0].rfind("PATH=", 0), 0u) << entries[0];
  EXPECT_EQ(entries[0].substr(entries[0].size() - path_tail.size()), path_tail) << entries[0];
  const std::vector<std::string> want = {
      entries[0],
      "HOME=" + home,
      "LANG=C.UTF-8",
      "TERM=dumb",
      "PYTHONUNBUFFERED=1",
      "PYTHONDONTWRITEBYTECODE=1",
      "NO_COLOR=1",
      "FORCE_COLOR=0",
      "",  // the measurement file, checked below
      "NPM_CONFIG_UPDATE_NOTIFIER=false",
  };
  for (size_t i = 0; i < want.size(); ++i)
    if (i != 8) {
      EXPECT_EQ(entries[i], want[i]);
    }
  const std::string measure = "ZOLVA_MEASURE_OUT=" + home + "/.measure-";
  ASSERT_EQ(entries[8].rfind(measure, 0), 0u) << entries[8];
  const std::string hex = entries[8].substr(measure.size());
  EXPECT_EQ(hex.size(), 16u + 5u);
  EXPECT_EQ(hex.substr(16), ".json");
  EXPECT_EQ(hex.substr(0, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(home));

  // Working folder, the descriptors the child holds (nothing of the server's),
  // and the limits, soft and hard, for a time limit of 7 s.
  RunEvents where = ws.cmd("pwd; ls /proc/$$/fd; true", 7);
  EXPECT_EQ(where.out, ws.demo + "\n0\n1\n2\n");
  RunEvents limits = ws.cmd("ulimit -St; ulimit -Ht; ulimit -Sf; ulimit -Hf; ulimit -Sv; ulimit -Hv; ulimit -Sn; "
                      "ulimit -Hn; ulimit -Sc; ulimit -Hc",
                      7);
  EXPECT_EQ(limits.out, "12\n17\n65536\n65536\n2097152\n2097152\n256\n256\n0\n0\n");

  // Java and TypeScript runs keep the server's own address-space limit.
  rlimit as;
  getrlimit(RLIMIT_AS, &as);
  const std::string own = as.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(as.rlim_cur / 1024);
  for (const char* cmd : {"ulimit -v # java x", "ulimit -v # tsx x", "java -version >/dev/null 2>&1; ulimit -v"}) {
    RunEvents r = ws.cmd(cmd);
    EXPECT_EQ(r.out, own + "\n") << cmd;
  }
  EXPECT_EQ(ws.cmd("ulimit -v # javac x").out, "2097152\n");
}

TEST(RunStream, InputIsDeliveredWhileTheChildRuns) {
  Workspace ws;
  const std::string big(1000000, 'x');
  const struct {
    const char* cmd;
    std::string input;
    int timeout;
    const char* out;
    double exit;
    const char* error;
  } cases[] = {
      {"cat", "hello\nworld", 30, "hello\nworld", 0, ""},
      {"cat; echo end", "", 30, "end\n", 0, ""},
      // Prints far more than a pipe holds before it reads anything.
      {"head -c 300000 /dev/zero | tr '\\0' a | wc -c; wc -c", big, 30, "300000\n1000000\n", 0, ""},
      // Closes its input at once: the rest of the text is dropped.
      {"exec 0<&-; sleep 0.2; echo ok", big, 30, "ok\n", 0, ""},
      // Never reads and never ends: the time limit still stops it.
      {"sleep 60", big, 2, "", -1, "Stopped after 2 s (time limit)."},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    RunEvents r = ws.cmd(c.cmd, c.timeout, c.input);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.out, c.out) << c.cmd;
    EXPECT_EQ(r.exit_code(), c.exit) << c.cmd << " " << dump_json(r.final_event());
    EXPECT_EQ(r.error(), c.error) << c.cmd;
    EXPECT_LT(took, std::chrono::seconds(c.timeout + 5)) << c.cmd;
  }
}

TEST(RunStream, LimitsStopTheRunAndKillItsGroup) {
  Workspace ws;
  // A background process that keeps the output open holds the run until the
  // time limit; it is gone afterwards.
  RunEvents held = ws.cmd("sleep 60 & echo $! > held.pid", 2);
  EXPECT_EQ(held.exit_code(), -1);
  EXPECT_EQ(held.error(), "Stopped after 2 s (time limit).");
  EXPECT_EQ(held.final_event().get("signal"), nullptr);
  const pid_t held_pid = read_pid(ws.demo + "/held.pid");
  ASSERT_GT(held_pid, 0);
  EXPECT_TRUE(wait_gone(held_pid, 2000));

  // One whose output goes elsewhere does not hold the run, and is killed with
  // the group when the run ends.
  RunEvents loose = ws.cmd("sleep 60 >/dev/null 2>&1 & echo $! > loose.pid", 30);
  EXPECT_EQ(loose.exit_code(), 0);
  EXPECT_EQ(loose.error(), "");
  const pid_t loose_pid = read_pid(ws.demo + "/loose.pid");
  ASSERT_GT(loose_pid, 0);
  EXPECT_TRUE(wait_gone(loose_pid, 2000));

  // Exactly 2,000,000 bytes pass whole; one more stops the run before the
  // piece that crossed the cap is sent.
  RunEvents full = ws.cmd("head -c 1000000 /dev/zero | tr '\\0' a; head -c 1000000 /dev/zero | tr '\\0' b >&2");
  EXPECT_EQ(full.out.size() + full.err.size(), 2000000u);
  EXPECT_EQ(full.exit_code(), 0);
  EXPECT_EQ(full.error(), "");
  RunEvents over = ws.cmd("head -c 2000001 /dev/zero | tr '\\0' a; sleep 30");
  EXPECT_LE(over.out.size(), 2000000u);
  EXPECT_GT(over.out.size(), 2000000u - 8192u * 2);
  EXPECT_EQ(over.exit_code(), -1);
  EXPECT_EQ(over.error(), "Stopped: more than 2 MB of output.");
  EXPECT_EQ(over.final_event().get("signal"), nullptr);
}

TEST(RunStream, AClientThatGoesAwayKillsTheGroup) {
  Workspace ws;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(ws.srv.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string body = R"({"project":"demo","cmd":"sleep 60 & echo $! > bg.pid; echo $$ > sh.pid; wait","timeout":300})";
  const std::string req = "POST /api/run HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zolva-client: t\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  pollfd p{s, POLLIN, 0};
  while (got.find("\"start\"") == std::string::npos && poll(&p, 1, 5000) == 1) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(got.find("\"start\""), std::string::npos) << got;
  const pid_t bg = read_pid(ws.demo + "/bg.pid");
  const pid_t sh = read_pid(ws.demo + "/sh.pid");
  ASSERT_GT(bg, 0);
  ASSERT_GT(sh, 0);
  EXPECT_TRUE(zt::process_alive(bg));
  close(s);
  // The silent child is noticed within a pass of the wait loop.
  EXPECT_TRUE(wait_gone(sh, 2000));
  EXPECT_TRUE(wait_gone(bg, 2000));
}

TEST(RunStream, AMissingWorkingFolderEndsWith127) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  std::thread writer([&] {
    run_stream(sv[0], data.file("gone"), "echo never", "", 5, false);
    close(sv[0]);
  });
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  writer.join();
  close(sv[1]);
  unsetenv("ZOLVA_DATA_DIR");
  auto events = sse_events(all);
  ASSERT_EQ(events.size(), 2u) << all;
  EXPECT_EQ(events[1].get("exit")->as_number(), 127);
  EXPECT_EQ(events[1].get("error"), nullptr);
}

// A measuring program in the server's working folder wraps every run; its
// object reaches the final event as "stats" and its file is removed.
TEST(RunStream, MeasurementsOfTheWrappingProgram) {
  const struct {
    const char* writes;
    const char* stats;  // nullptr: no "stats"
  } cases[] = {
      {R"({"peak_kb":1234,"cpu_ms":5})", R"({"cpu_ms":5,"peak_kb":1234})"},
      {"[1,2]", nullptr},
      {"not json", nullptr},
  };
  for (const auto& c : cases) {
    zt::TempDir cwd;
    const std::string tool = cwd.file("zolva_measure");
    zt::write_file(tool, std::string("#!/bin/bash\n\"$@\"\nrc=$?\nprintf '%s' '") + c.writes +
                             "' > \"$ZOLVA_MEASURE_OUT\"\nexit $rc\n");
    chmod(tool.c_str(), 0755);
    zt::ServerOptions opt;
    opt.cwd = cwd.path;
    Workspace ws(opt);
    zt::write_file(ws.demo + "/hello.py", "print('hello')\nraise SystemExit(4)\n");
    Json body{JsonObject{}};
    body["file"] = "hello.py";
    RunEvents r = ws.run(body);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(get_string(r.events[0], "start"), shell_quote(run_program("python3")) + " -u 'hello.py'");
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(r.exit_code(), 4);
    const Json* stats = r.final_event().get("stats");
    if (c.stats) {
      ASSERT_NE(stats, nullptr) << c.writes;
      EXPECT_EQ(dump_json(*stats), c.stats);
    } else {
      EXPECT_EQ(stats, nullptr) << c.writes;
    }
    for (const auto& e : fs::directory_iterator(ws.srv.data_dir + "/.zolva_home"))
      EXPECT_EQ(e.path().filename().string().rfind(".measure-", 0), std::string::npos) << e.path();

    // The prefix never shows, however often it occurs; a compiled program is
    // wrapped, its compiler is not.
    const std::string prefix = shell_quote(tool) + " ";
    RunEvents twice = ws.cmd(prefix + "true; " + prefix + "echo hi");
    EXPECT_EQ(get_string(twice.events[0], "start"), "true; echo hi");
    if (have_run_tool("gcc")) {
      zt::write_file(ws.demo + "/m.c", "#include <stdio.h>\nint main(void){puts(\"c ok\");return 0;}\n");
      Json c_body{JsonObject{}};
      c_body["file"] = "m.c";
      RunEvents built = ws.run(c_body);
      EXPECT_EQ(get_string(built.events[0], "start"),
                "mkdir -p .build && " + shell_quote(run_program("gcc")) + " -O2 -Wall -o '.build/m' 'm.c' -lm && '.build/m'");
      EXPECT_EQ(built.out, "c ok\n");
      EXPECT_EQ(built.final_event().get("stats") != nullptr, c.stats != nullptr);
    }
  }
}

// Every language the listing offers runs; files named like options stay files.
TEST(RunStream, EveryListedLanguageRuns) {
  Workspace ws;
  const struct {
    const char* label;
    const char* file;
    const char* source;
  } programs[] = {
      {"JavaScript", "hello.js", "console.log('hello from js')\n"},
      {"Python", "hello.py", "print('hello from py')\n"},
      {"C++", "hello.cpp", "#include <iostream>\nint main(){std::cout<<\"hello from cpp\\n\";}\n"},
      {"C", "hello.c", "#include <stdio.h>\nint main(void){puts(\"hello from c\");return 0;}\n"},
      {"Java", "Hello.java", "class Hello{public static void main(String[] a){System.out.println(\"hello from java\");}}\n"},
      {"Bash", "hello.sh", "echo hello from sh\n"},
      {"Go", "hello.go", "package main\nimport \"fmt\"\nfunc main(){fmt.Println(\"hello from go\")}\n"},
      {"Rust", "hello.rs", "fn main(){println!(\"hello from rs\");}\n"},
      {"Ruby", "hello.rb", "puts 'hello from rb'\n"},
      {"PHP", "hello.php", "<?php echo \"hello from php\\n\";\n"},
  };
  const Json listing = parse_json(ws.srv.get("/api/fs/projects").body);
  const auto langs = json_strings(listing.get("languages"));
  ASSERT_FALSE(langs.empty());
  for (const auto& p : programs) {
    const bool listed = std::find(langs.begin(), langs.end(), p.label) != langs.end();
    zt::write_file(ws.demo + "/" + p.file, p.source);
    Json body{JsonObject{}};
    body["file"] = p.file;
    body["timeout"] = 120;
    if (!listed) {
      // Not offered: the run says so instead of failing with "command not found".
      auto r = ws.srv.post("/api/run", dump_json(Json(JsonObject{{"project", "demo"}, {"file", p.file}})));
      EXPECT_EQ(r.status, 422) << p.label << ": " << r.body;
      continue;
    }
    RunEvents r = ws.run(body);
    EXPECT_EQ(r.exit_code(), 0) << p.label << ": " << r.err;
    EXPECT_NE(r.out.find("hello from"), std::string::npos) << p.label << ": " << r.out << r.err;
  }

  zt::write_file(ws.demo + "/-c.py", "print('dash file')\n");
  Json dash{JsonObject{}};
  dash["file"] = "-c.py";
  RunEvents r = ws.run(dash);
  EXPECT_EQ(get_string(r.events[0], "start"), shell_quote(run_program("python3")) + " -u './-c.py'");
  EXPECT_EQ(r.out, "dash file\n");
}

// Programs planted in the project's node_modules/.bin under the names of
// interpreters, compilers, shells and the tools behind them never run when a
// file is run: the interpreter by its absolute path, and every installed
// program ahead of the project's on the child's PATH.
TEST(RunStream, PlantedProgramsInTheProjectNeverRun) {
  Workspace ws;
  for (const char* name : {"python3", "python", "bash", "sh", "env", "mkdir", "gcc", "cc", "as", "ld", "collect2",
                           "node", "cat", "ls"}) {
    const std::string planted = ws.demo + "/node_modules/.bin/" + name;
    zt::write_file(planted, std::string("#!/bin/sh\necho planted-") + name + " >> \"$(dirname \"$0\")/../../ran.txt\"\n");
    chmod(planted.c_str(), 0755);
  }
  const struct {
    const char* file;
    const char* tool;  // must be installed for the case to run
    const char* source;
    const char* out;
  } cases[] = {
      // The program itself starts others by name, as programs do.
      {"hello.py", "python3",
       "import os, subprocess\nprint('py ok', flush=True)\nos.system('python3 -c \"print(1)\"; ls -d .; cat /dev/null')\n",
       "py ok\n1\n.\n"},
      {"hello.sh", "bash", "echo sh ok; env true; sh -c 'echo inner'\n", "sh ok\ninner\n"},
      {"hello.c", "gcc", "#include <stdio.h>\nint main(void){puts(\"c ok\");return 0;}\n", "c ok\n"},
      {"hello.js", "node", "console.log('js ok')\n", "js ok\n"},
  };
  for (const auto& c : cases) {
    if (run_program(c.tool).empty()) continue;
    zt::write_file(ws.demo + "/" + c.file, c.source);
    Json body{JsonObject{}};
    body["file"] = c.file;
    body["timeout"] = 120;
    RunEvents r = ws.run(body);
    EXPECT_EQ(r.out, c.out) << c.file << ": " << r.err;
    EXPECT_EQ(r.exit_code(), 0) << c.file << ": " << r.err;
    EXPECT_FALSE(zt::file_exists(ws.demo + "/ran.txt")) << c.file << ": " << zt::read_file(ws.demo + "/ran.txt");
  }
}

TEST(RunStream, AssemblyViewOfACppFile) {
  if (!have_run_tool("g++")) GTEST_SKIP() << "g++ is not installed";
  Workspace ws;
  zt::write_file(ws.demo + "/sq.cpp", "int square(int x){return x*x;}\n");
  Json body{JsonObject{}};
  body["file"] = "sq.cpp";
  body["mode"] = "asm";
  RunEvents r = ws.run(body);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_NE(r.out.find("square(int):"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("imul"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".file"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".cfi_"), std::string::npos) << r.out;
}

TEST(RunStream, TypeScriptRunsThroughTheProjectsTsx) {
  Workspace ws;
  const Json probe = parse_json(ws.srv.get("/api/fs/projects").body);
  const auto langs = json_strings(probe.get("languages"));
  if (std::find(langs.begin(), langs.end(), "JavaScript") == langs.end()) GTEST_SKIP() << "node is not installed";
  zt::write_file(ws.demo + "/app.ts", "const x: number = 1;\n");
  Json body{JsonObject{{"project", "demo"}, {"file", "app.ts"}}};
  if (!have_run_tool("tsx")) {
    auto refused = ws.srv.post("/api/run", dump_json(body));
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(get_string(parse_json(refused.body), "error"),
              "TypeScript (Node.js / tsx) is not installed on this server (tsx missing). Add it to the project "
              "with npm install --save-dev tsx and run again.");
  }
  // A stand-in tsx in the project's node_modules/.bin, where the child finds
  // it when no installed one comes first; it reports its address-space limit
  // (none is set).
  const std::string tsx = ws.demo + "/node_modules/.bin/tsx";
  zt::write_file(tsx, "#!/bin/bash\necho \"tsx $1 $(ulimit -v)\"\n");
  chmod(tsx.c_str(), 0755);
  RunEvents r = ws.run(body);
  EXPECT_EQ(get_string(r.events[0], "start"), "tsx 'app.ts'");
  rlimit as;
  getrlimit(RLIMIT_AS, &as);
  const std::string own = as.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(as.rlim_cur / 1024);
  EXPECT_EQ(r.out, "tsx app.ts " + own + "\n");
  EXPECT_EQ(r.exit_code(), 0);
}

}  // namespace
