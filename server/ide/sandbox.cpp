// The command sandbox of agent commands: its settings and the confined
// command line, built on bubblewrap. Mount namespaces give the confinement:
// the whole file system read-only, a /tmp of the box's own, the writable
// folders bound writable on top, the private folders, the host's /run and
// the data directory hidden under empty tmpfs mounts, the project and its
// own sandbox home bound back over those, the parts of the project's git
// folder that git runs commands from bound read-only over the project
// (sandbox_git.cpp), and no socket of the host in reach (Landlock, or the
// cover where the kernel lacks its right). A network namespace of its own
// (sandbox_net.cpp) keeps the box off the host's loopback; a session, IPC
// and key ring of its own keep it off the server's terminal, shared memory
// and keys. Each project's box has a home of its own (sandbox_home.cpp).
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/sandbox_parts.h"

std::mutex g_sandbox_mu;

namespace box {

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

}  // namespace box

using namespace box;

namespace {

const char kBwrap[] = "/usr/bin/bwrap";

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
  for (const std::string& b : l.bound)
    if (at_or_below(b, x.path)) return true;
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
// What the box may not reach although it can see it: the Unix sockets of
// the host. Each acts for the user outside the box (a container engine's is
// as good as root), and a read-only mount does not stop connect(). /run goes
// whole (hide_run). For every other socket, whatever its path, the box's
// entry (sandbox_entry.cpp) takes Landlock's right over the resolution of
// socket paths, so the box reaches only the sockets made inside it: those
// made by its own processes keep working, and none of the host's, made
// before or after the box started, in any network namespace, under any name
// (a renamed folder, a re-aimed link, a hard link or a bind mount). Where the
// kernel lacks that right, every pathname socket the host has listening, or
// bound for datagrams, when the box starts gets /dev/null bound over it
// where the box would see it, and a box is refused where that cannot cover
// what a box could reach.

// Entries of /etc looked at for links into /run.
constexpr int kMaxEtcEntries = 4000;
// bubblewrap refuses a command line of more than 9,000 options; the cover,
// laid out last, keeps room below that for the few that follow it.
constexpr size_t kBwrapMaxOptions = 9000;
constexpr size_t kOptionsAfterCover = 256;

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

// Whether the socket file at path is the one the table lists (the table
// gives the lower 32 bits of its inode).
bool is_listed_file(const std::string& path, const HostUnixSocket& s, struct stat& st) {
  if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  return !s.has_file || ((static_cast<uint64_t>(st.st_ino) & 0xffffffffu) == s.ino && st.st_dev == s.dev);
}

// The cover of kernels without Landlock's right: /dev/null over every host
// socket the box would see; laid out after every bind of a folder, which
// would replace it, and listed as late as can be: a socket removed between
// the listing and the box's start stops bubblewrap (it cannot cover what
// has gone), and the command with it. The table is the kernel's socket
// diagnostics, whose names are exact (a line feed included). A socket the
// box could reach where the cover cannot find it refuses the box: one
// listed at or below a folder the box can write but no longer there (its
// folder renamed, a link on its way re-aimed, by an earlier box as well),
// one bound by a relative name, and one with a second name (a hard link).
// False, with why set, when the host's sockets cannot all be covered.
bool cover_host_sockets(std::vector<std::string>& argv, Layout& l, std::string& why) {
  std::vector<HostUnixSocket> table;
  if (!host_unix_sockets(table, why)) return false;
  std::vector<std::string> covered;
  std::set<std::string> seen;
  for (const HostUnixSocket& s : table) {
    const std::string shown = json_escape(s.name);
    // Its file may be anywhere the box sees.
    if (s.name[0] != '/') {
      why = "A socket of this computer was bound by a relative name, so the sandbox cannot find it to cover it (" +
            shown + ").";
      return false;
    }
    const std::string listed = std::filesystem::path(s.name).lexically_normal().string();
    const std::string real = weakly_canonical(listed);
    struct stat st;
    if (!is_listed_file(listed, s, st)) {
      if (writable_for(l, listed) || writable_for(l, real)) {
        why = "A socket of this computer has left its place in a folder a sandboxed command can write, so the "
              "sandbox cannot cover it (" + shown + ").";
        return false;
      }
      continue;
    }
    // The other names may be anywhere the box sees.
    if (st.st_nlink > 1) {
      why = "A socket of this computer has a second name, which the sandbox cannot find to cover (" + shown + ").";
      return false;
    }
    if (seen.insert(real).second && shows_through(l, real)) covered.push_back(real);
  }
  if (argv.size() + 3 * covered.size() + kOptionsAfterCover > kBwrapMaxOptions) {
    why = "This computer has more listening sockets than the sandbox can keep out of reach.";
    return false;
  }
  for (const std::string& s : covered) {
    argv.insert(argv.end(), {"--ro-bind", "/dev/null", s});
    l.mounted.push_back(s);
  }
  return true;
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

// The host's /tmp holds the sockets of agents and sessions (ssh-agent's
// among them) and other users' files: the box gets an empty one of its own.
// /var/tmp is shared the same way, and a socket left there could still be
// connected to through a read-only view.
void own_tmp(std::vector<std::string>& argv, Layout& l) {
  const std::string tmp = weakly_canonical("/tmp");
  argv.insert(argv.end(), {"--tmpfs", tmp});
  l.mounted.push_back(tmp);
  l.own.push_back(tmp);
  const std::string var_tmp = weakly_canonical("/var/tmp");
  struct stat vst;
  if (var_tmp != tmp && lstat(var_tmp.c_str(), &vst) == 0 && S_ISDIR(vst.st_mode)) {
    argv.insert(argv.end(), {"--tmpfs", var_tmp});
    l.mounted.push_back(var_tmp);
    l.own.push_back(var_tmp);
  }
}

// What every box hides: the user's private folders below home, /run (with
// it go the users' runtime folders, which hold the sockets of their session:
// the message bus, the key ring, the agents of ssh and gpg) and the data
// directory d (hiding "/" would leave no program to run).
void hide_all(Layout& l, const std::string& home, const std::string& d) {
  hide_private(l.hidden, home);
  hide_run(l.hidden);
  if (d != "/") hide(l.hidden, d);
}

// One thing a box shows through the hidden places.
struct Shown {
  std::string path;
  bool writable = false;
  int fd = -1;  // the handed descriptor it is bound from, or -1 for the path itself
  std::string from;  // the host's file bound there read-only, "" for the path itself
};

// The view of the host's files every box has, laid out after its first
// options: an own /tmp and /var/tmp, the private folders below home, /run
// and the data directory d hidden, and what is shown bound back over them
// (outer folders first: a folder's bind replaces what was bound inside it
// before), then the files /etc links to in /run. What holds a shown thing is
// hidden before it is bound; everything else after, so it stays hidden
// inside a shown folder too (a home folder opened as a project).
void lay_out_view(std::vector<std::string>& argv, Layout& l, std::vector<Shown> shown, const std::string& home,
                  const std::string& d) {
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Shown& a, const Shown& b) { return a.path.size() < b.path.size(); });
  for (const Shown& s : shown) {
    l.bound.push_back(s.path);
    if (s.writable) l.writable.push_back(s.path);
  }
  own_tmp(argv, l);
  hide_all(l, home, d);
  for (const Hidden& x : l.hidden)
    if (holds_a_bound_folder(l, x)) add_hidden(argv, l, x);
  for (const Shown& s : shown) {
    if (s.fd >= 0)
      argv.insert(argv.end(), {"--ro-bind-fd", std::to_string(s.fd), s.path});
    else if (!s.from.empty())
      argv.insert(argv.end(), {"--ro-bind", s.from, s.path});
    else
      argv.insert(argv.end(), {s.writable ? "--bind" : "--ro-bind", s.path, s.path});
    l.mounted.push_back(s.path);
  }
  for (const Hidden& x : l.hidden)
    if (!holds_a_bound_folder(l, x)) add_hidden(argv, l, x);
  bring_back_run_files(argv, l);
}

