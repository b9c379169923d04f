// Fuzzes the server where its bytes come in: the request reader, the first
// dispatch, the gates and every route a caller reaches before signing in (the
// sign-in routes, the phone gate and pairing), through handle_client on real
// connected sockets.
//
// The input is a state byte, then one or more connections separated by
// "~~NEXT~~" (at most eight), each a peer byte followed by the bytes that peer
// sends. The server reads one request per connection; the harness writes
// everything, shuts its write side and reads the answer until the server
// closes.
//
// State byte (the stored state the input starts from, rebuilt for every input
// so that a finding reproduces alone):
//   bit 0  a password is stored ("secret1", one PBKDF2 round, so signing in
//          with it is quick)
//   bit 1  phone access is on, its listener counted as listening, and the
//          pairing code 12345678 is active
//   bit 2  ten phones are paired already (tokens nobody can present)
//   bit 3  the first connection's head is padded to just below the header
//          limit (a header line inserted after its first line)
//   bit 4  both kinds of peer have just given ten wrong passwords and ten
//          wrong pairing codes (both throttles hold)
//   bit 5  both kinds of peer have tried four wrong codes against this code
//   bit 6  the pairing code has run out
//   bit 7  while phone access is off (bit 1 clear), a phone whose token is
//          "feed" 16 times is paired: it may sign itself out, and its token
//          opens nothing else
// Peer byte:
//   bit 0  0: a socket pair, a peer without an address (not this computer's
//          loopback, as a computer on the network); 1: TCP from 127.0.0.1
//   bit 1  the connection came in on the phone listener
//   bit 2  not a connection: the bytes that follow replace a stored file
//          before any connection runs (bits 3 and 4 pick it: 0 the password
//          record, 1 the session table, 2 the phone settings, 3 the password
//          record again), so the routes also start from damaged states
//
// What must hold for every input: each connection gets exactly one whole
// HTTP/1.1 answer (status line with its reason phrase, a Content-Length the
// body matches, nothing after it), no handler fails with an exception, and
// nothing an unsigned caller must not do happens: no cookie from the phone
// listener, no phone setting changed, no phone listener started, no paired
// phone removed, no password replaced, no password created from elsewhere
// than this computer, no other file written.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/phone/phone.h"

namespace {

constexpr char kNext[] = "~~NEXT~~";
constexpr size_t kMaxConnections = 8;
constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kPadBytes = 63900;
constexpr int kAnswerMs = 10000;
// A request up to this size is queued whole before the server reads it; its
// answer, however it echoes the request, stays far below kSocketBuffer.
constexpr size_t kInlineBytes = 16384;
constexpr int kSocketBuffer = 1 << 20;

constexpr uint8_t kStatePassword = 1;
constexpr uint8_t kStatePhone = 2;
constexpr uint8_t kStateTenPhones = 4;
constexpr uint8_t kStatePad = 8;
constexpr uint8_t kStateThrottled = 16;
constexpr uint8_t kStateFourWrong = 32;
constexpr uint8_t kStateCodeOver = 64;
constexpr uint8_t kStateKnownPhone = 128;
constexpr uint8_t kPeerLoopback = 1;
constexpr uint8_t kPeerPhone = 2;
constexpr uint8_t kPeerStoredFile = 4;
const char* const kStoredFiles[] = {".zolva_auth.json", ".zolva_sessions", ".zolva_phone.json", ".zolva_auth.json"};

// What the throttles key the harness's two kinds of peer by.
const char* const kPeerNames[] = {"local", "127.0.0.1"};
const char kPassword[] = "secret1";
const char kSalt[] = "00112233445566778899aabbccddeeff";
const char kCode[] = "12345678";
const char kKnownPhoneToken[] = "feedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeed";
const char kFailed[] = "{\"error\":\"The server could not finish this request.\"}";

[[noreturn]] void fail(const std::string& why, const std::string& detail = "") {
  std::fprintf(stderr, "http fuzz: %s\n", why.c_str());
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.substr(0, 2000).c_str());
  std::abort();
}

