// The desktop's logic without a window: start-up files, port choice, the
// child record and its restart policy, log rotation, the bindings' origin
// gate and services, environments, pages and the side-car's key.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>
#include <mutex>

#include "desktop/desktop.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using namespace desktop;

namespace {

std::string script(const zt::TempDir& t, const std::string& name, const std::string& body) {
  const std::string p = t.file(name);
  zt::write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

Config child_config(const zt::TempDir& t, const std::string& exe) {
  Config c;
  c.exe = exe;
  c.work_dir = t.path;
  c.data_dir = t.file("data");
  c.log_path = t.file("data/logs/server.log");
  c.data_name = "zolva-ai-clean";
  return c;
}

TEST(DesktopStartup, DeepLinks) {
  struct Case {
    std::string arg;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"zadavuv://library/install?id=abc-1&x=2", "abc-1"},
      {"zadavuv://library/abc-1/more", "abc-1"},
      {"zadavuv://library/abc-1#frag", "abc-1"},
      {"zadavuv://library/Abc", std::nullopt},
      {"zadavuv://library/" + std::string(49, 'a'), std::nullopt},
      {"zadavuv://library/" + std::string(48, 'a'), std::string(48, 'a')},
      {"zadavuv://library/", std::nullopt},
      {"https://example.com/abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(deep_link_id(c.arg), c.id) << c.arg;
}

TEST(DesktopStartup, EditionDefaultsAndValues) {
  struct Case {
    std::string text, edition, name, display, data_name;
    int port;
  };
  const std::vector<Case> cases = {
      {"", "clean", "Zolva AI Clean", "Z.O.L.V.A AI Clean", "zolva-ai-clean", 47612},
      {"{}", "clean", "Zolva AI Clean", "Z.O.L.V.A AI Clean", "zolva-ai-clean", 47612},
      {"{\"edition\":\"beta\"}", "beta", "Zolva AI", "Z.O.L.V.A AI", "zolva-ai", 47611},
      {"{\"port\": 5000}", "clean", "Zolva AI Clean", "Z.O.L.V.A AI Clean", "zolva-ai-clean", 5000},
      {"{\"port\":\"5000\"}", "clean", "Zolva AI Clean", "Z.O.L.V.A AI Clean", "zolva-ai-clean", 47612},
      {"{\"edition\":\"\",\"name\":\"N\",\"display\":\"D\",\"data_name\":\"dn\"}", "clean", "N", "D", "dn", 47612},
      {"{\"x\":{\"name\":\"nested\"}}", "clean", "nested", "Z.O.L.V.A AI Clean", "zolva-ai-clean", 47612},
  };
  for (const Case& c : cases) {
    const Edition e = read_edition(c.text);
    EXPECT_EQ(e.edition, c.edition) << c.text;
    EXPECT_EQ(e.name, c.name) << c.text;
    EXPECT_EQ(e.display, c.display) << c.text;
    EXPECT_EQ(e.data_name, c.data_name) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
  }
  EXPECT_EQ(json_field(R"({"name": "a\"b"})", "name"), R"(a\"b)");
  // The first member that is a string counts; a long value is no trouble.
  EXPECT_EQ(json_field(R"({"name": 5, "x": {"name"	:
"b"}})", "name"), "b");
  EXPECT_EQ(json_field("{\"name\":\"a\\\nb\", \"name\":\"c\"}", "name"), "c");
  EXPECT_EQ(json_field("{\"name\":\"open", "name"), "");
  const std::string big(4 << 20, 'v');
  EXPECT_EQ(json_field("{\"name\":\"" + big + "\"}", "name"), big);
  EXPECT_EQ(read_edition("{\"port\":\"1\", \"port\" :  6001}").port, 6001);
}

TEST(DesktopStartup, EnvFileLines) {
  const EnvPairs got = parse_env_text(
      "# comment\n\n  export LLM_BASE_URL='x'\r\n\t LLM_API_KEY \t= y\nNOEQUALS\n=empty\nQ=\"a\nR=\"\"\nA=1\nA=2");
  const EnvPairs want = {{"LLM_BASE_URL", "x"}, {"LLM_API_KEY", " y"}, {"Q", "\"a"}, {"R", ""}, {"A", "1"}, {"A", "2"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(gateway_settings(got), (EnvPairs{{"LLM_BASE_URL", "x"}, {"LLM_API_KEY", " y"}}));
}

TEST(DesktopStartup, ResourcesFolderAndDataFolder) {
  zt::TempDir t;
  fs::create_directories(t.file("app/bin"));
  EXPECT_EQ(find_resources(t.file("app/bin")), t.file("app/bin"));
  zt::write_file(t.file("app/lib/zolva-ai/web/index.html"), "x");
  EXPECT_EQ(find_resources(t.file("app/bin")), t.file("app/lib/zolva-ai"));
  zt::write_file(t.file("app/bin/resources/web/index.html"), "x");
  EXPECT_EQ(find_resources(t.file("app/bin")), t.file("app/bin/resources"));

  const char* old = std::getenv("ZOLVA_DESKTOP_DATA");
  const std::string saved = old ? old : "";
  setenv("ZOLVA_DESKTOP_DATA", "", 1);
  setenv("XDG_DATA_HOME", "/x/share", 1);
  EXPECT_EQ(default_data_dir("Zolva AI Clean"), "/x/share/Zolva AI Clean");
  setenv("ZOLVA_DESKTOP_DATA", "/d", 1);
  EXPECT_EQ(default_data_dir("Zolva AI Clean"), "/d");
  if (old)
    setenv("ZOLVA_DESKTOP_DATA", saved.c_str(), 1);
  else
    unsetenv("ZOLVA_DESKTOP_DATA");
}

TEST(DesktopFiles, WriteIsWholePrivateAndReplacesALink) {
  zt::TempDir t;
  const std::string victim = t.file("victim");
  zt::write_file(victim, "keep");
  fs::create_symlink(victim, t.file("keys.env"));
  ASSERT_TRUE(write_bytes(t.file("keys.env"), "A=1\n", true));
  EXPECT_EQ(zt::read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(t.file("keys.env")));
  struct stat st;
  ASSERT_EQ(stat(t.file("keys.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_bytes(t.file("deep/er/plain.txt"), "x", false));
  ASSERT_EQ(stat(t.file("deep/er/plain.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(write_bytes(t.file("victim/inside"), "x", false));
  EXPECT_EQ(read_tail(victim, 2), "ep");
  EXPECT_EQ(read_text(t.file("missing")), "");
}

TEST(DesktopPorts, ChoiceAndReuse) {
  std::map<int, std::string> busy;
  std::vector<int> asked;
  auto probe = [&](int p) -> std::optional<std::string> {
    asked.push_back(p);
    auto it = busy.find(p);
    if (it == busy.end()) return std::nullopt;
    return it->second;
  };
  // A free first port: taken at once.
  PortChoice c = choose_port(47612, true, "zolva-ai-clean", probe);
  EXPECT_EQ(c.port, 47612);
  EXPECT_FALSE(c.reusing);
  EXPECT_EQ(asked, std::vector<int>{47612});
  // Our own installation answers: reused.
  busy[47612] = "HTTP/1.1 200 OK\r\n\r\n{\"instance\":\"zolva-ai-clean\",\"x\":1}";
  c = choose_port(47612, true, "zolva-ai-clean", probe);
  EXPECT_EQ(c.port, 47612);
  EXPECT_TRUE(c.reusing);
  // Another instance, or a blank after the colon: the next candidates.
  busy[47612] = "{\"instance\": \"zolva-ai-clean\"}";
  asked.clear();
  c = choose_port(47612, true, "zolva-ai-clean", probe);
  EXPECT_EQ(c.port, 47634);
  EXPECT_EQ(asked, (std::vector<int>{47612, 47634}));
  busy[47611] = "{\"instance\":\"other\"}";
  EXPECT_EQ(choose_port(47611, false, "zolva-ai", probe).port, 47614);
  // Everything busy with strangers: the first port stays.
  for (int p = 47600; p < 47700; ++p) busy[p] = "{}";
  asked.clear();
  c = choose_port(47612, true, "zolva-ai-clean", probe);
  EXPECT_EQ(c.port, 47612);
  EXPECT_FALSE(c.reusing);
  EXPECT_EQ(asked.size(), 20u);
  EXPECT_EQ(asked.back(), 47614 + 18 + 20);
}

TEST(DesktopPorts, LocalProbeOfARealServer) {
  zt::ServerOptions opt;
  opt.env = {{"ZOLVA_INSTANCE", "zolva-ai-test"}};
  zt::Server srv(opt);
  EXPECT_TRUE(instance_matches(http_get_local(srv.port, "/api/status"), "zolva-ai-test"));
  PortChoice c = choose_port_local(srv.port, true, "zolva-ai-test");
  EXPECT_EQ(c.port, srv.port);
  EXPECT_TRUE(c.reusing);
  const int free = zt::free_port();
  EXPECT_EQ(http_get_local(free, "/api/status"), "");
  EXPECT_EQ(choose_port_local(free, true, "zolva-ai-test").port, free);
}

TEST(DesktopSupervisor, RestartPolicy) {
  const int64_t quick = 1'000'000'000, slow = 61'000'000'000;
  int counter = 0;
  // Restart requests never count, however many and however quick.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(restart_step(75, quick, counter), Next::restart_now);
  EXPECT_EQ(counter, 0);
  // The fourth quick death in a row brings the error page.
  EXPECT_EQ(restart_step(1, quick, counter), Next::restart_after_pause);
  EXPECT_EQ(restart_step(139, quick, counter), Next::restart_after_pause);
  EXPECT_EQ(restart_step(75, quick, counter), Next::restart_now);
  EXPECT_EQ(restart_step(1, quick, counter), Next::restart_after_pause);
  EXPECT_EQ(restart_step(1, quick, counter), Next::error_page);
  // A long run in between starts the count again; long runs never stop.
  counter = 0;
  for (int i = 0; i < 3; ++i) restart_step(1, quick, counter);
  EXPECT_EQ(restart_step(1, slow, counter), Next::restart_after_pause);
  EXPECT_EQ(counter, 1);
  counter = 0;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(restart_step(1, slow, counter), Next::restart_after_pause);
  EXPECT_EQ(restart_step(1, kQuickRunNs, counter), Next::restart_after_pause);
}

TEST(DesktopSupervisor, LogRotation) {
  zt::TempDir t;
  const std::string log = t.file("server.log");
  zt::write_file(log, std::string(2097152, 'a'));
  zt::write_file(log + ".1", "older");
  rotate_log(log);
  EXPECT_EQ(fs::file_size(log), 2097152u);
  EXPECT_EQ(zt::read_file(log + ".1"), "older");
  zt::write_file(log, std::string(2097153, 'b'));
  rotate_log(log);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log + ".1"), 2097153u);
  rotate_log(t.file("missing.log"));
}

TEST(DesktopSupervisor, ChildStartWaitStop) {
  zt::TempDir t;
  // Exit codes, the working folder, the log and the child's own variables.
  Config c = child_config(t, script(t, "a.sh", "pwd; echo \"v=$DESK_V\"; echo oops >&2; exit 7"));
  c.env = {{"DESK_V", "1"}};
  zt::write_file(c.log_path, std::string(2097153, 'x'));
  Server a(c);
  EXPECT_EQ(a.wait(), -1);
  ASSERT_TRUE(a.start());
  EXPECT_EQ(a.wait(), 7);
  EXPECT_EQ(zt::read_file(c.log_path), t.path + "\nv=1\noops\n");
  EXPECT_EQ(fs::file_size(c.log_path + ".1"), 2097153u);
  struct stat st;
  ASSERT_EQ(stat(c.log_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Server missing(child_config(t, t.file("no-such-program")));
  ASSERT_TRUE(missing.start());
  EXPECT_EQ(missing.wait(), 127);
  Config bad_dir = child_config(t, script(t, "b.sh", "exit 0"));
  bad_dir.work_dir = t.file("no-such-folder");
  Server b(bad_dir);
  ASSERT_TRUE(b.start());
  EXPECT_EQ(b.wait(), 126);

  // SIGTERM first; a child that ignores it is killed.
  for (const auto& [body, code] : std::vector<std::pair<std::string, int>>{
           {": > ready; exec sleep 30", 143}, {"trap '' TERM; : > ready; while :; do sleep 0.05; done", 137}}) {
    fs::remove(t.file("ready"));
    Server s(child_config(t, script(t, "s.sh", body)));
    ASSERT_TRUE(s.start());
    int got = -2;
    std::thread waiter([&] { got = s.wait(); });
    // The stop comes once the child is set up (its trap in place), however
    // slowly it starts, not after a fixed time.
    EXPECT_TRUE(wait_until([&] { return zt::file_exists(t.file("ready")); }));
    s.stop();
    waiter.join();
    EXPECT_EQ(got, code) << body;
    s.stop();  // nothing left to stop
  }
}

TEST(DesktopSupervisor, QuickDeathsEndInTheErrorPage) {
  zt::TempDir t;
  auto st = std::make_shared<RunState>();
  st->server = std::make_shared<Server>(child_config(t, script(t, "d.sh", "echo started >> starts; exit 3")));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> pages;
  std::atomic<int> navigations{0};
  st->navigate_when_ready = [&](int) {
    ++navigations;
    return true;
  };
  st->show_error_page = [&](const std::string& m) {
    std::lock_guard<std::mutex> lock(mu);
    pages.push_back(m);
    cv.notify_all();
  };
  st->pause_ms = 10;
  start_supervisor(st);
  start_supervisor(st);  // one loop at a time
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !pages.empty(); }));
  EXPECT_EQ(pages, std::vector<std::string>{"The local server stopped (exit code 3) several times."});
  EXPECT_EQ(zt::read_file(t.file("starts")), "started\nstarted\nstarted\nstarted\n");
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !st->supervisor_running.load(); }));
}

// Each start's port watcher waits up to 25 s. One whose server died early
// (and was restarted, or ended in the error page) stays silent: only the
// watcher of the server that is still running may report a port that never
// opened.
TEST(DesktopSupervisor, OnlyTheRunningServersWatcherReportsAPortThatNeverOpened) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> pages;
  };
  for (const bool lives : {false, true}) {
    zt::TempDir t;
    auto st = std::make_shared<RunState>();
    st->server = std::make_shared<Server>(
        child_config(t, script(t, "d.sh", lives ? "echo started >> starts; exec sleep 30" : "echo started >> starts; exit 3")));
    auto seen = std::make_shared<Seen>();
    std::weak_ptr<RunState> weak = st;
    // No port ever opens. A watcher of a dying server gives up only once the
    // loop has ended, long after its own server died; the living server's
    // watcher gives up at once.
    st->navigate_when_ready = [weak, lives](int) {
      for (int i = 0; i < 600 && !lives; ++i) {
        auto s = weak.lock();
        if (!s || !s->supervisor_running.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
    };
    st->show_error_page = [seen](const std::string& m) {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->pages.push_back(m);
    };
    st->pause_ms = 10;
    start_supervisor(st);
    auto pages = [&] {
      std::lock_guard<std::mutex> lock(seen->mu);
      return seen->pages;
    };
    if (lives) {
      ASSERT_TRUE(wait_until([&] { return !pages().empty(); }));
      EXPECT_EQ(pages(), std::vector<std::string>{"The local server did not open its port in time."});
      st->stopping.store(true);
      st->server->stop();
    }
    // The loop and every watcher have ended once they let go of the state.
    ASSERT_TRUE(wait_until([&] { return st.use_count() == 1; }));
    if (!lives) {
      EXPECT_EQ(pages(), std::vector<std::string>{"The local server stopped (exit code 3) several times."});
      EXPECT_EQ(zt::read_file(t.file("starts")), "started\nstarted\nstarted\nstarted\n");
    }
  }
}

TEST(DesktopBindings, OriginGate) {
  struct Case {
    std::string uri;
    bool bindings, load;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5000/?desktop=1", true, true},
      {"http://127.0.0.1:5000/?desktop=1#library=abc", true, true},
      {"http://127.0.0.1:5000", true, true},
      {"http://127.0.0.1:5000/settings/x", true, true},
      {"http://127.0.0.1:5000/app/KEY/proj/", false, true},
      {"http://127.0.0.1:5000/preview/KEY/proj/index.html", false, true},
      {"http://127.0.0.1:5000/APP/KEY/", false, true},
      {"http://127.0.0.1:5000/%61pp/KEY/", false, true},
      {"http://127.0.0.1:5000/preview", false, true},
      {"http://127.0.0.1:5000/application", true, true},
      {"http://127.0.0.1:50001/", false, false},
      {"http://127.0.0.1:500/", false, false},
      {"https://127.0.0.1:5000/", false, false},
      {"http://localhost:5000/", false, false},
      {"http://127.0.0.1:5000@evil.example/", false, false},
      {"http://evil.example/", false, false},
      {"about:blank", false, true},
      {"file:///etc/passwd", false, false},
      {"blob:http://127.0.0.1:5000/1234", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binding_origin_ok(c.uri, 5000), c.bindings) << c.uri;
    EXPECT_EQ(window_may_load(c.uri, 5000), c.load) << c.uri;
  }
}

TEST(DesktopBindings, Services) {
  zt::TempDir t;
  std::vector<std::vector<std::string>> spawned;
  BindingHost h;
  h.downloads_dir = t.file("home/Downloads");
  h.data_dir = t.file("data");
  h.open_data_dir = t.file("run/zolva-desktop-x");
  h.info_json = info_json("clean", "Z<b>", 5000, "/d\"q");
  h.spawn = [&](const std::vector<std::string>& a) { spawned.push_back(a); };
  fs::create_directories(t.file("run"));

  EXPECT_EQ(run_binding(h, "zolvaOpenExternal", {"HTTPS://x"}), "false");
  EXPECT_EQ(run_binding(h, "zolvaOpenExternal", {"file:///etc/passwd"}), "false");
  EXPECT_EQ(run_binding(h, "zolvaOpenExternal", {"mailto:a@b.c"}), "true");
  EXPECT_EQ(run_binding(h, "zolvaOpenExternal", {}), "false");
  EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"xdg-open", "mailto:a@b.c"}}));

