// The pricing command: what a rival's pricing page says, with its address and
// the day it was read, added to that rival's entry of competitors.json.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

int cmd_pricing(const vove::Val& args) {
  const std::string source = vove::S(args, "source");
  const std::string note = vove::strip(vove::S(args, "note"));
  if (!vove::re::compile("^https?://\\S+\\.\\S+").match_at(vove::to_u32(source)).matched)
    throw ScoutError("--source needs the URL of the page you read (their pricing or help page)", 1);
  if (note.empty()) throw ScoutError("--note needs what the page says, in a sentence", 1);
  const std::string path = seed::join_path(seed_investors::seed_dir(args), "competitors.json");
  // Held from the read to the rename, so that a compare or another pricing
  // run in the meantime does not lose this note or theirs.
  const vove::LockFile lock = vove::B(args, "write") ? lock_table(path, false) : vove::LockFile();
  vove::Val record = read_json(path, "competitors.json (run scout compare --write first)");
  const std::string app = vove::S(args, "app");
  const std::string want = vove::lower(vove::strip(app));
  vove::Val hit;
  for (const vove::Val& item : seed::items_of(oget(record, "apps"))) {
    if (vove::pystr(oget(item, "app_id")) == want) {
      hit = item;
      break;
    }
    const vove::Val name = oget(item, "name");
    const vove::Val text = vove::truthy(name) ? name : vove::Val("");
    if (!text.is_str())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(text) + "' object has no attribute 'lower'");
    if (vove::lower(text.s) == want) {
      hit = item;
      break;
    }
  }
  if (hit.is_none()) throw ScoutError(app + " is not in " + path, 1);
  const vove::Val entry = seed::obj({{"note", vove::Val(note)},
                                     {"source", vove::Val(source)},
                                     {"read", vove::Val(vove::date_iso(today_of(args)))}});
  if (!hit.d->has("pricing")) hit.d->set("pricing", vove::Val::list());
  vove::Val list = *hit.d->get("pricing");
  if (!list.is_list())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(list) + "' object has no attribute 'append'");
  list.l->push_back(entry);
  vove::out(vove::control_escape(vove::pystr(at(hit, "name")) + " pricing: " + note + " (" + source + ")") + "\n");
  if (vove::B(args, "write")) {
    write_json(path, record);
    vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
  } else {
    vove::out("Not saved: add --write.\n");
  }
  return 0;
}

}  // namespace vevazizov::seed_scout
