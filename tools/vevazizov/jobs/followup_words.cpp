// Reading people's words: the user's yes for one message, and any sign that a
// contact must never be written to again.
#include <regex>
#include <set>

#include "runtime/consttab.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

constexpr const char* YES_WORDS_WORDS[] = {"yes", "y"};
// parse_yes compares against the first two entries by position, so a further word added here would
// have no effect there.
const vove::StrList YES_WORDS = YES_WORDS_WORDS;
constexpr const char* ACTIVE_WORDS[] = {"saved", "applied", "screen", "interview", "onsite", "offer"};
const vove::StrList ACTIVE = ACTIVE_WORDS;
namespace {
// Entries in both sets must be lower case and made only of a to z and apostrophes, because
// reply_words yields nothing else.
constexpr auto BATCH_WORDS = vove::word_set({"all", "every", "everyone", "everybody", "everything", "rest", "remaining",
                                             "them", "both", "bulk", "batch", "each", "others"});
constexpr auto DOUBT_WORDS = vove::word_set({"no", "not", "dont", "don't", "wait", "cancel", "stop", "but", "maybe",
                                             "later", "hold", "unless", "if", "tomorrow"});

const std::regex& compiled(Pattern p) {
  // Compiled on first use and kept: each is searched once per message at most.
  switch (p) {
    case Pattern::DNC: {
      static const std::regex rx("do not contact", std::regex::ECMAScript | std::regex::icase);
      return rx;
    }
    // One hit among these phrases closes every thread in log_reply. The part "do ?n[o']?t" covers
    // "do not", "don't" and "dont", and the word boundaries keep phrases from matching inside
    // longer words.
    case Pattern::NO: {
      static const std::regex rx(
          R"(\bnot interested\b|\bno,? thanks?\b|\bno thank you\b|\bunsubscribe\b|\bremove me\b|\b(please )?stop (emailing|messaging|contacting|reaching out)\b|\bdo ?n[o']?t (contact|email|message|reach out)\b|\bplease stop\b|\bnot (a good )?fit\b|\bnot hiring\b|\b(role|position) (has been|is) (filled|closed)\b|\bnot (moving|move) forward\b|\bdecided to (go|move) (with|forward with) (another|other)\b|\bnot at this time\b|\bleave me alone\b|\bno longer (interested|hiring)\b|\bpass on this\b|\bnot open to\b|\bplease don'?t\b|\btake me off\b|\bnot the right person\b|\bnot looking\b|\bnot (right )?now\b|\btoo busy\b|\bno bandwidth\b|\bcan'?t help\b|\bno (open )?(roles|openings|headcount)\b)",
          std::regex::ECMAScript | std::regex::icase);
      return rx;
    }
    case Pattern::INTERVIEW:
    default: {
      static const std::regex rx(R"(\b(interview|onsite|on-site|screen|chat|call|coffee|meeting|loop)\b)",
                                 std::regex::ECMAScript | std::regex::icase);
      return rx;
    }
  }
}

// Lists only spaces beyond ASCII, as shadow passes ASCII characters through before asking.
bool unicode_space(std::uint32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

// Turns each code point into exactly one byte, so a match position in the result is also an index
// into the original pieces. Dropping or doubling a byte would make search_i return the wrong
// words.
std::string shadow(const std::vector<std::string>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (const std::string& piece : cps) {
    const std::vector<std::uint32_t> one = vove::ucase_detail::u32(piece);
    const std::uint32_t cp = one.empty() ? 0 : one[0];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    const std::uint32_t k = roduvi_resume::ckey(cp);
    // A character whose key is a plain letter is searched as that letter, so look-alike spellings
    // can still match.
    if (k >= 'a' && k <= 'z') {
      out += static_cast<char>(k);
    } else if (unicode_space(cp)) {
      out += '\x0C';
    } else {
      const char* cat = vove::uni::category(cp);
      // Other letters and numbers become an underscore, which the regex treats as part of a word;
      // a symbol becomes a byte that ends one. Word boundaries thus still fall where words end.
      out += (cat[0] == 'L' || cat[0] == 'N') ? '_' : '\x01';
    }
  }
  return out;
}

// Searches the shadow but returns the original characters. In "Sorry, not interested" the match
// starts at 7 with length 14, and the pieces from there give "not interested".
std::optional<std::string> search_i(Pattern pattern, const std::string& text) {
  const std::vector<std::string> cps = vove::cps(text);
  const std::string sh = shadow(cps);
  std::smatch m;
  if (!std::regex_search(sh, m, compiled(pattern))) return std::nullopt;
  std::string out;
  const size_t start = static_cast<size_t>(m.position(0));
  for (size_t i = start; i < start + static_cast<size_t>(m.length(0)); ++i) out += cps[i];
  return out;
}

// Expects lower-case text. Everything except a to z and the apostrophe splits words, digits and
// non-ASCII bytes included: "yes, don't send" gives yes, don't, send.
std::vector<std::string> reply_words(const std::string& low) {
  std::vector<std::string> words;
  std::string cur;
  for (char ch : low) {
    if ((ch >= 'a' && ch <= 'z') || ch == '\'') {
      cur += ch;
    } else if (!cur.empty()) {
      words.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

// The first word must be a yes, and no later word may widen it or cast doubt on it. "Yes, send it"
// passes, "yes to all" is refused as a batch, and "yes but later" as a doubt. The second value
// gives the reason, which record shows to the user.
std::pair<bool, std::string> parse_yes(const std::string& text) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(vove::strip(text));
  std::string low;
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(low, cps, i);
  if (low.empty()) return {false, "no reply recorded"};
  if (low.find('?') != std::string::npos) return {false, "a question is not a yes"};
  const std::vector<std::string> words = reply_words(low);
  if (words.empty() || (words[0] != YES_WORDS[0] && words[0] != YES_WORDS[1]))
    return {false, "the reply must start with \"yes\""};
  for (const std::string& w : words)
    if (BATCH_WORDS.count(w)) return {false, "one yes covers one message; ask again for each"};
  for (const std::string& w : words)
    if (DOUBT_WORDS.count(w)) return {false, "the reply has a condition or a doubt in it"};
  return {true, "explicit yes"};
}

// Looks at the contact's flag, then the notes, then each thread, and returns the first sign found.
// The text continues a sentence that starts with the contact's name, as in record. An unknown id
// gives an empty contact, so its threads are still searched.
std::optional<std::string> said_no(Val& pipeline, const Val& contact_id) {
  Val contact = Val::dict();
  const std::vector<Val> same = records_with(pipeline, "contacts", "id", contact_id);
  if (!same.empty()) contact = same.front();
  if (vove::truthy(vove::dget(contact, "do_not_contact"))) return "marked do not contact";
  if (search_i(Pattern::DNC, re_str(vove::orv(vove::dget(contact, "notes"), Val(""))))) return "marked do not contact";
  for (const Val& t : threads_of(pipeline, contact_id)) {
    const Val status = vove::dget(t, "status");
    if (status.is_str() && status.s == "declined")
      return "said no (" + vove::pystr(vove::dget(t, "channel")) + " thread declined)";
    const Val msgs = vove::dget(t, "messages");
    if (!vove::truthy(msgs)) continue;
    for (const Val& m : vove::iter(msgs)) {
      const Val dir = vove::dget(m, "direction");
      // Only incoming messages are searched, so a phrase such as "not interested" in the user's
      // own text does not count as a no.
      if (!(dir.is_str() && dir.s == "in")) continue;
      if (auto hit = search_i(Pattern::NO, re_str(vove::orv(vove::dget(m, "text"), Val("")))))
        return "said \"" + *hit + "\" on " + vove::cpslice(vove::pystr(vove::dget(m, "date")), 0, 10);
    }
  }
  return std::nullopt;
}

}  // namespace vevazizov::roduvi_followup
