// A tool runner with test-only tools, so the runner's behaviour can be checked
// through a real process: exit codes, buffered output, error lines.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  int rc = vevazizov::maybe_tool(argc, argv);
  if (rc >= 0) return rc;
  std::puts("not a tool run");
  return 99;
}
