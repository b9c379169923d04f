// Hand-written skill data of the content tools, in the shapes the skill
// folders hold: the video formula library (names and pattern lists), the
// id-keyed libraries of the reel and X tools, and a stock-term list. Cases put
// them under skill/ and point ZOLVA_SKILL_DIR at skill/master-virality, so the
// "../x-post/..." paths of the sibling skills resolve too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/cli_cases.h"

namespace content_test {

inline const char* const VIDEO_LIBRARY = R"J({"hooks": [
 {"id": "loss", "name": "Money loss", "match": ["\\blos(e|ing|t)\\b", "\\$\\d"], "payoff_first": true,
  "on_screen": "You lose $X", "source": "swipe 12", "example": "You are losing $400 a month"},
 {"id": "quit", "name": "Confession", "match": ["\\bi quit\\b", "\\bmy job\\b"],
  "on_screen": "I quit X", "source": "swipe 3", "example": "I quit my job to film reels"},
 {"id": "stop", "name": "Command", "match": ["^stop\\b"], "payoff_first": false,
  "on_screen": "Stop X", "source": "swipe 7", "example": "Stop buying coffee"}
]}
)J";

inline const char* const X_LIBRARY = R"J({"classify_order": [2, 1, 3], "hooks": [
 {"id": 1, "name": "Confession", "match": "\\bi (quit|lost)\\b", "template": "I [did the hard thing]. Here is what happened."},
 {"id": 2, "name": "Number list", "match": "^\\d+ ", "template": "N things about X:"},
 {"id": 3, "name": "Question", "match": "\\?$"}
]}
)J";

inline const char* const REEL_LIBRARY = R"J({"hooks": [
 {"id": 3, "name": "Confession", "match": "\\bi quit\\b"},
 {"id": 12, "name": "Command", "match": "^stop\\b"}
]}
)J";

inline const char* const SLOP = R"J({"words": [
  {"find": "delve", "replace": "dig", "family": "verbs"},
  {"find": "leverage", "replace": "use", "family": "verbs"},
  {"find": "robust"}],
 "phrases": [
  {"find": "leverage the power of", "replace": "use", "family": "phrases"},
  {"find": "in today's fast-paced world", "replace": "", "family": "openers"}],
 "structures": [
  {"regex": "^In conclusion", "id": "conclusion", "name": "Summary close", "fix": "End on the point."},
  {"regex": "(unbalanced", "id": "broken"}],
 "invisible": [{"cp": "U+200B", "name": "zero width space", "action": "delete"}],
 "typographic": [
  {"from": "\u2014", "to": ", ", "name": "em dash"},
  {"from": "\u2013", "to": "-", "name": "en dash"},
  {"from": "\u2026", "to": "...", "name": "ellipsis"},
  {"from": "\u201c", "to": "\"", "name": "left quote"}]}
)J";

// The skill folder as case files.
inline std::vector<std::pair<std::string, std::string>> skill() {
  return {{"skill/master-virality/tools/hook-formulas.json", VIDEO_LIBRARY},
          {"skill/yt-script/hook-formulas.json", VIDEO_LIBRARY},
          {"skill/x-post/hook-formulas.json", X_LIBRARY},
          {"skill/ig-reel/hook-formulas.json", REEL_LIBRARY},
          {"skill/master-virality/tools/slop.json", SLOP},
          {"skill/master-virality/slop.json", SLOP}};
}

inline std::vector<std::pair<std::string, std::string>> skill_env() {
  return {{"ZOLVA_SKILL_DIR", "skill/master-virality"}};
}

// A case with the skill folder and its setting added.
inline zt::CliCase with_skill(zt::CliCase c) {
  auto s = skill();
  c.files.insert(c.files.begin(), s.begin(), s.end());
  auto e = skill_env();
  c.env.insert(c.env.begin(), e.begin(), e.end());
  return c;
}

inline std::vector<zt::CliCase> with_skill(std::vector<zt::CliCase> cases) {
  for (auto& c : cases) c = with_skill(std::move(c));
  return cases;
}

}  // namespace content_test
