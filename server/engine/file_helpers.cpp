// What the isolated copies, change lists and merges share: project folders, a
// bounded walk, whole-file reads and writes, content hashes, git runs and the
// three-way merge of one file.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/ide/capture.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace eng {

namespace {

constexpr size_t kGitMaxBytes = 50000000;
constexpr int kMergeTimeout = 60;
// Counted in bytes, not characters, because safe_rel_path compares it with the string's size(); a
// path of exactly 4096 bytes still passes.
constexpr size_t kMaxRelPath = 4096;
// A merge or copy holds one file in memory at a time; larger files are
// refused rather than risk the server's memory.
constexpr off_t kMaxCopyBytes = off_t(512) << 20;

// Uppercase digits are refused as well. three_way appends the accepted text to a folder path, so a
// value holding a slash or a dot must not get through.
bool is_hex64(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Links in the path are resolved when it exists. When realpath fails, for instance because the
// folder has not been made yet, the plain joined path comes back, so a result is no proof that the
// folder exists.
std::string project_dir(const std::string& name) {
  const std::string joined = projects_root() + "/" + name;
  char buf[PATH_MAX];
  if (realpath(joined.c_str(), buf)) return buf;
  return joined;
}

void walk_files(const std::string& root, const std::function<void(const std::string&, const std::string&)>& fn,
                size_t limit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  size_t count = 0;
  const fs::path base(root);
  // An error while opening root or stepping on ends the walk quietly: a missing root gives no
  // calls to fn, and a later failure leaves the caller with the files seen so far.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    fs::file_status st = it->symlink_status(ec2);
    if (ec2) continue;
    if (fs::is_symlink(st)) continue;  // the iterator does not follow links into folders
    if (fs::is_directory(st)) {
      // Without this the next increment would descend into the folder. The test is on the folder's
      // own name, so it applies at any depth, but root itself is not tested.
      if (skip_dir(it->path().filename().string())) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    // Regular files alone are counted. With a limit of 2, the third file makes count 3 and the
    // walk returns before passing it to fn; the caller is not told that it was cut short.
    if (++count > limit) return;
    fn(it->path().lexically_relative(base).string(), it->path().string());
  }
}

// A missing file, a failed read and an empty file all give "", so a caller that must tell them
// apart has to check separately.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "";
  return data;
}

bool write_all(const std::string& path, const std::string& data) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // The stream buffers its output, so a full disk may show only at the flush; testing the stream
  // before it could report success too early.
  out.flush();
  return static_cast<bool>(out);
}

std::string file_hash(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sha256_hex("");
  std::string h = sha256_fd_hex(fd);
  close(fd);
  return h;
}

bool git_ok(const std::string& dir, const std::vector<std::string>& args, std::string* out, int timeout_s) {
  // A project's own hooks, fsmonitor command, diff drivers and text
  // converters are not run by the engine's bookkeeping (worktrees, diffs,
  // patches; the diff calls pass --no-ext-diff --no-textconv): the agent may
  // have written them.
  std::vector<std::string> argv = {"git", "-C", dir, "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"};
  // Git takes -C and -c only ahead of the subcommand, so the caller's args, which begin with the
  // subcommand, go last.
  argv.insert(argv.end(), args.begin(), args.end());
  Captured c = run_capture(argv, dir, {}, timeout_s, kGitMaxBytes, nullptr);
  // The output is handed over before the result is judged, so out is also overwritten when the
  // call returns false.
  if (out) *out = std::move(c.out);
  return c.code == 0 && !c.timed_out;
}

bool three_way(const std::string& project_file, const std::string& start_hash, const std::string& agent_file,
               std::string& merged) {
  // The hash comes from a manifest on disk: only a real hash names a blob.
  if (!is_hex64(start_hash)) return false;
  const std::string blob = engine_dir() + "/blobs/" + start_hash;
  std::error_code ec;
  if (!fs::exists(blob, ec) || !fs::exists(project_file, ec) || !fs::exists(agent_file, ec)) return false;
  if (!have_tool("git")) return false;
  if (file_hash(blob) != start_hash) return false;  // a torn or altered blob is no base
  // With -p the merge goes to standard output and project_file stays untouched. The order matters:
  // current version, common start, other version.
  Captured c = run_capture({"git", "merge-file", "-p", "-L", "project", "-L", "start", "-L", "agent", project_file,
                            blob, agent_file},
                           engine_dir(), {}, kMergeTimeout, kGitMaxBytes, nullptr);
  // merge-file exits with the number of conflicts, or a nonzero code on error, so only 0 is a
  // clean merge. On refusal merged keeps its old value.
  if (c.code != 0 || c.timed_out) return false;
  merged = std::move(c.out);
  return true;
}

