// The walk over a project's files that the search, the symbol index and the
// ZIP export share. Folders are opened relative to their parent with
// O_NOFOLLOW, so a symbolic link put in place during the walk is never
// entered, and the walk keeps one descriptor per level instead of a path
// that the kernel must resolve again for every file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/ide/search.h"
#include "server/workspace/workspace.h"

namespace {

struct Level {
  DIR* dir;
  std::string prefix;  // relative path of the folder, ending in "/" below the root
};

// Entry type without following a link; false when it cannot be told.
bool entry_type(int dir_fd, const dirent* e, unsigned char& type) {
  type = e->d_type;
  if (type != DT_UNKNOWN) return true;
  struct stat st;
  if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) type = DT_DIR;
  else if (S_ISREG(st.st_mode)) type = DT_REG;
  else if (S_ISLNK(st.st_mode)) type = DT_LNK;
  else type = DT_UNKNOWN;
  return true;
}

// Whether the walk enters a folder of this name.
bool entered_folder(const char* name) { return !skip_dir(name) && std::strcmp(name, ".zolva") != 0; }

enum class SubFolder { Opened, Passed, Failed };

// Opens the folder `name` of dir_fd for listing, never through a link.
SubFolder open_sub_folder(int dir_fd, const char* name, DIR*& out) {
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A folder we may not read is passed over; it was swapped for a link
    // (ELOOP, ENOTDIR) counts the same; anything else ends the walk.
    if (errno == EACCES || errno == EPERM || errno == ELOOP || errno == ENOTDIR) return SubFolder::Passed;
    return SubFolder::Failed;
  }
  out = fdopendir(fd);
  if (!out) {
    close(fd);
    return SubFolder::Failed;
  }
  return SubFolder::Opened;
}

// The folder a walk starts from; both forms of the walk open it here.
// The project's root as an open folder; nullptr when it cannot be opened.
DIR* open_walk_root(const std::string& root) {
  // The root itself may be a linked project: a symbolic link to a folder. It
  // is opened the way every route opens a project's root.
  BeneathRoot base;
  const int fd = beneath_root(base, root) ? beneath_open(base, ".", O_RDONLY | O_DIRECTORY) : -1;
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) close(fd);
  return dir;
}

}  // namespace

void walk_project_files(const std::string& root, size_t max_files,
                        const std::function<bool(const WalkFile&)>& visit) {
  DIR* root_dir = open_walk_root(root);
  if (!root_dir) return;
  std::vector<Level> stack;
  // The folders still open are closed however the walk ends, a visit that
  // throws included.
  struct CloseAll {
    std::vector<Level>& stack;
    ~CloseAll() {
      for (Level& level : stack) closedir(level.dir);
    }
  } close_all{stack};
  stack.push_back({root_dir, ""});
  size_t files = 0;
  bool stop = false;
  while (!stack.empty() && !stop) {
    DIR* dir = stack.back().dir;
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) stop = true;
      closedir(dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    int dir_fd = dirfd(dir);
    unsigned char type;
    if (!entry_type(dir_fd, e, type)) {
      stop = true;
      break;
    }
    if (type == DT_DIR) {
      if (!entered_folder(name)) continue;
      DIR* sub = nullptr;
      SubFolder opened = open_sub_folder(dir_fd, name, sub);
      if (opened == SubFolder::Passed) continue;
      if (opened == SubFolder::Failed) {
        stop = true;
        break;
      }
      std::string prefix = stack.back().prefix + name + "/";
      stack.push_back({sub, std::move(prefix)});
      continue;
    }
    if (type != DT_REG) continue;
    if (++files > max_files) break;
    const std::string rel = stack.back().prefix + name;
    if (!visit(WalkFile{dir_fd, name, rel})) break;
  }
}

// ---------------------------------------------------------------- the parallel walk
//
// The folders form a tree that worker threads list and whose files they read
// in any order; the calling thread then goes through that tree depth first in
// listing order, exactly as walk_project_files does, handing each file's
// result to take. Every piece of work (listing one folder, reading a run of
// files of one folder) carries its place in that order, a path of entry
// indices, and the workers always pick the earliest piece, so the work moves
// through the tree about as the caller does and stops soon after it stops.

