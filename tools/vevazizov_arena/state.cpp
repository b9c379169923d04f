// arena.json: finding the run folder, loading the whole state and saving it
// whole through a temporary file and a rename.
#include <string>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

std::string run_dir_from(const vove::Val& args) {
  std::string dir = vove::S(args, "dir");
  if (!dir.empty()) return abspath(dir);
  std::string latest = join({ROOT, LATEST});
  if (vove::is_file(latest)) return vove::strip(vove::read_text_utf8(latest));
  throw ArenaError("no arena here. Run init first, or pass --dir");
}

namespace {

vove::Val load_from(const std::string& run) {
  std::string path = join({run, STATE_FILE});
  if (!vove::is_file(path)) throw ArenaError(std::string("no ") + STATE_FILE + " in " + run);
  vove::Val state = vove::loads(vove::read_text_utf8(path));
  // A run folder that was copied or moved still names its old place in
  // "dir"; saves and job files must stay in the folder that was loaded, or
  // the copy would overwrite the original tournament.
  if (state.is_dict()) {
    std::string here = abspath(run);
    const vove::Val* stored = state.d->get("dir");
    if (stored && !(stored->is_str() && stored->s == here)) state.d->set("dir", vove::Val(here));
  }
  return state;
}

}  // namespace

vove::Val load_state(const vove::Val& args) { return load_from(run_dir_from(args)); }

Loaded load_state_for_update(const vove::Val& args) {
  const std::string run = run_dir_from(args);
  Loaded held;
  held.lock = vove::lock_for_update<ArenaError>(join({run, STATE_FILE}));
  held.state = load_from(run);
  return held;
}

void save_state(const vove::Val& state) {
  std::string dir = vove::pystr(item(state, "dir"));
  std::string path = join({dir, STATE_FILE});
  vove::DumpOpts opts;
  opts.indent = 1;
  opts.ensure_ascii = true;
  // A temporary file of this process, synced, then renamed over arena.json:
  // readers never see half a state, and a failed save keeps the old one.
  vove::write_replace(path, vove::dumps(state, opts) + "\n");
}

}  // namespace vevazizov::arena
