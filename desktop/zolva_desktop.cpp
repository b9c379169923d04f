// zolva-desktop: finds its resources and data folder, chooses a port, starts
// and supervises zolva-server, and shows the application in one window.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <thread>

#include "desktop/desktop.h"
#include "desktop/webview.h"

namespace fs = std::filesystem;

namespace desktop {
namespace {

std::string g_library_id;

void take_deep_link(const std::string& arg) {
  if (std::optional<std::string> id = deep_link_id(arg)) g_library_id = *id;
}

// Bindings the window's own pages (start-up and error) may use; the
// application's page may use them all.
bool own_page_binding(const std::string& name) { return name == "zolvaRetry" || name == "zolvaOpenDataFolder"; }

void run_app() {
  const std::string exe = self_exe();
  const std::string exe_dir = fs::path(exe).parent_path().string();
  const std::string resources = find_resources(exe_dir);
  const Edition ed = read_edition(read_text(resources + "/edition.json", 1u << 20));

  Config cfg;
  cfg.edition = ed.edition;
  cfg.name = ed.name;
  cfg.data_name = ed.data_name;
  cfg.data_dir = default_data_dir(ed.name);
  std::error_code ec;
  fs::create_directories(cfg.data_dir + "/logs", ec);
  cfg.log_path = cfg.data_dir + "/logs/server.log";
  cfg.exe = resources + "/zolva-server";
  cfg.work_dir = resources;

  const std::string key_file = cfg.data_dir + "/.zolva_keys.env";
  if (path_exists(resources + "/seed-keys.env") && !path_exists(key_file))
    write_bytes(key_file, read_text(resources + "/seed-keys.env", 1u << 20), true);

  // Gateway settings go to the server (and the side-car) alone, never into
  // the desktop's own environment, so a program the window opens for the user
  // does not inherit the gateway's key.
  cfg.env = gateway_settings(read_env_file(resources + "/gateway.env"));

  const RunningServer running = read_app_token(cfg.data_dir);
  const PortChoice pc = choose_port_local(ed.port, ed.edition == "clean", cfg.data_name, running);
  cfg.port = pc.port;
  for (const auto& [k, v] : server_env(cfg.port, cfg.data_dir, cfg.data_name, resources))
    setenv(k.c_str(), v.c_str(), 1);
  // The server's app token: the running server's when this window shows one
  // another window started, else a fresh one for the server it starts. It
  // goes to the server alone, never into the environment other children
  // inherit.
  std::string token;
  if (pc.reusing) {
    if (pc.port == running.port) token = running.token;
  } else {
    token = make_app_token();
    if (token.empty()) throw std::runtime_error("cannot draw the server's app token from /dev/urandom");
    cfg.env.emplace_back("ZOLVA_APP_TOKEN", token);
  }

  std::optional<Config> sidecar_cfg = prepare_sidecar(cfg, resources, pc.reusing);

  const char* headless = std::getenv("ZOLVA_DESKTOP_HEADLESS_TEST");
  if (headless && *headless) {
    headless_run(cfg, headless);
    return;
  }

  // The window and everything the detached threads reach live until the
  // process ends: a watcher may still be finishing after the window closed.
  auto st = std::make_shared<RunState>();
  auto* view = new WebView();
  const std::string display = ed.display;
  view->set_title(display);
  view->set_size(1280, 820, WebView::Hint::none);
  view->set_size(960, 640, WebView::Hint::min);
  // Project content on the application's origin (the app proxy, the static
  // preview) gets neither the information object nor the bindings; the
  // handlers check the page again, this only keeps them out of sight.
  view->set_page_filter(
      "(function(){try{return !/^\\/(app|preview)(\\/|$)/i.test(decodeURIComponent(location.pathname))}"
      "catch(e){return false}})()");
  // The application's requests carry the token as the session cookie, which
  // its page cannot read; a process without it gets 401.
  if (!token.empty()) view->set_cookie("zolva_session", token, "127.0.0.1");
  const std::string info = info_json(cfg.edition, display, cfg.port, cfg.data_dir);
  view->init("window.__ZOLVA_DESKTOP__ = " + info + ";");

  BindingHost host;
  host.downloads_dir = home_dir() + "/Downloads";
  host.data_name = cfg.data_name;
  host.data_dir = cfg.data_dir;
  host.info_json = info;
  host.spawn = spawn_detached;
  const int port = cfg.port;
  auto gated = [view, port](const std::string& name, WebView::Handler h) -> WebView::Handler {
    return [view, port, name, h](const std::vector<std::string>& args) -> std::string {
      const bool ok = view->showing_own_page() ? own_page_binding(name) : binding_origin_ok(view->uri(), port);
      if (!ok) return "false";
      return h(args);
    };
  };
  for (const char* name : {"zolvaOpenExternal", "zolvaSaveFile", "zolvaOpenData", "zolvaReveal",
                           "zolvaOpenDataFolder", "zolvaGetInfo", "zolvaRunUpdate"}) {
    const std::string n = name;
    view->bind(n, gated(n, [host, n](const std::vector<std::string>& args) { return run_binding(host, n, args); }));
  }
  const char* selftest = std::getenv("ZOLVA_DESKTOP_SELFTEST");
  if (selftest && *selftest) {
    const std::string report = selftest;
    view->bind("zolvaSelftestDone", gated("zolvaSelftestDone", [view, report](const std::vector<std::string>& args) {
                 write_bytes(report, args.empty() ? "" : args[0], false);
                 view->terminate();
                 return std::string("true");
               }));
    view->init(kSelftestScript);
  }
  view->set_navigation_policy([port](const std::string& uri) { return window_may_load(uri, port); },
                              [](const std::string& uri) { spawn_detached({"xdg-open", uri}); });

  st->server = std::make_shared<Server>(cfg);
  std::shared_ptr<Server> sidecar;
  if (sidecar_cfg) {
    sidecar = std::make_shared<Server>(*sidecar_cfg);
    start_sidecar_thread(st, sidecar);
  }
  st->reusing = pc.reusing;
  const std::string address = app_address(cfg.port, g_library_id);
  std::weak_ptr<RunState> weak = st;
  st->navigate_when_ready = [weak, view, port, address](int seconds) {
    auto s = weak.lock();
    if (!s) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!s->stopping.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      int fd = connect_local(port, 400);
      if (fd >= 0) {
        close(fd);
        if (!s->navigated.exchange(true)) view->dispatch([view, address] { view->navigate(address); });
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return false;
  };
  const std::string log_path = cfg.log_path;
  st->show_error_page = [weak, view, display, log_path](const std::string& message) {
    auto s = weak.lock();
    if (!s) return;
    const std::string page = error_html(display, message, read_tail(log_path, 4000));
    view->dispatch([weak, view, page] {
      if (auto s2 = weak.lock()) s2->navigated.store(false);
      view->set_html(page);
    });
  };
  const std::string splash = splash_html(display, cfg);
  view->bind("zolvaRetry", gated("zolvaRetry", [weak, view, splash](const std::vector<std::string>&) {
               auto s = weak.lock();
               if (!s) return std::string("true");
               view->set_html(splash);
               if (s->reusing) {
                 std::thread([s] {
                   if (!s->navigate_when_ready(10))
                     s->show_error_page(
                         "The running Z.O.L.V.A AI window's server is gone. Close every window and start again.");
                 }).detach();
               } else {
                 start_supervisor(s);
               }
               return std::string("true");
             }));
  view->set_html(splash);
  if (!st->reusing) write_app_token(cfg.data_dir, {token, cfg.port});
  if (st->reusing)
    std::thread([st] { st->navigate_when_ready(10); }).detach();
  else
    start_supervisor(st);

  view->run();

  st->stopping.store(true);
  st->server->stop();
  if (sidecar) sidecar->stop();
  if (!st->reusing && read_app_token(cfg.data_dir).token == token) unlink(app_token_path(cfg.data_dir).c_str());
  // Detached threads hold their own references to the run state; the
  // window object is left to the end of the process for the same reason.
  static std::shared_ptr<RunState> keep;
  keep = st;
}

}  // namespace
}  // namespace desktop

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) desktop::take_deep_link(argv[i]);
  try {
    desktop::run_app();
  } catch (const std::exception& e) {
    std::fprintf(stderr,
                 "Z.O.L.V.A AI could not open its window: %s\nLinux needs a graphical session and WebKitGTK 4.1 "
                 "(libwebkit2gtk-4.1-0).\n",
                 e.what());
    return 1;
  }
  // Detached watchers may still be running: leave without the static
  // destructors they could race with.
  std::fflush(nullptr);
  _exit(0);
}
