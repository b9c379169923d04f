// roduvi-interview/star: mock interviews from a sourced question bank. "loop"
// lists a company's rounds, "ask" picks questions (in a repeatable shuffled
// order with --seed), "check" runs the STAR check on one answer, "log" checks
// and records an answer in a session file, "review" sums a session up.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/pyrandom.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"

namespace vevazizov::roduvi_interview {

using vove::Val;

const char* element_name(const std::string& letter);  // interview_check.cpp

// Strict lookup in the manner of Python's d[key]: a value that isn't a dict raises TypeError and
// an absent key raises KeyError. main() doesn't turn either type into a usage message, so a
// malformed bank or session surfaces as an exception. Use vove::dget where a field may be left
// out.
Val item(const Val& value, const std::string& key) {
  if (!value.is_dict())
    throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not subscriptable");
  const Val* v = value.d->get(key);
  if (v == nullptr) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *v;
}

// Strings come out quoted and other values plain, so an error message shows whether an id was "3"
// or 3.
std::string repr_v(const Val& value) { return value.is_str() ? vove::str_repr(value.s) : vove::pystr(value); }

// Reduces a company name to the key used in the bank: lower-cased, with everything but a to z
// dropped. "Foo & Co. 24" becomes "fooco". A name with no such letter, like "42", becomes "any",
// the key of the general questions.
std::string company_key(const std::string& name) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(name);
  std::string key;
  for (size_t i = 0; i < cps.size(); ++i) {
    std::string low;
    if (cps[i] == 0x212A) {
      low = "k";
    } else if (cps[i] == 0x130) {
      low = "i";
    } else {
      vove::ucase_detail::lower_at(low, {cps[i]}, 0);
    }
    for (char c : low)
      if (c >= 'a' && c <= 'z') key += c;
  }
  return key.empty() ? "any" : key;
}

