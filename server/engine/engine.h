// The coding agent's engine: sessions with their event log, files and views,
// the in-process call of the server's own API, model candidates, isolated
// project copies with their change lists, diffs and merges, and the start of
// a run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/base/base.h"

struct HttpRequest;

// The router's entry to this folder: true when the path was this folder's and
// it answered (refusals included), false when nothing was sent.
bool handle_engine_api(int fd, const HttpRequest& req);  // "/api/agent/"

struct Route;

namespace eng {

// ---------------------------------------------------------------- sessions

// Raised by a tool that was waiting when the user stopped the run; the run
// loop ends the run on it.
struct Stopped {};


// One conversation between the user and the agent about one project. Held by
// shared_ptr (map, request handlers, run thread). `mu` guards every field but
// `stop`; push, note, set_status and save take it themselves.
struct Session {
  std::string id;
  std::string project;
  std::string base;
  std::string title = "New session";
  std::string mode = "auto";
  std::string model = "auto";
  std::string status = "idle";
  std::string checkpoint;
  std::string merge_checkpoint;
  std::string last_model;
  bool isolated = false;
  bool git = false;
  bool review = false;
  bool interactive = true;
  bool merged = false;
  bool discarded = false;
  int64_t created = 0;
  int64_t updated = 0;
  int64_t ms = 0;
  int steps = 0;
  int tools = 0;
  int files = 0;
  int max_steps = 40;
  int pref = 0;
  std::vector<std::pair<std::string, std::string>> convo;  // (role, content)
  JsonArray events;
  int64_t next_seq = 1;
  JsonArray todos;
  std::string failing_check;
  int changes_ok = 0;
  int changes_failed = 0;
  bool ended_with_failures = false;
  std::string task;
  std::set<std::string> read_paths;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  bool running = false;
  bool allow_all = false;
  bool allow_risky = false;
  std::string waiting;
  std::string waiting_kind;
  std::string live;
  std::optional<std::string> answer;
  std::deque<std::string> queue;
  // A merge, discard, undo or delete of the copy is under way: a second one
  // would copy, delete and restore the same files at the same moment.
  bool busy = false;
  // The latest save failed; the note saying so is written once until a save
  // works again.
  bool save_failed = false;
  // The lives (life_id) of the project and, for a copy, of its base that the
  // current run was started in; 0 before any run. A project deleted or
  // renamed ends its life, and one made later under the name has another, so
  // a run bound to the old one never acts on it.
  std::atomic<std::uint64_t> life{0};
  std::atomic<std::uint64_t> base_life{0};

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

using SessionPtr = std::shared_ptr<Session>;

// Every session registered since start-up or loaded on demand, by id.
extern std::map<std::string, SessionPtr> g_sessions;
extern std::mutex g_mu;

// Events kept in memory; past the limit the oldest kDropEvents go at once.
constexpr size_t kMaxEvents = 4000;
constexpr size_t kDropEvents = 500;

// "a" and 10 lowercase hexadecimal digits, not used by a live session nor by
// a run file on disk.
std::string new_id();
// Appends one event stamped with "seq" and "t"; wakes every waiter on cv.
Json push(Session& s, JsonObject fields);
// The same with mu already held.
Json push_locked(Session& s, JsonObject fields);
void note(Session& s, const std::string& text);
// Writes a "status" event only when the status changes.
void set_status(Session& s, const std::string& status);
// The fields with "project" set to the session's project.
Json P(Session& s, JsonObject fields);

// Small helpers every engine unit uses.
Json obj(std::initializer_list<std::pair<std::string, Json>> pairs);
double jnum(const Json* value, double fallback);
// At most n bytes at a UTF-8 boundary, then "…" when cut.
std::string clip(const std::string& s, size_t n);
std::string one_line(const std::string& text);
std::string lower(const std::string& text);
std::string fmt_bytes(double n);
// A number truncated toward zero into 64 bits, the nearest limit beyond them.
int64_t to_int64(double v);

// ---------------------------------------------------------------- views

// The 22-member summary; the caller holds mu (or the record is not shared).
Json meta_json(const Session& s);
// Summary plus the oldest `limit` events after `after`, live text, flags and
// to-do list; takes mu itself.
Json session_view(Session& s, int64_t after, size_t limit);

// ---------------------------------------------------------------- files

std::string engine_dir();
std::string session_file(const std::string& id);
std::string manifest_file(const std::string& id);
// Writes the run file whole (temporary file and rename); false when it failed,
// and then one note tells the session, until a later save works.
bool save_locked(Session& s);
bool save(Session& s);
SessionPtr load_session(const std::string& id);
// 1 to 40 ASCII letters, digits or '-'.
bool valid_session_id(const std::string& id);
// The live record, loaded from its run file on first use; empty otherwise.
SessionPtr get_session(const std::string& id);
std::map<std::string, std::string> load_manifest(const std::string& id);

// ---------------------------------------------------------------- in-process call

struct CallResult {
  int status = 0;
  std::string body;
  Json json;
  std::string error() const;
};

// Runs one POST of the server's own API on a worker thread over a socket
// pair, as the browser would but past the sign-in gate. on_chunk, when set,
// gets the body piece by piece; stop and time_limit_ms (<= 0: none) end the
// wait early.
CallResult call(const std::string& path, const Json& body,
                const std::function<void(const std::string&)>& on_chunk = nullptr,
                const std::atomic<bool>* stop = nullptr, int time_limit_ms = 0);

// ---------------------------------------------------------------- candidates

// At most six routes for a turn: the named one first, then the usable routes
// ranked by coding-model name and recorded health.
std::vector<Route> candidates(const std::string& model);
// The rank of a route's "id name" text: 10 x the first coding-model pattern
// found in it, else 999 for an automatic route and 2000 for another.
int code_rank_of(const std::string& text, bool auto_route);

// ---------------------------------------------------------------- files and git

std::string project_dir(const std::string& name);
// Calls fn(rel, full path) per regular file below root; links and skipped
// folders left out; stops after `limit` files.
void walk_files(const std::string& root, const std::function<void(const std::string&, const std::string&)>& fn,
                size_t limit = 60000);
std::string read_all(const std::string& path);
bool write_all(const std::string& path, const std::string& data);
// SHA-256 of the file's bytes, read piece by piece; an unreadable file hashes
// as empty content.
std::string file_hash(const std::string& path);
bool git_ok(const std::string& dir, const std::vector<std::string>& args, std::string* out, int timeout_s);
// A clean "git merge-file" of project, start blob and agent file.
bool three_way(const std::string& project_file, const std::string& start_hash, const std::string& agent_file,
               std::string& merged);
// Copies the regular file src_rel below src over dst_rel below dst (parent
// folders made), never through a link out of either folder; the old file is
// replaced whole and a new one takes the source's mode. False with err set.
bool copy_beneath(const BeneathRoot& src, const std::string& src_rel, const BeneathRoot& dst,
                  const std::string& dst_rel, std::string& err);
// Removes the file rel below root (a final link itself); a missing file is no
// error.
bool remove_beneath(const BeneathRoot& root, const std::string& rel, std::string& err);
// A relative path as a manifest or change list may hold it: not empty, not
// absolute, no "." or ".." segment, no NUL or backslash, at most 4096 bytes.
bool safe_rel_path(const std::string& rel);
// True for files whose start content must not be kept in the blob store:
// ".env" and its variants, private keys and credential files.
bool secret_file_name(const std::string& rel);

// ---------------------------------------------------------------- isolated copies

// Makes the isolated copy of s.base; its project name, or "" with err set.
std::string fork_project(Session& s, std::string& err);
// Removes the blobs that only this session's manifest refers to; called when
// the session is deleted, before its manifest goes.
void release_blobs(const std::string& id);
// Removes an isolated session's copy (worktree and folder). Only a copy whose
// name is a valid project name holding ".agent-" is ever removed.
void remove_copy(const Session& s, bool prune);

// ---------------------------------------------------------------- changes

struct Change {
  std::string path;
  std::string status;
};
std::vector<Change> change_list(Session& s);
std::vector<Change> fork_changes(Session& s);
std::string unified_diff(const std::string& a, const std::string& b, const std::string& name);

// ---------------------------------------------------------------- runs

// The agent slots: runs holding one, guarded by g_slot_mu, waited on through
// g_slot_cv. Whoever wakes the waiters takes g_slot_mu first, so a run that
// has just tested its stop flag cannot miss the wake-up.
extern std::atomic<int> g_running;
extern std::mutex g_slot_mu;
extern std::condition_variable g_slot_cv;
void wake_slot_waiters();
// Runs get their slots in the order they were started: each start takes a
// ticket, and a run waits while an older ticket still waits. A ticket is
// given back when its run takes a slot or its thread never runs.
std::uint64_t take_slot_ticket();
void drop_slot_ticket(std::uint64_t ticket);
bool first_in_line(std::uint64_t ticket);

// The user's stop of a run: the stop flag set, queued prompts dropped, the
// run and a run waiting for a slot woken. The run ends itself on the flag.
void request_stop(Session& s);
// Whether the project (or the base of the copy) the current run was started
// in has been deleted or renamed since: the run then ends as if stopped.
bool project_gone(const Session& s);
// Stops, as the user would, every run of the project, in place or in a copy
// of it, and waits (bounded) until each has ended. Called by the end of the
// project's life, once no run can start for it any more.
void end_project_runs(const std::string& project);

// Refused start: the project is being deleted or renamed. Answered 409.
struct ProjectEnding : std::runtime_error {
  ProjectEnding() : std::runtime_error("The project is being deleted or renamed.") {}
};

// Starts the session's run thread for the prompt (true), or queues the prompt
// behind the run that owns the session (false). When no thread can be
// started the session is left idle-able: not running, status "error", an
// "error" event, saved; then the platform's error is thrown on. While the
// project's life (or its base's) is ending, ProjectEnding is thrown and
// nothing changes.
bool start_run(const SessionPtr& s, const std::string& prompt);
// The same with the thread start given, so the refusal can be shown.
bool start_run_with(const SessionPtr& s, const std::string& prompt,
                    const std::function<void(std::function<void()>)>& launch);

// The body of a run thread: from the agent slot to the "done" event, one job
// per prompt, the queued ones after the first. It owns the session until it
// clears `running`, together with the allow-all flags, `live` and `queue`,
// wakes cv, and then gives its slot back. A run must stop writing into an
// isolated copy once `discarded` is set.
void run(SessionPtr s, std::string prompt, std::uint64_t ticket);

}  // namespace eng
