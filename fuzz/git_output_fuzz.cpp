// Fuzzes the readers of git's text output for the source-control panel: a
// hostile repository chooses its file names, branch names, authors and
// commit subjects, and so what these readers get. The first byte chooses the
// reader (0 "status --porcelain=v1 -b", 1 "log" records, 2 "branch"), the
// rest is git's output. Output of another shape is skipped, never fatal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/ide/git.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "git_output: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  const int mode = data[0] % 3;
  const std::string out(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) {
    const Json status = parse_git_status(out);
    const Json* files = status.get("files");
    if (!files || !files->is_array() || files->as_array().size() > 2000) fail("status files missing or past the cap");
    const Json* ahead = status.get("ahead");
    const Json* behind = status.get("behind");
    if (!ahead || !behind || ahead->as_number() < 0 || behind->as_number() < 0) fail("negative ahead or behind");
    (void)dump_json(status);
  } else if (mode == 1) {
    const JsonArray commits = parse_git_log(out);
    for (const Json& c : commits)
      if (!c.get("hash") || !c.get("subject") || !c.get("time")) fail("a commit without its fields");
    (void)dump_json(Json(commits));
  } else {
    std::string current;
    const JsonArray names = parse_git_branches(out, current);
    if (!current.empty()) {
      bool listed = false;
      for (const Json& n : names) listed = listed || (n.is_string() && n.as_string() == current);
      if (!listed) fail("the current branch is not in the list");
    }
  }
  return 0;
}
