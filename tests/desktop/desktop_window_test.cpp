// zolva-desktop itself under an Xvfb display of each test's own: the window
// starts the server, shows the application, survives the server's deaths and
// stops it on close. Every state is checked on a screenshot's pixels.
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "tests/desktop/desktop_rig.h"

namespace {

using dt::DesktopRun;
using dt::Shot;
using dt::Xvfb;

// Waits until the screenshot shows mostly the given colour.
bool shows(const Xvfb& x, DesktopRun& d, uint32_t colour, Shot* last = nullptr, int timeout_ms = 60000) {
  Shot s;
  bool ok = dt::wait_for(
      [&] {
        s = dt::screenshot(x, d.tmp.file("shot.xwd"));
        return s.share(colour) > 0.5;
      },
      timeout_ms);
  if (last) *last = s;
  return ok;
}

// A sandboxed command (bubblewrap, through the real server the window runs)
// tries to switch the sandbox off by calling the server itself, which is out
// of its reach, and to find the token: in its environment, in the server's,
// in the data folder.
void expect_sandbox_holds(const DesktopRun& d, const std::vector<std::pair<std::string, std::string>>& with_token) {
  zt::write_file(d.data + "/.zolva_sandbox.json", "{\"on\":true,\"net\":true}");
  zt::write_file(d.data + "/projects/demo/.keep", "");
  const std::string port = std::to_string(d.port);
  const std::string command =
      "exec 3<>/dev/tcp/127.0.0.1/" + port +
      " && printf 'POST /api/sandbox HTTP/1.1\\r\\nHost: 127.0.0.1:" + port +
      "\\r\\nx-zolva-client: 1\\r\\nContent-Type: application/json\\r\\nContent-Length: 12\\r\\n"
      "Connection: close\\r\\n\\r\\n{\"on\":false}' >&3 && head -c 12 <&3; echo;"
      " env | grep -c ZOLVA_APP_TOKEN; grep -c ZOLVA_APP_TOKEN /proc/*/environ 2>/dev/null | grep -vc ':0';"
      " cat " + d.data + "/.zolva_app_token 2>/dev/null | wc -c";
  const zt::HttpResponse r = zt::http(d.port, "POST", "/api/ide/exec",
                                      "{\"project\":\"demo\",\"command\":" + desktop::json_string(command) + "}",
                                      with_token, 60000);
  ASSERT_EQ(r.status, 200) << r.body;
  if (r.body.find("\"sandbox_error\":true") != std::string::npos) {
    ADD_FAILURE() << "no sandbox here: " << r.body;
    return;
  }
  EXPECT_NE(r.body.find("\"sandboxed\":true"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Connection refused\\n\\n0\\n0\\n0\\n"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("HTTP/1.1"), std::string::npos) << r.body;
  EXPECT_EQ(zt::read_file(d.data + "/.zolva_sandbox.json"), "{\"on\":true,\"net\":true}");
  EXPECT_NE(zt::http(d.port, "GET", "/api/sandbox", "", with_token).body.find("\"on\":true"), std::string::npos);
}

bool error_page(const Shot& s) {
  // The "Try again" button is a flat block of its own colour (about 90 by 35
  // pixels); the start-up page has that colour only in a small dot.
  return s.count(dt::kButtonOrange) > 1500 && s.share(dt::kAppGreen) == 0 &&
         s.share(dt::kPageLight) + s.share(dt::kPageDark) > 0.5;
}

#define NEED_X()                                                         \
  if (!dt::have_x_tools()) GTEST_SKIP() << "Xvfb, xwd or xdotool is missing (scripts/setup.sh installs them)"

std::string pid_list(const std::vector<pid_t>& p) {
  std::string s;
  for (pid_t x : p) s += std::to_string(x) + " ";
  return s;
}

TEST(DesktopWindow, RealServerIsShownRestartedAfterACrashAndStoppedOnClose) {
  NEED_X();
  DesktopRun d("real");
  // A stand-in side-car beside the server: it records its environment.
  const std::string side_env = d.tmp.file("sidecar-env.txt");
  zt::write_file(d.res + "/tarnel/zolva-tarnel.mjs", "");
  zt::write_file(d.res + "/tarnel/app/tarnel-desktop",
                 "#!/bin/sh\nenv > '" + side_env + "'\necho \"$@\" >> '" + side_env + "'\nexec sleep 300\n");
  dt::fs::permissions(d.res + "/tarnel/app/tarnel-desktop", dt::fs::perms::owner_all);
  zt::write_file(d.res + "/gateway.env", "export LLM_BASE_URL='http://127.0.0.1:9/v1'\nOTHER=1\n");
  Xvfb x(d.tmp.file("xvfb.log"));
  d.start(x);

  Shot s;
  ASSERT_TRUE(shows(x, d, dt::kAppGreen, &s)) << s.summary() << d.log();
  pid_t server = -1;
  ASSERT_TRUE(dt::wait_for([&] {
    for (pid_t c : d.children()) {
      std::error_code ec;
      if (dt::fs::read_symlink("/proc/" + std::to_string(c) + "/exe", ec).filename() == "zolva-server") server = c;
    }
    return server > 0;
  }));
  // The server runs with access control on and the window's app token: the
  // page above got its answers by the token in its cookie, while a process
  // without it is refused. The server was told who it serves and where it
  // keeps its data.
  const std::string token = desktop::read_app_token(d.data).token;
  ASSERT_EQ(token.size(), 64u);
  const std::vector<std::pair<std::string, std::string>> with_token = {{"x-zolva-token", token},
                                                                       {"x-zolva-client", "1"}};
  EXPECT_EQ(zt::http(d.port, "GET", "/api/status").status, 401);
  const std::string status = zt::http(d.port, "GET", "/api/status", "", with_token).body;
  EXPECT_NE(status.find("\"instance\":\"zolva-ai-clean\""), std::string::npos) << status;
  expect_sandbox_holds(d, with_token);
  EXPECT_TRUE(dt::wait_for([&] { return zt::read_file(side_env).find("ZOLVA_TR_PORT=47631") != std::string::npos; }));
  const std::string side = zt::read_file(side_env);
  EXPECT_NE(side.find("ELECTRON_RUN_AS_NODE=1"), std::string::npos);
  EXPECT_NE(side.find("ZOLVA_TR_DATA=" + d.data + "/tarnel"), std::string::npos);
  EXPECT_NE(side.find("LLM_BASE_URL=http://127.0.0.1:9/v1"), std::string::npos);
  EXPECT_NE(side.find(d.res + "/tarnel/zolva-tarnel.mjs"), std::string::npos);
  EXPECT_EQ(side.find(token), std::string::npos);
  EXPECT_NE(zt::read_file(d.data + "/.zolva_keys.env").find("TARNEL_API_KEY=tarnel-"), std::string::npos);

  // A crash: the server is started again and the page sees it back.
  kill(server, SIGSEGV);
  ASSERT_TRUE(dt::wait_for([&] {
    auto kids = d.children();
    for (pid_t c : kids) {
      std::error_code ec;
      if (c != server && dt::fs::read_symlink("/proc/" + std::to_string(c) + "/exe", ec).filename() == "zolva-server")
        return zt::http(d.port, "GET", "/api/status", "", with_token, 2000).status == 200;
    }
    return false;
  })) << pid_list(d.children()) << zt::read_file(d.data + "/logs/server.log");
  ASSERT_TRUE(shows(x, d, dt::kAppGreen, &s));

  // Closing the window stops the server and the side-car.
  const std::vector<pid_t> kids = d.children();
  EXPECT_EQ(d.close_window(), 0) << d.log();
  for (pid_t c : kids) EXPECT_TRUE(dt::wait_for([&] { return !dt::alive(c); }, 5000)) << c;
  // The display goes black once the X server has seen the window's client
  // leave, which on a loaded machine can come a moment after its exit.
  EXPECT_TRUE(dt::wait_for([&] {
    s = dt::screenshot(x, d.tmp.file("shot.xwd"));
    return s.share(0x000000) > 0.99;
  })) << s.summary();
  EXPECT_LT(zt::connect_loopback(d.port, 1000), 0);
}

TEST(DesktopWindow, StartUpPageThenTheApplicationWithWorkingBindings) {
  NEED_X();
  DesktopRun d("slow");
  Xvfb x(d.tmp.file("xvfb.log"));
  // A deep link names a library item: the application is opened on it.
  d.start(x, {}, {"zadavuv://library/install?id=abc-1&x=2", "--other"});
  // The stand-in keeps silent for 3 s: the window's own start-up page shows.
  Shot s;
  ASSERT_TRUE(dt::wait_for([&] {
    s = dt::screenshot(x, d.tmp.file("shot.xwd"));
    return s.share(dt::kPageLight) + s.share(dt::kPageDark) > 0.9;
  }));
  EXPECT_EQ(s.count(dt::kAppGreen), 0u);
  EXPECT_LT(s.count(dt::kButtonOrange), 1500u);
  ASSERT_TRUE(shows(x, d, dt::kAppGreen, &s)) << d.log();

  // What the page got from the bindings it called (see web_index.html).
  ASSERT_TRUE(dt::wait_for([&] { return !zt::read_file(d.data + "/records.txt").empty(); }));
  const std::string r = zt::read_file(d.data + "/records.txt");
  const std::string dl = d.home + "/Downloads";
  // (Members of an answer may come in any order once the page has them.)
  for (const std::string& part :
       {std::string("\"save\":{"), "\"path\":\"" + dl + "/hello.txt\"", std::string("\"name\":\"hello.txt\""),
        std::string("\"dir_name\":\"Downloads\""), std::string("\"name\":\"hello (1).txt\""),
        std::string("\"open_pdf\":true"), std::string("\"open_launcher\":true"), std::string("\"external\":true"),
        std::string("\"external_file\":false"), std::string("\"reveal_outside\":true"),
        std::string("\"error\":\"The update file is missing. Download it again.\""),
        std::string("\"name\":\"Z.O.L.V.A AI Clean\""), "\"port\":" + std::to_string(d.port),
        "\"data_dir\":\"" + d.data + "\"", std::string("\"hash\":\"#library=abc-1\"")})
    EXPECT_NE(r.find(part), std::string::npos) << part << "\n" << r;
  EXPECT_EQ(zt::read_file(dl + "/hello.txt"), "hi from the page");
  // Files opened for the user went to the private runtime folder; the
  // launcher was not opened, only its folder.
  ASSERT_TRUE(dt::wait_for([&] { return zt::read_file(d.tmp.file("opened.txt")).find("example.com") != std::string::npos; }));
  const std::string opened = zt::read_file(d.tmp.file("opened.txt"));
  const std::string priv = d.run_dir + "/zolva-desktop-zolva-ai-clean";
  EXPECT_NE(opened.find(priv + "/notes.pdf\n"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("run.desktop"), std::string::npos) << opened;
  EXPECT_NE(opened.find(priv + "\n"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("passwd"), std::string::npos) << opened;
  EXPECT_EQ(zt::read_file(priv + "/notes.pdf"), "%PDF-1.4 test");

  // Project content served on the same origin gets none of the services.
  zt::write_file(d.data + "/go-preview", "");
  ASSERT_TRUE(shows(x, d, dt::kAppBlue, &s)) << d.log();
  ASSERT_TRUE(dt::wait_for([&] { return zt::read_file(d.data + "/records.txt").find("preview") != std::string::npos; }));
  const std::string rp = zt::read_file(d.data + "/records.txt");
  EXPECT_NE(rp.find("{\"preview\":{\"info\":\"undefined\",\"global\":\"undefined\",\"direct\":null}}"),
            std::string::npos)
      << rp;
  EXPECT_FALSE(zt::file_exists(dl + "/evil.txt"));
  EXPECT_EQ(d.close_window(), 0);
}

TEST(DesktopWindow, ExitCode75RestartsAtOnceAnyNumberOfTimes) {
  NEED_X();
  DesktopRun d("serve");
  Xvfb x(d.tmp.file("xvfb.log"));
  d.start(x);
  ASSERT_TRUE(shows(x, d, dt::kAppGreen)) << d.log();
  // Five restart requests in a row, each one quick: more than the deaths
  // that would bring the error page, yet the application stays.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(d.starts().size(), static_cast<size_t>(i));
    zt::http(d.port, "GET", "/api/quit75", "", {}, 5000);
    ASSERT_TRUE(dt::wait_for([&] {
      return d.starts().size() == static_cast<size_t>(i + 1) &&
             zt::http(d.port, "GET", "/api/status", "", {}, 2000).status == 200;
    })) << i;
  }
  Shot s;
  ASSERT_TRUE(shows(x, d, dt::kAppGreen, &s));
  EXPECT_FALSE(error_page(s));
  // The environment the server was given.
  const std::string env = zt::read_file(d.data + "/env-" + std::to_string(d.starts().back()) + ".json");
  for (const std::string& kv :
       {"\"PORT\": \"" + std::to_string(d.port) + "\"", std::string("\"ZOLVA_BIND\": \"127.0.0.1\""),
        "\"ZOLVA_DATA_DIR\": \"" + d.data + "\"", "\"ZOLVA_APP_TOKEN\": \"" + desktop::read_app_token(d.data).token + "\"",
        std::string("\"ZOLVA_SYNC_MIRROR\": \"off\""), std::string("\"ZOLVA_SUPERVISED\": \"1\""),
        std::string("\"ZOLVA_DESKTOP\": \"1\""), std::string("\"ZOLVA_INSTANCE\": \"zolva-ai-clean\"")})
    EXPECT_NE(env.find(kv), std::string::npos) << kv << "\n" << env;
  // Access control stays on: the app token takes its place.
  EXPECT_EQ(env.find("ZOLVA_AUTH"), std::string::npos) << env;
  EXPECT_EQ(desktop::read_app_token(d.data).token.size(), 64u);
  // Closing stops it politely.
  const pid_t last = d.starts().back();
  EXPECT_EQ(d.close_window(), 0);
  EXPECT_TRUE(zt::file_exists(d.data + "/stopped-" + std::to_string(last)));
}

TEST(DesktopWindow, RepeatedQuickDeathsShowTheErrorPage) {
  NEED_X();
  DesktopRun d("die");
  Xvfb x(d.tmp.file("xvfb.log"));
  d.start(x);
  Shot s;
  ASSERT_TRUE(dt::wait_for([&] {
    s = dt::screenshot(x, d.tmp.file("shot.xwd"));
    return error_page(s);
  })) << d.log();
  // The fourth quick death brought the page, and no fifth start follows.
  EXPECT_EQ(d.starts().size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(d.starts().size(), 4u);

  // Mended, the server comes up after a click on "Try again".
  zt::write_file(d.data + "/mode", "serve");
  const auto [bx, by] = s.centre(dt::kButtonOrange);
  dt::click(x, bx, by);
  ASSERT_TRUE(shows(x, d, dt::kAppGreen, &s)) << s.summary() << d.log();
  EXPECT_EQ(d.starts().size(), 5u);
  EXPECT_EQ(d.close_window(), 0);
  // The display goes black once the X server has seen the window's client
  // leave, which on a loaded machine can come a moment after its exit.
  EXPECT_TRUE(dt::wait_for([&] {
    s = dt::screenshot(x, d.tmp.file("shot.xwd"));
    return s.share(0x000000) > 0.99;
  })) << s.summary();
}

TEST(DesktopWindow, ASecondWindowReusesTheRunningServer) {
  NEED_X();
  DesktopRun d("serve");
  Xvfb x(d.tmp.file("xvfb.log"));
  d.start(x);
  ASSERT_TRUE(shows(x, d, dt::kAppGreen)) << d.log();
  // The second window of this installation finds its server on the port and
  // shows it; it starts no server of its own and stops none when it closes.
  pid_t second = d.start_another(x.display, {}, d.tmp.file("second.log"));
  Shot s;
  // Its page answered with the bindings: a second record beside the first window's.
  auto records = [&] {
    const std::string t = zt::read_file(d.data + "/records.txt");
    return std::count(t.begin(), t.end(), '\n');
  };
  ASSERT_TRUE(dt::wait_for([&] { return records() >= 2; })) << zt::read_file(d.tmp.file("second.log"));
  ASSERT_TRUE(shows(x, d, dt::kAppGreen, &s));
  EXPECT_EQ(d.starts().size(), 1u);
  kill(second, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(second, &st, 0), second);
  EXPECT_EQ(dt::exit_code_of(st), 0);
  EXPECT_EQ(zt::http(d.port, "GET", "/api/status", "", {}, 5000).status, 200);
  EXPECT_EQ(d.close_window(), 0);
}

TEST(DesktopWindow, SelfTestReportsWhatThePageGot) {
  NEED_X();
  DesktopRun d("serve");
  zt::write_file(d.res + "/web/index.html",
                 "<!doctype html><html data-shell=desktop><body><div class=dt-tab></div><div class=dt-tab></div>"
                 "<script>window.ZolvaApp={download:function(n,t){return zolvaSaveFile(n,btoa(t))}};</script>"
                 "</body></html>");
  Xvfb x(d.tmp.file("xvfb.log"));
  d.start(x, {"ZOLVA_DESKTOP_SELFTEST=" + d.tmp.file("selftest.json")});
  // The page closes the window itself when it has reported.
  ASSERT_TRUE(d.wait_exit(60000)) << d.log();
  EXPECT_EQ(d.exit_code, 0);
  const std::string r = zt::read_file(d.tmp.file("selftest.json"));
  for (const std::string& part : {std::string("\"shell\":\"desktop\""), std::string("\"tabs\":2"),
                                  std::string("\"ok\":true"), std::string("\"models\":0"),
                                  std::string("\"name\":\"Z.O.L.V.A AI Clean\"")})
    EXPECT_NE(r.find(part), std::string::npos) << part << "\n" << r;
  EXPECT_EQ(r.find("error"), std::string::npos) << r;
  EXPECT_EQ(zt::read_file(d.home + "/Downloads/zolva-selftest.txt"), "hello from the desktop");
  EXPECT_EQ(zt::read_file(d.home + "/Downloads/zolva-selftest-hook.md"), "# saved through the download hook");
}

// No display needed: the headless check runs the real server once.
TEST(DesktopHeadlessRun, RealServerStartsAnswersAndStops) {
  DesktopRun d("real");
  zt::write_file(d.res + "/seed-keys.env", "OPENAI_API_KEY=seed\n");
  const pid_t pid = d.start_another("", {"ZOLVA_DESKTOP_HEADLESS_TEST=" + d.tmp.file("report.json")},
                                    d.tmp.file("desktop.log"));
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(dt::exit_code_of(st), 0) << d.log();
  const std::string r = zt::read_file(d.tmp.file("report.json"));
  EXPECT_EQ(r.rfind("{\"spawn\":true,\"port\":" + std::to_string(d.port) +
                        ",\"up\":true,\"instance_ok\":true,\"exit\":143,\"port_closed\":true,\"keys_seeded\":true,"
                        "\"log_bytes\":",
                    0),
            0u)
      << r;
  EXPECT_EQ(zt::read_file(d.data + "/.zolva_keys.env"), "OPENAI_API_KEY=seed\n");
  struct stat kst;
  ASSERT_EQ(stat((d.data + "/.zolva_keys.env").c_str(), &kst), 0);
  EXPECT_EQ(kst.st_mode & 0777, 0600u);
  EXPECT_NE(zt::read_file(d.data + "/logs/server.log").find("listening on 127.0.0.1:" + std::to_string(d.port)),
            std::string::npos);
}

TEST(DesktopHeadlessRun, WithoutADisplayTheWindowCannotOpen) {
  DesktopRun d("serve");
  const pid_t pid = d.start_another("", {}, d.tmp.file("desktop.log"));
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(dt::exit_code_of(st), 1);
  EXPECT_NE(d.log().find("Z.O.L.V.A AI could not open its window: cannot open the display\nLinux needs a graphical "
                         "session and WebKitGTK 4.1 (libwebkit2gtk-4.1-0).\n"),
            std::string::npos)
      << d.log();
  EXPECT_TRUE(d.starts().empty());
}

}  // namespace
