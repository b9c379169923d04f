// Start-up of the desktop: small file helpers, deep links, edition.json, the
// resources folder and the data folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "desktop/desktop.h"

namespace fs = std::filesystem;

namespace desktop {

namespace {

// Up to max_bytes from the descriptor's current offset; closes it.
std::string read_and_close(int fd, size_t max_bytes) {
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    // The request shrinks to what is left of the limit: with 100000 bytes allowed, a full first
    // read of 65536 is followed by one of at most 34464. A read error ends the loop like the end
    // of the file, and what was read so far is returned.
    ssize_t n = read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace

// A file that cannot be opened and an empty one both give "", so callers cannot tell them apart.
std::string read_text(const std::string& path, size_t max_bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  return read_and_close(fd, max_bytes);
}

// The start is counted in bytes, so the result may begin in the middle of a line or of a
// multi-byte character. A file within the limit is read from its beginning.
std::string read_tail(const std::string& path, size_t max_bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes)
    lseek(fd, st.st_size - static_cast<off_t>(max_bytes), SEEK_SET);
  return read_and_close(fd, max_bytes);
}

namespace {

// Wider than JSON itself, which allows just the first four of these.
bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// After the quoted key at pos: blanks, a colon, blanks; the position after
// them, or npos.
size_t after_colon(const std::string& text, size_t pos) {
  while (pos < text.size() && json_space(text[pos])) ++pos;
  if (pos >= text.size() || text[pos] != ':') return std::string::npos;
  ++pos;
  while (pos < text.size() && json_space(text[pos])) ++pos;
  return pos;
}

}  // namespace

// A hand-written scan rather than a regular expression: libstdc++'s regex
// recurses once per character and a long value would exhaust the stack.
std::string json_field(const std::string& text, const std::string& key) {
  // Searches the text without parsing its structure, so a key at any depth matches and the first
  // one with a string value wins. The value is returned raw, with its backslash escapes still in
  // place. A missing key and an empty value both give "".
  const std::string quoted = "\"" + key + "\"";
  for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    size_t p = after_colon(text, at + quoted.size());
    // The quoted word may be a value, or a key whose value is not a string. For "name" in
    // {"x":"name","name":"Z"} the first hit is followed by a brace or comma instead of a colon, so
    // the search moves on and finds Z.
    if (p == std::string::npos || p >= text.size() || text[p] != '"') continue;
    std::string body;
    bool closed = false;
    for (++p; p < text.size(); ++p) {
      const char c = text[p];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\') {
        // An escape takes any next character but a line break.
        if (p + 1 >= text.size() || text[p + 1] == '\n' || text[p + 1] == '\r') break;
        // The backslash and the character after it are taken together, so an escaped quote does
        // not end the value.
        body += c;
        body += text[++p];
        continue;
      }
      body += c;
    }
    if (closed) return body;
  }
  return "";
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the complete new one. The temporary must be in the same folder,
// because rename does not work across file systems.
bool write_bytes(const std::string& path, const std::string& data, bool private_file) {
  std::error_code ec;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  std::random_device rd;
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(rd());
  // O_EXCL refuses a name that already exists, links included. A private file gets its narrow mode
  // at creation, so there is no moment when others could open it.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, private_file ? 0600 : 0644);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  while (off < data.size()) {
    // write may accept fewer bytes than asked for, so off advances by what was really taken.
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask; this sets exactly 0600.
  if (ok && private_file) ok = fchmod(fd, 0600) == 0;
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  // On failure the temporary is removed and the old target keeps its content.
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// Reads NAME=value lines in order and keeps duplicates. The line export KEY="a b" gives KEY and a
// b. Blanks before the name and before the equals sign are dropped, but those after it belong to
// the value, and so does a # later in the line.
EnvPairs parse_env_text(const std::string& text) {
  EnvPairs out;
  size_t start = 0;
  // After the last line start is one past the size, which ends the loop. Empty text passes once as
  // an empty line and is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    line = line.substr(i);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string value = line.substr(eq + 1);
    // The length test keeps a value of one lone quote from being taken as a pair.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (name.empty()) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

EnvPairs read_env_file(const std::string& path) { return parse_env_text(read_text(path, 1u << 20)); }

std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling symbolic link counts as existing and its name as
  // taken. A path that cannot be examined counts as absent.
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::optional<std::string> deep_link_id(const std::string& arg) {
  static const std::string install = "zadavuv://library/install?id=";
  static const std::string shortp = "zadavuv://library/";
  std::string rest;
  // The longer prefix must be tried first, since it also begins with the short one. Otherwise
  // "install?id=abc" would be cut at the question mark and give the id "install".
  if (arg.rfind(install, 0) == 0)
    rest = arg.substr(install.size());
  else if (arg.rfind(shortp, 0) == 0)
    rest = arg.substr(shortp.size());
  else
    return std::nullopt;
  size_t cut = rest.find_first_of("?#&/");
  if (cut != std::string::npos) rest.resize(cut);
  if (rest.empty() || rest.size() > 48) return std::nullopt;
  // With just lower-case letters, digits and hyphens allowed, an id cannot carry dots, percent
  // escapes or separators.
  for (char c : rest)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return rest;
}

Edition read_edition(const std::string& text) {
  Edition e;
  e.edition = json_field(text, "edition");
  // The edition is settled first because the defaults below depend on it. A missing or unreadable
  // edition counts as "clean".
  if (e.edition.empty()) e.edition = "clean";
  const bool clean = e.edition == "clean";
  auto pick = [&](const char* key, const char* if_clean, const char* otherwise) {
    std::string v = json_field(text, key);
    return v.empty() ? std::string(clean ? if_clean : otherwise) : v;
  };
  e.name = pick("name", "Zolva AI Clean", "Zolva AI");
  e.display = pick("display", "Z.O.L.V.A AI Clean", "Z.O.L.V.A AI");
  e.data_name = pick("data_name", "zolva-ai-clean", "zolva-ai");
  e.port = clean ? 47612 : 47611;
  const std::string quoted = "\"port\"";
  for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    const size_t p = after_colon(text, at + quoted.size());
    // The value must start with a digit, so a quoted number is passed over and the default stays.
    // atoi stops at the first non-digit, such as the comma after 5000.
    if (p != std::string::npos && p < text.size() && text[p] >= '0' && text[p] <= '9') {
      e.port = std::atoi(text.c_str() + p);
      break;
    }
  }
  return e;
}

std::string self_exe() {
  std::error_code ec;
  fs::path p = fs::canonical("/proc/self/exe", ec);
  if (!ec) return p.string();
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink does not end its result with a zero byte, so the length comes from n.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string find_resources(const std::string& exe_dir) {
  const fs::path dir(exe_dir);
  // The first candidate that contains web/index.html wins, so the order matters. If none does, the
  // program's own folder is returned.
  for (const fs::path& c : {dir, dir / ".." / "Resources", dir / "resources", dir / ".." / "lib" / "zolva-ai"}) {
    std::error_code ec;
    if (fs::exists(fs::status(c / "web" / "index.html", ec)) && !ec) {
      fs::path w = fs::weakly_canonical(c, ec);
      return ec ? c.string() : w.string();
    }
  }
  return exe_dir;
}

std::string default_data_dir(const std::string& name) {
  const char* over = std::getenv("ZOLVA_DESKTOP_DATA");
  // The override is the complete path; name is appended just to the other two.
  if (over && *over) return over;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG folder counts, as the base-directory rules say.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + name;
  return home_dir() + "/.local/share/" + name;
}

EnvPairs gateway_settings(const EnvPairs& file_pairs) {
  EnvPairs out;
  for (const auto& [k, v] : file_pairs)
    if (k.rfind("LLM_", 0) == 0) out.emplace_back(k, v);
  return out;
}

}  // namespace desktop
