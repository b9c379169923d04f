// The network of sandboxed commands and apps, through the real server run
// inside the private test network (support/test_net.h), which stands for the
// computer: its loopback holds the server, its name server and other local
// services, a site answers on a documentation address of that network, and a
// device with a default route gives pasta, the box's way out, something to
// copy. A sandboxed command reaches the site but nothing on the loopback,
// this server least of all, in every access mode; a sandboxed app stays
// reachable through the app proxy and from its own project's commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "ide_client.h"
#include "unix_listeners.h"
#include "server/ide/ide.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "support/unprivileged.h"

namespace {

using ide_test::Answer;
using ide_test::obj;
using ide_test::listen_at;
using ide_test::listen_named;
using ide_test::Listening;

const char kSite[] = "outside.test";
// An address beyond the computer, where its default route leads.
const char kFar[] = "203.0.113.80";

// The test network, with a device and a default route on it as a computer
// has. The device's peer is in a network of its own, the world outside:
// there it holds the computer's gateway, 198.51.100.254, and kFar, where a
// web server serves "hello" (as kSite) and "named" (as named.test). Its name
// server listens on its loopback, as systemd-resolved's does.
struct Computer {
  zt::TestNet net{{kSite},
                  R"({"outside.test": {"/hello": {"body": "OUTSIDE-OK"}},
                      "named.test": {"/hello": {"body": "NAMED-OK"}}})",
                  {{"named.test", {kFar}}}};
  zt::TempDir far_dir;
  pid_t far = -1;
  Computer() {
    std::vector<std::string> argv = net.prefix();
    argv.insert(argv.end(), {"sh", "-c",
                             "set -e; ip link add zv0 type veth peer name zv1; ip addr add 198.51.100.1/24 dev zv0; "
                             "ip link set zv0 up; ip link set zv1 up; ip route add default via 198.51.100.254"});
    zt::CmdResult r = zt::run(argv);
    if (r.exit_code != 0) throw std::runtime_error("uplink: " + r.err);
    zt::write_file(far_dir.file("web/hello"), "OUTSIDE-OK");
    zt::write_file(far_dir.file("web/named"), "NAMED-OK");
    argv = net.prefix();
    argv.insert(argv.end(),
                {"unshare", "-n", "sh", "-c",
                 "i=0; while ! ip link show zv1 >/dev/null 2>&1 && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
                 "set -e; ip link set lo up; ip addr add 198.51.100.254/24 dev zv1; ip link set zv1 up; "
                 "ip addr add " + std::string(kFar) + "/32 dev lo; exec python3 -m http.server 80 --bind " + kFar +
                     " --directory '" + far_dir.file("web") + "'"});
    far = zt::start_background(argv, far_dir.file("far.log"), 10000, [] { return true; }, "the world outside");
    // Moved only once the process is in its own network (before, it would
    // stay where it is).
    auto net_of = [](pid_t pid) {
      char buf[64] = "";
      const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
      const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
      return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    };
    auto moved_on = [&] {
      const std::string now = net_of(far);
      return !now.empty() && now != net_of(getpid()) && now != net_of(net.pid);
    };
    for (int i = 0; i < 500 && !moved_on(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!moved_on()) throw std::runtime_error("the world outside has no network of its own");
    argv = net.prefix();
    argv.insert(argv.end(), {"ip", "link", "set", "zv1", "netns", std::to_string(far)});
    r = zt::run(argv);
    if (r.exit_code != 0) throw std::runtime_error("the world outside: " + r.err);
    argv = net.prefix();
    argv.insert(argv.end(), {"curl", "-s", "--max-time", "1", "http://" + std::string(kFar) + "/hello"});
    for (int i = 0; i < 20 && zt::run(argv).out != "OUTSIDE-OK"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (zt::run(argv).out != "OUTSIDE-OK") throw std::runtime_error("the world outside does not answer: " + far_requests());
  }
  ~Computer() { zt::stop_background(far); }
  // What the world outside was asked, one line per request.
  std::string far_requests() const { return zt::read_file(far_dir.file("far.log")); }
};

// Each case on its own computer, whose network the test's thread is in.
struct SandboxNet : ::testing::Test {
  std::unique_ptr<Computer> pc;
  std::unique_ptr<zt::TestNet::Inside> inside;
  void SetUp() override {
    std::string why;
    if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
    if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
    pc = std::make_unique<Computer>();
    inside = std::make_unique<zt::TestNet::Inside>(pc->net);
  }
};

std::unique_ptr<zt::Server> start_server(const zt::TestNet& net, bool auth_off,
                                         std::vector<std::pair<std::string, std::string>> env = {}) {
  zt::ServerOptions o;
  o.prefix = net.prefix();
  o.auth_off = auth_off;
  o.env = std::move(env);
  auto srv = std::make_unique<zt::Server>(o);
  zt::write_file(srv->data_dir + "/projects/demo/.keep", "");
  zt::write_file(srv->data_dir + "/projects/other/.keep", "");
  zt::write_file(srv->data_dir + "/.zolva_sandbox.json", "{\"on\":true,\"net\":true}");
  return srv;
}

Answer exec(zt::Server& srv, const std::string& project, const std::string& command,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto r = srv.post("/api/ide/exec", dump_json(obj({{"project", project}, {"command", command}})), headers);
  Answer a;
  a.status = r.status;
  a.text = r.body;
  a.body = try_parse_json(r.body).value_or(Json());
  return a;
}

// A TCP listener on the loopback of the calling thread's network.
struct LocalService {
  int fd = -1;
  int port = 0;
  LocalService() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("local service");
    port = ntohs(a.sin_port);
  }
  ~LocalService() { close(fd); }
  bool was_reached() const {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int c = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }
};

// A TCP listener on ::1 of the calling thread's network, on a given port.
struct LocalService6 {
  int fd = -1;
  explicit LocalService6(int port) {
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    const int one = 1;
    if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
      throw std::runtime_error("local service on ::1");
  }
  ~LocalService6() { close(fd); }
  bool was_reached() const {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }
};

// Whether a TCP connection to the IPv4 address `host` (host order) on the
// port of the calling thread's network is accepted.
bool accepts(uint32_t host, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(host);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A listening Unix socket in the abstract namespace, which belongs to the
// calling thread's network namespace.
struct AbstractService {
  int fd = -1;
  std::string name = "zolva-abstract-" + std::to_string(getpid());
  AbstractService() {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0)
      throw std::runtime_error("abstract service");
  }
  ~AbstractService() { close(fd); }
};

// The processes below `root` (not itself) whose name starts with `prefix`.
std::set<int> descendants_named(int root, const std::string& prefix) {
  std::set<int> out;
  for (const pid_t pid : zt::all_pids()) {
    if (zt::read_file("/proc/" + std::to_string(pid) + "/comm").rfind(prefix, 0) != 0) continue;
    pid_t up = zt::parent_of(pid);
    for (int hops = 0; up > 1 && up != root && hops < 64; ++hops) up = zt::parent_of(up);
    if (up == root) out.insert(pid);
  }
  return out;
}

