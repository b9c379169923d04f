// razeru-vidor/serve: a preview server for a folder of static files, served
// the way static hosts serve it (no caching, current content types, single
// byte ranges, folder redirects, clean URLs, single-page-app fallback and a
// host-style 404 page). The site checker runs the same server in the
// background on the loopback address to crawl a folder over HTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/beneath.h"
#include "runtime/serving.h"

struct sockaddr;
struct stat;

namespace vevazizov::master_serve {

// The whole head of a request must come within this time of the connection's
// start.
constexpr auto kHeadTime = std::chrono::seconds(30);
// A response must leave at no less than kSendFloor bytes in every
// kSendWindow, however slowly the peer reads: far below any real network,
// far above a reader that takes a few kilobytes now and then to hold its
// place.
constexpr auto kSendWindow = std::chrono::seconds(10);
constexpr size_t kSendFloor = 65536;

// The settings of one server, shared read-only by the listener and every
// connection once it is built.
struct Cfg {
  std::string root;  // absolute, normalised path of the served folder
  bool spa = false;
  bool clean_urls = false;
  bool verbose = false;
  bool quiet = false;
  // The served folder held open: every file is looked up and opened below it
  // in one step, so neither a link inside nor a folder swapped for one
  // between a look and an open can expose a file outside it.
  vove::BeneathRoot folder;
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

// The live connections of one accept loop (serve.cpp), shared by the loop
// and every handler thread, which may outlive it.
struct Conns;

// The state of one connection: one request, one response, then closed.
struct Handler {
  int sock = -1;
  std::string client_ip;
  int client_port = 0;
  std::shared_ptr<const Cfg> cfg;
  std::string rbuf;
  size_t rpos = 0;
  bool eof = false;
  // Its place among the live connections; pushed out when a newcomer needs
  // the place and this one has held its own longest.
  std::shared_ptr<Conns> conns;
  vove::CapSlot slot;
  // When the whole head must have come.
  std::chrono::steady_clock::time_point head_deadline;
  // The pace the response is held to; cut once the peer fell below it or
  // went away, and then nothing more is sent.
  vove::SendPace pace{std::chrono::duration_cast<std::chrono::milliseconds>(kSendWindow), kSendFloor};
  bool cut = false;
  // Dropped without an answer: the head came too slowly, or the connection
  // was pushed out for a newcomer.
  bool dropped = false;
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
  // The head has been read, or reading it has ended: never pushed out now.
  void head_read();
  // Whether the connection has been pushed out for a newcomer.
  bool pushed_out();
  // Gives the connection's place back; before its socket is closed.
  void release();
  bool parse_request(const std::string& raw);
  void report(const std::string& text);

