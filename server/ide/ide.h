// IDE services: the records and functions behind the "/api/ide/" routes, and
// what other folders use of terminals, app processes, the sandbox and the
// child-process runner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/ide/capture.h"

struct Json;
struct HttpRequest;

// The router's entry to this folder: true when the path was this folder's and
// it answered (refusals included), false when nothing was sent.
bool handle_ide_api(int fd, const HttpRequest& req);  // "/api/ide/"


// ---------------------------------------------------------------- request helpers

// A numeric body member truncated toward zero to a signed 32-bit integer; a
// number beyond that range takes the nearest end. Absent or not a number:
// fallback.
int body_int32(const Json& body, const std::string& key, int fallback);
// The same into 64 bits, for byte offsets that outgrow 32 bits on a long run.
int64_t body_int64(const Json& body, const std::string& key, int64_t fallback);

// The path inside the project that rel names, like project_path, except that
// an empty rel (or ".", "a/..") names the project folder itself.
std::optional<std::string> ide_project_path(const std::string& project, const std::string& rel);

// Monotonic clock in whole seconds, the unit of every last_seen.
int64_t mono_seconds();

// Empty once libpcre2, the engine of search and index patterns, is loaded (on
// the first call, or the first pattern), else the sentence saying why it
// could not be; without it every pattern fails to compile.
const std::string& ecma_load_error();

// ---------------------------------------------------------------- output buffers

// The newest output of one terminal or app server, every byte numbered by its
// absolute offset so a reader can resume where it stopped.
struct OutBuffer {
  std::mutex mutex;
  std::condition_variable cv;
  std::string data;   // the kept tail, at most kOutBufferKeep bytes
  uint64_t base = 0;  // offset of data's first byte (bytes dropped so far)
  bool done = false;  // the producer has ended
  int code = -1;      // its exit status once done
  std::string note;   // optional text of the end event

  // Appends under mutex, drops the oldest bytes past the limit, wakes readers.
  void append(const char* bytes, size_t n);
};
constexpr size_t kOutBufferKeep = 400000;

// Writes the whole event stream of buf from offset `from` on sock: chunks,
// keep-alive comments and the end event. last_seen (may be null) is refreshed
// at least every 400 ms while the stream is open.
void stream_buffer(int sock, OutBuffer& buf, uint64_t from, std::atomic<int64_t>* last_seen);

// ---------------------------------------------------------------- project lives

// A project's life in this server: from the first process the IDE services
// start for it to its deletion or renaming. Every such process (its app, its
// commands, boxed or not, its terminals, the runs of its files) is counted in
// the life, and its box network belongs to the life's id, which no other life
// has in the whole run of the server. So a project made later under the same
// name, or renamed to it, meets nothing of the old one: no process, no
// network.
struct ProjectLife;

// The current life of the project (by name), begun when there is none.
std::shared_ptr<ProjectLife> project_life(const std::string& project);
// The life's id: never 0, never handed out twice.
uint64_t life_id(const ProjectLife& life);
// Whether the life of that id is over (ended, or never begun).
bool life_ended(uint64_t id);
// Counts a kept child (its keeper, fork_kept_child) in the life, at once after
// its fork. A life that has ended takes no more: the child is then ended at
// once and false returned, and the caller reaps it as after any end.
bool life_join(ProjectLife& life, int keeper);
// The child no longer counts; called once it has ended, before it is reaped,
// so an end of the life never signals an id taken over by another process.
void life_leave(ProjectLife& life, int keeper);

// While one lives, the project's life is over: every process of it has been
// ended (the constructor returns once all have, or after a bound of seconds),
// every agent run in it or in a copy of it has been stopped, its app and
// terminals are out of their tables, its network is ended, and nothing more
// (no process, no agent run) can start under the name. Once it is destroyed the name
// begins a new life at its next use. Held by the deletion and the renaming of
// a project around the change of its folder.
class ProjectEnd {
 public:
  explicit ProjectEnd(const std::string& project);
  ~ProjectEnd();
  ProjectEnd(const ProjectEnd&) = delete;
  ProjectEnd& operator=(const ProjectEnd&) = delete;
  // How many processes (kept children) were ended.
  int ended() const { return ended_; }

