// The tarnel side-car: a local model the server reaches as one more provider.
// The desktop gives it a key, a folder, a port and a log, and keeps it running
// a little while the window is open.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop/desktop.h"

namespace desktop {

std::string make_sidecar_key() {
  std::string key = "tarnel-";
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  uint32_t draws[48] = {};
  size_t got = 0;
  while (fd >= 0 && got < sizeof draws) {
    ssize_t n = read(fd, reinterpret_cast<char*>(draws) + got, sizeof draws - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  // A key that could not be drawn whole is not made from zeros.
  if (got < sizeof draws) return "";
  for (uint32_t d : draws) key += "0123456789abcdef"[d & 15];
  return key;
}

std::optional<Config> prepare_sidecar(const Config& server, const std::string& resources, bool reusing) {
  if (reusing) return std::nullopt;
  const std::string dir = resources + "/tarnel";
  const std::string exe = dir + "/app/tarnel-desktop", script = dir + "/zolva-tarnel.mjs";
  if (!path_exists(exe) || !path_exists(script)) return std::nullopt;
  const std::string key_file = server.data_dir + "/.zolva_keys.env";
  bool have = false;
  for (const auto& [k, v] : read_env_file(key_file))
    if (k == "TARNEL_API_KEY" && !v.empty()) have = true;
  if (!have) {
    const std::string key = make_sidecar_key();
    if (!key.empty()) {
      std::string text = read_text(key_file, 1u << 20);
      if (!text.empty() && text.back() != '\n') text += "\n";
      text += "TARNEL_API_KEY=" + key + "\n";
      write_bytes(key_file, text, true);
    }
  }
  Config c = server;
  c.exe = exe;
  c.work_dir = dir;
  c.log_path = server.data_dir + "/logs/tarnel.log";
  c.args = {script};
  // The gateway settings stay with it: it inherited them before they were
  // kept out of the desktop's own environment.
  EnvPairs gateway;
  for (const auto& kv : server.env)
    if (kv.first.rfind("LLM_", 0) == 0) gateway.push_back(kv);
  c.env = {{"ELECTRON_RUN_AS_NODE", "1"},
           {"ZOLVA_TR_DATA", server.data_dir + "/tarnel"},
           {"ZOLVA_TR_KEYS", key_file},
           {"ZOLVA_TR_PORT", "47631"}};
  c.env.insert(c.env.begin(), gateway.begin(), gateway.end());
  return c;
}

void start_sidecar_thread(const std::shared_ptr<RunState>& st, const std::shared_ptr<Server>& sidecar) {
  std::thread([st, sidecar] {
    try {
      int counter = 0;
      while (!st->stopping.load()) {
        if (!sidecar->start()) return;
        const auto began = std::chrono::steady_clock::now();
        sidecar->wait();
        if (st->stopping.load()) return;
        if (std::chrono::steady_clock::now() - began > std::chrono::seconds(60)) counter = 0;
        if (counter > 2) return;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ++counter;
      }
    } catch (...) {
    }
  }).detach();
}

}  // namespace desktop
