// What the deck reads: the plan and its companion files, the brand colours,
// the plan's prose sections, and lookups that fail with the runtime's texts.
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_deck {

// Turns the plan's JSON into the values the slides are built from. load must come first, as it
// refuses a plan without numbers; brand_of and section_map then work on the plan it returns. Two
// lookups serve the whole deck: pget gives an empty value for a missing key, while req throws
// KeyError, and both throw when the value is not a dict. Faults the user can mend leave as
// DeckError, wrongly shaped data as PyErr.
vove::Val pget(const vove::Val& value, const std::string& key) {
  if (!value.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(value) + "' object has no attribute 'get'");
  const vove::Val* v = value.d->get(key);
  return v ? *v : vove::Val();
}

// A key that is there but holds null is returned, not thrown on, so callers test with pget first
// when null matters.
vove::Val req(const vove::Val& value, const std::string& key) {
  if (!value.is_dict())
    throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not subscriptable");
  const vove::Val* v = value.d->get(key);
  if (!v) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *v;
}

// No conversion is done: a number where text belongs throws instead of being printed.
std::string strip_str(const vove::Val& value) {
  if (!value.is_str())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(value) + "' object has no attribute 'strip'");
  return vove::strip(value.s);
}

std::string join_str(const vove::Val& value) {
  if (!value.is_str())
    throw vove::PyErr("TypeError",
                      std::string("sequence item: expected str instance, ") + vove::type_name(value) + " found");
  return value.s;
}

// An empty optional means the file does not exist, while a file holding just null gives a filled
// optional with a none value. Callers must tell the two apart.
std::optional<vove::Val> read_json(const std::string& path, const std::string& what, bool required) {
  if (!vove::exists(path)) {
    if (required) throw DeckError("no " + what + " at " + path, 2);
    return std::nullopt;
  }
  const std::string text = vove::read_text(path);
  try {
    return vove::loads(text);
  } catch (const vove::PyErr& e) {
    // Only parsing and decoding errors become a message about the file; other runtime errors pass
    // through unchanged.
    if (e.type == "json.decoder.JSONDecodeError" || e.type == "ValueError" || e.type == "UnicodeDecodeError")
      throw DeckError(path + " is not valid JSON: " + e.what(), 2);
    throw;
  }
}

Loaded load(const vove::Val& args) {
  const std::string dir = vove::S(args, "dir");
  const std::string plan_opt = vove::S(args, "plan");
  // The plan option replaces just the plan's own path; the companion files are still looked up in
  // dir.
  const std::string path = plan_opt.empty() ? seed::join_path(dir, "plan.json") : plan_opt;
  Loaded in;
  // The dereference relies on required being true: a missing plan throws inside read_json and
  // never comes back empty.
  in.plan = *read_json(path, "plan (run /doze-vodu first: plan.py init, then plan.py build)", true);
  const vove::Val built = pget(in.plan, "built");
  if (!vove::truthy(built) || !vove::truthy(pget(in.plan, "numbers")))
    throw DeckError(path + " has no numbers yet: run plan.py build first", 2);
  // A missing companion file keeps its entry, with an empty optional, so readers of the list must
  // check each value before use.
  for (const char* name : {"model.json", "market.json", "competitors.json", "config.json"})
    in.files.emplace_back(name, read_json(seed::join_path(dir, name), name, false));
  return in;
}

Brand brand_of(const vove::Val& plan, const std::map<std::string, std::string>& options) {
  constexpr const char* keys[] = {"brand", "ink", "accent"};
  vove::Val values[3] = {vove::Val("#2F6FEB"), vove::Val("#0E1B33"), vove::Val("#FFB020")};
  const vove::Val given = vove::orv(pget(plan, "brand"), vove::Val::dict());
  if (!given.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(given) + "' object has no attribute 'items'");
  for (const auto& [k, v] : given.d->items)
    for (int i = 0; i < 3; ++i)
      if (k == keys[i] && vove::truthy(v)) values[i] = v;
  // Options are applied after the plan, so they win; an empty option leaves the plan's colour or
  // the default in place.
  for (int i = 0; i < 3; ++i) {
    const auto it = options.find(keys[i]);
    if (it != options.end() && !it->second.empty()) values[i] = vove::Val(it->second);
  }
  // Checked after merging, so plan and option colours meet the same rule: #2F6FEB passes, while
  // #26E fails for having three digits.
  const vove::re::Regex& colour = vove::re::compile("^#[0-9A-Fa-f]{6}$");
  for (int i = 0; i < 3; ++i)
    if (!colour.match_at(vove::to_u32(vove::pystr(values[i]))).matched)
      throw DeckError(std::string("the ") + keys[i] + " colour wants #RRGGBB, like #2F6FEB (got " +
                          vove::repr(values[i]) + ")",
                      2);
  return Brand{vove::pystr(values[0]), vove::pystr(values[1]), vove::pystr(values[2])};
}

SectionMap section_map(const vove::Val& plan) {
  std::map<std::string, vove::Val> by_key;
  for (const vove::Val& item : seed::items_of(vove::orv(pget(plan, "sections"), vove::Val::list()))) {
    if (!item.is_dict()) continue;
    const vove::Val key = pget(item, "key");
    // When two sections share a key, the later one replaces the earlier.
    if (key.is_str()) by_key[key.s] = item;
  }
  SectionMap out;
  // Walking SECTIONS gives each known key an entry, blank if the plan lacks it, and drops keys the
  // deck does not know.
  for (const auto& [key, heading] : SECTIONS) {
    const auto it = by_key.find(std::string(key));
    const vove::Val s = it != by_key.end() && vove::truthy(it->second) ? it->second : vove::Val::dict();
    const vove::Val text_v = pget(s, "text"), pitch_v = pget(s, "pitch");
    const std::string text = vove::truthy(text_v) ? strip_str(text_v) : "";
    std::string pitch = vove::truthy(pitch_v) ? strip_str(pitch_v) : "";
    if (pitch.empty() && !text.empty()) {
      // The first sentence stands in for a missing pitch. The end mark must be followed by a space
      // or the end of the text, so "Costs fall 3.5 points. Then more." yields "Costs fall 3.5
      // points." and does not stop at "3.". With no match the whole text is used.
      vove::re::Match m = vove::re::compile("^(.+?[.!?])(\\s|$)").match_at(vove::to_u32(text));
      pitch = m.matched ? m.group(1) : text;
    }
    Sec sec;
    sec.heading = std::string(heading);
    sec.pitch = pitch;
    for (const vove::Val& p : seed::items_of(vove::orv(pget(s, "points"), vove::Val::list())))
      if (vove::truthy(p)) sec.points.push_back(vove::strip(vove::pystr(p)));
    out[std::string(key)] = sec;
  }
  return out;
}

}  // namespace vevazizov::seed_deck
