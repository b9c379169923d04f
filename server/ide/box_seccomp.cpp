// The box's system call filter, installed by its entry just before the
// program starts: nothing in a box may give a file the set-user-ID or
// set-group-ID bit. The project and the sandbox home are the host's own
// folders, so such a file made there would stay on the host, where anyone
// who reaches the folder runs it with the server's user (root's, when the
// server runs as root). A hand-written classic BPF program: the calls that
// take a mode are refused with EPERM when the mode holds either bit, the
// calls whose mode the filter cannot see are answered as if the kernel had
// none of them, and every other ABI than the native one (i386 through
// int 0x80, x32 on x86_64, AArch32 on aarch64) ends the process, for the
// same calls have other numbers there.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "server/ide/sandbox_parts.h"

namespace {

#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
// x32's calls come in with the native arch and this bit in their number.
constexpr uint32_t kX32Bit = 0x40000000u;
#elif defined(__aarch64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#endif

// Numbers of the one table newer calls share on every architecture, for
// headers older than the calls.
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 452
#endif

// The flag bit of O_TMPFILE that O_DIRECTORY does not hold; the same on
// both architectures. An open makes a file only with it or O_CREAT, and
// without either its mode argument is whatever the register held.
constexpr uint32_t kTmpfileBit = 020000000;
constexpr uint32_t kSetIdBits = S_ISUID | S_ISGID;

// A call that takes a mode: its argument holding the mode and, for the
// opens, the one holding the flags (-1: it always makes something).
struct ModeCall {
  long nr;
  int mode_arg;
  int flags_arg;
};

// The lower 32 bits of argument i (both architectures are little-endian);
// modes and flags are 32-bit values.
constexpr uint32_t arg_low(int i) { return offsetof(seccomp_data, args) + 8 * i; }

sock_filter stmt(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { return BPF_JUMP(code, k, jt, jf); }

}  // namespace

namespace box {

bool refuse_set_id_files(bool guard_tracing, std::string& why) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  (void)guard_tracing;
  why = "The sandbox has no system call filter for this processor.";
  return false;
#else
  const ModeCall calls[] = {
#ifdef __NR_chmod
      {__NR_chmod, 1, -1},
#endif
#ifdef __NR_creat
      {__NR_creat, 1, -1},
#endif
#ifdef __NR_mkdir
      {__NR_mkdir, 1, -1},
#endif
#ifdef __NR_mknod
      {__NR_mknod, 1, -1},
#endif
#ifdef __NR_open
      {__NR_open, 2, 1},
#endif
      {__NR_fchmod, 1, -1},    {__NR_fchmodat, 2, -1}, {__NR_fchmodat2, 2, -1},
      {__NR_mkdirat, 2, -1},   {__NR_mknodat, 2, -1},  {__NR_openat, 3, 2},
  };
  // openat2 carries its mode in a structure the filter cannot read, and a
  // ring's open takes a mode the filter never sees: both answer as a kernel
  // without them would, so the C library and programs use openat.
  std::vector<long> absent = {__NR_openat2, __NR_io_uring_setup};
  // Where the box has no Landlock domain, nothing else keeps it from taking
  // over a process of the box that runs unfiltered (bubblewrap's first one).
  std::vector<long> refused;
  if (guard_tracing) refused = {__NR_ptrace, __NR_process_vm_writev, __NR_process_vm_readv};

  const sock_filter kill = stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  const sock_filter allow = stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const sock_filter eperm = stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
  const sock_filter enosys = stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));

  std::vector<sock_filter> p;
  p.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0));
  p.push_back(kill);
  p.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  p.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
  p.push_back(kill);
#endif
  for (long nr : absent) {
    p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    p.push_back(enosys);
  }
  for (long nr : refused) {
    p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    p.push_back(eperm);
  }
  // Each call with a mode: when it is this one, its own check follows;
  // otherwise on to the next call. A check: the flags (for an open), then
  // the mode; either allows, or refuses.
  for (const ModeCall& c : calls) {
    const uint8_t check_len = c.flags_arg >= 0 ? 6 : 4;
    p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.nr), 0, check_len));
    if (c.flags_arg >= 0) {
      p.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(c.flags_arg)));
      p.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, O_CREAT | kTmpfileBit, 0, 3));
    }
    p.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(c.mode_arg)));
    p.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, kSetIdBits, 0, 1));
    p.push_back(eperm);
    p.push_back(allow);
    // The next call compares the number again.
    p.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  }
  p.push_back(allow);

  sock_fprog prog = {static_cast<unsigned short>(p.size()), p.data()};
  // Without it a process lacking CAP_SYS_ADMIN may not install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    why = std::string("The sandbox could not keep its programs from making set-user-ID files (seccomp: ") +
          strerror(errno) + ").";
    return false;
  }
  return true;
#endif
}

}  // namespace box