namespace {

// Reads the question bank and refuses it if a question's source isn't a string key of "sources". A
// missing source fails too. label() can then look up a question's source without a KeyError. The
// rounds of a company's loop aren't checked here; cmd_loop looks up their sources itself.
Val load_bank(const std::string& path) {
  Val bank = vove::loads(vove::read_text(path));
  const Val sources = vove::dget(bank, "sources", Val::dict());
  for (const Val& q : vove::iter(vove::dget(bank, "questions", Val::list()))) {
    const Val src = vove::dget(q, "source");
    if (!(sources.is_dict() && src.is_str() && sources.d->has(src.s)))
      throw StarError("question " + repr_v(vove::dget(q, "id")) + " cites unknown source " + repr_v(src));
  }
  return bank;
}

// Output for the terminal only. save_session() sets its own options and leaves ensure_ascii and
// terminal at their defaults.
std::string json_out(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = true;
  return vove::dumps(v, o);
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 isn't.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// An existing file is returned as it stands, and company and today are then ignored, so a session
// keeps the company it was started with. Otherwise a new session is built in memory; nothing
// reaches the disk until save_session().
Val load_session(const std::string& path, const std::string& company, const std::string& today) {
  if (!path.empty() && vove::exists(path)) return vove::loads(vove::read_text(path));
  // The company is stored as its key because review() compares it directly with the "company" of
  // the bank's questions. An empty company or date is stored as None.
  return vove::obj({{"company", company.empty() ? Val() : Val(company_key(company))},
                    {"started", today.empty() ? Val() : Val(today)},
                    {"asked", Val::list()},
                    {"attempts", Val::list()}});
}

// Creates the parent directory before writing, since a first session may name a folder that
// doesn't exist yet. Callers that read the session first must hold its lock from that read up to
// this call.
void save_session(const std::string& path, const Val& session) {
  const size_t sep = path.find_last_of("/\\");
  // For a path such as "/s.json" the separator is at 0 and substr would give an empty name, so the
  // root is passed instead. A path without a separator needs no directory.
  if (sep != std::string::npos) vove::makedirs(sep == 0 ? std::string("/") : path.substr(0, sep));
  vove::DumpOpts o;
  o.indent = 2;
  vove::write_replace(path, vove::dumps(session, o) + "\n");
}

// Says how well a question is sourced. Only a basis of exactly "official" earns the publisher and
// URL; any other value gets the weaker wording. The source is looked up before the branch, so it
// must exist in both cases.
std::string label(const Val& bank, const Val& q) {
  const Val source = item(item(bank, "sources"), vove::pystr(item(q, "source")));
  if (vove::pystr(item(q, "basis")) == "official")
    return "official: " + vove::pystr(item(source, "publisher")) + " says " + vove::pystr(item(q, "round")) +
           " rounds cover this (" + vove::pystr(item(source, "url")) + ")";
  return "community-reported, not confirmed by the company";
}

// Raises the error Python gives for append on something that isn't a list. Callers use it before
// touching .l, when a session file holds another type under "asked" or "attempts".
[[noreturn]] void no_append(const Val& v) {
  throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute 'append'");
}

// Prints the sourced rounds of one company. Returns 1 if the bank has no record under the
// company's key, or an empty one, and 0 otherwise.
int cmd_loop(const Val& a, const Val& bank) {
  const Val record = vove::dget(item(bank, "companies"), company_key(vove::S(a, "company")));
  if (!vove::truthy(record)) {
    vove::print("No sourced loop for " + vove::control_escape(vove::S(a, "company")) +
                ". Use /roduvi-research for the company's own careers pages; general questions: star.py ask "
                "--company any");
    return 1;
  }
  // Everything below quotes the question bank's file.
  vove::print(vove::control_escape(vove::pystr(item(record, "name")) + " interview loop (from questions.json, checked " +
                                   vove::pystr(item(bank, "as_of")) + ")"));
  for (const Val& r : vove::iter(item(record, "loop"))) {
    const Val source = item(item(bank, "sources"), vove::pystr(item(r, "source")));
    // The URL is shown only for official rounds; the others are marked as community-reported
    // without a link.
    const std::string prov = vove::pystr(item(r, "basis")) == "official"
                                 ? "official, " + vove::pystr(item(source, "url"))
                                 : std::string("community-reported");
    const Val note = vove::dget(r, "note");
    vove::print(vove::control_escape("  " + vove::ljust(vove::pystr(item(r, "round")), 22) + " " +
                                     vove::pystr(item(r, "what"))));
    // Two blanks, 22 more and one blank repeat the column widths of the line above, so the
    // provenance stands under the round's description.
    vove::print(vove::control_escape("  " + std::string(22, ' ') + " [" + prov + "]" +
                                     (vove::truthy(note) ? " Note: " + vove::pystr(note) : std::string())));
  }
  vove::print(vove::control_escape("Rule: " + vove::pystr(item(record, "rules"))));
  return 0;
}

// Picks and prints questions, then records their ids in the session if one was given. The date is
// checked first, so a bad --today stops the command before the session is locked or read. An empty
// pick returns 1 without saving.
int cmd_ask(const Val& a, const Val& bank) {
  const std::string today = today_from(vove::get(a, "today"));
  Val session;
  std::vector<std::string> answered;
  const bool has_session = vove::truthy(vove::get(a, "session"));
  // A session is written back (or created): its lock is held from the read
  // to the save.
  const vove::LockFile lock =
      has_session ? vove::lock_for_update<StarError>(vove::S(a, "session"), true) : vove::LockFile();
  if (has_session) {
    session = load_session(vove::S(a, "session"), vove::S(a, "company"), today);
    // Only logged attempts count as answered. A question that was shown earlier but never logged
    // is still in "asked" and can be picked again.
    for (const Val& at : vove::iter(item(session, "attempts"))) answered.push_back(vove::pystr(item(at, "question_id")));
  }
  std::optional<std::int64_t> seed;
  // Tested against None rather than for truth, so --seed 0 still shuffles.
  if (!vove::get(a, "seed").is_none()) seed = vove::to_int(vove::get(a, "seed"));
  const Val picks = pick(bank, vove::S(a, "company"), vove::S(a, "round"), vove::to_int(vove::get(a, "count", Val(3))),
                         answered, vove::B(a, "include_any"), seed);
  if (picks.l->empty()) {
    vove::print(vove::control_escape("No questions left for " + vove::S(a, "company") +
                                     (vove::truthy(vove::get(a, "round")) ? " / " + vove::S(a, "round") : std::string()) +
                                     ". star.py review shows how it went."));
    return 1;
  }
  if (vove::B(a, "json")) {
    Val list = Val::list();
    for (const Val& p : *picks.l) {
      // The label goes into a fresh dict with the question's fields copied over, so the bank's own
      // entry doesn't gain a "label" key.
      Val o = Val::dict();
      for (const auto& [k, v] : p.d->items) o.d->set(k, v);
      o.d->set("label", Val(label(bank, p)));
      list.l->push_back(o);
    }
    vove::print(json_out(list));
  } else {
    std::int64_t i = 0;
    for (const Val& p : *picks.l) {
      ++i;
      vove::print(std::to_string(i) + ". [" + vove::control_escape(vove::pystr(item(p, "id"))) + "] " +
                  vove::control_escape(vove::pystr(item(p, "question"))) + "\n   (" +
                  vove::control_escape(vove::pystr(item(p, "round")) + ", " + vove::pystr(item(p, "tests")) + "; " +
                                       label(bank, p)) +
                  ")");
    }
  }
  if (!has_session) return 0;
  // save_session() below writes session, not asked, so the appends count on both values pointing
  // at the same list.
  Val asked = item(session, "asked");
  if (!asked.is_list()) no_append(asked);
  for (const Val& p : *picks.l) {
    const std::string id = vove::pystr(item(p, "id"));
    // Keeps each newly picked id from being added twice: a question that comes up again in a later
    // run leaves the list unchanged.
    const bool seen =
        std::any_of(asked.l->begin(), asked.l->end(), [&](const Val& x) { return x.is_str() && x.s == id; });
    if (!seen) asked.l->push_back(Val(id));
  }
  save_session(vove::S(a, "session"), session);
  return 0;
}

// A file takes precedence over --text, which is then ignored even if the file is empty. The
// callers reject an empty answer. file_dest differs because check has --file while log has
// --answer-file.
std::string answer_of(const Val& a, const char* file_dest) {
  if (vove::truthy(vove::get(a, file_dest))) return vove::read_text(vove::S(a, file_dest));
  return vove::S(a, "text");
}

// Checks one answer without the bank or a session. --written changes only the mode, which decides
// the advice about length; the five elements are found in the same way.
int cmd_check(const Val& a) {
  const std::string answer = answer_of(a, "file");
  if (answer.empty()) throw StarError("give --text or --file");
  const Val record = check(answer, vove::B(a, "written") ? "written" : "spoken");
  vove::print(vove::B(a, "json") ? json_out(record) : vove::control_escape_text(render_check(record)));
  return 0;
}

// Checks one answer and appends it to the session. Date, answer and question id are all verified
// before the lock is taken, so bad input leaves the session file alone.
int cmd_log(const Val& a, const Val& bank) {
  const std::string today = today_from(vove::get(a, "today"));
  const std::string answer = answer_of(a, "answer_file");
  if (answer.empty()) throw StarError("give --text or --answer-file");
  const std::string qid = vove::S(a, "question");
  Val q;
  bool got = false;
  for (const Val& x : vove::iter(item(bank, "questions")))
    if (vove::pystr(item(x, "id")) == qid) {
      q = x;
      got = true;
      break;
    }
  if (!got) throw StarError("no question " + vove::str_repr(qid) + " in questions.json");
  // Only matters for a new session, which takes over the question's company. If the question has
  // none, the session starts with None and review() leaves out the list of unpractised questions.
  const Val company = item(q, "company");
  const std::string path = vove::S(a, "session");
  // Taken before the session is read and held until the function returns. Without it, two runs
  // could read the same list and the later save would drop the other's attempt.
  const vove::LockFile lock = vove::lock_for_update<StarError>(path, true);
  Val session = load_session(path, vove::truthy(company) ? vove::pystr(company) : std::string(), today);
  // The log command has no --written option, so logged answers get the spoken length advice.
  const Val record = check(answer, "spoken");
  // Called for its exception: item() throws TypeError if the file held something other than an
  // object, before session.d is used on the next line.
  if (!session.is_dict()) item(session, "attempts");
  if (!session.d->has("attempts")) session.d->set("attempts", Val::list());
  Val attempts = item(session, "attempts");
  if (!attempts.is_list()) no_append(attempts);
  // The attempt carries the question's text and the whole check record, so review() works from the
  // stored scores and doesn't run the check again.
  attempts.l->push_back(vove::obj({{"date", Val(today)},
                                   {"question_id", item(q, "id")},
                                   {"question", item(q, "question")},
                                   {"answer", Val(vove::strip(answer))},
                                   {"check", record}}));
  save_session(path, session);
  vove::print(vove::control_escape_text(render_check(record)));
  // The number is the attempt's position in the whole session, counting from 1, not the number of
  // tries at this question.
  vove::print("Logged attempt " + std::to_string(attempts.l->size()) + " in " + vove::control_escape(path));
  return 0;
}

// Sums up a session without changing it, so it takes no lock and never saves. A missing file acts
// as an empty session and gives "No answers logged yet." with status 0.
int cmd_review(const Val& a, const Val& bank) {
  const Val session = load_session(vove::S(a, "session"), "", "");
  const Val r = review(session, bank);
  if (vove::B(a, "json")) {
    vove::print(json_out(r));
    return 0;
  }
  const Val attempts = vove::get(r, "attempts");
  // For an empty session review() returns nothing but a zero "attempts", so this must return
  // before the other fields are read.
  if (attempts.is_none() || vove::to_int(attempts) == 0) {
    vove::print("No answers logged yet.");
    return 0;
  }
  vove::print(vove::pystr(attempts) + " answers to " + vove::pystr(vove::get(r, "questions")) +
              " questions, average STAR " + vove::fmt_f(vove::to_float(vove::get(r, "average")), 2) + " / 5");
  const Val missing = vove::get(r, "missing_most");
  if (vove::truthy(missing)) {
    // Each entry is a pair of element letter and count, so ["N", 3] prints as "Number (3)".
    std::vector<std::string> parts;
    for (const Val& p : *missing.l)
      parts.push_back(std::string(element_name(vove::pystr((*p.l)[0]))) + " (" + vove::pystr((*p.l)[1]) + ")");
    vove::print("Most often missing: " + vove::join(parts, ", "));
  }
  const Val below = vove::get(r, "below_4");
  if (vove::truthy(below)) {
    std::vector<std::string> ids;
    for (const Val& x : *below.l) ids.push_back(vove::pystr(x));
    vove::print("Redo (best under 4/5): " + vove::control_escape(vove::join(ids, ", ")));
  }
  // The field is absent when the session has no company, and the list may be empty when all is
  // practised; the line is printed in neither case.
  const Val np = vove::get(r, "not_practiced");
  if (vove::truthy(np))
    vove::print("Not practiced yet: " + std::to_string(np.l->size()) + " questions (star.py ask --session ...)");
  return 0;
}

// check is handled before the bank is loaded, so it works even when questions.json can't be read
// or fails validation. The other commands share one loaded bank.
int run(const Val& a) {
  const std::string cmd = vove::S(a, "cmd");
  if (cmd == "check") return cmd_check(a);
  const Val bank = load_bank(vevazizov::skill_file("questions.json"));
  if (cmd == "ask") return cmd_ask(a, bank);
  if (cmd == "log") return cmd_log(a, bank);
  if (cmd == "review") return cmd_review(a, bank);
  if (cmd == "loop") return cmd_loop(a, bank);
  return 2;
}

// The Python error types that bad files and values lead to. main() prints these as a "star:" line
// with status 2 and rethrows the rest, such as KeyError or TypeError.
bool reported_as_usage(const std::string& type) {
  return type == "OSError" || type == "ValueError" || type == "json.decoder.JSONDecodeError" ||
         type == "JSONDecodeError" || type == "UnicodeDecodeError";
}

}  // namespace

// Reads an integer by the rules of Python's int() for ASCII digits: blanks around it, one sign,
// and single underscores between digits. "1_0" gives 10, while "_1", "1_", "1__0" and a lone "-"
// give nothing.
std::optional<std::int64_t> py_int(const std::string& text) {
  const std::string s = vove::strip(text);
  size_t k = 0;
  bool neg = false;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) neg = s[k++] == '-';
  if (k >= s.size()) return std::nullopt;
  std::int64_t v = 0;
  bool prev_digit = false;
  for (; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '_') {
      if (!prev_digit || k + 1 >= s.size() || s[k + 1] < '0' || s[k + 1] > '9') return std::nullopt;
      prev_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Stops long input before the multiplication can overflow. v is at most 100000000000 here, so
    // the largest result is 1000000000009, far inside 64 bits.
    if (v > 100000000000LL) return std::nullopt;
    v = v * 10 + (c - '0');
    prev_digit = true;
  }
  return neg ? -v : v;
}