 private:
  std::string project_;
  std::shared_ptr<ProjectLife> life_;
  int ended_ = 0;
};

// ---------------------------------------------------------------- terminals

struct Term {
  std::string id;  // 24 lowercase hexadecimal characters
  std::string project;
  int master_fd = -1;
  int pid = -1;  // the keeper of the shell (fork_kept_child)
  std::shared_ptr<ProjectLife> life;  // the project's life the shell counts in
  OutBuffer out;
  std::atomic<int64_t> last_seen{0};  // mono_seconds() at the last activity
  std::atomic<bool> closed{false};    // the shell has ended; set once
  // Held around every use of master_fd (input, resize) and its close, so input
  // never lands in a descriptor number that another thread has reused.
  std::mutex fd_mutex;
};

// Open terminals by id; at most 8. The mutex guards the table only.
extern std::map<std::string, std::shared_ptr<Term>> g_terms;
extern std::mutex g_terms_mutex;

// A running terminal already in the table, or null with err set.
std::shared_ptr<Term> term_open(const std::string& project, const std::string& dir, int cols, int rows,
                                std::string& err);
// Sends bytes to the shell as typed input; nothing once the shell has ended.
void term_write(const std::shared_ptr<Term>& t, const std::string& data);
// Sets the window size (already limited by the caller) while the shell runs.
void term_resize(const std::shared_ptr<Term>& t, int cols, int rows);
// Ends the shell with everything started in the terminal.
void term_kill(const std::shared_ptr<Term>& t);

// ---------------------------------------------------------------- app servers

struct SandboxHold;

// One app server of a project. Written by the app's own threads and read by
// the router, the app proxy and the janitor, hence the atomics.
struct AppProc {
  std::string project;
  std::string command;
  int pid = -1;  // the keeper of the command's shell (fork_kept_child)
  std::shared_ptr<ProjectLife> life;  // the project's life the app counts in
  std::atomic<int> port{0};
  std::atomic<int> listening{0};  // port seen listening; 0 until seen
  OutBuffer out;
  std::atomic<int64_t> last_seen{0};   // mono_seconds() at the last activity
  std::atomic<bool> exited{false};     // ended and reaped; set once
  std::atomic<int64_t> started_ms{0};  // wall clock, ms since the epoch
  // The app proxy's name for last_seen.
  std::atomic<int64_t>& last_use_s = last_seen;
  // What a sandboxed app needs kept in place until it has ended; released by
  // the output thread once the app is reaped.
  std::shared_ptr<SandboxHold> sandbox_hold;
};

// Project name to its app process; at most 4. The mutex guards the table only.
extern std::map<std::string, std::shared_ptr<AppProc>> g_procs;
extern std::mutex g_procs_mutex;

// The running app, already in the table, or null with err set. A sandboxed
// app runs confined like the agent's commands, in its project's network,
// where the app proxy and the project's commands reach it on its port;
// nothing of it listens on the host.
std::shared_ptr<AppProc> proc_start(const std::string& project, const std::string& dir,
                                    const std::string& command, std::string& err, bool sandboxed = false);
std::shared_ptr<AppProc> proc_get(const std::string& project);
// Removes the entry and ends the app; nothing when there is none.
void proc_stop(const std::string& project);
// The status object; {"running": false} for null.
Json proc_status_json(const std::shared_ptr<AppProc>& p);
// Answers "proc/tail": the status object plus the cleaned end of the log.
void agent_proc_tail(int sock, const std::string& project, const Json& body);
// Starts the thread that reaps idle terminals and app servers, once per process.
void ide_janitor();

