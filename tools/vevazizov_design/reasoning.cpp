// The design-system generator: the product's category, its design rules
// (decision rules evaluated against the description), the three dials, and
// one search in each of the style, colour, landing, typography and motion
// tables.
#include <algorithm>
#include <string_view>

#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Derives a whole DesignSystem from a query. generate resolves the dials, takes the category from
// a product search, and has apply_reasoning turn that category's row and its conditions into
// styles, constraints, moods and a pattern. Those words then enrich the style, colour, landing and
// typography searches, whose hits are narrowed to one choice each. The order matters: reasoning
// needs the category, the searches need the reasoning, and the colour mode must be known before
// the palette and the anti-patterns are picked.
struct Signals {
  std::string_view condition;
  std::vector<std::string_view> words;
};

// One hit among the words is enough to activate a condition. The words are lower case, and a
// condition name is matched exactly, so a name in the rules that has no entry here stays inactive,
// "must_have" excepted.
const std::vector<Signals>& condition_signals() {
  static const std::vector<Signals> table = {
      {"if_booking", {"booking", "appointment", "calendar"}},
      {"if_boutique", {"boutique"}},
      {"if_casual", {"casual", "playful"}},
      {"if_checkout", {"checkout", "payment", "purchase"}},
      {"if_children", {"child", "children", "kids"}},
      {"if_collaboration", {"collaboration", "multiplayer", "co-edit"}},
      {"if_competitive", {"competitive", "leaderboard"}},
      {"if_content_focused", {"content", "article", "reading", "documentation"}},
      {"if_conversion_focused", {"conversion", "sales", "signup", "purchase"}},
      {"if_creative_field", {"creative", "artist", "portfolio"}},
      {"if_crop_focused", {"crop", "farm", "agriculture"}},
      {"if_dashboard", {"dashboard", "operations", "monitoring"}},
      {"if_data_heavy", {"data heavy", "data-heavy", "analytics", "large dataset"}},
      {"if_delivery", {"delivery", "courier", "shipping"}},
      {"if_discovery_focused", {"discover", "discovery", "browse", "directory"}},
      {"if_engagement_metric", {"engagement", "retention", "contribution"}},
      {"if_experience_focused", {"experience", "immersive", "journey"}},
      {"if_gamification", {"gamification", "badges", "streak"}},
      {"if_health", {"health", "medical", "patient"}},
      {"if_hero_needed", {"hero", "showcase", "launch"}},
      {"if_large_dataset", {"large dataset", "thousands", "millions"}},
      {"if_light_mode_needed", {"light mode", "light theme"}},
      {"if_low_performance", {"low performance", "low-end", "slow device"}},
      {"if_luxury", {"luxury", "premium", "high-end"}},
      {"if_medication", {"medication", "medicine", "prescription"}},
      {"if_meditation", {"meditation", "breathing", "mindfulness"}},
      {"if_minimal_portfolio", {"minimal portfolio", "simple portfolio"}},
      {"if_mobile", {"mobile", "phone", "tablet", "ios", "android"}},
      {"if_personalized", {"personalized", "personalised", "recommendation"}},
      {"if_pre_launch", {"pre-launch", "prelaunch", "coming soon", "waitlist"}},
      {"if_salary_focused", {"salary", "compensation", "pay range"}},
      {"if_team_collaboration", {"team collaboration", "team workspace"}},
      {"if_trust_needed", {"trust", "secure", "verified", "authority"}},
      {"if_ux_focused", {"ux", "usability", "accessibility", "accessible"}},
      {"if_video_ready", {"video ready", "product video", "demo video"}},
  };
  return table;
}

// Maps a dial to an index of 0, 1 or 2: up to 3 is low, 4 to 7 middle, 8 and above high. The label
// and size arrays in resolve_dial rely on that range.
int band_of(int32_t value) { return value <= 3 ? 0 : value <= 7 ? 1 : 2; }

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Expects a query already in lower case. "must_have" holds for whatever query; an unknown
// condition is false.
bool condition_active(const std::string& condition, const std::string& lowered_query) {
  if (condition == "must_have") return true;
  for (const Signals& s : condition_signals()) {
    if (s.condition != condition) continue;
    for (std::string_view w : s.words)
      if (find_bounded(lowered_query, std::string(w), 0) != -1) return true;
    // Names are unique in the table, so the scan can stop at the entry that matched.
    return false;
  }
  return false;
}

