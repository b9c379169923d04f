// Fuzzes the readers of the server's own data folder: each stored file kind
// is the fuzzer's bytes, read back as the server reads it at start or on
// demand, and then used as the server uses it, so that a number no writer of
// ours would store (a sequence number of 1e19, 2e9 rounds, a count past the
// 64-bit range) shows as overflow under the sanitizers or as an input that
// runs for ever.
//
// The input is a kind byte, then the file's bytes:
//   0  .zolva_auth.json, then one sign-in with "secret1" through the real
//      request reader (a right password with the record's own rounds, or a
//      wrong one)
//   1  .zolva_sessions, then the gate asked about a cookie whose session is in
//      the table or not
//   2  a session's run file, then the next event, a step and a route turn as
//      the turn loop takes them, a save and both views
//   3  zolva_data/usage.json, then one more call counted and the report
//   4  .zolva_phone.json, then a save of what was read
//   5  model_health.json, the restored blocks of gone models
// Anything above 5 picks kind % 6.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/http/http.h"
#include "server/phone/phone.h"
#include "server/startup.h"
#include "server/web/web.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int kKinds = 6;
const char kRunId[] = "a0123456789";
// A session token of the right length whose hash the input may hold.
const char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "stored fuzz: %s\n", why.c_str());
  std::abort();
}

const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    struct stat shm;
    const char* base = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = std::string(base) + "/zolva-stored-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot make the data folder");
    setenv("ZOLVA_DATA_DIR", pattern.c_str(), 1);
    for (const char* name : {"ZOLVA_AUTH", "ZOLVA_PASSWORD", "ZOLVA_APP_TOKEN", "ZOLVA_PHONE_PORT"}) unsetenv(name);
    std::string missing;
    if (!load_server_libraries(missing)) fail("libraries: " + missing);
    signal(SIGPIPE, SIG_IGN);
    mkdir((pattern + "/zolva_data").c_str(), 0700);
    mkdir((pattern + "/.zolva_engine").c_str(), 0700);
    mkdir((pattern + "/.zolva_engine/runs").c_str(), 0700);
    return pattern;
  }();
  return dir;
}

void put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "we");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    fail("cannot write " + path);
}

// One sign-in through the request reader, answered on this thread: the request
// waits whole in a socket pair and the answer fits in its buffer.
void sign_in() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair failed");
  const std::string body = "{\"password\":\"secret1\"}";
  const std::string request = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nX-Zolva-Client: fuzz\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (send(fds[0], request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    fail("cannot send the sign-in");
  shutdown(fds[0], SHUT_WR);
  reset_connection_state();
  handle_client(fds[1]);
  char buf[4096];
  std::string got;
  for (ssize_t n; (n = recv(fds[0], buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (got.rfind("HTTP/1.1 ", 0) != 0) fail("no answer to the sign-in");
  // Refused before the sign-in route, the input would test nothing.
  if (got.rfind("HTTP/1.1 403", 0) == 0) fail("the sign-in was refused before its route");
}

void use_auth(bool sessions) {
  {
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    g_auth = AuthState{};
  }
  if (!sessions) return sign_in();
  HttpRequest req;
  req.method = "GET";
  req.path = "/api/status";
  req.headers["cookie"] = std::string("zolva_session=") + kToken;
  auth_ok(req);
  std::lock_guard<std::mutex> lock(g_auth_mutex);
  // The next session is saved beside what was read.
  new_session_locked();
}

void use_run_file() {
  eng::SessionPtr s = eng::load_session(kRunId);
  if (!s) return;
  JsonObject e;
  e["type"] = "note";
  eng::push(*s, std::move(e));
  {
    std::lock_guard<std::mutex> lock(s->mu);
    // As the turn loop counts a step and a tool call and turns to the next
    // of its candidate routes.
    s->steps += 1;
    s->tools += 1;
    const int n = 4;
    for (int i = 0; i < n; ++i) (void)(((s->pref + i) % n + n) % n);
    s->pref = ((s->pref + 1) % n + n) % n;
    s->ms += 1000;
    (void)(s->next_seq - 1);
  }
  eng::save(*s);
  eng::meta_json(*s);
  eng::session_view(*s, 0, 400);
}

void use_phone() {
  std::lock_guard<std::mutex> lock(g_phone_mu);
  g_phone = PhoneState{};
  phone_load_locked();
  phone_save_locked();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const std::string& dir = folder();
  const int kind = data[0] % kKinds;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (kind) {
    case 0:
      put(dir + "/.zolva_auth.json", bytes);
      unlink((dir + "/.zolva_sessions").c_str());
      use_auth(false);
      break;
    case 1:
      put(dir + "/.zolva_auth.json",
          "{\"hash\":\"" + std::string(64, 'a') + "\",\"iter\":1,\"salt\":\"00112233445566778899aabbccddeeff\"}\n");
      put(dir + "/.zolva_sessions", bytes);
      use_auth(true);
      break;
    case 2:
      put(dir + "/.zolva_engine/runs/" + std::string(kRunId) + ".json", bytes);
      use_run_file();
      break;
    case 3:
      put(dir + "/zolva_data/usage.json", bytes);
      usage_forget();
      usage_record("fuzz", false, 429, "HTTP 429", 12);
      usage_report();
      break;
    case 4:
      put(dir + "/.zolva_phone.json", bytes);
      use_phone();
      break;
    default:
      put(dir + "/model_health.json", bytes);
      restore_model_blocks();
      break;
  }
  return 0;
}
