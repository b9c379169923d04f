// roduvi-connector/outreach: the command line, the pipeline file, contacts
// and the due and contact views. Every run loads the whole file, applies one
// operation, saves when it changed something and says what to do next. The
// tool sends nothing: the user does, from their own account.
#include <sys/stat.h>

#include <cmath>
#include <regex>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_outreach.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"
#include "tools/vevazizov/trading/trading.h"

namespace vevazizov::roduvi_outreach {

using vove::Val;
using roduvi_resume::at;

namespace {

// Runs one outreach command against the pipeline file. `main` parses the options, takes the lock
// for commands that write, loads the document and passes it to `run`, which calls the operation
// and returns the text to print. Operations change the document in memory and refuse by throwing
// OutreachError; `run` saves only after they return, so a refused command leaves the file as it
// was. The small lookups `day`, `contact`, `role` and `stopped` also serve the thread operations.
std::string txt(const Val& v) { return vove::pystr(v); }

// Folds ASCII letters only, and only in the text: the word passed in must already be lowercase.
bool ascii_has_i(const std::string& text, const std::string& word) {
  std::string low = text;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return low.find(word) != std::string::npos;
}

}  // namespace

// ---- shared values ----

Val load(const std::string& path) {
  // A path with no regular file starts an empty pipeline, which is how the first command can run
  // before the file exists.
  Val doc = Val::dict();
  struct stat st;
  if (::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) doc = vove::loads(vove::read_text(path));
  // Only absent lists are added, so later code can fetch all three by name; what the file already
  // holds under these keys stays as loaded.
  for (const char* k : {"roles", "contacts", "threads"})
    if (!doc.d->has(k)) doc.d->set(k, Val::list());
  return doc;
}

// Reads the date at the start and ignores what follows, so a stored date with a time after it is
// accepted. An empty or missing value becomes empty text, fails the pattern and gives the same
// error as a malformed one.
Day day(const Val& value) {
  static const std::regex D(R"(^(\d{4})-(\d{2})-(\d{2}))");
  const std::string text = vove::truthy(value) ? vove::pystr(value) : "";
  std::smatch m;
  if (!std::regex_search(text, m, D)) throw OutreachError("dates are YYYY-MM-DD, got " + vove::repr(value));
  return vove::py_date(std::stoll(m[1].str()), std::stoll(m[2].str()), std::stoll(m[3].str()));
}

Day today_of(const Val& value) { return vove::truthy(value) ? day(value) : day(Val(vove::today_iso())); }

// Runs of anything but ASCII letters and digits become one hyphen. None is left at either end,
// because a hyphen is written only before the next kept character and never first: "Data Team
// X1!" gives "data-team-x1".
std::string slug(const std::string& text) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string low;
  for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(low, cps, i);
  std::string out;
  bool sep = false;
  // Works on bytes after lowercasing, so the bytes of a non-ASCII letter all count as separators:
  // "Café Bar" gives "caf-bar".
  for (char ch : low) {
    const bool keep = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z');
    if (!keep) {
      sep = true;
      continue;
    }
    if (sep && !out.empty()) out += '-';
    sep = false;
    out += ch;
  }
  return out;
}

// An id that is not text never matches here, and a miss is an error that ends the command before
// anything is saved.
Val contact(Val& doc, const std::string& id) {
  for (const Val& c : vove::iter(at(doc, "contacts"))) {
    const Val v = vove::dget(c, "id");
    if (v.is_str() && v.s == id) return c;
  }
  throw OutreachError("no contact " + id + " (see `outreach show`)");
}

// A miss gives an empty value and no error, so the caller has to test for a dict before using the
// role.
Val role(Val& doc, const Val& id) {
  for (const Val& r : vove::iter(at(doc, "roles")))
    if (trader_screener::eq(vove::dget(r, "id"), id)) return r;
  return Val();
}

// A thread whose messages are absent or not a list reads as having none, so callers can loop and
// take sizes without checking.
std::vector<Val> msgs_of(const Val& t) {
  const Val m = vove::dget(t, "messages");
  return m.is_list() ? *m.l : std::vector<Val>{};
}

// Two marks count: the flag, and the words "do not contact" anywhere in the notes, in any ASCII
// case. The second catches a stop that was only written down as text; `stop_contact` leaves both.
bool stopped(const Val& c) {
  if (!c.is_dict()) return false;
  if (vove::truthy(vove::dget(c, "do_not_contact"))) return true;
  const Val notes = vove::dget(c, "notes");
  return vove::truthy(notes) && ascii_has_i(vove::pystr(notes), "do not contact");
}

