// A box that may use the network gets a network namespace, with pasta as its
// only way out. pasta opens ordinary sockets on the host for what the box
// connects to, so outbound connections work as ever, while the box's
// loopback is its own: nothing that listens on the host's loopback (this
// server, whatever its access mode, and every other local service) can be
// reached, nor the host's abstract Unix sockets, which belong to the network
// namespace too. pasta forwards no port either way ("-t none", "-u none",
// "-T none", "-U none") and maps no gateway address to the host
// ("--no-map-gw"): nothing of the box listens on any address of the host,
// where a browser would send it the cookies of this server's own host.
//
// One namespace serves a project for one life of it (ide.h): its app and its
// commands share it, so they reach each other on the box's own loopback, and
// no other project's box is in it, nor one of a project made later under the
// same name; deleting or renaming the project ends it. It is made by a
// holder, a process forked from the server with the first use that needs
// it, which also starts pasta on it; a box enters it with nsenter, so
// bubblewrap stays the server's own child. The holder is a kept child
// (fork_kept_child): it and pasta end a short while after the last use has
// ended, and with the server however that ends; pasta also ends with the
// holder, whatever ends the holder. The app proxy
// reaches an app through sockets the holder makes in the namespace and hands
// over a socket pair: a socket belongs to the network it was made in,
// whoever connects it.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/sandbox_parts.h"

using namespace box;

// A project's network: the holder's keeper and id, and the server's end of
// the socket pair the holder hands out sockets of the network on.
struct BoxNet {
  int keeper = -1;
  std::atomic<int> holder{-1};
  int ask = -1;
  std::mutex ask_mu;  // one request at a time on ask
  // Under the networks' mutex.
  int users = 0;
  bool starting = false;
  std::chrono::steady_clock::time_point idle_since;
  BoxNet() = default;
  BoxNet(const BoxNet&) = delete;
  BoxNet& operator=(const BoxNet&) = delete;
  ~BoxNet() {
    if (ask >= 0) close(ask);
  }
};

