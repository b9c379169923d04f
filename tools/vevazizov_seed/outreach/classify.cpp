// The reply classifier: fixed, ordered rules that sort one investor reply
// into a class with its reason, the day an absent sender is back, and whether
// the reply mentions the deck; and the cut of a reply down to the sender's
// own words.
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Sorting is one ordered cascade in classify: pattern tables are tried in turn, and the first
// stage to decide returns its class, usually with the matched words as the reason. Bounce patterns
// see the reply before its quoted history is cut. The later stages work on what strip_quoted
// leaves, and out-of-office also tries the subject. A return day is looked for only in an
// out-of-office reply, by find_return_date, which leaves dates without a year to year_for. Days
// travel as plain day numbers, and nothing is kept between calls.
constexpr const char* BOUNCE[] = {
    "delivery status notification", "undeliverable",     "delivery has failed",        "address not found",
    "could ?n[o']t be delivered",   "was ?n[o']t delivered", "wasn't delivered",        "mailbox (unavailable|not found|full)",
    "user unknown",                 "no such user",      "recipient address rejected", "\\b550[ -]5\\.1\\.\\d\\b",
    "message not delivered",        "returned mail",     "delivery failure",
};

// Being away counts only with an end in sight: "away from my desk until monday" hits, "away from
// my desk" alone does not.
constexpr const char* OOO[] = {
    "out of (the )?office",
    "\\booo\\b",
    "\\bon (vacation|holiday|leave|parental leave|paternity leave|maternity leave|pto)\\b",
    "automatic reply",
    "auto[- ]?reply",
    "\\baway (from (my desk|the office) )?until\\b",
    "limited access to (my )?(email|e-mail)",
    "currently travel",
    "\\breturning on\\b",
    "\\bback in the office\\b",
};

constexpr const char* OPTOUT_PAT[] = {
    "unsubscribe",
    "\\bremove me\\b",
    "\\btake me off\\b",
    "\\bstop (emailing|contacting|sending|writing)\\b",
    "\\b(do not|don't|dont) (contact|email|e-mail|reach out to|write to) me\\b",
    "\\bno more emails\\b",
    "\\bopt(ing)?[- ]?out\\b",
    "\\bremove my (email|address)\\b",
    "\\boff your (list|mailing list)\\b",
};

constexpr const char* NO_PAT[] = {
    "\\bnot (a|the right) (fit|match)\\b",
    "\\b(is ?n[o']t|is not|isn't) a (fit|match)\\b",
    "\\bno,? thank(s| you)\\b",
    "\\bpass on (this|it)\\b",
    "\\b(we|i)('ll| will| are going to| have to|'re going to| must) pass\\b",
    "\\b(we're|we are|i'm|i am) passing\\b",
    "\\bnot for (us|me)\\b",
    "\\bnot interested\\b",
    "\\boutside (of )?(our|my) (thesis|focus|scope|mandate|remit)\\b",
    "\\b(don't|do not|dont) invest in\\b",
    "\\b(aren't|are not|not) investing in\\b",
    "\\b(doesn't|does not|dont|don't) fit\\b",
    "\\bnot something (we|i)\\b",
    "\\bdecline\\b",
    "\\bgoing to pass\\b",
};

// These mark a postponement. In classify they outrank NO_PAT, so adding a phrase here can turn a
// final no into a not_now.
constexpr const char* NOT_NOW[] = {
    "\\bnot (right )?now\\b",
    "\\bfor now\\b",
    "\\bnot this (quarter|year|round|time)\\b",
    "\\bnot at this time\\b",
    "\\b(too|a bit|a little) early\\b",
    "\\bcome back\\b",
    "\\bcircle back\\b",
    "\\bkeep me (posted|updated|in the loop)\\b",
    "\\b(keep|stay) in touch\\b",
    "\\bcheck back\\b",
    "\\breach out again\\b",
    "\\brevisit\\b",
    "\\bin a (few|couple of) months\\b",
    "\\bnext (quarter|year)\\b",
    "\\b(when|once) you have (more )?traction\\b",
    "\\b(once|after) you('ve| have)? launch",
    "\\btiming (isn't|is not|isnt) right\\b",
    "\\bbandwidth\\b",
    "\\bnot ready\\b",
    "\\bupdate me\\b",
    "\\bsend (me )?updates\\b",
};

