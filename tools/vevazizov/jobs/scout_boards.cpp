// The board catalogue as the scout reads it, the --board values, and the
// choice of the boards of one run.
#include "runtime/consttab.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using vove::Val;

constexpr const char* AUTO_WORDS[] = {"greenhouse", "lever", "ashby", "workday", "eightfold"};
const vove::StrList AUTO = AUTO_WORDS;

Val parse_board_flag(const Val& value) {
  const std::string text = vove::truthy(value) ? re_arg(value) : std::string();
  const vove::re::Match m =
      vove::re::compile(R"(\s*([^=]+)=(greenhouse|lever|ashby):([A-Za-z0-9_.\-]+)\s*$)").match_at(vove::to_u32(text), 0);
  if (!m.matched) {
    // The refused value is shown with whatever stands after "kind:" masked,
    // as a token is never printed.
    Val shown = value;
    const size_t eq = text.find('=');
    const size_t colon = eq == std::string::npos ? std::string::npos : text.find(':', eq);
    if (colon != std::string::npos && colon + 1 < text.size()) shown = Val(text.substr(0, colon + 1) + TOKEN_MARK);
    throw ScoutError("--board wants Company=greenhouse|lever|ashby:token, got " + vove::repr(shown));
  }
  Val b = Val::dict();
  roduvi_followup::upd(b, {{"company", Val(vove::strip(m.group(1)))}, {"type", Val(m.group(2))}, {"token", Val(m.group(3))}});
  return b;
}

Picked pick_boards(const Val& boards, const Val& companies, bool all, const Val& profile,
                   const std::vector<Val>& extra) {
  std::vector<Val> items = each(boards);
  items.insert(items.end(), extra.begin(), extra.end());
  // Insertion-ordered map from the lower-cased company to its entry; a later
  // entry (an extra board) replaces an earlier one in its place.
  std::vector<std::pair<std::string, Val>> names;
  auto find = [&](const std::string& key) -> Val* {
    for (auto& kv : names)
      if (kv.first == key) return &kv.second;
    return nullptr;
  };
  for (const Val& it : items) {
    const std::string key = lower(str_of(item(it, "company"), "lower"));
    if (Val* v = find(key))
      *v = it;
    else
      names.emplace_back(key, it);
  }
  std::vector<Val> wanted;
  if (vove::truthy(companies)) {
    wanted = each(companies);
  } else {
    std::vector<Val> all_names;
    for (const Val& it : items) all_names.push_back(item(it, "company"));
    if (all) {
      wanted = all_names;
    } else {
      const Val dreams = pget(vove::truthy(profile) ? profile : Val::dict(), "dream_companies", Val());
      wanted = vove::truthy(dreams) ? each(dreams) : all_names;
    }
  }
  Picked p;
  for (const Val& name : wanted) {
    const std::string key = lower(str_of(name, "lower"));
    const Val* entry = find(key);
    if (!entry || !vove::truthy(*entry)) {
      p.unknown.push_back(name);
      continue;
    }
    const Val type = item(*entry, "type");
    bool automatic = false;
    if (type.is_str())
      for (const char* k : AUTO) automatic = automatic || k == type.s;
    std::vector<Val>& target = automatic ? p.automatic : p.manual;
    bool seen = false;
    for (const Val& t : target) seen = seen || roduvi_followup::peq(t, *entry);
    if (!seen) target.push_back(*entry);
  }
  return p;
}

}  // namespace vevazizov::roduvi_scout