// Gives the date as padded YYYY-MM-DD, using the current date if the option is empty. The parts
// are read leniently and written back in full, so "2024-2-9" becomes "2024-02-09".
std::string today_from(const Val& value) {
  if (!vove::truthy(value)) return vove::today_iso();
  const std::string s = vove::pystr(value);
  const std::vector<std::string> parts = vove::split(s, "-");
  std::vector<std::int64_t> n;
  for (const std::string& p : parts) {
    const auto v = py_int(p);
    // Leaves n with fewer than three numbers, which the size test below turns into the usage
    // error.
    if (!v) break;
    n.push_back(*v);
  }
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The order of the tests matters: the sizes guard n[0] to n[2], and the month range guards the
  // index into DAYS. 2024-02-29 passes because leap() adds a day to February's 28; 2023-02-29
  // fails.
  const bool ok = parts.size() == 3 && n.size() == 3 && n[0] >= 1 && n[0] <= 9999 && n[1] >= 1 && n[1] <= 12 &&
                  n[2] >= 1 && n[2] <= DAYS[n[1] - 1] + (n[1] == 2 && leap(n[0]) ? 1 : 0);
  if (!ok) throw StarError("--today must be YYYY-MM-DD, got " + vove::str_repr(s));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(n[0]), static_cast<long long>(n[1]),
                static_cast<long long>(n[2]));
  return buf;
}