  const std::string dl = h.downloads_dir;
  EXPECT_EQ(run_binding(h, "zolvaSaveFile", {"../../a.txt", "aGk="}),
            "{\"ok\":true,\"path\":\"" + dl + "/a.txt\",\"name\":\"a.txt\",\"dir_name\":\"Downloads\"}");
  EXPECT_EQ(zt::read_file(dl + "/a.txt"), "hi");
  run_binding(h, "zolvaSaveFile", {"a.txt", ""});
  run_binding(h, "zolvaSaveFile", {"a.txt", ""});
  EXPECT_TRUE(fs::exists(dl + "/a (1).txt"));
  EXPECT_TRUE(fs::exists(dl + "/a (2).txt"));
  EXPECT_EQ(free_download_path(dl, "b.tar.gz"), dl + "/b.tar.gz");
  zt::write_file(dl + "/b.tar.gz", "");
  EXPECT_EQ(free_download_path(dl, "b.tar.gz"), dl + "/b.tar (1).gz");
  fs::create_directories(t.file("ro"));
  BindingHost ro = h;
  ro.downloads_dir = t.file("ro/file-not-folder");
  zt::write_file(ro.downloads_dir, "");
  EXPECT_EQ(run_binding(ro, "zolvaSaveFile", {"x.txt", ""}).rfind("{\"ok\":false,\"error\":\"cannot write ", 0), 0u);

