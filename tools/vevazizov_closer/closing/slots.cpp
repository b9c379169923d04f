// scheduler/slots: reads a time said in words, lists open call slots, writes a
// calendar invite and records a booked call after the user's yes. It sends
// nothing; `invite` only writes a file that the user or the agent may attach.
#include <chrono>
#include <random>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closer_slots {

using closer::at;
using vove::Val;

namespace {

// Turns a proposed call time into a calendar file or a booking in the pipeline. The main function
// parses the arguments and runs one of four commands: two work without the pipeline, while the
// invite and booking commands first load it, look up the contact and read the start time. The
// booking path makes its checks before it changes anything, and the file is saved only when a
// booking succeeded. The invite path builds the calendar text from cleaned values and writes it
// under a local folder. Refusals come back as a printed line and exit code 1.
const char* const PRODUCT = "-//Zolva//Sales scheduler 1.0//EN";
const char* const UID_HOST = "scheduler.zolva.local";

// Control characters other than the line breaks handled by the callers.
bool control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A TEXT value (SUMMARY, LOCATION): backslash, ";" and "," escaped and every
// line break written as "\n", so no value can end its line early and start a
// property of its own.
std::string ics_text(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += c;
    } else if (c == '\r' || c == '\n') {
      // A CR followed by LF is one line break, so the LF is skipped here; "a\r\nb" gives one
      // escaped break, not two.
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (!control(static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  return out;
}

// A parameter value (CN, TZID): line breaks, quotes and control characters
// dropped, and the value quoted when it holds a character that would end it.
std::string ics_param(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '"' && c != '\r' && c != '\n' && !control(static_cast<unsigned char>(c))) out += c;
  // The surrounding quotes can't be closed early, because the loop above has already dropped every
  // quote inside the value.
  if (out.find_first_of(":;,") != std::string::npos) return "\"" + out + "\"";
  return out;
}

// An address after "mailto:": nothing that could end the line.
std::string ics_address(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n' && !control(static_cast<unsigned char>(c))) out += c;
  return out;
}

// A falsy value becomes an empty string, so a missing name or email does not put the printed form
// of a null into the invite.
std::string text_of(const Val& v) { return vove::truthy(v) ? vove::pystr(v) : std::string(); }

// Declares the four subcommands that main tells apart by `cmd`. The option names here are the keys
// the cmd_ functions read, so renaming one means changing both places.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "slots.py", "Book calls on your calendar.");
  vove::Parser& parse = p.sub("parse");
  parse.opt({"--text"}).required = true;
  parse.opt({"--today"});
  vove::Parser& fr = p.sub("free");
  fr.opt({"--busy"}).required = true;
  vove::Arg& from = fr.opt({"--from"});
  // Stored as `start`, which is the key cmd_free reads; `invite` and `book` use the same key for
  // their own --start.
  from.dest = "start";
  from.required = true;
  fr.opt({"--days"}).def(5).type = "int";
  fr.opt({"--length"}).def(30).type = "int";
  vove::Parser& inv = p.sub("invite");
  inv.opt({"--contact"}).required = true;
  inv.opt({"--start"}).required = true;
  inv.opt({"--minutes"}).def(30).type = "int";
  vove::Parser& bk = p.sub("book");
  bk.opt({"--contact"}).required = true;
  bk.opt({"--start"}).required = true;
  bk.opt({"--minutes"}).def(30).type = "int";
  bk.opt({"--approval"}).required = true;
  bk.opt({"--busy"});
  bk.opt({"--at"}).help = "YYYY-MM-DDTHH:MM it was booked (default now)";
  return p;
}

// Offers at most 8 start times on a 30-minute grid. With nothing busy, a Monday start and the
// default length, the list is 9:00 to 12:30 on that Monday, and later days are not reached. If no
// slot fits, nothing is printed and the exit code is still 0.
int cmd_free(const Val& a) {
  const Busy busy = load_busy(vove::S(a, "busy"));
  const std::int64_t start = closer::date_fromiso(vove::get(a, "start"));
  for (Time slot : free_slots(busy, start, vove::to_int(vove::get(a, "days")), vove::to_int(vove::get(a, "length")),
                              30, 8))
    vove::print(strf(slot, "%a %b %d  %I:%M %p"));
  return 0;
}

// Returns 1 when parse_when finds no day or no hour, so a calling script can tell "ask again" from
// a usable time. An impossible date such as February 30 raises ValueError instead, which main
// reports.
int cmd_parse(const Val& a) {
  const auto [when, found] = parse_when(vove::S(a, "text"), closer::today_arg(vove::get(a, "today")));
  if (!found) {
    vove::print("No clear time in that. Ask them.");
    return 1;
  }
  // The part before the bracket has the form --start takes, and the words in the bracket let a
  // person check the weekday and the half of the day.
  vove::print(strf(when, "%Y-%m-%dT%H:%M (%A %B %d, %I:%M %p)"));
  return 0;
}

// Writes the invite only; the pipeline is taken as const and no activity is recorded, so booking
// remains a separate command.
int cmd_invite(const Val& pipeline, const Val& contact, Time start, const Val& a) {
  // An invite is ready to attach; none is written for someone who opted out.
  const std::string stop = closing::stop_reason(pipeline, contact);
  if (!stop.empty()) {
    vove::print(vove::control_escape_text("No invite: " + stop + "."));
    return 1;
  }
  // A relative path, so the folder is created under the directory the tool is run from.
  const std::string folder = vove::path_join("closer", "invites");
  vove::makedirs(folder);
  // The name holds the day and the contact's id but not the hour, so two invites for one contact
  // on the same day go to the same path.
  const std::string path = vove::path_join(folder, strf(start, "%Y-%m-%d") + "-" + vove::pystr(at(contact, "id")) + ".ics");
  const Val me = closer::g(pipeline, "me", Val::dict());
  const std::string text = ics(me, contact, start, vove::to_int(vove::get(a, "minutes")), title_for(pipeline, contact),
                               "Google Meet", vove::now_us());
  vove::write_text(path, text);
  vove::print(vove::control_escape_text("Wrote " + path));
  return 0;
}

// Wraps book with the file work: the busy list is read before it and the pipeline saved after it.
// `busy` is a local that outlives the call, so the pointer handed to book stays valid while it is
// used.
int cmd_book(Val& pipeline, const std::string& contact_id, Time start, const Val& a, const std::string& file) {
  Busy busy;
  // Without --busy a null pointer is passed, and book then skips the clash check; an empty busy
  // list would run the check and find nothing.
  const bool with_busy = vove::truthy(vove::get(a, "busy"));
  if (with_busy) busy = load_busy(vove::S(a, "busy"));
  const auto [booked, message] = book(pipeline, contact_id, start, vove::to_int(vove::get(a, "minutes")),
                                      vove::get(a, "approval"), with_busy ? &busy : nullptr, vove::get(a, "at"));
  // book returns false only from points before its first change to the pipeline, so a refusal has
  // nothing to save.
  if (booked) closer::save(pipeline, file);
  vove::print(vove::control_escape_text(message));
  return booked ? 0 : 1;
}

}  // namespace