namespace {

const char kPasta[] = "/usr/bin/pasta";
const char kNsenter[] = "/usr/bin/nsenter";

// How many processes a look for pastas left by an earlier server reads.
constexpr int kMaxProcessesLooked = 1 << 20;

// How long pasta may take to report the box's network up.
constexpr int kNetStartMs = 10000;
// What is kept of pasta's reports while it starts.
constexpr size_t kNetReportKeep = 8192;

// What the holder needs, made before the fork: after it, only
// async-signal-safe calls.
struct NetPlan {
  std::vector<std::string> pasta;  // the last entry is the slot for the holder's pid
  std::vector<std::string> pasta_env;
  std::vector<char*> argv, envp;   // over the two above
  std::string uid_map, gid_map;
  int ask = -1;  // the holder's end of the socket pair the server asks for sockets on
};

void say(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

bool write_proc_file(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Where the holder keeps its end of the socket pair.
constexpr int kHolderAsk = 3;

// The holder's work once the network is up: for each byte the server sends,
// a fresh socket of the box's network handed back, TCP or (for 'n') routing
// (none when it cannot be made, and the server then sees a reply without
// one). It ends when the server's end closes.
[[noreturn]] void serve_box_sockets(int ask) {
  for (;;) {
    char c;
    const ssize_t n = recv(ask, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);
    // 'n': a routing socket of the box's network, on which the server lays
    // the rules that keep the host's addresses from the box.
    const int s = c == 'n' ? socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)
                           : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    union {
      cmsghdr align;
      char buf[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    iovec iov = {&c, 1};
    msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (s >= 0) {
      m.msg_control = control.buf;
      m.msg_controllen = sizeof control.buf;
      cmsghdr* h = CMSG_FIRSTHDR(&m);
      h->cmsg_level = SOL_SOCKET;
      h->cmsg_type = SCM_RIGHTS;
      h->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(h), &s, sizeof(int));
    }
    ssize_t w;
    do {
      w = sendmsg(ask, &m, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (s >= 0) close(s);
  }
}

// The holder, in the kept child: `rep` carries the reports of its start to
// the server (what failed, its own id, and pasta's reports, among them the
// pid pasta writes once the network is up). It then hands out sockets of the
// box's network until it is ended.
[[noreturn]] void run_net_holder(int rep, NetPlan& plan) {
  // fd 0 is /dev/null for good (nul itself goes with the rest below): the
  // holder's stdout and stderr go back to it once pasta runs.
  const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nul < 0 || dup2(nul, 0) < 0 || dup2(rep, 1) < 0 || dup2(rep, 2) < 0 || dup2(plan.ask, kHolderAsk) < 0 ||
      fcntl(kHolderAsk, F_SETFD, FD_CLOEXEC) != 0)
    _exit(1);
  close_child_fds(kHolderAsk + 1);
  const pid_t self = getpid();
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    say(1, "no pipe for pasta\n");
    _exit(1);
  }
  // pasta starts on the host's side, before the namespace is made, and waits
  // for it; what is left of the holder's tree ends with the holder.
  const pid_t pasta = plain_fork();
  if (pasta < 0) {
    say(1, "pasta could not be started\n");
    _exit(1);
  }
  if (pasta == 0) {
    // pasta ends with the holder, whatever ends the holder: the keeper above
    // both may itself be killed (SIGKILL, the OOM killer), and the holder,
    // which dies with its keeper, then leaves no subreaper to take pasta in.
    // A holder gone before the signal was set is seen as a parent changed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != self) _exit(1);
    close(go[1]);
    char c;
    ssize_t n;
    do {
      n = read(go[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(1);
    char* const pid_arg = plan.argv[plan.pasta.size() - 1];
    pid_arg[put_decimal(pid_arg, self)] = '\0';
    // Its reports go to a pipe that is read only while it starts; pasta
    // ignores SIGPIPE itself, so a later report only fails to be written.
    execve(kPasta, plan.argv.data(), plan.envp.data());
    say(2, "pasta could not be started\n");
    _exit(127);
  }
  close(go[0]);
  // The user's own ids, mapped to themselves, so files keep their owners in
  // the box.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    say(1, "the system refused a network namespace\n");
    _exit(1);
  }
  if (!write_proc_file("/proc/self/setgroups", "deny") || !write_proc_file("/proc/self/gid_map", plan.gid_map) ||
      !write_proc_file("/proc/self/uid_map", plan.uid_map)) {
    say(1, "the system refused the user ids of the box's namespace\n");
    _exit(1);
  }
  // Its id names the namespace for nsenter.
  char line[32] = "holder ";
  const size_t len = 7 + put_decimal(line + 7, self);
  line[len] = '\n';
  line[len + 1] = '\0';
  say(1, line);
  if (write(go[1], "g", 1) != 1) _exit(1);
  close(go[1]);
  // From here only pasta writes to rep: its end shows the server that pasta
  // has ended.
  dup2(0, 1);
  dup2(0, 2);
  serve_box_sockets(kHolderAsk);
}

void stop_box_net(BoxNet& net) {
  net.holder = -1;
  const pid_t keeper = net.keeper;
  net.keeper = -1;
  if (keeper <= 0) return;
  end_kept_child(keeper, SIGKILL, 0);
  // The keeper ends as soon as the holder and pasta have.
  reap_kept_child(keeper, 2000);
}

// The first line of the holder's and pasta's reports that says something
// (pasta also complains of a missing system log on every line it writes),
// without the time pasta may put in front.
std::string net_failure(const std::string& said) {
  size_t start = 0;
  while (start < said.size()) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = trim(said.substr(start, end - start));
    start = end + 1;
    const size_t stamp = line.find_first_not_of("0123456789.");
    if (stamp > 0 && stamp != std::string::npos && line.compare(stamp, 2, ": ") == 0) line = trim(line.substr(stamp + 2));
    if (!line.empty() && line.find("syslog") == std::string::npos && line.compare(0, 7, "holder ") != 0) return line;
  }
  return "";
}

// From the whole lines of the holder's reports: the holder's id (0 until it
// has said it), and whether pasta has written its pid, a line of digits
// alone, which it does once the network is up.
int holder_of(const std::string& said, bool& up) {
  int holder = 0;
  size_t start = 0;
  for (size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = said.substr(start, end - start);
    if (line.compare(0, 7, "holder ") == 0) holder = atoi(line.c_str() + 7);
    if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
      up = true;
  }
  return holder;
}

// Where the box sends its name lookups when the host's resolver listens on
// the host's loopback: an address of the benchmarking range, which no
// network uses, so the lookups go out to pasta, which hands them on.
const char kBoxResolver[] = "198.18.0.53";

// The resolver configuration a box needs instead of the host's, "" when the
// host's does: when the host's first resolver listens on its own loopback
// (systemd-resolved's 127.0.0.53, a local dnsmasq), the box, whose loopback
// is its own, would have no name lookups. It then asks kBoxResolver, and
// pasta forwards that (name lookups alone) to the host's resolver.
std::string box_resolv_conf() {
  auto text = read_small("/etc/resolv.conf", 65536);
  if (!text) return "";
  std::string kept, first;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    const std::string t = trim(line);
    if (t.compare(0, 10, "nameserver") == 0 && t.size() > 10 && (t[10] == ' ' || t[10] == '\t')) {
      if (first.empty()) first = trim(t.substr(10));
      continue;
    }
    kept += line + "\n";
  }
  if (first.compare(0, 4, "127.") != 0) return "";
  return std::string("nameserver ") + kBoxResolver + "\n" + kept;
}

// The entry of pasta's environment that names the data directory of the
// server that started it, by which a later server of that directory knows a
// pasta of its own networks (end_left_box_nets).
std::string net_mark() { return "ZOLVA_BOX_NET_OF=" + weakly_canonical(data_dir()); }

// Makes a box's network into net: no port forwarded either way, and with
// `dns` the box's lookups sent to kBoxResolver handed to the host's
// resolver. False, with why set, when it cannot.
bool start_box_net(bool dns, BoxNet& net, std::string& why) {
  struct stat st;
  if (stat(kPasta, &st) != 0) {
    why = "pasta (from the passt package) is missing on this computer, so a sandboxed command cannot have the "
          "network.";
    return false;
  }
  if (stat(kNsenter, &st) != 0) {
    why = "nsenter (from util-linux) is missing on this computer, so a sandboxed command cannot have the network.";
    return false;
  }
  NetPlan plan;
  plan.pasta = {kPasta, "-f", "-q", "--config-net", "-t", "none", "-u", "none", "-T", "none", "-U", "none",
                "--no-map-gw",
                // Written once the network is up: the holder's pipe.
                "-P", "/proc/self/fd/1"};
  if (dns) plan.pasta.insert(plan.pasta.end(), {"--dns-forward", kBoxResolver});
  // Run as root, pasta would turn itself into nobody, who may not enter the
  // box's namespace.
  if (geteuid() == 0) plan.pasta.insert(plan.pasta.end(), {"--runas", "0:0"});
  plan.pasta.push_back(std::string(23, '0'));
  plan.pasta_env = {"PATH=/usr/bin:/bin", "LC_ALL=C", net_mark()};
  plan.uid_map = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
  plan.gid_map = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
  plan.argv = cstrings(plan.pasta);
  plan.envp = cstrings(plan.pasta_env);
  int rep[2];
  if (pipe2(rep, O_CLOEXEC) != 0) {
    why = "The sandbox's network could not be prepared (no pipe).";
    return false;
  }
  int ask[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ask) != 0) {
    close(rep[0]);
    close(rep[1]);
    why = "The sandbox's network could not be prepared (no socket pair).";
    return false;
  }
  plan.ask = ask[1];
  // Once the holder has gone, whatever is left of its tree (pasta) goes too.
  const pid_t keeper = fork_kept_child(0);
  if (keeper == 0) run_net_holder(rep[1], plan);
  close(rep[1]);
  close(ask[1]);
  if (keeper < 0) {
    close(rep[0]);
    close(ask[0]);
    why = "The sandbox's network could not be prepared (no process).";
    return false;
  }
  net.keeper = keeper;
  net.ask = ask[0];
  std::string said;
  bool up = false;
  int holder = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetStartMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    struct pollfd pf = {rep[0], POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[1024];
    const ssize_t n = read(rep[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (said.size() < kNetReportKeep) said.append(buf, std::min(static_cast<size_t>(n), kNetReportKeep - said.size()));
    holder = holder_of(said, up);
    if (up && holder > 0) break;
  }
  close(rep[0]);
  if (up && holder > 0) {
    net.holder = holder;
    return true;
  }
  stop_box_net(net);
  const std::string reason = net_failure(said);
  why = "pasta (from the passt package) cannot give the sandbox a network on this computer" +
        (reason.empty() ? std::string(".") : " (" + reason + ").");
  return false;
}

// The projects' networks, by the id of the project life each belongs to
// (life_id), never by the project's folder or name: a project made later
// under the same name, or renamed to it, has a life of its own and so a
// network of its own. Allocated once and never freed: the thread that ends
// idle networks outlives static destruction at exit.
struct BoxNets {
  std::mutex mu;
  std::condition_variable cv;  // a start has ended, or a network became idle
  std::map<uint64_t, std::shared_ptr<BoxNet>> nets;
  bool ender_running = false;
  // Keys of boxes that belong to no project life, a network each: counted
  // down from the top, where no life's id comes.
  uint64_t next_own = UINT64_MAX;
};

BoxNets& box_nets() {
  static BoxNets* nets = new BoxNets;
  return *nets;
}

// How long a project's network stays once its last use has ended, so that
// the commands of one turn of the agent share it instead of each starting
// pasta.
constexpr auto kNetLinger = std::chrono::seconds(5);

// The thread that ends the networks idle for kNetLinger.
void end_idle_nets() {
  BoxNets& all = box_nets();
  std::unique_lock<std::mutex> lock(all.mu);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    std::vector<std::shared_ptr<BoxNet>> idle;
    for (auto it = all.nets.begin(); it != all.nets.end();) {
      BoxNet& n = *it->second;
      if (!n.starting && n.users == 0) {
        if (now - n.idle_since >= kNetLinger) {
          idle.push_back(it->second);
          it = all.nets.erase(it);
          continue;
        }
        next = std::min(next, n.idle_since + kNetLinger);
      }
      ++it;
    }
    if (!idle.empty()) {
      lock.unlock();
      for (const auto& n : idle) stop_box_net(*n);
      lock.lock();
      continue;
    }
    all.cv.wait_until(lock, next);
  }
}

// One more use of the network of `key`, started when there is none (or when
// the one there has ended); null, with why set, when none can be had. With
// `of_life` the key is a project life's id, and a life that has ended gets
// no network: asked under the networks' mutex, so end_box_net, which comes
// after the life's end, finds every network of the life there is.
std::shared_ptr<BoxNet> use_box_net(uint64_t key, bool of_life, bool dns, std::string& why) {
  BoxNets& all = box_nets();
  std::unique_lock<std::mutex> lock(all.mu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kNetStartMs);
  std::shared_ptr<BoxNet> net;
  for (;;) {
    if (of_life && life_ended(key)) {
      why = "The project was deleted or renamed, so its sandbox has no network.";
      return nullptr;
    }
    auto it = all.nets.find(key);
    if (it == all.nets.end()) break;
    BoxNet& n = *it->second;
    if (n.starting) {
      if (all.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
        why = "The sandbox's network is still being started for another command.";
        return nullptr;
      }
      continue;
    }
    // Its keeper ends only when the holder has: the namespace is gone.
    if (n.keeper > 0 && !child_ended(n.keeper)) {
      ++n.users;
      return it->second;
    }
    // Its uses still held only leave it; its keeper is reaped here.
    std::shared_ptr<BoxNet> dead = it->second;
    all.nets.erase(it);
    lock.unlock();
    stop_box_net(*dead);
    lock.lock();
  }
  net = std::make_shared<BoxNet>();
  net->starting = true;
  all.nets[key] = net;
  if (!all.ender_running) {
    try {
      std::thread(end_idle_nets).detach();
      all.ender_running = true;
    } catch (...) {
      // Without it idle networks stay until the server ends.
    }
  }
  lock.unlock();
  const bool up = start_box_net(dns, *net, why);
  lock.lock();
  net->starting = false;
  if (up) {
    ++net->users;
  } else {
    auto it = all.nets.find(key);
    if (it != all.nets.end() && it->second == net) all.nets.erase(it);
    net = nullptr;
  }
  all.cv.notify_all();
  return net;
}

// A socket of the box's network from its holder: TCP ('s') or routing
// ('n'); -1 when none comes.
int holder_socket(BoxNet& net, char kind) {
  if (net.ask < 0) return -1;
  std::lock_guard<std::mutex> lock(net.ask_mu);
  char c = kind;
  ssize_t w;
  do {
    w = send(net.ask, &c, 1, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w != 1) return -1;
  // The holder answers at once; a holder that is being ended, never.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return -1;
    struct pollfd pf = {net.ask, POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    break;
  }
  union {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int))];
  } control;
  iovec iov = {&c, 1};
  msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control.buf;
  m.msg_controllen = sizeof control.buf;
  ssize_t n;
  do {
    n = recvmsg(net.ask, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return -1;
  int fd = -1;
  for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
    if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS && h->cmsg_len == CMSG_LEN(sizeof(int)))
      memcpy(&fd, CMSG_DATA(h), sizeof(int));
  return fd;
}

// ---------------------------------------------------------------- the host's own addresses
//
// pasta opens the box's connections on the host, so the box would reach
// every listener on the host's own addresses: a second address of the LAN,
// a container bridge, a VPN, IPv6 and link-local ones, wildcard binds (this
// server under ZOLVA_BIND=0.0.0.0, another project's unboxed app on
// 0.0.0.0). Each address the host holds gets a rule in the box's network
// that makes it unreachable, laid before a box starts, each time, so that
// an address the host has gained since is barred too (and one it has lost
// is freed). The rules are looked up after the namespace's table of its own
// addresses, so what is the box's own (its loopback, the copy of the host's
// address pasta gives it) stays its own, and before its routes, whatever
// device a connection names. Only the holder's namespace may change them:
// a box is in a user namespace of its own below it.

constexpr uint32_t kBarPriority = 100;
constexpr int kRoutingWaitMs = 2000;

struct HostAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};  // the first 4 for IPv4
  size_t size() const { return family == AF_INET ? 4 : 16; }
  bool operator<(const HostAddress& o) const { return std::tie(family, bytes) < std::tie(o.family, o.bytes); }
};

