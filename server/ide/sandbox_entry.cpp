// The box's entry: Landlock once bubblewrap has laid out the mounts (a
// process restricted by Landlock may not mount, so bubblewrap cannot do it
// itself), then the call filter that keeps set-user-ID files out of every
// folder the box writes (box_seccomp.cpp), then the box's program. And the
// host's socket table, read through the kernel's socket diagnostics for the
// cover of kernels without the right.
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "server/ide/sandbox_parts.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace {

// Debian 12's headers (6.1) have neither the right nor the scopes: the
// kernel's numbers of the calls (one table for every architecture but
// alpha) and the parts of its interface the entry uses.
constexpr long kSysCreateRuleset = 444;
constexpr long kSysRestrictSelf = 446;
constexpr unsigned kCreateRulesetVersion = 1u << 0;
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};
// The resolution of pathname Unix sockets on connect() and sendmsg(): with
// no rule granting it, only sockets made inside the process's own domain.
constexpr uint64_t kAccessFsResolveUnix = 1ull << 16;
// Making a block device, known from the first ABI.
constexpr uint64_t kAccessFsMakeBlock = 1ull << 11;
// From ABI 6: no abstract Unix socket and no signal beyond the domain.
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t kScopeSignal = 1ull << 1;
constexpr long kFirstAbiWithScopes = 6;

long landlock_abi() {
  const long v = syscall(kSysCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  return v < 0 ? 0 : v;
}

// Whether the kernel knows the right: it refuses, with EINVAL, a ruleset
// that names a right it does not know.
bool kernel_knows_resolve_unix() {
  if (landlock_abi() <= 0) return false;
  RulesetAttr attr = {kAccessFsResolveUnix, 0, 0};
  const long fd = syscall(kSysCreateRuleset, &attr, sizeof attr, 0);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

// The entry's modes, after kBoxEntryMode.
const char kWithUnixRule[] = "unix";
const char kCoverOnly[] = "cover";

void say(const char* a, const char* b = "") {
  std::string text = std::string(a) + b + "\n";
  const ssize_t w = write(2, text.data(), text.size());
  (void)w;
}

// What is read of the host's socket table at most, and how long each answer
// of the kernel may take.
constexpr size_t kMaxTableBytes = 64 << 20;
constexpr size_t kMaxTableSockets = 1 << 20;
constexpr int kTableWaitMs = 5000;

}  // namespace

bool box_unix_rule() {
  static const bool knows = kernel_knows_resolve_unix();
  const char* cover = getenv("ZOLVA_SANDBOX_UNIX_COVER");
  if (cover && strcmp(cover, "1") == 0) return false;
  return knows;
}

std::vector<std::string> box_entry_argv(bool unix_rule) {
  return {"/proc/self/fd/" + std::to_string(kBoxImageFd), kBoxEntryMode, unix_rule ? kWithUnixRule : kCoverOnly};
}

namespace {

// Before main and every part of the server, so nothing of it runs in the
// box; the C library hands functions of .init_array the program's arguments,
// and the linker puts those of a priority (here the first one a program may
// take) before the static constructors of every other file.
void box_entry_main(int argc, char** argv, char**) {
  if (argc < 2 || strcmp(argv[1], kBoxEntryMode) != 0) return;
  // The image's descriptor is the entry's own: the program gets none of it.
  close(kBoxImageFd);
  if (argc < 4 || (strcmp(argv[2], kWithUnixRule) != 0 && strcmp(argv[2], kCoverOnly) != 0)) {
    say("The sandbox's entry was started without a program.");
    _exit(126);
  }
  const bool unix_rule = strcmp(argv[2], kWithUnixRule) == 0;
  // Landlock and the call filter both ask for it of a process without
  // CAP_SYS_ADMIN; bubblewrap has set it already.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    say("The sandbox could not start its program without new privileges (",
        (std::string(strerror(errno)) + ").").c_str());
    _exit(126);
  }
  const long abi = landlock_abi();
  // Making block devices is handled (so refused) in every domain: a box has
  // no right to make them anyway, and with it there is a domain wherever
  // the kernel has Landlock, which keeps the box's processes from tracing,
  // or writing the memory of, bubblewrap's first process in the box, which
  // runs outside the domain and the call filter.
  RulesetAttr attr = {(unix_rule ? kAccessFsResolveUnix : 0) | (abi >= 1 ? kAccessFsMakeBlock : 0), 0,
                      abi >= kFirstAbiWithScopes ? kScopeAbstractUnixSocket | kScopeSignal : 0};
  bool in_domain = false;
  if (attr.handled_access_fs != 0 || attr.scoped != 0) {
    const long fd = syscall(kSysCreateRuleset, &attr, sizeof attr, 0);
    in_domain = fd >= 0 && syscall(kSysRestrictSelf, static_cast<int>(fd), 0) == 0;
    const int why = errno;
    if (fd >= 0) close(static_cast<int>(fd));
    // Without the scopes the box is still in a network and process table of
    // its own; without the right it would reach the host's sockets.
    if (!in_domain && unix_rule) {
      say("The sandbox could not keep the host's sockets out of reach (Landlock: ",
          (std::string(strerror(why)) + ").").c_str());
      _exit(126);
    }
  }
  // Last before the program: nothing it starts may make a set-user-ID or
  // set-group-ID file, which would outlive the box on the host.
  std::string why;
  if (!box::refuse_set_id_files(!in_domain, why)) {
    say(why.c_str());
    _exit(126);
  }
  execvp(argv[3], argv + 3);
  say(argv[3], (std::string(": ") + strerror(errno)).c_str());
  _exit(127);
}

