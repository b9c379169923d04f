// Start-up of zolva-server: the tool runner hand-over, process preparation,
// keys and the model registry, then the listener and its accept loop.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "runtime/net.h"
#include "runtime/sanitizers.h"
#include "runtime/tool.h"
#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/install/install.h"
#include "server/llm/llm.h"
#include "server/phone/phone.h"
#include "server/startup.h"

using namespace zcurl;

namespace {

void model_health_thread() {
  try {
    model_health_loop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "model health: %s\n", e.what());
  } catch (...) {
  }
}

}  // namespace

// Routes whose model the provider reported gone stay blocked across restarts
// until their block ends. A file that is not JSON counts as missing.
void restore_model_blocks() {
  // One entry per gone model: a larger file is not ours and counts as missing.
  constexpr size_t kMaxHealthFile = 4u << 20;
  // Blocks are set for a day; one that ends later than that from now (a
  // minute of clock slack aside) was not set by this server and is dropped
  // rather than keeping a route blocked for good.
  constexpr int64_t kLongestBlockMs = 86400000 + 60000;
  auto text = read_small(data_path("model_health.json"), kMaxHealthFile);
  if (!text) return;
  const std::optional<Json> doc = try_parse_json(*text);
  if (!doc || !doc->is_object()) return;
  const int64_t now = now_ms();
  std::lock_guard<std::mutex> lock(g_dead_mu);
  for (const auto& [id, entry] : doc->as_object()) {
    int64_t until = 0;
    if (const Json* u = entry.get("until"); u && u->is_number()) {
      // Compared as a double first, so that no stored value reaches an
      // undefined conversion.
      const double d = u->as_number();
      if (d > static_cast<double>(now) && d <= static_cast<double>(now + kLongestBlockMs))
        until = static_cast<int64_t>(d);
    }
    if (until <= now) continue;
    std::string reason = get_string(entry, "reason");
    g_dead[id] = {until, reason};
    block_route(id, until, reason + " (skipped for 24 h)");
  }
}

std::string root_warning(uid_t euid) {
  if (euid != 0) return "";
  return "Warning: this server runs as root, so its sandboxed commands and boxes run as root too, without "
         "capabilities: they can read every file root may read that a box does not hide (such as /etc/shadow). "
         "Run the server as your own user.";
}

int parse_port(const char* text) {
  if (!text || !*text) return 4173;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || n < 1 || n > 65535) return 4173;
  return static_cast<int>(n);
}

VEVAZIZOV_START_PATH int server_main(int argc, char** argv) {
  // The hooks come first: a tool run reaches the network only through them.
  vevazizov::http_ex_hook() = vevazizov_http_ex;
  vevazizov::http_hook() = vevazizov_http_plain;
  int tool_code = vevazizov::maybe_tool(argc, argv);
  if (tool_code >= 0) {
#if !defined(ZOLVA_ASAN) && !defined(ZOLVA_TSAN)
    // A tool run ends here without the exit-time destructors of the server's
    // globals (its registries, maps and locks, none of which a tool used):
    // running them touched a page of code per global, a fifth of the page
    // faults of a short tool run. The tool's own output is flushed first.
    // Sanitizer builds take the ordinary exit, where their leak check runs.
    std::fflush(nullptr);
    std::_Exit(tool_code);
#endif
    return tool_code;
  }

  // A token no request can present would leave the API locked to all but
  // the engine, and one the gate ignored would leave it open: either way
  // whoever set it meant something else, so the server does not start.
  if (const std::string bad = app_token_problem(std::getenv("ZOLVA_APP_TOKEN")); !bad.empty()) {
    std::fprintf(stderr, "%s\n", bad.c_str());
    return 1;
  }

  // A tool run opens the libraries it needs when it first needs them; the
  // server opens all of them now, before any thread, and refuses to start
  // without one.
  if (std::string missing; !load_server_libraries(missing)) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 1;
  }
  install_shutdown_hook();
  signal(SIGPIPE, SIG_IGN);
  // Each connection holds a descriptor; the usual soft limit of 1,024 would
  // let a crowd of slow clients take every one of them.
  raise_open_file_limit();
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    std::fputs("Could not initialize libcurl.\n", stderr);
    return 1;
  }
  install_crash_log();

  load_gateway_credentials();
  load_key_file();
  build_registry();
  restore_model_blocks();
  std::thread(model_health_thread).detach();
  lib_tools_path_refresh();
  lib_sweep_staging();
  end_left_box_nets();

  const int port = parse_port(std::getenv("PORT"));
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) {
    std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
    return 1;
  }
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const char* bind_env = std::getenv("ZOLVA_BIND");
  const std::string bind_text = bind_env && *bind_env ? bind_env : "0.0.0.0";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A text that is not a dotted IPv4 address binds every interface.
  if (inet_pton(AF_INET, bind_text.c_str(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool bound = false;
  int bind_err = 0;
  for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bound = true;
      break;
    }
    bind_err = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!bound) {
    std::fprintf(stderr, "bind port %d: %s\n", port, std::strerror(bind_err));
    close(ls);
    return 1;
  }
  if (listen(ls, listen_backlog()) != 0) {
    std::fprintf(stderr, "listen: %s\n", std::strerror(errno));
    close(ls);
    return 1;
  }
  // With sign-in off (and no app token, which would still be required) the
  // API has no gate at all; whoever set that should read so in the log.
  if (app_token().empty() && auth_disabled()) {
    std::string also;
    if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127)
      also = ", and every computer that reaches " + bind_text + ":" + std::to_string(port) + ",";
    std::fprintf(stderr,
                 "Warning: ZOLVA_AUTH=off turns sign-in off: every program on this computer%s can use the whole API "
                 "without a password.\n",
                 also.c_str());
  }
  if (const std::string root = root_warning(geteuid()); !root.empty()) std::fprintf(stderr, "%s\n", root.c_str());
  std::printf("Z.O.L.V.A AI backend listening on %s:%d\n", bind_text.c_str(), port);
  std::fflush(stdout);

  phone_boot();

  accept_loop(conn_limit_create(connection_cap()), ls);
}
