// Password login and sessions: the stored password, the session table, the
// failed-sign-in throttle, the "/api/auth/" routes and the session cookie.
#include "server/auth/auth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"

AuthState g_auth;
std::mutex g_auth_mutex;

namespace {

constexpr size_t kPasswordMin = 6;
constexpr size_t kPasswordMax = 200;
constexpr int kCookieMaxAge = 2592000;  // seconds: the session lifetime
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// A fuzzing build (never a release) answers a wrong password at once and
// derives a new one with a single round, so that an input takes milliseconds
// instead of seconds; everything else runs as it does here.
constexpr auto kWrongPasswordPause = std::chrono::milliseconds(0);
constexpr int kNewPasswordIterations = 1;
// A stored record may hold a few rounds, so that the fuzzer's own records
// still derive; more read as damaged there, which keeps every input cheap.
constexpr int kMaxStoredIterations = 64;
#else
constexpr auto kWrongPasswordPause = std::chrono::milliseconds(700);
constexpr int kNewPasswordIterations = kPasswordIterations;
// No password this server sets has more rounds. A record with more is not
// ours: derived, 2e9 rounds would run for a quarter of an hour per try.
constexpr int kMaxStoredIterations = kPasswordIterations;
#endif
// What set_password writes: random_hex(16) and a 32-byte key in hex.
constexpr size_t kSaltChars = 32;
constexpr size_t kHashChars = 64;
// A record that keeps changing while a sign-in derives (a password change
// per derivation) gets this many fresh tries before the sign-in gives up.
constexpr int kDeriveTries = 3;
// Our own files; anything larger is not ours and reads as absent.
constexpr size_t kAuthFileMax = 1 << 20;
constexpr size_t kSessionsFileMax = 64u << 20;

const char kAuthFile[] = ".zolva_auth.json";
const char kSessionsFile[] = ".zolva_sessions";

const char kTooManyWrong[] = "Too many wrong passwords. Wait 10 minutes.";
const char kSessionNotSaved[] =
    "Could not save the sign-in on the server (is its disk full?). Free some space and sign in again.";

// Characters as a person counts them: UTF-8 continuation bytes do not start one.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool acceptable_password(const std::string& p) {
  size_t n = char_count(p);
  return n >= kPasswordMin && n <= kPasswordMax;
}

struct PasswordRecord {
  std::string salt, hash;
  int iter = 0;
  bool operator==(const PasswordRecord&) const = default;
};

// Whether a record can match a password at all: the shape this server
// writes. Anything else (no or too many rounds, a salt or hash of another
// length) is damaged and matches nothing, without a derivation.
bool usable_record(const PasswordRecord& r) {
  return r.iter >= 1 && r.iter <= kMaxStoredIterations && r.salt.size() == kSaltChars &&
         r.hash.size() == kHashChars;
}

PasswordRecord record_in_force_locked() { return {g_auth.salt, g_auth.hash, g_auth.iter}; }

PasswordRecord make_record(const std::string& password) {
  PasswordRecord r;
  r.salt = random_hex(16);
  r.iter = kNewPasswordIterations;
  r.hash = pbkdf2_hex(password, r.salt, r.iter);
  return r;
}

bool save_record(const PasswordRecord& r) {
  Json o{JsonObject{}};
  o["hash"] = r.hash;
  o["iter"] = r.iter;
  o["salt"] = r.salt;
  return write_file_private(data_path(kAuthFile), dump_json(o) + "\n");
}

void adopt_record_locked(const PasswordRecord& r) {
  g_auth.salt = r.salt;
  g_auth.hash = r.hash;
  g_auth.iter = r.iter;
}

bool matches(const std::string& password, const PasswordRecord& r) {
  if (r.hash.empty() || !usable_record(r)) return false;
  return same_secret(pbkdf2_hex(password, r.salt, r.iter), r.hash);
}

// Checks the password against the record in force with g_auth_mutex released
// during the derivation: the gate of every other request takes that mutex, and
// a derivation must never hold them up. The lock is held again on return, and
// the answer is about the record still in force then: when another request
// changed it meanwhile, the check runs again on the new one. `seen` gets the
// record the answer is about.
bool password_matches_unlocked(std::unique_lock<std::mutex>& lock, const std::string& password,
                               PasswordRecord& seen) {
  for (int i = 0; i < kDeriveTries; ++i) {
    seen = record_in_force_locked();
    if (!usable_record(seen)) return false;
    lock.unlock();
    const bool ok = matches(password, seen);
    lock.lock();
    if (record_in_force_locked() == seen) return ok;
  }
  return false;
}

