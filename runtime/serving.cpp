#include "runtime/serving.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace vove {

namespace {

constexpr size_t kChunk = 16384;

bool public_ipv4(uint32_t host_order) {
  uint32_t a = host_order >> 24;
  uint32_t b = (host_order >> 16) & 0xFF;
  if (a >= 224) return false;                        // multicast, reserved, broadcast
  if (a == 127 || a == 0 || a == 10) return false;   // loopback, "this network", private
  if (a == 169 && b == 254) return false;            // link-local
  if (a == 172 && (b & 0xF0) == 16) return false;    // 172.16.0.0/12
  if (a == 192 && b == 168) return false;            // private
  if (a == 100 && (b & 0xC0) == 64) return false;    // carrier-grade NAT 100.64.0.0/10
  if (a == 198 && (b & 0xFE) == 18) return false;    // benchmarking 198.18.0.0/15
  return true;
}

uint32_t ipv4_at(const unsigned char* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void unlink_waiting(ConnCap& cap, CapSlot& s) {
  if (!s.waiting) return;
  if (s.prev) {
    s.prev->next = s.next;
  } else {
    cap.oldest = s.next;
  }
  if (s.next) {
    s.next->prev = s.prev;
  } else {
    cap.newest = s.prev;
  }
  s.prev = s.next = nullptr;
  s.waiting = false;
  --cap.waiting;
}

void unlink_held(ConnCap& cap, CapSlot& s) {
  if (!s.held) return;
  if (s.held_prev) {
    s.held_prev->held_next = s.held_next;
  } else {
    cap.first_held = s.held_next;
  }
  if (s.held_next) {
    s.held_next->held_prev = s.held_prev;
  } else {
    cap.last_held = s.held_prev;
  }
  s.held_prev = s.held_next = nullptr;
  s.held = false;
}

bool pushable(const ConnCap& cap, const CapSlot& s) { return s.waiting || cap.push_busy; }

// The oldest connection that may be pushed out, of one peer when peer is not
// null; the number of that peer's held places in *same.
CapSlot* oldest_pushable(const ConnCap& cap, const std::string_view* peer, int* same) {
  if (!peer) {
    if (!cap.push_busy) return cap.oldest;
    for (CapSlot* s = cap.first_held; s; s = s->held_next)
      if (pushable(cap, *s)) return s;
    return nullptr;
  }
  CapSlot* found = nullptr;
  for (CapSlot* s = cap.first_held; s; s = s->held_next) {
    if (s->peer != *peer) continue;
    ++*same;
    if (!found && pushable(cap, *s)) found = s;
  }
  return found;
}

}  // namespace

bool local_host_name(std::string_view host) {
  // ":" and 1 to 5 digits, or nothing.
  auto port_ok = [](std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || !port_ok(host.substr(close + 1))) return false;
    const std::string inner(host.substr(1, close - 1));
    in6_addr a6{};
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1;
  }
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!port_ok(host.substr(colon))) return false;
    host = host.substr(0, colon);
  }
  std::string name(host);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  in_addr a4{};
  if (inet_pton(AF_INET, name.c_str(), &a4) == 1) return true;
  if (name == "localhost") return true;
  constexpr std::string_view kSuffix = ".localhost";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix) || name.front() == '.') return false;
  for (char c : name)
    if (!ascii_alnum(c) && c != '-' && c != '.') return false;
  return true;
}

bool public_address(const struct sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    return public_ipv4(ntohl(in4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* b = in6->sin6_addr.s6_addr;
    static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, mapped_prefix, 12) == 0) return public_ipv4(ipv4_at(b + 12));
    // The IPv4-translated form ::ffff:0:a.b.c.d, which a stateless
    // translator turns into a.b.c.d.
    static constexpr unsigned char translated_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    if (std::memcmp(b, translated_prefix, 12) == 0) return public_ipv4(ipv4_at(b + 12));
    // An address that carries an IPv4 one on to a gateway is judged by that
    // IPv4 address, which is where the packets end: NAT64's well-known prefix
    // (the IPv4 address in the last 32 bits) and 6to4 (the IPv4 address
    // after the first 16 bits). NAT64's local-use prefix is judged the same
    // way in its /96 form; a longer one places the IPv4 address where its
    // translator alone knows, so it is refused.
    static constexpr unsigned char nat64_prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, nat64_prefix, 12) == 0) return public_ipv4(ipv4_at(b + 12));
    if (std::memcmp(b, nat64_prefix, 4) == 0 && b[4] == 0 && b[5] == 1)
      return std::memcmp(b + 6, nat64_prefix + 6, 6) == 0 && public_ipv4(ipv4_at(b + 12));
    if (b[0] == 0x20 && b[1] == 0x02) return public_ipv4(ipv4_at(b + 2));
    // Teredo 2001::/32 goes by UDP to its server's IPv4 address (the next
    // 32 bits) and to its client's (the last 32, inverted): both must be
    // public.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0)
      return public_ipv4(ipv4_at(b + 4)) && public_ipv4(~ipv4_at(b + 12));
    // ::/96 holds :: and ::1 and the old IPv4-compatible form, which some
    // stacks still send to the IPv4 address inside: none is a public host.
    static constexpr unsigned char zero_prefix[12] = {};
    if (std::memcmp(b, zero_prefix, 12) == 0) return false;
    if (b[0] == 0xFC || b[0] == 0xFD) return false;             // unique local fc00::/7
    if (b[0] == 0xFF) return false;                             // multicast
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;    // link-local fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;    // site-local fec0::/10
    return true;
  }
  return false;
}

