// Long-running programs of a project (its language servers, the editor's
// extension host) in the project's box: the box of its commands, with the
// places such a program runs from shown on top of it.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "server/base/base.h"
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "server/ide/sandbox_parts.h"
#include "server/workspace/workspace.h"

using namespace box;

namespace {


std::string refusal(const std::string& why) {
  return "Sandbox mode is on, so the command was not run. " + why + " (Or turn the sandbox off in Settings > Agent.)";
}

}  // namespace

std::vector<std::string> sandbox_program_argv(const std::string& project, const std::vector<std::string>& argv,
                                              const std::vector<BoxShown>& shown, bool net,
                                              std::vector<std::string>& env, std::string& err, SandboxHold& hold) {
  hold.release();
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    err = refusal("The program to run in the sandbox has no absolute path.");
    return {};
  }
  // The program runs from its real file, shown read-only where it lies even
  // when that is a place the box hides (a folder below /tmp, the tools).
  char real[PATH_MAX];
  struct stat st;
  if (!realpath(argv[0].c_str(), real) || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = refusal("The program " + argv[0] + " is not there.");
    return {};
  }
  std::vector<BoxShown> places = shown;
  places.push_back({BoxShown::kReadOnly, real});
  std::vector<std::string> mounts;
  std::vector<std::string> showing;
  for (const BoxShown& s : places) {
    struct stat pst;
    if (stat(s.path.c_str(), &pst) != 0) continue;
    const std::string p = weakly_canonical(s.path);
    const char* opt = s.kind == BoxShown::kEmpty ? "--tmpfs" : s.kind == BoxShown::kWritable ? "--bind" : "--ro-bind";
    if (s.kind == BoxShown::kEmpty) {
      if (!S_ISDIR(pst.st_mode)) continue;
      mounts.insert(mounts.end(), {opt, p});
    } else {
      mounts.insert(mounts.end(), {opt, p, p});
      showing.push_back(p);
    }
  }
  // Where the kernel lacks Landlock's right over sockets, the box's cover
  // knows nothing of these places: a socket of the host in one of them
  // would be in reach, so such a box is refused.
  if (!box_unix_rule()) {
    std::vector<HostUnixSocket> table;
    std::string why;
    if (!host_unix_sockets(table, why)) {
      err = refusal(why);
      return {};
    }
    for (const HostUnixSocket& s : table) {
      const std::string at = weakly_canonical(s.name);
      for (const std::string& p : showing)
        if (at_or_below(at, p) || at_or_below(s.name, p)) {
          err = refusal("A socket of this computer lies in a folder the program needs (" + json_escape(s.name) +
                        "), which the sandbox cannot keep out of reach.");
          return {};
        }
    }
  }
  // The box's script sends its standard error to its output; the program's
  // goes back to the descriptor handed in for it.
  std::string script = "exec 2>&" + std::to_string(kFirstHandedFd) + " " + std::to_string(kFirstHandedFd) + ">&-\nexec";
  script += " " + shell_quote(real);
  for (size_t i = 1; i < argv.size(); ++i) script += " " + shell_quote(argv[i]);
  std::vector<std::string> out = sandbox_argv(project, project, script, net, env, err, hold);
  if (out.empty()) return out;
  // The places go in while the hidden folders they lie in can still take
  // mount points, before those are made read-only, and before the network
  // and the cover, which come after every other mount.
  auto at = std::find(out.begin(), out.end(), "--remount-ro");
  if (at == out.end()) at = std::find(out.begin(), out.end(), "--chdir");
  if (at == out.end()) {
    hold.release();
    env.pop_back();
    err = refusal("The sandbox's command line has an unknown form.");
    return {};
  }
  out.insert(at, mounts.begin(), mounts.end());
  return out;
}