  spawned.clear();
  EXPECT_EQ(run_binding(h, "zolvaOpenData", {"report.pdf", "JVBERg"}), "true");
  EXPECT_EQ(run_binding(h, "zolvaOpenData", {"setup.desktop", "eA"}), "true");
  EXPECT_EQ(zt::read_file(h.open_data_dir + "/report.pdf"), "%PDF");
  EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"xdg-open", h.open_data_dir + "/report.pdf"},
                                                             {"xdg-open", h.open_data_dir}}));
  struct stat st;
  ASSERT_EQ(stat(h.open_data_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  spawned.clear();
  fs::create_directories(h.data_dir + "/updates");
  zt::write_file(h.data_dir + "/updates/new.deb", "x");
  EXPECT_EQ(run_binding(h, "zolvaRunUpdate", {"../updates/new.deb"}), "{\"ok\":true,\"opened\":true}");
  EXPECT_EQ(run_binding(h, "zolvaRunUpdate", {"gone.deb"}),
            "{\"ok\":false,\"error\":\"The update file is missing. Download it again.\"}");
  EXPECT_EQ(run_binding(h, "zolvaReveal", {dl + "/a.txt"}), "true");
  EXPECT_EQ(run_binding(h, "zolvaReveal", {h.data_dir + "/../data-other/x"}), "true");
  EXPECT_EQ(run_binding(h, "zolvaReveal", {dl + "/../../etc"}), "true");
  EXPECT_EQ(run_binding(h, "zolvaReveal", {h.data_dir + "x/y"}), "true");
  EXPECT_EQ(run_binding(h, "zolvaGetInfo", {}), h.info_json);
  EXPECT_EQ(run_binding(h, "zolvaNoSuch", {}), "false");
  EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"xdg-open", h.data_dir + "/updates/new.deb"},
                                                             {"xdg-open", dl}}));
}

