// zolva-desktop: the window that starts, supervises and shows zolva-server.
// This header is the folder's interface: the program's own units and the
// desktop tests call what is declared here. Nothing in it needs GTK; the
// window layer has its own header (webview.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// One child process: the server, or the side-car derived from it.
struct Config {
  std::string edition = "clean";
  std::string name;
  std::string data_name;  // instance name: ZOLVA_INSTANCE, status check, open-data folder
  std::string work_dir;
  std::string data_dir;
  std::string exe;
  std::string log_path;
  int port = 0;
  std::vector<std::string> args;
  EnvPairs env;  // set in the child only
};

// ---------------------------------------------------------------- files (config.cpp)

// Whole file, binary; "" when missing or unreadable. Reads at most max_bytes.
std::string read_text(const std::string& path, size_t max_bytes = 16u << 20);
// The last max_bytes of a file ("" when missing).
std::string read_tail(const std::string& path, size_t max_bytes);
// Raw body of the first string member named key (escapes left as written).
std::string json_field(const std::string& text, const std::string& key);
// Writes data whole: a temporary file beside the target (mode 0600 when
// private, else 0644) renamed over it, so a reader never sees half a file and
// a link planted at the target is replaced, not followed. Makes the parent
// folders. True on success.
bool write_bytes(const std::string& path, const std::string& data, bool private_file);
// NAME=VALUE lines in file order (comments, blanks, "export " handled).
EnvPairs read_env_file(const std::string& path);
EnvPairs parse_env_text(const std::string& text);
std::string home_dir();
bool path_exists(const std::string& path);

// ---------------------------------------------------------------- start-up (config.cpp)

// The library id of a "zadavuv://library/..." argument, or nothing.
std::optional<std::string> deep_link_id(const std::string& arg);

struct Edition {
  std::string edition, name, display, data_name;
  int port = 0;
};
// The edition.json text (empty when missing) read with its defaults.
Edition read_edition(const std::string& text);

// Our own executable, made canonical (/proc/self/exe).
std::string self_exe();
// The first candidate folder beside the executable that holds web/index.html,
// else the executable's folder.
std::string find_resources(const std::string& exe_dir);
// ZOLVA_DESKTOP_DATA, else $XDG_DATA_HOME/<name> (~/.local/share/<name>).
std::string default_data_dir(const std::string& name);

// Gateway settings: the LLM_ pairs of gateway.env.
EnvPairs gateway_settings(const EnvPairs& file_pairs);

// ---------------------------------------------------------------- environment (env.cpp)

// The variables the server is started with (besides the inherited ones and
// its app token, which only the server's own record carries).
EnvPairs server_env(int port, const std::string& data_dir, const std::string& data_name,
                    const std::string& resources);

// ---------------------------------------------------------------- app token (env.cpp)
//
// The server runs with access control on: the window starts it with a fresh
// app token (ZOLVA_APP_TOKEN) and alone presents it, as a cookie of its own
// web view. A program on this computer that lacks it (a sandboxed command
// calling the server, a web page) is refused like any stranger.

// 64 hexadecimal characters from the system's random source; "" when they
// could not be drawn whole.
std::string make_app_token();
// Where the window that started the server keeps its token and port while
// it runs, so a second window of the installation can show that server: a
// private file of the data folder, which sandboxed commands never see.
std::string app_token_path(const std::string& data_dir);
struct RunningServer {
  std::string token;  // "" when none is kept
  int port = 0;
};
RunningServer read_app_token(const std::string& data_dir);
bool write_app_token(const std::string& data_dir, const RunningServer& running);
// The server record's app token ("" when it has none).
std::string app_token_of(const Config& cfg);
// Names that carry keys or the desktop's own wiring and so never reach a
// program the window opens for the user (a browser, a file's application).
bool secret_env_name(const std::string& name);
// "NAME=value" entries of base with the secret ones removed.
std::vector<std::string> opener_env(const std::vector<std::string>& base);
// "NAME=value" entries of base with each pair of set applied (replacing a
// variable of the same name, else appended).
std::vector<std::string> merge_env(const std::vector<std::string>& base, const EnvPairs& set);
// The process's own environment as "NAME=value" entries.
std::vector<std::string> current_env();

// ---------------------------------------------------------------- ports and the server (supervisor.cpp)

// A TCP connection to 127.0.0.1:port with send/receive time-outs; -1 when refused.
int connect_local(int port, int timeout_ms);
// Raw response of one GET carrying "x-zolva-client: 1" (and the app token,
// when one is given); "" when refused.
std::string http_get_local(int port, const std::string& path, const std::string& app_token = "");
// Whether a status reply names this installation.
bool instance_matches(const std::string& reply, const std::string& data_name);

struct PortChoice {
  int port = 0;
  bool reusing = false;
};
// probe(port) gives nothing for a free port, else the port's status reply.
PortChoice choose_port(int first, bool clean, const std::string& data_name,
                       const std::function<std::optional<std::string>(int)>& probe);