struct World {
  std::string dir;          // the data folder
  std::string stored_hash;  // of kPassword with kSalt, one round
  int listener = -1;        // TCP on 127.0.0.1, for the loopback peers
  sockaddr_in address{};
};

void remove_folder(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string full = path + "/" + name;
      struct stat st;
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_folder(full);
      else
        unlink(full.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

World* g_world = nullptr;

void remove_world() {
  if (g_world) remove_folder(g_world->dir);
}

// Made once per process: the data folder, the environment the server reads,
// and the process set-up the server does before it serves.
World& world() {
  static World* w = [] {
    auto* made = new World;
    // On a memory file system when there is one, whatever TMPDIR says: the
    // server syncs every file it writes, and each input rebuilds the folder,
    // which on a disk made up four fifths of an input's time.
    const char* tmp = std::getenv("TMPDIR");
    struct stat shm;
    const char* base = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = std::string(base) + "/zolva-http-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot make the data folder");
    made->dir = pattern;
    g_world = made;
    std::atexit(remove_world);
    setenv("ZOLVA_DATA_DIR", made->dir.c_str(), 1);
    // Password mode, with no preset password, app token or phone switch from
    // whoever started the fuzzer.
    for (const char* name : {"ZOLVA_AUTH", "ZOLVA_PASSWORD", "ZOLVA_APP_TOKEN", "ZOLVA_PHONE", "ZOLVA_ANDROID",
                             "ZOLVA_PHONE_PORT", "ZOLVA_PHONE_PAIR_URL", "ZOLVA_INSTANCE"})
      unsetenv(name);
    std::string missing;
    if (!load_server_libraries(missing)) fail("libraries: " + missing);
    signal(SIGPIPE, SIG_IGN);
    if (zcurl::curl_global_init(zcurl::CURL_GLOBAL_ALL) != zcurl::CURLE_OK) fail("cannot initialise libcurl");
    made->stored_hash = pbkdf2_hex(kPassword, kSalt, 1);

    made->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    made->address.sin_family = AF_INET;
    made->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof made->address;
    if (made->listener < 0 ||
        bind(made->listener, reinterpret_cast<sockaddr*>(&made->address), sizeof made->address) != 0 ||
        listen(made->listener, 16) != 0 ||
        getsockname(made->listener, reinterpret_cast<sockaddr*>(&made->address), &len) != 0)
      fail("cannot listen on 127.0.0.1");
    return made;
  }();
  return *w;
}

std::vector<PhoneDevice> ten_phones() {
  std::vector<PhoneDevice> out;
  for (int i = 0; i < 10; ++i) {
    PhoneDevice d;
    d.id = "0000000000" + std::to_string(10 + i);
    d.name = "Phone " + std::to_string(i);
    // Presented tokens have 32 characters or more: these can never be shown.
    d.hash = sha256_hex("phone-" + std::to_string(i));
    d.created = d.last_seen = 1700000000000 + i;
    out.push_back(d);
  }
  return out;
}

void write_or_fail(const std::string& name, const std::string& text) {
  FILE* f = std::fopen(data_path(name).c_str(), "we");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
    fail("cannot write " + name);
}

// What the stored state held once loaded, for the checks after the input.
struct Loaded {
  std::string hash;
  bool enabled = false;
  int port = 0;
  std::set<std::string> devices;
  bool phone_file = false;  // the input gave the phone settings itself
};

std::set<std::string> device_ids();

// The stored state of this input's state byte, in the files and in memory,
// then the stored files the input gives itself.
Loaded reset_state(uint8_t state, const std::vector<std::pair<uint8_t, std::string>>& files) {
  World& w = world();
  remove_folder(w.dir);
  if (mkdir(w.dir.c_str(), 0700) != 0) fail("cannot make the data folder again");
  if (state & kStatePassword) {
    Json o{JsonObject{}};
    o["hash"] = w.stored_hash;
    o["iter"] = 1;
    o["salt"] = kSalt;
    write_or_fail(".zolva_auth.json", dump_json(o) + "\n");
    // Sessions of tokens too short to be presented, one of them expired.
    write_or_fail(".zolva_sessions", sha256_hex("gone") + " 1000\n" + sha256_hex("kept") + " 99999999999999\n");
  }
  const bool known_phone = (state & kStateKnownPhone) && !(state & kStatePhone);
  if ((state & (kStatePhone | kStateTenPhones)) || known_phone) {
    Json o{JsonObject{}};
    o["enabled"] = (state & kStatePhone) != 0;
    o["port"] = 4174;
    std::vector<PhoneDevice> paired;
    if (state & kStateTenPhones) paired = ten_phones();
    if (known_phone) {
      PhoneDevice d;
      d.id = "feedfeedfeed";
      d.name = "Known";
      d.hash = sha256_hex(kKnownPhoneToken);
      d.created = d.last_seen = 1700000000000;
      paired.push_back(d);
    }
    Json devices{JsonArray{}};
    {
      for (const PhoneDevice& d : paired) {
        Json e{JsonObject{}};
        e["created"] = static_cast<double>(d.created);
        e["hash"] = d.hash;
        e["id"] = d.id;
        e["last_seen"] = static_cast<double>(d.last_seen);
        e["name"] = d.name;
        devices.push_back(e);
      }
    }
    o["devices"] = devices;
    write_or_fail(".zolva_phone.json", dump_json(o) + "\n");
  }
  Loaded loaded;
  for (const auto& [which, bytes] : files) {
    const char* name = kStoredFiles[(which >> 3) & 3];
    write_or_fail(name, bytes);
    if (std::strcmp(name, ".zolva_phone.json") == 0) loaded.phone_file = true;
  }
  const int64_t now = now_ms();
  {
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    g_auth = AuthState{};
    if (state & kStateThrottled)
      for (const char* peer : kPeerNames) g_auth.failures.by_peer[peer] = std::vector<int64_t>(10, now);
  }
  std::lock_guard<std::mutex> lock(g_phone_mu);
  g_phone = PhoneState{};
  // Loaded here rather than by the first request, so that the checks know
  // what a damaged file read as; the server reads each file once either way.
  phone_load_locked();
  if (state & kStatePhone) {
    // As after the computer turned phone access on and made a code; no
    // listener runs, the harness brings the phone connections itself.
    g_phone.enabled = true;
    g_phone.listening = true;
    g_phone.code = kCode;
    g_phone.code_expiry = state & kStateCodeOver ? now : now + 600000;
  }
  for (const char* peer : kPeerNames) {
    if (state & kStateThrottled) g_phone.wrong_times.by_peer[peer] = std::vector<int64_t>(10, now);
    if (state & kStateFourWrong) g_phone.wrong_tries[peer] = 4;
  }
  loaded.enabled = g_phone.enabled;
  loaded.port = g_phone.port;
  loaded.devices = device_ids();
  std::lock_guard<std::mutex> auth_lock(g_auth_mutex);
  auth_load_locked();
  loaded.hash = g_auth.hash;
  return loaded;
}

struct Peer {
  int client = -1, server = -1;
};

// Room for a whole answer (the system caps it at its own maximum), so a
// server that answers on the harness's own thread never waits for it.
void widen(int fd, int option) { setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer); }