Recv recv_by(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline, long long idle_ms) {
  const size_t old = buf.size();
  buf.resize(old + kChunk);
  const auto idle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_ms);
  Recv why = Recv::ended;
  for (;;) {
    const ssize_t n = recv(fd, buf.data() + old, kChunk, MSG_DONTWAIT);
    if (n > 0) {
      buf.resize(old + static_cast<size_t>(n));
      return Recv::got;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      why = Recv::late;
      break;
    }
    if (now >= idle_until) {
      why = Recv::idle;
      break;
    }
    const auto until = deadline < idle_until ? deadline : idle_until;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left > 1000000 ? 1000000 : left) + 1);
    if (r < 0 && errno != EINTR) break;
  }
  buf.resize(old);
  return why;
}

Sent send_paced(int fd, const char* data, size_t size, SendPace& pace) {
  using clock = std::chrono::steady_clock;
  // A peer that has everything sent so far is behind in nothing: the
  // time the response spent with nothing to send (a stream between its
  // events, a run that prints now and then) is not its to make up.
  int queued = -1;
  if (pace.since == clock::time_point{} || (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0)) {
    pace.since = clock::now();
    pace.sent = 0;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      pace.sent += static_cast<size_t>(n);
      if (pace.sent >= pace.floor) {
        pace.since = clock::now();
        pace.sent = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Sent::ended;
    const auto now = clock::now();
    const auto until = pace.since + pace.window;
    if (now >= until) return Sent::slow;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left > 1000000 ? 1000000 : left) + 1) < 0 && errno != EINTR) return Sent::ended;
  }
  return Sent::all;
}

bool cap_admit(ConnCap& cap, CapSlot& slot, int fd, std::string_view peer) {
  CapSlot* victim = nullptr;
  if (cap.per_peer > 0 && !peer.empty()) {
    int same = 0;
    CapSlot* theirs = oldest_pushable(cap, &peer, &same);
    if (same >= cap.per_peer) {
      // One sender may not take every place: it makes room among its own.
      if (!theirs) return false;
      victim = theirs;
    }
  }
  if (!victim && cap.live >= cap.cap) {
    // Without push_busy, every live connection may have its whole request
    // (downloads, streams, long runs): none may be cut for a newcomer.
    victim = oldest_pushable(cap, nullptr, nullptr);
    if (!victim) return false;
  }
  if (victim) {
    unlink_waiting(cap, *victim);
    unlink_held(cap, *victim);
    victim->pushed_out = true;
    shutdown(victim->fd, SHUT_RDWR);
  }
  slot.fd = fd;
  slot.peer.assign(peer.data(), peer.size());
  slot.pushed_out = false;
  slot.waiting = true;
  slot.prev = cap.newest;
  slot.next = nullptr;
  if (cap.newest) {
    cap.newest->next = &slot;
  } else {
    cap.oldest = &slot;
  }
  cap.newest = &slot;
  slot.held = true;
  slot.held_prev = cap.last_held;
  slot.held_next = nullptr;
  if (cap.last_held) {
    cap.last_held->held_next = &slot;
  } else {
    cap.first_held = &slot;
  }
  cap.last_held = &slot;
  ++cap.waiting;
  ++cap.live;
  return true;
}

bool cap_has_room(const ConnCap& cap) {
  return cap.live < cap.cap || oldest_pushable(cap, nullptr, nullptr) != nullptr;
}

void cap_request_read(ConnCap& cap, CapSlot& slot) { unlink_waiting(cap, slot); }

void cap_release(ConnCap& cap, CapSlot& slot) {
  unlink_waiting(cap, slot);
  unlink_held(cap, slot);
  --cap.live;
  slot.fd = -1;
}

}  // namespace vove
