// Start-up and shutdown of the real binary: the start-up line, exit codes,
// the port setting, bind failure, keys, the credentials gateway, the crash log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <thread>

#include "server/base/base.h"
#include "support/harness.h"
#include "support/test_net.h"

// Starts the server as a separate process and judges it from outside, by its output, exit code,
// HTTP answers and the files in its data folder. A test fills zt::ServerOptions and builds a
// zt::Server from it. Tests that expect no start, or a port or address of their own choosing, turn
// wait_ready off and then poll with wait_for_log or wait_exit. For the credentials tests,
// FakeGateway runs a second process, which has to be answering before the server is built, because
// the server asks it during start-up.
extern char** environ;

namespace {

// Waits until the server's output holds text; false after ms.
bool wait_for_log(const zt::Server& srv, const std::string& text, int ms) {
  // The steady clock keeps the deadline right when the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (srv.log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline: text that arrived during the final sleep still counts, and
  // an ms of 0 still checks once.
  return srv.log().find(text) != std::string::npos;
}

// Occupies a loopback port so that a server cannot bind it. Returns the listening descriptor,
// which the caller must close, or -1 on failure. A failed socket() leaves fd at -1, which bind
// rejects, so that case ends in -1 too.
int listen_loopback(int port) {
  // SOCK_CLOEXEC keeps the descriptor out of the server process started later, so the port is held
  // by the test alone.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Startup, AnnouncesTheListenerAndServes) {
  zt::Server srv;
  // The newline closes the port number: without it, a line for port 41730 would also match port
  // 4173.
  EXPECT_TRUE(wait_for_log(srv, "listening on 127.0.0.1:" + std::to_string(srv.port) + "\n", 5000)) << srv.log();
  EXPECT_EQ(srv.get("/api/status").status, 200);
}

TEST(Startup, TerminationSignalsEndWith128PlusTheSignal) {
  // The codes are 128 plus the signal number: SIGTERM is 15, giving 143, SIGINT is 2, giving 130,
  // and SIGHUP is 1, giving 129.
  const struct {
    int sig;
    int code;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    // Each signal needs a server of its own, since stop ends the process.
    zt::Server srv;
    EXPECT_EQ(srv.stop(c.sig), c.code) << c.sig;
  }
}

TEST(Startup, EndOfStandardInputEndsWith143WhenAsked) {
  // The harness gives the server a pipe as standard input, which ends when
  // the test closes it.
  zt::ServerOptions o;
  o.env = {{"ZOLVA_EXIT_ON_STDIN_EOF", "1"}};
  zt::Server srv(o);
  EXPECT_EQ(srv.get("/api/status").status, 200);
  srv.close_input();
  // The same code as after SIGTERM, although no signal was sent.
  EXPECT_EQ(srv.wait_exit(10000), 143);

  zt::ServerOptions keep;
  // A value other than "1" does not ask for the exit, so this server must outlive the end of its
  // input.
  keep.env = {{"ZOLVA_EXIT_ON_STDIN_EOF", "yes"}};
  zt::Server running(keep);
  running.close_input();
  // Leaves a server that did react to the closed pipe time to exit; checked at once, it would
  // still look alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // With a wait of 0 this only asks for the present state, and -1 stands for a process that has
  // not exited.
  EXPECT_EQ(running.wait_exit(0), -1);
  EXPECT_EQ(running.get("/api/status").status, 200);
}

TEST(Startup, PortTextIsReadUpToTheFirstNonDigit) {
  int port = zt::free_port();
  zt::ServerOptions o;
  // The blank and the plus sign in front are skipped, the digits are read, and reading stops at
  // the x.
  o.env = {{"PORT", " +" + std::to_string(port) + "xyz"}};
  o.wait_ready = false;
  zt::Server srv(o);
  ASSERT_TRUE(wait_for_log(srv, "listening on 127.0.0.1:" + std::to_string(port) + "\n", 10000)) << srv.log();
  // Asked at the port the test itself put into PORT, so an answer proves that the digits were used
  // and the rest dropped.
  EXPECT_EQ(zt::http(port, "GET", "/api/status").status, 200);
}

TEST(Startup, PortOutOfRangeFallsBackTo4173) {
  zt::ServerOptions o;
  // 70000 is past 65535, the highest TCP port. Cut down to 16 bits it would become 4464, which
  // this test would reject as well.
  o.env = {{"PORT", "70000"}};
  o.wait_ready = false;
  zt::Server srv(o);
  // 4173 may be taken on this machine; either outcome shows the choice.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Declared outside the loop so that the check below judges, and prints, the last output read.
  std::string log;
  // A loop of its own, because wait_for_log looks for one text and here either of two ends the
  // wait.
  while (std::chrono::steady_clock::now() < end) {
    log = srv.log();
    if (log.find("listening on 127.0.0.1:4173\n") != std::string::npos ||
        log.find("bind port 4173: ") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(log.find("listening on 127.0.0.1:4173\n") != std::string::npos ||
              log.find("bind port 4173: ") != std::string::npos)
      << log;
}

TEST(Startup, ExitsWith1WhenThePortStaysTaken) {
  int port = zt::free_port();
  // The port must be held before the server starts, or its first attempt to bind would succeed.
  int holder = listen_loopback(port);
  ASSERT_GE(holder, 0);
  zt::ServerOptions o;
  o.env = {{"PORT", std::to_string(port)}};
  o.wait_ready = false;
  zt::Server srv(o);
  // 20 attempts 250 ms apart take about five seconds.
  EXPECT_EQ(srv.wait_exit(15000), 1);
  // Read after the exit, when the last failed attempt has been reported. The text after the port
  // is the system's message for EADDRINUSE.
  EXPECT_NE(srv.log().find("bind port " + std::to_string(port) + ": Address already in use\n"), std::string::npos)
      << srv.log();
  // Closed only now: freeing the port while the server was still retrying would let a later
  // attempt succeed.
  close(holder);
}

TEST(Startup, LoadsTheKeyFile) {
  // Declared before the server and therefore destroyed after it, so the folder stays in place
  // while the server runs.
  zt::TempDir data;
  // Only one of the four lines counts as a key: the comment, the blank line and the key with an
  // empty value are passed over, and blanks around the name and the value do no harm.
  zt::write_file(data.file(".zolva_keys.env"), "# saved keys\n\nSAMPLE_KEY = abc \nEMPTY=\n");
  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server srv(o);
  EXPECT_TRUE(wait_for_log(srv, "Loaded 1 provider key(s) saved in the app.\n", 5000)) << srv.log();
}

TEST(Startup, AFatalSignalAppendsOneCrashLine) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    zt::Server srv;
    // 139 for SIGSEGV, which is signal 11, and 134 for SIGABRT, which is 6.
    EXPECT_EQ(srv.stop(sig), 128 + sig);
    std::string crash = zt::read_file(srv.data_dir + "/.zolva_crash.jsonl");
    // regex_match has to cover the whole file, so a second line, a missing newline or any extra
    // text fails the test.
    EXPECT_TRUE(std::regex_match(
        crash, std::regex("\\{\"signal\":" + std::to_string(sig) + ",\"version\":\"2\\.0\\.0\",\"at\":[0-9]{10,}\\}\n")))
        << crash;
  }
}

// A credentials gateway on loopback that answers every POST with a fixed body
// and records the Authorization header and the request body.
struct FakeGateway {
  // Holds the script, the answer it sends and the record of the last request.
  zt::TempDir dir;
  int port = zt::free_port();
  // Stays at -1 unless a process was started; the destructor relies on that.
  pid_t pid = -1;
  explicit FakeGateway(const std::string& answer, int status = 200) {
    // The answer travels in a file because the largest one here, 8 MiB, is too long for a
    // command-line argument.
    zt::write_file(dir.file("answer.json"), answer);
    // The script writes path, Authorization header and body, joined by bars, before it answers.
    // Each POST overwrites the record, so seen() gives the latest request. Other methods have no
    // handler and leave no record.
    zt::write_file(dir.file("gw.py"),
                   "import http.server, sys\n"
                   "port, status, answer, seen = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]\n"
                   "class H(http.server.BaseHTTPRequestHandler):\n"
                   "    def do_POST(self):\n"
                   "        n = int(self.headers.get('Content-Length', '0'))\n"
                   "        body = self.rfile.read(n).decode()\n"
                   "        open(seen, 'w').write(self.path + '|' + self.headers.get('Authorization', '') + '|' + body)\n"
                   "        data = open(answer, 'rb').read()\n"
                   "        self.send_response(status)\n"
                   "        self.send_header('Content-Length', str(len(data)))\n"
                   "        self.end_headers()\n"
                   "        self.wfile.write(data)\n"
                   "    def log_message(self, *a):\n"
                   "        pass\n"
                   "http.server.HTTPServer(('127.0.0.1', port), H).serve_forever()\n");
    std::string ps = std::to_string(port), ss = std::to_string(status), a = dir.file("answer.json"),
                s = dir.file("seen.txt"), script = dir.file("gw.py");
    // posix_spawnp takes pointers to non-const characters, so the program name needs a writable
    // string too.
    std::string py = "python3";
    // The order must match sys.argv in the script: port, status, answer file, record file.
    char* argv[] = {py.data(), script.data(), ps.data(), ss.data(), a.data(), s.data(), nullptr};
    // After a failed spawn the content of pid cannot be relied on, so it is set back to -1 for the
    // destructor.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ) != 0) pid = -1;
    for (int i = 0; i < 250; ++i) {
      // A GET is enough to tell that the gateway listens: the script defines only do_POST, so
      // Python answers 501, which is above 0, and the record stays untouched.
      auto r = zt::http(port, "GET", "/", "", {}, 200);
      if (r.status > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~FakeGateway() {
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      int st;
      // Collects the killed child so that no zombie remains, and ends its use of the folder before
      // dir is destroyed.
      waitpid(pid, &st, 0);
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/credentials"; }
  std::string seen() const { return zt::read_file(dir.file("seen.txt")); }
};

TEST(CredentialsGateway, LoadsKeysAndTheHostedModelIntoMemoryOnly) {
  // EMPTY has no value and NUM is not a string, so two of the four entries count as keys.
  FakeGateway gw(
      "{\"keys\":{\"A_KEY\":\"a\",\"B_KEY\":\"b\",\"EMPTY\":\"\",\"NUM\":5},"
      "\"base_url\":\"https://models.example/v1//\",\"api_key\":\"k\",\"model\":\"hosted-1\"}");
  zt::ServerOptions o;
  o.env = {{"LLM_CREDENTIALS_URL", gw.url()}, {"LLM_API_KEY", "  secret-token "}};
  zt::Server srv(o);
  // Read without waiting: the test relies on the request having been made by the time the server's
  // constructor returns. The blanks around the token must not reach the header.
  EXPECT_EQ(gw.seen(), "/api/credentials|Bearer secret-token|{}");
  std::string log = srv.log();
  EXPECT_NE(log.find("Loaded 2 provider key(s) from the gateway (memory only).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Loaded hosted model credentials for hosted-1 (kept in memory only).\n"), std::string::npos)
      << log;
  auto s = srv.get("/api/status");
  EXPECT_NE(s.body.find("\"configured\":true"), std::string::npos) << s.body;
  EXPECT_NE(s.body.find("\"model\":\"hosted-1\""), std::string::npos) << s.body;
  // Nothing from the gateway reaches the data directory.
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/.zolva_keys.env"));
}

TEST(CredentialsGateway, AnIncompleteAnswerKeepsTheKeys) {
  // The model is absent, so the hosted model cannot be set up, yet the key in the same answer is
  // still taken.
  FakeGateway gw("{\"keys\":{\"A_KEY\":\"a\"},\"base_url\":\"https://x/v1\",\"api_key\":\"k\"}");
  zt::ServerOptions o;
  o.env = {{"LLM_CREDENTIALS_URL", gw.url()}, {"LLM_API_KEY", "t"}};
  zt::Server srv(o);
  std::string log = srv.log();
  EXPECT_NE(log.find("Loaded 1 provider key(s) from the gateway (memory only).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Credentials response was incomplete; using LLM_BASE_URL directly.\n"), std::string::npos)
      << log;
}

TEST(CredentialsGateway, AnAnswerPastOneMegabyteIsRefused) {
  // The same answer padded to the cap exactly, and one byte past it.
  const std::string head = R"({"keys":{"A_KEY":"a"},"base_url":"https://x/v1","api_key":"k","model":"m","pad":")";
  // 1,048,576 bytes.
  const size_t cap = 1u << 20;
  const struct {
    size_t size;
    bool loaded;
  } cases[] = {{cap, true}, {cap + 1, false}, {8 * cap, false}};
  for (const auto& c : cases) {
    // The 2 stands for the closing quote and brace, so head, padding and ending add up to exactly
    // c.size bytes.
    FakeGateway gw(head + std::string(c.size - head.size() - 2, 'x') + "\"}");
    zt::ServerOptions o;
    o.env = {{"LLM_CREDENTIALS_URL", gw.url()}, {"LLM_API_KEY", "t"}};
    zt::Server srv(o);
    const std::string log = srv.log();
    // A refused answer loses its keys as well, unlike an incomplete one, so both loading lines
    // must appear or be absent together.
    EXPECT_EQ(log.find("Loaded 1 provider key(s) from the gateway (memory only).\n") != std::string::npos, c.loaded)
        << c.size << log;
    EXPECT_EQ(log.find("Loaded hosted model credentials for m (kept in memory only).\n") != std::string::npos,
              c.loaded)
        << c.size;
    // The gateway did send status 200; a refused body is reported as HTTP 0, just like a gateway
    // that cannot be reached.
    EXPECT_EQ(log.find("Credentials fetch failed (HTTP 0); using LLM_BASE_URL directly.\n") != std::string::npos,
              !c.loaded)
        << c.size << log;
    EXPECT_EQ(srv.get("/api/status").status, 200);
  }
}

TEST(CredentialsGateway, FailuresDoNotStopTheStart) {
  FakeGateway refused("{\"error\":\"no\"}", 403);
  FakeGateway garbage("not json at all");
  // Three ways to fail: an error status, which the line repeats; a port where nothing listens,
  // reported as 0; and a 200 whose body is not JSON, which counts as incomplete.
  const struct {
    std::string url;
    const char* line;
  } cases[] = {
      {refused.url(), "Credentials fetch failed (HTTP 403); using LLM_BASE_URL directly.\n"},
      {"http://127.0.0.1:" + std::to_string(zt::free_port()) + "/credentials",
       "Credentials fetch failed (HTTP 0); using LLM_BASE_URL directly.\n"},
      {garbage.url(), "Credentials response was incomplete; using LLM_BASE_URL directly.\n"},
  };
  for (const auto& c : cases) {
    zt::ServerOptions o;
    o.env = {{"LLM_CREDENTIALS_URL", c.url}, {"LLM_API_KEY", "t"}};
    zt::Server srv(o);
    EXPECT_NE(srv.log().find(c.line), std::string::npos) << srv.log();
    EXPECT_EQ(srv.get("/api/status").status, 200);
  }
}

}  // namespace

namespace {

// The "Max open files" soft and hard limits of a process, from /proc.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::string text = zt::read_file("/proc/" + std::to_string(pid) + "/limits");
  size_t at = text.find("Max open files");
  if (at == std::string::npos) return {};
  // 14 is the length of "Max open files". The rest of that line holds the soft limit, the hard
  // limit and the unit, parted by blanks.
  std::istringstream line(text.substr(at + 14, text.find('\n', at) - at - 14));
  std::string soft, hard;
  line >> soft >> hard;
  return {soft, hard};
}

TEST(Startup, RaisesItsOpenFileLimitAndChildrenStartWithTheOriginal) {
  const auto own = open_file_limits(getpid());
  // "unlimited" is tested first because std::stoul throws on a word. With a hard limit of 1,024 or
  // less there would be nothing to raise.
  if (own.second == "unlimited" || std::stoul(own.second) <= 1024) GTEST_SKIP() << "no hard limit above 1,024";
  zt::ServerOptions opt;
  opt.open_files_soft = 1024;
  zt::Server srv(opt);
  // The server inherits the hard limit of the test process and must have lifted its soft limit
  // from 1,024 up to it.
  EXPECT_EQ(open_file_limits(srv.pid), std::make_pair(own.second, own.second));
  // A command of the IDE runs with the limit the server was started with.
  zt::write_file(srv.data_dir + "/projects/demo/.keep", "");
  auto r = srv.post("/api/ide/exec", "{\"project\":\"demo\",\"command\":\"ulimit -Sn; ulimit -Hn\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  // The first line is the soft limit, back at 1,024, and the second the hard limit, which was
  // never lowered.
  EXPECT_EQ(get_string(parse_json(r.body), "out"), "1024\n" + own.second + "\n");
}


// Sign-in switched off opens the whole API to every program of the computer:
// the start-up output says so in one line. An app token, which the gate then
// still requires, and sign-in left on say nothing of the kind.
TEST(Startup, SignInOffWarnsThatEveryLocalProgramCanUseTheApi) {
  const std::string warning =
      "Warning: ZOLVA_AUTH=off turns sign-in off: every program on this computer can use the whole API without a "
      "password.\n";
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    bool auth_off;  // the harness sets ZOLVA_AUTH=off
    bool warned;
  } cases[] = {
      {{}, true, true},
      {{{"ZOLVA_AUTH", "OFF"}}, false, false},
      {{}, false, false},
      {{{"ZOLVA_APP_TOKEN", std::string(40, 'a')}}, true, false},
  };
  for (const auto& c : cases) {
    zt::ServerOptions o;
    o.env = c.env;
    o.auth_off = c.auth_off;
    zt::Server srv(o);
    // Judged only once the listening line is there; otherwise the cases without a warning could
    // pass on output that has not arrived yet.
    ASSERT_TRUE(wait_for_log(srv, "listening on", 5000)) << srv.log();
    const std::string log = srv.log();
    // Searches for the setting alone, so a warning in other words also fails the cases that expect
    // none.
    EXPECT_EQ(log.find("ZOLVA_AUTH=off") != std::string::npos, c.warned) << log;
    if (c.warned) {
      EXPECT_NE(log.find(warning), std::string::npos) << log;
      // The first and the last occurrence are the same one, so the warning appears once.
      EXPECT_EQ(log.find("ZOLVA_AUTH=off"), log.rfind("ZOLVA_AUTH=off")) << log;
    }
  }
}

// Bound where other computers reach it, the warning names them too.
TEST(Startup, SignInOffOnAnOutsideAddressWarnsOfOtherComputers) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"unused.zolva.test"}, "{}");
  // No sign-in setting is made here, so the expected warning rests on the harness's default for
  // auth_off.
  zt::ServerOptions o;
  o.prefix = net.prefix();
  o.env = {{"ZOLVA_BIND", zt::TestNet::ADDRESS}};
  o.wait_ready = false;
  zt::Server srv(o);
  const std::string at = std::string(zt::TestNet::ADDRESS) + ":" + std::to_string(srv.port);
  ASSERT_TRUE(wait_for_log(srv, "listening on " + at + "\n", 20000)) << srv.log();
  EXPECT_NE(srv.log().find("Warning: ZOLVA_AUTH=off turns sign-in off: every program on this computer, and every "
                           "computer that reaches " + at + ", can use the whole API without a password.\n"),
            std::string::npos)
      << srv.log();
}

}  // namespace