__attribute__((section(".init_array.00101"), used)) void (*box_entry_hook)(int, char**, char**) = box_entry_main;

}  // namespace

namespace box {

bool host_unix_sockets(std::vector<HostUnixSocket>& out, std::string& why) {
  why = "The sandbox cannot read which sockets this computer has listening (socket diagnostics).";
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  timeval tv = {kTableWaitMs / 1000, (kTableWaitMs % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  struct {
    nlmsghdr h;
    unix_diag_req r;
  } req;
  memset(&req, 0, sizeof req);
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.r.sdiag_family = AF_UNIX;
  // Every state: a datagram socket bound to a path receives whatever it is.
  req.r.udiag_states = ~0u;
  req.r.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_VFS;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof req))
    return false;
  std::vector<char> buf(1 << 16);
  size_t total = 0, sockets = 0;
  std::set<uint32_t> seen;
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    total += static_cast<size_t>(n);
    if (total > kMaxTableBytes) {
      why = "This computer has more sockets than the sandbox can read the table of.";
      return false;
    }
    int left = static_cast<int>(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
      const unix_diag_msg* m = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
      if (++sockets > kMaxTableSockets) {
        why = "This computer has more sockets than the sandbox can read the table of.";
        return false;
      }
      const bool listening = m->udiag_state == 10;  // TCP_LISTEN
      const bool datagram = m->udiag_type == SOCK_DGRAM;
      HostUnixSocket s;
      int alen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (rtattr* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(m + 1)); RTA_OK(a, alen);
           a = RTA_NEXT(a, alen)) {
        const char* data = static_cast<const char*>(RTA_DATA(a));
        const size_t len = RTA_PAYLOAD(a);
        if (a->rta_type == UNIX_DIAG_NAME) {
          s.name.assign(data, len);
        } else if (a->rta_type == UNIX_DIAG_VFS && len >= sizeof(unix_diag_vfs)) {
          unix_diag_vfs v;
          memcpy(&v, data, sizeof v);
          // The kernel's own form of the device (major above 20 bits of
          // minor), turned into the one stat gives.
          const unsigned major_no = v.udiag_vfs_dev >> 20;
          const unsigned minor_no = v.udiag_vfs_dev & 0xfffffu;
          s.has_file = true;
          s.ino = v.udiag_vfs_ino;
          s.dev = makedev(major_no, minor_no);
        }
      }
      // Abstract names start with a zero byte and belong to the network
      // namespace, which the box has its own of.
      if (s.name.empty() || s.name[0] == '\0' || (!listening && !datagram)) continue;
      // A path ends at its first zero byte; the kernel keeps the one a
      // binder passed with it.
      s.name.resize(strnlen(s.name.data(), s.name.size()));
      if (!seen.insert(m->udiag_ino).second) continue;
      out.push_back(std::move(s));
    }
  }
}

}  // namespace box