// ---------------------------------------------------------------- sandbox

struct SandboxCfg {
  bool on = false;  // every agent command runs sandboxed
  bool net = true;  // sandboxed commands may use the network
};

// Guards the settings file ".zolva_sandbox.json" (read here, written by the
// settings route).
extern std::mutex g_sandbox_mu;

// The settings file, then the ZOLVA_SANDBOX override; read on every call.
SandboxCfg sandbox_cfg();
// The wrapper program when it is installed and able to start a sandbox here;
// otherwise "" and, when err is not null, a sentence naming what is missing.
std::string sandbox_tool(std::string* err);
// A project's network, which its boxes share (sandbox_net.cpp).
struct BoxNet;

// What a sandboxed command needs kept in place until it has ended: the
// stand-ins sandbox_argv put into the project's git folder, and a use of the
// project's network when it has one. When the last hold of a project ends,
// the stand-ins still as they were put are removed; the network ends a few
// seconds after its last use, and with the server.
struct SandboxHold {
  std::string project;  // canonical project folder; "" when nothing is held
  // Set by the caller before sandbox_argv: the id of the project's life
  // (life_id), whose network the box joins; 0 gives the box a network of its
  // own. A life that has ended has no network to join: the box is refused.
  uint64_t life = 0;
  // The process that holds the project's network namespace (and runs pasta,
  // the box's way out), -1 when there is none.
  std::atomic<int> net_pid{-1};
  std::shared_ptr<BoxNet> net;  // under net_mu
  mutable std::mutex net_mu;
  SandboxHold() = default;
  SandboxHold(const SandboxHold&) = delete;
  SandboxHold& operator=(const SandboxHold&) = delete;
  ~SandboxHold() { release(); }
  // Ends the hold at once; nothing when none is held.
  void release();
};

// The command line that runs `command` (a bash script) confined to the
// project: writes only below the project, the project's own sandbox home
// (<data>/.zolva_sandbox_home/<the project folder's name>, 0700, seen by no
// other project's box), a /tmp of its own and /dev; no reads below the
// user's private folders and credential files or the data directory outside
// the project and its sandbox home; an empty /run (and /var/run) but for the
// files /etc links to there, and no other socket of the host in reach
// (box_unix_rule: Landlock, or where the kernel lacks its right /dev/null over
// every socket the host has listening or bound for datagrams when it starts); a session of its own
// (no controlling terminal) and IPC of its own; no capabilities, even for
// root; no set-user-ID or set-group-ID file made (the entry's call filter). The process that runs it must get box_child_side (run_capture's
// boxed, a sandboxed app's start) for a fresh session key ring. No network
// unless net; with net, the network namespace of the project's life
// (hold.life), shared by its boxes (its app and its commands reach each
// other on its loopback) and by no later project of the same name, whose
// way out is pasta: outbound connections go through the host, while nothing
// listening on the host's loopback (this server, other local services) can
// be reached, and nothing of the box listens on the host. When pasta cannot
// give the box its network, the command is refused, never run with the host's.
// What git outside the sandbox runs commands from (the hooks folder, config,
// config.worktree and commondir of the project's git folder, and the folder
// an existing core.hooksPath names) stays read-only, and a project without
// .git gets an empty read-only one. `hold` keeps what
// that needed until the command has ended: keep it alive across the run. On
// success appends "HOME=" + the project's sandbox home to env. On failure:
// empty, env unchanged, err set, nothing held; a project whose .git, hooks
// folder or config is a symbolic link is refused, and so is a command whose
// sandbox home cannot be made or whose host sockets cannot all be covered
// (where the cover is what keeps them out of reach).
std::vector<std::string> sandbox_argv(const std::string& project, const std::string& cwd,
                                      const std::string& command, bool net, std::vector<std::string>& env,
                                      std::string& err, SandboxHold& hold);

