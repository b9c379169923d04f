// The profile checker's skill vocabulary and the weighted keywords of a
// posting: zones by section heading, a plain byte search per spelling with
// word boundaries, ranking by weight, count and vocabulary order.
#include <algorithm>
#include <cstring>

#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_linkedin.h"

namespace vevazizov::roduvi_linkedin {

using vove::Val;

namespace {

// Finds the skill terms in a job posting and ranks them. `keywords` has `zones` tag each line
// body, must or nice by the last heading seen, asks `terms_in` for the vocabulary names on that
// line, and merges them into one record per name. Matching goes through `compiled`, built once
// from the vocabulary, and `pat_in`, which searches either the text as written or its folded copy.
struct VocabEntry {
  const char* name;
  // Unused slots are null and mark the end of the list. "APIs" already fills all four, so a fifth
  // spelling needs a larger array.
  const char* spellings[4];
};

// Entries are matched independently, so one phrase can give several names: "machine learning
// infrastructure" yields Machine learning, ML infrastructure and Infrastructure.
constexpr VocabEntry VOCAB[] = {
    {"Go", {"Go", "golang"}},
    {"Python", {"python"}},
    {"Java", {"java"}},
    {"C++", {"c++"}},
    {"Rust", {"rust"}},
    {"JavaScript", {"javascript"}},
    {"TypeScript", {"typescript"}},
    {"Kotlin", {"kotlin"}},
    {"Swift", {"swift"}},
    {"Scala", {"scala"}},
    {"Ruby", {"ruby"}},
    {"SQL", {"sql"}},
    {"Distributed systems", {"distributed systems", "distributed system"}},
    {"System design", {"system design", "systems design"}},
    {"Data structures", {"data structures"}},
    {"Algorithms", {"algorithms"}},
    {"APIs", {"apis", "api", "rest", "restful"}},
    {"gRPC", {"grpc"}},
    {"GraphQL", {"graphql"}},
    {"Microservices", {"microservices"}},
    {"Backend", {"backend", "back-end"}},
    {"Frontend", {"frontend", "front-end"}},
    {"Full-stack", {"full-stack", "full stack"}},
    {"Kubernetes", {"kubernetes", "k8s"}},
    {"Docker", {"docker"}},
    {"Containers", {"containers", "containerization"}},
    {"Terraform", {"terraform"}},
    {"Google Cloud", {"google cloud", "gcp"}},
    {"AWS", {"aws", "amazon web services"}},
    {"Azure", {"azure"}},
    {"Kafka", {"kafka"}},
    {"PostgreSQL", {"postgresql", "postgres"}},
    {"MySQL", {"mysql"}},
    {"Redis", {"redis"}},
    {"Spark", {"spark"}},
    {"BigQuery", {"bigquery"}},
    {"Machine learning", {"machine learning", "ML"}},
    {"ML infrastructure", {"ml infrastructure", "machine learning infrastructure", "ml infra"}},
    {"Deep learning", {"deep learning"}},
    {"LLMs", {"llm", "llms", "large language models"}},
    {"CUDA", {"cuda"}},
    {"PyTorch", {"pytorch"}},
    {"TensorFlow", {"tensorflow"}},
    {"Observability", {"observability", "monitoring"}},
    {"SRE", {"sre", "site reliability"}},
    {"Reliability", {"reliability", "reliable"}},
    {"Scalability", {"scalability", "large-scale", "at scale"}},
    {"Performance", {"performance", "latency"}},
    {"On-call", {"on-call", "on call"}},
    {"Design reviews", {"design reviews", "design review"}},
    {"Code review", {"code review", "code reviews"}},
    {"CI/CD", {"ci/cd", "continuous integration"}},
    {"Testing", {"testing", "unit tests"}},
    {"Linux", {"linux"}},
    {"Networking", {"networking"}},
    {"Security", {"security"}},
    {"Infrastructure", {"infrastructure"}},
    {"Mentoring", {"mentoring", "mentorship"}},
    {"Technical leadership", {"technical leadership", "tech lead"}},
};
constexpr std::size_t VOCAB_N = sizeof(VOCAB) / sizeof(VOCAB[0]);
static_assert(VOCAB_N == 59);

// Heading phrases: the "nice" list is tried first, so "Preferred
// Qualifications" is not read as a required section.
constexpr const char* NICE_WORDS[] = {"preferred", "bonus", "nice to have", "nice-to-have", "pluses", "a plus"};
// The phrases are looked for in folded text, so they must be lowercase here. Folding leaves the
// curly apostrophe alone, which is why "what you'll need" is listed with both kinds.
constexpr const char* MUST_WORDS[] = {"minimum",          "basic",          "required",
                                      "requirements",     "must have",      "you should have",
                                      "what you'll need", "what you\u2019ll need", "qualifications"};
constexpr const char* BODY_WORDS[] = {"responsibilit", "about",        "what you'll do", "what you\u2019ll do",
                                      "the role",      "the job"};

// The weight of a keyword by the zone it was found in, keys in byte order.
struct ZoneWeight {
  const char* zone;
  int weight;
};
constexpr ZoneWeight WEIGHTS[] = {{"body", 2}, {"must", 3}, {"nice", 1}};

int weight_of(const std::string& zone) {
  for (const ZoneWeight& w : WEIGHTS)
    if (zone == w.zone) return w.weight;
  return 1;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <std::size_t N>
bool any_in(const std::string& f, const char* const (&words)[N]) {
  for (const char* w : words)
    if (f.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::vector<std::pair<std::string, int>> weights_table() {
  std::vector<std::pair<std::string, int>> out;
  for (const ZoneWeight& w : WEIGHTS) out.emplace_back(w.zone, w.weight);
  return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> vocab_table() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const VocabEntry& e : VOCAB) {
    out.emplace_back(e.name, std::vector<std::string>());
    for (const char* s : e.spellings)
      if (s) out.back().second.emplace_back(s);
  }
  return out;
}

// Compares the display name exactly, case included. An unknown term gets the table's size, which
// ranks it after the known ones.
std::size_t vocab_index(const std::string& term) {
  for (std::size_t i = 0; i < VOCAB_N; ++i)
    if (term == VOCAB[i].name) return i;
  return VOCAB_N;
}

// Lowercases A to Z and turns four other code points into a plain i, s or k; other letters keep
// their case. A replacement can take fewer bytes, so an offset in the folded text may not fit the
// original.
std::string fold(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    if (cp >= 'A' && cp <= 'Z') out += static_cast<char>(cp + 32);
    else if (cp == 0x130 || cp == 0x131) out += 'i';
    else if (cp == 0x17F) out += 's';
    else if (cp == 0x212A) out += 'k';
    else vove::append_utf8(out, cp);
  }
  return out;
}

const Compiled& compiled() {
  static const Compiled c = [] {
    Compiled v;
    for (const VocabEntry& e : VOCAB) {
      std::vector<Pat> pats;
      for (const char* s : e.spellings) {
        if (!s) break;
        const std::string sp = s;
        // At most three characters with a leading capital means the case must match: "Go" stays
        // raw, so the verb "go" is not counted, while "golang" is folded.
        if (vove::cplen(sp) <= 3 && sp[0] >= 'A' && sp[0] <= 'Z') pats.push_back({sp, true});
        else pats.push_back({fold(sp), false});
      }
      v.emplace_back(e.name, std::move(pats));
    }
    return v;
  }();
  return c;
}

bool pat_in(const std::string& text, const std::string& folded, const Pat& pat) {
  const std::string& subj = pat.raw ? text : folded;
  const std::size_t n = pat.text.size();
  if (n == 0) return false;
  // A hit that fails a boundary check moves the search on by one byte, so a later one is still
  // found. In "javascript and java" the first "java" is followed by s and skipped; the second ends
  // the text and counts.
  for (std::size_t p = subj.find(pat.text); p != std::string::npos; p = subj.find(pat.text, p + 1)) {
    // Only ASCII letters and digits block a match on the left: "sql" inside "mysql" is rejected
    // because of the y.
    if (p > 0 && is_alnum(static_cast<unsigned char>(subj[p - 1]))) continue;
    if (p + n < subj.size()) {
      const unsigned char c = static_cast<unsigned char>(subj[p + n]);
      if (is_alnum(c) || c == '+' || c == '#') continue;
    }
    return true;
  }
  return false;
}

std::vector<std::string> terms_in(const std::string& text) {
  const std::string folded = fold(text);
  std::vector<std::string> found;
  for (const auto& [name, pats] : compiled())
    for (const Pat& p : pats)
      if (pat_in(text, folded, p)) {
        found.push_back(name);
        break;
      }
  return found;
}

// A capital must start each run of cased letters, with lowercase after it. "Minimum
// Qualifications" passes, "About the role" fails at the t after the space, and text without cased
// letters fails too.
bool istitle(const std::string& text) {
  bool prev = false, seen = false;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    const std::string cat = vove::uni::category(cp);
    if (cat == "Lu" || cat == "Lt") {
      if (prev) return false;
      prev = seen = true;
    } else if (cat == "Ll") {
      if (!prev) return false;
      seen = true;
    } else {
      prev = false;
    }
  }
  return seen;
}

std::string strip_set(const std::string& text, const std::vector<std::uint32_t>& chars) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  const std::vector<std::string> parts = vove::cps(text);
  auto in = [&](std::uint32_t c) { return std::find(chars.begin(), chars.end(), c) != chars.end(); };
  std::size_t a = 0, b = cps.size();
  while (a < b && in(cps[a])) ++a;
  while (b > a && in(cps[b - 1])) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) out += parts[i];
  return out;
}

