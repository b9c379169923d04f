// The nine plan sections in their fixed order, read out of plan.json whatever
// order, number or repetition the file gives them.
#include "runtime/errors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

// The order here sets the order of the plan skeleton and the section numbers in plan.md. The first
// string is matched against plan.json, so renaming a key cuts existing files off from their text;
// the second is only a fallback title.
constexpr std::pair<const char*, const char*> SECTIONS_ROWS[] = {
    {"executive_summary", "Executive summary"},
    {"problem", "Problem"},
    {"solution", "Solution"},
    {"market", "Market"},
    {"competition", "Competition"},
    {"business_model", "Business model"},
    {"go_to_market", "Go-to-market"},
    {"financial_plan", "Financial plan"},
    {"use_of_funds", "Use of funds"},
};
// A view without a copy; the array has static storage, so the view stays valid.
const std::span<const std::pair<const char*, const char*>> SECTIONS = SECTIONS_ROWS;

// Returns one Sec per SECTIONS row. Entries with unknown keys are ignored, and a section that is
// missing comes out with its default title and no points.
std::vector<Sec> section_list(const vove::Val& plan) {
  std::vector<std::pair<vove::Val, vove::Val>> keyed;
  for (const vove::Val& item : seed::items_of(pgo(plan, "sections", vove::Val::list()))) {
    if (!item.is_dict()) continue;
    vove::Val k = pget(item, "key", vove::Val());
    // Raised even for an entry that no section would use, as a Python dictionary refuses such a
    // key.
    if (k.is_list() || k.is_dict())
      throw vove::PyErr("TypeError", std::string("unhashable type: '") + vove::type_name(k) + "'");
    keyed.emplace_back(k, item);
  }
  std::vector<Sec> out;
  for (const auto& [key, title] : SECTIONS) {
    vove::Val d = vove::Val::dict();
    // Searched from the end so that the last of several entries with one key wins.
    for (auto it = keyed.rbegin(); it != keyed.rend(); ++it)
      if (it->first.is_str() && it->first.s == key) {
        d = it->second;
        break;
      }
    Sec s;
    s.key = key;
    vove::Val t = pget(d, "title", vove::Val());
    s.title = vove::truthy(t) ? t : vove::Val(title);
    s.text = strip_str(pget(d, "text", vove::Val()));
    s.pitch = strip_str(pget(d, "pitch", vove::Val()));
    // Empty points are dropped, so they leave no blank bullets.
    for (const vove::Val& p : seed::items_of(pgo(d, "points", vove::Val::list())))
      if (vove::truthy(p)) s.points.push_back(p);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vevazizov::seed_plan
