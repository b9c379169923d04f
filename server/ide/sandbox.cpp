// The command sandbox of agent commands: its settings and the confined
// command line, built on bubblewrap. Mount namespaces give the confinement:
// the whole file system read-only, a /tmp of the box's own, the writable
// folders bound writable on top, the private folders, the host's /run and
// the data directory hidden under empty tmpfs mounts, the project and its
// own sandbox home bound back over those, the parts of the project's git
// folder that git runs commands from bound read-only over the project, and
// every listening socket of the host covered. A network namespace of its own
// keeps the box off the host's loopback; a session, IPC and key ring of its
// own keep it off the server's terminal, shared memory and keys.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/ide/ide.h"

std::mutex g_sandbox_mu;

// A project's network: the holder's keeper and id, and the server's end of
// the socket pair the holder hands out sockets of the network on.
struct BoxNet {
  int keeper = -1;
  std::atomic<int> holder{-1};
  int ask = -1;
  std::mutex ask_mu;  // one request at a time on ask
  // Under the networks' mutex.
  int users = 0;
  bool starting = false;
  std::chrono::steady_clock::time_point idle_since;
  BoxNet() = default;
  BoxNet(const BoxNet&) = delete;
  BoxNet& operator=(const BoxNet&) = delete;
  ~BoxNet() {
    if (ask >= 0) close(ask);
  }
};

