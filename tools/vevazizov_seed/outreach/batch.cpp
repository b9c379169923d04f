// The batch that waits for the user's yes: selection under the daily cap of
// cold e-mails, the check of each draft file against its pipeline row, the
// batch id over the files' bytes, and the reading of the user's reply.
#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

// Decides which drafts go into a batch, whether each file still fits its row, what id names the
// batch and whether a reply approves it. Selection takes "drafted" rows, orders them and splits
// cold ones between the batch and the held list by the room left today. The checked files' bytes
// then feed the batch id, so the id stands for exact content and not just for a list of people.
// Reading the reply is deliberately strict: anything besides a plain yes to the whole batch is
// refused with a reason that can be shown to the user.
const char* const COLD[2] = {"intro", "followup"};

namespace {

// Words that turn a yes into a conditional or partial answer. Besides the
// plain doubts, the list holds the words with which people narrow or take
// back a yes ("yes, just the fintech ones", "yes, never mind"), so nothing
// goes out on an answer that is not a yes to the whole batch.
constexpr std::string_view DOUBT[] = {
    "no",       "not",     "dont",     "don't",    "wait",      "hold",    "stop",   "cancel",  "but",
    "except",   "without", "only",     "maybe",    "later",     "tomorrow", "tonight", "if",     "unless",
    "change",   "edit",    "fix",      "after",    "before",    "instead", "remove", "drop",    "skip",
    "minus",    "monday",  "tuesday",  "wednesday", "thursday", "friday",  "saturday", "sunday", "never",
    "nope",     "nah",     "just",     "although", "though",    "however", "actually", "mind",   "rather",
    "pause",    "half",    "some",     "exclude",  "rewrite",   "shorten",
};

// A number word in lower case, as reply_words yields it, and its value.
struct Count {
  std::string_view word;
  int n;
};
// Every number word up to twenty and the tens, so that a count in words
// always has to match the batch.
constexpr Count COUNT_WORDS[] = {
    {"one", 1},       {"two", 2},        {"three", 3},     {"four", 4},       {"five", 5},
    {"six", 6},       {"seven", 7},      {"eight", 8},     {"nine", 9},       {"ten", 10},
    {"eleven", 11},   {"twelve", 12},    {"fifteen", 15},  {"twenty", 20},    {"thirteen", 13},
    {"fourteen", 14}, {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"thirty", 30},   {"forty", 40},     {"fifty", 50},    {"sixty", 60},     {"seventy", 70},
    {"eighty", 80},   {"ninety", 90},
};

// Words too common in firm names to identify an investor. Without this list a firm called "The
// Blue Fund" would make "yes, send the emails" count as naming it, because of "the".
constexpr std::string_view FIRM_SOFT[] = {
    "ventures", "venture", "capital", "partners", "partner", "fund",     "funds",      "seed",     "vc",
    "investor", "investors", "angel", "group",    "labs",    "holdings", "the",        "and",      "of",
    "llc",      "lp",       "inc",    "management", "advisors", "growth", "equity",
};

// Compares exactly, so the word must already be in lower case; reply_words sees to that.
template <size_t N>
bool in(const std::string_view (&table)[N], const std::string& word) {
  for (std::string_view w : table)
    if (w == word) return true;
  return false;
}

bool text_is(const vove::Val& v, std::string_view s) { return v.is_str() && v.s == s; }

// NaN compares false with everything, which would break the strict ordering that stable_sort
// requires, so it counts as a fit of 0.
double sort_fit(const vove::Val& row) {
  double f = fit_of(row);
  return std::isnan(f) ? 0.0 : f;
}

// Splits text into lower-case runs of a to z and apostrophes. The typographic apostrophe is
// replaced first, so a "don't" typed on a phone matches the table entry. Digits and accented
// letters end a word: "Zoë" yields "zo". Names and replies both pass through here, so they are cut
// in the same way and still match.
std::vector<std::string> reply_words(const std::string& text) {
  return vove::re::compile("[a-z']+").findall(
      vove::replace_all(vove::lower(text), "\xE2\x80\x99", "'"));
}

// Header names are lowered before the comparison, so the name passed in must be lower case.
size_t count_headers(const Eml& eml, const std::string& name) {
  size_t n = 0;
  for (const auto& h : eml.headers) n += vove::lower(h.first) == name ? 1 : 0;
  return n;
}

}  // namespace

