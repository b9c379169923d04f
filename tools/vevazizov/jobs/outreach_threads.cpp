// The outreach tool's threads: finding and opening them, their follow-up
// schedule and stop rules, drafts and the linter, the user's yes, sending,
// replies and bookings, and the due list.
#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <string_view>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_outreach.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"
#include "tools/vevazizov/trading/trading.h"

namespace vevazizov::roduvi_outreach {

using vove::Val;
using roduvi_resume::at;
using trader_screener::eq;

namespace {

// Moves an outreach thread through its statuses: drafted, sent, replied, and then booked, declined
// or closed. `make_draft` stores a text with a hash, `approve` ties the user's yes to that hash,
// and `mark_sent` accepts only a draft whose hash the yes carries. It then records the message and
// has `compute_next` set the follow-up date. `log_reply` clears that date and may end the thread,
// while `due` only reads this state to list what is waiting.
constexpr int FOLLOWUP_GAPS[] = {3, 7};
constexpr const char* CHANNELS[] = {"email", "linkedin"};

bool is_text(const Val& v, const char* s) { return v.is_str() && v.s == s; }
std::string txt(const Val& v) { return vove::pystr(v); }

void drop(Val& dict, const char* key) {
  if (dict.is_dict()) dict.d->erase(key);
}

// Takes code points, not bytes. The no-break space counts as a space; the zero-width space,
// 0x200B, does not, so it neither splits words nor is collapsed.
bool is_ws(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: "é" is two
// bytes and counts once. Accented text therefore does not reach the length limits in `lint` any
// sooner.
std::int64_t cp_count(const std::string& s) {
  std::int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string lower_all(const std::string& s) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(s);
  std::string out;
  for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

const std::regex& rx(const char* pattern, bool icase) {
  // One compiled pattern per text, built on first use.
  // Keyed by the pattern's text and the case flag, never by its address.
  struct Entry {
    std::string_view text;
    bool icase;
    std::regex re;
  };
  // An entry holds only a view of the pattern, so the pattern must be a literal or otherwise
  // outlive the cache. Use the returned reference at once: adding a new pattern can move the
  // vector's entries.
  static std::vector<Entry> cache;
  for (const Entry& e : cache)
    if (e.text == std::string_view(pattern) && e.icase == icase) return e.re;
  cache.push_back({pattern, icase, std::regex(pattern, icase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript)});
  return cache.back().re;
}

// An opening word is not consent by itself; `is_yes` also wants one of YES_WORDS. "Sure, send it"
// has both, "ok thanks" only the first.
constexpr const char* YES_START = R"(^(yes|yep|yeah|yup|y|ok|okay|sure|approved?|go ahead|send it|ship it|looks good|lgtm)\b)";
constexpr const char* YES_WORDS = R"(\b(yes|yep|yeah|yup|approved?|send it|go ahead|ship it)\b)";
// One of these words anywhere refuses the reply, even after a clear yes, because it can mean a
// condition, a delay or more than one message. "Yes, but change the date" already fails on "but".
constexpr const char* NOT_YES =
    R"(\b(all|every|everyone|everything|both|but|except|change|edit|tweak|wait|hold|no|not|don'?t|later|tomorrow|maybe|after|before|instead|first)\b)";
// Each phrase here also stands in NO_SIGNS, so `log_reply` has to test this pattern first.
constexpr const char* STOP_SIGNS =
    R"(\b(unsubscribe|stop (?:emailing|messaging|contacting)|do not contact|don'?t contact|remove me|take me off|leave me alone)\b)";
constexpr const char* NO_SIGNS =
    R"(\b(not interested|no thanks|no thank you|not hiring|not a fit|please don'?t|do not contact|don'?t contact|unsubscribe|stop (?:emailing|messaging|contacting)|remove me|take me off|not the right person|not looking|pass on this|leave me alone|not (?:right )?now|not at this time|too busy|no bandwidth|can'?t help|no (?:open )?(?:roles|openings|headcount))\b)";
constexpr const char* PRESSURE = R"(\b(as per my last|per my last|did you (?:get|see) my|bumping this|why haven'?t you)\b)";
// The personal-life words: whole words, and four stems that take any word
// ending ("pregnancy", "diagnosed"). The stems' endings are read by hand
// below: the standard library's engine recurses once per character of a
// "\w*" run, which a pasted run of some tens of kilobytes overflows.
constexpr const char* PERSONAL =
    R"(\b(wife|husband|girlfriend|boyfriend|kids?|children|son|daughter|married|wedding|pregnan|divorce|dating|home address|lives? (?:in|at|on)|church|mosque|synagogue|religio|diagnos|illness|birthday|vacation|marathon|gym|workout|instagram|facebook|tiktok|personal account))";
// A stem must be written here as in PERSONAL and in lowercase, since `personal_word` compares the
// lowered match with this list. A new stem has to go into both.
constexpr std::string_view PERSONAL_STEMS[] = {"pregnan", "divorce", "religio", "diagnos"};
constexpr const char* SRC = R"(https?://|public profile|company site|team page|posting|talk|paper|post)";

bool found(const char* pattern, bool icase, const std::string& text) {
  return std::regex_search(text, rx(pattern, icase));
}

// Returns an empty value for an unknown id, where `contact` throws, so a thread whose contact is
// no longer in the file can still be checked.
Val contact_or_none(Val& doc, const std::string& id) {
  for (const Val& c : vove::iter(at(doc, "contacts")))
    if (is_text(vove::dget(c, "id"), id.c_str())) return c;
  return Val();
}

// A thread the stop rules ended, or a person who asked to stop in either
// tool, takes no approval, no sending and no booking.
void refuse_ended(Val& doc, const Val& t, const std::string& contact_id) {
  const std::string status = txt(vove::get(t, "status"));
  if (status == "closed" || status == "declined")
    throw OutreachError("this thread is " + status + ": the stop rules end it here");
  const Val c = contact_or_none(doc, contact_id);
  if (vove::truthy(c) && stopped(c))
    throw OutreachError(txt(vove::get(c, "name")) + " asked not to be contacted: no messages, on any channel, ever");
}

}  // namespace

// Three look-alike characters become the ASCII apostrophe, because patterns such as don'?t know
// only that one.
std::string plain_apostrophes(const std::string& text) {
  std::string out = vove::replace_all(text, "\u2018", "'");
  out = vove::replace_all(out, "\u2019", "'");
  return vove::replace_all(out, "\u02bc", "'");
}

// ---- thread state ----

Val thread(Val& doc, const std::string& contact_id, const std::string& channel, bool create, const Val& role_id) {
  Val& threads = at(doc, "threads");
  for (Val& t : *threads.l) {
    if (!is_text(vove::dget(t, "contact_id"), contact_id.c_str()) || !is_text(vove::dget(t, "channel"), channel.c_str()))
      continue;
    // Fills in a missing role but does not replace one that is already set.
    if (vove::truthy(role_id) && !vove::truthy(vove::dget(t, "role_id"))) t.d->set("role_id", role_id);
    return t;
  }
  if (!create) throw OutreachError("no " + channel + " thread with " + contact_id + " yet");
  Val t = vove::obj({{"contact_id", Val(contact_id)},
                     {"role_id", role_id},
                     {"channel", Val(channel)},
                     {"messages", Val::list()},
                     {"status", Val("drafted")},
                     {"next_followup", Val()}});
  threads.l->push_back(t);
  return t;
}

std::vector<Val> outbound(const Val& t) {
  std::vector<Val> out;
  for (const Val& m : msgs_of(t))
    if (is_text(vove::dget(m, "direction"), "out")) out.push_back(m);
  return out;
}

// Last means last in the list, not latest by date, so messages must stay in the order they were
// logged.
Val last_inbound(const Val& t) {
  Val last;
  for (const Val& m : msgs_of(t))
    if (is_text(vove::dget(m, "direction"), "in")) last = m;
  return last;
}

// Counts outgoing messages after their last reply and leaves out the first, which is an opening or
// an answer and not a follow-up. One message gives 0, two give 1, three give 2; a new reply starts
// the count again.
std::int64_t followups_sent(const Val& t) {
  const std::vector<Val> ms = msgs_of(t);
  std::int64_t k = -1;
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (is_text(vove::dget(ms[i], "direction"), "in")) k = static_cast<std::int64_t>(i);
  std::int64_t c = 0;
  for (std::size_t i = static_cast<std::size_t>(k + 1); i < ms.size(); ++i)
    if (is_text(vove::dget(ms[i], "direction"), "out")) ++c;
  return c >= 2 ? c - 1 : 0;
}

// Silence runs from their last reply, or from the first message if they never replied, so
// follow-ups do not restart it. The result is empty when nothing was sent or received.
std::optional<Day> silence_start(const Val& t) {
  const Val in = last_inbound(t);
  if (vove::truthy(in) || in.is_dict()) return day(vove::get(in, "date"));
  const std::vector<Val> out = outbound(t);
  if (!out.empty()) return day(vove::get(out.front(), "date"));
  return std::nullopt;
}

// Needs both a draft and a yes with the same hash. An approval left behind without a draft, or
// carrying another hash, does not count.
bool approved(const Val& t) {
  const Val d = vove::dget(t, "draft"), a = vove::dget(t, "approval");
  return vove::truthy(d) && vove::truthy(a) && eq(vove::get(a, "hash"), vove::get(d, "hash"));
}

// An empty value means no follow-up is planned: the status does not allow one, an invitation is
// open, the last message is theirs, two have been sent, or the date would be too late.
Val compute_next(const Val& t) {
  const std::string status = txt(vove::get(t, "status"));
  if (status != "sent" && status != "replied") return Val();
  if (vove::truthy(vove::dget(t, "invite"))) return Val();
  const std::vector<Val> ms = msgs_of(t);
  if (ms.empty() || !is_text(vove::dget(ms.back(), "direction"), "out")) return Val();
  const std::int64_t n = followups_sent(t);
  // Also keeps the index inside FOLLOWUP_GAPS, which has entries for 0 and 1 only.
  if (n >= 2) return Val();
  // The wait is counted from the latest message. A first message on day 0 gives day 3, and a
  // follow-up sent on day 3 gives day 10; after one sent on day 10 the count is 2 and no date
  // follows.
  const Day due_day = day(vove::get(ms.back(), "date")) + FOLLOWUP_GAPS[n];
  const std::optional<Day> s = silence_start(t);
  // A date more than 21 days into the silence is dropped. With silence from day 0, a first
  // follow-up sent on day 14 makes the second due on day 21, which stays; sent on day 15, it gives
  // day 22, which goes.
  if (s && due_day - *s > 21) return Val();
  return Val(vove::date_iso(due_day));
}

// Until something has been sent the kind is first; after that the last message decides, reply if
// it is theirs and followup if it is the user's own. `make_draft` applies the silence and count
// limits to followup alone.
std::string kind_of(const Val& t) {
  if (outbound(t).empty()) return "first";
  const std::vector<Val> ms = msgs_of(t);
  if (ms.empty()) return "followup";
  return is_text(vove::dget(ms.back(), "direction"), "in") ? "reply" : "followup";
}

Val due(Val& doc, Day today) {
  std::vector<std::string> approve_l, send_l, followup_l, reply_l, close_l, chats_l;
  std::vector<Val> close_keys;
  const std::string today_s = vove::date_iso(today);
  // Each thread names its contact by id, and the last contact of an id wins.
  // Text ids, the tool's own, are looked up in an index built once; a text
  // never equals an id of another kind, so only other ids need the scan.
  const std::vector<Val> contacts = vove::iter(at(doc, "contacts"));
  std::unordered_map<std::string, std::size_t> by_text;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const Val id = vove::dget(contacts[i], "id");
    if (id.is_str()) by_text[id.s] = i;
  }
  for (const Val& t : vove::iter(at(doc, "threads"))) {
    Val c;
    const Val cid = vove::dget(t, "contact_id");
    if (cid.is_str()) {
      const auto hit = by_text.find(cid.s);
      if (hit != by_text.end()) c = contacts[hit->second];
    } else {
      for (const Val& k : contacts)
        if (eq(vove::dget(k, "id"), cid)) c = k;
    }
    // A thread without a matching contact is still listed, with its raw id as the name.
    if (!c.is_dict()) c = vove::obj({{"name", vove::dget(t, "contact_id")}});
    std::string label = txt(vove::get(c, "name"));
    if (vove::truthy(vove::get(c, "company"))) label += " at " + txt(vove::get(c, "company"));
    label += " (" + txt(vove::get(t, "channel")) + ")";
    const std::string status = txt(vove::get(t, "status"));
    // Comes before the draft test, so a draft left on an ended thread is not offered for approval
    // or sending.
    if (stopped(c) || status == "declined" || status == "closed") continue;
    const Val draft = vove::dget(t, "draft");
    if (vove::truthy(draft)) {
      if (approved(t)) send_l.push_back(label + ": approved, send it from your own account, then run `sent`");
      else approve_l.push_back(label + ": " + txt(vove::get(draft, "kind")) + " draft waiting for your yes");
    }
    if (status == "booked") {
      const Val b = vove::truthy(vove::dget(t, "booked")) ? vove::dget(t, "booked") : Val::dict();
      const std::string when = b.d->has("when") ? txt(b.d->at("when")) : "";
      // ISO dates sort as text, so comparing the first ten characters is enough, and a chat today
      // is still listed. A booking with no time gives empty text, which sorts before today and is
      // left out.
      if (vove::cpslice(when, 0, 10) >= today_s)
        chats_l.push_back(txt(vove::get(c, "name")) + ": coffee chat " + txt(vove::get(b, "when")) + ", " +
                          (vove::truthy(vove::get(b, "where")) ? txt(vove::get(b, "where")) : ""));
      // Booked threads leave here, after their draft was listed, so they get no follow-up or close
      // entry.
      continue;
    }
    const std::vector<Val> ms = msgs_of(t);
    if (ms.empty()) continue;
    const Val last = ms.back();
    // Tested before the silence rules: when it is the user's turn to answer, the thread is not
    // offered for closing, however old the reply is.
    if (is_text(vove::dget(last, "direction"), "in") && status == "replied") {
      reply_l.push_back(label + " replied on " + txt(vove::get(last, "date")) + ": answer them");
    } else if (!vove::truthy(draft)) {
      const Val nf = vove::dget(t, "next_followup");
      const std::optional<Day> s = silence_start(t);
      const Day silent = s ? today - *s : 0;
      if (vove::truthy(nf)) {
        if (day(nf) <= today && silent <= 21)
          followup_l.push_back(label + ": follow-up " + std::to_string(followups_sent(t) + 1) + " due " + txt(nf) + " (" +
                               std::to_string(silent) + " days since " +
                               (vove::truthy(last_inbound(t)) || last_inbound(t).is_dict() ? "their last reply"
                                                                                          : "your first message") +
                               ")");
      } else {
        const Day last_day = day(vove::get(last, "date"));
        bool close = false;
        // Reached when no follow-up date is set: day 21 of silence can still carry a follow-up,
        // day 22 closes. After a first message on day 0 and follow-ups on days 3 and 10, the
        // second rule already closes from day 17.
        if (silent >= 22) {
          close_l.push_back(label + ": " + std::to_string(silent) + " days of silence, close it");
          close = true;
        } else if (followups_sent(t) >= 2 && today - last_day >= 7) {
          close_l.push_back(label + ": two follow-ups and no reply, close it");
          close = true;
        }
        if (close) close_keys.push_back(Val::list({vove::get(t, "contact_id"), vove::get(t, "channel")}));
      }
    }
  }
  return vove::obj({{"approve", vove::strlist(approve_l)},
                    {"send", vove::strlist(send_l)},
                    {"followup", vove::strlist(followup_l)},
                    {"reply", vove::strlist(reply_l)},
                    {"close", vove::strlist(close_l)},
                    {"chats", vove::strlist(chats_l)},
                    {"close_keys", Val::list(close_keys)}});
}

// ---- drafts ----

std::int64_t word_count(const std::string& text) {
  std::int64_t n = 0;
  bool in_word = false;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    if (is_ws(cp)) in_word = false;
    else if (!in_word) in_word = true, ++n;
  }
  return n;
}

// A run of spaces or line breaks becomes one space, so that phrases in the patterns, such as "send
// it", also match when the reply breaks the line between the words.
std::string collapse_ws(const std::string& text) {
  std::string out;
  bool run = false;
  const std::vector<std::string> parts = vove::cps(text);
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (is_ws(cps[i])) {
      if (!run) out += ' ';
      run = true;
    } else {
      out += parts[i];
      run = false;
    }
  }
  return out;
}