// Narrows the bank in steps: company, round, already answered, then an optional shuffle and the
// cut to count. Without a seed the questions stay in bank order. An empty list means that nothing
// is left.
Val pick(const Val& bank, const std::string& company, const std::string& round, std::int64_t count,
         const std::vector<std::string>& answered, bool include_any, std::optional<std::int64_t> seed) {
  const std::string key = company_key(company);
  const std::vector<Val> questions = vove::iter(item(bank, "questions"));
  std::vector<Val> pool;
  for (const Val& q : questions) {
    const std::string c = vove::pystr(item(q, "company"));
    if (c == key || (include_any && c == "any")) pool.push_back(q);
  }
  // General questions step in only for a company the bank doesn't list. A listed company without
  // questions gives an empty pick. This comes before the round filter, so a round that matches
  // nothing doesn't fall back either.
  if (pool.empty()) {
    const Val companies = vove::dget(bank, "companies", Val::dict());
    if (!(companies.is_dict() && companies.d->has(key)))
      for (const Val& q : questions)
        if (vove::pystr(item(q, "company")) == "any") pool.push_back(q);
  }
  // The round must match exactly, including case. An empty round keeps the whole pool.
  if (!round.empty())
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [&](const Val& q) { return vove::pystr(item(q, "round")) != round; }),
               pool.end());
  pool.erase(std::remove_if(pool.begin(), pool.end(),
                            [&](const Val& q) {
                              const std::string id = vove::pystr(item(q, "id"));
                              return std::find(answered.begin(), answered.end(), id) != answered.end();
                            }),
             pool.end());
  // Shuffles what is left after filtering, so the same seed repeats the same order only while the
  // pool is the same. Logging an answer shrinks the pool and can change the order.
  if (seed) vove::PyRandom(*seed).shuffle(pool);
  const std::int64_t n = static_cast<std::int64_t>(pool.size());
  // Cuts like Python's pool[:count]. With five questions, 3 gives three, 9 gives five, -2 gives
  // the first three and -7 gives none.
  const std::int64_t stop = count >= 0 ? std::min(count, n) : std::max<std::int64_t>(0, n + count);
  return Val::list(std::vector<Val>(pool.begin(), pool.begin() + stop));
}

