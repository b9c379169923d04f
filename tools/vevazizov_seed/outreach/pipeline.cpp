// The pipeline store: pipeline.json loaded and saved whole, the accessors the
// subcommands reach rows, drafts and touches through, and the status machine.
#include <sys/stat.h>

#include <cmath>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

const char* const TERMINAL[3] = {"passed", "bounced", "optout"};
// The order carries meaning: rank_of turns the position into 1 for replied, 2 for interested and 3
// for booked.
const char* const CONVERSATION[3] = {"replied", "interested", "booked"};

namespace {

// The lists for "sent" and "replied" fill all six slots, so a further target for either needs a
// larger array.
struct Move {
  std::string_view from;
  std::string_view to[6];
};

// Where each status may go next; an empty slot ends a list. A status missing
// here (a terminal one, or anything written by hand) may go nowhere.
constexpr Move ALLOWED[] = {
    {"drafted", {"drafted", "approved"}},
    {"approved", {"drafted", "sent"}},
    {"sent", {"sent", "replied", "interested", "passed", "bounced", "optout"}},
    {"replied", {"replied", "interested", "booked", "passed", "bounced", "optout"}},
    {"interested", {"interested", "booked", "passed", "bounced", "optout"}},
    {"booked", {"booked", "passed", "bounced", "optout"}},
};

// The parameter is a reference to an array of exactly three, so a longer list does not compile
// until this is changed too. A status that is not text is in no list.
bool in3(const char* const (&list)[3], const vove::Val& v) {
  if (!v.is_str()) return false;
  for (const char* s : list)
    if (v.s == std::string_view(s)) return true;
  return false;
}

}  // namespace

bool is_terminal(const vove::Val& status) { return in3(TERMINAL, status); }
bool is_conversation(const vove::Val& status) { return in3(CONVERSATION, status); }

// Any status outside the conversation list ranks 0, below all three.
int rank_of(const std::string& status) {
  for (int i = 0; i < 3; ++i)
    if (status == CONVERSATION[i]) return i + 1;
  return 0;
}

std::string pipe_path(const std::string& dir) { return vove::path_join(dir, "pipeline.json"); }

// nullopt means only that the file could not be found and was not required. With required set, the
// caller gets a value or an exception, and may dereference the result at once.
std::optional<vove::Val> read_json(const std::string& path, const std::string& label, bool required) {
  struct stat st;
  if (::stat(vove::locked_target(path).c_str(), &st) != 0) {
    if (required) throw CloserError("no " + label + " at " + path);
    return std::nullopt;
  }
  try {
    return vove::loads(vove::read_text_utf8(path));
  } catch (const vove::PyErr& e) {
    // Bytes that are not valid UTF-8 are reported in the same way as broken JSON; other errors
    // keep their type.
    if (e.type == "json.decoder.JSONDecodeError" || e.type == "ValueError" || e.type == "UnicodeDecodeError")
      throw CloserError(path + " is not valid JSON: " + e.what());
    throw;
  }
}

void write_json(const std::string& path, const vove::Val& value) {
  size_t sep = path.find_last_of("/\\");
  // Creates the parent directory first. For "/pipeline.json" the separator is at 0 and the root
  // itself is used; a bare file name needs no directory.
  if (sep != std::string::npos) vove::makedirs(sep == 0 ? path.substr(0, 1) : path.substr(0, sep));
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // A temporary file of this process renamed over the old one: an interrupted
  // save leaves the previous pipeline whole. The file holds investors'
  // addresses and their replies, so only the founder may read it.
  vove::write_replace(path, vove::dumps(value, o) + "\n", 0600);
}

// A missing file, or one holding an empty value such as null or {}, starts a new pipeline without
// investors. A file with other content but no investors list throws, so it is not overwritten by a
// later save.
vove::Val load_pipe(const std::string& dir) {
  std::optional<vove::Val> got = read_json(pipe_path(dir), "pipeline", false);
  vove::Val value = got ? *got : vove::Val();
  if (!vove::truthy(value)) value = seed::obj({{"investors", vove::Val::list()}});
  vove::Val inv = seed_plan::pget(value, "investors", vove::Val());
  if (!inv.is_list()) throw CloserError(pipe_path(dir) + " has no investors list");
  return value;
}

PipeUpdate load_pipe_for_update(const std::string& dir, bool saves) {
  PipeUpdate u;
  // The lock is taken before the read. Otherwise two commands could load the same state, and the
  // later save would drop what the earlier one recorded. The caller has to keep the returned lock
  // until its own save is done.
  if (saves) u.lock = vove::lock_for_update<CloserError>(pipe_path(dir), false, "closer.py command");
  u.pipe = load_pipe(dir);
  return u;
}