namespace {

// Files of one folder read as one piece of work: small enough to spread a
// large folder over every worker, large enough to keep the queue quiet.
constexpr uint32_t kFilesPerPiece = 8;
// Results waiting for take: past either bound, a worker only picks work that
// the caller is waiting for.
constexpr size_t kPendingFiles = 4096;
constexpr size_t kPendingBytes = 32u << 20;
constexpr unsigned kMaxWalkThreads = 16;
// Worker threads of all walks at once.
constexpr unsigned kMaxLiveWalkThreads = 4 * kMaxWalkThreads;
// Every wait is bounded; a wake-up that was missed costs at most this.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

std::atomic<unsigned> g_walk_threads{0};
std::atomic<unsigned> g_live_walk_threads{0};

enum class FolderState { Waiting, Listed, Passed, Failed };

struct Folder;

struct FolderEntry {
  std::string name;
  bool folder = false;  // else a regular file
  uint32_t index = 0;   // into Folder::children or Folder::files
};

struct FileSlot {
  std::unique_ptr<WalkResult> result;  // written before done is set
  std::atomic<bool> done{false};
};

struct Folder {
  Folder* parent = nullptr;
  std::string name;              // in the parent
  std::string prefix;            // path below the root, ending in "/" (the root: "")
  std::vector<uint32_t> key;     // entry indices from the root: its place in the walk
  DIR* dir = nullptr;            // open from listing until refs drops to 0
  std::atomic<int> refs{0};      // the listing, pieces of files, children not yet opened
  FolderState state = FolderState::Waiting;
  bool broken = false;           // listing ended on an error after `entries`
  std::vector<FolderEntry> entries;
  std::vector<std::unique_ptr<Folder>> children;
  std::unique_ptr<FileSlot[]> files;  // one per regular file of entries

  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // A walk that stopped early leaves folders whose work never ran.
  ~Folder() {
    if (dir) closedir(dir);
  }
};

struct Piece {
  std::vector<uint32_t> key;
  Folder* folder = nullptr;
  bool listing = false;     // else files [first, last) of the folder's entries
  uint32_t first = 0, last = 0;
};

struct LaterPiece {
  bool operator()(const Piece& a, const Piece& b) const { return a.key > b.key; }
};

// Whether ready() came true within about kSpin.
template <class Ready>
bool spin_until(const Ready& ready) {
  constexpr auto kSpin = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

void release_folder(Folder* f) {
  if (f->refs.fetch_sub(1, std::memory_order_acq_rel) == 1 && f->dir) {
    closedir(f->dir);
    f->dir = nullptr;
  }
}

class Walk {
 public:
  // `caller` is the worker index of the calling thread, which does work too.
  Walk(size_t max_files, const WalkWork& work, unsigned caller)
      : max_files_(max_files), work_(work), caller_(caller) {}

  // Queues the listing of the root, which comes open.
  void start(DIR* root_dir) {
    root_.dir = root_dir;
    root_.refs = 1;
    queue_.push(Piece{{}, &root_, true, 0, 0});
  }

  void worker(unsigned index) {
    try {
      for (;;) {
        Piece piece;
        {
          std::unique_lock<std::mutex> lock(mu_);
          for (;;) {
            if (stop_) return;
            if (runnable_locked()) break;
            ++idle_;
            work_cv_.wait_for(lock, kWaitSlice);
            --idle_;
          }
          piece = queue_.top();
          queue_.pop();
        }
        run(piece, index);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!error_) error_ = std::current_exception();
      stop_ = true;
      halted_ = true;
      work_cv_.notify_all();
      take_cv_.notify_all();
    }
  }

  // The caller's side: the tree in walk order.
  void take_all(const WalkTake& take) {
    struct Level {
      Folder* folder;
      size_t next;
    };
    std::vector<Level> stack;
    if (!wait_listed(&root_)) return;
    if (root_.state != FolderState::Listed) return;
    stack.push_back({&root_, 0});
    size_t files = 0;
    while (!stack.empty()) {
      Folder* f = stack.back().folder;
      if (stack.back().next == f->entries.size()) {
        if (f->broken) return;
        stack.pop_back();
        continue;
      }
      const uint32_t at = static_cast<uint32_t>(stack.back().next++);
      const FolderEntry& e = f->entries[at];
      if (!e.folder) {
        if (++files > max_files_) return;
        std::unique_ptr<WalkResult> result = wait_file(f, at, e.index);
        if (stopped()) return;
        if (result && !take(*result)) return;
        continue;
      }
      Folder* child = f->children[e.index].get();
      if (!wait_listed(child)) return;
      if (child->state == FolderState::Passed) continue;
      if (child->state == FolderState::Failed) return;
      stack.push_back({child, 0});
    }
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    halted_ = true;
    work_cv_.notify_all();
  }

  std::exception_ptr error() {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
  }

 private:
  bool window_full() const {
    return pending_files_.load(std::memory_order_relaxed) >= kPendingFiles ||
           pending_bytes_.load(std::memory_order_relaxed) >= kPendingBytes;
  }

  bool stopped() const { return halted_.load(std::memory_order_relaxed); }

  // Lists one folder: opens it below its parent (the root comes open),
  // records its entries, and queues its files and sub-folders.
  void list(Folder* f) {
    if (!f->dir) {
      DIR* d = nullptr;
      SubFolder opened = open_sub_folder(dirfd(f->parent->dir), f->name.c_str(), d);
      release_folder(f->parent);
      if (opened != SubFolder::Opened) {
        publish_listing(f, opened == SubFolder::Passed ? FolderState::Passed : FolderState::Failed, {});
        return;
      }
      f->dir = d;
      f->refs = 1;
    }
    const int fd = dirfd(f->dir);
    size_t regular = 0;
    for (;;) {
      errno = 0;
      dirent* e = readdir(f->dir);
      if (!e) {
        if (errno != 0) f->broken = true;
        break;
      }
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type;
      if (!entry_type(fd, e, type)) {
        f->broken = true;
        break;
      }
      if (type == DT_DIR) {
        if (!entered_folder(name)) continue;
        auto child = std::make_unique<Folder>();
        child->parent = f;
        child->name = name;
        child->prefix = f->prefix + name + "/";
        child->key = f->key;
        child->key.push_back(static_cast<uint32_t>(f->entries.size()));
        f->entries.push_back(FolderEntry{name, true, static_cast<uint32_t>(f->children.size())});
        f->children.push_back(std::move(child));
        continue;
      }
      if (type != DT_REG) continue;
      f->entries.push_back(FolderEntry{name, false, static_cast<uint32_t>(regular)});
      // Past max_files the caller ends the walk, so later files of a huge
      // folder are never needed.
      if (++regular > max_files_) break;
    }
    f->files = std::make_unique<FileSlot[]>(regular);
    std::vector<Piece> pieces;
    for (uint32_t i = 0; i < f->entries.size();) {
      Piece p;
      p.key = f->key;
      p.key.push_back(i);
      p.folder = f;
      if (f->entries[i].folder) {
        p.folder = f->children[f->entries[i].index].get();
        p.listing = true;
        pieces.push_back(std::move(p));
        ++i;
        continue;
      }
      p.first = i;
      while (i < f->entries.size() && !f->entries[i].folder && i - p.first < kFilesPerPiece) ++i;
      p.last = i;
      pieces.push_back(std::move(p));
    }
    // Each piece and each child holds the folder open until it is done with it.
    f->refs.fetch_add(static_cast<int>(pieces.size()), std::memory_order_relaxed);
    publish_listing(f, FolderState::Listed, std::move(pieces));
    release_folder(f);
  }

  void publish_listing(Folder* f, FolderState state, std::vector<Piece> pieces) {
    std::lock_guard<std::mutex> lock(mu_);
    f->state = state;
    for (Piece& p : pieces) queue_.push(std::move(p));
    if (idle_ > 0) work_cv_.notify_all();
    if (waiting_) take_cv_.notify_one();
  }

  // Reads a run of files; their results are published together, so the
  // caller, which keeps up with the workers, is woken once per run at most.
  void read_files(const Piece& piece, unsigned worker) {
    Folder* f = piece.folder;
    const int fd = dirfd(f->dir);
    std::string rel;
    std::unique_ptr<WalkResult> results[kFilesPerPiece];
    for (uint32_t i = piece.first; i < piece.last && !stopped(); ++i) {
      const FolderEntry& e = f->entries[i];
      rel.assign(f->prefix).append(e.name);
      results[i - piece.first] = work_(WalkFile{fd, e.name.c_str(), rel}, worker);
    }
    bool wanted = false;
    for (uint32_t i = piece.first; i < piece.last; ++i) {
      FileSlot& slot = f->files[f->entries[i].index];
      std::unique_ptr<WalkResult>& result = results[i - piece.first];
      if (result) {
        pending_files_.fetch_add(1, std::memory_order_relaxed);
        pending_bytes_.fetch_add(result->weight, std::memory_order_relaxed);
      }
      slot.result = std::move(result);
      slot.done.store(true);
      wanted = wanted || want_slot_.load() == &slot;
    }
    // The caller names the file it waits for before it looks at the file's
    // flag, and this side sets the flag before it looks at the name: one of
    // the two sees the other, so no wake-up is lost and none is needless.
    if (wanted) {
      std::lock_guard<std::mutex> lock(mu_);
      take_cv_.notify_one();
    }
    release_folder(f);
  }

  void run(const Piece& piece, unsigned worker) {
    if (piece.listing) list(piece.folder);
    else read_files(piece, worker);
  }

  // Whether a worker may pick the first queued piece now.
  bool runnable_locked() const { return !queue_.empty() && (!window_full() || !(want_ < queue_.top().key)); }

  // Rather than wait, the caller does the first queued piece itself: the one
  // it waits for when that is still queued, else one a worker would pick next.
  bool help_locked(std::unique_lock<std::mutex>& lock) {
    if (!runnable_locked()) return false;
    Piece piece = queue_.top();
    queue_.pop();
    lock.unlock();
    run(piece, caller_);
    lock.lock();
    return true;
  }

  // The caller names the place it waits for; workers held back by a full
  // window may now do that place's piece.
  void want_locked(std::vector<uint32_t> key) {
    want_ = std::move(key);
    if (idle_ > 0 && window_full()) work_cv_.notify_all();
  }

  // Waits until the folder is listed (or found unreadable); false when the
  // walk was stopped.
  bool wait_listed(Folder* f) {
    std::unique_lock<std::mutex> lock(mu_);
    if (f->state != FolderState::Waiting) return !stop_;
    want_locked(f->key);
    waiting_ = true;
    while (f->state == FolderState::Waiting && !stop_)
      if (!help_locked(lock)) take_cv_.wait_for(lock, kWaitSlice);
    waiting_ = false;
    return !stop_;
  }

  std::unique_ptr<WalkResult> wait_file(Folder* f, uint32_t entry, uint32_t index) {
    FileSlot& slot = f->files[index];
    if (!slot.done.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mu_);
      std::vector<uint32_t> key = f->key;
      key.push_back(entry);
      want_locked(std::move(key));
      while (!slot.done.load() && !stop_) {
        if (help_locked(lock)) continue;
        // The file is in a worker's hands, a few files from done: waking a
        // sleeping thread costs more than that, so spin a moment first.
        lock.unlock();
        const bool ready = spin_until([&slot] { return slot.done.load(std::memory_order_acquire); });
        lock.lock();
        if (ready) break;
        want_slot_.store(&slot);
        if (!slot.done.load() && !stop_) take_cv_.wait_for(lock, kWaitSlice);
        want_slot_.store(nullptr);
      }
    }
    if (!slot.done.load(std::memory_order_acquire)) return nullptr;
    std::unique_ptr<WalkResult> result = std::move(slot.result);
    if (result) {
      const bool was_full = window_full();
      pending_files_.fetch_sub(1, std::memory_order_relaxed);
      pending_bytes_.fetch_sub(result->weight, std::memory_order_relaxed);
      if (was_full && !window_full()) {
        std::lock_guard<std::mutex> lock(mu_);
        if (idle_ > 0) work_cv_.notify_all();
      }
    }
    return result;
  }

  const size_t max_files_;
  const WalkWork& work_;
  const unsigned caller_;
  Folder root_;

  std::mutex mu_;
  std::condition_variable work_cv_;  // workers: work queued, the window opened, stop
  std::condition_variable take_cv_;  // the caller: a listing or a file is done
  std::priority_queue<Piece, std::vector<Piece>, LaterPiece> queue_;
  std::vector<uint32_t> want_;  // the place the caller waits for (or last waited for)
  bool waiting_ = false;
  std::atomic<const FileSlot*> want_slot_{nullptr};  // the file the caller waits for
  unsigned idle_ = 0;
  std::atomic<size_t> pending_files_{0};
  std::atomic<size_t> pending_bytes_{0};
  bool stop_ = false;
  std::atomic<bool> halted_{false};  // stop_, readable without the lock
  std::exception_ptr error_;
};

}  // namespace