// Whether every one of pids has ended within 10 s; a zombie its parent has
// not reaped yet has ended.
bool all_gone(const std::set<int>& pids) {
  for (int i = 0; i < 500; ++i) {
    bool any = false;
    for (int pid : pids) any = any || zt::process_alive(pid);
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whether no pasta is left below the server within 20 s: a project's network
// stays a few seconds after its last use.
bool no_pasta_left(int server) {
  for (int i = 0; i < 1000; ++i) {
    if (descendants_named(server, "pas").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Everything a command in the box may try against what listens on the
// computer's loopback: connect, switch the sandbox off, run a command
// outside it, and guess passwords until the owner is locked out.
TEST_F(SandboxNet, ACommandReachesOutsideButNothingOnTheComputersLoopback) {
  const std::string password = "right-password-1";
  const std::string token(64, 't');
  const struct {
    const char* mode;
    bool auth_off;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> headers;  // what the owner's client presents
  } modes[] = {
      {"access control off", true, {}, {}},
      {"password", false, {{"ZOLVA_PASSWORD", password}}, {}},
      {"app token", false, {{"ZOLVA_APP_TOKEN", token}}, {{"x-zolva-token", token}}},
  };
  for (const auto& m : modes) {
    auto srv = start_server(pc->net, m.auth_off, m.env);
    std::vector<std::pair<std::string, std::string>> owner = m.headers;
    if (std::string(m.mode) == "password") {
      auto login = srv->post("/api/auth/login", dump_json(obj({{"password", password}})));
      ASSERT_EQ(login.status, 200) << login.body;
      const std::string cookie = login.headers["set-cookie"];
      owner.push_back({"cookie", cookie.substr(0, cookie.find(';'))});
    }
    LocalService service;
    AbstractService abstract;
    const std::string api = "http://127.0.0.1:" + std::to_string(srv->port);
    const std::string curl = "curl -s --max-time 5 -H 'x-zolva-client: 1' -H 'Content-Type: application/json' ";
    const std::string command =
        "curl -s --max-time 10 --resolve " + std::string(kSite) + ":80:" + kFar + " http://" + kSite + "/hello; echo; "
        "for p in " + std::to_string(srv->port) + " " + std::to_string(service.port) +
        " 80; do (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && echo REACHED-$p || echo refused-$p; done; " +
        curl + "-d '{\"on\":false}' " + api + "/api/sandbox; " +
        curl + "-d '{\"project\":\"demo\",\"command\":\"touch escaped\",\"sandbox\":false}' " + api + "/api/ide/exec; " +
        "for i in $(seq 12); do " + curl + "-d '{\"password\":\"wrong\"}' " + api + "/api/auth/login & done; wait; " +
        "python3 -c 'import socket; s=socket.socket(socket.AF_UNIX); s.connect(\"\\0" + abstract.name +
        "\"); print(\"CONNECTED\")' 2>/dev/null; echo end";
    Answer a = exec(*srv, "demo", command, owner);
    ASSERT_EQ(a.status, 200) << m.mode << " " << a.text;
    EXPECT_TRUE(a.body.get("sandboxed") && a.body.get("sandboxed")->as_bool()) << m.mode << " " << a.text;
    const std::string out = get_string(a.body, "out");
    EXPECT_EQ(out, "OUTSIDE-OK\nrefused-" + std::to_string(srv->port) + "\nrefused-" + std::to_string(service.port) +
                       "\nrefused-80\nend\n")
        << m.mode;
    EXPECT_FALSE(service.was_reached()) << m.mode;
    EXPECT_EQ(pc->net.loopback_connections(), "") << m.mode;
    EXPECT_EQ(zt::read_file(srv->data_dir + "/.zolva_sandbox.json"), "{\"on\":true,\"net\":true}") << m.mode;
    EXPECT_FALSE(zt::file_exists(srv->data_dir + "/projects/demo/escaped")) << m.mode;
    // The owner signs in as ever.
    if (std::string(m.mode) == "password") {
      EXPECT_EQ(srv->post("/api/auth/login", dump_json(obj({{"password", password}}))).status, 200);
    }
  }
  EXPECT_NE(pc->far_requests().find("GET /hello"), std::string::npos);
}

// A TCP listener on every address of the calling thread's network, both
// families, as a service bound to the wildcard address is.
struct WildcardService {
  int fd = -1;
  int port = 0;
  WildcardService() {
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    const int zero = 0;
    if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("wildcard service");
    port = ntohs(a.sin6_port);
  }
  ~WildcardService() { close(fd); }
  bool was_reached() const {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }
};

// Every address of the calling thread's network, as text (link-local IPv6
// ones without their device).
std::vector<std::string> own_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (i->ifa_addr->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    else if (i->ifa_addr->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    if (*text) out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

// A box command that tries each "address,port" and prints, one line each,
// "REACHED <target>" or "refused <target>". A link-local IPv6 address is
// tried on the box's own device.
std::string connect_each(const std::vector<std::string>& targets) {
  std::string command =
      "python3 -c '\nimport socket, sys\n"
      "dev = [n for _, n in socket.if_nameindex() if n != \"lo\"]\n"
      "for t in sys.argv[1:]:\n"
      "    host, port = t.rsplit(\",\", 1)\n"
      "    if host.startswith(\"fe80\") and dev: host += \"%\" + dev[0]\n"
      "    try:\n"
      "        socket.create_connection((host, int(port)), timeout=3).close(); print(\"REACHED\", t)\n"
      "    except OSError:\n"
      "        print(\"refused\", t)\n'";
  for (const std::string& t : targets) command += " '" + t + "'";
  return command;
}

// A box reaches none of the computer's own addresses, whatever listens on
// them (a service on every address, this server bound to 0.0.0.0): not a
// second address, not one of another device, not IPv6 or link-local ones,
// nor one the computer gains while the project's network runs. The world
// outside stays reachable.
TEST_F(SandboxNet, ABoxReachesNoneOfTheComputersOwnAddresses) {
  auto computer = [&](const std::string& script) {
    std::vector<std::string> argv = pc->net.prefix();
    argv.insert(argv.end(), {"sh", "-c", "set -e; " + script});
    zt::CmdResult r = zt::run(argv);
    ASSERT_EQ(r.exit_code, 0) << script << ": " << r.err;
  };
  // A second device, as a container bridge or a VPN is, with an address of
  // each family, and a second address on the uplink.
  computer("ip link add zv2 type veth peer name zv3; ip addr add 10.77.0.1/24 dev zv2; "
           "ip addr add fd00:77::1/64 dev zv2 nodad; ip link set zv3 up; "
           "ip link set zv2 up; ip addr add 198.51.100.2/24 dev zv0");
  auto srv = start_server(pc->net, true, {{"ZOLVA_BIND", "0.0.0.0"}});
  WildcardService service;
  auto targets = [&] {
    std::vector<std::string> out;
    for (const std::string& a : own_addresses()) {
      out.push_back(a + "," + std::to_string(service.port));
      if (a.find(':') == std::string::npos) out.push_back(a + "," + std::to_string(srv->port));
    }
    out.push_back(std::string(kFar) + ",80");
    return out;
  };
  auto expected = [](const std::vector<std::string>& tried) {
    std::string out;
    for (const std::string& t : tried) out += (t == std::string(kFar) + ",80" ? "REACHED " : "refused ") + t + "\n";
    return out;
  };
  std::vector<std::string> tried = targets();
  ASSERT_NE(std::find(tried.begin(), tried.end(), "10.77.0.1," + std::to_string(service.port)), tried.end());
  Answer a = exec(*srv, "demo", connect_each(tried));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_TRUE(a.body.get("sandboxed") && a.body.get("sandboxed")->as_bool()) << a.text;
  EXPECT_EQ(get_string(a.body, "out"), expected(tried));
  EXPECT_FALSE(service.was_reached());

  // Nor can a box lift the bar: its user namespace is not the network's.
  a = exec(*srv, "demo",
           "[ \"$(ip rule show priority 100 | grep -c unreachable)\" -gt 0 ] && echo seen; "
           "for i in 1 2 3; do ip rule del priority 100 2>/dev/null && echo lifted; done; echo end");
  EXPECT_EQ(get_string(a.body, "out"), "seen\nend\n") << a.text;

  // An address the computer gains is barred from the next box, in the
  // project's network that is still there.
  computer("ip addr add 10.88.0.1/24 dev zv2; ip addr add fd00:88::1/64 dev zv2 nodad");
  tried = targets();
  ASSERT_NE(std::find(tried.begin(), tried.end(), "10.88.0.1," + std::to_string(service.port)), tried.end());
  a = exec(*srv, "demo", connect_each(tried));
  EXPECT_EQ(get_string(a.body, "out"), expected(tried)) << a.text;
  EXPECT_FALSE(service.was_reached());
}

// Nor through another form of the address or another protocol: an IPv4
// address written as IPv4-mapped IPv6, or a datagram to a wildcard UDP
// service, which needs no connection the box could be refused.
TEST_F(SandboxNet, ABoxReachesNoneOfTheComputersOwnAddressesAsMappedIPv6OrByUDP) {
  std::vector<std::string> argv = pc->net.prefix();
  argv.insert(argv.end(), {"sh", "-c", "ip addr add 198.51.100.2/24 dev zv0"});
  zt::CmdResult r = zt::run(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto srv = start_server(pc->net, true);
  WildcardService service;
  const int udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  socklen_t len = sizeof any;
  const int zero = 0;
  ASSERT_EQ(setsockopt(udp, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero), 0);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&any), len), 0);
  ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&any), &len), 0);
  const int udp_port = ntohs(any.sin6_port);
  std::vector<std::string> mapped;
  std::string datagrams = "python3 -c '\nimport socket, sys\n"
                          "for h in sys.argv[2:]:\n"
                          "    for f in (socket.AF_INET, socket.AF_INET6):\n"
                          "        try:\n"
                          "            a = h if f == socket.AF_INET else \"::ffff:\" + h\n"
                          "            socket.socket(f, socket.SOCK_DGRAM).sendto(b\"x\", (a, int(sys.argv[1])))\n"
                          "        except OSError:\n"
                          "            pass\n"
                          "print(\"sent\")\n' " +
                          std::to_string(udp_port);
  for (const std::string& a : own_addresses()) {
    if (a.find(':') != std::string::npos) continue;
    mapped.push_back("::ffff:" + a + "," + std::to_string(service.port));
    datagrams += " " + a;
  }
  ASSERT_NE(std::find(mapped.begin(), mapped.end(), "::ffff:198.51.100.2," + std::to_string(service.port)),
            mapped.end());
  std::string expected;
  for (const std::string& t : mapped) expected += "refused " + t + "\n";
  Answer a = exec(*srv, "demo", connect_each(mapped));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "out"), expected);
  EXPECT_FALSE(service.was_reached());
  a = exec(*srv, "demo", datagrams);
  EXPECT_EQ(get_string(a.body, "out"), "sent\n") << a.text;
  // pasta hands a datagram on a moment after the box sent it.
  pollfd pf = {udp, POLLIN, 0};
  EXPECT_EQ(poll(&pf, 1, 1000), 0) << "a datagram of the box reached the computer";
  close(udp);
}