// A weekday needs "works" within 20 characters and before any sentence end, so "tuesday at 10
// works" hits.
constexpr const char* INTERESTED[] = {
    "\\bhappy to (chat|talk|connect|meet|hop on|jump on|take a look)\\b",
    "\\b(love|like) to (chat|talk|learn|hear|see|meet|connect)\\b",
    "\\bwould (like|love) to (chat|talk|learn|meet|see|hear)\\b",
    "\\blet's (chat|talk|meet|connect|find|set|grab|do|schedule|get)\\b",
    "\\b(set|setting) up (a |some )?(call|time|meeting|chat)\\b",
    "\\b(grab|find|book|schedule) (some )?(time|a time|a call|a slot|a meeting)\\b",
    "\\bsend (me |over |us )?(the |your )?deck\\b",
    "\\bdeck over\\b",
    "\\bshare (the |your )?deck\\b",
    "\\bworks for (me|us)\\b",
    "\\bthat works\\b",
    "\\b(monday|tuesday|wednesday|thursday|friday|tomorrow|next week)[^.?!]{0,20}\\bworks\\b",
    "\\bsend (me |us )?(an |the )?invite\\b",
    "calendly|cal\\.com",
    "\\bi'm in\\b",
    "\\binterested in (learning|hearing|chatting|talking|seeing)\\b",
    "\\b(i am|i'm|we're|we are) (very |really )?interested\\b",
    "\\bcount (me|us) in\\b",
    "\\bsounds (great|good|interesting)\\b",
    "\\blove this\\b",
    "\\bintrigued\\b",
    "\\btell me more\\b",
    "\\bkeen to\\b",
};

struct MonthKey {
  std::string_view key;
  int month;
};
constexpr MonthKey MONTH_KEYS[] = {{"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4},   {"may", 5},
                                   {"jun", 6}, {"jul", 7}, {"aug", 8}, {"sep", 9},   {"sept", 9},
                                   {"oct", 10}, {"nov", 11}, {"dec", 12}};
// The month is a capturing group, so it takes a group number in each pattern built from it;
// RETURN_LEAD captures nothing and shifts no numbers.
constexpr const char* MONTH_RE =
    "(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|"
    "jul|aug|sept|sep|oct|nov|dec)\\.?";
constexpr const char* RETURN_LEAD = "(?:until|till|back|return|returning|through|thru|on leave until|away until)";
// The index is the weekday number with Monday as 0, the same count weekday() uses, so the order
// must stay.
constexpr const char* WEEKDAYS[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Three letters decide, so "september" and "sept" both become "sep" and give 9. An unknown word
// gives 0, which year_for refuses.
int month_of(const std::string& word) {
  std::string key = word.substr(0, 3);
  for (const MonthKey& m : MONTH_KEYS)
    if (m.key == key) return m.month;
  return 0;
}

// The patterns in find_return_date pass one to four digits, so the conversion neither meets empty
// text nor overflows.
long long num(const std::string& digits) { return std::stoll(seed::ascii_digits(digits)); }

bool matches_at_start(const char* pattern, const std::string& text) {
  return vove::re::compile(pattern).match_at(vove::to_u32(text)).matched;
}

// Table order decides, not position in the text: "not ready for now" returns "for now", since that
// pattern is listed before "not ready". An empty result means no hit, so a pattern must not be
// able to match empty text.
template <size_t N>
std::string first_hit(const char* const (&patterns)[N], const std::string& text) {
  std::vector<std::uint32_t> u = vove::to_u32(text);
  for (const char* p : patterns) {
    vove::re::Match m = vove::re::compile(p).search(u);
    if (m.matched) return m.group(0);
  }
  return "";
}

}  // namespace

// A falsy value that is not a string counts as empty text. Any other non-string throws, and
// `method` only supplies the attribute name for that message.
std::string text_arg(const vove::Val& value, const std::string& method) {
  if (value.is_str()) return value.s;
  if (!vove::truthy(value)) return "";
  throw vove::PyErr("AttributeError",
                    std::string("'") + vove::type_name(value) + "' object has no attribute '" + method + "'");
}

// Lines starting with ">" are skipped one by one, so an answer written below a quote survives,
// while a reply header or signature mark ends the scan for good. The result can be empty.
std::string strip_quoted(const std::string& text) {
  std::vector<std::string> lines = vove::split(vove::replace_all(text, "\r\n", "\n"), "\n");
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string s = vove::strip(lines[i]);
    const std::string low = vove::lower(s);
    if (!s.empty() && s[0] == '>') continue;
    // Mail programs may wrap the attribution, so "wrote:" is also accepted on the following line.
    // Without it, a sentence that merely starts with "on " is kept.
    if (vove::starts(low, "on ") && (low.find("wrote:") != std::string::npos ||
                                     (i + 1 < lines.size() && vove::lower(lines[i + 1]).find("wrote:") != std::string::npos)))
      break;
    if (matches_at_start("^-{2,}\\s*(original message|forwarded message)", low)) break;
    // One such line could be the sender's own "date: friday", so it cuts only when one of the next
    // three lines is a header too. With nothing kept yet there is no reply above it, and the scan
    // goes on.
    if (matches_at_start("^(from|sent|date):\\s", low) && !kept.empty()) {
      bool header_block = false;
      for (std::size_t j = i + 1; j < lines.size() && j <= i + 3; ++j)
        header_block = header_block || matches_at_start("^\\s*(sent|to|subject|date):\\s", vove::lower(lines[j]));
      if (header_block) break;
    }
    // The comparison uses the stripped line, so the usual signature mark with its trailing space
    // matches as well.
    if (s == "--") break;
    kept.push_back(lines[i]);
  }
  return vove::strip(vove::join(kept, "\n"));
}

