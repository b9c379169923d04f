// The window tests' rig: an Xvfb display of the test's own, screenshots of it
// read as pixels, and zolva-desktop run from a resources folder of the test's
// own with the real server or the stand-in (stand_in_server.py).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace dt {

namespace fs = std::filesystem;

inline const char* desktop_bin() { return ZOLVA_DESKTOP_BIN; }

// Polls pred every 50 ms until it holds; false after timeout_ms. Generous,
// since it ends as soon as pred holds: a loaded machine can take many seconds
// to start a window, WebKit's processes and a server.
inline bool wait_for(const std::function<bool()>& pred, int timeout_ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// Xvfb, xwd and xdotool, which scripts/setup.sh installs.
inline bool have_x_tools() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/bin/xwd", "/usr/bin/xdotool"})
    if (access(p, X_OK) != 0) return false;
  return true;
}

inline int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

inline bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Starts argv with env (complete "NAME=value" list), output to log.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
                   int keep_fd = -1) {
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> ap, ep;
  for (auto& s : a) ap.push_back(s.data());
  ap.push_back(nullptr);
  for (auto& s : e) ep.push_back(s.data());
  ep.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execvpe(ap[0], ap.data(), ep.data());
    _exit(127);
  }
  return pid;
}

// An X display of the test's own: Xvfb picks a free display number itself
// (-displayfd), so tests running side by side never share one.
struct Xvfb {
  static constexpr int W = 1280, H = 820;
  pid_t pid = -1;
  std::string display;

  explicit Xvfb(const std::string& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 std::to_string(W) + "x" + std::to_string(H) + "x24", "-nolisten", "tcp"},
                {"PATH=/usr/bin:/bin"}, log, fds[1]);
    close(fds[1]);
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    while (got.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (got.empty() || got.find('\n') == std::string::npos) {
      stop();
      throw std::runtime_error("Xvfb did not start: " + zt::read_file(log));
    }
    display = ":" + got.substr(0, got.find('\n'));
  }
  ~Xvfb() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
      pid = -1;
    }
  }
};

// A screenshot of the whole display, from xwd's dump of the root window.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel

  size_t count(uint32_t colour) const {
    size_t n = 0;
    for (uint32_t p : rgb) n += p == colour;
    return n;
  }
  double share(uint32_t colour) const { return rgb.empty() ? 0 : static_cast<double>(count(colour)) / rgb.size(); }
  // The middle of the pixels of one colour (-1, -1 when there is none).
  std::pair<int, int> centre(uint32_t colour) const {
    long long sx = 0, sy = 0, n = 0;
    for (size_t i = 0; i < rgb.size(); ++i)
      if (rgb[i] == colour) {
        sx += static_cast<long long>(i % w);
        sy += static_cast<long long>(i / w);
        ++n;
      }
    if (n == 0) return {-1, -1};
    return {static_cast<int>(sx / n), static_cast<int>(sy / n)};
  }
  // The most frequent colours, for failure messages.
  std::string summary() const {
    std::map<uint32_t, size_t> n;
    for (uint32_t p : rgb) ++n[p];
    std::vector<std::pair<size_t, uint32_t>> top;
    for (auto& [c, k] : n) top.emplace_back(k, c);
    std::sort(top.rbegin(), top.rend());
    std::string out = std::to_string(w) + "x" + std::to_string(h);
    char buf[32];
    for (size_t i = 0; i < top.size() && i < 5; ++i) {
      std::snprintf(buf, sizeof buf, " #%06x:%zu", top[i].second, top[i].first);
      out += buf;
    }
    return out;
  }
};

inline uint32_t be32(const std::string& d, size_t off) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[off])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[off + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[off + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[off + 3]));
}

// Reads an XWD file of a true-colour ZPixmap with 24 or 32 bits per pixel
// (Xvfb's depth-24 screens come packed, 3 bytes a pixel).
inline Shot parse_xwd(const std::string& d) {
  Shot s;
  if (d.size() < 100) return s;
  const uint32_t header = be32(d, 0), format = be32(d, 8), width = be32(d, 16), height = be32(d, 20),
                 byte_order = be32(d, 28), bpp = be32(d, 44), line = be32(d, 48), rmask = be32(d, 56),
                 gmask = be32(d, 60), bmask = be32(d, 64), ncolors = be32(d, 76);
  if (format != 2 || (bpp != 24 && bpp != 32)) return s;
  const size_t bytes = bpp / 8;
  const size_t pixels = header + static_cast<size_t>(ncolors) * 12;
  if (line < width * bytes || d.size() < pixels + static_cast<size_t>(line) * height) return s;
  auto shift = [](uint32_t m) {
    int k = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      ++k;
    }
    return k;
  };
  const int rs = shift(rmask), gs = shift(gmask), bs = shift(bmask);
  s.w = static_cast<int>(width);
  s.h = static_cast<int>(height);
  s.rgb.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t o = pixels + static_cast<size_t>(y) * line + x * bytes;
      uint32_t v = 0;
      for (size_t i = 0; i < bytes; ++i) {
        const uint32_t b = static_cast<unsigned char>(d[o + i]);
        v |= byte_order == 0 ? b << (8 * i) : b << (8 * (bytes - 1 - i));
      }
      s.rgb[static_cast<size_t>(y) * width + x] =
          (((v & rmask) >> rs) & 0xFF) << 16 | (((v & gmask) >> gs) & 0xFF) << 8 | (((v & bmask) >> bs) & 0xFF);
    }
  return s;
}