// Builds the call title as "theirs x mine". The contact's company is preferred over the name, and
// "me" stands in when the user has no company: a contact at Birch with no user company gives
// "Birch x me".
std::string title_for(const Val& pipeline, const Val& contact) {
  const Val name = at(contact, "name");
  const Val who = vove::orv(closer::g(contact, "company", Val()), name);
  const Val me = closer::g(pipeline, "me", Val::dict());
  const Val mine = vove::orv(closer::g(me, "company", Val()), Val("me"));
  return vove::pystr(who) + " x " + vove::pystr(mine);
}

// Makes a random version 4 UUID in lower-case hex, used so that each invite gets its own UID.
std::string uuid4() {
  std::random_device rd;
  const std::uint64_t seed = ((std::uint64_t(rd()) << 32) | std::uint64_t(rd())) ^
                             std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937_64 gen(seed);
  unsigned char b[16];
  for (unsigned char& x : b) x = static_cast<unsigned char>(gen() & 0xff);
  // Sets the version: the high four bits become 4 and the low four stay random, so 0xa7 becomes
  // 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // Sets the variant: the top two bits become binary 10, so 0xff becomes 0xbf and the digit
  // printed first is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* const HEX = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // A hyphen goes in before bytes 4, 6, 8 and 10, which yields the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 15];
  }
  return out;
}

