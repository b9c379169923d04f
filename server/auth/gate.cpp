// The request gate: which requests may reach the API routers, and the access
// tokens a request presents.
#include <cstdlib>
#include <cstring>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/phone/phone.h"

namespace {

// Longer texts are never tokens; shorter ones are too weak to be.
constexpr size_t kTokenMin = 32;
constexpr size_t kTokenMax = 200;

const std::string* header(const HttpRequest& req, const char* name) {
  auto it = req.headers.find(name);
  return it == req.headers.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<std::string> request_tokens(const HttpRequest& req) {
  std::vector<std::string> found;
  if (const std::string* v = header(req, "x-zolva-token")) found.push_back(trim(*v));
  if (const std::string* v = header(req, "authorization")) {
    // The scheme is compared case-sensitively on purpose: other clients'
    // "bearer" credentials are not ours.
    if (v->compare(0, 7, "Bearer ") == 0) found.push_back(trim(v->substr(7)));
  }
  if (const std::string* v = header(req, "cookie")) {
    static const std::string name = "zolva_session=";
    for (size_t at = v->find(name); at != std::string::npos; at = v->find(name, at + 1)) {
      // Only a whole cookie name counts, not one that merely ends in ours.
      if (at > 0 && (*v)[at - 1] != ' ' && (*v)[at - 1] != ';') continue;
      size_t start = at + name.size();
      size_t end = v->find(';', start);
      if (end == std::string::npos) end = v->size();
      found.push_back(trim(v->substr(start, end - start)));
    }
  }
  std::vector<std::string> out;
  for (auto& t : found)
    if (t.size() >= kTokenMin && t.size() <= kTokenMax) out.push_back(std::move(t));
  return out;
}

std::string app_token_problem(const char* value) {
  if (!value || !*value) return "";
  const size_t n = std::strlen(value);
  bool presentable = n >= kTokenMin && n <= kTokenMax;
  // What a cookie value may hold: visible ASCII but for the double quote,
  // comma, semicolon and backslash. A blank would be trimmed off whatever
  // presents it, and the token is compared as it is.
  for (size_t i = 0; i < n && presentable; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    presentable = c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
  }
  if (presentable) return "";
  return "ZOLVA_APP_TOKEN must be 32 to 200 characters of letters, digits and punctuation, without blanks, "
         "double quotes, commas, semicolons or backslashes; the server did not start.";
}

const std::string& app_token() {
  // A function-local static: safe against concurrent first use, and later
  // changes of the environment have no effect. Any token that is set counts,
  // also one no request can present: then only internal calls and phones
  // pass, never everyone.
  static const std::string token = [] {
    const char* v = std::getenv("ZOLVA_APP_TOKEN");
    return std::string(v ? v : "");
  }();
  return token;
}

bool app_token_ok(const HttpRequest& req) {
  const std::string& want = app_token();
  if (want.empty()) return false;
  for (const auto& t : request_tokens(req))
    if (t.size() == want.size() && same_secret(t, want)) return true;
  return false;
}

bool auth_disabled() {
  const char* v = std::getenv("ZOLVA_AUTH");
  return v && std::strcmp(v, "off") == 0;
}

bool session_ok_locked(const std::vector<std::string>& tokens, int64_t now_ms) {
  for (const auto& t : tokens) {
    auto it = g_auth.sessions.find(sha256_hex(t));
    if (it != g_auth.sessions.end() && it->second > now_ms) return true;
  }
  return false;
}

bool auth_ok(const HttpRequest& req) {
  if (t_internal_call) return true;
  // A phone connection counts only a paired phone's token: the app token,
  // ZOLVA_AUTH and password sessions are for the computer itself.
  if (t_remote) return phone_token_ok(req);
  if (!app_token().empty()) return app_token_ok(req);
  if (auth_disabled()) return true;
  std::vector<std::string> tokens = request_tokens(req);
  std::lock_guard<std::mutex> lock(g_auth_mutex);
  auth_load_locked();
  if (g_auth.hash.empty()) return false;
  return session_ok_locked(tokens, now_ms());
}
