// Sign-in and access control: password login, sessions, the request gate
// (auth.cpp, gate.cpp) and the provider keys (keys.cpp).
//
// One password per data directory (a salted PBKDF2 hash in .zolva_auth.json)
// and signed-in sessions (SHA-256 of each session token with its expiry in
// .zolva_sessions). Raw session tokens are never stored or logged.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/http/http.h"

// Failed guesses (wrong passwords, wrong pairing codes) counted per sender
// address in a sliding window, so one sender's guesses never block another
// sender's right answer. Memory only; its owner's mutex guards it.
struct PeerFailures {
  std::map<std::string, std::vector<int64_t>> by_peer;
  // Drops the peer's failures older than the window (one exactly that old
  // still counts) and says whether `limit` or more remain.
  bool blocked(const std::string& peer, int64_t now, int64_t window, size_t limit);
  // Records a failure; now and then sweeps senders whose failures have all
  // aged out, so a crowd of addresses cannot grow the table for ever.
  void add(const std::string& peer, int64_t now, int64_t window);
  // Takes back one failure recorded at `at`: a guess counted before it was
  // checked that turned out right.
  void remove(const std::string& peer, int64_t at);
  size_t count(const std::string& peer) const;
};

struct AuthState {
  bool loaded = false;  // the stored files have been read in this process
  std::string salt;     // 32 hex characters; the text itself is the PBKDF2 salt
  std::string hash;     // 64 hex characters; empty while no password exists
  int iter = 0;
  std::map<std::string, int64_t> sessions;  // sha256_hex(token) -> expiry, ms since the epoch
  PeerFailures failures;                    // wrong passwords per sender, memory only
};

// Never held together with g_phone_mu.
extern AuthState g_auth;
extern std::mutex g_auth_mutex;

constexpr int kPasswordIterations = 210000;
constexpr int64_t kSessionLifetimeMs = 2592000000LL;  // 30 days
constexpr int64_t kLoginWindowMs = 600000;           // 10 minutes
constexpr size_t kLoginMaxFailures = 10;

// Serves every path under "/api/auth/"; writes exactly one response.
void handle_auth(int fd, const HttpRequest& req);

// --- the store; the caller holds g_auth_mutex for every *_locked function ---

// Reads the stored password and sessions once per process; presets the
// password from ZOLVA_PASSWORD when none is stored.
void auth_load_locked();
// Makes a new salt and hash and writes .zolva_auth.json. The password in
// memory changes only when the file was written, so a password that could not
// be saved never takes effect. Returns whether it was written.
bool set_password_locked(const std::string& password);
// Creates a session, saves the session file and returns the token; "" with
// the table unchanged when the file could not be written.
std::string new_session_locked();
// Writes .zolva_sessions from the table; false when the write failed.
bool save_sessions_locked();
// Prunes the sender's failures and says whether sign-in (and the password
// change) is blocked for it now. Each sender address counts on its own: ten
// wrong passwords from one never lock out the owner elsewhere.
bool login_throttled_locked(const std::string& peer);
bool login_throttled_at_locked(const std::string& peer, int64_t now_ms);
// Whether one of the tokens names a session that is still valid at now_ms
// (its expiry strictly later).
bool session_ok_locked(const std::vector<std::string>& tokens, int64_t now_ms);

// The whole 200 answer that sets the session cookie (clears it for an empty
// token). "x-forwarded-proto" containing "https" selects the cookie attributes
// for a page served over HTTPS by a proxy.
void send_session(int fd, const HttpRequest& req, const std::string& token);
// The Set-Cookie value send_session writes.
std::string session_cookie(const HttpRequest& req, const std::string& token);

// Whether the peer address is loopback (127.0.0.0/8, ::1, or ::ffff:127.x.y.z).
bool loopback_address(const sockaddr* addr, socklen_t len);
// Whether a new password may be created over this connection: the peer is a
// loopback address and the request carries no proxy forwarding header.
// Otherwise anyone on the network could claim a fresh server.
bool setup_allowed(int fd, const HttpRequest& req);

// --- the request gate ---

// Whether the request may pass: in-process calls always; phone connections
// only with a paired phone's token; with an app token only that token; with
// ZOLVA_AUTH=off everyone; otherwise a valid password session.
bool auth_ok(const HttpRequest& req);
// The tokens a request presents, in order: "x-zolva-token", "Bearer" of
// "authorization", every zolva_session cookie; each trimmed, and only those of
// 32 to 200 characters.
std::vector<std::string> request_tokens(const HttpRequest& req);
// ZOLVA_APP_TOKEN as set (empty when unset or empty); fixed at first use. One
// that app_token_problem refuses is kept too, so that it locks the API
// rather than leaving it open: no request can present it.
const std::string& app_token();
// Empty when ZOLVA_APP_TOKEN is unset, empty or one a request can present;
// else the one line that says what the variable must be. The server does not
// start with such a token.
std::string app_token_problem(const char* value);
// Whether one of the presented tokens equals the app token.
bool app_token_ok(const HttpRequest& req);
// True exactly when ZOLVA_AUTH is "off".
bool auth_disabled();

// --- provider keys: the key table, the key file and the credentials gateway ---

// Every provider key known to the process, name to value: the gateway's keys,
// then the key file's. Filled at start-up before other threads exist.
extern std::map<std::string, std::string> g_keys;
// Only the keys read from the key file ("saved in the app").
extern std::map<std::string, std::string> g_app_keys;

// The entries of a .zolva_keys.env text in file order (a later duplicate
// replaces an earlier one when stored).
std::vector<std::pair<std::string, std::string>> parse_key_file(const std::string& text);

// Start-up steps: the credentials gateway (when LLM_CREDENTIALS_URL and
// LLM_API_KEY are set), then the key file of the data directory.
void load_gateway_credentials();
void load_key_file();