// Picks the next occurrence of a date given without a year, today included: on 20 December, 5
// January falls in the following year. 29 February gives a day only in a leap year where it is not
// yet past; otherwise there is no result.
std::optional<long long> year_for(long long month, long long day, long long today) {
  long long y;
  unsigned m, d;
  vove::civil_from_days(today, y, m, d);
  if (day < 1 || month < 1 || month > 12 || y < 1 || y > 9999 || !vove::valid_ymd(y, month, day)) return std::nullopt;
  long long date = seed::make_day(y, month, day);
  if (date >= today) return date;
  if (y <= 9998 && vove::valid_ymd(y + 1, month, day)) return seed::make_day(y + 1, month, day);
  return std::nullopt;
}

// Forms are tried from the most explicit to the vaguest. Once a month or slash form matches, its
// answer is final even when year_for refuses it, so "until february 31" gives no day rather than
// falling through to a weekday.
std::optional<long long> find_return_date(const std::string& text, long long today) {
  const std::string low = ws_join(vove::lower(text));
  const std::vector<std::uint32_t> u = vove::to_u32(low);
  const std::string lead = RETURN_LEAD;
  // A full date needs no lead word and is taken as written, even if past. An impossible one falls
  // through to the other forms.
  vove::re::Match m = vove::re::compile("\\b(20\\d\\d)-(\\d\\d)-(\\d\\d)\\b").search(u);
  if (m.matched) {
    long long y = num(m.group(1)), mo = num(m.group(2)), d = num(m.group(3));
    if (vove::valid_ymd(y, mo, d)) return seed::make_day(y, mo, d);
  }
  // The closing word boundary keeps a year from being read as a day: in "until 5 march 2026" the
  // "20" is refused here, and the next pattern finds day 5.
  m = vove::re::compile(lead + "[^.\\n]{0,30}?\\b" + MONTH_RE + "\\s+(\\d{1,2})(?:st|nd|rd|th)?\\b").search(u);
  if (m.matched) return year_for(month_of(m.group(1)), num(m.group(2)), today);
  m = vove::re::compile(lead + "[^.\\n]{0,30}?\\b(\\d{1,2})(?:st|nd|rd|th)?\\s+(?:of\\s+)?" + MONTH_RE).search(u);
  if (m.matched) return year_for(month_of(m.group(2)), num(m.group(1)), today);
  // The first number is the month: "back 3/4" is 4 March, and "back 25/12" gives no day.
  m = vove::re::compile(lead + "[^.\\n]{0,20}?\\b(\\d{1,2})/(\\d{1,2})\\b").search(u);
  if (m.matched) return year_for(num(m.group(1)), num(m.group(2)), today);
  m = vove::re::compile(lead + "\\s+(?:on\\s+)?(?:next\\s+)?(monday|tuesday|wednesday|thursday|friday|saturday|sunday)")
          .search(u);
  if (m.matched) {
    int target = 0;
    for (int i = 0; i < 7; ++i)
      if (m.group(1) == WEEKDAYS[i]) target = i;
    // The remainder can be negative in C++, hence the second step: from Friday (4) to Monday (0),
    // -4 becomes 3. Today's own weekday means a week ahead, and "next" changes nothing.
    int ahead = ((target - weekday(today)) % 7 + 7) % 7;
    return today + (ahead == 0 ? 7 : ahead);
  }
  return std::nullopt;
}

