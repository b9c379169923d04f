// Environments of the desktop's children: what the server is told, and what a
// program opened for the user must not inherit.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "desktop/desktop.h"

// Builds and filters environment lists and handles the app token shared by the window and its
// server. The pairs from server_env() and the token reach a child through Config::env, which
// merge_env() lays over a copy of the process's own variables. opener_env() works the other way
// and thins such a list for programs opened for the user, with secret_env_name() as its test. The
// token is also kept with its port in one small file, and read_app_token() accepts both values or
// neither.
extern char** environ;

namespace desktop {

EnvPairs server_env(int port, const std::string& data_dir, const std::string& data_name,
                    const std::string& resources) {
  EnvPairs e = {{"PORT", std::to_string(port)},
                {"ZOLVA_BIND", "127.0.0.1"},
                {"ZOLVA_DATA_DIR", data_dir},
                {"ZOLVA_SYNC_MIRROR", "off"},
                {"ZOLVA_SUPERVISED", "1"},
                {"ZOLVA_DESKTOP", "1"},
                {"ZOLVA_INSTANCE", data_name}};
  // The variable is set only when the manifest is there, so the server is not pointed at a library
  // folder that lacks one.
  if (path_exists(resources + "/library-v3/manifest.json"))
    e.emplace_back("ZOLVA_LIBRARY_V3_DIR", resources + "/library-v3");
  return e;
}

std::string make_app_token() {
  unsigned char raw[32];
  size_t got = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A read may return fewer bytes than asked, so the loop goes on from got until all 32 are in.
  while (fd >= 0 && got < sizeof raw) {
    ssize_t n = read(fd, raw + got, sizeof raw - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  // A token that could not be drawn whole is not made from zeros.
  if (got < sizeof raw) return "";
  std::string hex;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7".
  for (unsigned char c : raw) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

std::string app_token_path(const std::string& data_dir) { return data_dir + "/.zolva_app_token"; }

RunningServer read_app_token(const std::string& data_dir) {
  // "<token> <port>\n"
  const std::string t = read_text(app_token_path(data_dir), 256);
  RunningServer r;
  const size_t space = t.find(' ');
  // A missing or empty file gives npos here, which is above 128 and so also ends in the empty
  // record.
  if (space < 32 || space > 128) return r;
  for (size_t i = 0; i < space; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return r;
  const int port = std::atoi(t.c_str() + space + 1);
  if (port <= 0 || port > 65535) return r;
  r.token = t.substr(0, space);
  r.port = port;
  return r;
}

bool write_app_token(const std::string& data_dir, const RunningServer& running) {
  return write_bytes(app_token_path(data_dir), running.token + " " + std::to_string(running.port) + "\n", true);
}

std::string app_token_of(const Config& cfg) {
  for (const auto& [k, v] : cfg.env)
    if (k == "ZOLVA_APP_TOKEN") return v;
  return "";
}

// The name is upper-cased first, so llm_model is caught like LLM_MODEL.
bool secret_env_name(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto starts = [&](std::string_view p) { return n.size() >= p.size() && n.compare(0, p.size(), p) == 0; };
  auto ends = [&](std::string_view s) {
    return n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
  };
  // The gateway settings, the fallback provider, the side-car's wiring and
  // the server's own settings (its auth switch among them).
  for (std::string_view p : {"LLM_", "FALLBACK_", "ZOLVA_", "TARNEL_", "OPENCODE_"})
    if (starts(p)) return true;
  for (std::string_view s : {"_API_KEY", "_API_TOKEN", "_SECRET_KEY", "_ACCESS_TOKEN", "_PASSWORD"})
    if (ends(s)) return true;
  for (std::string_view e : {"GH_TOKEN", "GITHUB_TOKEN", "HF_TOKEN", "NPM_TOKEN", "FAL_KEY", "AWS_SECRET_ACCESS_KEY",
                             "AWS_SESSION_TOKEN", "ELECTRON_RUN_AS_NODE"})
    if (n == e) return true;
  return false;
}

std::vector<std::string> opener_env(const std::vector<std::string>& base) {
  std::vector<std::string> out;
  for (const std::string& e : base) {
    size_t eq = e.find('=');
    // Entries without a name, such as "=x" or a bare word, are dropped because they cannot be
    // judged.
    if (eq == std::string::npos || eq == 0) continue;
    if (!secret_env_name(e.substr(0, eq))) out.push_back(e);
  }
  return out;
}

std::vector<std::string> merge_env(const std::vector<std::string>& base, const EnvPairs& set) {
  std::vector<std::string> out = base;
  for (const auto& [k, v] : set) {
    // The "=" belongs to the prefix, so setting A to 3 over {"A=1", "AB=2"} gives {"A=3", "AB=2"}.
    // Repeated entries of one name are all rewritten, so no stale value stays behind.
    const std::string prefix = k + "=";
    bool done = false;
    for (std::string& e : out)
      if (e.compare(0, prefix.size(), prefix) == 0) {
        e = prefix + v;
        done = true;
      }
    if (!done) out.push_back(prefix + v);
  }
  return out;
}

std::vector<std::string> current_env() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace desktop