// The zone carries over from line to line until another heading changes it; text before the first
// heading is body. Recognised headings are left out of the result, so terms in them are not
// counted.
std::vector<std::pair<std::string, std::string>> zones(const std::string& text) {
  static const std::vector<std::uint32_t> marks = {'-', '*', 0x2022, ' '};
  std::vector<std::pair<std::string, std::string>> out;
  std::string zone = "body";
  for (const std::string& line : vove::splitlines(text)) {
    const std::string s = vove::strip(line);
    const std::string h = vove::strip(strip_set(s, marks));
    const bool bullet = !s.empty() && (s[0] == '*' || s[0] == '-' || s.rfind("\u2022", 0) == 0);
    // Bullets, blank lines and lines of 60 or more characters are content whatever they say. The
    // empty test also guards the `h.back()` call below.
    bool content = h.empty() || bullet || vove::cplen(h) >= 60;
    if (!content) {
      // Shape alone is not enough, a heading phrase must be present too. "Minimum qualifications:"
      // ends in a colon and contains "minimum", so it opens the must zone.
      const bool shaped = h.back() == ':' || istitle(h) || vove::split_ws(h).size() <= 4;
      if (shaped) {
        const std::string f = fold(h);
        if (any_in(f, NICE_WORDS)) zone = "nice";
        else if (any_in(f, MUST_WORDS)) zone = "must";
        else if (any_in(f, BODY_WORDS)) zone = "body";
        else content = true;
      } else {
        content = true;
      }
    }
    if (content) out.emplace_back(zone, line);
  }
  return out;
}