// Every address of every device of the host (this server's network), each
// family, loopback and link-local included; false when they cannot be read.
bool host_addresses(std::set<HostAddress>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    HostAddress a;
    a.family = i->ifa_addr->sa_family;
    if (a.family == AF_INET)
      memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
    else if (a.family == AF_INET6)
      memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
    else
      continue;
    out.insert(a);
  }
  freeifaddrs(list);
  return true;
}

// A rule request for one address: unreachable, at kBarPriority.
std::vector<char> bar_rule_message(uint16_t type, uint16_t flags, uint32_t seq, const HostAddress& a) {
  std::vector<char> m(NLMSG_LENGTH(sizeof(fib_rule_hdr)));
  auto attr = [&m](uint16_t kind, const void* data, size_t len) {
    const size_t at = NLMSG_ALIGN(m.size());
    m.resize(at + RTA_SPACE(len));
    rtattr* ra = reinterpret_cast<rtattr*>(m.data() + at);
    ra->rta_type = kind;
    ra->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    memcpy(RTA_DATA(ra), data, len);
  };
  fib_rule_hdr r{};
  r.family = static_cast<unsigned char>(a.family);
  r.dst_len = static_cast<unsigned char>(a.size() * 8);
  r.action = FR_ACT_UNREACHABLE;
  memcpy(m.data() + NLMSG_HDRLEN, &r, sizeof r);
  attr(FRA_PRIORITY, &kBarPriority, sizeof kBarPriority);
  attr(FRA_DST, a.bytes.data(), a.size());
  nlmsghdr* h = reinterpret_cast<nlmsghdr*>(m.data());
  h->nlmsg_len = static_cast<uint32_t>(m.size());
  h->nlmsg_type = type;
  h->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  h->nlmsg_seq = seq;
  return m;
}

