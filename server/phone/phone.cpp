// The phone store: settings and paired phones in .zolva_phone.json, the
// pairing code, the addresses phones can reach us under, and the state object
// of the computer's settings screen.
#include "server/phone/phone.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>

#include "server/auth/auth.h"
#include "server/base/base.h"

// Holds the phone settings and paired devices in memory, stores them in a private file, starts the
// listener and describes it all as JSON. Functions ending in _locked use g_phone without locking
// it, so their caller must hold g_phone_mu. phone_load_locked has to run before the others, or a
// save would replace the stored devices with an empty list. After a change of settings,
// phone_apply_locked raises g_phone_gen and gives the new number to the listener thread it starts.
PhoneState g_phone;
std::mutex g_phone_mu;
std::atomic<int32_t> g_phone_gen{0};

namespace {

constexpr size_t kMaxLinkAddresses = 3;
constexpr size_t kMaxNameBytes = 60;
constexpr const char* kPhoneFile = ".zolva_phone.json";
// Ten phones take a few kilobytes; a larger file is not ours and reads as
// missing.
constexpr size_t kMaxPhoneFile = 1 << 20;
constexpr const char* kDefaultPairPage = "https://zolva.ai/pair";

// Takes a wide type so that a parsed number is checked before it is narrowed to int. Ports below
// 1024 are refused, as they usually need special rights.
bool port_ok(long long p) { return p >= 1024 && p <= 65535; }

// A JSON number as a port, when it is one. Out-of-range doubles are refused
// before the conversion, which would otherwise be undefined.
std::optional<int> json_port(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  double d = std::trunc(v->as_number());
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // fraction is already gone: 8080.9 gives 8080.
  if (!(d >= 1024 && d <= 65535)) return std::nullopt;
  return static_cast<int>(d);
}

// A stored time. This server writes only times since the epoch, below 2^53
// (where doubles stop holding every millisecond); any other number is
// damaged and reads as a missing one, so no use of it can overflow.
int64_t json_time(const Json* v) {
  if (!v || !v->is_number()) return 0;
  double d = std::trunc(v->as_number());
  if (!(d >= 0 && d <= 9007199254740992.0)) return 0;
  return static_cast<int64_t>(d);
}

bool in_net(uint32_t addr, uint32_t net, int bits) {
  // Shifting a 32-bit value by 32 is undefined, hence the special case. For 12 bits the mask is
  // 0xFFF00000, so 0xAC140102 reduces to 0xAC100000 and lies in that network.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (addr & mask) == (net & mask);
}

}  // namespace

// Expects host byte order, so addresses from socket calls go through ntohl first.
bool phone_lan_address(uint32_t a) {
  return in_net(a, 0x0A000000u, 8) ||   // 10.0.0.0/8
         in_net(a, 0xAC100000u, 12) ||  // 172.16.0.0/12
         in_net(a, 0xC0A80000u, 16) ||  // 192.168.0.0/16
         in_net(a, 0xA9FE0000u, 16) ||  // 169.254.0.0/16
         in_net(a, 0x64400000u, 10);    // 100.64.0.0/10
}

// Loopback is accepted as a peer but never offered as an address, since on a phone it would mean
// the phone itself.
bool phone_peer_allowed(uint32_t a) { return phone_lan_address(a) || in_net(a, 0x7F000000u, 8); }

std::string phone_dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::string phone_code_from_bytes(const unsigned char bytes[8]) {
  unsigned long long v = 0;
  // Reads the bytes as one big-endian number and keeps its last eight decimal digits, zeros in
  // front included. Six zero bytes followed by 1 and 2 make 258, so the code is 00000258.
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08llu", v % 100000000ULL);
  return buf;
}

std::string phone_new_code() {
  unsigned char bytes[8];
  random_bytes(bytes, sizeof bytes);
  return phone_code_from_bytes(bytes);
}