// Builds the whole calendar text and touches no file. `start` is wall-clock time and is written
// next to a TZID, while `stamp` is written with a Z and so must be a UTC instant. For a 14:30
// start and 45 minutes the end is written as T151500 in the same zone. Values taken from the
// records pass through one of the ics_ helpers, chosen by whether they sit in a text, a parameter
// or an address.
std::string ics(const Val& me, const Val& contact, Time start, std::int64_t minutes, const std::string& title,
                const std::string& location, std::int64_t stamp) {
  const std::string zone = ics_param(vove::pystr(vove::orv(closer::g(me, "timezone", Val()), Val("America/Chicago"))));
  std::vector<std::string> lines = {
      "BEGIN:VCALENDAR",
      "VERSION:2.0",
      std::string("PRODID:") + PRODUCT,
      "METHOD:REQUEST",
      "BEGIN:VEVENT",
      "UID:" + uuid4() + "@" + UID_HOST,
      "DTSTAMP:" + strf(stamp, "%Y%m%dT%H%M%SZ"),
      "DTSTART;TZID=" + zone + ":" + strf(start, "%Y%m%dT%H%M%S"),
      "DTEND;TZID=" + zone + ":" + strf(start + minutes * MINUTE, "%Y%m%dT%H%M%S"),
      "SUMMARY:" + ics_text(title),
      "LOCATION:" + ics_text(location),
      "ORGANIZER;CN=" + ics_param(text_of(closer::g(me, "name", Val()))) + ":mailto:" +
          ics_address(text_of(closer::g(me, "email", Val()))),
  };
  // The attendee line is added only when there is an email, since its value is the mailto address.
  if (vove::truthy(closer::g(contact, "email", Val())))
    lines.push_back("ATTENDEE;CN=" + ics_param(text_of(closer::g(contact, "name", Val()))) + ";RSVP=TRUE:mailto:" +
                    ics_address(text_of(closer::g(contact, "email", Val()))));
  lines.push_back("END:VEVENT");
  lines.push_back("END:VCALENDAR");
  // Calendar lines end in CRLF; join puts it between lines, and the extra one closes the last
  // line.
  return vove::join(lines, "\r\n") + "\r\n";
}

