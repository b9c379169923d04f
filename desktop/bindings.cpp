// The native services the application's page may ask for: opening links and
// files, saving downloads, revealing files, opening an update.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>

#include "desktop/desktop.h"

namespace fs = std::filesystem;

namespace desktop {

namespace {

// Decodes in a single pass: "%41b" becomes "Ab", while "%2541" becomes "%41" and is not decoded
// again. A percent sign without two hex digits after it is copied as it stands.
std::string percent_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The path of a URI on the application's origin, or nothing for any other
// origin (scheme, host or port).
std::optional<std::string> app_path(const std::string& uri, int port) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  if (uri.compare(0, origin.size(), origin) != 0) return std::nullopt;
  std::string rest = uri.substr(origin.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  size_t end = rest.find_first_of("?#");
  std::string path = end == std::string::npos ? rest : rest.substr(0, end);
  return path.empty() ? "/" : path;
}

const char* const kOpenableTypes[] = {".pdf", ".txt", ".md", ".csv", ".json", ".png", ".jpg", ".jpeg", ".gif",
                                      ".webp", ".mp3", ".wav", ".mp4", ".webm", ".docx", ".xlsx", ".pptx", ".odt",
                                      ".ods", ".odp", ".rtf", ".log"};

// Judges by the last extension, in lower case: "A.PDF" passes, "notes.txt.sh" does not.
bool openable(const std::string& name) {
  const std::string ext = lower(fs::path(name).extension().string());
  for (const char* t : kOpenableTypes)
    if (ext == t) return true;
  return false;
}

// A purely textual test, so p must already be normalized or a ".." could lead out of the folder.
// The slash check keeps "/data-old" from counting as inside "/data". The folder itself counts as
// inside, and an empty folder setting matches nothing.
bool inside(const fs::path& p, const std::string& folder) {
  if (folder.empty()) return false;
  std::string f = fs::path(folder).lexically_normal().string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  const std::string s = p.string();
  return s == f || (s.size() > f.size() && s.compare(0, f.size(), f) == 0 && s[f.size()] == '/');
}

bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool binding_origin_ok(const std::string& uri, int port) {
  std::optional<std::string> path = app_path(uri, port);
  if (!path) return false;
  // Project content (the app proxy and the static preview) is served on the
  // same origin; it is the user's code, not the application, so it gets none
  // of the native services.
  const std::string p = lower(percent_decoded(*path));
  // URL parsers treat a backslash in an http address as a slash, but the comparison below knows
  // just "/", so such paths are refused outright.
  if (p.find('\\') != std::string::npos) return false;
  for (const char* root : {"/app", "/preview"}) {
    const std::string r = root;
    // Matches the root itself or anything below it: "/app" and "/App%2Fx" are refused,
    // "/application" is not.
    if (p == r || p.compare(0, r.size() + 1, r + "/") == 0) return false;
  }
  return true;
}

// Wider than binding_origin_ok: project pages under /app and /preview may be loaded, though they
// get no native services.
bool window_may_load(const std::string& uri, int port) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (app_path(uri, port)) return true;
  return uri.rfind("blob:http://127.0.0.1:" + std::to_string(port) + "/", 0) == 0;
}

// Creates the folder or accepts an existing one, then checks what is really there. lstat does not
// follow a symbolic link, so a link in its place fails, as does another owner or any group or
// other permission: mode 0750 leaves 050 under the mask.
bool private_dir_ok(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The runtime folder gives the same path on every call, whereas the fallback makes a new one each
// time, so the caller has to remember the result. Returns "" when neither works.
std::string private_open_dir(const std::string& data_name) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && run[0] == '/') {
    struct stat st;
    if (lstat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
      const std::string dir = std::string(run) + "/zolva-desktop-" + data_name;
      if (private_dir_ok(dir)) return dir;
    }
  }
  // No per-user runtime folder: a fresh folder of unguessable name, 0700.
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zolva-desktop-" + data_name + "-XXXXXX";
  // mkdtemp replaces the X characters inside the string itself, so templ then holds the real name.
  if (!mkdtemp(templ.data())) return "";
  return templ;
}

void spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  // The strings and pointer arrays are built before the fork, because allocating in the child of a
  // threaded process can deadlock. a and e point into args and env, which must therefore stay
  // unchanged until the exec.
  std::vector<std::string> env = opener_env(current_env()), args = argv;
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // The middle process exits at once and is reaped by the parent below. The program itself is
    // then adopted by another process, so it leaves no zombie here and the caller does not wait
    // for it.
    if (fork() != 0) _exit(0);
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // Closes every descriptor from 3 up, so the opened program does not hold on to the
    // application's sockets and files. It comes after the dup2 calls, which still need null.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // An ignored signal stays ignored across exec, so the default is restored for the new program.
    signal(SIGPIPE, SIG_DFL);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Finds a name not yet taken: "report.pdf", then "report (1).pdf", up to 999. If all are taken the
// first name comes back, and a save to it replaces that file.
std::string free_download_path(const std::string& dir, const std::string& file_name) {
  const fs::path first = fs::path(dir) / safe_name(file_name);
  if (!path_exists(first.string())) return first.string();
  const std::string stem = first.stem().string(), ext = first.extension().string();
  for (int i = 1; i <= 999; ++i) {
    fs::path c = fs::path(dir) / (stem + " (" + std::to_string(i) + ")" + ext);
    if (!path_exists(c.string())) return c.string();
  }
  return first.string();
}

// Results are JSON text, and a missing argument reads as an empty string. The page's origin is not
// examined here; binding_origin_ok is the test for that, to be settled before the call.
std::string run_binding(const BindingHost& host, const std::string& name, const std::vector<std::string>& args) {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  auto open_with_system = [&](const std::string& target) { host.spawn({"xdg-open", target}); };

  if (name == "zolvaOpenExternal") {
    const std::string url = arg(0);
    // xdg-open accepts local paths and other schemes too, so just these three get through. The
    // match is case-sensitive.
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("mailto:", 0) == 0) {
      open_with_system(url);
      return "true";
    }
    return "false";
  }
  if (name == "zolvaSaveFile") {
    std::error_code ec;
    fs::create_directories(host.downloads_dir, ec);
    const std::string path = free_download_path(host.downloads_dir, arg(0));
    if (!write_bytes(path, b64decode(arg(1)), false))
      return "{\"ok\":false,\"error\":" + json_string("cannot write " + path) + "}";
    return "{\"ok\":true,\"path\":" + json_string(path) + ",\"name\":" +
           json_string(fs::path(path).filename().string()) + ",\"dir_name\":" +
           json_string(fs::path(host.downloads_dir).lexically_normal().filename().string()) + "}";
  }
  if (name == "zolvaOpenData") {
    // Bindings run on the window's thread only, so the folder made for this
    // run needs no lock.
    static std::map<std::string, std::string> made;
    std::string dir = host.open_data_dir;
    if (dir.empty()) {
      std::string& m = made[host.data_name];
      // A failed attempt leaves the entry empty, so the next call tries again.
      if (m.empty()) m = private_open_dir(host.data_name);
      dir = m;
    }
    // Checked on each call, since the folder may have been removed or changed since the last one.
    // A missing folder is made again.
    if (dir.empty() || !private_dir_ok(dir)) return "false";
    const std::string path = dir + "/" + safe_name(arg(0));
    if (!write_bytes(path, b64decode(arg(1)), true)) return "false";
    // Only documents go to their application; anything else (a launcher, a
    // script, an archive that runs) is shown in its folder instead.
    open_with_system(openable(path) ? path : dir);
    return "true";
  }
  if (name == "zolvaReveal") {
    // Normalizing comes before the folder test: "/data/../etc" turns into "/etc" and is then
    // outside "/data".
    const fs::path p = fs::path(arg(0)).lexically_normal();
    if (p.is_absolute() && (inside(p, host.downloads_dir) || inside(p, host.data_dir))) {
      std::error_code ec;
      const bool folder = fs::is_directory(p, ec);
      // A file is shown by opening its parent folder. The answer is "true" even when the path was
      // refused and nothing opened.
      open_with_system(folder ? p.string() : p.parent_path().string());
    }
    return "true";
  }
  if (name == "zolvaOpenDataFolder") {
    open_with_system(host.data_dir);
    return "true";
  }
  if (name == "zolvaGetInfo") return host.info_json;
  if (name == "zolvaRunUpdate") {
    const std::string path = host.data_dir + "/updates/" + safe_name(arg(0));
    if (regular_file(path)) {
      open_with_system(path);
      // "opened" means the file was handed to xdg-open; whether a program then started is not
      // known here.
      return "{\"ok\":true,\"opened\":true}";
    }
    return "{\"ok\":false,\"error\":\"The update file is missing. Download it again.\"}";
  }
  return "false";
}

}  // namespace desktop