// Channel, subject and text all go in, so a yes given for one message does not fit another. Only
// the first 12 hex digits are kept.
std::string draft_hash(const std::string& channel, const std::string& subject, const std::string& text) {
  return vove::sha1_hex(channel + "\n" + subject + "\n" + text).substr(0, 12);
}

namespace {

// The first personal-life word of the text, as "\b(words|stem\w*)\b" finds
// it: a whole word must end at a word boundary, a stem runs on to the end of
// its word.
std::optional<std::string> personal_word(const std::string& fact) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t from = 0;
  std::smatch m;
  // On later rounds the flag says that a character precedes the start, so the engine judges the
  // word boundary against it. Without it, a search resumed inside a word would take that point for
  // the start of one.
  while (from < fact.size() &&
         std::regex_search(fact.cbegin() + static_cast<long>(from), fact.cend(), m, rx(PERSONAL, true),
                           from ? std::regex_constants::match_prev_avail : std::regex_constants::match_default)) {
    const std::size_t start = from + static_cast<std::size_t>(m.position(0));
    std::size_t end = start + static_cast<std::size_t>(m.length(0));
    const std::string head = vove::lower(m[1].str());
    const bool stem = std::find(std::begin(PERSONAL_STEMS), std::end(PERSONAL_STEMS), std::string_view(head)) !=
                      std::end(PERSONAL_STEMS);
    if (stem) {
      while (end < fact.size() && word(fact[end])) ++end;
      // "pregnan" found in "pregnancy" is extended by the two letters left, so the message names
      // the full word.
      return fact.substr(start, end - start);
    }
    if (end == fact.size() || !word(fact[end])) return m[1].str();
    // The match was only the start of a longer word, such as "son" in "song", so the search goes
    // on one character later.
    from = start + 1;
  }
  return std::nullopt;
}

}  // namespace