// ---- contacts ----

std::pair<Val, std::vector<std::string>> add_contact(Val& doc, const std::string& name, const Val& role_v,
                                                     const Val& company, const Val& linkedin, const Val& email,
                                                     const Val& confidence, const Val& source, const Val& notes,
                                                     const std::vector<std::string>& research) {
  // Made from the name and company, so adding the same person at the same company again collides
  // and is refused below, while another company gives another id.
  std::string id = slug(name + " " + (vove::truthy(company) ? txt(company) : ""));
  auto taken = [&](const std::string& x) {
    for (const Val& c : vove::iter(at(doc, "contacts"))) {
      const Val v = vove::dget(c, "id");
      if (v.is_str() && v.s == x) return true;
    }
    return false;
  };
  // A name in a script without Latin letters slugs to nothing; a numbered id
  // keeps such contacts apart and reachable.
  if (id.empty())
    for (long long n = 1;; ++n)
      if (!taken("contact-" + std::to_string(n))) {
        id = "contact-" + std::to_string(n);
        break;
      }
  if (taken(id)) throw OutreachError("contact " + id + " already exists");
  if (vove::truthy(email) && !roduvi_tracker::email_ok(txt(email)))
    throw OutreachError("--email wants one address, got " + vove::repr(email));
  // `show` tells published from guessed addresses by this number, so an address added here must
  // bring one.
  if (vove::truthy(email) && confidence.is_none())
    throw OutreachError("an email needs --email-confidence (from emails); 1.0 only if it is published");
  if (!confidence.is_none()) {
    const double c = vove::to_float(confidence);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(c >= 0 && c <= 1)) throw OutreachError("--email-confidence is between 0 and 1");
  }
  std::vector<std::string> warnings, lines;
  if (vove::truthy(notes)) lines.push_back(txt(notes));
  for (const std::string& fact : research) {
    // The first list refuses the contact, the second only warns. All facts are checked before the
    // record is added, so one bad fact leaves the contact list untouched.
    const Lint r = research_problems(fact);
    if (!r.first.empty()) throw OutreachError(vove::join(r.first, "; ") + ": " + vove::repr(Val(fact)));
    for (const std::string& w : r.second) warnings.push_back(w + ": " + fact);
    lines.push_back(fact);
  }
  Val rec = vove::obj({{"id", Val(id)},
                       {"name", Val(name)},
                       {"role", role_v},
                       {"company", company},
                       {"linkedin", linkedin},
                       {"email", email},
                       {"email_confidence", confidence},
                       {"source", source},
                       {"notes", Val(vove::join(lines, "\n"))}});
  at(doc, "contacts").l->push_back(rec);
  return {rec, warnings};
}

// Marks the person in the flag and in the notes, then ends each thread that carries their id,
// whatever its channel.
Val stop_contact(Val& doc, const std::string& id, const Val& reason, Day today) {
  Val c = contact(doc, id);
  c.d->set("do_not_contact", Val(true));
  const std::string line =
      vove::date_iso(today) + ": Do not contact (" + (vove::truthy(reason) ? txt(reason) : "asked to stop") + ")";
  const Val old = vove::dget(c, "notes");
  // The old notes are kept above the new line. With no old notes the leading line break is
  // stripped, leaving just the dated line.
  c.d->set("notes", Val(vove::strip(vove::rstrip(vove::truthy(old) ? txt(old) : "") + "\n" + line)));
  for (Val& t : *at(doc, "threads").l) {
    const Val cid = vove::dget(t, "contact_id");
    if (!(cid.is_str() && cid.s == id)) continue;
    const Val status = vove::dget(t, "status");
    // A declined thread keeps its status and the others become closed. Either status refuses
    // approval, sending and booking.
    if (!(status.is_str() && status.s == "declined")) t.d->set("status", Val("closed"));
    t.d->set("next_followup", Val());
    // A waiting draft and its yes go as well, so nothing remains that could be marked as sent.
    t.d->erase("draft");
    t.d->erase("approval");
  }
  return c;
}

// ---- views ----

std::string render_due(const Val& result, Day today) {
  std::vector<std::string> lines = {"Outreach on " + vove::date_iso(today) + ":"};
  // The keys must match those `due` puts in its result, and their order here is the order on
  // screen. `close_keys` has no group: it serves the --close option and the JSON answer.
  static constexpr std::pair<const char*, const char*> GROUPS[] = {
      {"approve", "Waiting for your yes"}, {"send", "Approved, not sent yet"}, {"followup", "Follow-ups due"},
      {"reply", "They replied"},           {"chats", "Coffee chats"},          {"close", "Close (stop rules)"}};
  for (const auto& [key, title] : GROUPS) {
    const Val g = vove::get(result, key);
    if (!g.is_list() || g.l->empty()) continue;
    lines.push_back(std::string(title) + ":");
    for (const Val& item : *g.l) lines.push_back("  - " + txt(item));
  }
  if (lines.size() == 1) lines.push_back("Nothing due.");
  return vove::join(lines, "\n") + "\n";
}