// Sends one request on a routing socket and reads its answer: the kernel's
// acknowledgement, or for a dump its messages (each given to `each`) up to
// the end. 0, or the kernel's error (negative); -ETIMEDOUT when no answer
// came in time.
int routing_call(int fd, const std::vector<char>& req, const std::function<void(const nlmsghdr&)>& each = {}) {
  const uint32_t seq = reinterpret_cast<const nlmsghdr*>(req.data())->nlmsg_seq;
  ssize_t w;
  do {
    w = send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w != static_cast<ssize_t>(req.size())) return w < 0 ? -errno : -EIO;
  std::vector<char> buf(65536);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoutingWaitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return -ETIMEDOUT;
    pollfd pf = {fd, POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -ETIMEDOUT;
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return n < 0 ? -errno : -EIO;
    int len = static_cast<int>(n);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return -EIO;
        return reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      }
      if (each) each(*h);
    }
  }
}

// The addresses barred in the box's network now: its rules at kBarPriority.
int barred_now(int fd, uint32_t seq, std::set<HostAddress>& out) {
  std::vector<char> req(NLMSG_LENGTH(sizeof(fib_rule_hdr)));
  nlmsghdr* h = reinterpret_cast<nlmsghdr*>(req.data());
  h->nlmsg_len = static_cast<uint32_t>(req.size());
  h->nlmsg_type = RTM_GETRULE;
  h->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  h->nlmsg_seq = seq;
  return routing_call(fd, req, [&out](const nlmsghdr& m) {
    if (m.nlmsg_type != RTM_NEWRULE || m.nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return;
    const auto* r = reinterpret_cast<const fib_rule_hdr*>(NLMSG_DATA(&m));
    HostAddress a;
    a.family = r->family;
    if ((a.family != AF_INET && a.family != AF_INET6) || r->action != FR_ACT_UNREACHABLE || r->dst_len != a.size() * 8)
      return;
    uint32_t priority = 0;
    bool dst = false;
    int len = static_cast<int>(m.nlmsg_len - NLMSG_LENGTH(sizeof *r));
    for (const rtattr* ra = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(r) + NLMSG_ALIGN(sizeof *r));
         RTA_OK(ra, len); ra = RTA_NEXT(ra, len)) {
      if (ra->rta_type == FRA_PRIORITY && RTA_PAYLOAD(ra) == sizeof priority) memcpy(&priority, RTA_DATA(ra), 4);
      if (ra->rta_type == FRA_DST && RTA_PAYLOAD(ra) == a.size()) {
        memcpy(a.bytes.data(), RTA_DATA(ra), a.size());
        dst = true;
      }
    }
    if (dst && priority == kBarPriority) out.insert(a);
  });
}