void set_walk_threads(unsigned n) { g_walk_threads.store(n, std::memory_order_relaxed); }

WalkThreads::WalkThreads() {
  unsigned want = g_walk_threads.load(std::memory_order_relaxed);
  if (want == 0) want = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxWalkThreads);
  want = std::min(want, kMaxWalkThreads);
  if (want < 2) return;
  unsigned live = g_live_walk_threads.load(std::memory_order_relaxed);
  for (;;) {
    const unsigned got = live >= kMaxLiveWalkThreads ? 0 : std::min(want, kMaxLiveWalkThreads - live);
    if (got < 2) return;
    if (g_live_walk_threads.compare_exchange_weak(live, live + got, std::memory_order_relaxed)) {
      count = got;
      return;
    }
  }
}

WalkThreads::~WalkThreads() {
  if (count > 1) g_live_walk_threads.fetch_sub(count, std::memory_order_relaxed);
}

void walk_project_parallel(const std::string& root, size_t max_files, const WalkThreads& threads,
                           const WalkWork& work, const WalkTake& take) {
  if (threads.count < 2) {
    walk_project_files(root, max_files, [&](const WalkFile& f) {
      std::unique_ptr<WalkResult> result = work(f, 0);
      return !result || take(*result);
    });
    return;
  }
  DIR* root_dir = open_walk_root(root);
  if (!root_dir) return;
  // The calling thread is the last worker; it takes the results in order
  // and does work whenever it would otherwise wait.
  Walk walk(max_files, work, threads.count - 1);
  walk.start(root_dir);
  std::vector<std::thread> pool;
  pool.reserve(threads.count - 1);
  try {
    for (unsigned i = 0; i + 1 < threads.count; ++i) pool.emplace_back([&walk, i] { walk.worker(i); });
  } catch (const std::system_error&) {
    // Fewer threads than reserved still walk, the caller alone if need be.
  }
  std::exception_ptr failed;
  try {
    walk.take_all(take);
  } catch (...) {
    failed = std::current_exception();
  }
  walk.stop();
  for (std::thread& t : pool) t.join();
  if (!failed) failed = walk.error();
  if (failed) std::rethrow_exception(failed);
}

bool read_walk_file(int dir_fd, const char* name, size_t max_bytes, std::string& out, uint64_t* size_out) {
  out.clear();
  // O_NONBLOCK: a pipe swapped in after the walk looked must not block the read.
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if (size_out) *size_out = static_cast<uint64_t>(st.st_size);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  bool ok = true;
  for (;;) {
    if (got == out.size()) {
      // The file may have grown since fstat: read on, within the limit. A
      // small probe first, since nearly every file has simply ended.
      char probe[512];
      ssize_t n = read(fd, probe, std::min(sizeof probe, max_bytes - got + 1));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || got + static_cast<size_t>(n) > max_bytes) {
        ok = false;  // a read error, or more than max_bytes
        break;
      }
      if (n == 0) break;
      out.append(probe, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      if (got < max_bytes) out.resize(std::min(max_bytes, got + 65536));
      continue;
    }
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(got);
  return true;
}