Lint research_problems(const std::string& fact) {
  Lint r;
  if (const auto w = personal_word(fact))
    r.first.push_back("personal life (" + vove::repr(Val(*w)) + "): research uses public professional information only");
  if (!found(SRC, true, fact)) r.second.push_back("no source: add the public URL it came from");
  return r;
}

// Problems in the first list stop the draft, those in the second travel with it as warnings. The
// length is taken from the stripped text, the form `make_draft` stores.
Lint lint(const std::string& channel, const std::string& kind, const std::string& text_in, const Val& subject,
          bool connected) {
  Lint r;
  const std::string text = vove::strip(text_in);
  if (text.empty()) {
    r.first.push_back("empty message");
    return r;
  }
  const std::int64_t n = cp_count(text);
  // A first LinkedIn message without a connection is an invitation note: 200 characters pass, 201
  // are refused.
  const bool note = channel == "linkedin" && kind == "first" && !connected;
  if (note && n > 200)
    r.first.push_back("a LinkedIn invitation note is at most 200 characters (LinkedIn Help 46662); this one is " +
                      std::to_string(n));
  if (note) r.second.push_back("without Premium LinkedIn allows a personal note on 3 invitations a month");
  if (channel == "linkedin" && n > 1000)
    r.second.push_back("long for a LinkedIn message (" + std::to_string(n) + " characters): keep it to a few lines");
  const std::string subj = subject.is_str() ? subject.s : "";
  if (channel == "email" && kind == "first" && vove::strip(subj).empty()) r.first.push_back("an email needs a subject");
  if (channel == "email" && cp_count(subj) > 60)
    r.second.push_back("subject is " + std::to_string(cp_count(subj)) + " characters: under 60 reads better on a phone");
  if (channel == "email" && word_count(text) > 150)
    r.second.push_back(std::to_string(word_count(text)) + " words: a first note to a busy manager reads best under 150");
  if ((kind == "followup" || (kind == "first" && !note)) && text.find('?') == std::string::npos)
    r.second.push_back("no question: end with one small, specific ask (a 20 minute chat next week?)");
  if (found(PRESSURE, true, text))
    r.second.push_back("sounds like pressure: a follow-up adds something new or offers an easy out");
  return r;
}

