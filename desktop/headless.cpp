// Runs without a person at the window: the headless check of the server and
// the start-up script of the self-test.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop/desktop.h"

namespace desktop {

// Starts the server, waits for its port, asks for its status, stops it again and writes what it
// saw as one JSON object. A failed launch does not cut the run short: the later steps still run
// and the exit field becomes -1. The steps must keep their order, because the status needs a live
// server while the closed port and the log size are read after it has ended.
void headless_run(const Config& cfg, const std::string& report_path) {
  Server srv(cfg);
  const bool spawned = srv.start();
  std::string report = std::string("{\"spawn\":") + (spawned ? "true" : "false");
  bool up = false;
  // With each connection refused at once, the 200 pauses of 150 ms give the server about 30
  // seconds.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_local(cfg.port, 400);
    if (fd >= 0) {
      close(fd);
      up = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const std::string status = http_get_local(cfg.port, "/api/status", app_token_of(cfg));
  report += ",\"port\":" + std::to_string(cfg.port) + ",\"up\":" + (up ? "true" : "false") +
            ",\"instance_ok\":" + (instance_matches(status, cfg.data_name) ? "true" : "false");
  // stop() learns of the child's end only through wait(), so that runs beside it. The thread
  // appends to report, which this thread must leave alone until the join.
  std::thread waiter([&] { report += ",\"exit\":" + std::to_string(srv.wait()); });
  srv.stop();
  waiter.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int fd = connect_local(cfg.port, 400);
  report += std::string(",\"port_closed\":") + (fd < 0 ? "true" : "false");
  if (fd >= 0) close(fd);
  struct stat st;
  const bool keys = stat((cfg.data_dir + "/.zolva_keys.env").c_str(), &st) == 0;
  long long log_bytes = stat(cfg.log_path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  report += std::string(",\"keys_seeded\":") + (keys ? "true" : "false") + ",\"log_bytes\":" +
            std::to_string(log_bytes) + "}";
  write_bytes(report_path, report, false);
}

// An exception lands in r.error, so zolvaSelftestDone is still called with what was gathered.
const char* const kSelftestScript = R"JS(
window.addEventListener('load', function () {
  if (!window.ZolvaApp) return;
  setTimeout(async function () {
    const r = {};
    try {
      r.info = await zolvaGetInfo();
      r.shell = document.documentElement.dataset.shell || '';
      r.tabs = document.querySelectorAll('.dt-tab').length;
      r.save = await zolvaSaveFile('zolva-selftest.txt', btoa('hello from the desktop'));
      await window.ZolvaApp.download('zolva-selftest-hook.md', '# saved through the download hook');
      await new Promise(function (ok) { setTimeout(ok, 1500); });
      const s = await (await fetch('/api/status')).json();
      r.models = (s.models || []).length;
    } catch (e) {
      r.error = String(e);
    }
    zolvaSelftestDone(JSON.stringify(r));
  }, 2500);
});
)JS";

}  // namespace desktop