namespace {

const char kBwrap[] = "/usr/bin/bwrap";
const char kPasta[] = "/usr/bin/pasta";
const char kNsenter[] = "/usr/bin/nsenter";

// Below the user's home folder, what a sandboxed command never reads: keys,
// the credential files of common tools, browser and mail profiles, and the
// history files of shells, interpreters and database clients, where a
// password typed once stays. The command's own HOME is the sandbox home, so
// its tools never look here. A name ending in '*' stands for every entry of
// its folder whose name starts with the rest.
const char* const kPrivateInHome[] = {
    // Keys, and settings folders that hold tokens (.config holds the
    // Chromium and Chrome profiles, gh, gcloud and many more).
    ".ssh", ".gnupg", ".config", ".pki", ".password-store", ".local/share/keyrings", ".local/share/kwalletd",
    ".vault-token", ".erlang.cookie",
    // Credential files of common tools.
    ".netrc", ".authinfo", ".authinfo.gpg", ".git-credentials", ".npmrc", ".yarnrc", ".yarnrc.yml", ".pypirc",
    ".cargo/credentials*", ".gem/credentials", ".m2/settings.xml", ".m2/settings-security.xml",
    ".gradle/gradle.properties", ".composer/auth.json", ".pgpass", ".my.cnf", ".docker", ".kube", ".aws", ".azure",
    ".oci", ".boto", ".s3cfg", ".terraform.d", ".terraformrc", ".pulumi", ".kaggle", ".huggingface", ".fly",
    ".ngrok2", ".gitconfig", ".env",
    // The X display's cookie: with it a command could type into any window.
    ".Xauthority",
    // The logins of the coding command-line tools the agent hands tasks to.
    ".claude/.credentials.json", ".codex/auth.json", ".gemini/oauth_creds.json", ".qwen/oauth_creds.json",
    ".local/share/opencode/auth.json",
    // Browser and mail profiles, and the data folders of sandboxed desktop
    // applications, browsers among them.
    ".mozilla", ".thunderbird", ".icedove", ".local/share/evolution", ".purple", ".mutt", ".muttrc", ".msmtprc",
    ".mbsyncrc", ".fetchmailrc", ".var/app",
    // Snap packages keep their data below ~/snap, the browsers' and mail
    // programs' profiles among it.
    "snap",
    // Histories of shells, interpreters, database clients and pagers.
    ".bash_history", ".zsh_history", ".zhistory", ".history", ".sh_history", ".local/share/fish/fish_history",
    ".python_history", ".ipython", ".node_repl_history", ".irb_history", ".pry_history",
    ".julia/logs/repl_history.jl", ".psql_history", ".mysql_history", ".sqlite_history", ".rediscli_history",
    ".dbshell", ".mongosh", ".lesshst", ".viminfo", ".local/state/nvim/shada",
};

// Entries of a folder looked at for a name ending in '*'.
constexpr int kMaxPrefixEntries = 1000;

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

bool is_below(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool at_or_below(const std::string& path, const std::string& folder) {
  return path == folder || is_below(path, folder);
}

// Something hidden from the sandboxed command: a folder becomes an empty
// tmpfs, anything else gets /dev/null bound over it.
struct Hidden {
  std::string path;  // real path
  bool folder = false;
};

// What lies at path (a folder, a file or a link to either), to be hidden;
// nothing when nothing is there or it is hidden already.
void hide(std::vector<Hidden>& hidden, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  const std::string real = weakly_canonical(path);
  for (const Hidden& x : hidden)
    if (x.path == real) return;
  hidden.push_back({real, S_ISDIR(st.st_mode)});
}

// The host's /run (and /var/run where it is a folder apart) holds the
// sockets of its services: the system bus, databases, container engines,
// systemd's, and the users' session folders. A read-only view does not stop
// connect(), so the box gets both empty; what programs read from there
// through /etc is bound back (bring_back_run_files).
void hide_run(std::vector<Hidden>& hidden) {
  hide(hidden, "/run");
  hide(hidden, "/var/run");
}

// Every entry of kPrivateInHome below home that is there.
void hide_private(std::vector<Hidden>& hidden, const std::string& home) {
  for (const char* entry : kPrivateInHome) {
    const std::string name = entry;
    if (name.back() != '*') {
      hide(hidden, home + "/" + name);
      continue;
    }
    const std::string pattern = name.substr(0, name.size() - 1);
    const size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? home : home + "/" + pattern.substr(0, slash);
    const std::string start = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (int seen = 0; !ec && it != std::filesystem::directory_iterator() && seen < kMaxPrefixEntries;
         it.increment(ec), ++seen) {
      const std::string found = it->path().filename().string();
      if (found.compare(0, start.size(), start) == 0) hide(hidden, folder + "/" + found);
    }
  }
}

// The mounts laid out so far. A later bind of a folder replaces everything
// mounted inside it with what the host has there, so nothing may be bound
// over a folder holding a mount laid out before it.
struct Layout {
  std::string project;   // bound writable
  std::string box_home;  // bound writable
  std::vector<Hidden> hidden;
  std::vector<std::string> mounted;  // every mount point after "/", /dev and /proc
  std::vector<std::string> emptied;  // tmpfs folders to make read-only at the end
  // The folders the box has of its own (tmpfs): nothing of the host's shows
  // below them but what is mounted inside later.
  std::vector<std::string> own = {"/dev", "/proc"};
};

// A hidden folder becomes an empty tmpfs, remembered in `emptied` to be made
// read-only once everything that must show through has been bound over it.
void add_hidden(std::vector<std::string>& argv, Layout& l, const Hidden& x) {
  if (x.folder) {
    argv.insert(argv.end(), {"--tmpfs", x.path});
    l.emptied.push_back(x.path);
    l.own.push_back(x.path);
  } else {
    argv.insert(argv.end(), {"--ro-bind", "/dev/null", x.path});
  }
  l.mounted.push_back(x.path);
}

// Whether a hidden thing holds the project or the sandbox home, which are
// bound back over it; the others are hidden after those binds, so they stay
// hidden inside the project too (a home folder opened as a project).
bool holds_a_bound_folder(const Layout& l, const Hidden& x) {
  return at_or_below(l.project, x.path) || at_or_below(l.box_home, x.path);
}

// Whether the command sees the host's dir and may write in it. Its /tmp is
// its own, so nothing of the host's /tmp is among them.
bool writable_for(const Layout& l, const std::string& dir) {
  if (!at_or_below(dir, l.project) && !at_or_below(dir, l.box_home)) return false;
  for (const Hidden& x : l.hidden)
    if (at_or_below(dir, x.path) && !holds_a_bound_folder(l, x)) return false;
  return true;
}

bool holds_a_mount(const Layout& l, const std::string& dir) {
  for (const std::string& m : l.mounted)
    if (at_or_below(m, dir)) return true;
  return false;
}

// Whether the host's path shows in the box as the host has it: the innermost
// mount over it is a bind of the host's (or the whole read-only view), not a
// folder of the box's own, and nothing is bound over the path itself.
bool shows_through(const Layout& l, const std::string& path) {
  std::string innermost = "/";
  for (const std::string& m : l.mounted) {
    if (m == path) return false;
    if (is_below(path, m) && m.size() > innermost.size()) innermost = m;
  }
  for (const std::string& o : l.own)
    if (at_or_below(path, o) && o.size() >= innermost.size()) return false;
  return true;
}

// ---------------------------------------------------------------- the host's services
//
// What the box may not reach although it can see it: the listening Unix
// sockets of the host. Each acts for the user outside the box (a container
// engine's is as good as root), and a read-only mount does not stop
// connect(). /run goes whole (hide_run); every other pathname socket the
// host has listening, or bound for datagrams, when the box starts gets
// /dev/null bound over it where the box would see it.

// Entries of /etc looked at for links into /run.
constexpr int kMaxEtcEntries = 4000;
// What is read of the host's socket table, and how many sockets at most are
// covered: a box that cannot cover them all is refused.
constexpr size_t kMaxSocketTable = 64 << 20;
constexpr size_t kMaxCoveredSockets = 8192;

// The host's files below the emptied /run that programs read through a link
// in /etc (the resolver file of systemd-resolved or resolvconf, a machine
// id): bound back read-only at their places, so the box's programs start as
// they do outside. Only regular files: never a socket.
void bring_back_run_files(std::vector<std::string>& argv, Layout& l) {
  std::vector<std::string> run_folders;
  for (const Hidden& x : l.hidden)
    if (x.folder && (x.path == weakly_canonical("/run") || x.path == weakly_canonical("/var/run")))
      run_folders.push_back(x.path);
  if (run_folders.empty()) return;
  std::vector<std::string> back;
  std::error_code ec;
  std::filesystem::directory_iterator it("/etc", ec);
  for (int seen = 0; !ec && it != std::filesystem::directory_iterator() && seen < kMaxEtcEntries;
       it.increment(ec), ++seen) {
    std::error_code lec;
    if (!it->is_symlink(lec)) continue;
    char real[PATH_MAX];
    if (!realpath(it->path().c_str(), real)) continue;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string target = real;
    bool in_run = false;
    for (const std::string& r : run_folders) in_run = in_run || is_below(target, r);
    if (in_run && std::find(back.begin(), back.end(), target) == back.end()) back.push_back(target);
  }
  std::sort(back.begin(), back.end());
  for (const std::string& file : back) {
    argv.insert(argv.end(), {"--ro-bind", file, file});
    l.mounted.push_back(file);
  }
}

// The canonical paths of the pathname sockets the host lists in
// /proc/net/unix as listening, or as bound datagram sockets, that are still
// sockets at those paths. False when the table cannot be read whole.
bool host_sockets(std::vector<std::string>& out) {
  auto table = read_small("/proc/net/unix", kMaxSocketTable);
  if (!table) return false;
  size_t start = table->find('\n');  // past the heading
  std::set<std::string> seen, found;
  while (start != std::string::npos && start + 1 < table->size()) {
    const size_t from = start + 1;
    size_t end = table->find('\n', from);
    if (end == std::string::npos) end = table->size();
    const std::string line = table->substr(from, end - from);
    start = end < table->size() ? end : std::string::npos;
    // Num RefCount Protocol Flags Type St Inode Path
    unsigned flags = 0, type = 0, state = 0;
    int at = -1;
    if (sscanf(line.c_str(), "%*s %*x %*x %x %x %x %*u %n", &flags, &type, &state, &at) != 3 || at < 0) continue;
    const std::string path = line.substr(static_cast<size_t>(at));
    const bool listening = (flags & 0x10000) != 0;  // __SO_ACCEPTCON
    const bool datagram = type == SOCK_DGRAM;
    if (path.empty() || path[0] != '/' || (!listening && !datagram)) continue;
    if (!seen.insert(path).second) continue;
    const std::string real = weakly_canonical(path);
    struct stat st;
    if (lstat(real.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (found.insert(real).second) out.push_back(real);
  }
  return true;
}

// /dev/null over every host socket the box would see; laid out after every
// bind of a folder, which would replace it, and listed as late as can be: a
// socket removed between the listing and the box's start stops bubblewrap
// (it cannot cover what has gone), and the command with it. False, with why
// set, when the host's sockets cannot all be covered.
bool cover_host_sockets(std::vector<std::string>& argv, Layout& l, std::string& why) {
  std::vector<std::string> sockets;
  if (!host_sockets(sockets)) {
    why = "The sandbox cannot read which sockets this computer has listening (/proc/net/unix).";
    return false;
  }
  std::vector<std::string> covered;
  for (const std::string& s : sockets)
    if (shows_through(l, s)) covered.push_back(s);
  if (covered.size() > kMaxCoveredSockets) {
    why = "This computer has more listening sockets than the sandbox can keep out of reach.";
    return false;
  }
  for (const std::string& s : covered) {
    argv.insert(argv.end(), {"--ro-bind", "/dev/null", s});
    l.mounted.push_back(s);
  }
  return true;
}

// ---------------------------------------------------------------- git folders
//
// git outside the sandbox (the IDE's commits, the user's terminal) runs the
// hooks of the repository and the commands its configuration names. So for
// the command, the project's git folder keeps hooks/, config,
// config.worktree and commondir (an existing one names the folder that holds
// config and hooks instead) read-only, and the git folder itself is bound
// onto itself: a mount point can be neither renamed nor removed, so no other
// .git can take its place. Objects, refs and the index stay writable, so git
// works in the sandbox, commits included.
//
// A bind needs something to cover, and what is missing could be created by
// the command, so missing entries are put in place first, each meaning to
// git what its absence does: an empty hooks folder, an empty config, and a
// commondir of "." (this same folder; an empty commondir would stop git).
// When the project has no .git at all, an empty read-only folder stands in
// for it: the command cannot start a repository whose hooks would run
// outside. `git init` belongs to the IDE's own git, which runs outside the
// sandbox. What was put in place is removed once the last sandboxed command
// of the project has ended, if it is still as it was put.

enum class Made { Folder, EmptyFile, CommonDir };

constexpr char kNeutralCommonDir[] = ".\n";

struct Placed {
  int runs = 0;  // sandboxed commands of the project not yet ended
  std::vector<std::pair<std::string, Made>> made;
};

// By canonical project folder.
std::mutex g_placed_mu;
std::map<std::string, Placed> g_placed;

bool was_made(const Placed& pl, const std::string& path) {
  for (const auto& m : pl.made)
    if (m.first == path) return true;
  return false;
}

// A creation refused for want of permission or on a read-only file system:
// the sandboxed command, with no more rights than the server, is refused it
// too, so there is nothing to cover.
bool nobody_may_create(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Creates what stands in for a missing entry; false when it could not.
bool make_stand_in(const std::string& path, Made kind) {
  if (kind == Made::Folder) return mkdir(path.c_str(), 0755) == 0;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  if (kind == Made::CommonDir)
    ok = write(fd, kNeutralCommonDir, sizeof kNeutralCommonDir - 1) ==
         static_cast<ssize_t>(sizeof kNeutralCommonDir - 1);
  if (close(fd) != 0) ok = false;
  // Half a commondir would stop git in this repository.
  if (!ok) unlink(path.c_str());
  return ok;
}

void remove_stand_in(const std::string& path, Made kind) {
  struct stat st;
  if (kind == Made::Folder) {
    rmdir(path.c_str());  // only while still empty
  } else if (kind == Made::EmptyFile) {
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(path.c_str());
  } else {
    auto text = read_small(path, 64);
    if (text && *text == kNeutralCommonDir) unlink(path.c_str());
  }
}

std::string link_refusal(const std::string& shown) {
  return "The project's " + shown + " is a symbolic link, which the sandbox cannot keep read-only.";
}

// The entry of a git folder bound read-only, made first when missing. A
// symbolic link is refused: the bind would land on its target and leave the
// link itself replaceable.
bool cover_locked(Placed& pl, std::vector<std::string>& argv, Layout& l, const std::string& path, Made kind,
                  const std::string& shown, std::string& err) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      err = "The project's " + shown + " cannot be read.";
      return false;
    }
    if (make_stand_in(path, kind)) {
      pl.made.push_back({path, kind});
    } else if (nobody_may_create(errno)) {
      return true;
    } else if (errno != EEXIST) {
      err = "The project's " + shown + " could not be prepared for the sandbox.";
      return false;
    }
    if (lstat(path.c_str(), &st) != 0) {
      err = "The project's " + shown + " cannot be read.";
      return false;
    }
  }
  if (S_ISLNK(st.st_mode)) {
    err = link_refusal(shown);
    return false;
  }
  argv.insert(argv.end(), {"--ro-bind", path, path});
  l.mounted.push_back(path);
  return true;
}

// A git folder: pinned, with what git runs commands from read-only.
// commondir is left out for a folder that is only ever another's common
// folder, where git does not read it.
bool guard_git_folder_locked(Placed& pl, std::vector<std::string>& argv, Layout& l, const std::string& dir,
                             const std::string& shown, bool with_commondir, std::string& err) {
  if (holds_a_mount(l, dir)) {
    err = "The project's " + shown + " holds folders the sandbox keeps apart, so it cannot be kept read-only.";
    return false;
  }
  argv.insert(argv.end(), {"--bind", dir, dir});
  l.mounted.push_back(dir);
  return cover_locked(pl, argv, l, dir + "/hooks", Made::Folder, shown + "/hooks", err) &&
         cover_locked(pl, argv, l, dir + "/config", Made::EmptyFile, shown + "/config", err) &&
         cover_locked(pl, argv, l, dir + "/config.worktree", Made::EmptyFile, shown + "/config.worktree", err) &&
         (!with_commondir ||
          cover_locked(pl, argv, l, dir + "/commondir", Made::CommonDir, shown + "/commondir", err));
}

// The folder a "gitdir: " file or a commondir file names (relative to
// `base`), canonical; "" when it names no folder.
std::string named_folder(const std::string& file, const std::string& prefix, const std::string& base) {
  auto text = read_small(file, 4096);
  if (!text) return "";
  std::string t = trim(*text);
  if (t.compare(0, prefix.size(), prefix) != 0) return "";
  t = trim(t.substr(prefix.size()));
  if (t.empty()) return "";
  std::string folder = weakly_canonical(t[0] == '/' ? t : base + "/" + t);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : "";
}

// The project's .git, whatever it is; laid out after every other mount.
bool guard_git_locked(Placed& pl, std::vector<std::string>& argv, Layout& l, std::string& err) {
  const std::string g = l.project + "/.git";
  struct stat st;
  for (int pass = 0; pass < 2; ++pass) {
    if (was_made(pl, g)) {
      argv.insert(argv.end(), {"--tmpfs", g});
      l.emptied.push_back(g);
      l.mounted.push_back(g);
      return true;
    }
    if (lstat(g.c_str(), &st) != 0) {
      if (errno != ENOENT) break;
      if (mkdir(g.c_str(), 0755) == 0) {
        pl.made.push_back({g, Made::Folder});
      } else if (nobody_may_create(errno)) {
        return true;
      } else if (errno != EEXIST) {
        err = "The project's .git could not be prepared for the sandbox.";
        return false;
      }
      continue;  // made here, or by someone else meanwhile
    }
    if (S_ISLNK(st.st_mode)) {
      err = link_refusal(".git");
      return false;
    }
    if (S_ISDIR(st.st_mode)) return guard_git_folder_locked(pl, argv, l, g, ".git", true, err);
    // A "gitdir: " file, as in a linked worktree or a submodule: the folders
    // it leads to guarded where the command could write in them (elsewhere
    // they are read-only already), the outer one first so its bind does not
    // replace the inner one's, and then the file itself read-only.
    const std::string dir = named_folder(g, "gitdir:", l.project);
    const std::string common = dir.empty() ? std::string() : named_folder(dir + "/commondir", "", dir);
    std::vector<std::pair<std::string, bool>> folders;  // folder, with its commondir
    if (!dir.empty() && writable_for(l, dir)) folders.push_back({dir, true});
    if (!common.empty() && common != dir && writable_for(l, common)) folders.push_back({common, false});
    if (folders.size() == 2 && folders[1].first.size() < folders[0].first.size()) std::swap(folders[0], folders[1]);
    for (const auto& [folder, with_commondir] : folders)
      if (!guard_git_folder_locked(pl, argv, l, folder, "git folder " + folder, with_commondir, err)) return false;
    argv.insert(argv.end(), {"--ro-bind", g, g});
    l.mounted.push_back(g);
    return true;
  }
  err = "The project's .git cannot be read.";
  return false;
}

// The first line of a text, without its line feed.
std::string first_line(const std::string& text) {
  std::string t = trim(text);
  size_t nl = t.find('\n');
  return nl == std::string::npos ? t : t.substr(0, nl);
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folders core.hooksPath names for git outside the sandbox, read by git
// itself (includes and "~/" taken care of): once as the IDE's own git reads
// its settings (its private home, no system file) and once as the user's git
// in a terminal does (the real home and the system file). Absolute and
// lexically normal; a relative setting is below the project, where git runs
// hooks from. git is not asked to look above the project for a repository.
std::vector<std::string> hooks_path_folders(const std::string& project) {
  std::vector<std::string> out;
  const std::string git = find_program("git");
  if (git.empty()) return out;
  const char* home = getenv("HOME");
  std::vector<std::vector<std::string>> envs = {{"GIT_CONFIG_NOSYSTEM=1"}};
  if (home && *home) envs.push_back({std::string("HOME=") + home});
  for (std::vector<std::string> env : envs) {
    env.insert(env.end(), {"GIT_CEILING_DIRECTORIES=" + parent_of(project), "GIT_TERMINAL_PROMPT=0",
                           "GIT_OPTIONAL_LOCKS=0"});
    Captured c = run_capture({git, "config", "--type=path", "--get", "core.hooksPath"}, project, env, 10, 8192,
                             nullptr);
    const std::string v = c.code == 0 ? first_line(c.out) : std::string();
    if (v.empty()) continue;
    std::string folder = std::filesystem::path(v[0] == '/' ? v : project + "/" + v).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

// The hooks folder of core.hooksPath, where the command could write to it:
// read-only like the git folder's own hooks, put in place empty first when
// missing (with the missing folders above it, each removed again later while
// still empty). Reached through a link the command could turn elsewhere, it
// is refused.
bool guard_hooks_folder_locked(Placed& pl, std::vector<std::string>& argv, Layout& l, const std::string& folder,
                               std::string& err) {
  const std::string shown = "hooks folder " + folder;
  const std::string real = weakly_canonical(folder);
  if (real != folder) {
    if (!writable_for(l, real) && !writable_for(l, folder)) return true;
    err = link_refusal(shown);
    return false;
  }
  if (!writable_for(l, folder)) return true;
  if (holds_a_mount(l, folder)) {
    err = "The project's " + shown + " holds folders the sandbox keeps apart, so it cannot be kept read-only.";
    return false;
  }
  std::vector<std::string> missing;
  struct stat st;
  for (std::string up = parent_of(folder); up != "/" && lstat(up.c_str(), &st) != 0 && errno == ENOENT;
       up = parent_of(up))
    missing.push_back(up);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      err = "The project's " + shown + " could not be prepared for the sandbox.";
      return false;
    }
    pl.made.push_back({*it, Made::Folder});
  }
  // The folders on the way from the writable place down are each bound onto
  // themselves, outermost first: a mount point can be neither renamed nor
  // removed, so no other folder can take the hooks folder's place.
  std::string top;
  for (const std::string& w : {l.project, l.box_home})
    if (is_below(folder, w) && w.size() > top.size()) top = w;
  std::vector<std::string> way;
  for (std::string up = parent_of(folder); is_below(up, top); up = parent_of(up)) way.push_back(up);
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    if (std::find(l.mounted.begin(), l.mounted.end(), *it) != l.mounted.end()) continue;
    if (holds_a_mount(l, *it)) {
      err = "The project's " + shown + " holds folders the sandbox keeps apart, so it cannot be kept read-only.";
      return false;
    }
    argv.insert(argv.end(), {"--bind", *it, *it});
    l.mounted.push_back(*it);
  }
  return cover_locked(pl, argv, l, folder, Made::Folder, shown, err);
}

// ---------------------------------------------------------------- the box's network
//
// A box that may use the network gets a network namespace, with pasta as its
// only way out. pasta opens ordinary sockets on the host for what the box
// connects to, so outbound connections work as ever, while the box's
// loopback is its own: nothing that listens on the host's loopback (this
// server, whatever its access mode, and every other local service) can be
// reached, nor the host's abstract Unix sockets, which belong to the network
// namespace too. pasta forwards no port either way ("-t none", "-u none",
// "-T none", "-U none") and maps no gateway address to the host
// ("--no-map-gw"): nothing of the box listens on any address of the host,
// where a browser would send it the cookies of this server's own host.
//
// One namespace serves a project: its app and its commands share it, so they
// reach each other on the box's own loopback, and no other project's box is
// in it. It is made by a holder, a process forked from the server with the
// first use that needs it, which also starts pasta on it; a box enters it
// with nsenter, so bubblewrap stays the server's own child. The holder is a
// kept child (fork_kept_child): it and pasta end a short while after the
// last use has ended, and with the server however that ends. The app proxy
// reaches an app through sockets the holder makes in the namespace and hands
// over a socket pair: a socket belongs to the network it was made in,
// whoever connects it.

// How long pasta may take to report the box's network up.
constexpr int kNetStartMs = 10000;
// What is kept of pasta's reports while it starts.
constexpr size_t kNetReportKeep = 8192;

// What the holder needs, made before the fork: after it, only
// async-signal-safe calls.
struct NetPlan {
  std::vector<std::string> pasta;  // the last entry is the slot for the holder's pid
  std::vector<std::string> pasta_env;
  std::vector<char*> argv, envp;   // over the two above
  std::string uid_map, gid_map;
  int ask = -1;  // the holder's end of the socket pair the server asks for sockets on
};

void say(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

bool write_proc_file(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Where the holder keeps its end of the socket pair.
constexpr int kHolderAsk = 3;

// The holder's work once the network is up: for each byte the server sends,
// a fresh TCP socket of the box's network handed back (none when it cannot
// be made, and the server then sees a reply without one). It ends when the
// server's end closes.
[[noreturn]] void serve_box_sockets(int ask) {
  for (;;) {
    char c;
    const ssize_t n = recv(ask, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    union {
      cmsghdr align;
      char buf[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    iovec iov = {&c, 1};
    msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (s >= 0) {
      m.msg_control = control.buf;
      m.msg_controllen = sizeof control.buf;
      cmsghdr* h = CMSG_FIRSTHDR(&m);
      h->cmsg_level = SOL_SOCKET;
      h->cmsg_type = SCM_RIGHTS;
      h->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(h), &s, sizeof(int));
    }
    ssize_t w;
    do {
      w = sendmsg(ask, &m, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (s >= 0) close(s);
  }
}

// The holder, in the kept child: `rep` carries the reports of its start to
// the server (what failed, its own id, and pasta's reports, among them the
// pid pasta writes once the network is up). It then hands out sockets of the
// box's network until it is ended.
[[noreturn]] void run_net_holder(int rep, NetPlan& plan) {
  // fd 0 is /dev/null for good (nul itself goes with the rest below): the
  // holder's stdout and stderr go back to it once pasta runs.
  const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nul < 0 || dup2(nul, 0) < 0 || dup2(rep, 1) < 0 || dup2(rep, 2) < 0 || dup2(plan.ask, kHolderAsk) < 0 ||
      fcntl(kHolderAsk, F_SETFD, FD_CLOEXEC) != 0)
    _exit(1);
  close_child_fds(kHolderAsk + 1);
  const pid_t self = getpid();
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    say(1, "no pipe for pasta\n");
    _exit(1);
  }
  // pasta starts on the host's side, before the namespace is made, and waits
  // for it; what is left of the holder's tree ends with the holder.
  const pid_t pasta = plain_fork();
  if (pasta < 0) {
    say(1, "pasta could not be started\n");
    _exit(1);
  }
  if (pasta == 0) {
    close(go[1]);
    char c;
    ssize_t n;
    do {
      n = read(go[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(1);
    char* const pid_arg = plan.argv[plan.pasta.size() - 1];
    pid_arg[put_decimal(pid_arg, self)] = '\0';
    // Its reports go to a pipe that is read only while it starts; pasta
    // ignores SIGPIPE itself, so a later report only fails to be written.
    execve(kPasta, plan.argv.data(), plan.envp.data());
    say(2, "pasta could not be started\n");
    _exit(127);
  }
  close(go[0]);
  // The user's own ids, mapped to themselves, so files keep their owners in
  // the box.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    say(1, "the system refused a network namespace\n");
    _exit(1);
  }
  if (!write_proc_file("/proc/self/setgroups", "deny") || !write_proc_file("/proc/self/gid_map", plan.gid_map) ||
      !write_proc_file("/proc/self/uid_map", plan.uid_map)) {
    say(1, "the system refused the user ids of the box's namespace\n");
    _exit(1);
  }
  // Its id names the namespace for nsenter.
  char line[32] = "holder ";
  const size_t len = 7 + put_decimal(line + 7, self);
  line[len] = '\n';
  line[len + 1] = '\0';
  say(1, line);
  if (write(go[1], "g", 1) != 1) _exit(1);
  close(go[1]);
  // From here only pasta writes to rep: its end shows the server that pasta
  // has ended.
  dup2(0, 1);
  dup2(0, 2);
  serve_box_sockets(kHolderAsk);
}

void stop_box_net(BoxNet& net) {
  net.holder = -1;
  const pid_t keeper = net.keeper;
  net.keeper = -1;
  if (keeper <= 0) return;
  end_kept_child(keeper, SIGKILL, 0);
  // The keeper ends as soon as the holder and pasta have.
  reap_kept_child(keeper, 2000);
}

// The first line of the holder's and pasta's reports that says something
// (pasta also complains of a missing system log on every line it writes),
// without the time pasta may put in front.
std::string net_failure(const std::string& said) {
  size_t start = 0;
  while (start < said.size()) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = trim(said.substr(start, end - start));
    start = end + 1;
    const size_t stamp = line.find_first_not_of("0123456789.");
    if (stamp > 0 && stamp != std::string::npos && line.compare(stamp, 2, ": ") == 0) line = trim(line.substr(stamp + 2));
    if (!line.empty() && line.find("syslog") == std::string::npos && line.compare(0, 7, "holder ") != 0) return line;
  }
  return "";
}

// From the whole lines of the holder's reports: the holder's id (0 until it
// has said it), and whether pasta has written its pid, a line of digits
// alone, which it does once the network is up.
int holder_of(const std::string& said, bool& up) {
  int holder = 0;
  size_t start = 0;
  for (size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = said.substr(start, end - start);
    if (line.compare(0, 7, "holder ") == 0) holder = atoi(line.c_str() + 7);
    if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
      up = true;
  }
  return holder;
}

// Where the box sends its name lookups when the host's resolver listens on
// the host's loopback: an address of the benchmarking range, which no
// network uses, so the lookups go out to pasta, which hands them on.
const char kBoxResolver[] = "198.18.0.53";

// The resolver configuration a box needs instead of the host's, "" when the
// host's does: when the host's first resolver listens on its own loopback
// (systemd-resolved's 127.0.0.53, a local dnsmasq), the box, whose loopback
// is its own, would have no name lookups. It then asks kBoxResolver, and
// pasta forwards that (name lookups alone) to the host's resolver.
std::string box_resolv_conf() {
  auto text = read_small("/etc/resolv.conf", 65536);
  if (!text) return "";
  std::string kept, first;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    const std::string t = trim(line);
    if (t.compare(0, 10, "nameserver") == 0 && t.size() > 10 && (t[10] == ' ' || t[10] == '\t')) {
      if (first.empty()) first = trim(t.substr(10));
      continue;
    }
    kept += line + "\n";
  }
  if (first.compare(0, 4, "127.") != 0) return "";
  return std::string("nameserver ") + kBoxResolver + "\n" + kept;
}

// Makes a box's network into net: no port forwarded either way, and with
// `dns` the box's lookups sent to kBoxResolver handed to the host's
// resolver. False, with why set, when it cannot.
bool start_box_net(bool dns, BoxNet& net, std::string& why) {
  struct stat st;
  if (stat(kPasta, &st) != 0) {
    why = "pasta (from the passt package) is missing on this computer, so a sandboxed command cannot have the "
          "network.";
    return false;
  }
  if (stat(kNsenter, &st) != 0) {
    why = "nsenter (from util-linux) is missing on this computer, so a sandboxed command cannot have the network.";
    return false;
  }
  NetPlan plan;
  plan.pasta = {kPasta, "-f", "-q", "--config-net", "-t", "none", "-u", "none", "-T", "none", "-U", "none",
                "--no-map-gw",
                // Written once the network is up: the holder's pipe.
                "-P", "/proc/self/fd/1"};
  if (dns) plan.pasta.insert(plan.pasta.end(), {"--dns-forward", kBoxResolver});
  // Run as root, pasta would turn itself into nobody, who may not enter the
  // box's namespace.
  if (geteuid() == 0) plan.pasta.insert(plan.pasta.end(), {"--runas", "0:0"});
  plan.pasta.push_back(std::string(23, '0'));
  plan.pasta_env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  plan.uid_map = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
  plan.gid_map = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
  plan.argv = cstrings(plan.pasta);
  plan.envp = cstrings(plan.pasta_env);
  int rep[2];
  if (pipe2(rep, O_CLOEXEC) != 0) {
    why = "The sandbox's network could not be prepared (no pipe).";
    return false;
  }
  int ask[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ask) != 0) {
    close(rep[0]);
    close(rep[1]);
    why = "The sandbox's network could not be prepared (no socket pair).";
    return false;
  }
  plan.ask = ask[1];
  // Once the holder has gone, whatever is left of its tree (pasta) goes too.
  const pid_t keeper = fork_kept_child(0);
  if (keeper == 0) run_net_holder(rep[1], plan);
  close(rep[1]);
  close(ask[1]);
  if (keeper < 0) {
    close(rep[0]);
    close(ask[0]);
    why = "The sandbox's network could not be prepared (no process).";
    return false;
  }
  net.keeper = keeper;
  net.ask = ask[0];
  std::string said;
  bool up = false;
  int holder = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetStartMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    struct pollfd pf = {rep[0], POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[1024];
    const ssize_t n = read(rep[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (said.size() < kNetReportKeep) said.append(buf, std::min(static_cast<size_t>(n), kNetReportKeep - said.size()));
    holder = holder_of(said, up);
    if (up && holder > 0) break;
  }
  close(rep[0]);
  if (up && holder > 0) {
    net.holder = holder;
    return true;
  }
  stop_box_net(net);
  const std::string reason = net_failure(said);
  why = "pasta (from the passt package) cannot give the sandbox a network on this computer" +
        (reason.empty() ? std::string(".") : " (" + reason + ").");
  return false;
}

// ---------------------------------------------------------------- the sandbox homes
//
// Each project's box has a home of its own, <data>/.zolva_sandbox_home/<the
// project folder's name>, which no other project's box sees: what one
// project plants in its home (a .pth file, a .gitconfig, an .npmrc) runs in
// its own box only. The folders are made 0700. The folder of homes was once
// a home shared by every box, which any of them could fill, a folder named
// after another project included: before the first home is made in it, such
// a folder is moved aside whole (to .zolva_sandbox_home.shared, kept), and a
// file in the data directory, out of every box's reach, records that the
// layout is one home per project.

const char kHomes[] = ".zolva_sandbox_home";
const char kHomesLayout[] = ".zolva_sandbox_home.layout";
const char kHomesLayoutText[] = "one home per project\n";
constexpr int kMaxAsideNames = 100;

std::mutex g_homes_mu;

// A folder of mode 0700 at path, made when missing; false when something
// else is there (a link included).
bool private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 07777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

// The folder of homes in its layout of one home per project, made when
// missing; false when that cannot be.
bool homes_laid_out_locked(const std::string& homes) {
  const std::string layout = weakly_canonical(data_path(kHomesLayout));
  if (read_small(layout, 4096) != kHomesLayoutText) {
    struct stat st;
    if (lstat(homes.c_str(), &st) == 0) {
      std::string aside;
      for (int i = 1; i <= kMaxAsideNames && aside.empty(); ++i) {
        const std::string name = homes + ".shared" + (i == 1 ? std::string() : "-" + std::to_string(i));
        if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) aside = name;
      }
      if (aside.empty() || rename(homes.c_str(), aside.c_str()) != 0) return false;
    }
    make_dirs(parent_of(homes));
    if (!private_folder(homes) || !write_file_private(layout, kHomesLayoutText)) return false;
  }
  return private_folder(homes);
}

// The home of the box of project (the folder as the caller names it, whose
// last name is the project's), made 0700 with the folder of homes; "" with
// why set when it cannot be.
std::string project_box_home(const std::string& project, std::string& why) {
  std::string folder = project;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "The project's folder has no name to give its sandbox home.";
    return "";
  }
  // Absolute, so HOME and the mounts mean the same folder whatever the
  // server's working folder.
  const std::string homes = weakly_canonical(data_path(kHomes));
  const std::string home = homes + "/" + name;
  std::lock_guard<std::mutex> lock(g_homes_mu);
  if (!homes_laid_out_locked(homes) || !private_folder(home)) {
    why = "The sandbox home of this project could not be prepared.";
    return "";
  }
  return home;
}

// What keeps a box apart from the server beyond its mounts and network: a
// session of its own, so no controlling terminal the server was started on
// (into which TIOCSTI would push input for the user's shell), and IPC of its
// own, so none of the host's SysV shared memory, semaphores and message
// queues, nor its POSIX message queues. The session key ring is made fresh by
// the process that starts the box (box_child_side); a user namespace of its
// own gives it its own user key rings too, for every process of the user may
// link @u and @us into its session ring and read their keys (bubblewrap run
// by root, or installed setuid, makes none unless asked).
void box_apart(std::vector<std::string>& argv) {
  argv.insert(argv.end(), {"--new-session", "--unshare-ipc", "--unshare-user"});
}

std::string refusal(const std::string& why) {
  return "Sandbox mode is on, so the command was not run. " + why + " (Or turn the sandbox off in Settings > Agent.)";
}

// The projects' networks, by canonical project folder. Allocated once and
// never freed: the thread that ends idle networks outlives static
// destruction at exit.
struct BoxNets {
  std::mutex mu;
  std::condition_variable cv;  // a start has ended, or a network became idle
  std::map<std::string, std::shared_ptr<BoxNet>> nets;
  bool ender_running = false;
};

BoxNets& box_nets() {
  static BoxNets* nets = new BoxNets;
  return *nets;
}

// How long a project's network stays once its last use has ended, so that
// the commands of one turn of the agent share it instead of each starting
// pasta.
constexpr auto kNetLinger = std::chrono::seconds(5);

// The thread that ends the networks idle for kNetLinger.
void end_idle_nets() {
  BoxNets& all = box_nets();
  std::unique_lock<std::mutex> lock(all.mu);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    std::vector<std::shared_ptr<BoxNet>> idle;
    for (auto it = all.nets.begin(); it != all.nets.end();) {
      BoxNet& n = *it->second;
      if (!n.starting && n.users == 0) {
        if (now - n.idle_since >= kNetLinger) {
          idle.push_back(it->second);
          it = all.nets.erase(it);
          continue;
        }
        next = std::min(next, n.idle_since + kNetLinger);
      }
      ++it;
    }
    if (!idle.empty()) {
      lock.unlock();
      for (const auto& n : idle) stop_box_net(*n);
      lock.lock();
      continue;
    }
    all.cv.wait_until(lock, next);
  }
}

// One more use of the project's network, started when there is none (or
// when the one there has ended); null, with why set, when none can be had.
std::shared_ptr<BoxNet> use_box_net(const std::string& project, bool dns, std::string& why) {
  BoxNets& all = box_nets();
  std::unique_lock<std::mutex> lock(all.mu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kNetStartMs);
  std::shared_ptr<BoxNet> net;
  for (;;) {
    auto it = all.nets.find(project);
    if (it == all.nets.end()) break;
    BoxNet& n = *it->second;
    if (n.starting) {
      if (all.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
        why = "The sandbox's network is still being started for another command.";
        return nullptr;
      }
      continue;
    }
    // Its keeper ends only when the holder has: the namespace is gone.
    if (n.keeper > 0 && !child_ended(n.keeper)) {
      ++n.users;
      return it->second;
    }
    // Its uses still held only leave it; its keeper is reaped here.
    std::shared_ptr<BoxNet> dead = it->second;
    all.nets.erase(it);
    lock.unlock();
    stop_box_net(*dead);
    lock.lock();
  }
  net = std::make_shared<BoxNet>();
  net->starting = true;
  all.nets[project] = net;
  if (!all.ender_running) {
    try {
      std::thread(end_idle_nets).detach();
      all.ender_running = true;
    } catch (...) {
      // Without it idle networks stay until the server ends.
    }
  }
  lock.unlock();
  const bool up = start_box_net(dns, *net, why);
  lock.lock();
  net->starting = false;
  if (up) {
    ++net->users;
  } else {
    auto it = all.nets.find(project);
    if (it != all.nets.end() && it->second == net) all.nets.erase(it);
    net = nullptr;
  }
  all.cv.notify_all();
  return net;
}

// One use of a network fewer; the last one starts its linger.
void leave_box_net(const std::shared_ptr<BoxNet>& net) {
  BoxNets& all = box_nets();
  std::lock_guard<std::mutex> lock(all.mu);
  if (net->users > 0 && --net->users == 0) {
    net->idle_since = std::chrono::steady_clock::now();
    all.cv.notify_all();
  }
}

// Gives the box of argv (bubblewrap's command line) the network of its
// project (the canonical folder `project`), kept by hold: the resolver
// configuration it needs, the network, and nsenter in front.
bool give_box_net(std::vector<std::string>& argv, const std::string& project, SandboxHold& hold, std::string& why) {
  const std::string resolv = box_resolv_conf();
  if (!resolv.empty()) {
    const std::string file = weakly_canonical(data_path(".zolva_sandbox_resolv.conf"));
    static std::mutex resolv_mu;  // boxes that start at once write one file
    std::lock_guard<std::mutex> lock(resolv_mu);
    if (read_small(file, 65536) != resolv && !write_file_private(file, resolv)) {
      why = "The sandbox's name lookups could not be prepared.";
      return false;
    }
    // bubblewrap mounts on no link: where /etc/resolv.conf is one (to the
    // stub of systemd-resolved in /run, brought back into the box), on the
    // file it leads to.
    argv.insert(argv.end(), {"--ro-bind", file, weakly_canonical("/etc/resolv.conf")});
  }
  std::shared_ptr<BoxNet> net = use_box_net(project, !resolv.empty(), why);
  if (!net) return false;
  const int holder = net->holder.load();
  {
    std::lock_guard<std::mutex> lock(hold.net_mu);
    hold.net = std::move(net);
    hold.net_pid = holder;
  }
  const std::string ns = "/proc/" + std::to_string(holder) + "/ns/";
  argv.insert(argv.begin(), {kNsenter, "--user=" + ns + "user", "--net=" + ns + "net", "--preserve-credentials", "--"});
  return true;
}

}  // namespace

std::vector<std::string> sandbox_read_only_paths(const std::string& project) {
  const std::string p = weakly_canonical(project);
  const std::string g = p + "/.git";
  std::vector<std::string> out;
  auto entries = [&](const std::string& dir, bool with_commondir) {
    for (const char* e : {"/hooks", "/config", "/config.worktree"}) out.push_back(dir + e);
    if (with_commondir) out.push_back(dir + "/commondir");
  };
  struct stat st;
  if (lstat(g.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    // Missing, the sandbox puts an empty read-only one in its place; a link
    // makes it refuse every command.
    out.push_back(g);
  } else if (S_ISDIR(st.st_mode)) {
    entries(g, true);
  } else {
    out.push_back(g);
    const std::string dir = named_folder(g, "gitdir:", p);
    const std::string common = dir.empty() ? std::string() : named_folder(dir + "/commondir", "", dir);
    if (!dir.empty()) entries(dir, true);
    if (!common.empty() && common != dir) entries(common, false);
  }
  for (const std::string& folder : hooks_path_folders(p)) out.push_back(weakly_canonical(folder));
  return out;
}

void SandboxHold::release() {
  std::shared_ptr<BoxNet> n;
  {
    std::lock_guard<std::mutex> lock(net_mu);
    n = std::move(net);
    net_pid = -1;
  }
  if (n) leave_box_net(n);
  if (project.empty()) return;
  std::lock_guard<std::mutex> lock(g_placed_mu);
  auto it = g_placed.find(project);
  if (it != g_placed.end() && --it->second.runs <= 0) {
    // Innermost first: a folder goes only once what was put into it has.
    for (auto m = it->second.made.rbegin(); m != it->second.made.rend(); ++m) remove_stand_in(m->first, m->second);
    g_placed.erase(it);
  }
  project.clear();
}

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
                                      std::string& err, SandboxHold& hold) {
  hold.release();
  std::string msg;
  std::string tool = sandbox_tool(&msg);
  if (tool.empty()) {
    err = refusal(msg);
    return {};
  }
  const std::string p = weakly_canonical(project);
  std::string why;
  const std::string h = project_box_home(project, why);
  if (h.empty()) {
    err = refusal(why);
    return {};
  }
  const char* home = getenv("HOME");
  const std::string u = home && *home ? home : "/root";
  const std::string d = weakly_canonical(data_dir());
  const std::string work = weakly_canonical(cwd);

  std::vector<std::string> argv = {tool, "--die-with-parent",
                                   // Root keeps no capability either: with them it could undo the
                                   // mounts below, or enter the host's network.
                                   "--cap-drop", "ALL",
                                   // A fresh process table: through /proc/<pid>/root of a process
                                   // outside the sandbox the hidden folders would still be readable.
                                   "--unshare-pid", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  box_apart(argv);
  Layout l;
  l.project = p;
  l.box_home = h;
  // The host's /tmp holds the sockets of agents and sessions (ssh-agent's
  // among them) and other users' files: the box gets an empty one of its own.
  const std::string tmp = weakly_canonical("/tmp");
  argv.insert(argv.end(), {"--tmpfs", tmp});
  l.mounted.push_back(tmp);
  l.own.push_back(tmp);
  // /var/tmp is shared the same way, and a socket left there could still be
  // connected to through a read-only view.
  const std::string var_tmp = weakly_canonical("/var/tmp");
  struct stat vst;
  if (var_tmp != tmp && lstat(var_tmp.c_str(), &vst) == 0 && S_ISDIR(vst.st_mode)) {
    argv.insert(argv.end(), {"--tmpfs", var_tmp});
    l.mounted.push_back(var_tmp);
    l.own.push_back(var_tmp);
  }
  hide_private(l.hidden, u);
  // With /run go the users' runtime folders, which hold the sockets of their
  // session: the message bus, the key ring, the agents of ssh and gpg.
  hide_run(l.hidden);
  // Hiding "/" would leave no program to run.
  if (d != "/") hide(l.hidden, d);
  // What holds the project or the sandbox home is hidden before they are
  // bound back; everything else after, so it stays hidden inside them too.
  for (const Hidden& x : l.hidden)
    if (holds_a_bound_folder(l, x)) add_hidden(argv, l, x);
  argv.insert(argv.end(), {"--bind", p, p, "--bind", h, h});
  l.mounted.insert(l.mounted.end(), {p, h});
  for (const Hidden& x : l.hidden)
    if (!holds_a_bound_folder(l, x)) add_hidden(argv, l, x);
  bring_back_run_files(argv, l);
  // Asked of git before the lock, which every sandboxed command start takes.
  const std::vector<std::string> hooks_folders = hooks_path_folders(p);
  {
    std::lock_guard<std::mutex> lock(g_placed_mu);
    Placed& pl = g_placed[p];
    ++pl.runs;
    hold.project = p;
    bool guarded = guard_git_locked(pl, argv, l, why);
    // After the git folder's binds, which would replace one inside it.
    for (size_t i = 0; guarded && i < hooks_folders.size(); ++i)
      guarded = guard_hooks_folder_locked(pl, argv, l, hooks_folders[i], why);
    if (!guarded) {
      err = refusal(why);
      // The hold still counts this command; it is released outside the lock.
      argv.clear();
    }
  }
  if (argv.empty()) {
    hold.release();
    return {};
  }
  // Writes into a hidden folder must fail, not vanish into the tmpfs; the
  // folders bound over it stay writable.
  for (const std::string& e : l.emptied) argv.insert(argv.end(), {"--remount-ro", e});
  if (!net) {
    argv.push_back("--unshare-net");
  } else if (!give_box_net(argv, p, hold, why)) {
    err = refusal(why);
    hold.release();
    return {};
  }
  // After every bind of a folder, which would replace what covers a socket
  // in it, and last, just before the box starts: bubblewrap cannot start a
  // box over a socket that has gone since it was listed.
  if (!cover_host_sockets(argv, l, why)) {
    err = refusal(why);
    hold.release();
    return {};
  }
  argv.insert(argv.end(), {"--chdir", work, "/bin/bash", "-c", "exec 2>&1\n" + command});
  env.push_back("HOME=" + h);
  return argv;
}

bool sandbox_port_listening(const SandboxHold& hold, int port) {
  const int pid = hold.net_pid.load();
  if (pid <= 0) return false;
  // The holder is in the box's network namespace, so its view of the
  // sockets is the box's: a listener (state 0A) on the port, any address.
  for (const char* table : {"tcp", "tcp6"}) {
    auto text = read_small("/proc/" + std::to_string(pid) + "/net/" + table, 4 << 20);
    if (!text) continue;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text->substr(start, end - start);
      unsigned local_port = 0, state = 0;
      if (sscanf(line.c_str(), " %*u: %*[0-9A-Fa-f]:%x %*s %x", &local_port, &state) == 2 && state == 0x0A &&
          static_cast<int>(local_port) == port)
        return true;
    }
  }
  return false;
}

int sandbox_box_socket(const SandboxHold& hold) {
  std::shared_ptr<BoxNet> net;
  {
    std::lock_guard<std::mutex> lock(hold.net_mu);
    net = hold.net;
  }
  if (!net || net->ask < 0) return -1;
  std::lock_guard<std::mutex> lock(net->ask_mu);
  char c = 's';
  ssize_t w;
  do {
    w = send(net->ask, &c, 1, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w != 1) return -1;
  // The holder answers at once; a holder that is being ended, never.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return -1;
    struct pollfd pf = {net->ask, POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    break;
  }
  union {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int))];
  } control;
  iovec iov = {&c, 1};
  msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control.buf;
  m.msg_controllen = sizeof control.buf;
  ssize_t n;
  do {
    n = recvmsg(net->ask, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return -1;
  int fd = -1;
  for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
    if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS && h->cmsg_len == CMSG_LEN(sizeof(int)))
      memcpy(&fd, CMSG_DATA(h), sizeof(int));
  return fd;
}

std::vector<std::string> confine_argv(const std::string& dir, bool writable, const std::vector<std::string>& argv,
                                      int cpu_seconds, std::string& err) {
  std::string msg;
  const std::string tool = sandbox_tool(&msg);
  if (tool.empty()) {
    err = msg;
    return {};
  }
  const std::string p = weakly_canonical(dir);
  const char* home = getenv("HOME");
  const std::string u = home && *home ? home : "/root";
  const std::string d = weakly_canonical(data_dir());
  // Every namespace apart: no network, no view of other processes, a
  // session of its own (no typing into the server's terminal), and no
  // capabilities, with which root could undo the mounts.
  std::vector<std::string> out = {tool,   "--die-with-parent", "--new-session", "--unshare-all", "--cap-drop", "ALL",
                                  "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"};
  Layout l;
  l.project = p;
  l.box_home = p;
  l.mounted.push_back("/tmp");
  l.own.push_back(weakly_canonical("/tmp"));
  hide_private(l.hidden, u);
  hide_run(l.hidden);
  if (d != "/") hide(l.hidden, d);
  for (const Hidden& x : l.hidden)
    if (holds_a_bound_folder(l, x)) add_hidden(out, l, x);
  out.insert(out.end(), {writable ? "--bind" : "--ro-bind", p, p});
  l.mounted.push_back(p);
  for (const Hidden& x : l.hidden)
    if (!holds_a_bound_folder(l, x)) add_hidden(out, l, x);
  bring_back_run_files(out, l);
  if (!cover_host_sockets(out, l, err)) return {};
  for (const std::string& e : l.emptied) out.insert(out.end(), {"--remount-ro", e});
  // Limits in the confined shell before the program starts: address space,
  // file size (512-byte blocks: 16 MiB) and processor time. 4 GiB of address
  // space: node and the compilers reserve far more than they use.
  const std::string limits = "ulimit -v 4194304; ulimit -f 32768; ulimit -t " +
                             std::to_string(cpu_seconds > 0 ? cpu_seconds : 60) + "; exec \"$@\"";
  out.insert(out.end(), {"--setenv", "HOME", "/tmp", "--chdir", p, "/bin/sh", "-c", limits, "sh"});
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}
