// Title, place, skill and experience matching, and the fit score built on them.
#include <cmath>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using vove::Val;

namespace {

// The keys must be written as norm() leaves them, since they are compared with a normalised
// target. The lookup runs from key to aliases only, so a target of "sre" is not widened to the
// rest of its row.
const std::vector<std::pair<std::string, std::vector<std::string>>>& title_aliases() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> T = {
      {"software engineer",
       {"software development engineer", "software engineering", "sde", "swe", "software developer"}},
      {"backend engineer", {"back-end engineer", "backend software engineer", "server engineer"}},
      {"frontend engineer", {"front-end engineer", "frontend software engineer"}},
      {"machine learning engineer", {"ml engineer", "deep learning engineer"}},
      {"infrastructure engineer", {"platform engineer", "site reliability engineer", "sre"}}};
  return T;
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
long long round_even(double x) { return static_cast<long long>(std::nearbyint(x)); }
bool found(const std::string& pattern, const std::string& text, int flags = 0) {
  return vove::re::compile(pattern, flags).search(vove::to_u32(text)).matched;
}

}  // namespace

// Leaves lowercase words with one space between them and one at each end, so a search for " word "
// finds whole words even at the edges. Plus and hash are kept so that "C++/C#" becomes " c++ c# ".
std::string norm(const Val& s) {
  const std::string t = vove::truthy(s) ? str_of(s, "lower") : std::string();
  return " " + vove::strip(vove::re::compile(R"([^a-z0-9+#]+)").sub(" ", lower(t))) + " ";
}

// Takes the best result over the targets: 35 for a whole phrase, 30 for every word in any order,
// and below 20 for some of the words. The second value is the reason, null when nothing matched.
std::pair<long long, Val> title_points(const std::string& title, const Val& targets) {
  const std::string t = norm(Val(title));
  if (!vove::truthy(targets)) return {0, Val()};
  long long best = 0;
  Val reason;
  for (const Val& target : each(targets)) {
    const std::string raw = vove::strip(norm(target));
    if (raw.empty()) continue;
    std::vector<std::string> phrases = {raw};
    for (const auto& [canon, aliases] : title_aliases())
      if (canon == raw) {
        // Aliases go through norm() too, so "back-end engineer" is searched as "back end
        // engineer", the form the title has by now.
        for (const std::string& a : aliases) phrases.push_back(vove::strip(norm(Val(a))));
        break;
      }
    for (const std::string& p : phrases)
      if (has(t, " " + p + " ")) return {35, Val("title matches " + vove::pystr(target))};
    // Words of one or two characters are left out of the count, so "VP of Engineering" is judged
    // on "engineering" alone. A target with only such words can score by phrase but not by words.
    std::vector<std::string> words;
    for (const std::string& w : vove::split_ws(raw))
      if (vove::cplen(w) > 2) words.push_back(w);
    long long hits = 0;
    for (const std::string& w : words)
      if (has(t, " " + w + " ")) ++hits;
    long long points = 0;
    Val why;
    if (!words.empty() && hits == static_cast<long long>(words.size())) {
      points = 30;
      why = Val("title has every word of " + vove::pystr(target));
    } else {
      // Two of three words give 13.33, rounded to 13.
      points = words.empty() ? 0 : round_even(static_cast<double>(hits) * 20.0 / static_cast<double>(words.size()));
      if (hits > 0) why = Val("title partly matches " + vove::pystr(target));
    }
    // The strict comparison keeps the earlier target on a tie and leaves the reason null at zero
    // points.
    if (points > best) {
      best = points;
      reason = why;
    }
  }
  return {best, reason};
}

// Returns the caller's own entry, not its normalised form, or null when no word applies.
Val excluded(const std::string& title, const Val& words) {
  const std::string t = norm(Val(title));
  if (!vove::truthy(words)) return Val();
  for (const Val& w : each(words)) {
    const std::string k = vove::strip(norm(w));
    if (k.empty()) continue;
    // The suffixes let "intern" also catch "interns", "internship" and "internships", while
    // "internal" stays allowed. Lookarounds stand in for \b because an entry may end in + or #,
    // where \b would need a word character next.
    if (found("(?<![a-z0-9])" + vove::re::escape(k) + "(?:s|ship|ships)?(?![a-z0-9])", t)) return w;
  }
  return Val();
}