Peer connect_peer(bool loopback) {
  Peer p;
  if (!loopback) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair failed");
    p.client = fds[0];
    p.server = fds[1];
    widen(p.server, SO_SNDBUF);
    widen(p.client, SO_SNDBUF);
    return p;
  }
  World& w = world();
  p.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p.client < 0) fail("socket failed");
  widen(p.client, SO_RCVBUF);
  widen(p.client, SO_SNDBUF);
  if (connect(p.client, reinterpret_cast<const sockaddr*>(&w.address), sizeof w.address) != 0) {
    // libFuzzer's timer signal may interrupt the connect, which then goes
    // on by itself.
    int err = errno;
    if (err == EINTR) {
      pollfd pf{p.client, POLLOUT, 0};
      while (poll(&pf, 1, kAnswerMs) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      if (getsockopt(p.client, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) fail(std::string("cannot connect to 127.0.0.1: ") + std::strerror(err));
  }
  do {
    p.server = accept4(w.listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (p.server < 0 && errno == EINTR);
  if (p.server < 0) fail("accept failed");
  widen(p.server, SO_SNDBUF);
  return p;
}

// Queues as much of bytes in the socket as it takes without waiting.
size_t send_now(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return sent;
}

// Writes everything (reading the answer meanwhile, so neither side waits for
// the other), shuts the write side and reads until the server closes.
std::string converse(int fd, const std::string& bytes, bool& reset) {
  std::string got;
  size_t sent = 0;
  bool writing = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  for (;;) {
    if (writing && sent == bytes.size()) {
      shutdown(fd, SHUT_WR);
      writing = false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) fail("no end of the answer within " + std::to_string(kAnswerMs) + " ms", got);
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) fail("poll failed");
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return got;
      if (errno == ECONNRESET) {
        reset = true;
        return got;
      }
      if (errno != EAGAIN && errno != EINTR) fail(std::string("recv failed: ") + std::strerror(errno));
    }
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The server has answered and closed without reading the rest.
        writing = false;
      }
    }
  }
}