  // Sends the whole text unless the peer goes away or falls below the pace
  // of its response; never raises SIGPIPE. False when the response is cut.
  bool send_all(const char* data, size_t size);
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

// What a path below the served folder is for serving: links are followed
// while they stay inside, and a path that leads outside the folder, or that
// holds a NUL byte, is neither a folder nor a file.
enum class Kind { dir, file, other };
Kind path_kind(const Cfg& cfg, const std::string& path);
// The regular file at that path opened for reading, looked up the same way,
// with its fstat in st; -1 for anything else.
int open_file(const Cfg& cfg, const std::string& path, struct stat& st);

std::string guess_type(const std::string& path);
std::map<std::string, std::string> type_table(const std::string& text);
std::pair<std::string, std::string> posix_splitext(const std::string& path);

}  // namespace vevazizov::master_serve

// razeru-vidor/sitecheck: checks a static site (a live URL, a folder or one
// HTML file) for broken links, anchors and assets, missing page basics,
// accessibility basics, mixed content and heavy images.
namespace vevazizov::master_sitecheck {

// A failure inside the HTTP client, turned into a result's error text at one
// place; never leaves `Fetcher::fetch`.
struct NetFail {
  enum Kind { dns, refused, connect_timeout, timeout, other, blocked } kind = other;
  std::string message;
};

// One plain client connection with a time-out per wait and an overall
// deadline (seconds since the steady clock's epoch; 0 = none).
struct Conn {
  int fd = -1;
  double timeout = 10;
  std::string buf;
  uint64_t pos = 0;
  double deadline = 0;
  bool block_private = false;  // refuse loopback, private and link-local addresses
  Conn(double t) : timeout(t) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  void connect(const std::string& host, int port);
  void send(const std::string& data);
  bool fill();
  std::string take(uint64_t n);
  std::string readline(uint64_t limit);
  int wait_ms() const;
};

struct Response {
  int64_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has(const std::string& name) const;
  std::string first(const std::string& name) const;
};

Response read_head(Conn& conn);
std::string read_body(Conn& conn, const Response& response, const std::string& method, uint64_t cap);
std::string line_text(const std::string& bytes);

struct Result {
  std::string url;
  int64_t status = 0;
  std::string final_url;
  std::string error;
  bool dns_failed = false;
  std::string content_type;
  std::string charset;
  std::map<std::string, std::string> headers;
  std::string body;
  bool has_size = false;
  int64_t size = 0;
  bool blocked = false;  // refused before sending: a local address reached from a public site
  std::string describe() const;
};

struct Fetched {
  bool error_status = false;
  int64_t status = 0;
  std::string final_url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_deferred = false;
  NetFail deferred;
};

struct Target {
  std::string scheme, host_port, host, selector, url;
  int port = 80;
};

struct Fetcher {
  double timeout = 10;
  bool insecure = false;
  std::atomic<int64_t> requests{0};
  // Set when the start URL's host is not local: a public site must not lead
  // the checker into loopback or private networks.
  bool block_private = false;
  Result fetch(const std::string& url, const std::string& method, uint64_t max_bytes,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
  Result once(const std::string& url, const std::string& method, uint64_t max_bytes,
              const std::vector<std::pair<std::string, std::string>>& headers = {});
  // One URL fetched with the effort its kind needs: images and stylesheets
  // whole (within their caps), everything else HEAD first, then a short GET.
  Result check(const std::string& url, const std::string& kind);
  // The start URL the user typed: its own first hop is not refused for
  // being private (an intranet name), only the hops and requests after it.
  std::string start_url;
};

// With `guard_first_hop` false, the address guard spares the first hop only.
Fetched urlopen(std::string url, std::string method, const std::vector<std::pair<std::string, std::string>>& headers,
                double timeout, uint64_t max_bytes, bool insecure, bool block_private = false,
                bool guard_first_hop = true);
Fetched via_hook(const std::string& url, const std::string& method, const std::vector<std::string>& header_lines,
                 double timeout, uint64_t max_bytes, bool insecure, bool block_private = false);
Target target_of(const std::string& url);
std::string content_type_of(const std::string& value);
std::string charset_of(const std::string& value);
std::vector<std::string> parse_params(const std::string& value);
std::string unquote_param(const std::string& value);
std::string py_g(double x);
// Whether the URL's host resolves to an address that vove::public_address
// refuses.
bool resolves_private(const std::string& url);

}  // namespace vevazizov::master_sitecheck

namespace vove {
struct Val;
}

namespace vevazizov::master_sitecheck {

struct Options {
  int64_t depth = 3;
  int64_t limit = 100;
  int64_t max_image_kb = 500;
  int64_t workers = 8;
  bool external = false;
  bool insecure = false;
  bool strict = false;
  double timeout = 10.0;
  std::vector<std::string> exclude;
  std::vector<std::string> ignore;  // sorted, no duplicates
};

struct Rule {
  const char* id;
  const char* severity;
  const char* what;
  const char* fix;
};

// The catalogue of the 30 rules, errors first.
const Rule* rules();
constexpr int kRuleCount = 30;
std::string list_rules();
int rule_index(const std::string& id);

// A check that cannot start.
struct StartError {
  std::string message;
};

struct Finding {
  std::string rule, page, url;
  int64_t line = 0;
  std::string detail;
  int64_t also_on = 0;
  std::string severity() const;
  vove::Val to_dict() const;
};

struct PlaceRef {
  std::string page;
  int64_t line = 0;
  bool has_image = false;
  uint64_t image_index = 0;
};

std::string expanduser(const std::string& path);
std::string dirname_of(const std::string& path);
std::string basename_of(const std::string& path);

struct Resolved {
  std::string kind;  // "empty", "js", "file", "skip", "http" or "invalid"
  std::string url;
  std::optional<std::string> fragment;
};

struct CssUrl {
  std::string url;
  int64_t line = 0;  // line feeds before the reference
  std::string kind;
};

std::optional<std::string> normalize(const std::string& url);
std::string origin_of(const std::string& url);
bool is_local_host(const std::string& host);
Resolved resolve(const std::optional<std::string>& ref, const std::string& base);
std::string url_ext(const std::string& url);
std::string kind_from_ext(const std::string& url, const std::string& fallback);
std::vector<CssUrl> css_urls(const std::string& css);

// Page bytes to UTF-8 text: byte-order mark, then the header's charset, then
// a meta charset near the start, then UTF-8.
std::string decode_html(const std::string& body, const std::string& http_charset);
std::string decode_bytes(const std::string& body, const std::string& encoding);
std::string codec_key(const std::string& name);

// Runs the function over the items on at most `workers` threads; the results
// in item order.
std::vector<Result> parallel(int64_t workers, const std::vector<std::string>& items,
                             const std::function<Result(const std::string&)>& function);

// The pixel size (width, height) read from an image file's first bytes;
// nothing for other formats and cut headers.
std::optional<std::pair<int64_t, int64_t>> image_size(const std::string& data);
uint32_t be32(const std::string& data, size_t offset);
uint32_t le32(const std::string& data, size_t offset);

}  // namespace vevazizov::master_sitecheck

#include "runtime/html.h"

namespace vevazizov::master_sitecheck {

// One raw reference of a page, as written.
struct Ref {
  std::string category;  // "link", "form" or "asset"
  std::string kind;
  std::string url;
  int64_t line = 0;
  std::optional<uint64_t> image_index;
};

struct ImgInfo {
  int64_t line = 0;
  std::optional<std::string> src, alt, width, height, srcset;
  bool decorative = false;
  bool css_sized = false;
};

struct Control {
  int64_t line = 0;
  std::string tag;
  std::optional<std::string> type;
  std::string id;
  bool has_aria_name = false;
  bool in_label = false;
  bool has_placeholder = false;
};

struct Collector {
  std::string kind;
  int64_t line = 0;
  bool named = false;
  std::vector<std::string> parts;
};

using AttrMap = std::map<std::string, std::string>;

// Collects in one pass over a page what the page rules and the link, asset
// and image checks need; reports nothing itself.
class PageParser : public vove::htmlp::HTMLParser {
 public:
  std::optional<std::string> doctype, lang, title, base_href;
  std::vector<AttrMap> metas;
  std::vector<Ref> refs;
  std::vector<std::pair<std::string, std::vector<int64_t>>> ids;
  std::set<std::string> anchor_names, label_for;
  std::vector<ImgInfo> images;
  int64_t icon_links = 0;
  int64_t h1_count = 0;
  std::vector<Control> controls;
  std::vector<std::pair<std::string, int64_t>> unnamed;
  std::vector<std::pair<std::string, int64_t>> style_blocks, style_attrs;
  bool in_title = false, in_svg_title = false, in_style = false;
  int64_t svg_depth = 0, raw_depth = 0, template_depth = 0, label_depth = 0;
  int64_t style_line = 0;
  int64_t text_chars = 0;
  std::vector<std::string> style_parts, text_parts;
  std::vector<Collector> collectors;