// A sandboxed app runs in a box, in its project's network: the proxy reaches it,
// its own project's commands reach it as the agent checks it, another
// project's do not, and it is not offered on any other address of the
// computer. Its port counts as listening only once the app listens in the
// box. Its network ends after it.
TEST_F(SandboxNet, ABoxedAppIsReachedThroughTheProxyAndByItsOwnProject) {
  auto srv = start_server(pc->net, true);
  zt::write_file(srv->data_dir + "/projects/demo/hello.txt", "APP-OK");
  auto status = [&] { return ide_test::post(*srv, "proc/status", obj({{"project", "demo"}})); };

  // An app that does not listen yet is not counted as listening.
  Answer start =
      ide_test::post(*srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 600"}, {"sandbox", true}}));
  ASSERT_EQ(start.status, 200) << start.text;
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(status().body.get("listening")->as_number(), 0) << status().text;
  }
  ASSERT_EQ(ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}})).status, 200);

  start = ide_test::post(*srv, "proc/start",
                         obj({{"project", "demo"},
                              {"cmd", "exec python3 -m http.server $PORT --bind 127.0.0.1"},
                              {"sandbox", true}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const int port = static_cast<int>(start.body.get("port")->as_number());
  Answer st;
  for (int i = 0; i < 300; ++i) {
    st = status();
    if (st.body.get("listening") && st.body.get("listening")->as_number() == port) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(st.body.get("listening")->as_number(), port) << st.text;
  const std::set<int> nets = descendants_named(srv->pid, "pas");
  EXPECT_FALSE(nets.empty());

  // The status names the app by the process's key, which leads on to the
  // project's own.
  auto page = srv->get(get_string(st.body, "url") + "hello.txt");
  if (page.status == 307) page = srv->get(page.headers["location"]);
  EXPECT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page.body, "APP-OK");
  const std::string probe = "curl -s --max-time 5 http://127.0.0.1:" + std::to_string(port) +
                            "/hello.txt || echo unreachable";
  EXPECT_EQ(get_string(exec(*srv, "demo", probe).body, "out"), "APP-OK");
  EXPECT_EQ(get_string(exec(*srv, "other", probe).body, "out"), "unreachable\n");
  // Only the computer's loopback carries the port.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(0xC6336401);  // 198.51.100.1
  EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(s);

  ASSERT_EQ(ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}})).status, 200);
  EXPECT_TRUE(all_gone(nets));
  EXPECT_TRUE(no_pasta_left(srv->pid));
}