std::pair<Val, std::vector<std::string>> make_draft(Val& doc, const std::string& contact_id, const std::string& channel,
                                                    const Val& text, const Val& subject, const Val& role_id,
                                                    std::optional<Day> today, bool connected, bool early) {
  if (std::none_of(std::begin(CHANNELS), std::end(CHANNELS), [&](const char* c) { return channel == c; }))
    throw OutreachError("channel is email or linkedin");
  const Val c = contact(doc, contact_id);
  const std::string name = txt(vove::get(c, "name"));
  if (stopped(c)) throw OutreachError(name + " asked not to be contacted: no messages, on any channel, ever");
  if (channel == "email" && !vove::truthy(vove::dget(c, "email")))
    throw OutreachError("no email for " + name + ": run emails and add it with its confidence");
  // May add a thread or set its role before the later checks can throw. The caller must not save
  // after an error, or a refused draft would leave an empty thread in the file.
  Val t = thread(doc, contact_id, channel, true, role_id);
  const std::string status = txt(vove::get(t, "status"));
  if (status == "closed" || status == "declined")
    throw OutreachError("this thread is " + status + ": the stop rules end it here");
  const bool has_msgs = !msgs_of(t).empty();
  if (channel == "linkedin") {
    // The invite flag is true for a first message without a connection and false once connected.
    // While it is true `compute_next` gives no date, and after the invitation has been sent
    // nothing more can be drafted until --connected clears it.
    if (connected) {
      t.d->set("invite", Val(false));
    } else if (vove::truthy(vove::dget(t, "invite")) && has_msgs) {
      throw OutreachError("the invitation is still pending: once they accept, draft with --connected");
    } else if (!has_msgs) {
      t.d->set("invite", Val(true));
    }
  }
  const std::string kind = kind_of(t);
  if (kind == "followup") {
    const std::int64_t n = followups_sent(t);
    if (n >= 2) throw OutreachError("already " + std::to_string(n) + " follow-ups with no reply: close the thread");
    const std::optional<Day> s = silence_start(t);
    if (s && today && *today - *s >= 22)
      throw OutreachError(std::to_string(*today - *s) + " days of silence: no more messages on this thread");
    const Val next = vove::dget(t, "next_followup");
    if (vove::truthy(next) && today) {
      const Day nd = day(next);
      // `early` lifts only this date; the limits on count and silence above have no override.
      if (!early && *today < nd)
        throw OutreachError("follow-up " + std::to_string(n + 1) + " is not due until " + txt(next));
    }
  }
  const std::string body = text.is_str() ? text.s : "";
  const Lint l = lint(channel, kind, body, subject, connected);
  if (!l.first.empty()) throw OutreachError(vove::join(l.first, "; "));
  const std::string stored = vove::strip(body);
  const Val draft = vove::obj({{"kind", Val(kind)},
                               {"subject", subject},
                               {"text", Val(stored)},
                               {"created", today ? Val(vove::date_iso(*today)) : Val()},
                               {"hash", Val(draft_hash(channel, vove::truthy(subject) ? txt(subject) : "", stored))}});
  t.d->set("draft", draft);
  // A new draft voids the earlier yes, even if the text is the same.
  drop(t, "approval");
  // A running thread keeps its status, so a follow-up draft does not send it back to drafted.
  if (!has_msgs) t.d->set("status", Val("drafted"));
  return {t, l.second};
}

