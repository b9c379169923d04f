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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/sandbox_parts.h"

using namespace box;

namespace {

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

}  // namespace

namespace box {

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

}  // namespace box

namespace {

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

}  // namespace

namespace box {

bool guard_git(std::vector<std::string>& argv, Layout& l, const std::vector<std::string>& hooks_folders,
               SandboxHold& hold, std::string& why) {
  std::lock_guard<std::mutex> lock(g_placed_mu);
  Placed& pl = g_placed[l.project];
  ++pl.runs;
  hold.project = l.project;
  bool guarded = guard_git_locked(pl, argv, l, why);
  // After the git folder's binds, which would replace one inside it.
  for (size_t i = 0; guarded && i < hooks_folders.size(); ++i)
    guarded = guard_hooks_folder_locked(pl, argv, l, hooks_folders[i], why);
  return guarded;
}

void release_stand_ins(const std::string& project) {
  std::lock_guard<std::mutex> lock(g_placed_mu);
  auto it = g_placed.find(project);
  if (it != g_placed.end() && --it->second.runs <= 0) {
    // Innermost first: a folder goes only once what was put into it has.
    for (auto m = it->second.made.rbegin(); m != it->second.made.rend(); ++m) remove_stand_in(m->first, m->second);
    g_placed.erase(it);
  }
}

}  // namespace box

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
