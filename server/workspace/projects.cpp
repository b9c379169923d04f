// Projects and linked folders: where projects live, which names and paths a
// client may use, the links file, and the starter project.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "server/base/base.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

// Turns the project names and paths a client sends into places below the data folder, and records
// which projects are links to outside folders. A path passes the name check, then the textual
// check in project_rel, and project_path finally tests it against the opened project folder. A
// link is kept both as a symbolic link and as a member of the links file. load_links and
// save_links take no lock themselves, so whoever changes the file holds g_links_mu from load to
// save.
std::mutex g_links_mu;

std::string projects_root() {
  std::string root = data_dir() + "/projects";
  std::error_code ec;
  // A failure is not reported here; it surfaces when the caller uses the returned path.
  fs::create_directories(root, ec);
  return root;
}

static bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool valid_project_name(const std::string& name) {
  // Refusing a leading dot rules out "." and "..", and name_byte admits no slash, so a valid name
  // is exactly one component below the projects folder.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!name_byte(c)) return false;
  return true;
}

std::optional<std::string> project_rel(const std::string& project, const std::string& rel) {
  if (!valid_project_name(project)) return std::nullopt;
  // A NUL byte would end the path early in the C calls that receive it later.
  if (rel.size() > 400 || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
    return std::nullopt;
  // Normalising first lets "a/../b" through as "b", while "a/../../x" becomes "../x" and is
  // refused by the loop below.
  const fs::path norm = fs::path(rel).lexically_normal();
  if (norm.has_root_directory()) return std::nullopt;
  for (const fs::path& part : norm)
    if (part == "..") return std::nullopt;
  std::string text = norm.native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  // What is left as "." is the project folder itself, which is not accepted as a file path: "",
  // "./" and "a/.." all end here or as empty text.
  if (text.empty() || text == ".") return std::nullopt;
  return text;
}

bool open_project(const std::string& project, BeneathRoot& root) {
  if (!valid_project_name(project)) {
    // No system call has failed at this point, so errno is set by hand for callers that report it.
    errno = EINVAL;
    return false;
  }
  return beneath_root(root, projects_root() + "/" + project);
}

std::optional<std::string> project_path(const std::string& project, const std::string& rel) {
  auto text = project_rel(project, rel);
  if (!text) return std::nullopt;
  // A project folder that cannot be opened has no links to follow; the
  // operation on the path fails on its own.
  BeneathRoot root;
  // project_rel judges only the text and cannot see symbolic links inside the project, hence this
  // second test on the opened folder.
  if (open_project(project, root) && !beneath_inside(root, *text)) return std::nullopt;
  return projects_root() + "/" + project + "/" + *text;
}

bool skip_dir(const std::string& name) {
  return name == ".git" || name == ".venv" || name == ".build" || name == ".cache" ||
         name == "__pycache__" || name == "node_modules";
}

std::string links_file() { return (fs::path(data_dir()) / ".zolva_linked.json").native(); }

// A missing, unparsable or non-object file counts as having no links.
JsonObject load_links() {
  auto text = read_file_text(links_file());
  if (!text) return {};
  std::optional<Json> value = try_parse_json(*text);
  if (value && value->is_object()) return std::move(value->as_object());
  return {};
}

void save_links(const JsonObject& links) { write_file_private(links_file(), dump_json(Json(links))); }

// Returns "" for anything that is not a symbolic link, even if the links file names it. The file
// is consulted only when the link exists but cannot be read. The target comes back as stored, so
// it may be relative.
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
  // Cutting to 50 bytes leaves room for "-" and a number within the 64 that valid_project_name
  // allows. "..My App" becomes "My-App", and if that is taken, "My-App-2".
  base = base.substr(lead, 50);
  if (base.empty()) base = "folder";
  const std::string root = projects_root();
  std::string candidate = base;
  struct stat st;
  // lstat also counts a dangling link as taken. The name is not reserved, so the caller has to
  // create the entry before another call can pick the same one.
  for (int n = 2; lstat((root + "/" + candidate).c_str(), &st) == 0; ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

// ---------------------------------------------------------------- starter project

namespace {

// The page refers to style.css, script.js and the id "count"; renaming one means changing the file
// table or the script too.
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

}  // namespace

// Returns "" on success, otherwise the error text. Pass a folder meant for this project alone:
// files of the same names are overwritten, and a failed write removes the whole folder.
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
    bool ok = fd >= 0 && write_fd_all(fd, f.content);
    // Saved before close and remove_all can overwrite errno. An error from close counts only when
    // the write itself succeeded, so the first cause is the one reported.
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