// With an id only that contact is shown; an empty id shows them all, each followed by its threads.
std::string show(Val& doc, const std::string& contact_id) {
  std::vector<std::string> lines;
  for (const Val& c : vove::iter(at(doc, "contacts"))) {
    const Val id = vove::get(c, "id");
    if (!contact_id.empty() && !(id.is_str() && id.s == contact_id)) continue;
    const std::string mark = stopped(c) ? "  DO NOT CONTACT" : "";
    std::string mail = "no email";
    if (vove::truthy(vove::get(c, "email"))) {
      // A number of exactly 1 reads as published, another number as guessed with the figure beside
      // it.
      const Val conf = vove::get(c, "email_confidence");
      std::string note;
      // Other tools and hand edits store no confidence or one of the store's
      // words; the view shows them instead of failing for every contact.
      if (conf.is_none()) note = "confidence unknown";
      else if (conf.is_str()) note = conf.s;
      else if (conf.is_bool() || conf.is_int() || conf.is_float())
        note = vove::to_float(conf) == 1.0 ? "published" : "guessed, " + vove::fmt_f(vove::to_float(conf), 2);
      else note = vove::fmt_f(vove::to_float(conf), 2);
      mail = txt(vove::get(c, "email")) + " (" + note + ")";
    }
    lines.push_back(txt(id) + "  " + txt(vove::get(c, "name")) + ", " +
                    (vove::truthy(vove::get(c, "role")) ? txt(vove::get(c, "role")) : "?") + " at " +
                    (vove::truthy(vove::get(c, "company")) ? txt(vove::get(c, "company")) : "?") + "  " + mail + mark);
    for (const Val& t : vove::iter(at(doc, "threads"))) {
      if (!trader_screener::eq(vove::get(t, "contact_id"), id)) continue;
      const Val nf = vove::get(t, "next_followup");
      lines.push_back("  " + vove::ljust(txt(vove::get(t, "channel")), 8) + " " + vove::ljust(txt(vove::get(t, "status")), 8) +
                      " " + std::to_string(msgs_of(t).size()) + " messages  next follow-up: " +
                      (vove::truthy(nf) ? txt(nf) : "none") + (vove::truthy(vove::get(t, "draft")) ? "  (draft waiting)" : ""));
    }
  }
  if (lines.empty()) lines.push_back("No contacts yet.");
  return vove::join(lines, "\n") + "\n";
}

// ---- the command line ----