// Stores a record made outside the lock; false (nothing changed) when the
// file could not be written.
bool adopt_new_record_locked(const PasswordRecord& r) {
  if (!save_record(r)) return false;
  adopt_record_locked(r);
  return true;
}

void load_password_file_locked() {
  auto text = read_small(data_path(kAuthFile), kAuthFileMax);
  if (!text) return;
  const std::optional<Json> doc = try_parse_json(*text);
  // A damaged file counts as no password, so setup or ZOLVA_PASSWORD can
  // replace it.
  if (!doc) return;
  g_auth.salt = get_string(*doc, "salt");
  g_auth.hash = get_string(*doc, "hash");
  const Json* iter = doc->get("iter");
  g_auth.iter = 0;
  if (iter && iter->is_number()) {
    // Rounds beyond what this server writes read as none (the record then
    // matches no password), and the conversion stays defined.
    const double n = iter->as_number();
    if (n >= 1 && n <= kMaxStoredIterations) g_auth.iter = static_cast<int>(n);
  }
}

void load_sessions_file_locked(int64_t now) {
  auto text = read_small(data_path(kSessionsFile), kSessionsFileMax);
  if (!text) return;
  std::istringstream in(*text);
  std::string key;
  long long expiry = 0;
  while (in >> key >> expiry) {
    if (expiry <= now) continue;
    auto [it, fresh] = g_auth.sessions.emplace(key, expiry);
    if (!fresh && it->second < expiry) it->second = expiry;
  }
}

}  // namespace

void auth_load_locked() {
  if (g_auth.loaded) return;
  g_auth.loaded = true;
  load_password_file_locked();
  load_sessions_file_locked(now_ms());

  const char* preset = std::getenv("ZOLVA_PASSWORD");
  if (g_auth.hash.empty() && preset && char_count(preset) >= kPasswordMin) {
    // The variable is the source of this password and is read again at every
    // start, so it holds in memory even when the file cannot be written.
    PasswordRecord r = make_record(preset);
    if (!save_record(r))
      std::fprintf(stderr, "Could not save the password from ZOLVA_PASSWORD in %s.\n", kAuthFile);
    adopt_record_locked(r);
  }
}

bool set_password_locked(const std::string& password) {
  // Save first: a password that is not on disk would silently revert at the
  // next start, and the old one must stay in force when the save fails.
  return adopt_new_record_locked(make_record(password));
}

bool save_sessions_locked() {
  std::string text;
  text.reserve(g_auth.sessions.size() * 80);
  for (const auto& [key, expiry] : g_auth.sessions) {
    text += key;
    text += ' ';
    text += std::to_string(expiry);
    text += '\n';
  }
  if (write_file_private(data_path(kSessionsFile), text)) return true;
  // The table still holds in memory for the life of the process.
  std::fprintf(stderr, "Could not save the sign-in sessions in %s.\n", kSessionsFile);
  return false;
}

namespace {

std::string add_session_locked() {
  std::string token = random_hex(32);
  g_auth.sessions[sha256_hex(token)] = now_ms() + kSessionLifetimeMs;
  return token;
}

}  // namespace

std::string new_session_locked() {
  std::string token = add_session_locked();
  if (save_sessions_locked()) return token;
  // A session that is not on disk would end at the next restart although the
  // sign-in answered ok; the table stays as the file has it.
  g_auth.sessions.erase(sha256_hex(token));
  return "";
}

bool PeerFailures::blocked(const std::string& peer, int64_t now, int64_t window, size_t limit) {
  auto it = by_peer.find(peer);
  if (it == by_peer.end()) return false;
  std::erase_if(it->second, [&](int64_t t) { return t < now - window; });
  if (it->second.empty()) {
    by_peer.erase(it);
    return false;
  }
  return it->second.size() >= limit;
}

void PeerFailures::add(const std::string& peer, int64_t now, int64_t window) {
  constexpr size_t kSweepAbove = 1024;
  if (by_peer.size() >= kSweepAbove && !by_peer.count(peer)) {
    for (auto it = by_peer.begin(); it != by_peer.end();) {
      std::erase_if(it->second, [&](int64_t t) { return t < now - window; });
      it = it->second.empty() ? by_peer.erase(it) : std::next(it);
    }
  }
  by_peer[peer].push_back(now);
}

