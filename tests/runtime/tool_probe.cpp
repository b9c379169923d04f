// A tool runner with test-only tools, so the runner's behaviour can be checked
// through a real process: exit codes, buffered output, error lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/children.h"
#include "runtime/errors.h"
#include "runtime/out.h"
#include "runtime/tool.h"

namespace {

using Args = std::vector<std::string>;

int echo_exit(const Args& a) {
  std::string joined;
  for (const auto& w : a) joined += "[" + w + "]";
  vove::print(joined);
  return a.empty() ? 0 : std::stoi(a[0]);
}

int raise_pyerr(const Args& a) {
  vove::print("before");
  throw vove::PyErr(a.at(0), a.at(1));
}

int raise_oserror(const Args&) { throw vove::OSError(2, "x.json"); }

int raise_std(const Args&) {
  vove::out("partial");
  throw std::runtime_error("boom");
}

int raise_other(const Args&) { throw 42; }

int exit_exc(const Args&) {
  vove::out("out");
  throw vove::Exit(3);
}

int order(const Args&) {
  vove::print("a");
  vove::eprint("b");
  vove::print("c");
  return 0;
}

int skill(const Args& a) {
  vove::print(vevazizov::skill_file(a.at(0)));
  return 0;
}

// More than one buffer's worth, then an error: all of it must come first.
int big_then_raise(const Args&) {
  for (int k = 0; k < 20000; ++k) vove::print("line " + std::to_string(k));
  throw vove::PyErr("ValueError", "after big");
}

// Deep enough to run out of any stack: each frame keeps a page of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int deeper(int n) {
  volatile char page[4096];
  page[0] = char(n);
  asm volatile("" ::: "memory");
  return deeper(n + 1) + page[0];
}
#pragma GCC diagnostic pop

// The faults themselves go unchecked by the sanitizers of a sanitizer build,
// where the undefined-behaviour checker would report them and exit with
// status 1 before the processor faulted: what is tested is the fault.
__attribute__((noinline, no_sanitize("address", "undefined"))) void write_through_null() {
  // Read from a volatile, so the compiler cannot tell it is null and drop
  // the store.
  volatile int* volatile null = nullptr;
  *null = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void divide_by_zero() {
  // Both unknown to the compiler, so that a real division is made.
  volatile int one = 1, zero = 0;
  volatile int q = one / zero;
  (void)q;
}

// Starts the program named by the second word as a runner does, waits until
// the file named by $PIDS lists two processes (the program and its helper),
// then crashes the way the first word says: the crash's own signal, raised
// by the processor or the kernel, not sent.
int crash(const Args& a) {
  const std::string kind = a.at(0);
  pid_t pid;
  {
    vevazizov::ChildStart start;
    pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", a.at(1).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    start.started(pid);
  }
  const char* pids = std::getenv("PIDS");
  for (int k = 0; k < 1000; ++k) {
    std::ifstream in(pids ? pids : "");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    if (lines >= 2) break;
    usleep(10000);
  }
  if (kind == "segv") {
    write_through_null();
  } else if (kind == "overflow") {
    return deeper(0);
  } else if (kind == "fpe") {
    divide_by_zero();
  } else if (kind == "ill") {
    __builtin_trap();
  } else if (kind == "trap") {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("int3");
#else
    raise(SIGTRAP);
#endif
  } else if (kind == "bus") {
    // A page of a file past its end.
    const int fd = ::open("empty", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    void* m = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) return *static_cast<volatile char*>(m);
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "xfsz") {
    const rlimit one{1, 1};
    setrlimit(RLIMIT_FSIZE, &one);
    const int fd = ::open("big", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The first byte fits; the next starts past the limit.
    if (write(fd, "x", 1) < 0 || write(fd, "x", 1) < 0) return 4;
  }
  return 3;
}

int first(const Args&) { return 11; }
int second(const Args&) { return 12; }

VEVAZIZOV_REG(r1, "probe/exit", echo_exit);
VEVAZIZOV_REG(r2, "probe/raise", raise_pyerr);
VEVAZIZOV_REG(r3, "probe/oserror", raise_oserror);
VEVAZIZOV_REG(r4, "probe/std", raise_std);
VEVAZIZOV_REG(r5, "probe/other", raise_other);
VEVAZIZOV_REG(r6, "probe/exit-exc", exit_exc);
VEVAZIZOV_REG(r7, "probe/order", order);
VEVAZIZOV_REG(r8, "probe/skill", skill);
VEVAZIZOV_REG(r9, "probe/big", big_then_raise);
VEVAZIZOV_REG(r10, "probe/dup", first);
VEVAZIZOV_REG(r11, "probe/dup", second);
VEVAZIZOV_REG(r12, "roduvi-x", echo_exit);
VEVAZIZOV_REG(r13, "ridovuri-x", echo_exit);
VEVAZIZOV_REG(r14, "Zeta", echo_exit);
VEVAZIZOV_REG(r15, "probe/crash", crash);

}  // namespace

int main(int argc, char** argv) {
  int rc = vevazizov::maybe_tool(argc, argv);
  if (rc >= 0) return rc;
  std::puts("not a tool run");
  return 99;
}
