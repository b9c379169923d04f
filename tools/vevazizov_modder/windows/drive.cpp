// `qv win drive`: the program's side of the WinDrive line protocol. The
// script runs as a long-lived PowerShell child; each command line gets one
// reply line. A refusal because the game is not in the foreground is retried
// once after a focus request.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

Drive::Drive(const std::string& proc) {
  check_platform();
  if (!child.start({ps_exe(), "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", tool_path("WinDrive.ps1"), "-Proc",
                    proc},
                   wsl_cwd(), true, ErrTo::inherit, ""))
    die("could not start PowerShell for WinDrive");
  // No time limit: compiling the script's Win32 class takes its seconds.
  ready = vove::strip(child.readline());
}

std::string Drive::cmd(const std::string& line, bool retry) {
  child.send(line + "\n");
  const std::string reply = vove::strip(child.readline());
  if (reply.rfind("error", 0) == 0) {
    if (retry && reply.find("foreground") != std::string::npos) {
      cmd("focus", false);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return cmd(line, false);
    }
    throw vove::PyErr("RuntimeError", line + ": " + reply);
  }
  return reply;
}

void Drive::close() {
  if (child.in_fd >= 0) {
    ::close(child.in_fd);
    child.in_fd = -1;
  }
  if (!child.wait(5)) child.kill_now();
}

}  // namespace vevazizov::modder::win