  void finish();
  void handle_starttag(const std::string& tag, const std::vector<vove::htmlp::Attr>& attrs) override;
  void handle_startendtag(const std::string& tag, const std::vector<vove::htmlp::Attr>& attrs) override;
  void handle_endtag(const std::string& tag) override;
  void handle_data(const std::string& text) override;
  void handle_decl(const std::string& text) override;

 private:
  void link_tag(const AttrMap& attrs, int64_t line);
  void img(const AttrMap& attrs, int64_t line);
  void input(const AttrMap& attrs, int64_t line);
  void control(const std::string& tag, const AttrMap& attrs, int64_t line, const std::optional<std::string>& type);
  void asset(const std::string& kind, const std::string& url, int64_t line,
             std::optional<uint64_t> image_index = std::nullopt);
  void flush_style();
  void close_collector(const Collector& collector);
};

std::vector<std::string> parse_srcset(const std::string& text);
bool has_aria_name(const AttrMap& attrs);
std::string attr_or(const AttrMap& attrs, const std::string& name);

}  // namespace vevazizov::master_sitecheck

namespace vevazizov::master_sitecheck {

// A page link whose target resolved to an http(s) URL.
struct LinkRef {
  std::string url;  // normalised, without fragment
  std::optional<std::string> fragment;
  int64_t line = 0;
  std::string raw;  // the href as written
};

// A link with a fragment, checked against the ids of the page it leads to.
struct AnchorRef {
  std::string url;
  std::optional<std::string> fragment;
  std::string page;
  int64_t line = 0;
};

// One asset of the crawl's asset table, fetched once however many pages use it.
struct AssetEntry {
  std::string kind;
  std::vector<PlaceRef> places;
};

// One resolved asset reference of a page.
struct AssetRef {
  std::string url, kind;
  int64_t line = 0;
  std::optional<uint64_t> image_index;
};

// What the page rules found on one page, and what the site-wide checks need
// of it afterwards.
struct PageAnalysis {
  std::string url, title;
  std::vector<Finding> findings;
  std::vector<LinkRef> links;
  std::vector<AssetRef> assets;
  std::set<std::string> anchors;
  std::vector<ImgInfo> images;
  int64_t icon_links = 0;
};

struct PageInfo {
  std::string url;
  int64_t status = 0;
  int64_t depth = 0;
  std::string title;
  std::shared_ptr<PageAnalysis> analysis;
};

PageAnalysis analyze(const std::string& text, const std::string& url, const std::string& http_charset,
                     const std::map<std::string, std::string>& headers, bool is_start_page, bool site_is_local);
bool looks_like_page(const std::string& url);
const AttrMap* meta_of(const std::vector<AttrMap>& metas, const std::string& key, const std::string& value);
bool viewport_blocks_zoom(const std::string& content);

// A table that lists its keys in the order they were first added.
template <class V>
struct Ordered {
  std::vector<std::string> keys;
  std::map<std::string, V> items;
  V& slot(const std::string& key) {
    auto it = items.find(key);
    if (it == items.end()) {
      keys.push_back(key);
      it = items.emplace(key, V()).first;
    }
    return it->second;
  }
};

bool is_html(const Result& result);
// The URL as reports show it: a path for the site's own URLs, whole otherwise.
std::string display(const std::string& url, const std::set<std::string>& origins);

// One check run: the crawl, the site-wide checks and the report.
class Crawler {
 public:
  int64_t depth = 3, limit = 100, max_image_kb = 500, workers = 8;
  bool external = false, insecure = false, strict = false;
  double timeout = 10.0;
  std::vector<std::string> exclude;
  std::vector<std::string> ignore;

