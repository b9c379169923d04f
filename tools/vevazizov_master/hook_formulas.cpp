// The hook formula library: one JSON file of formulas with ids, an optional
// order of trial, and one expression each. The reel and X tools name a hook by
// the first formula whose expression occurs in it.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::ig_swipe {

using vove::PyErr;
using vove::Val;

namespace {

bool numeric(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

// Python's sorted() of the ids: it refuses to order a str beside a number (or
// anything beside None), naming the later id's type first.
std::vector<Val> sorted_ids(const std::vector<Val>& ids) {
  for (size_t k = 1; k < ids.size(); ++k) {
    const Val& a = ids[k - 1];
    const Val& b = ids[k];
    const bool ok = (numeric(a) && numeric(b)) || (a.is_str() && b.is_str());
    if (!ok)
      throw PyErr("TypeError", "'<' not supported between instances of '" + ig::type_of(b) + "' and '" +
                                   ig::type_of(a) + "'");
  }
  std::vector<Val> out = ids;
  std::stable_sort(out.begin(), out.end(), [](const Val& a, const Val& b) {
    if (a.is_str()) return a.s < b.s;  // UTF-8 byte order is code-point order
    return a.num() < b.num();
  });
  return out;
}

}  // namespace

std::optional<std::vector<Formula>> load_formulas(const std::string& path) {
  Val data;
  try {
    data = vove::loads(vove::read_text_utf8(path));
  } catch (const PyErr&) {
    // A library that cannot be read is no library; the caller says so if it wants.
    return std::nullopt;
  }
  // The id map keeps the first position of an id and the last entry given for it.
  std::vector<std::pair<Val, Val>> by_id;
  for (const Val& entry : ig::iterate_py(ig::getitem(data, "hooks"))) {
    const Val id = ig::getitem(entry, "id");
    ig::hashable(id);
    auto it = std::find_if(by_id.begin(), by_id.end(), [&](const auto& p) { return ig::py_eq(p.first, id); });
    if (it == by_id.end())
      by_id.emplace_back(id, entry);
    else
      it->second = entry;
  }
  std::vector<Val> order;
  const Val given = vove::get(data, "classify_order");
  if (data.is_dict() && vove::truthy(given)) {
    order = ig::iterate_py(given);
  } else {
    std::vector<Val> ids;
    for (const auto& p : by_id) ids.push_back(p.first);
    order = sorted_ids(ids);
  }
  std::vector<Formula> out;
  for (const Val& id : order) {
    ig::hashable(id);
    auto it = std::find_if(by_id.begin(), by_id.end(), [&](const auto& p) { return ig::py_eq(p.first, id); });
    if (it == by_id.end()) continue;
    const Val match = ig::getitem(it->second, "match");
    const Val fid = ig::getitem(it->second, "id");
    const Val name = ig::getitem(it->second, "name");
    if (!match.is_str()) throw PyErr("TypeError", "first argument must be string or compiled pattern");
    // Compiled now so that a bad expression fails the load, not a later hook.
    vove::re::compile(match.s, vove::re::IGNORECASE);
    out.push_back(Formula{fid, name, match.s});
  }
  return out;
}

std::pair<Val, Val> classify(const std::string& text, const std::optional<std::vector<Formula>>& formulas) {
  if (formulas && !formulas->empty()) {
    const std::vector<uint32_t> cps = vove::to_u32(text);
    for (const Formula& f : *formulas)
      if (vove::re::compile(f.match, vove::re::IGNORECASE).search(cps, 0).matched) return {f.id, f.name};
  }
  return {Val(), Val("unclassified")};
}

}  // namespace vevazizov::ig_swipe
