// What a request names and how it is loaded: uploads, project files and
// absolute paths; the small cache of recently loaded files; the upload area
// with its disk quota.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "server/base/base.h"
#include "server/extract.h"
#include "server/re/re.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace re {

namespace {

using Key = std::tuple<std::string, uint64_t, int64_t, uint64_t, uint64_t>;

std::mutex g_cache_mu;
std::condition_variable g_cache_cv;
std::list<std::shared_ptr<const Blob>> g_cache;  // oldest use first
// Loads under way, by key: a second request for the same file waits for the
// first read instead of reading (and holding) the same bytes again.
// The slot is weak so that dropping it under the mutex can never free a Blob
// (whose destructor takes that mutex).
std::map<Key, std::shared_ptr<std::weak_ptr<const Blob>>> g_loading;
// Bytes of every Blob alive (cached or held by a request) and of reads under
// way; new reads wait while this is over the budget, so several large files
// loaded at once cannot take all the memory of the machine.
uint64_t g_live_bytes = 0;

uint64_t live_budget() {
  static const uint64_t b = [] {
    const char* v = getenv("ZOLVA_RE_MEMORY");
    if (v && *v) return static_cast<uint64_t>(strtoull(v, nullptr, 10));
    return static_cast<uint64_t>(3) * kReadLimit;  // about 2.3 GiB
  }();
  return b;
}

bool is_hex_id(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

uint64_t upload_quota() {
  const char* v = getenv("ZOLVA_RE_UPLOAD_QUOTA");
  if (v && *v) return strtoull(v, nullptr, 10);
  return static_cast<uint64_t>(8) << 30;
}

// Bytes the upload area holds now (regular files only, links not followed).
uint64_t uploads_used(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

std::mutex g_upload_mu;  // the quota check and the write it allows go together

void check_quota(const std::string& uploads, uint64_t growth) {
  if (growth == 0) return;
  uint64_t used = uploads_used(uploads), quota = upload_quota();
  if (used + growth > quota || used + growth < used)
    throw std::runtime_error("The upload area is full (" + std::to_string(used >> 20) + " MB used of " +
                             std::to_string(quota >> 20) + " MB). Remove old uploads from " + uploads +
                             " and try again.");
}

}  // namespace

Blob::~Blob() {
  if (fd >= 0) close(fd);
  if (!counted) return;
  std::lock_guard<std::mutex> lock(g_cache_mu);
  g_live_bytes -= std::min<uint64_t>(g_live_bytes, data.capacity());
  g_cache_cv.notify_all();
}

const std::string& Blob::sha256() const {
  std::call_once(sha_once_, [this] { sha_ = sha256_hex(data); });
  return sha_;
}

std::string re_root() { return fs::absolute(fs::path(data_dir()) / ".zolva_re").lexically_normal().string(); }

int open_target(const Json& body, std::string& path) {
  path = trim(get_string(body, "path"));
  const std::string project = get_string(body, "project");
  if (path.empty()) throw std::runtime_error("Give a \"path\" to the file.");
  if (path.rfind("upload:", 0) == 0) {
    std::string id = path.substr(7);
    if (!is_hex_id(id) || id.size() > 32) throw std::runtime_error("Bad upload id.");
    std::error_code ec;
    fs::directory_iterator it(fs::path(re_root()) / "uploads" / id, ec);
    if (ec || it == fs::directory_iterator()) throw std::runtime_error("That upload is gone; upload the file again.");
    path = it->path().string();
  } else if (!project.empty() && !fs::path(path).has_root_directory()) {
    // Opened below the project's root in one step: a folder or link swapped
    // in after any check cannot lead out of the project.
    auto rel = project_rel(project, path);
    BeneathRoot root;
    if (!rel || !open_project(project, root)) throw std::runtime_error("The path leaves the project.");
    const std::string shown = projects_root() + "/" + project + "/" + *rel;
    int fd = beneath_open(root, *rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == EXDEV || errno == ELOOP) throw std::runtime_error("The path leaves the project.");
      throw std::runtime_error("Not a file: " + shown);
    }
    path = shown;
    return fd;
  } else {
    if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
      const char* home = getenv("HOME");
      if (!home) home = getenv("USERPROFILE");
      if (home) path = std::string(home) + path.substr(1);
    }
    if (!fs::path(path).has_root_directory())
      throw std::runtime_error("Use an absolute path (or pick a project file).");
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Not a file: " + path);
  return fd;
}

BlobPtr load(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw std::runtime_error("Not a file: " + path);
  }
  // Owned from here on, closed on every way out.
  std::unique_ptr<int, void (*)(int*)> owner(&fd, [](int* f) { close(*f); });
  uint64_t size = static_cast<uint64_t>(st.st_size);
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const uint64_t dev = static_cast<uint64_t>(st.st_dev), ino = static_cast<uint64_t>(st.st_ino);
  Key key{path, size, mtime, dev, ino};
  uint64_t want = std::min(size, kReadLimit);
  std::shared_ptr<std::weak_ptr<const Blob>> slot;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  {
    std::unique_lock<std::mutex> lock(g_cache_mu);
    for (;;) {
      for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        const Blob& b = **it;
        if (b.path == path && b.size == size && b.mtime == mtime && b.dev == dev && b.ino == ino) {
          BlobPtr hit = *it;
          g_cache.erase(it);
          g_cache.push_back(hit);
          return hit;
        }
      }
      auto l = g_loading.find(key);
      if (l != g_loading.end()) {
        // Someone reads this file now: wait for that read and take its Blob.
        if (std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error("Another request is still reading " + path + "; try again in a moment.");
        auto other = l->second;
        g_cache_cv.wait_for(lock, std::chrono::seconds(1), [&] { return g_loading.count(key) == 0; });
        if (BlobPtr got = other->lock()) return got;
        continue;  // that read failed or is still going: look again
      }
      if (g_live_bytes + want <= live_budget() || want == 0) break;
      // Over the budget: let go of cached files nobody else holds, oldest
      // first, then wait for running requests to drop theirs.
      bool dropped = false;
      for (auto it = g_cache.begin(); it != g_cache.end(); ++it)
        if (it->use_count() == 1) {
          BlobPtr victim = std::move(*it);
          g_cache.erase(it);
          lock.unlock();
          victim.reset();
          lock.lock();
          dropped = true;
          break;
        }
      if (dropped) continue;
      if (g_live_bytes == 0) break;  // a single file over the budget still loads on its own
      if (!g_cache_cv.wait_for(lock, std::chrono::seconds(30),
                               [&] { return g_live_bytes + want <= live_budget(); }))
        throw std::runtime_error("Other large files are being analysed right now; try again in a moment.");
    }
    slot = std::make_shared<std::weak_ptr<const Blob>>();
    g_loading[key] = slot;
    g_live_bytes += want;
  }
  auto finish = [&](BlobPtr b) {
    std::vector<BlobPtr> evicted;  // freed after the lock: their destructor takes it
    std::lock_guard<std::mutex> lock(g_cache_mu);
    g_loading.erase(key);
    g_live_bytes -= std::min(g_live_bytes, want);
    if (b) {
      g_live_bytes += b->data.capacity();
      const_cast<Blob&>(*b).counted = true;
      *slot = b;
      g_cache.push_back(b);
      while (g_cache.size() > 3) {
        evicted.push_back(std::move(g_cache.front()));
        g_cache.pop_front();
      }
    }
    g_cache_cv.notify_all();
  };
  auto blob = std::make_shared<Blob>();
  // The Blob keeps the descriptor from here on: its programs are handed it.
  blob->fd = fd;
  owner.release();
  try {
    blob->path = path;
    blob->size = size;
    blob->mtime = mtime;
    blob->dev = dev;
    blob->ino = ino;
    blob->data.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = pread(fd, blob->data.data() + got, want - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    blob->data.resize(got);
    if (got < want / 2) blob->data.shrink_to_fit();
    blob->truncated = got < size;
  } catch (...) {
    finish(nullptr);  // the Blob never counted, so its destructor gives nothing back
    throw;
  }
  BlobPtr b = blob;
  finish(b);
  return b;
}

Json store_upload(const Json& body) {
  std::string id = get_string(body, "id");
  if (id.empty()) id = random_hex(8);
  if (id.size() > 32 || !is_hex_id(id)) throw std::runtime_error("Bad upload id.");
  std::string name = get_string(body, "name", "file.bin");
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '/' && c != ':' && c != '\\') clean += c;
  if (clean.empty() || clean == "." || clean == "..") clean = "file.bin";
  const std::string uploads = re_root() + "/uploads";
  const std::string dir = uploads + "/" + id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string bytes = base64_decode(get_string(body, "data"));
  int64_t pos = 0;
  if (const Json* o = body.get("offset"); o && o->is_number()) {
    double d = std::trunc(o->as_number());
    if (!(d >= INT32_MIN && d <= INT32_MAX)) throw std::runtime_error("Files over 2 GB are not accepted.");
    pos = static_cast<int64_t>(d);
  }
  if (pos < 0) throw std::runtime_error("The upload offset must not be negative.");
  if (static_cast<uint64_t>(pos) + bytes.size() > 2000000000ull)
    throw std::runtime_error("Files over 2 GB are not accepted.");
  const std::string file = dir + "/" + clean;
  std::lock_guard<std::mutex> lock(g_upload_mu);
  struct stat st;
  uint64_t have = lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t end = static_cast<uint64_t>(pos) + bytes.size();
  check_quota(uploads, end > have ? end - have : 0);
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("Cannot store the upload in " + dir + ".");
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, pos + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) throw std::runtime_error("Cannot store the upload in " + dir + " (is the disk full?).");
  Json out;
  out["id"] = id;
  out["path"] = "upload:" + id;
  out["name"] = clean;
  return out;
}

std::pair<std::string, std::string> store_extracted(const std::string& entry, const std::string& bytes) {
  std::string id = random_hex(8);
  size_t cut = entry.find_last_of('/');
  std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
  // Only the last component is kept; it still must not climb out or be empty.
  if (name.empty() || name == "." || name == "..") name = "entry.bin";
  for (char& c : name)
    if (c == '\\' || c == 0) c = '_';
  const std::string uploads = re_root() + "/uploads";
  const std::string dir = uploads + "/" + id;
  std::lock_guard<std::mutex> lock(g_upload_mu);
  check_quota(uploads, bytes.size());
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string file = dir + "/" + name;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) throw std::runtime_error("Cannot store the extracted file in " + dir + " (is the disk full?).");
  return {id, name};
}

}  // namespace re