bool copy_beneath(const BeneathRoot& src, const std::string& src_rel, const BeneathRoot& dst,
                  const std::string& dst_rel, std::string& err) {
  int in = beneath_open(src, src_rel, O_RDONLY | O_NOFOLLOW);
  if (in < 0) {
    err = strerror(errno);
    return false;
  }
  struct stat st;
  // The check is made on the open descriptor, so it concerns the same file that is read below,
  // even if the path is replaced meanwhile.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "not a regular file";
    close(in);
    return false;
  }
  // Tested before the buffer is sized; exactly 536870912 bytes (512 << 20) still passes.
  if (st.st_size > kMaxCopyBytes) {
    err = "file too large";
    close(in);
    return false;
  }
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = read(in, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(in);
  data.resize(got);
  size_t slash = dst_rel.rfind('/');
  // For "a/b/c.txt" the folders "a/b" are made; a name without a slash needs none.
  if (slash != std::string::npos && !beneath_mkdirs(dst, dst_rel.substr(0, slash))) {
    err = strerror(errno);
    return false;
  }
  if (!beneath_write_file(dst, dst_rel, data, err)) return false;
  // A new file takes its mode from the source, so scripts stay runnable.
  int out = beneath_open(dst, dst_rel, O_RDONLY | O_NOFOLLOW);
  if (out >= 0) {
    struct stat now;
    // Only the nine permission bits are compared and set: a 0755 source turns a 0644 target into
    // 0755. A failure here is ignored, since the content is already in place.
    if (fstat(out, &now) == 0 && (now.st_mode & 0777) != (st.st_mode & 0777)) fchmod(out, st.st_mode & 0777);
    close(out);
  }
  return true;
}

bool remove_beneath(const BeneathRoot& root, const std::string& rel, std::string& err) {
  std::string name;
  int dir = beneath_parent(root, rel, false, name);
  if (dir < 0) {
    // A missing parent folder means the file is gone too, which counts as success.
    if (errno == ENOENT) return true;
    err = strerror(errno);
    return false;
  }
  int r = unlinkat(dir, name.c_str(), 0);
  // Kept at once, because close may overwrite errno before it is tested.
  int saved = errno;
  close(dir);
  if (r != 0 && saved != ENOENT) {
    err = strerror(saved);
    return false;
  }
  return true;
}

bool safe_rel_path(const std::string& rel) {
  if (rel.empty() || rel.size() > kMaxRelPath || rel[0] == '/') return false;
  if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // The <= lets a trailing slash be caught: for "a/" the second round starts at 2, the size, and
  // finds an empty segment. "a/b" ends with start at 4, past its size of 3.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string seg = rel.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

bool secret_file_name(const std::string& rel) {
  size_t slash = rel.rfind('/');
  // Just the last segment is judged, in lowercase, so "conf/ID_RSA" matches like "id_rsa".
  const std::string name = lower(slash == std::string::npos ? rel : rel.substr(slash + 1));
  auto ends = [&](const char* e) {
    std::string s(e);
    // The size test comes first, as the subtraction would wrap around for a name shorter than the
    // ending.
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  // Matches ".env.local" and "prod.env", but not ".envrc".
  if (name == ".env" || name.rfind(".env.", 0) == 0 || ends(".env")) return true;
  // These must equal the whole name: "id_rsa.pub" does not match.
  for (const char* n : {".npmrc", ".pypirc", ".netrc", ".git-credentials", "credentials", "credentials.json",
                        ".credentials.json", "auth.json", "oauth_creds.json", "secrets.json", "id_rsa", "id_dsa",
                        "id_ecdsa", "id_ed25519"})
    if (name == n) return true;
  for (const char* e : {".pem", ".key", ".p12", ".pfx", ".keystore", ".jks"})
    if (ends(e)) return true;
  return false;
}

}  // namespace eng
