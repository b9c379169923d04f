// Helpers every qv group shares: ending a run, JSON results, path texts under
// Linux and WSL, the data folder, whole-file reads and writes, the SHA-1 of a
// file, the recursive file listing and the glob matcher.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <system_error>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/modder.h"

namespace fs = std::filesystem;

namespace vevazizov::modder {

const char* const PS_UTF8 = "try{[Console]::OutputEncoding=[Text.Encoding]::UTF8}catch{};";

void die(const std::string& message, int code) {
  // Refusals quote what files and services said (a member's name, a
  // service's error text): nothing in them may steer the terminal.
  vove::eprint("qv: " + vove::control_escape_text(message));
  throw vove::Exit(code);
}

vove::Parser& group_parser(vove::Parser& p, const char* name, const char* doc, const char* help) {
  vove::Parser& g = p.sub(name, doc);
  g.help = help;
  g.raw = true;
  g.has_subcommand = true;
  g.subcommand_dest = "cmd";
  g.subcommand_metavar = "<cmd>";
  g.subcommand_required = false;
  return g;
}

void emit_json(const vove::Val& v, int indent) {
  vove::DumpOpts o;
  o.indent = indent;
  o.ensure_ascii = false;
  // Printed: folder names and a service's answers must not drive the terminal.
  o.terminal = true;
  vove::out(vove::dumps(v, o) + "\n");
}

std::string name_of_path(const std::string& p) {
  auto k = p.rfind('/');
  return k == std::string::npos ? p : p.substr(k + 1);
}

std::string path_str(const std::string& p) {
  if (p.empty()) return ".";
  std::string root;
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/' && (p.size() == 2 || p[2] != '/')) root = "//";
  else if (p[0] == '/') root = "/";
  std::string rest;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string piece = p.substr(i, j - i);
    if (!piece.empty() && piece != ".") {
      if (!rest.empty()) rest += "/";
      rest += piece;
    }
    i = j + 1;
  }
  std::string r = root + rest;
  return r.empty() ? "." : r;
}

std::string setting(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

std::string home_dir() { return setting("HOME", "/"); }

std::string expanduser(const std::string& p) {
  if (p == "~") return home_dir();
  if (p.size() >= 2 && p[0] == '~' && (p[1] == '/' || p[1] == '\\')) return home_dir() + p.substr(1);
  return p;
}

std::string data_dir() {
  std::string d = setting("QV_HOME");
  if (d.empty()) d = vove::path_join(home_dir(), ".quavik");
  std::error_code ec;
  fs::create_directories(vove::fspath(d), ec);
  return d;
}

bool is_wsl() {
  const char* v = std::getenv("QV_FAKE_WSL");
  return v && std::string(v) == "1";
}

std::string to_posix(const std::string& p) {
  if (!is_wsl() || p.size() < 2 || p[1] != ':') return p;
  char d = p[0];
  if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
  std::string rest = p.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return std::string("/mnt/") + d + rest;
}

std::string to_win(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return p;
  auto letter = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (p.size() >= 7 && p.compare(0, 5, "/mnt/") == 0 && std::isalpha(static_cast<unsigned char>(p[5])) &&
      (p[5] & 0x80) == 0 && p[6] == '/') {
    std::string rest = p.substr(7);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return std::string(1, letter(p[5])) + ":\\" + rest;
  }
  if (p.size() == 6 && p.compare(0, 5, "/mnt/") == 0) return std::string(1, letter(p[5])) + ":\\";
  if (is_wsl()) {
    std::string w = master_mk::which("wslpath");
    if (!w.empty()) {
      auto r = master_mk::run_proc({w, "-w", p}, "", nullptr, 30);
      return vove::strip(vove::decode_utf8_replace(r.out));
    }
  }
  return p;
}

std::string ps_exe() {
  const std::string name = is_wsl() ? "powershell.exe" : "powershell";
  std::string w = master_mk::which(name);
  if (!w.empty()) return w;
  std::string cand;
  if (is_wsl()) {
    cand = "/mnt/c/Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
  } else {
    const char* sr = std::getenv("SystemRoot");
    cand = std::string(sr && *sr ? sr : "C:\\Windows") + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  }
  struct stat st;
  return ::lstat(cand.c_str(), &st) == 0 ? cand : name;
}

std::string slurp(const std::string& path) {
  try {
    return vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    if (e.err != EFBIG) return "";
    struct stat st{};
    const long long size = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    die(path + " is too large to read: " + std::to_string(size) + " bytes (at most " +
        std::to_string(vove::kMaxReadBytes) + ")");
  }
}

std::string head_bytes(const std::string& path, std::size_t n) {
  try {
    return vove::read_file_head(path, n);
  } catch (const vove::OSError&) {
    return "";
  }
}

std::string make_parents(const std::string& path) {
  std::string parent = fs::path(vove::fspath(path)).parent_path().string();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(vove::fspath(parent), ec);
  }
  return parent;
}

