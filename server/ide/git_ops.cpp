// The "git" action: the git runner with its fixed settings, the request
// handling all operations share, and the operations init, diff, show, commit
// and checkout. Nothing here talks to a remote.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/git.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace {

constexpr int kGitTimeout = 20;
constexpr size_t kGitMaxBytes = 2000000;
constexpr size_t kDiffMax = 400000;
constexpr size_t kMessageMax = 8000;
constexpr size_t kIdentityMax = 80;
constexpr size_t kDetailMax = 2000;

const char kDefaultAuthor[] = "Z.O.L.V.A AI Workspace";
// A fixed address on a domain that never routes, so no commit names a real
// mailbox.
const char kDefaultEmail[] = "workspace@zolva.local";

const char kNoRepo[] = "This project is not a git repository yet. Use \xE2\x80\x9CInitialize git\xE2\x80\x9D first.";
const char kNothingToCommit[] = "Nothing to commit \xE2\x80\x94 the working tree is clean.";

const char kGitignore[] = "node_modules/\n.build/\n__pycache__/\n.venv/\n*.o\n*.pyc\n.DS_Store\n.env\n";

// Whether the project has a repository (or a "gitdir: " file). An empty .git
// folder is none: while a sandboxed command runs in a project without one,
// an empty folder stands in its place for the command's sake.
bool has_git(const std::string& dir) {
  const std::string g = dir + "/.git";
  struct stat st;
  if (stat(g.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  DIR* d = opendir(g.c_str());
  if (!d) return true;
  bool empty = true;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return !empty;
}

// git ignores relative ceiling folders, and the data directory may be given
// as a relative path.
std::string absolute_path(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  if (!path.empty() && path[0] == '/') return path;
  if (getcwd(buf, sizeof buf)) return std::string(buf) + "/" + path;
  return path;
}

std::string last_component(const std::string& dir) {
  size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  size_t slash = dir.rfind('/', end == 0 ? 0 : end - 1);
  return slash == std::string::npos ? dir.substr(0, end) : dir.substr(slash + 1, end - slash - 1);
}

bool is_alnum_under(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Json obj() { return Json(JsonObject{}); }

void git_init(const GitCtx& g, bool has_repo) {
  Json o = obj();
  if (has_repo) {
    o["already"] = true;
    o["ok"] = true;
    send_json(g.sock, 200, o);
    return;
  }
  Captured c = run_git(g, {"init", "-q"});
  if (c.code != 0) {
    git_failure(g, c, "git init failed");
    return;
  }
  // Only when nothing of that name exists: O_EXCL also refuses a dangling
  // symbolic link, which would otherwise send the write out of the project.
  const std::string ignore = g.dir + "/.gitignore";
  int fd = open(ignore.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // A failed write leaves the repository without it, nothing worse.
    [[maybe_unused]] ssize_t n = write(fd, kGitignore, sizeof kGitignore - 1);
    close(fd);
  }
  o["ok"] = true;
  send_json(g.sock, 200, o);
}

void git_diff(const GitCtx& g, const Json& body) {
  const std::string path = get_string(body, "path");
  if (!path.empty() && !project_path(last_component(g.dir), path)) {
    send_error(g.sock, 400, "Invalid path.");
    return;
  }
  // New files become intent-to-add so that they show in the diff.
  run_git(g, {"add", "-A", "-N", "--", path.empty() ? std::string(".") : path});
  std::vector<std::string> args = {"diff", "--no-ext-diff", "-M"};
  const Json* stat = body.get("stat");
  if (stat && stat->is_bool() && stat->as_bool()) args.push_back("--stat");
  if (g.has_commits) args.push_back("HEAD");
  args.push_back("--");
  if (!path.empty()) args.push_back(path);
  Captured c = run_git(g, args);
  if (c.code != 0) {
    git_failure(g, c, "git diff failed");
    return;
  }
  Json o = obj();
  o["truncated"] = c.out.size() > kDiffMax;
  if (c.out.size() > kDiffMax) c.out.resize(kDiffMax);
  o["diff"] = std::move(c.out);
  send_json(g.sock, 200, o);
}

void git_show(const GitCtx& g, const Json& body) {
  const std::string path = get_string(body, "path");
  std::string ref = get_string(body, "ref");
  if (ref.empty()) ref = "HEAD";
  if (path.empty() || !project_path(last_component(g.dir), path) || !valid_git_ref(ref)) {
    send_error(g.sock, 400, "Invalid path or ref.");
    return;
  }
  Json o = obj();
  if (!g.has_commits) {
    o["missing"] = true;
    send_json(g.sock, 200, o);
    return;
  }
  Captured c = run_git(g, {"show", ref + ":" + path});
  if (c.code != 0)
    o["missing"] = true;
  else
    o["content"] = std::move(c.out);
  send_json(g.sock, 200, o);
}

void git_commit(const GitCtx& g, const Json& body) {
  std::string message;
  for (char ch : get_string(body, "message"))
    if (ch != '\r') message += ch;
  message = trim(message);
  if (message.empty()) {
    send_error(g.sock, 400, "Write a commit message first.");
    return;
  }
  if (message.size() > kMessageMax) message.resize(kMessageMax);
  Captured add = run_git(g, {"add", "-A"});
  if (add.code != 0) {
    git_failure(g, add, "git add failed");
    return;
  }
  Captured c = run_git(g, {"commit", "-q", "-m", message});
  if (c.code != 0) {
    if (c.out.find("nothing to commit") == std::string::npos && c.err.find("nothing to commit") == std::string::npos)
      git_failure(g, c, "git commit failed");
    else
      send_error(g.sock, 409, kNothingToCommit);
    return;
  }
  Captured hash = run_git(g, {"log", "-1", "--pretty=format:%h"});
  Json o = obj();
  o["ok"] = true;
  o["hash"] = trim(hash.out);
  send_json(g.sock, 200, o);
}

void git_checkout(const GitCtx& g, const Json& body) {
  const std::string branch = get_string(body, "branch");
  if (!valid_branch_name(branch)) {
    send_error(g.sock, 400, "Invalid branch name (letters, digits, _ . / - only).");
    return;
  }
  const Json* create = body.get("create");
  if (create && create->is_bool() && create->as_bool()) {
    Captured c = run_git(g, {"checkout", "-q", "-b", branch});
    if (c.code != 0) {
      git_failure(g, c, "Could not create branch");
      return;
    }
  } else {
    // Without commits there is nothing to switch to: the unborn branch is
    // renamed instead. The closing "--" keeps git from reading a name that is
    // no branch as a file to restore, which would discard its changes.
    Captured c = g.has_commits ? run_git(g, {"checkout", "-q", branch, "--"})
                               : run_git(g, {"symbolic-ref", "HEAD", "refs/heads/" + branch});
    if (c.code != 0) {
      git_failure(g, c, "Could not switch branch");
      return;
    }
  }
  Json o = obj();
  o["ok"] = true;
  o["branch"] = branch;
  send_json(g.sock, 200, o);
}

}  // namespace

std::vector<std::string> git_argv(const GitCtx& g, const std::vector<std::string>& args) {
  // A project's own configuration may name an fsmonitor command, which git
  // would run on every status; the panel polls status, so it is switched off.
  std::vector<std::string> argv = {g.git,
                                   "-c",
                                   "user.name=" + g.author,
                                   "-c",
                                   "user.email=" + g.email,
                                   "-c",
                                   "core.quotepath=off",
                                   "-c",
                                   "color.ui=never",
                                   "-c",
                                   "init.defaultBranch=main",
                                   "-c",
                                   "advice.detachedHead=false",
                                   "-c",
                                   "core.fsmonitor=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Captured run_git(const GitCtx& g, const std::vector<std::string>& args) {
  return run_capture(git_argv(g, args), g.dir, g.env, kGitTimeout, kGitMaxBytes, nullptr);
}

std::string git_failure_text(const Captured& c, const std::string& msg) {
  std::string detail = trim(c.err.empty() ? c.out : c.err);
  if (c.timed_out) detail = "git timed out.";
  if (detail.empty()) return msg;
  return msg + ": " + detail.substr(0, kDetailMax);
}

void git_failure(const GitCtx& g, const Captured& c, const std::string& msg) {
  send_error(g.sock, 422, git_failure_text(c, msg));
}

std::string clean_identity(std::string value, const std::string& fallback) {
  std::string kept;
  for (char ch : value) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 32 || ch == '<' || ch == '>') continue;
    kept += ch;
  }
  kept = trim(kept);
  if (kept.empty()) return fallback;
  if (kept.size() > kIdentityMax) kept.resize(kIdentityMax);
  return kept;
}

bool valid_branch_name(const std::string& name) {
  if (name.empty() || name.size() > 100 || !is_alnum_under(name[0])) return false;
  for (char c : name)
    if (!is_alnum_under(c) && c != '.' && c != '/' && c != '-') return false;
  if (name.find("..") != std::string::npos || name.find("//") != std::string::npos) return false;
  if (name.back() == '.' || name.back() == '/') return false;
  return !ends_with(name, ".lock");
}

bool valid_git_ref(const std::string& ref) {
  if (ref.empty() || ref.size() > 100 || ref[0] == '-') return false;
  for (char c : ref)
    if (!is_alnum_under(c) && c != '.' && c != '/' && c != '~' && c != '^' && c != '-') return false;
  return true;
}

void ide_git(int sock, const std::string& dir, const Json& body) {
  GitCtx g;
  g.sock = sock;
  g.dir = dir;
  // The absolute path from the system folders: a bare "git" would be looked
  // up on the child's PATH, which holds the project's node_modules/.bin.
  g.git = find_program("git");
  if (g.git.empty()) {
    send_error(sock, 501, "git is not installed on this server.");
    return;
  }
  const std::string op = get_string(body, "op");
  const bool has_repo = has_git(dir);
  g.env = {"GIT_CEILING_DIRECTORIES=" + absolute_path(projects_root()),
           "GIT_TERMINAL_PROMPT=0",
           "GIT_PAGER=cat",
           "PAGER=cat",
           "GIT_OPTIONAL_LOCKS=0",
           "GIT_CONFIG_NOSYSTEM=1"};
  g.author = clean_identity(get_string(body, "author"), kDefaultAuthor);
  g.email = clean_identity(get_string(body, "email"), kDefaultEmail);
  if (op == "init") {
    git_init(g, has_repo);
    return;
  }
  if (!has_repo) {
    if (op == "status") {
      Json o = obj();
      o["repo"] = false;
      send_json(sock, 200, o);
    } else {
      send_error(sock, 409, kNoRepo);
    }
    return;
  }
  g.has_commits = run_git(g, {"rev-parse", "--verify", "-q", "HEAD"}).code == 0;
  if (op == "diff")
    git_diff(g, body);
  else if (op == "show")
    git_show(g, body);
  else if (op == "status")
    git_status(g);
  else if (op == "commit")
    git_commit(g, body);
  else if (op == "log")
    git_log(g, body);
  else if (op == "branches")
    git_branches(g);
  else if (op == "checkout")
    git_checkout(g, body);
  else
    send_error(sock, 404, "Unknown git operation.");
}
