// The phone listener (its own port, local-network peers only), the gate that
// decides what a phone connection may do, and pairing with the one-time code.
#include "server/phone/phone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"

namespace {

constexpr int kPollMs = 500;
constexpr int kBindAttempts = 16;
constexpr int kBindPauseMs = 250;
// Each connection is a thread; a flood from the local network must not be
// able to exhaust threads and take the whole server down with it.
constexpr int kMaxConnections = 256;
constexpr size_t kMaxDevices = 10;
constexpr int64_t kWrongWindowMs = 600000;
constexpr size_t kWrongLimit = 10;
constexpr int kWrongPerCode = 5;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// A fuzzing build (never a release) answers a wrong code at once.
constexpr int kWrongPauseMs = 0;
#else
constexpr int kWrongPauseMs = 700;
#endif
constexpr int64_t kLastSeenSaveMs = 600000;

// Shared by every listener generation: connections of a replaced listener
// still hold their threads.
ConnLimit* phone_conn_limit() {
  static ConnLimit* limit = conn_limit_create(std::min(kMaxConnections, connection_cap()));
  return limit;
}

// Failures of one listener generation. Stored only while that generation is
// current: a failure of a listener the user has already replaced is old news.
void listener_report(int generation, const std::string& message) {
  std::lock_guard<std::mutex> lk(g_phone_mu);
  if (g_phone_gen.load() == generation) {
    g_phone.listening = false;
    g_phone.error = message;
  }
  std::fprintf(stderr, "Phone access: %s\n", message.c_str());
  std::fflush(stderr);
}

void accept_one(int listener) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors or memory the socket stays readable: pause instead
    // of spinning on it.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  bool ok = peer.ss_family == AF_INET &&
            phone_peer_allowed(ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr));
  if (!ok) {
    close(fd);
    return;
  }
  serve_connection(phone_conn_limit(), fd, true);
}

void listen_loop(int generation, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    listener_report(generation, "Could not open a network socket.");
    return;
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool bound = false;
  for (int i = 0; i < kBindAttempts && !bound; ++i) {
    if (g_phone_gen.load() != generation) break;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bound = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kBindPauseMs));
    }
  }
  if (!bound || listen(s, listen_backlog()) != 0) {
    close(s);
    listener_report(generation, "Port " + std::to_string(port) +
                                    " is in use (is another Z.O.L.V.A AI on this computer already "
                                    "letting phones connect?).");
    return;
  }
  defer_accept(s);
  {
    std::lock_guard<std::mutex> lk(g_phone_mu);
    if (g_phone_gen.load() == generation) {
      g_phone.listening = true;
      g_phone.error.clear();
    }
  }
  std::printf("Phone access: listening on port %d (private networks only, paired phones only)\n", port);
  std::fflush(stdout);
  while (g_phone_gen.load() == generation) {
    // Every place held by a connection already pushed out and still ending:
    // newcomers wait in the listen queue, as on the main listener.
    if (!conn_limit_wait_room(phone_conn_limit(), kPollMs)) continue;
    pollfd pfd{s, POLLIN, 0};
    int n = poll(&pfd, 1, kPollMs);
    if (n <= 0) continue;
    accept_one(s);
  }
  // listening and error now belong to the newer generation; leave them alone.
  close(s);
}

// Whether the body is declared JSON: "application/json", any parameters
// after a ";" aside.
bool json_content_type(const HttpRequest& request) {
  auto it = request.headers.find("content-type");
  if (it == request.headers.end()) return false;
  const std::string type = lower_copy(trim(it->second.substr(0, it->second.find(';'))));
  return type == "application/json";
}

// The answer to POST "/api/phone/pair" on the phone listener.
void pair_phone(int sock, const HttpRequest& request) {
  // A web page may send a form or text/plain POST anywhere without asking
  // first; a JSON body makes the browser ask (a preflight this server never
  // grants), so no page the user visits can guess codes for it.
  if (!json_content_type(request)) {
    send_error(sock, 415, "Send the pairing code as JSON (Content-Type: application/json).");
    return;
  }
  std::optional<Json> body = parse_request_json(request, sock);
  if (!body) return;
  const std::string code = trim(get_string(*body, "code", ""));
  const std::string name = phone_clean_name(get_string(*body, "name", ""));
  const std::string peer = peer_address(sock);

  std::unique_lock<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  PhoneState& p = g_phone;
  const int64_t now = now_ms();
  if (p.wrong_times.blocked(peer, now, kWrongWindowMs, kWrongLimit)) {
    lk.unlock();
    send_error(sock, 429, "Too many wrong codes. Wait 10 minutes, then make a new code on the computer.");
    return;
  }
  auto tries = p.wrong_tries.find(peer);
  if (p.code.empty() || now >= p.code_expiry || (tries != p.wrong_tries.end() && tries->second >= kWrongPerCode)) {
    lk.unlock();
    send_error(sock, 410, "No pairing code is active. On the computer, open Settings > Phone and make a new code.");
    return;
  }
  if (code.size() == p.code.size() && same_secret(code, p.code)) {
    if (p.devices.size() >= kMaxDevices) {
      lk.unlock();
      send_error(sock, 409, "10 phones are already paired. Remove one on the computer first.");
      return;
    }
    const std::string token = random_hex(32);
    PhoneDevice dev;
    dev.id = random_hex(6);
    dev.name = name;
    dev.hash = sha256_hex(token);
    dev.created = dev.last_seen = now;
    const std::string id = dev.id;
    p.devices.push_back(std::move(dev));
    if (!phone_save_locked()) {
      // A pairing that is not on disk would end at the next restart; the code
      // stays valid so the phone can try again once there is space.
      p.devices.pop_back();
      lk.unlock();
      send_error(sock, 500, "The computer could not save this pairing (is its disk full?). Try again later.");
      return;
    }
    p.code.clear();
    p.code_expiry = 0;
    p.wrong_tries.clear();
    lk.unlock();
    std::printf("Phone access: paired \"%s\"\n", name.c_str());
    std::fflush(stdout);
    Json o;
    o["token"] = token;
    o["device_id"] = id;
    o["computer"] = phone_computer_name();
    send_json(sock, 200, o);
    return;
  }
  p.wrong_times.add(peer, now, kWrongWindowMs);
  // The map holds at most one entry per sender that guessed against this
  // code; the per-sender block above keeps each sender's share small.
  ++p.wrong_tries[peer];
  lk.unlock();
  // Slows guessing down without holding the store for everyone else.
  std::this_thread::sleep_for(std::chrono::milliseconds(kWrongPauseMs));
  send_error(sock, 401, "Wrong code. Check the 8 digits shown on the computer.");
}

}  // namespace