// Once everything that must show through is laid out: writes into a hidden
// folder must fail, not vanish into its tmpfs; the folders bound over it
// stay writable.
void seal_view(std::vector<std::string>& argv, const Layout& l) {
  for (const std::string& e : l.emptied) argv.insert(argv.end(), {"--remount-ro", e});
}

// Sandbox mode is only one way into the box: a request may ask for it while
// the mode is off, and then the mode is not what refused the command.
std::string refusal(const std::string& why) {
  if (sandbox_cfg().on)
    return "Sandbox mode is on, so the command was not run. " + why + " (Or turn the sandbox off in Settings > Agent.)";
  return "The command was to run in the sandbox, so it was not run. " + why;
}

}  // namespace

namespace box {

// Whether the command sees the host's dir and may write in it. Its /tmp is
// its own, so nothing of the host's /tmp is among them.
bool writable_for(const Layout& l, const std::string& dir) {
  bool in_writable = false;
  for (const std::string& w : l.writable) in_writable = in_writable || at_or_below(dir, w);
  if (!in_writable) return false;
  for (const Hidden& x : l.hidden)
    if (at_or_below(dir, x.path) && !holds_a_bound_folder(l, x)) return false;
  return true;
}

bool holds_a_mount(const Layout& l, const std::string& dir) {
  for (const std::string& m : l.mounted)
    if (at_or_below(m, dir)) return true;
  return false;
}

}  // namespace box

