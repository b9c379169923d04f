// Output buffers of terminals and app servers, and the event stream that
// follows one from any offset.
#include <errno.h>
#include <sys/socket.h>

#include <chrono>

#include "runtime/base64.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunkBytes = 65536;
constexpr auto kWait = std::chrono::milliseconds(400);
constexpr auto kPingAfter = std::chrono::seconds(15);

// Whether the client is still there, asked without waiting. Bytes it sent are
// read and dropped: left in place they would hide a later close.
bool peer_open(int sock) {
  char buf[512];
  for (int round = 0; round < 64; ++round) {
    ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  return true;
}

}  // namespace

void OutBuffer::append(const char* bytes, size_t n) {
  std::lock_guard<std::mutex> lock(mutex);
  data.append(bytes, n);
  if (data.size() > kOutBufferKeep) {
    size_t drop = data.size() - kOutBufferKeep;
    data.erase(0, drop);
    base += drop;
  }
  cv.notify_all();
}

void stream_buffer(int sock, OutBuffer& buf, uint64_t from, std::atomic<int64_t>* last_seen) {
  send_sse_head(sock);
  uint64_t cursor = from;
  auto last_ping = Clock::now();
  for (;;) {
    std::string chunk;
    uint64_t next = cursor;
    bool finished = false;
    int code = -1;
    std::string note;
    {
      std::unique_lock<std::mutex> lock(buf.mutex);
      const auto deadline = Clock::now() + kWait;
      buf.cv.wait_until(lock, deadline, [&] { return cursor < buf.base + buf.data.size() || buf.done; });
      // Bytes dropped meanwhile are skipped; the next offset shows the jump.
      if (cursor < buf.base) cursor = buf.base;
      const uint64_t end = buf.base + buf.data.size();
      if (cursor < end) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(end - cursor, kChunkBytes));
        chunk.assign(buf.data, static_cast<size_t>(cursor - buf.base), take);
        next = cursor + take;
      } else {
        next = cursor;
      }
      finished = buf.done && next >= end;
      code = buf.code;
      note = buf.note;
    }
    if (last_seen) last_seen->store(mono_seconds());
    if (!chunk.empty()) {
      Json ev{JsonObject{}};
      ev["d"] = vove::b64::encode(chunk);
      ev["o"] = static_cast<unsigned long long>(next);
      if (!send_sse(sock, ev)) return;
      cursor = next;
      continue;
    }
    if (finished) {
      Json ev{JsonObject{}};
      ev["exit"] = code;
      if (!note.empty()) ev["note"] = note;
      send_sse(sock, ev);
      return;
    }
    if (Clock::now() - last_ping > kPingAfter) {
      if (!send_all(sock, ": ping\n\n")) return;
      last_ping = Clock::now();
    }
    if (!peer_open(sock)) return;
  }
}