// Ends at once the network of the project life `life` (life_id), whichever
// boxes still use it; one being started is waited for and ended too. No box
// of that life gets a network afterwards.
void end_box_net(uint64_t life);

// At start-up: ends every pasta that a server of this data directory started
// for a box's network and that has outlived its network (its holder gone),
// as one can only where something went wrong. A pasta of another data
// directory's server, or of a network still held, is left alone.
void end_left_box_nets();

// Whether something in the box of `hold` listens on TCP port `port`: asked
// inside the project's network, where the app listens.
bool sandbox_port_listening(const SandboxHold& hold, int port);

// A new TCP socket (IPv4, close-on-exec, not connected) of the network of
// `hold`: connected to 127.0.0.1 it reaches the box's loopback. -1 when the
// hold has no network or the socket cannot be had.
int sandbox_box_socket(const SandboxHold& hold);

// Every box (a sandboxed command, a sandboxed app, the confinement of
// checked code, the binary analyser's programs, the document readers)
// starts its program through the
// server's own image (sandbox_entry.cpp), which restricts itself with
// Landlock once bubblewrap has laid out the mounts (a process Landlock
// restricts may not mount), then execs the program. Whether boxes get
// Landlock's right over the resolution of pathname Unix sockets: a box so
// restricted reaches only the sockets made inside it (its own dev server's,
// multiprocessing's), none made outside it, whatever their path, made before
// or after it started, in any network namespace; not those of another box
// either, of its own project included. From Landlock's ABI 6 it is also kept
// to the abstract sockets and signals of its own. False where the kernel
// lacks the right, and where the server's own environment has
// ZOLVA_SANDBOX_UNIX_COVER=1 (so tests reach the fallback on any kernel; no
// child of the server is given it): the host's sockets are then covered one
// by one with /dev/null. The kernel is asked once.
bool box_unix_rule();
// The words that start a box's program through the entry, to be put in
// front of that program's command line inside bubblewrap's. With unix_rule
// the entry refuses to run the program where it cannot get the right (126).
std::vector<std::string> box_entry_argv(bool unix_rule);

// The places of a project that git outside the sandbox runs commands from,
// which sandbox_argv keeps read-only, as canonical paths (missing ones too):
// hooks/, config, config.worktree and commondir of the git folder (of the
// folders a "gitdir:" file names, and that file), the whole .git when there
// is none or it is a link, and the folders an existing core.hooksPath names.
// The agent's file tools leave them alone while the sandbox is on.
std::vector<std::string> sandbox_read_only_paths(const std::string& project);

// What a confined program sees of the host beyond the whole file system
// read-only, and how far it may go: the one layout of every box that runs a
// program on untrusted input (checked code, the binary analyser's programs,
// the document readers).
struct BoxPlan {
  // Its working folder: one of the folders below, or "" for its own /tmp.
  std::string work;
  // Folders and files of the host that show through the hidden places
  // (the data directory, the private folders, /run), read-only; what is
  // not there is left out.
  std::vector<std::string> read_only;
  // Folders that show through the hidden places, writable.
  std::vector<std::string> writable;
  // Files shown read-only at a full path, bound from a descriptor the run
  // hands the box's process (RunExtras, numbered from kFirstHandedFd), so the
  // box shows the file that was opened and checked, whatever the path names
  // by the time the box starts; the program gets no copy of the descriptor.
  std::vector<std::pair<int, std::string>> handed_files;
  // Limits, each left as it is when 0: address space (KiB), size of a file
  // written (512-byte blocks), open descriptors, processor time (seconds).
  unsigned long long memory_kib = 4194304;
  unsigned long long file_blocks = 32768;
  int open_files = 0;
  int cpu_seconds = 60;
};