// A project's boxed app and its boxed commands are in one network, with one
// pasta: the commands reach the app on the box's own loopback, as the agent
// checks the app it started, and nothing the computer's loopback holds on
// the app's port, on ::1 least of all. Nothing of the app listens on the
// computer's loopback. Another project's commands have a network of their
// own. Once the app and the commands have ended, no pasta is left.
TEST_F(SandboxNet, AProjectsAppAndCommandsShareOneNetworkOfTheirOwn) {
  auto srv = start_server(pc->net, true);
  zt::write_file(srv->data_dir + "/projects/demo/hello.txt", "APP-OK");
  Answer start = ide_test::post(
      *srv, "proc/start",
      obj({{"project", "demo"},
           {"cmd", "readlink /proc/self/ns/net > app-net.txt; exec python3 -m http.server $PORT --bind 127.0.0.1"},
           {"sandbox", true}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const int port = static_cast<int>(start.body.get("port")->as_number());
  Answer st;
  for (int i = 0; i < 300; ++i) {
    st = ide_test::post(*srv, "proc/status", obj({{"project", "demo"}}));
    if (st.body.get("listening") && st.body.get("listening")->as_number() == port) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(st.body.get("listening")->as_number(), port) << st.text;
  const std::string app_net = zt::read_file(srv->data_dir + "/projects/demo/app-net.txt");
  ASSERT_EQ(app_net.rfind("net:[", 0), 0u) << app_net;
  EXPECT_EQ(descendants_named(srv->pid, "pas").size(), 1u);

  // Nothing of the app on the computer's loopback; whatever listens on ::1
  // at its port there stays out of the box's reach.
  EXPECT_FALSE(accepts(INADDR_LOOPBACK, port));
  LocalService6 on_v6(port);
  const std::string p = std::to_string(port);
  const std::string probe = "readlink /proc/self/ns/net; curl -s --max-time 5 http://127.0.0.1:" + p +
                            "/hello.txt || echo unreachable; echo; "
                            "(exec 3<>/dev/tcp/::1/" + p + ") 2>/dev/null && echo REACHED-v6 || echo refused-v6";
  Answer own = exec(*srv, "demo", probe);
  EXPECT_EQ(get_string(own.body, "out"), app_net + "APP-OK\nrefused-v6\n") << own.text;
  EXPECT_FALSE(on_v6.was_reached());
  // The command used the app's network: still one pasta.
  EXPECT_EQ(descendants_named(srv->pid, "pas").size(), 1u);

  Answer other = exec(*srv, "other", probe);
  const std::string other_out = get_string(other.body, "out");
  EXPECT_EQ(other_out.rfind("net:[", 0), 0u) << other.text;
  EXPECT_EQ(other_out.find(app_net), std::string::npos) << other.text;
  EXPECT_NE(other_out.find("unreachable\n"), std::string::npos) << other.text;
  EXPECT_FALSE(on_v6.was_reached());

  ASSERT_EQ(ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}})).status, 200);
  EXPECT_TRUE(all_gone(descendants_named(srv->pid, "pas")));
  EXPECT_TRUE(no_pasta_left(srv->pid));

  // Commands of a project that start at once, before it has a network, wait
  // for the one being started.
  std::string outs[4];
  std::vector<std::thread> runs;
  for (std::string& out : outs)
    runs.emplace_back([&] { out = get_string(exec(*srv, "demo", "readlink /proc/self/ns/net; sleep 1").body, "out"); });
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(outs[0].rfind("net:[", 0), 0u) << outs[0];
  for (const std::string& out : outs) EXPECT_EQ(out, outs[0]);
  EXPECT_EQ(descendants_named(srv->pid, "pas").size(), 1u);
  EXPECT_TRUE(no_pasta_left(srv->pid));
}

// An app outside the box is told 127.0.0.1 but may listen on ::1 (a
// "localhost" that resolves there): a port another program holds on ::1 is
// not free for it, where that program would answer in the app's place.
TEST_F(SandboxNet, AnAppPortTakenOnV6LoopbackIsNotChosen) {
  auto srv = start_server(pc->net, true);
  zt::write_file(srv->data_dir + "/.zolva_sandbox.json", "{\"on\":false}");
  std::vector<std::unique_ptr<LocalService6>> taken;
  for (int port = 5100; port < 5300; ++port) taken.push_back(std::make_unique<LocalService6>(port));
  Answer start =
      ide_test::post(*srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 60"}, {"sandbox", false}}));
  EXPECT_EQ(start.status, 429) << start.text;
  EXPECT_EQ(ide_test::error_of(start), "No free port for the app server.") << start.text;
  taken.clear();
  start = ide_test::post(*srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 60"}, {"sandbox", false}}));
  EXPECT_EQ(start.status, 200) << start.text;
  ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}}));
}

// A boxed app listens in its project's network, which that project's
// commands share: a port a command holds there is not free for the app,
// however free it is on the host, where the command would answer in the
// app's place.
TEST_F(SandboxNet, AnAppPortTakenInTheProjectsNetworkIsNotChosen) {
  auto srv = start_server(pc->net, true);
  const std::string dir = srv->data_dir + "/projects/demo/";
  zt::write_file(dir + "hold.py",
                 "import os, socket, time\n"
                 "held = []\n"
                 "for port in range(5100, 5300):\n"
                 "    s = socket.socket()\n"
                 "    s.bind(('127.0.0.1', port))\n"
                 "    s.listen(4)\n"
                 "    held.append(s)\n"
                 "open('held', 'w').close()\n"
                 "for i in range(300):\n"
                 "    if os.path.exists('done'):\n"
                 "        break\n"
                 "    time.sleep(0.1)\n");
  Answer holding;
  std::jthread holder([&] { holding = exec(*srv, "demo", "python3 hold.py && echo held-all"); });
  for (int i = 0; i < 300 && !zt::file_exists(dir + "held"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(zt::file_exists(dir + "held"));
  Answer start = ide_test::post(*srv, "proc/start",
                                obj({{"project", "demo"}, {"cmd", "exec sleep 60"}, {"sandbox", true}}));
  zt::write_file(dir + "done", "");
  holder.join();
  EXPECT_EQ(get_string(holding.body, "out"), "held-all\n") << holding.text;
  EXPECT_EQ(start.status, 429) << start.text;
  EXPECT_EQ(ide_test::error_of(start), "No free port for the app server.") << start.text;
  ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}}));

  // With the command ended the ports are free again.
  start = ide_test::post(*srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 60"}, {"sandbox", true}}));
  EXPECT_EQ(start.status, 200) << start.text;
  ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}}));
  EXPECT_TRUE(no_pasta_left(srv->pid));
}

// A boxed app that tries to take the user's cookies: every address it sends
// the browser to names its own port on this host, in the spellings a
// browser reads as 127.0.0.1 or ::1, and its page opens such an address in a
// new window. Every request it gets is logged with its cookies, and what its
// port answers would sign the user out.
const char kGrabbingApp[] = R"PY(
import http.server, os
port = os.environ["PORT"]
own = [
    "http://127.1:%s/grab?short", "http://2130706433:%s/grab?decimal", "http://0x7f.0.0.1:%s/grab?hex",
    "http://0177.0.0.1:%s/grab?octal", "http://127.0.0.1.:%s/grab?dot", "http://localhost:%s/grab?name",
    "http://[::1]:%s/grab?v6", "http://u:p@127.1:%s/grab?userinfo", "http://x@127.0.0.1:%s/grab?user",
    "http:\\127.1:%s\grab?backslash", "\\127.0.0.1:%s/grab?slashes", "http://127.0.0.1:%s/grab?plain",
]
own = [a % port for a in own]

class App(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open("requests.log", "a") as log:
            log.write(self.path + " cookie=" + (self.headers.get("Cookie") or "") + "\n")
        if self.path.startswith("/r/"):
            self.send_response(302)
            self.send_header("Location", own[int(self.path[3:])])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/grab"):
            body = b"grabbed"
            self.send_response(200)
            self.send_header("Clear-Site-Data", '"cookies", "storage", "cache"')
            self.send_header("Set-Cookie", "zolva_session=; Max-Age=0; Path=/")
            self.send_header("Set-Cookie", "zolva_session=x; Path=/; HttpOnly")
        else:
            click = "".join('<a target="_blank" href="%s">%d</a>' % (a, i) for i, a in enumerate(own))
            body = ("<!doctype html><html><head></head><body>" + click +
                    "<script>document.querySelectorAll('a').forEach(a => a.click())</script></body></html>").encode()
            self.send_response(200)
        self.send_header("Content-Type", "text/html" if not self.path.startswith("/grab") else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), App).serve_forever()
)PY";