namespace {
const std::vector<std::pair<std::string, std::vector<std::string>>>& areas() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> A = {
      {"san francisco bay area",
       {"san francisco", "bay area", "mountain view", "palo alto", "menlo park", "sunnyvale", "san jose", "santa clara",
        "los gatos", "oakland", "redwood city", "san mateo", "south san francisco", "cupertino", "foster city"}},
      {"new york", {"new york", "nyc", "brooklyn"}},
      {"seattle", {"seattle", "bellevue", "redmond", "kirkland"}},
      {"los angeles", {"los angeles", "santa monica", "culver city", "playa vista"}}};
  return A;
}
}  // namespace

Val place_match(const std::string& location, const Val& places) {
  const std::string loc = lower(location);
  if (!vove::truthy(places)) return Val();
  for (const Val& entry : each(places)) {
    const std::string s = str_of(entry, "split");
    // Only the part before the first comma counts, so "Seattle, WA" is looked up as "seattle".
    const std::string city = lower(vove::strip(vove::split(s, ",").front()));
    if (city.empty()) continue;
    std::vector<std::string> names = {city};
    for (const auto& [key, members] : areas())
      if (key == city) names = members;
    // Naming one member of an area stands for the whole of it: an entry of "Palo Alto" also
    // accepts a job in Mountain View. A city in none of the areas is searched by its own name.
    for (const auto& [key, members] : areas()) {
      bool in = key == city;
      for (const std::string& m : members) in = in || m == city;
      if (in) names = members;
    }
    for (const std::string& n : names)
      if (!n.empty() && has(loc, n)) return entry;
  }
  return Val();
}

// Tries country wording, then state names, then postal codes, and stops at the first hit.
bool is_us(const std::string& location) {
  const std::string loc = lower(location);
  if (found(R"(united states|\bu\.s\.|\busa\b|\bus\b|remote \(u\.?s)", loc)) return true;
  // The list is split on whitespace, so a two-word state name cannot be added here; it would
  // become two separate words.
  static const std::vector<std::string> STATES = vove::split_ws(
      "alabama alaska arizona arkansas california colorado connecticut delaware florida georgia hawaii idaho illinois "
      "indiana iowa kansas kentucky louisiana maine maryland massachusetts michigan minnesota mississippi missouri "
      "montana nebraska nevada ohio oklahoma oregon pennsylvania tennessee texas utah vermont virginia washington "
      "wisconsin wyoming");
  for (const std::string& s : STATES)
    if (found("\\b" + s + "\\b", loc)) return true;
  static const std::string codes = vove::join(
      vove::split_ws("AL AK AZ AR CA CO CT DE FL GA HI ID IL IN IA KS KY LA ME MD MA MI MN MS MO MT NE NV NH NJ NM NY "
                     "NC ND OH OK OR PA RI SC SD TN TX UT VT VA WA WV WI WY DC"),
      "|");
  // Searches the original text, not the lowered copy, because codes such as IN, OR and ME are also
  // everyday words. "Portland, OR" matches, while the "in" of "remote in Berlin" does not.
  return found("\\b(?:" + codes + ")\\b", location);
}

// A hit does not rule out a US place: "Paris, Texas" matches here and in is_us() as well. score()
// therefore asks both before it treats a posting as foreign.
bool non_us(const std::string& location) {
  static const std::vector<std::string> NON_US = {
      "europe",   "emea",     "apac",      "united kingdom", "london",  "uk",     "ireland",   "dublin",
      "india",    "bengaluru", "bangalore", "hyderabad",     "israel",  "poland", "warsaw",    "germany",
      "berlin",   "canada",   "toronto",   "singapore",      "japan",   "tokyo",  "netherlands", "amsterdam",
      "france",   "paris",    "spain",     "madrid",         "brazil",  "mexico", "australia", "sydney",
      "korea",    "taiwan",   "china",     "vietnam",        "switzerland", "zurich", "sweden", "lisbon", "portugal"};
  const std::string loc = lower(location);
  for (const std::string& w : NON_US)
    if (found("\\b" + vove::re::escape(w) + "\\b", loc)) return true;
  return false;
}