void PeerFailures::remove(const std::string& peer, int64_t at) {
  auto it = by_peer.find(peer);
  if (it == by_peer.end()) return;
  auto hit = std::find(it->second.begin(), it->second.end(), at);
  if (hit != it->second.end()) it->second.erase(hit);
  if (it->second.empty()) by_peer.erase(it);
}

size_t PeerFailures::count(const std::string& peer) const {
  auto it = by_peer.find(peer);
  return it == by_peer.end() ? 0 : it->second.size();
}

bool login_throttled_at_locked(const std::string& peer, int64_t now_ms) {
  return g_auth.failures.blocked(peer, now_ms, kLoginWindowMs, kLoginMaxFailures);
}

bool login_throttled_locked(const std::string& peer) { return login_throttled_at_locked(peer, now_ms()); }

std::string session_cookie(const HttpRequest& req, const std::string& token) {
  std::string c = "zolva_session=" + token + "; Path=/; Max-Age=";
  c += token.empty() ? "0" : std::to_string(kCookieMaxAge);
  c += "; HttpOnly";
  auto it = req.headers.find("x-forwarded-proto");
  if (it != req.headers.end() && lower_copy(it->second).find("https") != std::string::npos)
    c += "; Secure; SameSite=None; Partitioned";
  else
    c += "; SameSite=Lax";
  return c;
}

void send_session(int fd, const HttpRequest& req, const std::string& token) {
  Json o{JsonObject{}};
  o["token"] = token;
  std::string body = dump_json(o);
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  head += std::to_string(body.size());
  head += "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  head += "Set-Cookie: " + session_cookie(req, token) + "\r\n\r\n";
  if (send_all(fd, head)) send_all(fd, body);
}

bool loopback_address(const sockaddr* addr, socklen_t len) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    auto* a = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool setup_allowed(int fd, const HttpRequest& req) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  if (!loopback_address(reinterpret_cast<sockaddr*>(&peer), len)) return false;
  // A proxy on this computer makes every peer look local; what it forwards
  // comes from elsewhere.
  for (const char* h : {"x-forwarded-for", "forwarded", "x-real-ip"})
    if (req.headers.count(h)) return false;
  return true;
}