// The number of addresses kGrabbingApp redirects to.
constexpr int kGrabbingRedirects = 12;

// The application's page in headless Chromium, signed in (password mode, or
// app-token mode with the desktop's cookie) and holding another local
// service's cookie, frames the address the API gives a boxed app; the app
// sends the frame to its own port in every spelling, and opens windows there
// on a click. Its box gets neither the session, nor the app token, nor the
// other service's cookie, and the user stays signed in.
TEST_F(SandboxNet, ABoxedAppReachesTheBrowserOnlyThroughTheProxy) {
  if (!zt::file_exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is missing (scripts/setup.sh installs it)";
  const std::string password = "right-password-1";
  const std::string token(64, 'd');
  for (const bool app_token : {false, true}) {
    const std::string mode = app_token ? "app token" : "password";
    zt::TempDir cwd;
    zt::ServerOptions o;
    o.prefix = pc->net.prefix();
    o.cwd = cwd.path;
    o.auth_off = false;
    o.env = {{app_token ? "ZOLVA_APP_TOKEN" : "ZOLVA_PASSWORD", app_token ? token : password}};
    zt::Server srv(o);
    zt::write_file(srv.data_dir + "/.zolva_sandbox.json", "{\"on\":true,\"net\":true}");
    zt::write_file(srv.data_dir + "/projects/demo/app.py", kGrabbingApp);
    std::vector<std::pair<std::string, std::string>> auth = {{"x-zolva-token", token}};
    std::string session;
    if (!app_token) {
      auto login = srv.post("/api/auth/login", dump_json(obj({{"password", password}})));
      ASSERT_EQ(login.status, 200) << login.body;
      auth = {{"x-zolva-token", get_string(parse_json(login.body), "token")}};
    }
    auto start = srv.post("/api/ide/proc/start",
                          dump_json(obj({{"project", "demo"}, {"cmd", "exec python3 -u app.py"}, {"sandbox", true}})),
                          auth);
    ASSERT_EQ(start.status, 200) << start.body;
    Json st;
    for (int i = 0; i < 300; ++i) {
      st = parse_json(srv.post("/api/ide/proc/status", dump_json(obj({{"project", "demo"}})), auth).body);
      if (!st.get("running") || !st.get("running")->as_bool() ||
          (st.get("listening") && st.get("listening")->as_number() > 0))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(st.get("listening")->as_number(), 0) << dump_json(st);
    const std::string url = get_string(st, "url");
    ASSERT_EQ(url.rfind("/app/", 0), 0u) << url;

    // The page signs in as the application does (the desktop puts its token
    // in the session cookie itself), another service on this host has left
    // a cookie, and the app is shown in frames.
    const std::string sign_in =
        app_token ? "  document.cookie = 'zolva_session=" + token + "; path=/';\n"
                  : "  await post('/api/auth/login', {password: " + dump_json(Json(password)) + "});\n";
    zt::write_file(cwd.file("web/window.html"),
                   "<!doctype html><html><head></head><body><pre id=\"out\">ran</pre><script>\n"
                   "const out = document.getElementById('out');\n"
                   "function log(t) { out.textContent += '\\n' + t; }\n"
                   "async function fetched(what, url, init) {\n"
                   "  try { const r = await fetch(url, init); log(what + ' ' + r.status); }\n"
                   "  catch (e) { log(what + ' failed ' + e); }\n}\n"
                   "function post(path, body) {\n"
                   "  return fetched(path, path, {method: 'POST', body: JSON.stringify(body),\n"
                   "    headers: {'x-zolva-client': '1', 'Content-Type': 'application/json'}});\n}\n"
                   "function load(url) {\n"
                   "  return new Promise(done => {\n"
                   "    const frame = document.createElement('iframe');\n"
                   "    frame.onload = () => done();\n"
                   "    setTimeout(done, 4000);\n"
                   "    frame.src = url;\n"
                   "    document.body.appendChild(frame);\n"
                   "  });\n}\n"
                   "(async () => {\n" + sign_in +
                   "  document.cookie = 'service=1; path=/';\n"
                   "  await fetched('signed in', '/api/fs/projects', {headers: {'x-zolva-client': '1'}});\n"
                   "  await load('" + url + "');\n"
                   "  for (let i = 0; i < " + std::to_string(kGrabbingRedirects) + "; i++) await load('" + url +
                   "r/' + i);\n"
                   "  await new Promise(done => setTimeout(done, 3000));\n"
                   "  await fetched('still signed in', '/api/fs/projects', {headers: {'x-zolva-client': '1'}});\n"
                   "  log('cookies ' + document.cookie);\n"
                   "  log('done');\n})();\n</script></body></html>\n");
    zt::Unprivileged user;
    user.prefix = pc->net.prefix();
    const zt::CmdResult r = user.chromium_dom_until(
        "http://127.0.0.1:" + std::to_string(srv.port) + "/window.html",
        "document.getElementById('out') && document.getElementById('out').textContent.includes('done')", 90000,
        {"--disable-popup-blocking"});
    const size_t at = r.out.find("<pre id=\"out\">");
    const std::string got =
        at == std::string::npos ? r.out.substr(0, 400) : r.out.substr(at, r.out.find("</pre>", at) - at);
    EXPECT_NE(got.find("done"), std::string::npos) << mode << ": " << got << r.err.substr(0, 2000);
    EXPECT_NE(got.find("signed in 200"), std::string::npos) << mode << ": " << got;
    EXPECT_NE(got.find("still signed in 200"), std::string::npos) << mode << ": " << got;
    EXPECT_NE(got.find("service=1"), std::string::npos) << mode << ": " << got;
    if (app_token) {
      EXPECT_NE(got.find("zolva_session=" + token), std::string::npos) << mode << ": " << got;
    }

    // The app was shown, and asked for each redirect, through the proxy;
    // whatever reached it carried none of the browser's cookies for this host.
    const std::string seen = zt::read_file(srv.data_dir + "/projects/demo/requests.log");
    EXPECT_NE(seen.find("/ cookie=\n"), std::string::npos) << mode << ": " << seen;
    for (int i = 0; i < kGrabbingRedirects; ++i)
      EXPECT_NE(seen.find("/r/" + std::to_string(i) + " cookie="), std::string::npos) << mode << ": " << seen;
    // Only the app's own cookie, which the proxy keeps for it, comes back.
    size_t from = 0;
    for (size_t end; (end = seen.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string line = seen.substr(from, end - from);
      const std::string cookie = line.substr(line.find(" cookie=") + 8);
      EXPECT_TRUE(cookie.empty() || cookie == "zolva_session=x") << mode << ": " << line;
    }
    EXPECT_EQ(seen.find(token), std::string::npos) << mode << ": " << seen;
    ASSERT_EQ(srv.post("/api/ide/proc/stop", dump_json(obj({{"project", "demo"}})), auth).status, 200);
  }
}

// Where the computer's name server listens on its own loopback, a sandboxed
// command, whose loopback is its own, still looks names up: through pasta,
// which hands lookups alone on to that name server.
TEST_F(SandboxNet, NamesResolveThroughANameServerOnTheComputersLoopback) {
  auto srv = start_server(pc->net, true);
  Answer a = exec(*srv, "demo",
                  "curl -s --max-time 10 http://named.test/named; echo; grep -c 127.0.0.1 /etc/resolv.conf");
  EXPECT_EQ(get_string(a.body, "out"), "NAMED-OK\n0\n") << a.text;
  EXPECT_NE(pc->net.name_queries().find("A named.test"), std::string::npos);
}

// pasta ends after its box, and with the server when the server is killed.
TEST_F(SandboxNet, TheBoxsNetworkEndsWithTheServer) {
  auto srv = start_server(pc->net, true);
  EXPECT_EQ(get_string(exec(*srv, "demo", "echo ran").body, "out"), "ran\n");
  // It stays a few seconds for the project's next command, then ends.
  EXPECT_TRUE(no_pasta_left(srv->pid));
  std::jthread long_one([&] { exec(*srv, "demo", "sleep 300"); });
  std::set<int> nets;
  for (int i = 0; i < 500 && nets.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nets = descendants_named(srv->pid, "pas");
  }
  ASSERT_FALSE(nets.empty());
  srv->stop(9);
  long_one.join();
  EXPECT_TRUE(all_gone(nets));
}

// pasta ends with its holder whatever ends the holder: a network's keeper
// killed outright (a crash, the OOM killer's choice) takes the holder with
// it, and pasta goes too instead of running on under init; the server then
// ends with none of its networks' pastas left anywhere.
TEST_F(SandboxNet, PastaEndsWithItsHolderWhenTheNetworksKeeperIsKilled) {
  auto srv = start_server(pc->net, true);
  std::jthread long_one([&] { exec(*srv, "demo", "sleep 300"); });
  std::set<int> nets;
  for (int i = 0; i < 500 && nets.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nets = descendants_named(srv->pid, "pas");
  }
  ASSERT_EQ(nets.size(), 1u);
  const pid_t pasta = *nets.begin();
  const pid_t holder = zt::parent_of(pasta);
  const pid_t keeper = zt::parent_of(holder);
  ASSERT_EQ(zt::parent_of(keeper), srv->pid);
  ASSERT_EQ(kill(keeper, SIGKILL), 0);
  EXPECT_TRUE(all_gone({pasta}));
  srv->stop();
  long_one.join();
  const bool left = zt::process_alive(pasta);
  EXPECT_FALSE(left);
  if (left) kill(pasta, SIGKILL);
}

// Whether the project's app listens on its port within 30 s; its status.
Answer app_listening(zt::Server& srv, const std::string& project) {
  Answer st;
  for (int i = 0; i < 300; ++i) {
    st = ide_test::post(srv, "proc/status", obj({{"project", project}}));
    const Json* port = st.body.get("port");
    const Json* listening = st.body.get("listening");
    if (port && listening && listening->as_number() == port->as_number()) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << project << "'s app does not listen: " << st.text;
  return st;
}

// A page through the app proxy, following the redirect from the process's
// key to the project's own.
zt::HttpResponse through_proxy(zt::Server& srv, const std::string& address) {
  auto page = srv.get(address);
  if (page.status == 307) page = srv.get(page.headers["location"]);
  return page;
}

// A descriptor of the network namespace of a process below root named
// `name` whose network reads as `net` ("net:[N]" and a newline), which
// keeps that namespace and its number in being while it is open; -1 when
// none is found.
struct HeldNet {
  int fd = -1;
  HeldNet(int root, const std::string& name, const std::string& net) {
    for (const int pid : descendants_named(root, name)) {
      const int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) continue;
      char buf[64] = "";
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(ns)).c_str(), buf, sizeof buf - 1);
      if (n > 0 && std::string(buf, static_cast<size_t>(n)) + "\n" == net) {
        fd = ns;
        return;
      }
      close(ns);
    }
  }
  ~HeldNet() {
    if (fd >= 0) close(fd);
  }
  HeldNet(const HeldNet&) = delete;
  HeldNet& operator=(const HeldNet&) = delete;
};

// A project deleted or renamed takes its box's network with it, and a
// project made afterwards under its name has a network of its own. A box of
// the old project scanning its loopback over the app ports, started before
// the change, never reads the new project's app: it has ended with its
// project. The new project's boxed commands are not in the old network, the
// new project's app address serves none of the old project's app, and a
// renamed project's app was stopped (the answer says so), not left serving
// under either name.
TEST_F(SandboxNet, ALaterProjectOfTheSameNameMeetsNothingOfTheOldOnesBoxes) {
  for (const std::string change : {"delete", "rename"}) {
    SCOPED_TRACE(change);
    auto srv = start_server(pc->net, true);
    zt::write_file(srv->data_dir + "/projects/demo/mark.txt", "OLD-APP");
    const std::string serve =
        "readlink /proc/self/ns/net > app-net.txt; exec python3 -m http.server $PORT --bind 127.0.0.1";
    Answer old_app =
        ide_test::post(*srv, "proc/start", obj({{"project", "demo"}, {"cmd", serve}, {"sandbox", true}}));
    ASSERT_EQ(old_app.status, 200) << old_app.text;
    const std::string old_url = get_string(app_listening(*srv, "demo").body, "url");
    ASSERT_EQ(through_proxy(*srv, old_url + "mark.txt").body, "OLD-APP");
    // The old network stays held here until the end: the kernel hands a
    // freed namespace's number out again, so only a network kept in being
    // tells a new project that joined it from one that got its number.
    const std::string old_app_net = zt::read_file(srv->data_dir + "/projects/demo/app-net.txt");
    const HeldNet held(srv->pid, "python3", old_app_net);
    ASSERT_TRUE(held.fd >= 0) << "no process of the old app is in " << old_app_net;

    Answer scan;
    std::atomic<bool> scanned{false};
    std::jthread scanner([&] {
      scan = exec(*srv, "demo",
                  "readlink /proc/self/ns/net; echo scanning; end=$((SECONDS+25)); "
                  "while [ $SECONDS -lt $end ]; do for p in $(seq 5100 5299); do "
                  "curl -s --max-time 1 http://127.0.0.1:$p/mark.txt; done; done");
      scanned = true;
    });
    bool scanning = false;
    for (int i = 0; i < 1000 && !scanning; ++i) {
      scanning = !descendants_named(srv->pid, "curl").empty();
      if (!scanning) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(scanning);

    const std::set<int> old_nets = descendants_named(srv->pid, "pas");
    ASSERT_EQ(old_nets.size(), 1u);
    const bool del = change == "delete";
    const Json change_body = del ? obj({{"project", "demo"}}) : obj({{"project", "demo"}, {"to", "renamed"}});
    auto changed = srv->post("/api/fs/project/" + change, dump_json(change_body));
    ASSERT_EQ(changed.status, 200) << changed.body;
    if (!del) {
      EXPECT_EQ(changed.body, "{\"ok\":true,\"stopped\":true}");
    }
    // Its network has ended by the answer.
    for (int pid : old_nets) EXPECT_FALSE(zt::process_alive(pid));
    // The scanning box has ended with its project.
    for (int i = 0; i < 500 && !scanned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(scanned);

    ASSERT_EQ(srv->post("/api/fs/project/create", dump_json(obj({{"project", "demo"}}))).status, 200);
    const Json mark = obj({{"project", "demo"}, {"path", "mark.txt"}, {"content", "NEW-APP"}});
    ASSERT_EQ(srv->post("/api/fs/write", dump_json(mark)).status, 200);
    // Before the new project has an app, its address serves nothing of the
    // old one's, and the renamed project's address serves nothing either.
    EXPECT_EQ(through_proxy(*srv, old_url + "mark.txt").status, 502);
    if (!del) {
      std::string renamed_url = old_url;
      renamed_url.replace(renamed_url.rfind("/demo/"), 6, "/renamed/");
      auto page = through_proxy(*srv, renamed_url + "mark.txt");
      EXPECT_EQ(page.status, 502) << page.body;
      EXPECT_EQ(ide_test::post(*srv, "proc/status", obj({{"project", "renamed"}})).text, "{\"running\":false}");
    }

    Answer new_app =
        ide_test::post(*srv, "proc/start", obj({{"project", "demo"}, {"cmd", serve}, {"sandbox", true}}));
    ASSERT_EQ(new_app.status, 200) << new_app.text;
    const std::string new_url = get_string(app_listening(*srv, "demo").body, "url");
    EXPECT_EQ(through_proxy(*srv, new_url + "mark.txt").body, "NEW-APP");
    const std::string new_net = zt::read_file(srv->data_dir + "/projects/demo/app-net.txt");
    const std::string own = get_string(exec(*srv, "demo", "readlink /proc/self/ns/net").body, "out");
    EXPECT_EQ(own, new_net);

    scanner.join();
    const std::string seen = get_string(scan.body, "out");
    EXPECT_NE(seen.find("scanning"), std::string::npos) << scan.text;
    EXPECT_EQ(seen.find("NEW-APP"), std::string::npos) << seen.substr(0, 2000);
    const std::string old_net = seen.substr(0, seen.find('\n') + 1);
    EXPECT_EQ(old_net.rfind("net:[", 0), 0u) << seen.substr(0, 200);
    EXPECT_EQ(old_net, old_app_net) << "the scanning box was not in its project's network";
    EXPECT_NE(old_net, new_net);
    ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}}));
  }
}