// A value below 1 means the dial is not set and gives nullopt, which generate reads as leaving
// that influence out. Values above 10 count as 10. Each dial fills its own field: variance the
// keywords, motion the tier, and every other name the spacing scale.
std::optional<Dial> resolve_dial(const std::string& name, int32_t value) {
  if (value < 1) return std::nullopt;
  Dial d;
  d.value = std::min<int32_t>(value, 10);
  const int band = band_of(d.value);
  if (name == "variance") {
    static constexpr const char* LABELS[] = {"Centered / Minimal", "Balanced / Modern", "Bold / Asymmetric"};
    d.label = LABELS[band];
    if (band == 0)
      d.keywords = {"Minimalism", "Exaggerated Minimalism", "centered", "symmetric", "grid-based"};
    else if (band == 1)
      d.keywords = {"modern", "structured", "balanced"};
    else
      d.keywords = {"Brutalism", "Bento Grids", "asymmetric", "experimental"};
  } else if (name == "motion") {
    static constexpr const char* TIERS[] = {"Subtle", "Standard", "Complex"};
    // The tier doubles as search text and as the value compared with "Intensity Tier" in generate,
    // so these strings must match the ones in the table.
    d.label = d.tier = TIERS[band];
  } else {
    static constexpr const char* LABELS[] = {"Spacious", "Standard", "Dense / Dashboard"};
    static constexpr const char* TOKENS[] = {"xs", "sm", "md", "lg", "xl", "2xl", "3xl"};
    static constexpr const char* SIZES[3][7] = {{"4px", "8px", "24px", "32px", "48px", "64px", "96px"},
                                                {"4px", "8px", "16px", "24px", "32px", "48px", "64px"},
                                                {"2px", "4px", "8px", "12px", "16px", "24px", "32px"}};
    d.label = LABELS[band];
    // Tokens and sizes are paired by position, so the rows must stay equally long. A density of 8
    // falls in band 2 and gives "md" the value 8px, while a density of 5 gives it 16px.
    for (int i = 0; i < 7; ++i) d.spacing_scale.emplace_back(TOKENS[i], SIZES[band][i]);
  }
  return d;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // An empty search string is found at every position, so the loop below would not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a replacement that contains the search string
  // is not replaced again: "a-b" with "-" to "--" gives "a--b" and stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Finds the category's row, ignoring case and outer blanks, and merges the rules that apply to
// this query into it. With no such row the Reasoning goes back with its defaults, and
// reasoning_default is left as it was.
Reasoning apply_reasoning(const std::string& category, const std::string& query) {
  Reasoning r;
  const std::string want = lower(vove::strip(category));
  const Row* match = nullptr;
  for (const Row& row : load("ui-reasoning.csv").rows)
    if (lower(vove::strip(row.get("UI_Category"))) == want) {
      // The pointer is used down to the end of the function, so the loaded rows have to outlive
      // this loop.
      match = &row;
      break;
    }
  if (!match) return r;
  r.reasoning_default = false;
  // The defaults go, because the matched row supplies the complete list further down.
  r.style_priority.clear();
  const std::string lowered = lower(query);
  std::vector<std::string> rule_styles;
  std::string pattern_override;
  try {
    std::string rules = match->get("Decision_Rules", "{}");
    // A cell can be present and yet empty, and empty text is not valid JSON.
    if (rules.empty()) rules = "{}";
    const vove::Val parsed = vove::loads(rules);
    if (parsed.is_dict())
      for (const auto& [condition, actions] : parsed.d->items) {
        // The rules map a condition to a list of "name:argument" strings. Values of another type,
        // unknown names and strings without a colon are passed over singly, without losing the
        // rest.
        if (!actions.is_list() || !condition_active(condition, lowered)) continue;
        for (const vove::Val& item : *actions.l) {
          if (!item.is_str()) continue;
          const size_t colon = item.s.find(':');
          if (colon == std::string::npos) continue;
          // Splits at the first colon only, so an argument may hold further colons.
          const std::string name = item.s.substr(0, colon), arg = item.s.substr(colon + 1);
          if (name == "mode") {
            // Other modes are ignored. Among several active rules the last valid mode wins, and
            // the same goes for pattern; styles and constraints add up without repeats.
            if (arg == "light" || arg == "dark") r.mode = arg;
          } else if (name == "style") {
            if (!has(rule_styles, arg)) rule_styles.push_back(arg);
          } else if (name == "pattern") {
            pattern_override = arg;
          } else if (name == "constraint") {
            if (!has(r.constraints, arg)) r.constraints.push_back(arg);
          }
        }
      }
  } catch (const std::exception&) {
    // Rules that do not parse are skipped; what was applied stays.
  }
  // Styles from rules go ahead of the row's own ones. That rank counts, since generate puts only
  // the first two terms into the style search. A name that resolve_style does not know is kept as
  // written.
  for (const std::string& s : rule_styles) {
    const Row* row = resolve_style(s);
    r.style_priority.push_back(row ? row->get("Style Category", s) : s);
  }
  for (const std::string& piece : vove::split(match->get("Style_Priority"), "+"))
    r.style_priority.push_back(vove::strip(piece));
  r.pattern = !pattern_override.empty() ? pattern_override : match->get("Recommended_Pattern");
  r.color_mood = match->get("Color_Mood");
  r.typography_mood = match->get("Typography_Mood");
  r.key_effects = match->get("Key_Effects");
  r.anti_patterns = match->get("Anti_Patterns");
  r.severity = match->get("Severity", "MEDIUM");
  return r;
}

// With no project name, the query in upper case serves as one.
DesignSystem generate(const std::string& query, const std::string& project_name, int32_t variance, int32_t motion,
                      int32_t density) {
  DesignSystem ds;
  ds.query = query;
  ds.project_name = !project_name.empty() ? project_name : vove::upper(query);
  ds.variance = resolve_dial("variance", variance);
  ds.motion = resolve_dial("motion", motion);
  ds.density = resolve_dial("density", density);
  const Result product = search(query, "product", 1, "");
  ds.category = product.results.empty() ? "General" : product.results[0].get("Product Type", "General");
  ds.reasoning = apply_reasoning(ds.category, query);
  std::vector<std::string> terms = ds.reasoning.style_priority;
  // Variance keywords go in front, so with that dial set they fill both places in the style
  // search: variance 5 searches with "modern structured". select_best still receives the full
  // list.
  if (ds.variance) terms.insert(terms.begin(), ds.variance->keywords.begin(), ds.variance->keywords.end());
  std::vector<std::string> base_parts;
  for (const std::string& p : {query, ds.category})
    if (!p.empty()) base_parts.push_back(p);
  // Constraints are written with dashes, so "large-text" joins the search text as "large text".
  for (const std::string& c : ds.reasoning.constraints)
    if (std::string w = replace_all(c, "-", " "); !w.empty()) base_parts.push_back(w);
  const std::string base = vove::join(base_parts, " ");

  std::string style_text = query;
  if (!terms.empty())
    style_text = base + " " + vove::join(std::vector<std::string>(terms.begin(), terms.begin() + std::min<size_t>(2, terms.size())), " ");
  const Result style = search(style_text, "style", 3, "");
  const Result color = search(ds.reasoning.color_mood + " " + base, "color", 5, "");

  const std::string want = lower(ds.reasoning.pattern);
  bool known = false;
  // Checks whether the pattern is a name the landing table knows, ignoring case. A known one is
  // searched alone, an unknown one together with query, category and constraints.
  for (const Row& row : load("landing.csv").rows)
    for (const std::string& id : identities(row, landing_id_fields())) known = known || lower(id) == want;
  std::string landing_text = known ? ds.reasoning.pattern : ds.reasoning.pattern + " " + base;
  if (vove::strip(landing_text).empty()) landing_text = query;
  const Result landing = search(landing_text, "landing", 2, "");
  const Result typography = search(ds.reasoning.typography_mood + " " + base, "typography", 2, "");

  ds.style = select_best(style.results, terms);
  // A mode set by a rule outranks the query and the style. This has to follow the choice of
  // ds.style, which is consulted when no rule decides.
  if (!ds.reasoning.mode.empty())
    ds.color_mode = ds.reasoning.mode;
  else
    ds.color_mode = query_wants_dark(query) || style_dark_primary(ds.style) ? "dark" : "light";
  ds.colors = pick_palette(color.results, ds.color_mode, ds.category);
  if (!typography.results.empty()) ds.typography = typography.results[0];
  // Prefers the hit whose name equals the pattern exactly; otherwise the top hit is taken. Empty
  // cells serve as the sign that nothing was chosen yet.
  for (const Row& row : landing.results)
    if (row.get("Pattern Name") == ds.reasoning.pattern) {
      ds.pattern = row;
      break;
    }
  if (ds.pattern.cells.empty() && !landing.results.empty()) ds.pattern = landing.results[0];
  if (ds.motion) {
    const Result m = search(query + " " + ds.motion->tier, "gsap", 5, "");
    // The tier is only a word in the search, so hits of another tier can rank first. The first row
    // of the right tier is preferred, then the best hit.
    for (const Row& row : m.results)
      if (row.get("Intensity Tier") == ds.motion->tier) {
        ds.motion_snippet = row;
        break;
      }
    if (ds.motion_snippet.cells.empty() && !m.results.empty()) ds.motion_snippet = m.results[0];
  }
  // The chosen style's own effects win over those of the category.
  const std::string effects = ds.style.get("Effects & Animation");
  ds.key_effects = !effects.empty() ? effects : ds.reasoning.key_effects;
  ds.anti_patterns = filter_anti(ds.reasoning.anti_patterns, ds.color_mode);
  return ds;
}

}  // namespace vevazizov::vexmo