Info classify(const vove::Val& text, const vove::Val& subject, const vove::Val& from, long long today) {
  // The patterns spell contractions with a plain apostrophe, so the typographic one is replaced
  // first; otherwise a curly "don't contact me" would miss the opt-out rule.
  const std::string t = vove::replace_all(text_arg(text, "replace"), "\xE2\x80\x99", "'");
  std::string subj_text;
  if (vove::truthy(subject)) {
    if (!subject.is_str())
      throw vove::PyErr("TypeError",
                        std::string("can only concatenate str (not \"") + vove::type_name(subject) + "\") to str");
    subj_text = subject.s;
  }
  const std::string blob = ws_join(vove::lower(t)) + " " + subj_text;
  const std::string sender = vove::lower(text_arg(from, "lower"));
  std::string hit = first_hit(BOUNCE, blob);
  // The sender's address alone is enough for a bounce; the matched phrase, if there is one, is
  // still preferred as the reason.
  if (vove::re::search("mailer-daemon|postmaster", sender).matched || !hit.empty())
    return {"bounce", hit.empty() ? "from the mail system" : hit, std::nullopt, false};
  const std::string own = strip_quoted(t);
  const std::string body = ws_join(vove::lower(own));
  const std::string subj = ws_join(vove::lower(subj_text));
  hit = first_hit(OOO, body);
  if (hit.empty()) hit = first_hit(OOO, subj);
  if (!hit.empty()) return {"ooo", hit, find_return_date(own, today), false};
  // Tested before the softer classes, so "not now, please unsubscribe" is an opt-out.
  hit = first_hit(OPTOUT_PAT, body);
  if (!hit.empty()) return {"optout", hit, std::nullopt, false};
  const std::string soft = first_hit(NOT_NOW, body);
  // With punctuation and digits gone, a whole reply of "Pass." becomes "pass" and counts as a no,
  // though NO_PAT has no pattern for the lone word. The comparison is with the entire body, so the
  // word inside a longer sentence does not count.
  const std::string bare = vove::strip(vove::re::compile("[^a-z ]").sub("", body));
  std::string hard = first_hit(NO_PAT, body);
  if (hard.empty() && (bare == "no" || bare == "nope" || bare == "pass" || bare == "no thanks" || bare == "no thank you"))
    hard = bare;
  const bool deck = vove::re::search("\\bdeck\\b", body).matched;
  const std::string keen = first_hit(INTERESTED, body);
  // "Happy to chat, keep me posted" is not a pass: a reply that says both
  // goes to a person instead of closing the thread for good.
  if (!soft.empty() && !keen.empty()) return {"unclear", "mixed: " + soft + " / " + keen, std::nullopt, deck};
  // Soft beats hard: "not a fit for now" hits both tables and stays not_now.
  if (!soft.empty()) return {"not_now", soft, std::nullopt, false};
  // Hard must come before keen, because "not interested in learning more" also contains the keen
  // phrase "interested in learning".
  if (!hard.empty()) return {"no", hard, std::nullopt, false};
  if (!keen.empty()) return {"interested", keen, std::nullopt, deck};
  // A question without its mark is caught by the opening word, as in "can you share numbers".
  if (own.find('?') != std::string::npos ||
      matches_at_start("^(what|how|who|when|why|which|where|can|could|do|does|is|are|have|has|would|will)\\b", body))
    return {"question", "asks a question", std::nullopt, deck};
  return {"unclear", "no rule matched", std::nullopt, deck};
}

}  // namespace vevazizov::seed_closer
