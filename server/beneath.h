// Paths below a folder held open. Every lookup starts at the folder's
// descriptor and is resolved and opened in one step, so no folder swapped for
// a symbolic link between a check and an open can lead outside it: the
// kernel's openat2 with RESOLVE_BENEATH where it exists, else a walk of
// single-component openat calls that follows links by hand while they stay
// below the folder. Functions return -1 (or false) with errno set; EXDEV means
// the path leads outside the folder, ELOOP more than 40 links on the way.
#pragma once

#include <sys/types.h>

#include <string>

struct stat;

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

// Creates rel and every missing folder above it, like "mkdir -p".
bool beneath_mkdirs(const BeneathRoot& root, const std::string& rel, mode_t mode = 0755);

// Removes rel with everything below it, like "rm -rf": a final link is
// removed itself, never what it points at, and every folder is entered
// relative to its parent without following links. Nothing there is success.
bool beneath_remove_all(const BeneathRoot& root, const std::string& rel);

// Renames `from` (a final link moves itself) to `to`, which must not exist:
// EEXIST otherwise.
bool beneath_rename(const BeneathRoot& root, const std::string& from, const std::string& to);

// Replaces (or creates) the file rel with data without ever leaving it
// truncated: the bytes go to a temporary file ".zolva-write-<hex>.tmp" in the
// same folder, flushed to disk and renamed over the file, which keeps its
// permission bits. A final link is written through while it stays below the
// root. Temporary files that earlier writes left behind in that folder (a
// crash mid-write) are removed first. On failure the old file is untouched,
// the temporary file is gone, errno is kept and error holds its sentence.
bool beneath_write_file(const BeneathRoot& root, const std::string& rel, const std::string& data,
                        std::string& error);

// True for the names of those temporary files, which listings leave out.
bool is_write_temp_name(const char* name);

// For tests: false makes every lookup take the walk, as on a kernel without
// openat2; true restores the default.
void beneath_allow_openat2(bool allow);