std::string phone_clean_name(const std::string& raw) {
  std::string name;
  for (char c : trim(raw)) {
    // Without the unsigned value, UTF-8 bytes could compare as negative and be dropped as control
    // characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    name += c;
  }
  if (name.empty()) return "Phone";
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return name;
}

std::string phone_pair_page() {
  const char* v = getenv("ZOLVA_PHONE_PAIR_URL");
  // A variable that is set but empty counts as unset.
  return v && *v ? v : kDefaultPairPage;
}

std::string phone_pair_params(const std::string& code, const std::string& computer,
                              const std::vector<uint32_t>& addresses, int port) {
  std::string p = "c=" + code + "&n=" + url_escape(computer);
  // Only the first addresses fit in the link, so the order from phone_addresses decides which ones
  // a phone gets to try.
  for (size_t i = 0; i < addresses.size() && i < kMaxLinkAddresses; ++i)
    p += "&u=" + url_escape("http://" + phone_dotted(addresses[i]) + ":" + std::to_string(port));
  return p;
}

std::string phone_computer_name() {
  char buf[256] = {0};
  // One byte less than the buffer is offered, because a name cut short may come back without its
  // ending zero.
  if (gethostname(buf, 255) != 0 || buf[0] == 0) return "Computer";
  buf[255] = 0;
  std::string name = buf;
  size_t dot = name.find('.');
  // Turns desk.home.lan into desk; a name that starts with a dot stays whole, since cutting it
  // would leave nothing.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return name;
}

std::optional<uint32_t> phone_route_ip(const char* ipv4) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  if (inet_pton(AF_INET, ipv4, &to.sin_addr) != 1) return std::nullopt;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  // Connecting a datagram socket only asks the routing table; nothing is sent.
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  int rc = getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
  // Closed before the result is checked, so neither outcome leaks the descriptor.
  close(s);
  if (rc != 0) return std::nullopt;
  return ntohl(local.sin_addr.s_addr);
}

std::vector<uint32_t> phone_addresses() {
  std::vector<uint32_t> list;
  // Filters out addresses a phone on the local network could not use and keeps the first of any
  // duplicates.
  auto offer = [&list](uint32_t a) {
    if (!phone_lan_address(a)) return;
    for (uint32_t have : list)
      if (have == a) return;
    list.push_back(a);
  };
  // The addresses the system would really send from are offered before the interface scan, so they
  // lead the list.
  for (const char* probe : {"8.8.8.8", "192.168.1.1", "100.100.100.100"})
    if (auto a = phone_route_ip(probe)) offer(*a);
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr, which must be tested before its
      // family is read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      offer(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(ifs);
  }
  return list;
}

void phone_load_locked() {
  PhoneState& p = g_phone;
  if (p.loaded) return;
  // Set before reading, so a missing or damaged file leaves the defaults in place and is not read
  // again on each call.
  p.loaded = true;
  if (const char* env = getenv("ZOLVA_PHONE_PORT"); env && *env) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(env, &end, 10);
    // Refuses text without leading digits, values that overflow and ports out of range. A valid
    // port in the stored file still replaces this one below.
    if (end != env && errno == 0 && port_ok(v)) p.port = static_cast<int>(v);
  }
  std::optional<std::string> text = read_small(data_path(kPhoneFile), kMaxPhoneFile);
  if (!text) return;
  const std::optional<Json> doc = try_parse_json(*text);
  if (!doc) return;
  const Json* en = doc->get("enabled");
  // Only a literal true switches access on; a missing or odd value means off.
  p.enabled = en && en->is_bool() && en->as_bool();
  if (auto port = json_port(doc->get("port"))) p.port = *port;
  const Json* devs = doc->get("devices");
  if (devs && devs->is_array()) {
    for (const Json& d : devs->as_array()) {
      PhoneDevice dev;
      dev.id = get_string(d, "id", "");
      dev.name = get_string(d, "name", "");
      dev.hash = get_string(d, "hash", "");
      dev.created = json_time(d.get("created"));
      dev.last_seen = json_time(d.get("last_seen"));
      // Drops damaged entries one by one, so a bad device does not cost the others their pairing.
      if (dev.id.size() >= 8 && dev.hash.size() == 64) p.devices.push_back(std::move(dev));
    }
  }
}

