// The command sandbox of agent commands: its settings and the confined
// command line, built on bubblewrap. Mount namespaces give the confinement:
// the whole file system read-only, the writable folders bound writable on
// top, the private folders and the data directory hidden under empty
// tmpfs mounts, and the project and sandbox home bound back over those.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "server/files.h"
#include "server/ide/ide.h"
#include "server/json.h"

std::mutex g_sandbox_mu;

namespace {

const char kBwrap[] = "/usr/bin/bwrap";

std::string weakly_canonical(const std::string& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return p;
  std::filesystem::path c = std::filesystem::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal().string();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void make_dirs(const std::string& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
}

// Hides what lies at path (a folder, a file or a link to either) from the
// sandboxed command. Nothing to hide when nothing is there. A hidden folder
// becomes an empty tmpfs, remembered in `emptied` to be made read-only once
// everything that must show through has been bound over it.
void hide(std::vector<std::string>& argv, std::vector<std::string>& emptied, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  std::string real = weakly_canonical(path);
  if (S_ISDIR(st.st_mode)) {
    argv.insert(argv.end(), {"--tmpfs", real});
    emptied.push_back(real);
  } else {
    argv.insert(argv.end(), {"--ro-bind", "/dev/null", real});
  }
}

// The first line of a text, without its line feed.
std::string first_line(const std::string& text) {
  std::string t = trim(text);
  size_t nl = t.find('\n');
  return nl == std::string::npos ? t : t.substr(0, nl);
}

}  // namespace

SandboxCfg sandbox_cfg() {
  std::lock_guard<std::mutex> lock(g_sandbox_mu);
  SandboxCfg cfg;
  if (auto text = read_small(data_path(".zolva_sandbox.json"), 4000)) {
    try {
      Json j = parse_json(*text);
      if (const Json* on = j.get("on"); on && on->is_bool()) cfg.on = on->as_bool();
      if (const Json* net = j.get("net"); net && net->is_bool()) cfg.net = net->as_bool();
    } catch (...) {
      cfg = SandboxCfg{};
    }
  }
  const char* env = getenv("ZOLVA_SANDBOX");
  if (env && *env) {
    std::string v = lower_copy(env);
    if (v == "1" || v == "on" || v == "true") cfg.on = true;
    if (v == "0" || v == "off" || v == "false") cfg.on = false;
  }
  return cfg;
}

std::string sandbox_tool(std::string* err) {
  struct stat st;
  if (stat(kBwrap, &st) != 0) {
    if (err) *err = "bubblewrap (bwrap) is missing on this computer.";
    return "";
  }
  // Present is not enough: without the namespaces it needs, bwrap cannot
  // start, and the command must then be refused rather than run bare. The
  // probe uses every kind of namespace a sandboxed command gets.
  Captured probe = run_capture({kBwrap, "--die-with-parent", "--unshare-pid", "--unshare-net", "--ro-bind", "/",
                                "/", "--dev", "/dev", "--proc", "/proc", "/bin/true"},
                               "/", {}, 10, 4000, nullptr);
  if (probe.code != 0) {
    if (err) {
      std::string why = first_line(probe.err);
      *err = "bubblewrap (bwrap) cannot create a sandbox on this computer" +
             (why.empty() ? std::string(".") : " (" + why + ").");
    }
    return "";
  }
  return kBwrap;
}

std::vector<std::string> sandbox_argv(const std::string& project, const std::string& cwd,
                                      const std::string& command, bool net, std::vector<std::string>& env,
                                      std::string& err) {
  std::string msg;
  std::string tool = sandbox_tool(&msg);
  if (tool.empty()) {
    err = "Sandbox mode is on, so the command was not run. " + msg + " (Or turn the sandbox off in Settings > Agent.)";
    return {};
  }
  const std::string p = weakly_canonical(project);
  // Absolute, so HOME and the mounts mean the same folder whatever the
  // server's working folder.
  const std::string h = weakly_canonical(data_path(".zolva_sandbox_home"));
  make_dirs(h);
  const char* home = getenv("HOME");
  const std::string u = home && *home ? home : "/root";
  const std::string d = weakly_canonical(data_dir());
  const std::string work = weakly_canonical(cwd);

  std::vector<std::string> argv = {tool, "--die-with-parent",
                                   // A fresh process table: through /proc/<pid>/root of a process
                                   // outside the sandbox the hidden folders would still be readable.
                                   "--unshare-pid", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                                   "--bind", "/tmp", "/tmp"};
  std::vector<std::string> emptied;
  for (const char* sub : {"/.ssh", "/.aws", "/.gnupg", "/.config"}) hide(argv, emptied, u + sub);
  // Hiding "/" would leave no program to run.
  if (d != "/") hide(argv, emptied, d);
  argv.insert(argv.end(), {"--bind", p, p, "--bind", h, h});
  // Writes into a hidden folder must fail, not vanish into the tmpfs; the
  // folders bound over it stay writable.
  for (const std::string& e : emptied) argv.insert(argv.end(), {"--remount-ro", e});
  if (!net) argv.push_back("--unshare-net");
  argv.insert(argv.end(), {"--chdir", work, "/bin/bash", "-c", "exec 2>&1\n" + command});
  env.push_back("HOME=" + h);
  return argv;
}
