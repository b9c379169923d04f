// What every HTTP listener of the process shares, the server's and the
// preview tool's alike: the rule for the names a request may address, reading
// a request against a deadline, and a cap on live connections that pushes out
// the one that has waited longest for its request.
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

// One connection under a ConnCap, on its waiting list while it still reads its
// request.
struct CapSlot {
  int fd = -1;
  bool waiting = false;
  bool pushed_out = false;  // shut down to make room for a newcomer
  CapSlot* prev = nullptr;
  CapSlot* next = nullptr;
};

// The live connections of one listener, at most `cap` of them. The caller
// serialises every call on one ConnCap under a mutex of its own.
struct ConnCap {
  int cap = 1;
  int live = 0;     // admitted and not yet released, pushed-out ones included
  int waiting = 0;  // of those, still reading their request
  CapSlot* oldest = nullptr;  // the waiting ones, oldest first
  CapSlot* newest = nullptr;
};

// Admits fd in slot. At the cap, the connection that has waited longest for
// its request is shut down (both ways, which wakes its reader; its owner still
// closes it and releases its slot); when every live connection has its whole
// request, nothing is admitted and the result is false: the caller closes fd.
bool cap_admit(ConnCap& cap, CapSlot& slot, int fd);
// The request has been read (or reading it has ended): never pushed out from
// now on. Called before the descriptor is closed, so a later push never shuts
// down a number the system has handed out again.
void cap_request_read(ConnCap& cap, CapSlot& slot);
// The connection is over: its place is free.
void cap_release(ConnCap& cap, CapSlot& slot);

}  // namespace vove
