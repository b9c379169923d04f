// What the sandbox's files share among themselves: how it compares paths,
// the layout of a box's mounts as it is laid out, and what each concern
// (the git folders, the project's network, the homes) gives the command
// line. Private to server/ide/: other folders use ide.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct BoxNet;
struct SandboxHold;

namespace box {

// Absolute and without links, as far as the path exists; no trailing slash.
std::string weakly_canonical(const std::string& p);
void make_dirs(const std::string& p);
bool is_below(const std::string& path, const std::string& folder);
bool at_or_below(const std::string& path, const std::string& folder);
// The first line of a text, without its line feed.
std::string first_line(const std::string& text);
std::string parent_of(const std::string& path);

// Something hidden from the sandboxed command: a folder becomes an empty
// tmpfs, anything else gets /dev/null bound over it.
struct Hidden {
  std::string path;  // real path
  bool folder = false;
};

// The mounts laid out so far. A later bind of a folder replaces everything
// mounted inside it with what the host has there, so nothing may be bound
// over a folder holding a mount laid out before it.
struct Layout {
  std::string project;   // a command's box: its project, bound writable
  std::string box_home;  // a command's box: its sandbox home, bound writable
  // What the host shows through the hidden places: bound back over them.
  std::vector<std::string> bound;
  std::vector<std::string> writable;  // those of bound the box may write
  std::vector<Hidden> hidden;
  std::vector<std::string> mounted;  // every mount point after "/", /dev and /proc
  std::vector<std::string> emptied;  // tmpfs folders to make read-only at the end
  // The folders the box has of its own (tmpfs): nothing of the host's shows
  // below them but what is mounted inside later.
  std::vector<std::string> own = {"/dev", "/proc"};
};

// Whether the command sees the host's dir and may write in it.
bool writable_for(const Layout& l, const std::string& dir);
// Whether a mount has been laid out at or below dir.
bool holds_a_mount(const Layout& l, const std::string& dir);

// ---------------------------------------------------------------- the host's sockets (sandbox_entry.cpp)

// A pathname Unix socket of the host's network namespace that listens, or is
// bound for datagrams, as the kernel's socket diagnostics list it.
struct HostUnixSocket {
  std::string name;  // as it was bound: absolute, or relative to where its maker was
  bool has_file = false;
  uint64_t ino = 0;  // the socket file's inode (its lower 32 bits) and device (as st_dev)
  uint64_t dev = 0;
};

// The host's listening and bound-datagram pathname sockets, their names
// exact (a line feed included). False, with why set, when the table cannot
// be read whole within its bounds.
bool host_unix_sockets(std::vector<HostUnixSocket>& out, std::string& why);

// ---------------------------------------------------------------- the call filter (box_seccomp.cpp)

// Installs, in the calling process and all it starts, the filter that
// refuses (EPERM) every chmod, open, mkdir and mknod of any form whose mode
// sets the set-user-ID or set-group-ID bit, answers openat2 and
// io_uring_setup as absent, and ends a process at its first call of another
// ABI than the native one; with guard_tracing, also refuses ptrace and the
// reads and writes of other processes' memory. Sets no_new_privs. False,
// with why set, when it cannot be installed: the program must then not run.
bool refuse_set_id_files(bool guard_tracing, std::string& why);

// ---------------------------------------------------------------- git folders (sandbox_git.cpp)

// The folders core.hooksPath names for git outside the sandbox; asked of
// git before guard_git, which holds the stand-ins' lock.
std::vector<std::string> hooks_path_folders(const std::string& project);
// Lays the project's git folder and hooks folders out read-only, after every
// other mount, counting the command in hold (hold.project is set even on a
// refusal, so the caller's release undoes the count). False, with why set,
// when the box must be refused.
bool guard_git(std::vector<std::string>& argv, Layout& l, const std::vector<std::string>& hooks_folders,
               SandboxHold& hold, std::string& why);
// One sandboxed command of the project fewer: the last one removes what was
// put in place for the box, where it is still as it was put.
void release_stand_ins(const std::string& project);

// ---------------------------------------------------------------- the network (sandbox_net.cpp)

// Gives the box of argv (bubblewrap's command line) the network of its
// project's life (hold.life), kept by hold.
bool give_box_net(std::vector<std::string>& argv, SandboxHold& hold, std::string& why);
// One use of a network fewer; the last one starts its linger.
void leave_box_net(const std::shared_ptr<BoxNet>& net);

// ---------------------------------------------------------------- the homes (sandbox_home.cpp)

// The home of the box of project, made 0700 with the folder of homes; ""
// with why set when it cannot be.
std::string project_box_home(const std::string& project, std::string& why);

}  // namespace box