// Writes the same keys that the loader reads. The pairing code is left out, so it does not survive
// a restart. On failure the change stays in memory and only the return value and the log tell of
// it.
bool phone_save_locked() {
  const PhoneState& p = g_phone;
  Json devices{JsonArray{}};
  for (const PhoneDevice& d : p.devices) {
    Json o;
    o["id"] = d.id;
    o["name"] = d.name;
    o["hash"] = d.hash;
    o["created"] = d.created;
    o["last_seen"] = d.last_seen;
    devices.push_back(std::move(o));
  }
  Json root;
  root["enabled"] = p.enabled;
  root["port"] = p.port;
  root["devices"] = std::move(devices);
  if (write_file_private(data_path(kPhoneFile), dump_json(root) + "\n")) return true;
  std::fprintf(stderr, "Phone access: could not save %s.\n", kPhoneFile);
  return false;
}

void phone_apply_locked() {
  PhoneState& p = g_phone;
  int gen = ++g_phone_gen;
  p.listening = false;
  p.error.clear();
  if (p.enabled) {
    int port = p.port;
    try {
      // Both values are captured by copy, so the thread need not read g_phone to learn them.
      // Starting a thread can throw, and the error is then kept for the settings screen.
      std::thread([gen, port] { phone_listen(gen, port); }).detach();
    } catch (const std::exception&) {
      p.error = "Could not start the phone listener.";
      std::fprintf(stderr, "Phone access: %s\n", p.error.c_str());
    }
  } else {
    // Switching access off also ends a pairing in progress, so its code cannot come back to life
    // when access is switched on again.
    p.code.clear();
    p.code_expiry = 0;
  }
}

Json phone_state_json_locked() {
  const PhoneState& p = g_phone;
  const std::string computer = phone_computer_name();
  const std::vector<uint32_t> addrs = phone_addresses();
  Json o;
  o["available"] = !phone_feature_off();
  o["enabled"] = p.enabled;
  o["listening"] = p.listening;
  o["port"] = p.port;
  if (!p.error.empty()) o["error"] = p.error;
  o["computer"] = computer;
  Json urls{JsonArray{}};
  for (uint32_t a : addrs) urls.push_back("http://" + phone_dotted(a) + ":" + std::to_string(p.port));
  o["urls"] = std::move(urls);
  Json devices{JsonArray{}};
  for (const PhoneDevice& d : p.devices) {
    // The stored hash is deliberately absent from this object.
    Json dj;
    dj["id"] = d.id;
    dj["name"] = d.name;
    dj["created"] = d.created;
    dj["last_seen"] = d.last_seen;
    devices.push_back(std::move(dj));
  }
  o["devices"] = std::move(devices);
  const int64_t now = now_ms();
  // A code is shown only while it can be used: it exists, has not expired and the listener is up.
  if (!p.code.empty() && now < p.code_expiry && p.listening) {
    const std::string params = phone_pair_params(p.code, computer, addrs, p.port);
    // Browsers do not send the part after the # to the server, so the pairing code stays out of
    // the request for the page.
    const std::string link = phone_pair_page() + "#" + params;
    QrSvg qr = qr_svg(link);
    Json rows{JsonArray{}};
    for (std::string& r : qr.rows) rows.push_back(std::move(r));
    Json& pairing = o["pairing"];
    pairing["code"] = p.code;
    // Whole seconds, rounded down: 1999 ms left shows as 1.
    pairing["expires_in"] = (p.code_expiry - now) / 1000;
    pairing["link"] = link;
    pairing["app_link"] = "zadavuv://pair?" + params;
    pairing["qr"]["svg"] = std::move(qr.svg);
    pairing["qr"]["rows"] = std::move(rows);
  }
  return o;
}