void save_pipe(const std::string& dir, vove::Val& pipe, long long day) {
  pipe.d->set("updated", vove::date_iso(day));
  write_json(vove::path_join(dir, "pipeline.json"), pipe);
}

std::vector<vove::Val> investors_of(const vove::Val& pipe) {
  vove::Val inv = need(pipe, "investors");
  return iter_of(inv);
}

// Only text ids are compared, and rows that are not dicts are passed over. The first match is
// returned; a miss throws or gives nullopt, depending on required.
std::optional<vove::Val> find(const vove::Val& pipe, const std::string& id, bool required) {
  for (const vove::Val& row : investors_of(pipe)) {
    vove::Val rid = row.is_dict() ? row.d->at("id") : vove::Val();
    if (rid.is_str() && rid.s == id) return row;
  }
  if (required) throw CloserError(id + " is not in the pipeline (draft them first)");
  return std::nullopt;
}

std::string id_of(const vove::Val& row) { return vove::pystr(need(row, "id")); }

// "tobi-rask, ,bo" gives two ids. Order and duplicates are kept, so a caller handles an id once
// for each time it is named.
std::vector<std::string> ids_of(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& piece : vove::split(text, ",")) {
    std::string s = vove::strip(piece);
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// A missing or non-numeric fit counts as 0.0, so one badly filled row does not stop a command that
// compares rows.
double fit_of(const vove::Val& row) {
  vove::Val fit = vove::get(row, "fit");
  if (!vove::truthy(fit)) return 0.0;
  try {
    return vove::to_float(fit);
  } catch (const vove::PyErr& e) {
    if (e.type == "TypeError" || e.type == "ValueError") return 0.0;
    throw;
  }
}

// Without a draft the result is a new empty dict that is not attached to the row, so writing to it
// changes nothing in the pipeline.
vove::Val draft_of(const vove::Val& row) {
  vove::Val d = vove::get(row, "draft");
  return vove::truthy(d) ? d : vove::Val::dict();
}

std::vector<vove::Val> touches_of(const vove::Val& row) {
  const vove::Val* t = row.is_dict() ? row.d->get("touches") : nullptr;
  if (!t) return {};
  return iter_of(*t);
}

// Keeps the touches sent by us, in order. A null kinds accepts every kind; otherwise the kind must
// be text and in the list.
std::vector<vove::Val> out_touches(const vove::Val& row, const std::vector<std::string>* kinds) {
  std::vector<vove::Val> out;
  for (const vove::Val& t : touches_of(row)) {
    vove::Val from = seed_plan::pget(t, "from", vove::Val());
    if (!(from.is_str() && from.s == "us")) continue;
    if (kinds) {
      vove::Val kind = seed_plan::pget(t, "kind", vove::Val());
      bool ok = false;
      if (kind.is_str())
        for (const std::string& k : *kinds) ok = ok || kind.s == k;
      if (!ok) continue;
    }
    out.push_back(t);
  }
  return out;
}

// The status changes only if ALLOWED lists the step; otherwise the row is left as it was and the
// call throws. A row without a status may only become "drafted". Repeating a status needs its own
// entry: "sent" to "sent" is listed, "approved" to "approved" is not.
void set_status(vove::Val& row, const std::string& status) {
  vove::Val old = vove::get(row, "status");
  bool allowed = false;
  if (old.is_str()) {
    for (const Move& m : ALLOWED)
      if (m.from == old.s)
        for (std::string_view to : m.to) allowed = allowed || (!to.empty() && to == status);
  } else if (old.is_none()) {
    allowed = status == "drafted";
  }
  if (!allowed) {
    std::string id = vove::pystr(vove::get(row, "id"));
    throw CloserError(id + " cannot go from " + (vove::truthy(old) ? vove::pystr(old) : std::string("nothing")) +
                      " to " + status);
  }
  row.d->set("status", status);
}

// Creates the list when the key is absent, but throws when the key holds anything else, null
// included. The caller appends through the l pointer of the returned value.
vove::Val list_append_default(vove::Val& row, const std::string& key) {
  vove::Val* v = row.d->get(key);
  if (!v) {
    row.d->set(key, vove::Val::list());
    v = row.d->get(key);
  }
  if (!v->is_list())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(*v) + "' object has no attribute 'append'");
  return *v;
}

// The date is the day of the event as the caller gives it, which can be earlier than entries
// already in the list; entries stay in the order they were recorded.
void history(vove::Val& row, long long day, const std::string& event, const std::string& note) {
  vove::Val list = list_append_default(row, "history");
  list.l->push_back(seed::obj({{"date", vove::date_iso(day)}, {"event", event}, {"note", note}}));
}

}  // namespace vevazizov::seed_closer