bool is_cold(const vove::Val& kind) { return text_is(kind, COLD[0]) || text_is(kind, COLD[1]); }

// Counts two things against today's cap: cold touches already sent with today's date, and cold
// drafts that are approved but still unsent. The approval date is not looked at, since such a
// draft may go out today whenever it was approved. With 3 sent today and 2 approved, the result is
// 5.
std::int64_t cold_used(const vove::Val& pipe, long long today) {
  const std::string day = vove::date_iso(today);
  std::int64_t n = 0;
  for (const vove::Val& row : investors_of(pipe)) {
    for (const vove::Val& t : out_touches(row))
      if (is_cold(seed_plan::pget(t, "kind", vove::Val())) && text_is(seed_plan::pget(t, "date", vove::Val()), day))
        ++n;
    vove::Val d = vove::get(row, "draft");
    if (vove::truthy(d) && text_is(seed_plan::pget(d, "state", vove::Val()), "approved") &&
        is_cold(seed_plan::pget(d, "kind", vove::Val())))
      ++n;
  }
  return n;
}

// Picks the batch without changing the pipeline. Both batch and approve call it with the same
// inputs and must get the same rows, so its result depends only on its arguments.
Batch select_batch(const vove::Val& pipe, const Rules& rules, long long today, const std::optional<std::string>& ids,
                   const std::optional<std::int64_t>& limit) {
  std::vector<vove::Val> cands;
  for (const vove::Val& row : investors_of(pipe))
    if (text_is(seed_plan::pget(draft_of(row), "state", vove::Val()), "drafted")) cands.push_back(row);
  if (ids && !ids->empty()) {
    std::vector<std::string> wanted = ids_of(*ids);
    for (const std::string& id : wanted) {
      // The result is dereferenced directly, so find called with true has to yield a row or throw.
      // Every requested id is checked before filtering, so a wrong one raises an error and is not
      // silently left out.
      vove::Val row = *find(pipe, id, true);
      if (!text_is(seed_plan::pget(draft_of(row), "state", vove::Val()), "drafted"))
        throw CloserError(id + " has no draft waiting for a yes");
    }
    std::vector<vove::Val> kept;
    for (const vove::Val& row : cands) {
      vove::Val id = need(row, "id");
      // Filters the candidates and does not build from the ids, so an id given twice still selects
      // its row once.
      if (id.is_str() && std::find(wanted.begin(), wanted.end(), id.s) != wanted.end()) kept.push_back(row);
    }
    cands = kept;
  }
  // Replies come first, then higher fit, then the id as text, where "p10" sorts before "p2". The
  // id settles ties, so equal fits keep the same order on every run, and with it the same split at
  // the cap.
  std::stable_sort(cands.begin(), cands.end(), [](const vove::Val& a, const vove::Val& b) {
    bool ra = text_is(need(need(a, "draft"), "kind"), "reply"), rb = text_is(need(need(b, "draft"), "kind"), "reply");
    if (ra != rb) return ra;
    double fa = sort_fit(a), fb = sort_fit(b);
    if (fa != fb) return fa > fb;
    return vove::pystr(vove::get(a, "id")) < vove::pystr(vove::get(b, "id"));
  });
  Batch batch;
  batch.used_today = cold_used(pipe, today);
  // With a cap of 20 and 17 used there is room for 3; a limit of 2 narrows that to 2, and a limit
  // of 9 changes nothing. The floor of 0 matters when more than the cap is already used.
  std::int64_t room = std::max<std::int64_t>(rules.daily_cap - batch.used_today, 0);
  if (limit && *limit < room) room = *limit;
  std::int64_t taken = 0;
  for (const vove::Val& row : cands) {
    // Only cold e-mails use up room. Replies join the batch even when the cap is reached or the
    // limit is 0, because they answer a conversation that is already open.
    if (is_cold(need(need(row, "draft"), "kind"))) {
      if (taken < room) {
        batch.rows.push_back(row);
        ++taken;
      } else {
        batch.held.push_back(row);
      }
    } else {
      batch.rows.push_back(row);
    }
  }
  return batch;
}