// A click of the first mouse button at (x, y) on the display.
inline void click(const Xvfb& x, int px, int py) {
  zt::CmdOptions o;
  o.timeout_ms = 20000;
  o.env = {{"DISPLAY", x.display}};
  zt::run({"xdotool", "mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"}, o);
}

inline Shot screenshot(const Xvfb& x, const std::string& file) {
  zt::CmdOptions o;
  o.timeout_ms = 20000;
  zt::run({"xwd", "-root", "-silent", "-display", x.display, "-out", file}, o);
  return parse_xwd(zt::read_file(file));
}

// Colours of the pages. The test application paints its whole page in one
// of the first three; the window's own pages use the last ones.
constexpr uint32_t kAppGreen = 0x00c000, kAppBlue = 0x0000ff, kAppRed = 0xff0000;
constexpr uint32_t kButtonOrange = 0xfab283;             // "Try again" on the error page
constexpr uint32_t kPageLight = 0xffffff, kPageDark = 0x0a0a0a;  // own pages, light or dark theme

// zolva-desktop started from a resources folder of its own.
struct DesktopRun {
  zt::TempDir tmp;
  std::string res, data, home, run_dir, bin;
  int port = 0;
  pid_t pid = -1;
  int exit_code = -1;

  // server: "real" for the built zolva-server, else a stand-in mode
  // ("serve", "slow", "die") of stand_in_server.py.
  explicit DesktopRun(const std::string& server) {
    res = tmp.file("res");
    data = tmp.file("data");
    home = tmp.file("home");
    run_dir = tmp.file("run");
    bin = tmp.file("bin");
    for (const std::string& d : {res + "/web", data, home, bin}) fs::create_directories(d);
    mkdir(run_dir.c_str(), 0700);
    fs::copy_file(desktop_bin(), res + "/zolva-desktop");
    fs::copy_file(std::string(ZOLVA_SOURCE_DIR) + "/tests/desktop/web_index.html", res + "/web/index.html");
    port = zt::free_port();
    zt::write_file(res + "/edition.json", "{\"edition\":\"clean\",\"port\":" + std::to_string(port) + "}");
    if (server == "real") {
      fs::create_symlink(zt::server_bin(), res + "/zolva-server");
    } else {
      fs::copy_file(std::string(ZOLVA_SOURCE_DIR) + "/tests/desktop/stand_in_server.py", res + "/zolva-server");
      fs::permissions(res + "/zolva-server", fs::perms::owner_all);
      zt::write_file(data + "/mode", server);
    }
    // The system opener of this run records what it was asked to open.
    zt::write_file(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + tmp.file("opened.txt") + "'\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  }
  ~DesktopRun() { kill_all(); }

  void start(const Xvfb& x, const std::vector<std::string>& extra_env = {}, const std::vector<std::string>& args = {}) {
    pid = start_another(x.display, extra_env, tmp.file("desktop.log"), args);
  }
  // One more zolva-desktop of the same installation (display "" for none).
  pid_t start_another(const std::string& display, const std::vector<std::string>& extra_env,
                      const std::string& log, const std::vector<std::string>& args = {}) const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"DISPLAY=" + display,
                                    "HOME=" + home,
                                    "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
                                    "ZOLVA_DESKTOP_DATA=" + data,
                                    "XDG_RUNTIME_DIR=" + run_dir,
                                    "NO_AT_BRIDGE=1",
                                    "LANG=C.UTF-8"};
    for (const std::string& e : extra_env) env.push_back(e);
    std::vector<std::string> argv = {res + "/zolva-desktop"};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, env, log);
  }

  // Children of the desktop that are not WebKit's own processes.
  std::vector<pid_t> children() const {
    std::vector<pid_t> out;
    if (pid <= 0) return out;
    std::string all;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
          all += zt::read_file("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/children") + " ";
      closedir(d);
    }
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find(' ', i);
      if (j == std::string::npos) j = all.size();
      if (j > i) {
        pid_t c = std::stoi(all.substr(i, j - i));
        std::error_code ec;
        std::string exe = fs::read_symlink("/proc/" + std::to_string(c) + "/exe", ec).string();
        if (exe.find("webkit") == std::string::npos && exe.find("WebKit") == std::string::npos) out.push_back(c);
      }
      i = j + 1;
    }
    return out;
  }
  // Pids the stand-in wrote at each start.
  std::vector<pid_t> starts() const {
    std::vector<pid_t> out;
    std::string text = zt::read_file(data + "/starts.txt");
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) break;
      out.push_back(std::stoi(text.substr(i, j - i)));
      i = j + 1;
    }
    return out;
  }

  // Closes the window as a session manager does (SIGTERM) and waits.
  int close_window(int timeout_ms = 60000) {
    if (pid <= 0) return exit_code;
    kill(pid, SIGTERM);
    wait_exit(timeout_ms);
    return exit_code;
  }
  bool wait_exit(int timeout_ms) {
    bool done = wait_for(
        [&] {
          int st;
          pid_t r = waitpid(pid, &st, WNOHANG);
          if (r == pid) {
            exit_code = exit_code_of(st);
            pid = -1;
            return true;
          }
          return false;
        },
        timeout_ms);
    return done;
  }
  void kill_all() {
    std::vector<pid_t> kids = children();
    if (pid > 0) {
      kill(pid, SIGKILL);
      int st;
      waitpid(pid, &st, 0);
      pid = -1;
    }
    for (pid_t c : kids) kill(c, SIGKILL);
  }
  std::string log() const { return zt::read_file(tmp.file("desktop.log")); }
};

}  // namespace dt