void spit(const std::string& path, const std::string& data) {
  make_parents(path);
  vove::write_text(path, data);
}

void spit_replace(const std::string& path, const std::string& data) {
  make_parents(path);
  vove::write_replace(path, data);
}

std::string sha1_file(const std::string& path) {
  constexpr std::size_t kPiece = 1 << 20;
  Fd f{vove::open_read(path)};
  Sha1 s;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  while (std::size_t n = vove::read_some(f.fd, buf.get(), kPiece, path)) s.update(buf.get(), n);
  return s.hex();
}

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

bool pexists(const std::string& path) { return vove::exists(path); }

long long size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string stem_of(const std::string& path) {
  const std::string name = name_of_path(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool plain_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool plain_relative(const std::string& rel) {
  for (const std::string& c : vove::split(rel, "/", -1))
    if (!plain_component(c)) return false;
  return true;
}

std::size_t count_of(const vove::Val& v) {
  if (v.is_dict()) return v.d->size();
  if (v.is_list()) return v.l->size();
  return 0;
}

std::vector<std::string> rglob_files(const std::string& root, const std::set<std::string>& skip) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path base = vove::fspath(root);
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code e2;
    bool link = e.is_symlink(e2);
    if (!link && e.is_directory(e2)) {
      if (skip.count(e.path().filename().string())) it.disable_recursion_pending();
      continue;
    }
    if (e.is_regular_file(e2)) {
      // The name below root, taken from the walk itself: resolving links here
      // would turn a link to an outside file into "../..." names.
      out.push_back(e.path().lexically_relative(base).generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool fnmatch_at(const std::string& name, std::size_t i, const std::string& pattern, std::size_t j) {
  const std::size_t n = name.size(), m = pattern.size();
  while (true) {
    if (j >= m) return i == n;
    char c = pattern[j];
    if (c == '*') {
      while (j < m && pattern[j] == '*') ++j;
      if (j >= m) return true;
      if (i > n) return false;
      for (std::size_t k = i; k <= n; ++k)
        if (fnmatch_at(name, k, pattern, j)) return true;
      return false;
    }
    if (i >= n) return false;
    if (c == '[') {
      std::size_t k = j + 1;
      bool neg = false;
      if (k < m && pattern[k] == '!') neg = true, ++k;
      std::size_t set_start = k;
      if (k < m && pattern[k] == ']') ++k;
      while (k < m && pattern[k] != ']') ++k;
      if (k >= m) {
        if (name[i] != '[') return false;
        ++i, ++j;
        continue;
      }
      const signed char b = static_cast<signed char>(name[i]);
      bool hit = false;
      for (std::size_t q = set_start; q < k;) {
        if (q + 2 < k && pattern[q + 1] == '-') {
          signed char lo = static_cast<signed char>(pattern[q]), hi = static_cast<signed char>(pattern[q + 2]);
          if (lo <= b && b <= hi) hit = true;
          q += 3;
        } else {
          if (static_cast<signed char>(pattern[q]) == b) hit = true;
          q += 1;
        }
      }
      if (hit == neg) return false;
      ++i;
      j = k + 1;
      continue;
    }
    if (c == '?') {
      unsigned char u = static_cast<unsigned char>(name[i]);
      i += u < 0x80 ? 1 : u >= 0xC0 && u <= 0xDF ? 2 : u >= 0xE0 && u <= 0xEF ? 3 : 4;
      ++j;
      continue;
    }
    if (name[i] != c) return false;
    ++i, ++j;
  }
}

}  // namespace vevazizov::modder
