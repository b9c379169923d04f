// Paths below a folder held open, opened in one step: the server's file
// routes and the tools that serve or change a folder look paths up this way.
#pragma once

#include <sys/types.h>

#include <string>

struct stat;

namespace vove {

// Paths below a folder held open. Every lookup starts at the folder's
// descriptor and is resolved and opened in one step, so no folder swapped for
// a symbolic link between a check and an open can lead outside it: the
// kernel's openat2 with RESOLVE_BENEATH where it exists, else a walk of
// single-component openat calls that follows links by hand while they stay
// below the folder. Functions return -1 (or false) with errno set; EXDEV means
// the path leads outside the folder, ELOOP more than 40 links on the way.

// A folder held open as the root of every lookup below it.
struct BeneathRoot {
  int fd = -1;
  // Where the folder was when it was opened, canonical; an absolute link
  // naming a place below it is followed from fd. Empty when unknown, then
  // every absolute link leads out.
  std::string canon;

  BeneathRoot() = default;
  ~BeneathRoot();
  BeneathRoot(BeneathRoot&& o) noexcept;
  BeneathRoot& operator=(BeneathRoot&& o) noexcept;
  BeneathRoot(const BeneathRoot&) = delete;
  BeneathRoot& operator=(const BeneathRoot&) = delete;
  explicit operator bool() const { return fd >= 0; }
};

// Opens folder (every link of its own path followed, so a linked project opens
// at its target). False with errno set when it is not an openable folder.
bool beneath_root(BeneathRoot& root, const std::string& folder);

// Opens rel below the root. Symbolic links are followed (a final one too,
// unless flags hold O_NOFOLLOW, or O_CREAT with O_EXCL) only while they stay
// below the root: "..", absolute paths and links out give EXDEV; an absolute
// link that names a place below the root's canonical path is followed, and
// so is a relative one that climbs out and straight back in. Magic links
// (/proc/self/root and its kin) are never followed. O_CLOEXEC is always
// added. "", "." and "a/.." open the root itself.
int beneath_open(const BeneathRoot& root, const std::string& rel, int flags, mode_t mode = 0);

// The folder holding rel's last entry (an O_PATH descriptor the caller closes)
// and that entry's name, every link on the way followed as beneath_open does;
// with follow_last a final link is followed too, to where it points even when
// nothing is there yet. A path ending in "." or ".." names a folder, whose own
// parent and name are given. The root itself has none: EINVAL.
int beneath_parent(const BeneathRoot& root, const std::string& rel, bool follow_last, std::string& name);

// fstat of what rel names; with follow_last false a final link itself.
bool beneath_stat(const BeneathRoot& root, const std::string& rel, struct stat& st, bool follow_last = true);

// True unless following rel to its end (a dangling link to where it points)
// leaves the root or loops. A missing folder on the way counts as inside:
// nothing can be reached through it.
bool beneath_inside(const BeneathRoot& root, const std::string& rel);

// Closes fd and leaves errno as it was: the failure being reported is the
// caller's, not the close's.
void keep_errno_close(int fd);

// For tests: false makes every lookup take the walk, as on a kernel without
// openat2; true restores the default.
void beneath_allow_openat2(bool allow);

}  // namespace vove