TEST(DesktopBindings, PrivateOpenFolder) {
  zt::TempDir t;
  // A planted link or a folder others may enter is refused.
  fs::create_directories(t.file("elsewhere"));
  fs::create_symlink(t.file("elsewhere"), t.file("link"));
  EXPECT_FALSE(private_dir_ok(t.file("link")));
  fs::create_directories(t.file("open"));
  chmod(t.file("open").c_str(), 0755);
  EXPECT_FALSE(private_dir_ok(t.file("open")));
  EXPECT_TRUE(private_dir_ok(t.file("fresh")));

  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  mkdir(t.file("xdg").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", t.file("xdg").c_str(), 1);
  EXPECT_EQ(private_open_dir("zolva-ai"), t.file("xdg/zolva-desktop-zolva-ai"));
  // Without a usable runtime folder: a fresh folder of its own each time.
  setenv("XDG_RUNTIME_DIR", t.file("open").c_str(), 1);
  setenv("TMPDIR", t.path.c_str(), 1);
  const std::string a = private_open_dir("zolva-ai"), b = private_open_dir("zolva-ai");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(t.file("zolva-desktop-zolva-ai-"), 0), 0u) << a;
  EXPECT_TRUE(private_dir_ok(a));
  unsetenv("TMPDIR");
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(DesktopEnvironment, ServerAndOpenerEnvironments) {
  zt::TempDir t;
  EnvPairs e = server_env(5000, "/d", "zolva-ai", t.path);
  const EnvPairs want = {{"PORT", "5000"},           {"ZOLVA_BIND", "127.0.0.1"},
                         {"ZOLVA_DATA_DIR", "/d"},    {"ZOLVA_SYNC_MIRROR", "off"},
                         {"ZOLVA_SUPERVISED", "1"},
                         {"ZOLVA_DESKTOP", "1"},      {"ZOLVA_INSTANCE", "zolva-ai"}};
  EXPECT_EQ(e, want);
  zt::write_file(t.file("library-v3/manifest.json"), "{}");
  e = server_env(5000, "/d", "zolva-ai", t.path);
  EXPECT_EQ(e.back(), (std::pair<std::string, std::string>{"ZOLVA_LIBRARY_V3_DIR", t.file("library-v3")}));

  // Programs opened for the user keep the session but no key.
  const std::vector<std::string> base = {"PATH=/bin",        "HOME=/h",          "DISPLAY=:1",
                                         "LLM_API_KEY=k",    "llm_base_url=u",   "OPENAI_API_KEY=k",
                                         "ZOLVA_AUTH=off",   "TARNEL_API_KEY=k", "GITHUB_TOKEN=t",
                                         "FALLBACK_KEY=k",   "ZOLVA_PASSWORD=p", "LANG=C.UTF-8",
                                         "=odd",             "NOEQ"};
  EXPECT_EQ(opener_env(base), (std::vector<std::string>{"PATH=/bin", "HOME=/h", "DISPLAY=:1", "LANG=C.UTF-8"}));
  EXPECT_EQ(merge_env({"A=1", "B=2"}, {{"B", "3"}, {"C", "4"}}), (std::vector<std::string>{"A=1", "B=3", "C=4"}));
}

// The server's app token: drawn fresh for each server, kept privately for a
// second window together with the port it may be sent to, and read back only
// when the file holds exactly that.
TEST(DesktopAppToken, DrawnKeptAndReadBack) {
  const std::string a = make_app_token(), b = make_app_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);

  zt::TempDir t;
  EXPECT_EQ(read_app_token(t.path).token, "");
  ASSERT_TRUE(write_app_token(t.path, {a, 47631}));
  const RunningServer r = read_app_token(t.path);
  EXPECT_EQ(r.token, a);
  EXPECT_EQ(r.port, 47631);
  struct stat st;
  ASSERT_EQ(stat(app_token_path(t.path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& bad : {std::string(""), std::string("short 47631\n"), a + "\n", a + " 0\n", a + " 70000\n",
                                 "zz" + a.substr(2) + " 47631\n", std::string(200, 'a') + " 47631\n"}) {
    zt::write_file(app_token_path(t.path), bad);
    EXPECT_EQ(read_app_token(t.path).token, "") << bad;
    EXPECT_EQ(read_app_token(t.path).port, 0) << bad;
  }

  Config c;
  EXPECT_EQ(app_token_of(c), "");
  c.env = {{"LLM_BASE_URL", "u"}, {"ZOLVA_APP_TOKEN", a}};
  EXPECT_EQ(app_token_of(c), a);
}

// The port probe sends the running server's token to that server's port only.
TEST(DesktopAppToken, TheProbeSendsTheTokenOnlyToItsOwnPort) {
  std::vector<std::string> heard;
  std::vector<std::thread> listeners;
  std::vector<int> socks;
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    socks.push_back(s);
    ports.push_back(ntohs(a.sin_port));
  }
  heard.resize(2);
  for (int i = 0; i < 2; ++i)
    listeners.emplace_back([&, i] {
      // The probe first only connects, then asks.
      while (heard[i].empty()) {
        int c = accept(socks[i], nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n > 0) heard[i].assign(buf, static_cast<size_t>(n));
        const char reply[] = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (n > 0) (void)send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        close(c);
      }
    });
  // A stranger listens on the first port; the running server is on the second.
  const RunningServer running{std::string(64, 'a'), ports[1]};
  EXPECT_NE(choose_port_local(ports[0], true, "zolva-ai-test", running).port, ports[0]);
  EXPECT_NE(choose_port_local(ports[1], true, "zolva-ai-test", running).port, ports[1]);
  for (auto& l : listeners) l.join();
  for (int s : socks) close(s);
  EXPECT_EQ(heard[0].find("x-zolva-token"), std::string::npos) << heard[0];
  EXPECT_NE(heard[1].find("x-zolva-token: " + running.token + "\r\n"), std::string::npos) << heard[1];
}

TEST(DesktopPages, TextHelpers) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"../../etc/passwd", "passwd"},
                                         {"a\\..\\b.txt", "b.txt"},
                                         {"a<b>:c.txt", "a_b__c.txt"},
                                         {"x|y?z*\"\x01", "x_y_z___"},
                                         {". .. ", "download"},
                                         {"..hidden.", "hidden"},
                                         {"", "download"},
                                         {"d\xc3\xa9j\xc3\xa0.txt", "d\xc3\xa9j\xc3\xa0.txt"}})
    EXPECT_EQ(safe_name(c.in), c.out) << c.in;
  const std::string longname = std::string(196, 'n') + ".pdf";
  EXPECT_EQ(safe_name(longname), longname.substr(50));

  for (const Case& c : std::vector<Case>{{"aGk=", "hi"}, {"aGk", "hi"}, {"a G\nk=", "hi"}, {"-_8", "\xfb\xff"}, {"", ""}})
    EXPECT_EQ(b64decode(c.in), c.out) << c.in;
  EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;'");
  EXPECT_EQ(json_string("a\"b\\c\n\x01\xc3\xa9"), "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"");
  EXPECT_EQ(info_json("clean", "Z", 5000, "/d"),
            std::string("{\"edition\":\"clean\",\"name\":\"Z\",\"version\":\"2.0.0\",\"platform\":\"linux\",\"arch\":\"") +
                platform_arch() + "\",\"port\":5000,\"data_dir\":\"/d\"}");
  EXPECT_EQ(app_address(5000, ""), "http://127.0.0.1:5000/?desktop=1");
  EXPECT_EQ(app_address(5000, "abc-1"), "http://127.0.0.1:5000/?desktop=1#library=abc-1");
}