// Returns the matched skills in the caller's order, each list entry at most once however many of
// its forms appear.
std::vector<Val> skill_hits(const std::string& text, const Val& skills) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> ALIASES = {
      {"go", {"golang"}},         {"javascript", {"js"}},       {"typescript", {"ts"}},
      {"kubernetes", {"k8s"}},    {"postgresql", {"postgres"}}, {"machine learning", {"ml"}},
      {"google cloud", {"gcp"}},  {"aws", {"amazon web services"}}, {"apis", {"api", "rest"}},
      {"distributed systems", {"distributed system"}}, {"c++", {"cpp"}}};
  std::vector<Val> out;
  if (!vove::truthy(skills)) return out;
  for (const Val& skill : each(skills)) {
    const std::string s = str_of(skill, "lower");
    std::vector<std::string> forms = {s};
    // Aliases are looked up by the lowercase skill, and only from key to alias: "Kubernetes" also
    // finds "k8s", but a skill entered as "k8s" does not find "kubernetes".
    const std::string ls = lower(s);
    for (const auto& [key, al] : ALIASES)
      if (key == ls) {
        forms.insert(forms.end(), al.begin(), al.end());
        break;
      }
    for (const std::string& f : forms) {
      const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(f);
      // Short names that begin with a capital are matched with case, since they are easily
      // ordinary words: "Go" is not found in "go further", though its alias "golang" is still
      // matched in any case.
      const bool short_upper = !cps.empty() && cps.size() <= 3 && vove::ucase::in(vove::ucase::UPPER, cps[0]);
      bool hit;
      if (short_upper)
        hit = found("(?<![A-Za-z0-9])" + vove::re::escape(f) + "(?![A-Za-z0-9+#])", text);
      else
        hit = found("(?<![a-z0-9])" + vove::re::escape(lower(f)) + "(?![a-z0-9+#])", text, vove::re::IGNORECASE);
      if (hit) {
        out.push_back(skill);
        break;
      }
    }
  }
  return out;
}

// Reads the first mention only, and the lower number of a range: "3-5 years" gives 3 and "5+ yrs"
// gives 5. No mention gives no value, which score() treats differently from zero.
std::optional<long long> years_asked(const Val& text) {
  const std::string t = vove::truthy(text) ? re_arg(text) : std::string();
  const vove::re::Match m = vove::re::compile(R"((\d{1,2})\s*\+?\s*(?:-\s*\d{1,2}\s*)?(?:years|yrs))", vove::re::IGNORECASE)
                                .search(vove::to_u32(t));
  if (!m.matched) return std::nullopt;
  return py_int_digits(m.group(1));
}