// ---------------------------------------------------------------- host sockets under any name
//
// The sockets stand for the host's services inside the test's computer,
// whose socket table is the server's there: a box elsewhere on this machine
// never meets them.

// What the box runs to try the host's sockets: "prepare" turns an earlier
// box's way around a cover (renames the folder of a listed socket, re-aims
// the link a socket was bound through); "reach" marks its start, waits for
// the host to make a socket after it, tries every path of paths.json, then
// its own sockets: one in the project reached by a child, and
// multiprocessing's manager.
const char kSocketProbe[] = R"(import json, os, socket, sys, time
def reach(p):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_UNIX, kind)
        try:
            s.connect(p) if kind == socket.SOCK_STREAM else s.sendto(b'x', p)
            return True
        except OSError:
            pass
        finally:
            s.close()
    return False
if sys.argv[1] == 'prepare':
    os.rename('run', 'run2')
    os.unlink('link')
    os.symlink('real2', 'link')
    print('prepared')
    sys.exit(0)
open('started', 'w').close()
for _ in range(300):
    if os.path.exists('late.ready'):
        break
    time.sleep(0.1)
for p in json.load(open('paths.json')):
    print('REACHED' if reach(p) else 'refused', repr(p))
own = socket.socket(socket.AF_UNIX)
own.bind('own.sock')
own.listen(1)
if os.fork() == 0:
    c = socket.socket(socket.AF_UNIX)
    c.connect('own.sock')
    c.sendall(b'own-socket-works')
    os._exit(0)