// The count is the number of lines that hold a term, not its occurrences, because `terms_in` names
// a term at most once for each line.
std::vector<Val> keywords(const std::string& text) {
  std::vector<Val> recs;
  for (const auto& [zone, line] : zones(text)) {
    for (const std::string& t : terms_in(line)) {
      // Looked up afresh for each term, since adding a record can move the others and leave an
      // older pointer dangling.
      Val* rec = nullptr;
      for (Val& r : recs)
        if (r.d->at("term").s == t) {
          rec = &r;
          break;
        }
      if (!rec) {
        recs.push_back(vove::obj({{"term", Val(t)}, {"weight", Val(0)}, {"zone", Val(zone)}, {"count", Val(0)}}));
        rec = &recs.back();
      }
      rec->d->get("count")->i += 1;
      const int w = weight_of(zone);
      // Only a strictly higher weight takes over the zone, so the first zone wins a tie. A term
      // seen under nice, then must, then body goes from weight 1 to 3, stays there, and ends with
      // zone must and count 3.
      if (rec->d->get("weight")->i < w) {
        rec->d->set("weight", Val(w));
        rec->d->set("zone", Val(zone));
      }
    }
  }
  // Each term has one record, so the vocabulary position settles the last ties and the order is
  // fixed.
  std::stable_sort(recs.begin(), recs.end(), [](const Val& a, const Val& b) {
    const std::int64_t wa = a.d->at("weight").i, wb = b.d->at("weight").i;
    if (wa != wb) return wa > wb;
    const std::int64_t ca = a.d->at("count").i, cb = b.d->at("count").i;
    if (ca != cb) return ca > cb;
    return vocab_index(a.d->at("term").s) < vocab_index(b.d->at("term").s);
  });
  return recs;
}

}  // namespace vevazizov::roduvi_linkedin