TEST(DesktopPages, StartUpAndErrorPages) {
  Config clean;
  clean.edition = "clean";
  Config beta;
  beta.edition = "beta";
  const std::string s = splash_html("Z<b>", clean);
  EXPECT_EQ(s.rfind("<!doctype html><html><head><meta charset=utf-8><style>\nhtml,body{", 0), 0u);
  EXPECT_NE(s.find("<h1>Z&lt;b&gt;</h1><div class=muted>Clean edition &middot; starting the local "
                   "brain&hellip;</div></div></div></body></html>"),
            std::string::npos);
  EXPECT_EQ(splash_html("Z", beta).find("Clean edition"), std::string::npos);
  const std::string e = error_html("Z<b>", "The local server did not open its port in time.", "");
  EXPECT_NE(e.find("<h1>Z&lt;b&gt; could not start</h1><p class=muted>The local server did not open its port in "
                   "time.</p><pre>(no log output)</pre><p><button class=p onclick='zolvaRetry()'>Try again</button>"),
            std::string::npos);
  EXPECT_NE(error_html("Z", "m", "<x>").find("<pre>&lt;x&gt;</pre>"), std::string::npos);
  zt::TempDir t;
  zt::write_file(t.file("log"), std::string(6000, 'a') + std::string(4000, 'z'));
  EXPECT_EQ(read_tail(t.file("log"), 4000), std::string(4000, 'z'));
}

