// Audit findings: posts grouped by one trait, each group's mean engagement
// rate against everyone else's; a group clearly above or below is a finding.
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::x_audit {

using vove::Val;

Val key_of(const Post& post, const std::string& key) {
  if (key == "length") return Val(post.length);
  if (key == "formula") return post.formula;
  if (key == "has_tco") return Val(post.has_tco);
  return post.weekday ? Val(*post.weekday) : Val();
}

std::vector<Finding> findings(const std::vector<const Post*>& posts, const std::string& key,
                              const std::string& label) {
  std::vector<Val> keys;
  for (const Post* p : posts) keys.push_back(key_of(*p, key));
  std::vector<std::pair<Val, std::vector<size_t>>> groups;
  for (size_t i = 0; i < posts.size(); ++i) {
    if (keys[i].is_none()) continue;
    bool joined = false;
    for (auto& [k, members] : groups)
      if (vevazizov::ig::py_eq(k, keys[i])) {
        members.push_back(i);
        joined = true;
        break;
      }
    if (!joined) groups.push_back({keys[i], {i}});
  }
  std::vector<Finding> out;
  int64_t made = 0;
  for (const auto& [k, members] : groups) {
    std::vector<double> a, b;
    for (size_t i : members) a.push_back(posts[i]->er);
    for (size_t i = 0; i < posts.size(); ++i)
      if (!vevazizov::ig::py_eq(keys[i], k)) b.push_back(posts[i]->er);
    if (a.size() < 3 || b.size() < 3) continue;
    const double mean_er = master::stat_mean(a), rest_er = master::stat_mean(b);
    if (rest_er == 0) continue;
    const double ratio = mean_er / rest_er;
    if (!(ratio >= 1.4 || ratio <= 0.7)) continue;
    out.push_back({label, vove::pystr(k), int64_t(members.size()), mean_er, rest_er, ratio});
    ++made;
  }
  // Two groups that both stand out are one fact seen from both sides: keep the
  // side with the larger ratio.
  if (groups.size() == 2 && made == 2) out.erase(out.begin() + (out[1].ratio > out[0].ratio ? 0 : 1));
  return out;
}

Val finding_val(const Finding& f) {
  return yt::dict_of({{"dimension", f.dimension},
                      {"group", f.group},
                      {"n", f.n},
                      {"mean_er", f.mean_er},
                      {"rest_er", f.rest_er},
                      {"ratio", f.ratio}});
}

}  // namespace vevazizov::x_audit