// Adds up title (35), skills (30), place (15), experience (10), pay (5) and age of the posting
// (5), which makes 100 at most. Points in favour go to why, doubts and gaps to notes. Changing one
// part's maximum changes the balance of the whole.
Score score(const Val& job, const Val& profile, Day today) {
  Score sc;
  const Val targets = vove::orv(pget(profile, "target_roles", Val()), Val::list());
  const std::string title = str_of(item(job, "title"), "lower");
  const auto [tp, treason] = title_points(title, targets);
  if (vove::truthy(treason)) sc.why.push_back(treason);
  long long total = tp;

  const Val text = pget(job, "_text", Val(""));
  // The title is searched along with the description, so a skill named only in the title counts,
  // even when the feed gave no text.
  const std::string search_text = cat(title + "\n", text);
  const Val skills = vove::orv(pget(profile, "skills", Val()), Val::list());
  const std::vector<Val> hits = skill_hits(search_text, skills);
  const double nh = static_cast<double>(hits.size());
  if (vove::strip(text.s).empty()) {
    // Without a description the skills part does not drop below 10, so a posting is not sunk by a
    // thin feed. Three skills found in the title give 15.
    total += std::max(10LL, round_even(std::min(nh / 6.0, 1.0) * 30.0));
    sc.notes.emplace_back("the feed has no description, skills not checked: open the posting");
  } else {
    const size_t n = each(skills).size();
    // Six matches earn full points however long the skill list is: 3 hits out of 12 skills give 3
    // / 6 * 30 = 15. The 1.0 for an empty list avoids dividing by zero.
    const double d = n == 0 ? 1.0 : static_cast<double>(std::min<size_t>(n, 6));
    total += round_even(std::min(nh / d, 1.0) * 30.0);
    if (!hits.empty()) {
      // Names at most six skills, while the number in the message is the full count.
      std::vector<Val> first(hits.begin(), hits.begin() + static_cast<long>(std::min<size_t>(hits.size(), 6)));
      sc.why.emplace_back(std::to_string(hits.size()) + " of your skills in the posting: " + join_strs(", ", first));
    } else {
      sc.notes.emplace_back("none of your skills appear in the posting");
    }
  }

  const Val lv = item(job, "location");
  const std::string location = vove::truthy(lv) ? str_of(lv, "lower") : std::string();
  const Val wa = vove::orv(pget(profile, "work_authorization", Val()), Val::dict());
  const Val country = pget(wa, "country", Val("US"));
  const bool us = country.is_str() && country.s == "US";
  const bool remote_ok = vove::truthy(pget(profile, "remote", Val(true)));
  // For a US profile, a remote posting tied to a foreign place does not earn the remote points. It
  // falls through to the location tests below like an office job.
  const bool blocked = us && non_us(location) && !is_us(location);
  // Declared ahead of the chain because one of its conditions assigns it and the branch below then
  // prints it.
  Val m;
  if (vove::truthy(pget(job, "remote", Val())) && !blocked) {
    if (remote_ok) {
      total += 15;
      sc.why.emplace_back("remote (" + vove::pystr(lv) + ")");
    } else {
      total += 8;
      sc.why.emplace_back("remote");
    }
  } else if (vove::truthy(m = place_match(location, pget(profile, "locations", Val())))) {
    total += 15;
    sc.why.emplace_back("in " + vove::pystr(m) + ", one of your locations");
  } else if (vove::truthy(pget(profile, "relocate", Val())) && (is_us(location) || !us)) {
    // A US profile gets here only for a US location; a profile with another country gets here for
    // any location.
    total += 8;
    sc.why.emplace_back("in " + vove::pystr(lv) + " (you are open to relocating)");
  } else {
    sc.notes.emplace_back(vove::pystr(lv) + " is outside your locations");
  }

  const Val years = pget(profile, "years_experience", Val());
  const auto asked = years_asked(pget(job, "_text", Val("")));
  const bool senior = found(R"(\b(senior|sr\.?)\b)", title, vove::re::IGNORECASE);
  // One year short is tolerated: with 3 years the limit is 4, so a posting asking for 4 passes and
  // one asking for 5 does not. This test comes before the senior one, so a posting that fails both
  // gets 3 points and one note.
  if (!years.is_none() && asked && py_cmp(Val(*asked), plus_one(years), ">") == 1) {
    total += 3;
    sc.notes.emplace_back("asks for " + std::to_string(*asked) + "+ years, you have " + vove::pystr(years));
  } else if (senior && !years.is_none() && py_cmp(years, Val(5), "<") == -1) {
    total += 4;
    sc.notes.emplace_back("senior title, you have " + vove::pystr(years) + " years");
  } else {
    // Also reached when the profile gives no years, so an unknown is not held against the job.
    total += 10;
  }

  const Val floor = pget(profile, "salary_floor", Val());
  const Val pay = pget(job, "pay", Val());
  if (!vove::truthy(pay) || !vove::truthy(floor)) {
    // Unknown pay or no floor sits between the 5 points for clearing the floor and the 0 for
    // missing it.
    total += 2;
  } else {
    // The yearly upper end is what counts, so 45 to 60 an hour, or 124800, clears a floor of
    // 120000 even though its lower end does not.
    const int c = py_cmp(annual(pay), floor, ">=");
    const Val currency = pget(pay, "currency", Val());
    const bool clears = c == 0 || c == 1;
    const std::string s = "pays " + fmt_pay(pay) + (clears ? ", clears your " : ", under your ") +
                          fmt_money(floor, currency) + " floor";
    if (clears) {
      total += 5;
      sc.why.emplace_back(s);
    } else {
      sc.notes.emplace_back(s);
    }
  }

  const Day day = parse_day(pget(job, "posted", Val()));
  if (!day) {
    total += 2;
  } else {
    // The current day is needed only for a dated posting; an undated one has already taken its 2
    // points.
    if (!today) throw vove::PyErr("TypeError", "unsupported operand type(s) for -: 'NoneType' and 'datetime.date'");
    const long long age = *today - *day;
    const Val note = pget(job, "posted_note", Val());
    std::string label;
    // A note replaces the wording only; the points still come from the date. A date in the future
    // has a negative age and reads as "today".
    if (vove::truthy(note)) label = vove::pystr(note);
    else if (age < 1) label = "today";
    else if (age == 1) label = "yesterday";
    else label = std::to_string(age) + " days ago";
    (age < 31 ? sc.why : sc.notes).emplace_back("posted " + label);
    // Up to 7 days gives 5 points, 8 to 30 gives 3, and older gives 1. The last step falls where
    // the label moves from why to notes.
    total += age < 8 ? 5 : age <= 30 ? 3 : 1;
  }

  const Val dreams = pget(profile, "dream_companies", Val());
  std::vector<std::string> dream_keys;
  if (vove::truthy(dreams))
    for (const Val& d : each(dreams)) dream_keys.push_back(lower(str_of(d, "lower")));
  const std::string company = lower(str_of(item(job, "company"), "lower"));
  for (const std::string& d : dream_keys)
    if (d == company) {
      // Adds a reason but no points, and stops at the first match so that a company listed twice
      // is mentioned once.
      sc.why.emplace_back("one of your dream companies");
      break;
    }
  sc.total = std::min(total, 100LL);
  return sc;
}

}  // namespace vevazizov::roduvi_scout