// ---- consent, sending, replies, booking ----

std::pair<bool, std::string> is_yes(const std::string& reply) {
  // Case, spacing and closing full stops or exclamation marks are evened out first, so "Yes, send
  // it!" becomes "yes, send it". It then holds no refusing word, opens with "yes" and contains a
  // yes word, and is accepted.
  std::string s = collapse_ws(lower_all(vove::strip(reply)));
  while (!s.empty() && (s.back() == '.' || s.back() == '!')) s.pop_back();
  s = vove::strip(s);
  if (s.empty()) return {false, "no reply recorded"};
  const std::string condition = "the reply has a condition or covers more than this one message: ask again";
  // A phone's apostrophe must not hide a "don't", and a question is no yes.
  s = plain_apostrophes(s);
  if (s.find('?') != std::string::npos) return {false, condition};
  if (found(NOT_YES, false, s)) return {false, condition};
  // These replies agree, but not clearly to sending, so the user is asked the exact question. Only
  // the whole reply is compared: "ok, send it" goes on to the next test.
  for (const char* w : {"y", "ok", "okay", "sure", "fine", "lgtm", "looks good"})
    if (s == w)
      return {false, vove::repr(Val(reply)) + " is not an explicit yes to send: ask \"Send this exact message? yes or no\""};
  if (std::regex_search(s, rx(YES_START, false)) && found(YES_WORDS, false, s)) return {true, ""};
  for (const char* w : {"go ahead", "send it", "approved", "approve", "send"})
    if (s == w) return {true, ""};
  return {false, "not an explicit yes: ask again"};
}

