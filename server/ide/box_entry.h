// The box's last step before its command, and what the server knows of the
// host's Unix sockets. Every box (a sandboxed command, a sandboxed app, the
// confinement of checked code, the binary analyser's) starts its program
// through the server's own image, which restricts itself with Landlock once
// bubblewrap has laid out the mounts, then execs the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hidden mode of the server's image that is the box's entry.
inline constexpr char kBoxEntryMode[] = "zolva-box-entry";

// The descriptor the process that starts a box keeps the server's image on
// (box_child_side), which the box's command line names as its entry.
inline constexpr int kBoxImageFd = 3;

// Whether boxes get Landlock's right over the resolution of pathname Unix
// sockets: a box so restricted reaches only the sockets made inside it,
// whatever their path, made before or after it started, in any network
// namespace. False where the kernel lacks the right, and where the server's
// own environment has ZOLVA_SANDBOX_UNIX_COVER=1 (so tests reach the
// fallback on any kernel): the host's sockets are then covered one by one
// with /dev/null. The kernel is asked once.
bool box_unix_rule();

// The words that start a box's program through the entry, to be put in
// front of that program's command line inside bubblewrap's. With unix_rule
// the entry refuses to run the program where it cannot get the right.
std::vector<std::string> box_entry_argv(bool unix_rule);

// The entry itself runs before main, in every program that links this file
// (zolva-server, and the test programs that start boxes in their own
// process): argv[1] kBoxEntryMode, then "unix" or "cover", then the box's
// program, which it execs once restricted. It never returns: 126 when the
// restriction failed, 127 when the program could not be started.

// A pathname Unix socket of the host's network namespace that listens, or is
// bound for datagrams, as the kernel's socket diagnostics list it.
struct HostUnixSocket {
  std::string name;    // as it was bound: absolute, or relative to where its maker was
  bool has_file = false;
  uint64_t ino = 0;    // the socket file's inode and device (st_ino, st_dev)
  uint64_t dev = 0;
};

// The host's listening and bound-datagram pathname sockets, their names
// exact (a line feed included). False, with why set, when the table cannot
// be read whole within its bounds.
bool host_unix_sockets(std::vector<HostUnixSocket>& out, std::string& why);