// Computes the summary from the stored check records. Missing elements and the average go by
// attempt, while "questions" and "below_4" go by question with its best score. An empty session
// returns only "attempts": 0.
Val review(const Val& session, const Val& bank) {
  const std::vector<Val> attempts = vove::iter(vove::dget(session, "attempts", Val::list()));
  if (attempts.empty()) return vove::obj({{"attempts", Val(0)}});
  static constexpr const char* ORDER[] = {"S", "T", "A", "R", "N"};
  std::vector<std::pair<std::string, std::int64_t>> tally;
  for (const Val& at : attempts) {
    const Val found = item(item(at, "check"), "found");
    for (const char* l : ORDER) {
      // Null, empty and absent elements all count as missing in this attempt.
      if (vove::truthy(vove::dget(found, l))) continue;
      auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& p) { return p.first == l; });
      if (it == tally.end())
        tally.emplace_back(l, 1);
      else
        ++it->second;
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> best;
  // Whole and fractional scores are summed apart, because a session file can hold either. check()
  // itself stores whole ones.
  double fsum = 0;
  std::int64_t isum = 0;
  bool any_float = false;
  for (const Val& at : attempts) {
    const std::string qid = vove::pystr(item(at, "question_id"));
    const Val sv = item(item(at, "check"), "score");
    std::int64_t s;
    if (sv.is_float()) {
      any_float = true;
      fsum += sv.f;
      // For the best score a fraction is cut off, so 3.7 counts as 3 and lands in "below_4", while
      // the average uses the full 3.7.
      s = static_cast<std::int64_t>(sv.f);
    } else {
      s = vove::to_int(sv);
      isum += s;
    }
    auto it = std::find_if(best.begin(), best.end(), [&](const auto& p) { return p.first == qid; });
    if (it == best.end())
      best.emplace_back(qid, std::max<std::int64_t>(0, s));
    else
      it->second = std::max(it->second, s);
  }
  // Most often missing first, ties by letter: S 2, N 2, A 1 comes out as N, S, A.
  std::stable_sort(tally.begin(), tally.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  std::vector<std::string> below;
  // Judged by the best try: scores of 2 and then 4 on one question keep it off the list.
  for (const auto& [id, b] : best)
    if (b <= 3) below.push_back(id);
  std::sort(below.begin(), below.end());
  const double sum = any_float ? fsum + static_cast<double>(isum) : static_cast<double>(isum);
  Val missing = Val::list();
  for (const auto& [l, c] : tally) missing.l->push_back(Val::list({Val(l), Val(c)}));
  // The average is rounded to two decimals by formatting it and reading the text back: scores 3, 4
  // and 4 give 11 / 3, stored as 3.67.
  Val r = vove::obj({{"attempts", Val(static_cast<std::int64_t>(attempts.size()))},
                     {"questions", Val(static_cast<std::int64_t>(best.size()))},
                     {"average", Val(std::stod(vove::fmt_f(sum / static_cast<double>(attempts.size()), 2)))},
                     {"missing_most", missing},
                     {"below_4", vove::strlist(below)}});
  const Val company = vove::dget(session, "company");
  // Without a company there is nothing to compare the questions with, so the key is left out
  // altogether rather than set to an empty list.
  if (vove::truthy(bank) && vove::truthy(company)) {
    std::vector<std::string> kept;
    for (const Val& q : vove::iter(item(bank, "questions"))) {
      const std::string id = vove::pystr(item(q, "id"));
      if (!company.is_str()) continue;
      const bool same = vove::pystr(item(q, "company")) == company.s;
      const bool practised =
          std::any_of(best.begin(), best.end(), [&](const auto& p) { return p.first == id; });
      if (same && !practised) kept.push_back(id);
    }
    r.d->set("not_practiced", vove::strlist(kept));
  }
  return r;
}

// Declares the five subcommands, parses the arguments and maps failures to exit codes. StarError
// and the types in reported_as_usage() print one line and return 2; other exceptions leave the
// function.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "star";
  p.description = "Mock interviews from a sourced question bank, with a STAR check.";
  p.has_subcommand = true;
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    return s;
  };
  // Sets both required flags together and returns the option, so that a caller can still add help
  // to it.
  auto req = [](vove::Parser& s, const char* name) -> vove::Arg& {
    vove::Arg& o = s.opt({name});
    o.required = o.required_set = true;
    return o;
  };
  req(sub("loop", "the company's interview rounds, with sources"), "--company");
  {
    vove::Parser& s = sub("ask", "pick practice questions");
    req(s, "--company");
    s.opt({"--round"});
    s.opt({"--count"}).def(3).type = "int";
    s.opt({"--include-any"}).store_true().help = "also draw from the general questions";
    vove::Arg& seed = s.opt({"--seed"});
    seed.type = "int";
    seed.help = "shuffle with this seed (same seed, same questions)";
    s.opt({"--session"}).help = "session file: skips questions already answered and records what was asked";
    s.opt({"--today"});
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = sub("check", "STAR check one answer");
    s.opt({"--text"});
    s.opt({"--file"});
    s.opt({"--written"}).store_true().help = "a written answer (application form), not spoken";
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = sub("log", "check an answer and add it to the session log");
    req(s, "--session");
    req(s, "--question").help = "question id from questions.json";
    s.opt({"--text"});
    s.opt({"--answer-file"});
    s.opt({"--today"});
  }
  {
    vove::Parser& s = sub("review", "what the session shows: weak spots and what is left");
    req(s, "--session");
    s.opt({"--json"}).store_true();
  }
  const Val a = vove::parse_args(p, args);
  // Reached because the subcommand isn't required by the parser: a bare call prints the help and
  // returns 2.
  if (vove::S(a, "cmd").empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  try {
    return run(a);
  } catch (const StarError& e) {
    vove::eprint("star: " + vove::control_escape_text(e.what()));
    return 2;
  } catch (const vove::PyErr& e) {
    if (!reported_as_usage(e.type)) throw;
    vove::eprint("star: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::roduvi_interview

VEVAZIZOV_REG(reg_interview_star, "roduvi-interview/star", vevazizov::roduvi_interview::main);