Val approve(Val& doc, const std::string& contact_id, const std::string& channel, const std::string& reply, Day today) {
  Val t = thread(doc, contact_id, channel, false, Val());
  refuse_ended(doc, t, contact_id);
  const Val draft = vove::dget(t, "draft");
  if (!vove::truthy(draft)) throw OutreachError("nothing drafted on this thread");
  const auto [ok, reason] = is_yes(reply);
  if (!ok) throw OutreachError("Not recorded: " + reason);
  // The hash is copied from the draft the user answered, so the yes lapses once a different draft
  // takes its place.
  t.d->set("approval", vove::obj({{"reply", Val(reply)}, {"date", Val(vove::date_iso(today))}, {"hash", vove::get(draft, "hash")}}));
  return t;
}

Val mark_sent(Val& doc, const std::string& contact_id, const std::string& channel, Day d) {
  Val t = thread(doc, contact_id, channel, false, Val());
  refuse_ended(doc, t, contact_id);
  const Val draft = vove::dget(t, "draft");
  if (!vove::truthy(draft)) throw OutreachError("nothing drafted on this thread");
  if (!approved(t))
    throw OutreachError("no yes recorded for this exact message: show it to the user and run approve first");
  Val msgs = vove::dget(t, "messages");
  if (!msgs.is_list()) {
    msgs = Val::list();
    t.d->set("messages", msgs);
  }
  msgs.l->push_back(vove::obj({{"date", Val(vove::date_iso(d))}, {"direction", Val("out")}, {"text", vove::get(draft, "text")}}));
  // Only drafted moves to sent; replied or booked stays. The message and the status must both be
  // in place before `compute_next` runs, because it dates from the last message and gives nothing
  // for a drafted thread.
  if (is_text(vove::get(t, "status"), "drafted")) t.d->set("status", Val("sent"));
  drop(t, "draft");
  drop(t, "approval");
  t.d->set("next_followup", compute_next(t));
  return t;
}