TEST(DesktopSidecar, KeyAndRecord) {
  zt::TempDir t;
  Config srv = child_config(t, t.file("res/zolva-server"));
  srv.env = {{"LLM_BASE_URL", "u"}};
  const std::string keys = srv.data_dir + "/.zolva_keys.env";
  // No side-car program: nothing, and no key written.
  EXPECT_FALSE(prepare_sidecar(srv, t.file("res"), false));
  EXPECT_FALSE(fs::exists(keys));
  zt::write_file(t.file("res/tarnel/app/tarnel-desktop"), "");
  zt::write_file(t.file("res/tarnel/zolva-tarnel.mjs"), "");
  EXPECT_FALSE(prepare_sidecar(srv, t.file("res"), true));
  EXPECT_FALSE(fs::exists(keys));

  zt::write_file(keys, "A=1");
  std::optional<Config> c = prepare_sidecar(srv, t.file("res"), false);
  ASSERT_TRUE(c);
  const std::string text = zt::read_file(keys);
  ASSERT_EQ(text.size(), std::string("A=1\nTARNEL_API_KEY=\n").size() + 55);
  EXPECT_EQ(text.rfind("A=1\nTARNEL_API_KEY=tarnel-", 0), 0u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 26), text.size() - 1);
  struct stat st;
  ASSERT_EQ(stat(keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key that is there already is left byte for byte; an empty one is not a key.
  prepare_sidecar(srv, t.file("res"), false);
  EXPECT_EQ(zt::read_file(keys), text);
  zt::write_file(keys, "TARNEL_API_KEY=\n");
  prepare_sidecar(srv, t.file("res"), false);
  EXPECT_EQ(zt::read_file(keys).rfind("TARNEL_API_KEY=\nTARNEL_API_KEY=tarnel-", 0), 0u);

  EXPECT_EQ(c->exe, t.file("res/tarnel/app/tarnel-desktop"));
  EXPECT_EQ(c->work_dir, t.file("res/tarnel"));
  EXPECT_EQ(c->log_path, srv.data_dir + "/logs/tarnel.log");
  EXPECT_EQ(c->args, std::vector<std::string>{t.file("res/tarnel/zolva-tarnel.mjs")});
  const EnvPairs want = {{"LLM_BASE_URL", "u"},
                         {"ELECTRON_RUN_AS_NODE", "1"},
                         {"ZOLVA_TR_DATA", srv.data_dir + "/tarnel"},
                         {"ZOLVA_TR_KEYS", keys},
                         {"ZOLVA_TR_PORT", "47631"}};
  EXPECT_EQ(c->env, want);
  const std::string k = make_sidecar_key();
  EXPECT_EQ(k.size(), 55u);
  EXPECT_NE(k, make_sidecar_key());
}

TEST(DesktopSidecar, QuickDeathsEndAfterFourStarts) {
  zt::TempDir t;
  auto st = std::make_shared<RunState>();
  auto side = std::make_shared<Server>(child_config(t, script(t, "side.sh", "echo started >> starts; exit 75")));
  start_sidecar_thread(st, side);
  // Started four times, two seconds apart, then left stopped, exit 75 or not.
  const std::string four = "started\nstarted\nstarted\nstarted\n";
  ASSERT_TRUE(wait_until([&] { return zt::read_file(t.file("starts")) == four; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a fifth start would have come by now
  EXPECT_EQ(zt::read_file(t.file("starts")), four);
  st->stopping = true;
}

TEST(DesktopHeadless, ReportOfOneServerRun) {
  zt::TempDir t;
  fs::copy_file(std::string(ZOLVA_SOURCE_DIR) + "/tests/desktop/stand_in_server.py", t.file("zolva-server"));
  fs::permissions(t.file("zolva-server"), fs::perms::owner_all);
  Config c = child_config(t, t.file("zolva-server"));
  c.port = zt::free_port();
  c.env = {{"PORT", std::to_string(c.port)},
           {"ZOLVA_DATA_DIR", c.data_dir},
           {"ZOLVA_INSTANCE", c.data_name},
           {"ZOLVA_BIND", "127.0.0.1"}};
  fs::create_directories(c.data_dir);
  headless_run(c, t.file("report.json"));
  const std::string r = zt::read_file(t.file("report.json"));
  const std::string log_bytes = std::to_string(fs::file_size(c.log_path));
  EXPECT_EQ(r, "{\"spawn\":true,\"port\":" + std::to_string(c.port) +
                   ",\"up\":true,\"instance_ok\":true,\"exit\":143,\"port_closed\":true,\"keys_seeded\":false,"
                   "\"log_bytes\":" + log_bytes + "}");
  EXPECT_NE(log_bytes, "0");
}

}  // namespace