bool phone_feature_off() {
  const char* phone = getenv("ZOLVA_PHONE");
  const char* android = getenv("ZOLVA_ANDROID");
  return (phone && std::string(phone) == "off") || (android && std::string(android) == "1");
}

void phone_boot() {
  if (phone_feature_off()) return;
  std::lock_guard<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  if (g_phone.enabled) phone_apply_locked();
}

void phone_listen(int generation, int port) {
  try {
    listen_loop(generation, port);
  } catch (const std::exception& e) {
    listener_report(generation, std::string("The phone listener stopped: ") + e.what());
  } catch (...) {
    listener_report(generation, "The phone listener stopped.");
  }
}

PhoneDevice* phone_device_locked(const HttpRequest& request) {
  for (const std::string& token : request_tokens(request)) {
    const std::string hash = sha256_hex(token);
    PhoneDevice* found = nullptr;
    // Every device is compared, also after a match, so the time taken does
    // not tell which device (or how many) exist.
    for (PhoneDevice& d : g_phone.devices)
      if (same_secret(hash, d.hash) && !found) found = &d;
    if (found) return found;
  }
  return nullptr;
}

bool phone_token_ok(const HttpRequest& request) {
  if (phone_feature_off()) return false;
  std::lock_guard<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  if (!g_phone.enabled) return false;
  PhoneDevice* d = phone_device_locked(request);
  if (!d) return false;
  const int64_t now = now_ms();
  d->last_seen = now;
  // Every phone request would otherwise rewrite the file.
  if (now - g_phone.last_seen_saved > kLastSeenSaveMs) {
    g_phone.last_seen_saved = now;
    phone_save_locked();
  }
  return true;
}

bool phone_remote_gate(int sock, const HttpRequest& request) {
  if (!t_remote) return false;
  const std::string& path = request.path;
  if (path == "/api/auth/logout") {
    bool saved = true;
    {
      std::lock_guard<std::mutex> lk(g_phone_mu);
      phone_load_locked();
      if (PhoneDevice* d = phone_device_locked(request)) {
        const std::string id = d->id;
        std::vector<PhoneDevice> before = g_phone.devices;
        std::erase_if(g_phone.devices, [&id](const PhoneDevice& x) { return x.id == id; });
        // Removed only in memory, the phone would be paired again after a
        // restart while it believes it signed out.
        saved = phone_save_locked();
        if (!saved) g_phone.devices = std::move(before);
      }
    }
    if (!saved) {
      send_error(sock, 500, "The computer could not save the sign-out (is its disk full?). Try again later.");
      return true;
    }
    Json o;
    o["ok"] = true;
    send_json(sock, 200, o);
    return true;
  }
  if (path == "/api/phone/pair") {
    if (request.method != "POST") {
      send_error(sock, 405, "Use POST.");
    } else {
      pair_phone(sock, request);
    }
    return true;
  }
  if (path == "/api/auth/state") {
    Json o;
    o["enabled"] = true;
    o["setup"] = false;
    o["pairing"] = true;
    o["ok"] = phone_token_ok(request);
    o["computer"] = phone_computer_name();
    send_json(sock, 200, o);
    return true;
  }
  if (path.rfind("/api/auth/", 0) == 0) {
    send_error(sock, 403, "Pair this phone from the computer instead (Settings > Phone).");
    return true;
  }
  if (!phone_token_ok(request)) {
    Json o = error_json("This phone is not paired with this computer, or it was removed. Pair it again.");
    o["auth"] = true;
    o["pairing"] = true;
    send_json(sock, 401, o);
    return true;
  }
  if (path.rfind("/api/phone", 0) == 0 || path == "/api/update/download") {
    send_error(sock, 403, "This works only on the computer itself.");
    return true;
  }
  return false;
}