std::int64_t count_cold(const std::vector<vove::Val>& rows) {
  std::int64_t n = 0;
  for (const vove::Val& row : rows) n += is_cold(need(need(row, "draft"), "kind")) ? 1 : 0;
  return n;
}

// The draft's n counts touches from the intro, which is touch 1, while the label counts follow-ups
// alone. With max_touches 4, a draft with n 2 reads "follow-up 1 of 3".
std::string touch_label(const vove::Val& row, const Rules& rules) {
  vove::Val d = need(row, "draft");
  vove::Val kind = need(d, "kind");
  if (text_is(kind, "reply")) return "reply in the conversation";
  if (text_is(kind, "intro")) return "intro (touch 1 of " + std::to_string(rules.max_touches) + ")";
  return "follow-up " + std::to_string(int_of(need(d, "n"), "-") - 1) + " of " + std::to_string(rules.max_touches - 1);
}

std::string batch_flags(const vove::Val& options) {
  std::string out;
  vove::Val ids = vove::get(options, "ids");
  if (vove::truthy(ids)) out += " --ids " + vove::pystr(ids);
  vove::Val limit = vove::get(options, "limit");
  // Tested for null and not for truth, so a limit of 0 is kept in the command; dropping it would
  // make approve select more rows.
  if (!limit.is_none()) out += " --limit " + seed_plan::fmt_d(limit);
  return out;
}

// Verifies a draft file against its row and the sender, and returns the parsed mail with its body.
// It reads the file once and returns that same text, so what callers show, hash or list is what
// was checked here. Addresses are compared in lower case on both sides. Any failure throws, with
// the file named in the message.
Shown check_draft(const std::string& dir, const vove::Val& row, const Sender& sender) {
  vove::Val draft = need(row, "draft");
  const std::string file = vove::pystr(need(draft, "file"));
  ReadEml eml = read_eml(dir, need(draft, "file"));
  vove::Val email = need(row, "email");
  const std::string wanted = vove::lower(seed_plan::str_of(email, "lower"));
  // Only one To line and one From line: a reader takes the first, but a mail
  // client fed the file may send to every one of them.
  std::vector<Addr> to = eml.addresses("to");
  if (to.size() != 1 || vove::lower(to[0].addr_spec()) != wanted || count_headers(eml, "to") != 1)
    throw CloserError(file + " is not addressed to " + vove::pystr(email) + " alone: draft it again");
  std::vector<Addr> from = eml.addresses("from");
  if (from.size() != 1 || vove::lower(from[0].addr_spec()) != vove::lower(sender.email) ||
      count_headers(eml, "from") != 1)
    throw CloserError(file + " is not from " + sender.email + " (founder.email): draft it again");
  for (const char* copy : {"cc", "bcc", "resent-to", "resent-cc", "resent-bcc"})
    if (eml.raw(copy)) throw CloserError(file + " has a Cc or Bcc: one investor per email");
  Shown shown;
  // Assigns only the base part of Shown: headers, body and text. The content field is filled on
  // the next line.
  static_cast<ReadEml&>(shown) = eml;
  shown.content = eml_body(eml);
  // The opt-out line is required for intros and follow-ups only; a reply in a conversation goes
  // without it.
  if (is_cold(need(draft, "kind")) && shown.content.find(OPTOUT) == std::string::npos)
    throw CloserError(file + " lost the opt-out line (" + OPTOUT + "): put it back or draft it again");
  if (!sender.name.empty() && shown.content.find(sender.name) == std::string::npos)
    throw CloserError(file + " lost your name: every email is signed by you");
  return shown;
}

// Rows and raws run in parallel: raws[i] is the file text of rows[i]. Indices are sorted by id, so
// the order of display does not affect the result. Each row adds a line such as
// "p7|2|followup|<hash of the file>", and the first 8 hex digits of the hash over all lines form
// the id. Changing one byte in one file changes its line and so the input to the id.
std::string batch_id_of(const std::vector<vove::Val>& rows, const std::vector<std::string>& raws) {
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return vove::pystr(need(rows[a], "id")) < vove::pystr(need(rows[b], "id"));
  });
  std::string joined;
  for (size_t i : order) {
    vove::Val d = need(rows[i], "draft");
    joined += vove::pystr(need(rows[i], "id")) + "|";
    joined += seed_plan::fmt_d(need(d, "n")) + "|";
    joined += vove::pystr(need(d, "kind")) + "|" + vove::sha256_hex(raws[i]) + "\n";
  }
  return vove::sha256_hex(joined).substr(0, 8);
}

