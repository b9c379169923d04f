// Phone remote: the phone store (settings, paired phones, pairing code), the
// second listener that phones on the local network connect to, the gate that
// decides what a phone may do, and the settings routes of the computer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/auth/auth.h"
#include "server/http/http.h"

struct Json;

struct PhoneDevice {
  std::string id;    // 12 lower-case hex characters when made by pairing
  std::string name;  // at most 60 bytes
  std::string hash;  // sha256_hex of the phone's token; the token is never kept
  int64_t created = 0;    // ms since the epoch
  int64_t last_seen = 0;  // ms since the epoch
};

struct PhoneState {
  bool loaded = false;
  bool enabled = false;    // stored
  bool listening = false;  // the current generation's socket listens
  int port = 4174;         // stored
  std::string error;       // last failure of the current listener
  std::vector<PhoneDevice> devices;  // stored, in pairing order
  std::string code;          // active pairing code (8 digits) or empty
  int64_t code_expiry = 0;   // ms since the epoch, 0 = none
  // Wrong codes against the current code, per sender address; cleared with
  // every new code. A sender past its share may not try this code again,
  // while the code stays good for everyone else.
  std::map<std::string, int> wrong_tries;
  PeerFailures wrong_times;  // wrong codes of the last 10 minutes per sender, any code
  int64_t last_seen_saved = 0;       // when last-seen times last reached the file
};

extern PhoneState g_phone;
extern std::mutex g_phone_mu;
// Listener generation: a listener thread runs only while this equals its own.
extern std::atomic<int32_t> g_phone_gen;

// --- store (caller holds g_phone_mu for every *_locked function) ---
void phone_load_locked();
// Writes the stored part (enabled, port, devices) whole; false when the disk
// refused, the file then holding what it held before.
bool phone_save_locked();
void phone_apply_locked();
Json phone_state_json_locked();

std::string phone_computer_name();
std::vector<uint32_t> phone_addresses();                   // host byte order
std::optional<uint32_t> phone_route_ip(const char* ipv4);  // host byte order

// --- listener and gate ---
bool phone_feature_off();
void phone_boot();
void phone_listen(int generation, int port);
bool phone_remote_gate(int sock, const HttpRequest& request);
bool phone_token_ok(const HttpRequest& request);
PhoneDevice* phone_device_locked(const HttpRequest& request);

// --- the computer's settings routes ("/api/phone" and below) ---
void handle_phone_api(int sock, const HttpRequest& request);

// --- pieces with no shared state, used above and by the tests ---

// Whether an IPv4 peer (host byte order) may use the phone listener: private,
// link-local, carrier-grade-NAT and loopback ranges.
bool phone_peer_allowed(uint32_t addr);
// Whether an address is one to show phones: the ranges above without loopback.
bool phone_lan_address(uint32_t addr);
std::string phone_dotted(uint32_t addr);
// Eight random bytes read big-endian, modulo 10^8, as 8 digits with leading zeros.
std::string phone_code_from_bytes(const unsigned char bytes[8]);
std::string phone_new_code();
// A phone's chosen name: trimmed, control bytes removed, "Phone" when empty,
// at most 60 bytes.
std::string phone_clean_name(const std::string& raw);
// The fragment/query parameters of a pairing link: "c", "n" and up to three "u".
std::string phone_pair_params(const std::string& code, const std::string& computer,
                              const std::vector<uint32_t>& addresses, int port);
// The web page that reads the pairing parameters from the link's fragment.
std::string phone_pair_page();

struct QrSvg {
  std::string svg;
  std::vector<std::string> rows;  // '1' dark, '0' light, one string per row
};
QrSvg qr_svg(const std::string& text);