// Checks in order the approval, the contact, any reason to stop and the busy list, and returns at
// the first that fails. No check alters the pipeline, so a false result leaves it as it was. On
// success it adds one activity and updates the contact's open deal, but does not save; the caller
// must.
std::pair<bool, std::string> book(Val& pipeline, const std::string& contact_id, Time start, std::int64_t minutes,
                                  const Val& approval, const Busy* busy, const Val& at_) {
  const auto [yes, why] = closer::parse_yes(approval);
  if (!yes) return {false, "Not booked: " + why + "."};
  const std::optional<Val> contact = closer::find(at(pipeline, "contacts"), contact_id);
  if (!contact) return {false, "No contact " + contact_id};
  const std::string stop = closing::stop_reason(pipeline, *contact);
  if (!stop.empty()) return {false, "Not booked: " + stop + "."};
  const Time end = start + minutes * MINUTE;
  if (busy && blocked(*busy, start, end)) return {false, "Not booked: you are busy then. Run free for open slots."};

  // Stays none when the contact has no open deal; the booking is still recorded, with a null
  // deal_id. If several deals are open, the first in file order is taken.
  Val deal;
  for (const Val& d : closer::lstk(pipeline, "deals")) {
    if (!closer::is(at(d, "contact_id"), contact_id)) continue;
    const Val stage = at(d, "stage");
    // The type test has to come first, because `stage.s` is only meaningful when the stage is a
    // string.
    if (stage.is_str() && std::find(closer::OPEN.begin(), closer::OPEN.end(), stage.s) != closer::OPEN.end()) {
      deal = d;
      break;
    }
  }
  // The first 16 characters of the local ISO time are YYYY-MM-DDTHH:MM, the same shape --at asks
  // for.
  const std::string when = vove::truthy(at_) ? vove::pystr(at_) : vove::now_local_iso().substr(0, 16);
  // Two times are kept apart here: `date` is the moment of booking and `when` is the start of the
  // call. The approval is stored as it was given, next to the booking it allowed.
  closer::add_activity(pipeline, {{"date", vove::truthy(at_) ? at_ : Val(when)},
                                  {"contact_id", Val(contact_id)},
                                  {"deal_id", deal.is_none() ? Val() : at(deal, "id")},
                                  {"channel", Val("meeting")},
                                  {"type", Val("meeting")},
                                  {"direction", Val("out")},
                                  {"subject", Val(closing::one_line(title_for(pipeline, *contact)))},
                                  {"text", Val("Booked " + strf(start, "%a %b %d") + ", " + strf(start, "%H:%M") +
                                               "-" + strf(end, "%H:%M"))},
                                  {"approval", approval},
                                  {"when", Val(strf(start, "%Y-%m-%dT%H:%M"))}});
  if (!deal.is_none()) {
    const std::string stage = at(deal, "stage").s;
    const auto pos = std::find(closer::STAGES.begin(), closer::STAGES.end(), stage);
    const auto booked = std::find(closer::STAGES.begin(), closer::STAGES.end(), std::string_view("call-booked"));
    // STAGES is in order, so comparing positions moves a deal forward only. One already at or past
    // call-booked keeps its stage, and so does one whose stage is not in the table, since find
    // then returns the end.
    if (pos < booked) deal.d->set("stage", Val("call-booked"));
    // Written through the dict pointer, so this relies on `deal` sharing its dict with the entry
    // in the pipeline, which is what the caller saves. The next step is replaced even when the
    // stage stays put.
    deal.d->set("next_step", Val("Call " + strf(start, "%a %b %d,") + " " + strf(start, "%H:%M")));
  }
  return {true, "Booked " + vove::pystr(at(*contact, "name")) + " for " + strf(start, "%a %b %d %H:%M") +
                    ". /researcher can prep the brief now."};
}

// `free` and `parse` return before load_run, so they need no pipeline file. For the other two, the
// contact and the start time are resolved here, so an unknown id or a malformed time stops them
// before any work is done.
int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  const std::string file = vove::S(a, "file");
  try {
    if (cmd == "free") return cmd_free(a);
    if (cmd == "parse") return cmd_parse(a);
    // The flag is true only for `book`, the one command here that changes and saves the pipeline.
    closer::Loaded run = closer::load_run(file, cmd == "book");
    Val& pipeline = run.pipeline;
    const std::string contact_id = vove::S(a, "contact");
    const std::optional<Val> contact = closer::find(at(pipeline, "contacts"), contact_id);
    if (!contact) throw ScheduleError("No contact " + contact_id);
    const Time start = dt_fromiso(vove::S(a, "start"));
    if (cmd == "book") return cmd_book(pipeline, contact_id, start, a, file);
    return cmd_invite(pipeline, *contact, start, a);
  } catch (const ScheduleError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const vove::PyErr& e) {
    // Only these kinds become a message and exit code 1. Others are thrown on, among them the
    // KeyError and TypeError that load_busy raises for a badly shaped entry.
    if (e.type != "OSError" && e.type != "ValueError" && e.type != "json.decoder.JSONDecodeError" &&
        e.type != "UnicodeDecodeError")
      throw;
    vove::eprint(e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer_slots

VEVAZIZOV_REG(reg_slots, "scheduler/slots", vevazizov::closer_slots::main);