// Bars every address the host holds now from the box's network, and frees
// those it held before but no longer does. False, with why set, when that
// cannot be done: the box is then refused.
bool bar_host_addresses(BoxNet& net, std::string& why) {
  static std::mutex bar_mu;  // boxes that start at once lay one set
  std::lock_guard<std::mutex> lock(bar_mu);
  std::set<HostAddress> host;
  const int fd = host_addresses(host) ? holder_socket(net, 'n') : -1;
  auto fail = [&](const std::string& what) {
    why = "The sandbox's network could not be kept from this computer's own addresses (" + what + ").";
    if (fd >= 0) close(fd);
    return false;
  };
  if (fd < 0) return fail(host.empty() ? "they could not be read" : "no routing socket");
  uint32_t seq = 1;
  std::set<HostAddress> barred;
  if (const int e = barred_now(fd, seq++, barred); e != 0) return fail(strerror(-e));
  for (const HostAddress& a : host) {
    if (barred.count(a)) continue;
    const int e = routing_call(fd, bar_rule_message(RTM_NEWRULE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, seq++, a));
    // A kernel without IPv6 has no IPv6 way out for the box either.
    if (e != 0 && e != -EEXIST && !(e == -EAFNOSUPPORT && a.family == AF_INET6)) return fail(strerror(-e));
  }
  for (const HostAddress& a : barred) {
    if (host.count(a)) continue;
    const int e = routing_call(fd, bar_rule_message(RTM_DELRULE, NLM_F_ACK, seq++, a));
    if (e != 0 && e != -ENOENT) return fail(strerror(-e));
  }
  close(fd);
  return true;
}
}  // namespace