// Exactly one whole answer: status line, head, and the body its length says.
// No answer on the phone listener sets a cookie: no page may come to hold a
// phone's credential.
void check_answer(const std::string& got, const std::string& sent, bool phone) {
  const size_t head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) fail("no whole answer head", got + "\n--- for ---\n" + sent);
  const size_t line_end = got.find("\r\n");
  const std::string line = got.substr(0, line_end);
  if (line.size() < 13 || line.compare(0, 9, "HTTP/1.1 ") != 0 || line[12] != ' ')
    fail("bad status line", got);
  const int status = std::atoi(line.substr(9, 3).c_str());
  if (status < 100 || status > 599 || line.substr(13) != reason_phrase(status)) fail("bad status line", got);
  long long length = -1;
  bool stream = false;
  size_t pos = line_end + 2;
  while (pos < head_end) {
    size_t next = got.find("\r\n", pos);
    const std::string h = lower_copy(got.substr(pos, next - pos));
    pos = next + 2;
    if (h.rfind("content-length:", 0) == 0) {
      if (length >= 0) fail("two lengths in one answer", got);
      length = std::atoll(h.c_str() + 15);
    }
    if (h.rfind("content-type: text/event-stream", 0) == 0) stream = true;
    if (phone && h.rfind("set-cookie:", 0) == 0) fail("a cookie set on the phone listener", got);
  }
  const std::string body = got.substr(head_end + 4);
  if (stream) return;
  if (length < 0) fail("an answer without Content-Length", got);
  if (static_cast<long long>(body.size()) != length)
    fail("the body is not the length the head gives (or more than one answer)", got + "\n--- for ---\n" + sent);
  if (status == 500 && body == kFailed) fail("a handler failed with an exception", sent);
}

std::set<std::string> device_ids() {
  std::set<std::string> ids;
  for (const PhoneDevice& d : g_phone.devices) ids.insert(d.id);
  return ids;
}

