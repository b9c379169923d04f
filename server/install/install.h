// The installer of outside tools: its catalogue, install jobs, downloads,
// archive extraction, the installed-tools folder and the command path that
// child processes search. What other folders use of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct Json;

// ---- The command path --------------------------------------------------

// Rebuilds the links folder of installed programs (tools/.bin, absolute) and
// publishes the command path. A program whose name a system folder of the
// start PATH already holds gets no link, so an installed tool never stands in
// for a system command. It never touches the process environment: setenv
// while other threads run getenv is undefined behaviour, so readers take the
// published values.
void lib_tools_path_refresh();

// Removes what installs cut off by a crash or a stop left in the library's
// staging folder. Each install removes only its own staging folder, since
// another may be downloading beside it; this runs once at start-up, before
// any install can begin.
void lib_sweep_staging();

// The search path for outside programs: the PATH the process started with
// ("/usr/local/bin:/usr/bin:/bin" without one), then the links folder when it
// holds any program.
std::shared_ptr<const std::string> tools_path();
// The links folder when it holds any program, else empty; what child
// processes get as ZOLVA_TOOL_BIN.
std::shared_ptr<const std::string> tool_bin();

// ---- Install jobs and installed.json -------------------------------------

// One install's progress record, polled by the tools page.
struct ToolJob {
  std::string state = "running";  // "running", "cancel", "done", "error"
  std::string step = "Starting";
  std::string message;
  std::string version;
  double progress = 0;
  int64_t bytes = 0;
  int64_t total = 0;
  int64_t started = 0;  // seconds since the epoch
};

// Guards g_tool_jobs and every read-modify-write of installed.json.
extern std::mutex g_tools_mu;
extern std::map<std::string, ToolJob> g_tool_jobs;
// Ids whose install thread still runs (also after a cancel request), under
// g_tools_mu: a second install of the id waits until it has ended.
extern std::set<std::string> g_tool_threads;

// Sets a job's step text and, when progress is not negative, its progress;
// a missing record is created (state "running").
void tool_job_step(const std::string& id, const std::string& text, double progress);

// The tools folder (absolute), created when missing; installed.json in it.
std::string tools_root();
std::string tools_manifest_path();
// installed.json read whole (4,000,000 bytes at most); an empty object when
// missing or not a JSON object. Caller holds g_tools_mu.
Json tools_manifest_locked();
// Writes installed.json whole (temporary file, flush, rename). False when it
// could not be written; the old file then stays. Caller holds g_tools_mu.
bool tools_manifest_save_locked(const Json& manifest);

// ---- Catalogue and installs ----------------------------------------------

// The platform key of this build ("linux-x64", ...).
const char* tools_platform();
// The built-in catalogue (a JSON array, parsed once).
const Json& tools_catalog();
// The catalogue entry of that id, or null.
const Json* tool_spec(const std::string& id);
// The member of a per-platform map for the key ("win-arm64" falls back to
// "win-x64"), else its "*" member; null when none.
const Json* tools_plat_entry(const Json* map, const std::string& platform);
// The tools page's listing; detect also looks the programs up and asks their
// versions.
Json tools_list_json(bool detect);
// The body of one install thread; reports through the job record of id.
void tools_install_run(std::string id);

// ---- Downloads -----------------------------------------------------------

// True for an https address on one of the publishers' hosts.
bool tools_host_ok(const std::string& address);
// The body of an allowed https address (30 MiB at most); throws
// std::runtime_error with the user's sentence.
std::string tools_get_text(const std::string& address);
// Streams an allowed https address into destination and returns the SHA-256
// of the bytes written; reports progress into the job job_id and stops with
// "Cancelled." when that job's state becomes "cancel". Throws on failure.
std::string tools_download(const std::string& job_id, const std::string& address, const std::string& destination);

// ---- Archive extraction --------------------------------------------------

// Nothing an archive unpacks to may add up to more than this many bytes.
constexpr uint64_t k_unpack_limit = 8ULL << 30;

// Unpack into folder, which must exist. Entry names that climb out, absolute
// names and links whose targets resolve outside the folder are skipped;
// symbolic links are made only after every file is written, so no write ever
// goes through one. Throw std::runtime_error on damaged archives and when the
// unpacked bytes would pass max_bytes. refused, when given, gets the number of
// entries left out that way (for callers that reject such an archive whole).
void tools_extract_zip(const std::string& archive, const std::string& folder, uint64_t max_bytes = k_unpack_limit,
                       size_t* refused = nullptr);
void tools_extract_targz(const std::string& archive, const std::string& folder,
                         uint64_t max_bytes = k_unpack_limit);
// One gzip-compressed file into target (mode 0755).
void tools_extract_gz_single(const std::string& archive, const std::string& target,
                             uint64_t max_bytes = k_unpack_limit);
// Streams the decompressed bytes of every gzip member to sink.
void tools_gunzip(const std::string& archive, const std::function<void(const char*, size_t)>& sink,
                  uint64_t max_bytes = k_unpack_limit);
// The entry name made relative and normal ("a/b"), or "" when refused
// (empty, absolute, a drive letter, a ".." part).
std::string tools_safe_rel(const std::string& name);
// The existing folders below base that match a '/'-separated pattern whose
// parts are literal names or "*".
std::vector<std::string> tools_glob_dirs(const std::string& base, const std::string& pattern);

// ---- Finding programs ----------------------------------------------------

// The first executable regular file of that name on tools_path(); "" if none.
std::string tools_which(const std::string& name);
// The first non-empty line a program prints for "--version" ("version" for
// go), cut to 120 bytes; cached for 120 s.
std::string tools_version_of(const std::string& program, const std::string& tool_id);
// The installed Node.js's folder of node, with argv set to {node, npm-cli.js};
// "" when there is none.
std::string tools_find_npm_cli(std::vector<std::string>& argv);
// The program among an installed tool's program folders; "" if none.
std::string tools_installed_bin(const std::string& tool_id, const std::string& program);

// ---- Routes --------------------------------------------------------------

// "/api/dev/tools/<op>": list, install, cancel, remove.
void dev_tools(int fd, const std::string& op, const Json& body);
// "/api/dev/tts/<op>": status and speak (the natural voice).
void dev_tts(int fd, const std::string& op, const Json& body);
// "/api/dev/library/<op>": index, installed, install, uninstall.
void dev_library(int fd, const std::string& op, const Json& body);
