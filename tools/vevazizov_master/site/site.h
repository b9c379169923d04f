// razeru-vidor/serve: a preview server for a folder of static files, served
// the way static hosts serve it (no caching, current content types, single
// byte ranges, folder redirects, clean URLs, single-page-app fallback and a
// host-style 404 page). The site checker runs the same server in the
// background on the loopback address to crawl a folder over HTTP.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vevazizov::master_serve {

// The settings of one server, shared read-only by the listener and every
// connection once it is built.
struct Cfg {
  std::string root;  // absolute, normalised path of the served folder
  bool spa = false;
  bool clean_urls = false;
  bool verbose = false;
  bool quiet = false;
  // The root with its links resolved: nothing is served whose real path
  // lies outside it, so a link inside the folder cannot expose other files.
  std::string real_root;
};

// A server started by `start`; the owner calls `stop` on every path.
struct Background {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::string url;
};

int main(const std::vector<std::string>& args);
std::shared_ptr<Background> start(const std::string& folder, bool spa, bool clean_urls, bool quiet);
void stop(const std::shared_ptr<Background>& handle);
void accept_loop(int fd, std::shared_ptr<const Cfg> cfg, const std::function<bool()>& stop_test);
int bind_listen(const std::string& host, int port, std::string& error, int& bound_port);
bool port_in_use(const std::string& host, int port);
std::string lan_ip();
void open_browser(const std::string& url);

std::string abspath(const std::string& path);
std::string normpath(const std::string& path);
std::string path_join2(const std::string& a, const std::string& b);
std::string gai_text(int code);
std::string errno_text(int value);

// Sends the whole text unless the peer goes away; never raises SIGPIPE.
// False when a write returned zero or failed.
bool send_all(int sock, const char* data, size_t size);

// The state of one connection: one request, one response, then closed.
struct Handler {
  int sock = -1;
  std::string client_ip;
  int client_port = 0;
  std::shared_ptr<const Cfg> cfg;
  std::string rbuf;
  size_t rpos = 0;
  bool eof = false;
  bool timed_out = false;  // the peer sent nothing for the receive time-out
  std::string command;
  std::string path;
  std::string request_version = "HTTP/0.9";
  bool command_set = false;
  bool path_set = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string headers_buffer;

  void run();
  void handle_one_request();
  std::string readline(size_t limit);
  bool parse_request(const std::string& raw);
  void report(const std::string& text);

  void send_response(int code, const std::string& message);
  void send_header(const std::string& name, const std::string& value);
  bool end_headers();
  void send_error(int code, std::string message, std::string explain);
  void log_request(int code) const;
  void log_message(const std::string& message) const;

  struct Resolution {
    bool handled = false;
    std::string file;
    int status = 0;
  };
  void send_head(bool send_body);
  Resolution resolve();
  Resolution not_found(const std::string& url_path);
  std::string header(const std::string& name) const;
};

std::pair<std::string, std::string> status_text(int code);
std::string html_escape_noquote(const std::string& text);
std::string http_date(int64_t seconds);
std::string log_date(int64_t seconds);
void log_line(const std::string& text);
std::string control_escape(const std::string& text);
std::string str_repr(const std::string& text);

struct Split {
  std::string scheme, netloc, path, query, fragment;
};
struct RangeResult {
  enum Kind { ignore, unsatisfiable, satisfiable } kind = ignore;
  int64_t first = 0, last = 0;
};
std::string translate_path(const std::string& root, const std::string& url);
Split urlsplit(const std::string& url);
std::string urlunsplit_path(const std::string& path, const std::string& query);
std::string unquote(const std::string& text);
RangeResult parse_range(const std::string& header, int64_t size);
bool header_int(const std::string& text, int64_t& out);

// What a path is for serving: links are followed, and a path whose real
// location lies outside the served folder, or that holds a NUL byte, is
// neither a folder nor a file.
enum class Kind { dir, file, other };
Kind path_kind(const Cfg& cfg, const std::string& path);

std::string guess_type(const std::string& path);
std::map<std::string, std::string> type_table(const std::string& text);
std::pair<std::string, std::string> posix_splitext(const std::string& path);

}  // namespace vevazizov::master_serve