// An app token that no request could present, or that the gate would pass
// over, stops the start: one line on standard error names the variable and
// what it must be, and no port is ever opened. A sound one starts the server.
TEST(Startup, AnAppTokenNoRequestCanPresentStopsTheStart) {
  const std::string line =
      "ZOLVA_APP_TOKEN must be 32 to 200 characters of letters, digits and punctuation, without blanks, double "
      "quotes, commas, semicolons or backslashes; the server did not start.\n";
  // Lengths 31 and 201 lie just outside the range, 32 and 200 on its ends. The tokens with a
  // forbidden character are 41 or 42 bytes long, so their length cannot be the cause. The
  // exclamation mark and the tilde are the first and last printable ASCII characters after the
  // blank.
  const struct {
    const char* name;
    std::string token;
    bool starts;
  } cases[] = {
      {"twenty characters", "secret-app-token-123", false},
      {"31 characters", std::string(31, 'k'), false},
      {"a blank in front", " " + std::string(40, 'k'), false},
      {"a semicolon", std::string(20, 'k') + ";" + std::string(20, 'k'), false},
      {"a double quote", std::string(20, 'k') + "\"" + std::string(20, 'k'), false},
      {"a comma", std::string(20, 'k') + "," + std::string(20, 'k'), false},
      {"a backslash", std::string(20, 'k') + "\\" + std::string(20, 'k'), false},
      {"a byte past ASCII", std::string(20, 'k') + "\xC3\xA9" + std::string(20, 'k'), false},
      {"201 characters", std::string(201, 'k'), false},
      {"32 characters", std::string(32, 'k'), true},
      {"200 characters of punctuation", std::string(100, '!') + std::string(100, '~'), true},
  };
  for (const auto& c : cases) {
    zt::ServerOptions o;
    o.env = {{"ZOLVA_APP_TOKEN", c.token}};
    o.wait_ready = false;
    zt::Server srv(o);
    if (c.starts) {
      ASSERT_TRUE(wait_for_log(srv, "listening on", 5000)) << c.name << srv.log();
      EXPECT_EQ(srv.log().find("ZOLVA_APP_TOKEN"), std::string::npos) << c.name;
      // The token is required even where the harness has switched sign-in off.
      EXPECT_EQ(srv.get("/api/status").status, 401) << c.name;
      EXPECT_EQ(srv.get("/api/status", {{"x-zolva-token", c.token}}).status, 200) << c.name;
      continue;
    }
    EXPECT_EQ(srv.wait_exit(10000), 1) << c.name;
    // Compared as a whole: the complaint must be the only output, so neither a listening line nor
    // the token itself may appear.
    EXPECT_EQ(srv.log(), line) << c.name;
    EXPECT_NE(zt::http(srv.port, "GET", "/api/status", "", {}, 2000).status, 200) << c.name;
  }
}

// The root warning reaches the start-up output exactly when the server's user
// is root (the tests' own user here), once, before the listening line.
TEST(Startup, WarnsOfRootOnlyWhenRunAsRoot) {
  zt::Server srv;
  ASSERT_TRUE(wait_for_log(srv, "listening on", 5000)) << srv.log();
  // One copy of the output, so that the offsets compared below belong to the same text.
  const std::string log = srv.log();
  const size_t at = log.find("Warning: this server runs as root");
  if (geteuid() != 0) {
    EXPECT_EQ(at, std::string::npos) << log;
    return;
  }
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(at, log.rfind("Warning: this server runs as root")) << log;
  EXPECT_LT(at, log.find("listening on")) << log;
}
