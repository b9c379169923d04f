// Projects and linked folders: where projects live, which names and paths a
// client may use, the links file, and the starter project.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "server/crypto.h"
#include "server/files.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

std::mutex g_links_mu;

std::string projects_root() {
  std::string root = data_dir() + "/projects";
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

static bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool valid_project_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!name_byte(c)) return false;
  return true;
}

// Resolves `rest` on top of the real folder `cur` the way the kernel would,
// except that a dangling symbolic link is still followed to where it points:
// creating a file through such a link would land there. Once a component is
// missing, the rest is appended as text. False on a link loop or an unreadable
// link, which the caller refuses.
static bool resolve_onto(fs::path& cur, const fs::path& rest, int& budget) {
  for (const fs::path& part : rest) {
    const std::string s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "/") {
      cur = "/";
      continue;
    }
    if (s == "..") {
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / part;
    struct stat st;
    if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      cur = std::move(next);
      continue;
    }
    if (--budget < 0) return false;
    std::error_code ec;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return false;
    if (!resolve_onto(cur, target, budget)) return false;
  }
  return true;
}

static std::optional<std::string> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path cur = p.is_absolute() ? fs::path("/") : fs::current_path(ec);
  if (ec) return std::nullopt;
  int budget = 40;  // the kernel's own limit of links in one lookup
  if (!resolve_onto(cur, p, budget)) return std::nullopt;
  return cur.native();
}

std::optional<std::string> project_path(const std::string& project, const std::string& rel) {
  if (!valid_project_name(project)) return std::nullopt;
  if (rel.size() > 400 || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
    return std::nullopt;
  const fs::path norm = fs::path(rel).lexically_normal();
  if (norm.has_root_directory()) return std::nullopt;
  for (const fs::path& part : norm)
    if (part == "..") return std::nullopt;
  std::string text = norm.native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty() || text == ".") return std::nullopt;

  const fs::path folder = fs::path(projects_root()) / project;
  const fs::path joined = folder / text;
  auto base = resolved(folder);
  auto full = resolved(joined);
  if (!base || !full) return std::nullopt;
  std::string prefix = *base;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (*full != *base && full->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return joined.native();
}

bool skip_dir(const std::string& name) {
  return name == ".git" || name == ".venv" || name == ".build" || name == ".cache" ||
         name == "__pycache__" || name == "node_modules";
}

std::string links_file() { return (fs::path(data_dir()) / ".zolva_linked.json").native(); }

JsonObject load_links() {
  auto text = read_file_text(links_file());
  if (!text) return {};
  std::optional<Json> value = try_parse_json(*text);
  if (value && value->is_object()) return std::move(value->as_object());
  return {};
}

void save_links(const JsonObject& links) { write_file_private(links_file(), dump_json(Json(links))); }

std::string link_target_of(const std::string& name, const std::string& folder) {
  std::error_code ec;
  const bool is_link = fs::is_symlink(fs::symlink_status(folder, ec));
  if (is_link) {
    fs::path target = fs::read_symlink(folder, ec);
    if (!ec) return target.native();
  }
  JsonObject links = load_links();
  auto it = links.find(name);
  if (it == links.end() || !is_link || !it->second.is_string()) return "";
  return it->second.as_string();
}

bool project_is_link(const std::string& folder) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(folder, ec));
}

void remove_dir_link(const std::string& folder) {
  // unlink never follows the link, so the outside folder cannot be touched.
  if (project_is_link(folder)) unlink(folder.c_str());
}

std::string unique_project_name(const std::string& wanted) {
  std::string base;
  for (unsigned char c : wanted) base += name_byte(c) ? static_cast<char>(c) : '-';
  size_t lead = 0;
  while (lead < base.size() && (base[lead] == '.' || base[lead] == '-')) ++lead;
  base = base.substr(lead, 50);
  if (base.empty()) base = "folder";
  const std::string root = projects_root();
  std::string candidate = base;
  struct stat st;
  for (int n = 2; lstat((root + "/" + candidate).c_str(), &st) == 0; ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

// ---------------------------------------------------------------- starter project

namespace {

const char kStarterHtml[] = R"(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Hello from Z.O.L.V.A AI</title>
  <link rel="stylesheet" href="style.css">
</head>
<body>
  <main>
    <h1>Hello, world</h1>
    <p>Edit <code>index.html</code>, <code>style.css</code> or <code>script.js</code>, or ask the team to build something.</p>
    <button id="count">Clicked 0 times</button>
  </main>
  <script src="script.js"></script>
</body>
</html>
)";

const char kStarterCss[] = R"(body {
  margin: 0;
  min-height: 100vh;
  display: grid;
  place-items: center;
  font-family: system-ui, sans-serif;
  background: #0b1020;
  color: #e8ecff;
}

main {
  text-align: center;
}

button {
  font: inherit;
  padding: 10px 18px;
  border-radius: 999px;
  border: none;
  background: linear-gradient(135deg, #6d8bff, #b06dff);
  color: white;
  cursor: pointer;
}
)";

const char kStarterJs[] = R"(let count = 0;
const button = document.getElementById("count");

button.addEventListener("click", () => {
  count += 1;
  button.textContent = "Clicked " + count + " time" + (count === 1 ? "" : "s");
});

window.addEventListener("load", () => console.log("Page ready"));
)";

const char kStarterCpp[] = R"(#include <iostream>

int main() {
  std::cout << "Hello from C++20!\n";
  for (int i = 1; i <= 5; ++i) {
    std::cout << i << " squared is " << i * i << "\n";
  }
  return 0;
}
)";

const char kStarterReadme[] = R"(# My project

A starter project. Open a file to edit it, press **Run** (Ctrl+Enter) to run it, and see the result on the right.

- `index.html`, `style.css` and `script.js`: a small web page (shown in **Preview**)
- `main.cpp`: a C++ program (output in **Output**)
)";

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string write_starter_project(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  const struct {
    const char* name;
    const char* content;
  } files[] = {{"index.html", kStarterHtml},
               {"style.css", kStarterCss},
               {"script.js", kStarterJs},
               {"main.cpp", kStarterCpp},
               {"README.md", kStarterReadme}};
  for (const auto& f : files) {
    int fd = open((folder + "/" + f.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && write_all(fd, f.content);
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (!ok) {
      // A project of empty or cut files would look made; none is better.
      fs::remove_all(folder, ec);
      return strerror(saved);
    }
  }
  return "";
}

// ---------------------------------------------------------------- safe file writes

bool write_file_replacing(const std::string& path, const std::string& data, std::string& error) {
  // Through a symbolic link the file it points at is replaced, as an ordinary
  // write would; renaming over the link would turn it into a plain file.
  fs::path target = path;
  struct stat lst;
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    fs::path cur = fs::path(path).parent_path();
    std::error_code ec;
    cur = fs::weakly_canonical(cur.empty() ? fs::path(".") : cur, ec);
    int budget = 40;
    if (ec || !resolve_onto(cur, fs::read_symlink(path, ec), budget) || ec) {
      error = "Too many levels of symbolic links";
      return false;
    }
    target = cur;
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string tmp = (dir / (".zolva-write-" + random_hex(8) + ".tmp")).native();

  struct stat old;
  const bool had_old = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Created with 0666 so a new file gets the mode the umask gives any new file.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = strerror(errno);
    return false;
  }
  bool ok = (!had_old || fchmod(fd, old.st_mode & 07777) == 0) && write_all(fd, data) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    error = strerror(saved);
    return false;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}