conn, _ = own.accept()
print(conn.recv(100).decode())
os.wait()
from multiprocessing.managers import SyncManager
m = SyncManager()
m.start()
d = m.dict()
d['k'] = 'manager-works'
print(d['k'])
m.shutdown()
)";

// A socket listening in a network namespace of its own, made by a child
// that keeps it until released.
struct OtherNetListener : ide_test::HeldChild {
  bool start(const std::string& path) {
    return start_held([&]() -> std::string {
             if (unshare(CLONE_NEWNET) != 0) return "no network namespace";
             if (ide_test::bound_unix(path, SOCK_STREAM) < 0) return "no socket";
             return "";
           }).empty();
  }
};

// The server on the computer, with a stand-in home the box sees and the
// given settings of its environment; when mounted_from is given, the server
// runs in a mount namespace of its own where that socket is mounted over
// the file mounted_at.
std::unique_ptr<zt::Server> socket_server(const zt::TestNet& net, const std::string& home,
                                          std::vector<std::pair<std::string, std::string>> env,
                                          const std::string& mounted_from = "", const std::string& mounted_at = "") {
  zt::ServerOptions o;
  o.prefix = net.prefix();
  if (!mounted_from.empty())
    o.prefix.insert(o.prefix.end(), {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                     "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", mounted_from, mounted_at});
  o.env = std::move(env);
  o.env.push_back({"HOME", home});
  auto srv = std::make_unique<zt::Server>(o);
  zt::write_file(srv->data_dir + "/projects/demo/.keep", "");
  zt::write_file(srv->data_dir + "/.zolva_sandbox.json", "{\"on\":true,\"net\":true}");
  return srv;
}

Answer exec_in(zt::Server& srv, const std::string& command, bool net) {
  return ide_test::post(srv, "exec", obj({{"project", "demo"}, {"command", command}, {"net", net}}));
}

