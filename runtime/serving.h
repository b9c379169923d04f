// What every HTTP listener of the process shares, the server's and the
// preview tool's alike: the rule for the names a request may address, reading
// a request against a deadline, sending a response at a floor of pace, and a
// cap on live connections (in all and per peer address) that pushes out the
// one that has waited longest for its request, or held its place longest.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

struct sockaddr;

namespace vove {

// Whether a Host header names this computer in a way no foreign web page can:
// an IPv4 or IPv6 literal (the latter in brackets), "localhost" or a name
// under ".localhost", each with or without ":port". Any other name may be a
// page's own that it made resolve to this computer (DNS rebinding), so its
// requests are refused.
bool local_host_name(std::string_view host);

// Whether a fetch that must not reach this computer or its network may
// contact an IPv4 or IPv6 socket address. False for loopback, "this network",
// private, link-local, carrier-grade NAT, benchmarking, multicast, reserved
// and broadcast IPv4; for the IPv6 forms that carry an IPv4 address (mapped,
// NAT64 64:ff9b::/96 and 64:ff9b:1::/48, 6to4 2002::/16) as for that address
// (a local-use NAT64 address not in the /96 form is refused);
// for the whole of ::/96 (::, ::1, IPv4-compatible), unique-local, link-local,
// site-local and multicast IPv6; for null and for any other family.
bool public_address(const struct sockaddr* address);

// Receives one piece of at most 16 KiB onto the end of buf against a deadline
// instead of the socket's time-out, which each byte would restart: a client
// sending one byte every few seconds would otherwise hold its connection for
// as long as it likes. `idle` when nothing came for idle_ms, `late` at the
// deadline, `ended` at the end of input or an error (a pushed-out
// connection's included).
enum class Recv { got, ended, idle, late };
Recv recv_by(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline, long long idle_ms);

// Sends all of data unless the peer goes away or takes it too slowly: at
// least `floor` bytes must leave in every `window` of the response, however
// they are split between calls. A send time-out restarts with every byte the
// peer takes, so a reader taking 4 KiB every few seconds would otherwise hold
// its connection for as long as it likes. One SendPace per response; its
// first window starts at its first send, and a window starts afresh at any
// send that finds nothing sent before still queued for the peer, so a
// response that has little to say for a while (an event stream) is not cut
// for that.
struct SendPace {
  std::chrono::milliseconds window{10000};
  size_t floor = 65536;
  std::chrono::steady_clock::time_point since{};
  size_t sent = 0;  // within the current window
};
// `all` when everything was taken, `ended` when the peer went away (a
// pushed-out connection's included), `slow` below the floor.
enum class Sent { all, ended, slow };
Sent send_paced(int fd, const char* data, size_t size, SendPace& pace);

// One connection under a ConnCap: on the list of held places from admission
// to release (or push-out), and on the waiting list while it still reads its
// request.
struct CapSlot {
  int fd = -1;
  std::string peer;  // the peer's address; "" counts under no peer
  bool waiting = false;
  bool held = false;
  bool pushed_out = false;  // shut down to make room for a newcomer
  CapSlot* prev = nullptr;
  CapSlot* next = nullptr;
  CapSlot* held_prev = nullptr;
  CapSlot* held_next = nullptr;
};

// The live connections of one listener, at most `cap` of them and, when
// per_peer is above 0, at most per_peer from one peer address. The caller
// serialises every call on one ConnCap under a mutex of its own.
struct ConnCap {
  int cap = 1;
  int per_peer = 0;
  // Whether a connection past its request may be pushed out too (every
  // listener of the process: each response may be asked for again, and one
  // sent slowly enough to hold its place is held above the floor of pace).
  // Without it only those still reading their request are.
  bool push_busy = false;
  int live = 0;     // admitted and not yet released, pushed-out ones included
  int waiting = 0;  // of those, still reading their request
  CapSlot* oldest = nullptr;  // the waiting ones, oldest first
  CapSlot* newest = nullptr;
  CapSlot* first_held = nullptr;  // the held places, in the order admitted
  CapSlot* last_held = nullptr;
};

// Admits fd from peer in slot. At the peer's cap, the oldest of that peer's
// connections that may be pushed out is shut down (both ways, which wakes its
// reader or sender; its owner still closes it and releases its slot); else at
// the cap, the oldest of all that may be. When none may, nothing is admitted
// and the result is false: the caller closes fd.
bool cap_admit(ConnCap& cap, CapSlot& slot, int fd, std::string_view peer = {});
// Whether a newcomer from a peer under its own cap would be admitted now.
bool cap_has_room(const ConnCap& cap);
// The request has been read (or reading it has ended): without push_busy,
// never pushed out from now on. Called before the descriptor is closed, so a
// later push never shuts down a number the system has handed out again; with
// push_busy, release the slot before closing for the same reason.
void cap_request_read(ConnCap& cap, CapSlot& slot);
// The connection is over: its place is free.
void cap_release(ConnCap& cap, CapSlot& slot);

}  // namespace vove
