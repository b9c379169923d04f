// Running short commands to their end: the captured result, the environment
// every child of the IDE services gets, and the helpers the long-running
// children (terminals, app servers) share. Used across the whole server.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ProjectLife;

struct Captured {
  int code = -1;           // exit status 0..255; -1 for a signal, a time-out or no start
  std::string out;         // the first max_bytes of standard output
  std::string err;         // the first max_bytes of standard error, or "pipe failed" / "fork failed"
  bool timed_out = false;  // the time limit ran out before the child was reaped
  bool client_gone = false;  // stopped because the client of client_fd went away
  bool too_large = false;    // standard output went past max_bytes
};

// The first descriptor number at which a run hands its program descriptors
// of the server's (RunExtras): after the standard streams and the box's
// image (kBoxImageFd, below), so a boxed run keeps both.
inline constexpr int kFirstHandedFd = 4;

// What a run gives its program beyond its arguments, folder and input.
struct RunExtras {
  // Open descriptors of the server's, which the program (the box's process,
  // for a boxed run) gets as kFirstHandedFd, kFirstHandedFd + 1, and so on,
  // in this order; at most 8. It gets no other descriptor of the server's.
  std::vector<int> hand_in;
  // Standard output past max_bytes ends the run at once (too_large): for a
  // caller that refuses output cut short, so that a crafted file (a ZIP bomb)
  // does not keep its reader busy to the time limit for nothing.
  bool stop_past_cap = false;
};

// Runs argv in dir with ide_env(dir, extra_env) and returns when the child has
// been reaped. A bare program name is looked up in the system folders and the
// installed tools' folders only, never in the project's own node_modules/.bin,
// so a file in a project cannot stand in for a program the server starts.
// input: null gives /dev/null, else exactly these bytes then end of file.
// Output beyond max_bytes per stream is read and thrown away. The child's
// whole process tree is killed at the end (descendants that hold the pipes
// are read 400 ms longer), so nothing it started survives the call, nor the
// server (see fork_kept_child).
// client_fd, when not -1, is the socket of the client waiting for the result:
// once that client has gone (client_gone), the run stops within a pass of its
// wait loop, as the run route's does, and the result says so.
// boxed: argv starts a sandbox (sandbox_argv, confine_plan), whose process
// gets what box_child_side gives before the exec.
// life, when not null: the project life the command belongs to (ide.h),
// whose end ends it too.
// extras, when not null: descriptors handed in and the stop at the cap.
Captured run_capture(const std::vector<std::string>& argv, const std::string& dir,
                     const std::vector<std::string>& extra_env, int timeout_seconds, size_t max_bytes,
                     const std::string* input, int client_fd = -1, bool boxed = false,
                     ProjectLife* life = nullptr, const RunExtras* extras = nullptr);

// The complete environment of a child: a fixed list (command path with the
// project's node_modules/.bin last, private home, quiet and unbuffered language tools), each extra entry
// NAME=value replacing any earlier entry of that name and standing at the end.
// Nothing else of the server's environment is passed on.
std::vector<std::string> ide_env(const std::string& dir, const std::vector<std::string>& extra);

// Absolute path of ".zolva_home" in the data directory, the home folder of
// child processes; created when missing, computed once per process.
const std::string& ide_home();

// The absolute path a server-started program runs from: the first executable
// file of that name in /usr/local/bin, /usr/bin, /bin, then the installed
// tools' folders; "" when there is none. A name holding '/' is returned as is.
std::string find_program(const std::string& name);

// The hidden mode of the server's image that is a box's entry (ide.h,
// box_entry_argv), and the descriptor the process that starts a box keeps
// that image on, which the box's command line names as its entry.
inline constexpr char kBoxEntryMode[] = "zolva-box-entry";
inline constexpr int kBoxImageFd = 3;

// In the child that execs a sandbox, between fork and exec (async-signal-safe
// only): the server's own image open on kBoxImageFd, the box's entry, a
// session of its own, so nothing in the box has the server's
// terminal to push input into, and a fresh, empty session key ring in place
// of the one the server was started with, whose keys the box would otherwise
// possess. On failure it writes why to standard error and the child exits
// with 126: a box must not start with the server's key ring.
void box_child_side();

// Resource limits of long-running children, set between fork and exec: file
// size 512 MiB, 4096 descriptors, no core files.
void child_limits();

// The data pointers of the strings followed by a null pointer, for execve;
// valid while list lives unchanged.
std::vector<char*> cstrings(std::vector<std::string>& list);