namespace box {

// One use of a network fewer; the last one starts its linger.
void leave_box_net(const std::shared_ptr<BoxNet>& net) {
  BoxNets& all = box_nets();
  std::lock_guard<std::mutex> lock(all.mu);
  if (net->users > 0 && --net->users == 0) {
    net->idle_since = std::chrono::steady_clock::now();
    all.cv.notify_all();
  }
}

// Gives the box of argv (bubblewrap's command line) the network of its
// project's life (hold.life; a network of its own without one), kept by
// hold: the resolver configuration it needs, the network, and nsenter in
// front.
bool give_box_net(std::vector<std::string>& argv, SandboxHold& hold, std::string& why) {
  const std::string resolv = box_resolv_conf();
  if (!resolv.empty()) {
    const std::string file = weakly_canonical(data_path(".zolva_sandbox_resolv.conf"));
    static std::mutex resolv_mu;  // boxes that start at once write one file
    std::lock_guard<std::mutex> lock(resolv_mu);
    if (read_small(file, 65536) != resolv && !write_file_private(file, resolv)) {
      why = "The sandbox's name lookups could not be prepared.";
      return false;
    }
    // bubblewrap mounts on no link: where /etc/resolv.conf is one (to the
    // stub of systemd-resolved in /run, brought back into the box), on the
    // file it leads to.
    argv.insert(argv.end(), {"--ro-bind", file, weakly_canonical("/etc/resolv.conf")});
  }
  uint64_t key = hold.life;
  if (key == 0) {
    BoxNets& all = box_nets();
    std::lock_guard<std::mutex> lock(all.mu);
    key = all.next_own--;
  }
  std::shared_ptr<BoxNet> net = use_box_net(key, hold.life != 0, !resolv.empty(), why);
  if (!net) return false;
  const int holder = net->holder.load();
  {
    std::lock_guard<std::mutex> lock(hold.net_mu);
    hold.net = std::move(net);
    hold.net_pid = holder;
  }
  if (!bar_host_addresses(*hold.net, why)) return false;
  const std::string ns = "/proc/" + std::to_string(holder) + "/ns/";
  argv.insert(argv.begin(), {kNsenter, "--user=" + ns + "user", "--net=" + ns + "net", "--preserve-credentials", "--"});
  return true;
}

}  // namespace box