// What no unsigned caller may change, whatever it sends.
void check_gates(uint8_t state, bool setup_possible, const Loaded& loaded) {
  {
    std::lock_guard<std::mutex> lock(g_phone_mu);
    phone_load_locked();
    if (g_phone_gen.load() != 0) fail("an unsigned request applied the phone settings");
    if (g_phone.enabled != loaded.enabled || g_phone.port != loaded.port)
      fail("an unsigned request changed the phone settings");
    const std::set<std::string> have = device_ids();
    if (!loaded.phone_file) {
      // Only the known phone may have signed itself out (in a phone file of
      // the input's own, any phone might be one whose token it presents).
      for (const std::string& id : loaded.devices)
        if (id != "feedfeedfeed" && !have.count(id)) fail("an unsigned request removed a paired phone");
    }
    // The one code of an input pairs one phone at most, and none while phone
    // access is off.
    size_t added = 0;
    for (const std::string& id : have) added += loaded.devices.count(id) ? 0 : 1;
    if (added > ((state & kStatePhone) ? 1u : 0u)) fail("more phones paired than codes allow");
  }
  std::lock_guard<std::mutex> lock(g_auth_mutex);
  auth_load_locked();
  if (!loaded.hash.empty()) {
    if (g_auth.hash != loaded.hash) fail("an unsigned request replaced the password");
  } else if (!g_auth.hash.empty() && !setup_possible) {
    fail("a password was created by a peer that is not this computer");
  }
  const std::string dir = world().dir;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != ".zolva_auth.json" && name != ".zolva_sessions" &&
          name != ".zolva_phone.json")
        fail("an unsigned request left " + name + " in the data folder");
    }
    closedir(d);
  }
}

void serve(Peer p, bool phone) {
  reset_connection_state();
  t_remote = phone;
  timeval tv{kAnswerMs / 1000, 0};
  setsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(p.server, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  handle_client(p.server);
  t_remote = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  world();
  const uint8_t state = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> conns;
  for (size_t at = 0;;) {
    const size_t next = rest.find(kNext, at);
    conns.push_back(rest.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos || conns.size() == kMaxConnections) break;
    at = next + sizeof kNext - 1;
  }
  std::vector<std::pair<uint8_t, std::string>> files;
  for (const std::string& c : conns)
    if (!c.empty() && (static_cast<uint8_t>(c[0]) & kPeerStoredFile)) files.emplace_back(c[0], c.substr(1));
  const Loaded loaded = reset_state(state, files);
  bool setup_possible = false;
  bool first = true;
  for (size_t i = 0; i < conns.size(); ++i) {
    const std::string& c = conns[i];
    const uint8_t peer = c.empty() ? 0 : static_cast<uint8_t>(c[0]);
    if (peer & kPeerStoredFile) continue;
    std::string bytes = c.empty() ? std::string() : c.substr(1);
    const bool pad = first && (state & kStatePad);
    first = false;
    if (pad) {
      const size_t eol = bytes.find('\n');
      const size_t at = eol == std::string::npos ? bytes.size() : eol + 1;
      bytes.insert(at, "X-Pad: " + std::string(kPadBytes, 'a') + "\r\n");
    }
    const bool loopback = peer & kPeerLoopback;
    const bool phone = peer & kPeerPhone;
    if (loopback && !phone) setup_possible = true;
    Peer p = connect_peer(loopback);
    bool reset = false;
    std::string got;
    const size_t queued = bytes.size() <= kInlineBytes ? send_now(p.client, bytes) : 0;
    if (queued == bytes.size()) {
      // The whole request waits in the socket and the answer fits in its
      // buffers: the server reads and answers on this thread, with no thread
      // to start and no hand-over between two (most of an input's time
      // otherwise, on a busy machine).
      shutdown(p.client, SHUT_WR);
      serve(p, phone);
      got = converse(p.client, "", reset);
    } else {
      std::thread server(serve, p, phone);
      got = converse(p.client, bytes.substr(queued), reset);
      server.join();
    }
    if (loopback) {
      // Closed with a reset: the server closed first, and its end would
      // otherwise wait out TIME_WAIT, a few thousand of them a second.
      const linger now{1, 0};
      setsockopt(p.client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(p.client);
    // A reset may have cost the client the end of its answer.
    if (!reset) check_answer(got, bytes, phone);
  }
  check_gates(state, setup_possible, loaded);
  return 0;
}
