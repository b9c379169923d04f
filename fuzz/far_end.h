// The far end of a socket pair or pipe that a reader under test writes its
// answers to (the browser of a chat stream, the child of an MCP connection).
// A thread of its own reads everything as it comes, so a writer never waits
// for room; take() returns what was written since the last take(). Made once
// per process and never destroyed: the thread outlives every input.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

class FarEnd {
 public:
  // A socket pair when `socket` is true, else a pipe.
  explicit FarEnd(bool socket) {
    int fds[2];
    bool made = socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 : pipe2(fds, O_CLOEXEC) == 0;
    if (!made) {
      std::perror("far end");
      std::abort();
    }
    read_fd_ = socket ? fds[1] : fds[0];
    write_fd_ = socket ? fds[0] : fds[1];
    std::thread([this] { drain(); }).detach();
  }

  // The descriptor the code under test writes to.
  int fd() const { return write_fd_; }

  // Everything written since the last call. The writers never write a NUL
  // byte of their own (their answers are JSON text), so a marker of NUL
  // bytes tells where this round ends.
  std::string take() {
    static const char kMark[] = "\0\0far-end\0\0";
    const std::string mark(kMark, sizeof kMark - 1);
    size_t off = 0;
    while (off < mark.size()) {
      ssize_t n = write(write_fd_, mark.data() + off, mark.size() - off);
      if (n <= 0) {
        std::perror("far end marker");
        std::abort();
      }
      off += static_cast<size_t>(n);
    }
    std::unique_lock<std::mutex> lock(mu_);
    bool seen = cv_.wait_for(lock, std::chrono::seconds(15), [&] {
      return got_.size() >= mark.size() && got_.compare(got_.size() - mark.size(), mark.size(), mark) == 0;
    });
    if (!seen) {
      std::fprintf(stderr, "far end: the marker did not come back\n");
      std::abort();
    }
    std::string out = got_.substr(0, got_.size() - mark.size());
    got_.clear();
    return out;
  }

 private:
  void drain() {
    char buf[65536];
    for (;;) {
      ssize_t n = read(read_fd_, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      got_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }

  int read_fd_ = -1, write_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string got_;
};

// Chunk plans: the first byte of an input says how many of the next bytes
// (0 to 31) choose the chunk lengths (1 to 256 each, used in turn); the rest
// is the payload. With none, the payload goes byte by byte (longer payloads
// in pieces of 61 bytes, to stay fast).
struct Plan {
  std::string payload;
  std::string lengths;
  // Each chosen length is multiplied by this (a reader fed megabytes meets
  // them in reads of real transfer sizes).
  size_t scale = 1;

  static Plan of(const uint8_t* data, size_t size) {
    Plan p;
    if (size == 0) return p;
    size_t k = data[0] % 32;
    if (k > size - 1) k = size - 1;
    p.lengths.assign(reinterpret_cast<const char*>(data) + 1, k);
    p.payload.assign(reinterpret_cast<const char*>(data) + 1 + k, size - 1 - k);
    return p;
  }

  // Calls feed(pointer, length) with consecutive chunks of the payload, all
  // of it in one when `whole`; stops early when feed returns false.
  template <class Feed>
  void run(bool whole, Feed&& feed) const {
    const size_t n = payload.size();
    size_t at = 0, i = 0;
    while (at < n) {
      size_t len = n - at;
      if (!whole) {
        if (!lengths.empty()) len = (1 + static_cast<unsigned char>(lengths[i++ % lengths.size()])) * scale;
        else len = n <= 16384 ? 1 : 61;
        if (len > n - at) len = n - at;
      }
      if (!feed(payload.data() + at, len)) return;
      at += len;
    }
  }
};

// Inputs at a reader's real sizes: a first byte with its top three bits set
// (its lowest two choose the size: 1 MiB, 4 MiB, 16 MiB, or `cap` + 1 bytes,
// past the reader's limit) is followed by a prefix, a NUL and a unit; the
// payload is the prefix, then the unit over and over up to that size, fed
// as the readers read a pipe: in reads of 64 KiB (run_reads). False, payload
// untouched, for every other input.
inline bool grown_payload(const uint8_t* data, size_t size, size_t cap, std::string& payload) {
  if (size < 2 || (data[0] & 0xE0) != 0xE0) return false;
  const size_t sizes[] = {size_t{1} << 20, size_t{4} << 20, size_t{16} << 20, cap + 1};
  const size_t want = sizes[data[0] & 3];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  std::string unit = nul == std::string::npos ? rest : rest.substr(nul + 1);
  payload = nul == std::string::npos ? std::string() : rest.substr(0, nul);
  if (unit.empty()) unit = "\n";
  payload.reserve(want + unit.size());
  while (payload.size() < want) payload += unit;
  return true;
}

template <class Feed>
void run_reads(const std::string& payload, Feed&& feed) {
  constexpr size_t kRead = 65536;
  for (size_t at = 0; at < payload.size(); at += kRead)
    if (!feed(payload.data() + at, std::min(kRead, payload.size() - at))) return;
}

}  // namespace