  Fetcher fetcher;
  std::map<std::string, std::shared_ptr<Result>> results;
  std::vector<std::string> pages;
  std::map<std::string, PageInfo> page_info;
  std::map<std::string, std::string> final_of;
  std::vector<std::string> link_order;
  std::map<std::string, std::vector<PlaceRef>> link_refs;
  std::vector<AnchorRef> anchors;
  std::vector<std::string> asset_order;
  std::map<std::string, AssetEntry> assets;
  std::vector<Finding> findings;
  std::set<std::string> origins;
  std::set<std::string> external_skipped;
  int64_t excluded = 0;
  std::string root;
  bool local = true;

  struct Group {
    std::string page;
    int64_t line = 0;
    int64_t also_on = 0;
  };

  explicit Crawler(const Options& options);
  vove::Val run(const std::string& url);
  void process_page(const std::string& url, const std::shared_ptr<Result>& result, int64_t depth,
                    std::vector<std::string>& next_level, std::set<std::string>& seen);
  bool excluded_url(const std::string& url) const;
  void add_asset(const std::string& url, const std::string& kind, const std::string& page, int64_t line,
                 std::optional<uint64_t> image_index);

  static std::optional<std::string> classify(const Result& result, bool internal, const std::string& kind);
  static Group group(const std::vector<PlaceRef>& places);
  void check_links();
  void check_assets();
  void check_anchors();
  void check_favicon();
  void judge_asset(const std::string& url, Result& result);
  void judge_image(const std::string& url, const Result& result, const std::vector<PlaceRef>& places,
                   const Group& group, const std::string& where);

  vove::Val report(const std::string& target, double seconds) const;
};

std::string format_text(const vove::Val& report);
vove::Val check_site(const std::string& target, const Options& options, bool spa, bool clean_urls);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_sitecheck