namespace {

std::string run(const Val& o, const std::string& path, Val& doc) {
  const std::string cmd = vove::S(o, "cmd");
  // Saving comes before the text is returned, so a message such as "Logged as sent" appears only
  // if neither the operation nor the save threw.
  auto saved = [&](const std::string& text) {
    roduvi_followup::save(path, doc);
    return text;
  };
  const std::string cid = vove::S(o, "contact"), channel = vove::S(o, "channel");
  if (cmd == "contact" && vove::S(o, "action") == "add") {
    std::vector<std::string> research;
    for (const Val& r : vove::iter(vove::orv(vove::get(o, "research"), Val::list()))) research.push_back(txt(r));
    const auto [c, warnings] =
        add_contact(doc, vove::S(o, "name"), vove::get(o, "role"), vove::get(o, "company"), vove::get(o, "linkedin"),
                    vove::get(o, "email"), vove::get(o, "email_confidence"), vove::get(o, "source"), vove::get(o, "notes"),
                    research);
    std::string out = "added contact " + txt(vove::get(c, "id")) + "\n";
    for (const std::string& w : warnings) out += "warning: " + w + "\n";
    return saved(out);
  }
  if (cmd == "contact") {
    const Val c = stop_contact(doc, cid, vove::get(o, "reason"), today_of(vove::get(o, "today")));
    return saved(txt(vove::get(c, "name")) + " is marked do not contact, forever. Open threads closed.\n");
  }
  if (cmd == "draft") {
    Val text = vove::get(o, "text");
    // A file given with --file wins over --text when both are present.
    if (vove::truthy(vove::get(o, "file"))) text = Val(vove::read_text(vove::S(o, "file")));
    const auto [t, warnings] = make_draft(doc, cid, channel, text, vove::get(o, "subject"), vove::get(o, "role"),
                                          today_of(vove::get(o, "today")), vove::B(o, "connected"), vove::B(o, "early"));
    const Val d = vove::get(t, "draft");
    // The text shown below is read back from the stored draft, so the user approves the same text
    // the hash was computed from.
    std::string out = "Draft saved (" + channel + ", " + txt(vove::get(d, "kind")) +
                      "). Show it to the user exactly as below and ask: Send this exact message? yes or no\n";
    if (vove::truthy(vove::dget(d, "subject"))) out += "Subject: " + txt(vove::get(d, "subject")) + "\n";
    out += txt(vove::get(d, "text")) + "\n";
    for (const std::string& w : warnings) out += "warning: " + w + "\n";
    return saved(out);
  }
  if (cmd == "approve") {
    approve(doc, cid, channel, vove::S(o, "reply"), today_of(vove::get(o, "today")));
    return saved(
        "Recorded your yes for this one message. Now send it from your own account (Gmail draft or LinkedIn in your "
        "browser), then run `sent`.\n");
  }
  if (cmd == "sent") {
    // The date is the day the message went out, which may be earlier than the day it is logged;
    // the next follow-up is counted from it.
    const Val t = mark_sent(doc, cid, channel, today_of(vove::get(o, "date")));
    if (vove::truthy(vove::dget(t, "invite")))
      return saved(
          "Logged as sent. A LinkedIn invitation gets no follow-up: if they accept, message them with draft "
          "--connected.\n");
    const Val nf = vove::dget(t, "next_followup");
    return saved("Logged as sent. Next follow-up: " + (vove::truthy(nf) ? txt(nf) : "none (stop rules)") + "\n");
  }
  if (cmd == "reply") {
    const ReplyOut r = log_reply(doc, cid, channel, vove::S(o, "text"), today_of(vove::get(o, "date")),
                                 vove::B(o, "declined"), vove::B(o, "stop"));
    // A stop also sets `declined`, so it has to be tested first. The other way round, the user
    // would be told that `reopen` undoes it.
    if (r.stopped) return saved("They asked to stop. Marked do not contact, forever. Thread closed.\n");
    if (r.declined)
      return saved(
          "That reads as a no. Thread marked declined: no more messages on it. If the user reads it differently "
          "(\"not now, but next month works\"), `reopen` undoes it.\n");
    return saved("Reply logged. Thread is " + txt(vove::get(r.thread, "status")) + ". Draft an answer for the user's yes.\n");
  }
  if (cmd == "book") {
    const std::int64_t minutes = vove::get(o, "minutes").i;
    const Val where = vove::get(o, "where");
    const Val t = book(doc, cid, channel, vove::S(o, "when"), minutes, where, vove::S(o, "reply"), vove::get(o, "role"));
    return saved("Booked: " + txt(vove::get(vove::get(t, "booked"), "when")) + ", " + std::to_string(minutes) +
                 " minutes, " + (vove::truthy(where) ? txt(where) : "place in the invite") +
                 ". Create the invite in the user's calendar now (they said yes).\n");
  }
  if (cmd == "reopen") {
    reopen(doc, cid, channel);
    return saved("Reopened as replied.\n");
  }
  if (cmd == "close") {
    close_thread(doc, cid, channel);
    return saved("Closed.\n");
  }
  if (cmd == "due") {
    const Day today = today_of(vove::get(o, "today"));
    // The report is taken before any thread is closed, so with --close it still names the threads
    // that this run closes.
    const Val rep = due(doc, today);
    if (vove::B(o, "close")) {
      // Each key is a pair of contact id and channel, which together pick one thread.
      for (const Val& k : *rep.d->at("close_keys").l) close_thread(doc, txt(k.l->at(0)), txt(k.l->at(1)));
      // One save after the loop covers all the closings; without --close nothing is written.
      roduvi_followup::save(path, doc);
    }
    if (vove::B(o, "json")) {
      vove::DumpOpts d;
      d.indent = 2;
      return vove::dumps(rep, d) + "\n";
    }
    return render_due(rep, today);
  }
  return show(doc, cid);
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "outreach";
  p.description = "Outreach threads with consent and stop rules. Never sends anything.";
  p.opt({"--pipeline"}).def("roduvi/pipeline.json");
  p.has_subcommand = true;
  // A missing subcommand is not a parse error; the test after parsing prints the help and returns
  // 2 instead.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  auto required = [](vove::Parser& s, const char* name) -> vove::Arg& {
    vove::Arg& a = s.opt({name});
    a.required = a.required_set = true;
    return a;
  };
  // Drafting must name the channel, while the other commands fall back to email. For a LinkedIn
  // thread they need --channel linkedin, or they look for the email one.
  auto channel_opt = [](vove::Parser& s, bool req) {
    vove::Arg& a = s.opt({"--channel"});
    a.choices = {"email", "linkedin"};
    if (req) a.required = a.required_set = true;
    else a.def("email");
  };
  {
    vove::Parser& c = p.sub("contact");
    c.help = "add a contact or stop contacting one";
    c.has_subcommand = true;
    c.subcommand_required = false;
    c.subcommand_dest = "action";
    vove::Parser& a = c.sub("add");
    required(a, "--name");
    for (const char* o : {"--role", "--company", "--linkedin", "--email"}) a.opt({o});
    a.opt({"--email-confidence"}).type = "float";
    a.opt({"--source"}).help = "where you found them: the posting, a team page, a public profile";
    a.opt({"--notes"});
    vove::Arg& r = a.opt({"--research"});
    // The option can be given several times; each use adds one fact to the list, which starts
    // empty.
    r.action = "append";
    r.def(Val::list());
    r.help = "one public professional fact + its URL";
    vove::Parser& s = c.sub("stop");
    required(s, "--contact");
    s.opt({"--reason"});
    s.opt({"--today"});
  }
  {
    vove::Parser& s = p.sub("draft");
    s.help = "save a draft for the user to approve";
    required(s, "--contact");
    channel_opt(s, true);
    s.opt({"--role"}).help = "the role id in the pipeline";
    s.opt({"--subject"});
    s.opt({"--text"});
    s.opt({"--file"});
    s.opt({"--connected"}).store_true().help = "already connected on LinkedIn (a message, not an invite)";
    s.opt({"--early"}).store_true().help = "the user wants this follow-up before it is due";
    s.opt({"--today"});
  }
  for (const char* name : {"approve", "sent", "reply", "book", "close", "reopen"}) {
    vove::Parser& s = p.sub(name);
    required(s, "--contact");
    channel_opt(s, false);
    const std::string n = name;
    if (n == "approve") {
      required(s, "--reply").help = "the user's reply, word for word";
      s.opt({"--today"});
    } else if (n == "sent") {
      s.opt({"--date"}).help = "YYYY-MM-DD it went out (default today)";
    } else if (n == "reply") {
      required(s, "--text");
      s.opt({"--date"});
      s.opt({"--declined"}).store_true().help = "any sign of disinterest";
      s.opt({"--stop"}).store_true().help = "they asked not to be contacted";
    } else if (n == "book") {
      required(s, "--when").help = "'YYYY-MM-DD HH:MM'";
      vove::Arg& m = s.opt({"--minutes"});
      m.type = "int";
      m.def(30);
      s.opt({"--where"});
      s.opt({"--role"});
      required(s, "--reply").help = "the user's yes to sending the invite, word for word";
    } else if (n == "close") {
      s.opt({"--reason"});
    }
  }
  {
    vove::Parser& s = p.sub("due");
    s.help = "what needs doing today";
    s.opt({"--today"});
    s.opt({"--close"}).store_true().help = "close the threads the stop rules end";
    s.opt({"--json"}).store_true();
  }
  p.sub("show").opt({"--contact"});
  const Val o = vove::parse_args(p, args);
  const std::string cmd = vove::S(o, "cmd");
  // `contact` needs a second word of its own, so without one it gets the help text as well.
  if (cmd.empty() || (cmd == "contact" && vove::S(o, "action").empty())) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  const std::string path = vove::S(o, "pipeline");
  try {
    // Every command but the views saves the file (the first one creates it):
    // the lock is held from the read to the save.
    const bool writes = cmd != "show" && (cmd != "due" || vove::B(o, "close"));
    // Declared before the load and local to the try block. Moving it below the load would let
    // another run change the file between the read and the save, and that change would be
    // overwritten.
    const vove::LockFile lock = writes ? vove::lock_for_update<OutreachError>(path, true) : vove::LockFile();
    Val doc = load(path);
    // Drafts, threads and names as the pipeline and the options hold them
    // (the JSON answer is escaped already).
    vove::out(vove::control_escape_text(run(o, path, doc)));
  } catch (const OutreachError& e) {
    // Error texts quote names and option values, so they are escaped like the normal output.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 1;
  }
  return 0;
}

}  // namespace vevazizov::roduvi_outreach

VEVAZIZOV_REG(reg_connector_outreach, "roduvi-connector/outreach", vevazizov::roduvi_outreach::main);