// The running server's token goes only to its own port, never to whatever
// else listens on another one.
PortChoice choose_port_local(int first, bool clean, const std::string& data_name,
                             const RunningServer& running = {});

// Moves a log larger than threshold to "<path>.1" (replacing the older one).
void rotate_log(const std::string& path, uint64_t threshold = 2097152);

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const Config cfg;
  bool start();  // true when a child was forked
  void stop();   // SIGTERM, up to 30 checks 50 ms apart, then SIGKILL
  int wait();    // exit code, 128 + signal, -1 without a child
  pid_t pid();

 private:
  std::mutex mu_;
  pid_t pid_ = -1;
  int pidfd_ = -1;  // the child's process descriptor, so a signal never reaches a reused pid
};

// What the supervisor does after a child ended.
enum class Next { restart_now, restart_after_pause, error_page };
constexpr int kRestartExitCode = 75;
constexpr int64_t kQuickRunNs = 60'000'000'000;
// counter: quick deaths in a row so far (updated).
Next restart_step(int exit_code, int64_t run_ns, int& counter);

// State shared by the window, the supervisor, its watchers and the side-car
// thread. Kept alive (shared_ptr) by every detached thread that uses it.
struct RunState {
  std::atomic<bool> stopping{false};
  std::atomic<bool> supervisor_running{false};
  std::atomic<bool> navigated{false};
  // Which start of the server is running now (0 while none): each start's
  // port watcher may report a port that never opened only for its own
  // start, not once that server has died and another may be starting.
  std::atomic<uint64_t> live_run{0};
  bool reusing = false;
  std::shared_ptr<Server> server;
  // Supplied by the window: wait up to the given seconds for the port, then
  // show the application (true when the port answered); show an error page.
  std::function<bool(int)> navigate_when_ready;
  std::function<void(const std::string&)> show_error_page;
  // Pause between a death and the restart; unit tests of the loop shorten it.
  int pause_ms = 800;
};

void start_supervisor(const std::shared_ptr<RunState>& st);

// ---------------------------------------------------------------- pages (pages.cpp)

std::string html_escape(const std::string& text);
std::string json_string(const std::string& text);  // quoted and escaped
std::string safe_name(const std::string& name);
// The bytes of base64 a page hands over, in either alphabet (standard or
// URL-safe); what is not base64 is passed over, and nothing is refused.
std::string b64decode(const std::string& text);
std::string splash_html(const std::string& display, const Config& cfg);
std::string error_html(const std::string& display, const std::string& message, const std::string& log_text);
std::string info_json(const std::string& edition, const std::string& display, int port, const std::string& data_dir);
std::string app_address(int port, const std::string& library_id);
const char* platform_arch();

// ---------------------------------------------------------------- bindings (bindings.cpp)

// True when a page at uri may use the native bindings: the application's own
// page on the chosen port, not project content served beside it.
bool binding_origin_ok(const std::string& uri, int port);
// True when the window may load uri itself; everything else opens outside.
bool window_may_load(const std::string& uri, int port);

struct BindingHost {
  std::string downloads_dir;
  // Private folder for files opened for the user; when empty, made on first
  // use by private_open_dir(data_name) and kept for the rest of the run.
  std::string open_data_dir;
  std::string data_name;
  std::string data_dir;
  std::string info_json;
  // Starts a program detached (the opener); tests record instead.
  std::function<void(const std::vector<std::string>&)> spawn;
};

// Runs one binding; the answer is JSON text. Unknown names answer false.
std::string run_binding(const BindingHost& host, const std::string& name, const std::vector<std::string>& args);
// Folder for files opened for the user: $XDG_RUNTIME_DIR/zolva-desktop-<data_name>
// when that runtime folder is usable, else a fresh private folder made by
// mkdtemp below the temporary folder. "" when neither works.
std::string private_open_dir(const std::string& data_name);
// A folder that is ours alone: made 0700 when missing; a link, another
// owner or group/other access is refused.
bool private_dir_ok(const std::string& dir);
void spawn_detached(const std::vector<std::string>& argv);
// Free name for a download: the name, then "stem (1).ext" ... "stem (999).ext".
std::string free_download_path(const std::string& dir, const std::string& file_name);

// ---------------------------------------------------------------- side-car (sidecar.cpp)

// The side-car record, or nothing (reusing, or its program or script missing).
// Writes TARNEL_API_KEY into the key file when it holds no such key.
std::optional<Config> prepare_sidecar(const Config& server, const std::string& resources, bool reusing);
std::string make_sidecar_key();
void start_sidecar_thread(const std::shared_ptr<RunState>& st, const std::shared_ptr<Server>& sidecar);

// ---------------------------------------------------------------- headless run (headless.cpp)

void headless_run(const Config& cfg, const std::string& report_path);
extern const char* const kSelftestScript;

}  // namespace desktop