// Reads the files itself and does no draft check. Callers that have already read and checked them
// use batch_id_of, so that the id covers those same bytes.
std::string batch_id(const std::string& dir, const std::vector<vove::Val>& rows) {
  std::vector<std::string> raws;
  for (const vove::Val& row : rows) raws.push_back(read_eml(dir, need(need(row, "draft"), "file")).text);
  return batch_id_of(rows, raws);
}

// Returns whether the reply approves the batch, with a reason either way. The tests run from
// general to specific: empty, question, first word, doubt words, names, counts. The first that
// fails supplies the reason.
std::pair<bool, std::string> parse_batch_yes(const std::string& reply, const std::vector<vove::Val>& rows) {
  const std::string stripped = vove::strip(reply);
  if (stripped.empty()) return {false, "the reply is empty"};
  if (stripped.find('?') != std::string::npos) return {false, "the reply is a question, not a yes"};
  std::vector<std::string> ws = reply_words(stripped);
  if (ws.empty() || (ws[0] != "y" && ws[0] != "yes"))
    return {false, "only a reply that starts with \"yes\" counts (not ok, sure, go, send it)"};
  std::set<std::string> doubts;
  // Starts at 1 because the first word is already known to be "y" or "yes". The set removes
  // repeats and sorts the words for the message.
  for (size_t i = 1; i < ws.size(); ++i)
    if (in(DOUBT, ws[i])) doubts.insert(ws[i]);
  if (!doubts.empty())
    return {false, "the reply has a condition or a change in it (" +
                       vove::join(std::vector<std::string>(doubts.begin(), doubts.end()), ", ") + "): ask again"};
  std::set<std::string> ident;
  // Collects the words that would single out one investor. For "Ann Lee" at "Blue Capital" they
  // are "ann", "lee" and "blue", so "yes, blue" is refused: it may mean only that one. Firm words
  // need three letters and name words two, which leaves out initials.
  for (const vove::Val& row : rows) {
    const vove::Val* name = row.d->get("name");
    for (const std::string& w : reply_words(name ? vove::pystr(*name) : ""))
      if (vove::cplen(w) >= 2) ident.insert(w);
    const vove::Val* firm = row.d->get("firm");
    for (const std::string& w : reply_words(firm ? vove::pystr(*firm) : ""))
      if (vove::cplen(w) >= 3 && !in(FIRM_SOFT, w)) ident.insert(w);
  }
  std::set<std::string> named;
  for (const std::string& w : ws)
    if (ident.count(w)) named.insert(w);
  if (!named.empty())
    return {false, "the reply names " + vove::join(std::vector<std::string>(named.begin(), named.end()), ", ") +
                       ": a yes covers the whole batch you were shown. To send to fewer people, show a smaller batch "
                       "(batch --ids ...)"};
  const std::string n = std::to_string(rows.size());
  const std::string emails = " email" + plural(static_cast<std::int64_t>(rows.size()), "", "s");
  std::vector<std::string> numbers;
  for (const std::string& digits : vove::re::compile("\\d+").findall(stripped)) {
    std::string d = seed::ascii_digits(digits);
    size_t nz = d.find_first_not_of('0');
    // Leading zeros are dropped so that "05" equals "5", and a run of zeros becomes "0". The
    // numbers stay strings, so a very long digit run cannot overflow.
    numbers.push_back(nz == std::string::npos ? "0" : d.substr(nz));
  }
  for (const std::string& w : ws)
    for (const Count& c : COUNT_WORDS)
      if (c.word == w) numbers.push_back(std::to_string(c.n));
  // Every number in the reply has to equal the batch size. For 5 e-mails "yes, all five" passes,
  // while "yes, 3 of 5" fails on the 3. A reply with no number has nothing to compare and passes.
  for (const std::string& x : numbers)
    if (x != n) return {false, "the reply says " + x + ", but this batch is " + n + emails};
  return {true, "explicit yes for " + n + emails};
}

}  // namespace vevazizov::seed_closer