void SandboxHold::release() {
  std::shared_ptr<BoxNet> n;
  {
    std::lock_guard<std::mutex> lock(net_mu);
    n = std::move(net);
    net_pid = -1;
  }
  if (n) leave_box_net(n);
  if (project.empty()) return;
  release_stand_ins(project);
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
  lay_out_view(argv, l, {{p, true, -1, ""}, {h, true, -1, ""}}, u, d);
  // Asked of git before the lock, which every sandboxed command start takes.
  const std::vector<std::string> hooks_folders = hooks_path_folders(p);
  if (!guard_git(argv, l, hooks_folders, hold, why)) {
    err = refusal(why);
    // The hold still counts this command.
    hold.release();
    return {};
  }
  seal_view(argv, l);
  if (!net) {
    argv.push_back("--unshare-net");
  } else if (!give_box_net(argv, hold, why)) {
    err = refusal(why);
    hold.release();
    return {};
  }
  // Where the kernel lacks Landlock's right: the cover, after every bind of
  // a folder, which would replace what covers a socket in it, and last, just
  // before the box starts: bubblewrap cannot start a box over a socket that
  // has gone since it was listed.
  const bool unix_rule = box_unix_rule();
  if (!unix_rule && !cover_host_sockets(argv, l, why)) {
    err = refusal(why);
    hold.release();
    return {};
  }
  argv.insert(argv.end(), {"--chdir", work});
  const std::vector<std::string> entry = box_entry_argv(unix_rule);
  argv.insert(argv.end(), entry.begin(), entry.end());
  argv.insert(argv.end(), {"/bin/bash", "-c", "exec 2>&1\n" + command});
  env.push_back("HOME=" + h);
  return argv;
}