// The command line that runs argv in the box of plan: the whole file system
// read-only; the user's private folders, the data directory and /run hidden
// but for what the plan shows and the files /etc links to in /run; an empty
// /tmp (and /var/tmp) of its own, which is also its HOME; the host's sockets
// out of reach as for sandbox_argv (Landlock's right, or the cover); no
// network; a process table, session, IPC and user namespace of its own; no
// capabilities; the plan's limits; no set-user-ID or set-group-ID file made.
// A program (argv[0]) reached through a symbolic link runs as found: its
// file is shown where the link leads, and where the link lies in a place
// the box hides, also bound there. Run it with run_capture's boxed (and the
// plan's descriptors handed in). Empty, with err saying why, when no box can
// be made here; the program must then not run.
std::vector<std::string> confine_plan(const BoxPlan& plan, const std::vector<std::string>& argv, std::string& err);
// bubblewrap's own complaint in the error output of a run of confine_plan's
// command line that failed: the box could not be laid out after all. One
// sentence naming it, or "" when the run was not refused so.
std::string bwrap_refusal(int code, const std::string& err);

// The command line that runs argv confined for checking untrusted code: the
// box of confine_plan showing `dir` (writable when `writable`, else
// read-only), with limits on address space (4 GiB), file size (16 MiB) and
// processor time (cpu_seconds). The program runs in `dir`; run it with
// run_capture's boxed. Empty, with err saying why, when bubblewrap cannot
// make a sandbox here.
std::vector<std::string> confine_argv(const std::string& dir, bool writable, const std::vector<std::string>& argv,
                                      int cpu_seconds, std::string& err);

// ---------------------------------------------------------------- agent commands

// "exec": runs one shell command in the project and answers its code and
// cleaned output.
void agent_exec(int sock, const std::string& project, const std::string& dir, const Json& body);
// Terminal control sequences (escape "[" ... final byte) removed; carriage
// returns become line feeds.
std::string strip_ansi(const std::string& text);
// Well-formed UTF-8 kept; every other byte and every control byte except tab
// and line feed becomes "?".
std::string utf8_clean(const std::string& text);

// "agent/list", "agent/load", "agent/save", "agent/delete" of one project.
void agent_sessions(int sock, const std::string& action, const std::string& project, const Json& body);

// ---------------------------------------------------------------- search, index, export

void ide_search(int sock, const std::string& dir, const Json& body);
// A zero byte among the first 8,192 bytes.
bool is_binary_blob(const std::string& data);
void ide_index(int sock, const std::string& dir);
void ide_zip(int sock, const std::string& project, const std::string& dir);

// ---------------------------------------------------------------- git and history

void ide_git(int sock, const std::string& dir, const Json& body);
// rest: the action after "history/".
void ide_history(int sock, const std::string& rest, const std::string& project, const std::string& dir,
                 const Json& body);

// ---------------------------------------------------------------- programs in a project's box

// A place of the host a boxed program is shown beyond what sandbox_argv shows
// (sandbox_program.cpp): read-only, writable, or an empty folder of its own
// over a folder that would otherwise show. Laid out in the order given, after
// the box's own view, so a later entry may show something inside an earlier
// one; a path that does not exist is left out.
struct BoxShown {
  enum Kind { kReadOnly, kWritable, kEmpty } kind = kReadOnly;
  std::string path;
};

// The command line that runs the program argv (its first word an absolute
// path) in the box of project that sandbox_argv makes for the project's
// commands (the same home, network, hold and refusals; run it the same way,
// with box_child_side, and count its process in the project's life), with
// `shown` laid out on top and the program's own file shown read-only. Its
// standard input and output stay as the box gets them; its standard error is
// what the starting process hands in as descriptor kFirstHandedFd (capture.h),
// not its standard output. Empty with err set (the refusal of sandbox_argv,
// or why a place cannot be shown) when it must not run.
std::vector<std::string> sandbox_program_argv(const std::string& project, const std::vector<std::string>& argv,
                                              const std::vector<BoxShown>& shown, bool net,
                                              std::vector<std::string>& env, std::string& err, SandboxHold& hold);
