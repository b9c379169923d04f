// Downloads of the tool installer: a fixed list of publisher hosts, a small
// text fetch for release lists and checksum files, and a streamed file
// download that reports progress into the tool's job and can be cancelled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "server/base/base.h"
#include "server/install/install.h"

using namespace zcurl;

namespace {

// Fetches files over HTTPS with libcurl in two ways: tools_get_text collects a small body in
// memory, while tools_download streams a large one to disk and returns its SHA-256. Both check the
// starting address with tools_host_ok, then set up a Handle through common_options. During a file
// download curl calls dl_write with the bytes and dl_progress with the counts; the two share one
// DlContext, and dl_progress updates the job record under g_tools_mu.
const char* const k_tools_agent = "User-Agent: ZadavUV-Tools/1.6 (+https://zadavuv.com)";
const char* const k_github_api = "api.github.com";

constexpr long k_text_cap = 31457280;      // 30 MiB
constexpr long k_file_cap = 943718400;     // 900 MiB

// Every handle here: https only, also after a redirect, at most 8 redirects,
// and only public addresses on every hop, so a publisher's redirect cannot
// reach a service inside the user's network.
void common_options(CURL* h, curl_slist* headers) {
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  set_socket_guard(h, true);
}

struct DlContext {
  int fd = -1;
  std::string job;
  bool write_failed = false;
};

// One write may take only part of the buffer, so the loop runs until all n bytes are out.
// Returning 0 for a non-empty buffer makes curl end the transfer, and write_failed marks the cause
// as the disk.
size_t dl_write(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<DlContext*>(user);
  size_t n = size * count, done = 0;
  while (done < n) {
    ssize_t w = ::write(c->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      c->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

// Runs on the downloading thread and takes g_tools_mu, so nobody may call tools_download while
// holding that mutex: it would deadlock. A job without a record downloads on, unreported; a
// non-zero return makes curl abort.
int dl_progress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
  auto* c = static_cast<DlContext*>(user);
  std::lock_guard<std::mutex> lock(g_tools_mu);
  auto it = g_tool_jobs.find(c->job);
  if (it == g_tool_jobs.end()) return 0;
  ToolJob& job = it->second;
  job.bytes = received;
  job.total = expected;
  // Maps the transfer onto 0.05 to 0.80: 50 of 200 bytes gives 0.05 + 0.75 * 0.25 = 0.2375. An
  // unknown size shows a fixed 0.1.
  job.progress = expected < 1 ? 0.1 : 0.05 + 0.75 * static_cast<double>(received) / static_cast<double>(expected);
  return job.state == "cancel" ? 1 : 0;
}

// Frees the list and the handle on every exit, throws included. Curl does not copy the header
// list, so it must outlive the transfer.
struct Handle {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  ~Handle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

void add_header(Handle& x, const char* line) {
  curl_slist* next = curl_slist_append(x.headers, line);
  if (next) x.headers = next;
}

}  // namespace

bool tools_host_ok(const std::string& address) {
  static const std::set<std::string> ok{
      "api.github.com",  "github.com",     "objects.githubusercontent.com", "release-assets.githubusercontent.com",
      "nodejs.org",      "go.dev",         "dl.google.com",                 "api.adoptium.net",
      "download.eclipse.org", "open-vsx.org", "openvsxorg.blob.core.windows.net", "huggingface.co"};
  if (address.rfind("https://", 0) != 0) return false;
  size_t end = address.find_first_of("/:?#", 8);
  return ok.count(address.substr(8, end == std::string::npos ? std::string::npos : end - 8)) > 0;
}

std::string tools_get_text(const std::string& address) {
  if (!tools_host_ok(address)) throw std::runtime_error("Blocked download host: " + address);
  Handle x;
  x.h = curl_easy_init();
  if (!x.h) throw std::runtime_error("curl init failed");
  add_header(x, k_tools_agent);
  if (address.find(k_github_api) != std::string::npos) add_header(x, "Accept: application/vnd.github+json");
  CappedSink sink;
  sink.cap = static_cast<size_t>(k_text_cap);
  curl_easy_setopt(x.h, CURLOPT_URL, address.c_str());
  common_options(x.h, x.headers);
  curl_easy_setopt(x.h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(x.h, CURLOPT_MAXFILESIZE_LARGE, k_text_cap);
  curl_easy_setopt(x.h, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(x.h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(x.h);
  if (rc == CURLE_WRITE_ERROR && sink.truncated) rc = CURLE_FILESIZE_EXCEEDED;
  if (rc != CURLE_OK) throw std::runtime_error(std::string("Download failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(x.h, CURLINFO_RESPONSE_CODE, &status);
  // Curl reports an HTTP error page as a successful transfer here, so the status needs its own
  // check.
  if (status >= 400) throw std::runtime_error("HTTP " + std::to_string(status) + " from " + address);
  return std::move(sink.data);
}

std::string tools_download(const std::string& job_id, const std::string& address, const std::string& destination) {
  if (!tools_host_ok(address)) throw std::runtime_error("Blocked download host: " + address);
  Handle x;
  x.h = curl_easy_init();
  if (!x.h) throw std::runtime_error("curl init failed");
  DlContext c;
  c.job = job_id;
  c.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (c.fd < 0) throw std::runtime_error("Could not write " + destination);
  add_header(x, k_tools_agent);
  add_header(x, "Accept: application/octet-stream");
  curl_easy_setopt(x.h, CURLOPT_URL, address.c_str());
  common_options(x.h, x.headers);
  curl_easy_setopt(x.h, CURLOPT_WRITEFUNCTION, dl_write);
  curl_easy_setopt(x.h, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(x.h, CURLOPT_XFERINFOFUNCTION, dl_progress);
  curl_easy_setopt(x.h, CURLOPT_XFERINFODATA, &c);
  curl_easy_setopt(x.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(x.h, CURLOPT_MAXFILESIZE_LARGE, k_file_cap);
  // There is no limit on the total time, since a large file may take long; the transfer ends only
  // after 60 seconds below one byte per second.
  curl_easy_setopt(x.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(x.h, CURLOPT_LOW_SPEED_TIME, 60L);
  CURLcode rc = curl_easy_perform(x.h);
  long status = 0;
  curl_easy_getinfo(x.h, CURLINFO_RESPONSE_CODE, &status);
  // The flush can bring out a disk error that the writes did not show; it then counts as a failed
  // write.
  bool synced = rc == CURLE_OK && ::fsync(c.fd) == 0;
  if (rc == CURLE_OK && !synced) c.write_failed = true;
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    ::close(c.fd);
    throw std::runtime_error("Cancelled.");
  }
  if (rc != CURLE_OK || c.write_failed) {
    ::close(c.fd);
    // The disk failure is tested before curl's own error, so a full disk is reported as such and
    // not as a failed download.
    if (rc == CURLE_OK || c.write_failed) throw std::runtime_error("Could not write " + destination);
    throw std::runtime_error(std::string("Download failed: ") + curl_easy_strerror(rc));
  }
  // By now the error page's body is in destination; the file stays there for the caller to remove.
  if (status >= 400) {
    ::close(c.fd);
    throw std::runtime_error("HTTP " + std::to_string(status) + " for " + address);
  }
  // The digest is taken from what is on disk, so it vouches for the very
  // bytes that get unpacked.
  int rfd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  ::close(c.fd);
  if (rfd < 0) throw std::runtime_error("Could not write " + destination);
  std::string digest = sha256_fd_hex(rfd);
  ::close(rfd);
  if (digest.empty()) throw std::runtime_error("Could not read the download back.");
  return digest;
}