ReplyOut log_reply(Val& doc, const std::string& contact_id, const std::string& channel, const std::string& text, Day d,
                   bool declined, bool stop) {
  // Ended threads are not refused here: a late reply is still logged, and a stop in it still
  // counts.
  Val t = thread(doc, contact_id, channel, false, Val());
  if (outbound(t).empty()) throw OutreachError("no message was sent on this thread");
  Val msgs = vove::dget(t, "messages");
  msgs.l->push_back(vove::obj({{"date", Val(vove::date_iso(d))}, {"direction", Val("in")}, {"text", Val(text)}}));
  t.d->set("next_followup", Val());
  // "Please don’t contact me" typed on a phone is still a stop.
  const std::string plain = plain_apostrophes(text);
  if (stop || found(STOP_SIGNS, true, plain)) {
    stop_contact(doc, contact_id, Val("asked to stop"), d);
    // Set after `stop_contact`, which closes the contact's threads, so this one ends as declined.
    // `reopen` still refuses it, because the contact is marked.
    t.d->set("status", Val("declined"));
    return {t, true, true};
  }
  if (declined || found(NO_SIGNS, true, plain)) {
    t.d->set("status", Val("declined"));
    drop(t, "draft");
    return {t, true, false};
  }
  // A closed or booked thread keeps its status, so a late reply does not open it again.
  const Val status = vove::get(t, "status");
  if (is_text(status, "drafted") || is_text(status, "sent")) t.d->set("status", Val("replied"));
  return {t, false, false};
}