bool sandbox_port_listening(const SandboxHold& hold, int port) {
  const int pid = hold.net_pid.load();
  if (pid <= 0) return false;
  // The holder is in the box's network namespace, so its view of the
  // sockets is the box's: a listener (state 0A) on the port, any address.
  for (const char* table : {"tcp", "tcp6"}) {
    auto text = read_small("/proc/" + std::to_string(pid) + "/net/" + table, 4 << 20);
    if (!text) continue;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text->substr(start, end - start);
      unsigned local_port = 0, state = 0;
      if (sscanf(line.c_str(), " %*u: %*[0-9A-Fa-f]:%x %*s %x", &local_port, &state) == 2 && state == 0x0A &&
          static_cast<int>(local_port) == port)
        return true;
    }
  }
  return false;
}

int sandbox_box_socket(const SandboxHold& hold) {
  std::shared_ptr<BoxNet> net;
  {
    std::lock_guard<std::mutex> lock(hold.net_mu);
    net = hold.net;
  }
  return net ? holder_socket(*net, 's') : -1;
}

void end_box_net(uint64_t life) {
  BoxNets& all = box_nets();
  std::unique_lock<std::mutex> lock(all.mu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kNetStartMs);
  for (;;) {
    auto it = all.nets.find(life);
    if (it == all.nets.end()) return;
    // One being started ends once it is up (or has failed).
    if (it->second->starting) {
      if (all.cv.wait_until(lock, deadline) == std::cv_status::timeout) return;
      continue;
    }
    std::shared_ptr<BoxNet> net = it->second;
    all.nets.erase(it);
    lock.unlock();
    stop_box_net(*net);
    return;
  }
}

void end_left_box_nets() {
  const std::string mark = net_mark();
  // What pasta runs as: the program it names, or the faster build of it for
  // the processor that it starts in its place.
  const std::string programs[] = {weakly_canonical(kPasta), weakly_canonical(std::string(kPasta) + ".avx2")};
  DIR* proc = opendir("/proc");
  if (!proc) return;
  int looked = 0;
  while (dirent* e = readdir(proc)) {
    if (++looked > kMaxProcessesLooked) break;
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (pid <= 1 || !end || *end) continue;
    // Pinned before it is looked at: what is read below and the signal then
    // concern this process alone, whatever takes its id later.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) continue;
    const std::string dir = "/proc/" + std::string(e->d_name);
    char exe[PATH_MAX];
    const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    const std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    const bool pasta = !program.empty() && (program == programs[0] || program == programs[1]);
    const auto env = pasta ? read_small(dir + "/environ", 65536) : std::nullopt;
    const std::string nul(1, '\0');
    if (env && (nul + *env).find(nul + mark + nul) != std::string::npos) {
      // One under its holder belongs to a network alive in a server of this
      // directory; one under anything else has outlived its network.
      const auto stat = read_small(dir + "/stat", 4096);
      const size_t close_at = stat ? stat->rfind(')') : std::string::npos;
      const long parent =
          close_at == std::string::npos ? -1 : strtol(stat->c_str() + close_at + 4, nullptr, 10);
      const auto parent_name =
          parent > 0 ? read_small("/proc/" + std::to_string(parent) + "/comm", 64) : std::nullopt;
      if (parent > 0 && parent_name != std::string("zolva-keeper\n"))
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    }
    close(fd);
  }
  closedir(proc);
}
