// Question classification for the application-form answers: an ordered bank
// of case-insensitive ASCII patterns run over the one-byte shadow of the
// question, so letters of any script are word characters for \b.
//
// The words that would otherwise match inside other words (phone in
// "telephone" is fine, but "cell" in "excellent", "city" in "capacity",
// "address" in "addressed", "sponsor" in "sponsored events", "referr" in
// "preferred") carry word boundaries: a wrong kind here puts the user's phone
// number or city into an essay answer as a fact.
#include <string_view>

#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"

namespace vevazizov::roduvi_apply {

namespace {

// Sorts a form question into a kind and a category. The patterns in RULES are compiled once by
// bank(), and classify() tries them in order against the question's shadow, stopping at the first
// hit. So the order of the table is part of the logic, and so is its last row, which has an extra
// check on the real text through fold_lower(). A question that nothing matches gets a null kind
// and the category "unknown".
struct RuleText {
  std::string_view kind, pattern, category;
};

// The first match wins, so narrow rules must stand above broad ones. "Company name" stops at
// current.company, though the bare name pattern further down would match it too. The same holds
// for "School name", which must reach education.school first. Keep resume last: classify() ties
// its accented spelling to the last index.
constexpr RuleText RULES[] = {
    {"self_id.gender", R"(\bgender\b|\bsex\b)", "sensitive"},
    {"self_id.race_ethnicity", R"(\brace\b|ethnicit|hispanic|latino)", "sensitive"},
    {"self_id.veteran_status", R"(veteran|military service|armed forces)", "sensitive"},
    {"self_id.disability_status", R"(disabilit)", "sensitive"},
    {"salary_history", R"((current|previous|past|prior)\s+(salary|compensation|pay)|salary history)", "sensitive"},
    {"sponsorship", R"(sponsor(ship)?\b)", "fact"},
    {"work_authorization",
     R"((legally )?(authori[sz]ed|eligible|permitted) to work|work authori[sz]ation|right to work)", "fact"},
    {"salary_expectation",
     R"((desired|expected|expectation|target)s?\b.*(salary|compensation|pay)|salary expectation|compensation expectation|(salary|compensation) requirement)",
     "ask_if_empty"},
    {"start_date", R"(start date|when can you start|earliest (start|available)|availability to start|notice period)",
     "fact"},
    {"relocation", R"(relocat)", "fact"},
    {"onsite", R"(on-?site|in[- ]office|hybrid|commute|work from (the )?office)", "fact"},
    {"how_did_you_hear",
     R"(how did you (hear|find|learn)|where did you (hear|find|see)|source of (application|referral))", "fact"},
    {"referral", R"(\breferr)", "ask_if_empty"},
    {"previously_employed", R"((previously|ever|formerly) (been )?(employed|worked)|worked (for|at) .* before|former employee)",
     "fact"},
    {"why_this_company",
     R"(why (do you want|are you interested|this company|us\b|join)|what interests you|why .* (role|position|team))",
     "role"},
    {"cover_letter", R"(cover letter|anything else you.*(share|tell)|additional information)", "role"},
    {"why_leaving", R"(why (are you )?(leaving|looking)|reason for leaving)", "ask_if_empty"},
    {"pronouns", R"(pronoun)", "optional"},
    {"links.linkedin", R"(linkedin)", "fact"},
    {"links.github", R"(github)", "fact"},
    {"links.website", R"(website|portfolio|personal site|blog)", "fact"},
    {"years_experience", R"(years of (professional |relevant |work )?experience|how many years)", "fact"},
    {"current.company", R"(current (company|employer)|(company|employer) name)", "fact"},
    {"current.title", R"(current (title|role|position)|job title)", "fact"},
    {"education.school", R"(school|university|college|institution)", "fact"},
    {"education.degree", R"(degree|qualification|field of study|major)", "fact"},
    {"education.year", R"(graduation|year (of )?(graduat|complet))", "fact"},
    {"first_name", R"(first name|given name|preferred name)", "fact"},
    {"last_name", R"(last name|family name|surname)", "fact"},
    {"name", R"((full |legal )?name)", "fact"},
    {"email", R"(e-?mail)", "fact"},
    {"phone", R"(\bphone\b|\bmobile\b|\bcell\b)", "fact"},
    {"location", R"(location|\bcity\b|where are you (based|located)|current address|\baddress\b)", "fact"},
    {"resume", R"(resume|\bcv\b)", "file"},
};
// Adding or dropping a row fails the build until this count is changed as well.
static_assert(std::size(RULES) == 34);

}  // namespace

// Compiles the table on the first call and returns the same vector afterwards. The vector and its
// regexes are never freed, so references to them stay valid until the process ends.
const std::vector<Rule>& bank() {
  static const auto& rules = *[] {
    auto* out = new std::vector<Rule>;
    for (const RuleText& r : RULES)
      out->push_back({std::string(r.kind),
                      new vove::re::Regex(std::string(r.pattern), vove::re::ASCII | vove::re::IGNORECASE),
                      std::string(r.category)});
    return out;
  }();
  return rules;
}

// Lower-cases one code point at a time and folds four special letters to plain ASCII. Dotless i
// and long s are lower case already, so ordinary lowering would leave them as they are.
std::string fold_lower(const std::string& text) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  for (std::uint32_t c : cps) {
    if (c == 0x130 || c == 0x131) {
      out += 'i';
    } else if (c == 0x17F) {
      out += 's';
    } else if (c == 0x212A) {
      out += 'k';
    } else {
      // The code point is passed alone, so no casing rule that depends on neighbouring letters can
      // apply.
      vove::ucase_detail::lower_at(out, {c}, 0);
    }
  }
  return out;
}

std::pair<vove::Val, std::string> classify(const std::string& text) {
  const std::vector<std::uint32_t> sh = vove::ucase_detail::u32(roduvi_interview::shadow(text, true));
  const std::vector<Rule>& rules = bank();
  for (size_t k = 0; k < rules.size(); ++k) {
    bool hit = rules[k].rx->search(sh).matched;
    // The pattern spells resume without accents, so the accented word is looked up in the folded
    // text itself. This runs only after the last pattern has missed, so every earlier rule still
    // takes precedence. "Upload your Résumé" matches no pattern, folds to "upload your résumé" and
    // comes back as resume with category "file".
    if (!hit && k + 1 == rules.size()) hit = fold_lower(text).find("r\u00e9sum\u00e9") != std::string::npos;
    if (hit) return {vove::Val(rules[k].kind), rules[k].category};
  }
  return {vove::Val(), "unknown"};
}

}  // namespace vevazizov::roduvi_apply