// All checks come before the first change, so a refused booking leaves the thread as it was.
Val book(Val& doc, const std::string& contact_id, const std::string& channel, const std::string& when,
         std::int64_t minutes, const Val& where, const std::string& yes, const Val& role_id) {
  Val t = thread(doc, contact_id, channel, false, Val());
  const Val in = last_inbound(t);
  if (!vove::truthy(in)) throw OutreachError("book only after they said yes: log their reply first");
  const std::string status = txt(vove::get(t, "status"));
  if (status == "closed" || status == "declined") throw OutreachError("this thread is " + status);
  const auto [ok, reason] = is_yes(yes);
  if (!ok) throw OutreachError("Not booked: the calendar invite goes to them, so it needs the user's yes (" + reason + ")");
  static const std::regex W(R"(^(\d{4}-\d{2}-\d{2})[ T](\d{1,2}):(\d{2})\n?$)");
  std::smatch m;
  const std::string bad_when = "--when wants 'YYYY-MM-DD HH:MM' in the user's time zone";
  if (!std::regex_search(when, m, W)) throw OutreachError(bad_when);
  // The day goes into the role's next date, which other tools read as a day.
  const std::string date = m[1].str();
  const int hour = std::stoi(m[2].str()), minute = std::stoi(m[3].str());
  // The pattern lets through a month 13; building the date rejects it, and the failure becomes the
  // error that `main` reports.
  try {
    vove::py_date(std::stoll(date.substr(0, 4)), std::stoll(date.substr(5, 2)), std::stoll(date.substr(8, 2)));
  } catch (const vove::PyErr&) {
    throw OutreachError(bad_when);
  }
  if (hour >= 24 || minute >= 60) throw OutreachError(bad_when);
  const Val c = contact(doc, contact_id);
  if (stopped(c))
    throw OutreachError(txt(vove::get(c, "name")) + " asked not to be contacted: no messages, on any channel, ever");
  t.d->set("status", Val("booked"));
  t.d->set("next_followup", Val());
  // An hour of 9 is stored as 09, so stored times have one width after the ten characters of the
  // date.
  const std::string hh = (hour < 10 ? "0" : "") + std::to_string(hour);
  t.d->set("booked", vove::obj({{"when", Val(date + " " + hh + ":" + m[3].str())},
                                {"minutes", Val(static_cast<long long>(minutes))},
                                {"where", where},
                                {"approved", Val(yes)}}));
  // A role given now wins over the one stored on the thread. An id that finds no role does not
  // stop the booking; there is just no role to update.
  const Val rid = vove::truthy(role_id) ? role_id : vove::dget(t, "role_id");
  if (vove::truthy(rid)) {
    Val r = role(doc, rid);
    if (r.is_dict()) {
      r.d->set("next_step", Val("Coffee chat with " + txt(vove::get(c, "name")) + " (" +
                                (vove::truthy(where) ? txt(where) : "details in the invite") + ")"));
      r.d->set("next_date", Val(date));
    }
  }
  return t;
}

Val reopen(Val& doc, const std::string& contact_id, const std::string& channel) {
  const Val c = contact(doc, contact_id);
  if (stopped(c)) throw OutreachError(txt(vove::get(c, "name")) + " asked not to be contacted: that is final");
  Val t = thread(doc, contact_id, channel, false, Val());
  if (!is_text(vove::get(t, "status"), "declined")) throw OutreachError("only a declined thread can be reopened");
  // With their message still last in the list, `due` asks for an answer again after this.
  t.d->set("status", Val("replied"));
  return t;
}

// Works from any status, an already closed thread included. The draft and its approval go too, so
// nothing is left to send.
Val close_thread(Val& doc, const std::string& contact_id, const std::string& channel) {
  Val t = thread(doc, contact_id, channel, false, Val());
  t.d->set("status", Val("closed"));
  t.d->set("next_followup", Val());
  drop(t, "draft");
  drop(t, "approval");
  return t;
}

}  // namespace vevazizov::roduvi_outreach