void handle_auth(int fd, const HttpRequest& req) {
  if (req.path == "/api/auth/state") {
    Json o{JsonObject{}};
    if (!app_token().empty()) {
      o["enabled"] = false;
      o["setup"] = false;
      o["ok"] = app_token_ok(req);
    } else if (auth_disabled()) {
      o["enabled"] = false;
      o["setup"] = false;
      o["ok"] = true;
    } else {
      bool has_password;
      {
        std::lock_guard<std::mutex> lock(g_auth_mutex);
        auth_load_locked();
        has_password = !g_auth.hash.empty();
      }
      // auth_ok takes the mutex itself, so it is called only after release.
      o["enabled"] = true;
      o["setup"] = !has_password;
      o["ok"] = has_password && auth_ok(req);
    }
    send_json(fd, 200, o);
    return;
  }
  if (!app_token().empty()) {
    send_error(fd, 403, "This copy is protected by its app; passwords are not used.");
    return;
  }
  if (req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return;
  }
  std::optional<Json> body = parse_request_json(req, fd);
  if (!body) return;
  const std::string password = get_string(*body, "password");

  if (req.path == "/api/auth/setup") {
    std::unique_lock<std::mutex> lock(g_auth_mutex);
    auth_load_locked();
    if (!g_auth.hash.empty()) {
      send_error(fd, 409, "A password is already set. Sign in instead.");
      return;
    }
    if (!setup_allowed(fd, req)) {
      send_error(fd, 403,
                      "For safety, the first password can only be created on the computer that "
                      "runs Z.O.L.V.A AI. Open it there, or start the server with ZOLVA_PASSWORD "
                      "set.");
      return;
    }
    if (!acceptable_password(password)) {
      send_error(fd, 400, "Choose a password with at least 6 characters.");
      return;
    }
    // The derivation runs without the mutex that every request's gate takes;
    // a setup that finished meanwhile has won, and this one is too late.
    lock.unlock();
    const PasswordRecord fresh = make_record(password);
    lock.lock();
    if (!g_auth.hash.empty()) {
      send_error(fd, 409, "A password is already set. Sign in instead.");
      return;
    }
    // The session is saved before the password: a password in force whose
    // first session failed to save would leave this screen signed out with
    // setup already closed. When the password then fails, the saved session
    // is one whose token nobody was given.
    const std::string token = new_session_locked();
    if (token.empty()) {
      send_error(fd, 500, kSessionNotSaved);
    } else if (!adopt_new_record_locked(fresh)) {
      g_auth.sessions.erase(sha256_hex(token));
      save_sessions_locked();
      send_error(fd, 500, "Could not save the password on the server.");
    } else {
      send_session(fd, req, token);
    }
    return;
  }

  if (req.path == "/api/auth/login") {
    std::unique_lock<std::mutex> lock(g_auth_mutex);
    auth_load_locked();
    if (g_auth.hash.empty()) {
      send_error(fd, 409, "No password yet: create one first.");
      return;
    }
    const std::string peer = sender_address(fd);
    if (login_throttled_locked(peer)) {
      send_error(fd, 429, kTooManyWrong);
      return;
    }
    // Counted before the derivation, which runs without the mutex: guesses
    // sent side by side meet the throttle as guesses in a row do. A right
    // password takes its own count back.
    const int64_t tried_at = now_ms();
    g_auth.failures.add(peer, tried_at, kLoginWindowMs);
    PasswordRecord seen;
    if (password_matches_unlocked(lock, password, seen)) {
      g_auth.failures.remove(peer, tried_at);
      const std::string token = new_session_locked();
      if (token.empty()) send_error(fd, 500, kSessionNotSaved);
      else send_session(fd, req, token);
      return;
    }
    // The pause slows guessing; it runs without the mutex so that a wrong
    // password never holds up other requests.
    lock.unlock();
    std::this_thread::sleep_for(kWrongPasswordPause);
    send_error(fd, 401, "Wrong password.");
    return;
  }

  if (!auth_ok(req)) {
    send_error(fd, 401, "Sign in first.");
    return;
  }

  if (req.path == "/api/auth/logout") {
    std::vector<std::string> tokens = request_tokens(req);
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    auth_load_locked();
    // Only the presented sessions end; other devices stay signed in.
    const std::map<std::string, int64_t> before = g_auth.sessions;
    for (const auto& t : tokens) g_auth.sessions.erase(sha256_hex(t));
    if (!save_sessions_locked()) {
      // Ended only in memory, the session would be back after a restart
      // while this browser believes it signed out; it stays as stored.
      g_auth.sessions = before;
      send_error(fd, 500,
                 "Could not save the sign-out on the server (is its disk full?). Free some space and sign out "
                 "again.");
      return;
    }
    send_session(fd, req, "");
    return;
  }

  if (req.path == "/api/auth/password") {
    const std::string new_password = get_string(*body, "new_password");
    const std::string peer = sender_address(fd);
    std::unique_lock<std::mutex> lock(g_auth_mutex);
    auth_load_locked();
    // Guessing the current password here is guessing the sign-in password, so
    // it is slowed and counted the same way (a stolen session must not make
    // it a free oracle).
    if (login_throttled_locked(peer)) {
      send_error(fd, 429, kTooManyWrong);
      return;
    }
    const int64_t tried_at = now_ms();
    g_auth.failures.add(peer, tried_at, kLoginWindowMs);
    PasswordRecord seen;
    if (!password_matches_unlocked(lock, password, seen)) {
      lock.unlock();
      std::this_thread::sleep_for(kWrongPasswordPause);
      send_error(fd, 401, "The current password is wrong.");
      return;
    }
    g_auth.failures.remove(peer, tried_at);
    if (!acceptable_password(new_password)) {
      send_error(fd, 400, "The new password needs at least 6 characters.");
      return;
    }
    lock.unlock();
    const PasswordRecord fresh = make_record(new_password);
    lock.lock();
    // A change that landed meanwhile would be lost under this one unless the
    // password given is the current one still.
    if (!(record_in_force_locked() == seen) && !password_matches_unlocked(lock, password, seen)) {
      send_error(fd, 401, "The current password is wrong.");
      return;
    }
    if (!adopt_new_record_locked(fresh)) {
      // Nothing changed: the old password and every session stay valid.
      send_error(fd, 500, "Could not save the password on the server.");
      return;
    }
    // A new password ends every other session.
    g_auth.sessions.clear();
    std::string token = add_session_locked();
    // Sessions left in the file would come back at the next start, perhaps
    // those of whoever the change was meant to lock out; without the file
    // everyone, this browser included, signs in again after a restart.
    if (!save_sessions_locked()) unlink(data_path(kSessionsFile).c_str());
    send_session(fd, req, token);
    return;
  }

  send_error(fd, 404, "Not found.");
}