namespace {

// sandbox_tool's yes, kept while the wrapper's file stays the same: its
// probe is a box start of its own, which every confined run (a document
// read, a disassembly) would otherwise pay on top of its own. A no is asked
// again each time, so a wrapper installed meanwhile is found.
std::string box_tool(std::string* err) {
  struct Seen {
    bool yes = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    bool same(const struct stat& st) const {
      return yes && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
             static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == mtime_ns;
    }
  };
  static std::mutex mu;
  static Seen seen;
  struct stat st;
  if (stat(kBwrap, &st) == 0) {
    std::lock_guard<std::mutex> lock(mu);
    if (seen.same(st)) return kBwrap;
  }
  std::string tool = sandbox_tool(err);
  if (!tool.empty() && stat(kBwrap, &st) == 0) {
    std::lock_guard<std::mutex> lock(mu);
    seen = {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return tool;
}

// The program of a confined run, found on the server's PATH, runs in the
// box as it does outside, wherever its path or a link on it leads: the file
// it resolves to (a regular executable) is shown at its own place, so a
// link the box sees leads there; where the link itself lies in a place the
// box hides or has its own of (/tmp, /run, the data directory), the file is
// also bound where the link is (its folder made canonical), and the program
// is started from there. Its own name stays what it was found by, for
// programs that act by the name they are started as (rustup's proxies,
// busybox, clang++). A program found nowhere is left to fail as outside.
void show_program_as_found(std::string& program, std::vector<Shown>& shown, const std::string& home,
                           const std::string& d) {
  if (program.empty() || program[0] != '/') return;
  char resolved[PATH_MAX];
  struct stat st;
  if (!realpath(program.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) ||
      access(resolved, X_OK) != 0)
    return;
  const std::string real = resolved;
  const size_t slash = program.find_last_of('/');
  const std::string name = program.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return;
  const std::string at = weakly_canonical(slash == 0 ? "/" : program.substr(0, slash));
  const std::string linked = (at == "/" ? "" : at) + "/" + name;
  if (linked == real) return;
  auto shown_at = [&](const std::string& path) {
    for (const Shown& s : shown)
      if (s.path == path) return true;
    return false;
  };
  if (!shown_at(real)) shown.push_back({real, false, -1, ""});
  // Whether the box sees the host's folder of the link: not below its own
  // /tmp or a hidden folder, or below something shown through those.
  Layout probe;
  hide_all(probe, home, d);
  bool hidden = at_or_below(at, weakly_canonical("/tmp")) || at_or_below(at, weakly_canonical("/var/tmp"));
  for (const Hidden& x : probe.hidden) hidden = hidden || (x.folder ? at_or_below(at, x.path) : x.path == linked);
  for (const Shown& s : shown)
    if (s.fd < 0 && s.from.empty() && (is_below(linked, s.path) || s.path == linked)) hidden = false;
  if (!hidden || shown_at(linked)) return;
  shown.push_back({linked, false, -1, real});
  program = linked;
}

}  // namespace

std::vector<std::string> confine_plan(const BoxPlan& plan, const std::vector<std::string>& argv, std::string& err) {
  std::string msg;
  const std::string tool = box_tool(&msg);
  if (tool.empty()) {
    err = msg;
    return {};
  }
  const char* home = getenv("HOME");
  const std::string u = home && *home ? home : "/root";
  const std::string d = weakly_canonical(data_dir());
  std::vector<Shown> shown;
  auto show = [&](const std::string& path, bool writable, int fd) {
    for (Shown& s : shown)
      if (s.path == path) {
        if (s.fd < 0 && fd < 0) s.writable = s.writable || writable;
        if (fd >= 0) s = {path, false, fd, ""};
        return;
      }
    shown.push_back({path, writable, fd, ""});
  };
  for (const std::string& w : plan.writable) show(weakly_canonical(w), true, -1);
  for (const std::string& r : plan.read_only) {
    struct stat st;
    // What is not there shows nothing; bubblewrap would refuse the box.
    if (stat(r.c_str(), &st) == 0) show(weakly_canonical(r), false, -1);
  }
  for (const auto& [fd, path] : plan.handed_files) {
    if (path.empty() || path[0] != '/') {
      err = "The sandbox was given a file without a full path.";
      return {};
    }
    show(path, false, fd);
  }
  std::vector<std::string> run = argv;
  if (!run.empty()) show_program_as_found(run[0], shown, u, d);
  // Every namespace apart: no network, no view of other processes, a
  // session of its own (no typing into the server's terminal), and no
  // capabilities, with which root could undo the mounts.
  std::vector<std::string> out = {tool,        "--die-with-parent", "--new-session", "--unshare-all",
                                  "--cap-drop", "ALL",              "--ro-bind",     "/",
                                  "/",          "--dev",            "/dev",          "--proc",
                                  "/proc"};
  Layout l;
  lay_out_view(out, l, shown, u, d);
  seal_view(out, l);
  // Last, as for sandbox_argv, so its count of options is bubblewrap's.
  const bool unix_rule = box_unix_rule();
  if (!unix_rule && !cover_host_sockets(out, l, err)) return {};
  // Limits in the confined shell before the program starts: address space
  // (KiB), file size (512-byte blocks), descriptors and processor time.
  std::string limits;
  if (plan.memory_kib > 0) limits += "ulimit -v " + std::to_string(plan.memory_kib) + "; ";
  if (plan.file_blocks > 0) limits += "ulimit -f " + std::to_string(plan.file_blocks) + "; ";
  if (plan.open_files > 0) limits += "ulimit -n " + std::to_string(plan.open_files) + "; ";
  if (plan.cpu_seconds > 0) limits += "ulimit -t " + std::to_string(plan.cpu_seconds) + "; ";
  limits += "exec \"$@\"";
  const std::string work = weakly_canonical(plan.work.empty() ? "/tmp" : plan.work);
  out.insert(out.end(), {"--setenv", "HOME", "/tmp", "--chdir", work});
  const std::vector<std::string> entry = box_entry_argv(unix_rule);
  out.insert(out.end(), entry.begin(), entry.end());
  out.insert(out.end(), {"/bin/sh", "-c", limits, "sh"});
  out.insert(out.end(), run.begin(), run.end());
  return out;
}

std::vector<std::string> confine_argv(const std::string& dir, bool writable, const std::vector<std::string>& argv,
                                      int cpu_seconds, std::string& err) {
  BoxPlan plan;
  plan.work = dir;
  (writable ? plan.writable : plan.read_only).push_back(dir);
  // 4 GiB of address space: node and the compilers reserve far more than
  // they use; files of 16 MiB at most.
  plan.memory_kib = 4194304;
  plan.file_blocks = 32768;
  plan.cpu_seconds = cpu_seconds > 0 ? cpu_seconds : 60;
  return confine_plan(plan, argv, err);
}

std::string bwrap_refusal(int code, const std::string& err) {
  if (code == 0 || err.rfind("bwrap: ", 0) != 0) return "";
  std::string line = trim(err);
  line = line.substr(0, line.find('\n'));
  cut_utf8(line, 300);
  return "bubblewrap (bwrap) could not make the sandbox (" + line + ").";
}