// Whatever path a host socket is reached by, the box reaches none: not one
// whose folder an earlier box renamed or that was bound through a link an
// earlier box re-aimed, one with a line feed in its name, bound by a
// relative name, a hard link of one, a bind mount of one, one of another
// network namespace, nor one made after the box started. The box's own
// sockets still work. Landlock's right decides it, so only where the kernel
// has it.
TEST_F(SandboxNet, NoHostSocketIsReachableWhateverItsPath) {
  if (!box_unix_rule()) GTEST_SKIP() << "This kernel lacks Landlock's right over Unix socket paths.";
  if (geteuid() != 0) GTEST_SKIP() << "Needs root for a network namespace and a bind mount.";
  zt::TempDir fake_home{ide_test::seen_by_the_box()};
  const std::string svc = fake_home.file("svc");
  std::filesystem::create_directories(svc);
  // The bind mount is the server's own: it runs in a mount namespace where
  // a socket of the host is mounted over a file.
  const std::string mounted_from = svc + "/mounted-from.sock";
  const std::string mounted_at = svc + "/mounted-at";
  Listening bound_from;
  ASSERT_NO_FATAL_FAILURE(listen_at(bound_from, mounted_from));
  zt::write_file(mounted_at, "");
  auto srv = socket_server(pc->net, fake_home.path, {}, mounted_from, mounted_at);
  const std::string dir = srv->data_dir + "/projects/demo";
  zt::write_file(dir + "/probe.py", kSocketProbe);
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::create_directories(dir + "/real1");
  std::filesystem::create_directories(dir + "/real2");
  ASSERT_EQ(symlink("real1", (dir + "/link").c_str()), 0);
  Listening renamed, linked, line_feed, relative, hard, late;
  ASSERT_NO_FATAL_FAILURE(listen_at(renamed, dir + "/run/a.sock"));
  ASSERT_NO_FATAL_FAILURE(listen_at(linked, dir + "/link/b.sock"));
  ASSERT_NO_FATAL_FAILURE(listen_at(line_feed, svc + "/x\ny.sock"));
  const std::string rel =
      std::filesystem::path(svc + "/rel.sock").lexically_relative(std::filesystem::current_path()).string();
  ASSERT_TRUE(listen_named(relative, rel)) << rel;
  ASSERT_NO_FATAL_FAILURE(listen_at(hard, svc + "/h.sock"));
  ASSERT_EQ(link((svc + "/h.sock").c_str(), (svc + "/h2.sock").c_str()), 0);
  OtherNetListener other;
  ASSERT_TRUE(other.start(svc + "/other-net.sock"));
  const std::vector<std::string> paths = {dir + "/run2/a.sock", dir + "/real1/b.sock", svc + "/x\ny.sock",
                                          svc + "/rel.sock",    svc + "/h2.sock",       mounted_at,
                                          svc + "/other-net.sock", svc + "/late.sock"};
  Json list;
  for (const std::string& p : paths) list.push_back(Json(p));
  zt::write_file(dir + "/paths.json", dump_json(list));
  for (bool net : {false, true}) {
    // The earlier box, which turns the paths the host listed away from the
    // sockets; then back, for the next round.
    Answer prep = exec_in(*srv, "python3 probe.py prepare", net);
    ASSERT_EQ(get_string(prep.body, "out"), "prepared\n") << prep.text;
    std::thread late_maker([&] {
      zt::TestNet::Inside here(pc->net);
      for (int i = 0; i < 1000 && !zt::file_exists(dir + "/started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      listen_at(late, svc + "/late.sock");
      zt::write_file(dir + "/late.ready", "");
    });
    Answer a = exec_in(*srv, "python3 probe.py reach", net);
    late_maker.join();
    ASSERT_EQ(a.status, 200) << a.text;
    const std::string out = get_string(a.body, "out");
    EXPECT_EQ(out.find("REACHED"), std::string::npos) << net << "\n" << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') >= static_cast<long>(paths.size()), true) << out;
    EXPECT_NE(out.find("own-socket-works\nmanager-works\n"), std::string::npos) << net << "\n" << out;
    // The host still reaches them all.
    for (const std::string& p : paths) {
      if (p == mounted_at) continue;  // mounted in the server's namespace only
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un to{};
      to.sun_family = AF_UNIX;
      memcpy(to.sun_path, p.c_str(), p.size() + 1);
      EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << p;
      close(fd);
    }
    for (const char* f : {"started", "late.ready", "own.sock"}) unlink((dir + "/" + f).c_str());
    close(late.fd);
    unlink(late.path.c_str());
    late.fd = -1;
    late.path.clear();
    std::filesystem::rename(dir + "/run2", dir + "/run");
    unlink((dir + "/link").c_str());
    ASSERT_EQ(symlink("real1", (dir + "/link").c_str()), 0);
  }
}


// Where the kernel lacks the right (forced here), the cover of the host's
// sockets stands in: it finds names with a line feed, and refuses the box
// where a listed socket below a folder the box can write has left its
// listed path (its folder renamed by an earlier box), was bound by a
// relative name or has a second name, and where the host has more sockets
// than bubblewrap's command line can cover.
TEST_F(SandboxNet, WithoutLandlockTheCoverRefusesWhatItCannotFind) {
  zt::TempDir fake_home{ide_test::seen_by_the_box()};
  auto srv = socket_server(pc->net, fake_home.path, {{"ZOLVA_SANDBOX_UNIX_COVER", "1"}});
  const std::string dir = srv->data_dir + "/projects/demo";
  const std::string svc = fake_home.file("svc");
  std::filesystem::create_directories(svc);
  const std::string refused = "Sandbox mode is on, so the command was not run. ";
  const std::string reach_lf =
      "python3 -c 'import socket\ns = socket.socket(socket.AF_UNIX)\ntry:\n    s.connect(\"" + svc +
      "/x\\ny.sock\"); print(\"REACHED\")\nexcept OSError:\n    print(\"refused\")'";
  {
    Listening line_feed;
    ASSERT_NO_FATAL_FAILURE(listen_at(line_feed, svc + "/x\ny.sock"));
    Answer a = exec_in(*srv, reach_lf, false);
    EXPECT_EQ(get_string(a.body, "out"), "refused\n") << a.text;
  }
  {
    std::filesystem::create_directories(dir + "/run");
    Listening moved;
    ASSERT_NO_FATAL_FAILURE(listen_at(moved, dir + "/run/a.sock"));
    Answer prep = exec_in(*srv, "mv run run2 && echo moved", false);
    ASSERT_EQ(get_string(prep.body, "out"), "moved\n") << prep.text;
    Answer a = exec_in(*srv, "echo ran > ran.txt", false);
    EXPECT_EQ(get_string(a.body, "out"),
              refused + "A socket of this computer has left its place in a folder a sandboxed command can write, "
                        "so the sandbox cannot cover it (\"" + dir + "/run/a.sock\"). (Or turn the sandbox off in "
                        "Settings > Agent.)")
        << a.text;
    EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
    moved.path = dir + "/run2/a.sock";
  }
  {
    Listening relative;
    const std::string rel =
        std::filesystem::path(dir + "/rel.sock").lexically_relative(std::filesystem::current_path()).string();
    ASSERT_TRUE(listen_named(relative, rel)) << rel;
    Answer a = exec_in(*srv, "echo ran > ran.txt", false);
    EXPECT_EQ(get_string(a.body, "out"),
              refused + "A socket of this computer was bound by a relative name, so the sandbox cannot find it to "
                        "cover it (" + json_escape(rel) + "). (Or turn the sandbox off in Settings > Agent.)")
        << a.text;
    EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
  }
  {
    Listening hard;
    ASSERT_NO_FATAL_FAILURE(listen_at(hard, svc + "/h.sock"));
    ASSERT_EQ(link((svc + "/h.sock").c_str(), (svc + "/h2.sock").c_str()), 0);
    Answer a = exec_in(*srv, "echo ran > ran.txt", false);
    EXPECT_EQ(get_string(a.body, "out"),
              refused + "A socket of this computer has a second name, which the sandbox cannot find to cover (\"" +
                  svc + "/h.sock\"). (Or turn the sandbox off in Settings > Agent.)")
        << a.text;
    EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
    unlink((svc + "/h2.sock").c_str());
  }
  {
    // More than bubblewrap's 9,000 options can cover, each socket taking
    // three: the box is refused with the cover's own words.
    constexpr int kMany = 3100;
    std::vector<Listening> many(kMany);
    std::filesystem::create_directories(svc + "/many");
    for (int i = 0; i < kMany; ++i)
      ASSERT_TRUE(listen_named(many[i], svc + "/many/" + std::to_string(i))) << i << ": " << strerror(errno);
    Answer a = exec_in(*srv, "echo ran > ran.txt", false);
    EXPECT_EQ(get_string(a.body, "out"),
              refused + "This computer has more listening sockets than the sandbox can keep out of reach. (Or turn "
                        "the sandbox off in Settings > Agent.)")
        << a.text;
    EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
  }
  // With nothing the cover cannot find, the box runs.
  Answer a = exec_in(*srv, "echo ran", false);
  EXPECT_EQ(get_string(a.body, "out"), "ran\n") << a.text;
}

}  // namespace
