// The book subcommand: a call the investor agreed to, written as the
// calendar invitation calls/<id>.ics and recorded on the pipeline row.
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Turns an agreed call into an .ics file and a "call" record on the investor's row, and sends
// nothing. The command settles the time, length and place first, then derives the title, UID and
// sequence, writes the file, updates the row and saves the pipeline. An earlier call on the row is
// reused as the base, so booking again updates the same calendar event. The helpers above the
// command format offsets and convert loosely typed stored values to integers.
constexpr const char* DAY_NAMES[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// Rounds down where C++ division rounds towards zero. For -1 over 86400 the plain quotient is 0,
// but the remainder is not zero and the signs differ, so the result is -1: the day before, not the
// same day.
long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The sign is taken off first and printed separately, so -210 gives "-03:30" with no minus on the
// minutes, and -30 keeps its sign as "-00:30".
std::string offset_text(std::int32_t minutes) {
  char buf[16];
  std::int32_t a = minutes < 0 ? -minutes : minutes;
  snprintf(buf, sizeof buf, "%s%02d:%02d", minutes < 0 ? "-" : "+", a / 60, a % 60);
  return buf;
}

}  // namespace

// Converts a stored value the way Python's int() does and raises errors of the same names. Floats
// lose their fraction towards zero, so -2.9 gives -2. Null, lists and other kinds end in a
// TypeError.
std::int64_t int_conv(const vove::Val& v) {
  switch (v.kind) {
    case vove::Val::BOOL: return v.b ? 1 : 0;
    case vove::Val::INT:
      // A non-empty s on an integer marks a number too large for the 64-bit field i, so i must not
      // be used then.
      if (!v.s.empty()) throw vove::PyErr("OverflowError", "int too large");
      return v.i;
    case vove::Val::FLOAT:
      if (std::isnan(v.f)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
      if (std::isinf(v.f)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
      // The bound lies just below 2 to the power 63, about 9.223e18, because casting a double
      // outside the 64-bit range is undefined in C++.
      if (std::fabs(v.f) >= 9.2e18) throw vove::PyErr("OverflowError", "int too large");
      return static_cast<std::int64_t>(std::trunc(v.f));
    case vove::Val::STR: {
      std::vector<std::uint32_t> u = vove::to_u32(v.s);
      vove::re::Match m = vove::re::compile("\\s*([+-]?\\d+(?:_\\d+)*)\\s*").match_at(u);
      // match_at fixes only the start, so the end is compared as well: "12abc" is rejected. "
      // 1_000 " is accepted and gives 1000, while "1__0" fails because each underscore needs
      // digits after it.
      if (!m.matched || m.end() != static_cast<std::int64_t>(u.size()))
        throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(v.s));
      std::string digits = seed::ascii_digits(vove::replace_all(m.group(1), "_", ""));
      try {
        return std::stoll(digits);
      } catch (const std::out_of_range&) {
        throw vove::PyErr("OverflowError", "int too large");
      }
    }
    default:
      throw vove::PyErr("TypeError", std::string("int() argument must be a string, a bytes-like object or a real "
                                                 "number, not '") +
                                         vove::type_name(v) + "'");
  }
}

// Books or rebooks one call under the pipeline lock, which is held until the function returns. All
// refusals come before the file is written.
int cmd_book(const vove::Val& args) {
  const long long today = get_today(args);
  const std::string dir = a_dir(args);
  vove::Val config = load_config(dir);
  Sender sender = sender_of(config);
  vove::Val values = base_values(config, sender);
  const std::string startup = vove::pystr(values.d->at("startup"));
  auto [lock, pipe] = load_pipe_for_update(dir);
  const std::string id = vove::pystr(vove::get(args, "id"));
  vove::Val row = *find(pipe, id, true);
  vove::Val status = seed_plan::pget(row, "status", vove::Val());
  // A call needs an investor who is already in conversation, so a row still at the outreach stage
  // is refused and the reply has to be recorded first.
  if (!is_conversation(status))
    throw CloserError(id + " is " + vove::pystr(status) +
                      ": book a call only after they replied and agreed to a time (record the reply with inbox "
                      "--write or log first)");
  StartTime st = parse_start(vove::get(args, "start"), vove::pystr(vove::get(args, "tz")));
  // The day is taken from the wall clock in the meeting's zone, not from UTC, so a late evening
  // call is compared by the date people there would see.
  const long long local_day = floor_div(st.local, 86400);
  if (local_day < today)
    throw CloserError(vove::pystr(vove::get(args, "start")) + " is in the past (today is " + vove::date_iso(today) +
                      ")");
  std::int64_t minutes = 0;
  vove::Val end = vove::get(args, "end");
  if (vove::truthy(end)) {
    vove::re::Match m = vove::re::compile("^(\\d{1,2}):(\\d{2})$").search(vove::to_u32(vove::strip(vove::pystr(end))));
    if (!m.matched) throw CloserError("--end wants a time like 10:30 (same day, same zone)");
    // The pattern allows at most two digits, so stoll cannot overflow. The ranges still need a
    // check, since "99:99" fits the pattern.
    long long h = std::stoll(seed::ascii_digits(m.group(1))), mi = std::stoll(seed::ascii_digits(m.group(2)));
    if (h >= 24) throw vove::PyErr("ValueError", "hour must be in 0..23");
    if (mi >= 60) throw vove::PyErr("ValueError", "minute must be in 0..59");
    // The end is on the same local day as the start: 10:00 with --end 10:30 gives 30. An end
    // before the start gives a negative length, which the range check below rejects.
    minutes = floor_div(local_day * 86400 + h * 3600 + mi * 60 - st.local, 60);
  } else {
    minutes = vove::to_int(vove::get(args, "minutes"));
  }
  if (minutes < 10 || minutes > 240)
    throw CloserError("the call is " + std::to_string(minutes) + " minutes; book 10 to 240");
  const std::int64_t utc_end = st.utc + 60 * minutes, local_end = st.local + 60 * minutes;
  vove::Val link_val = vove::get(args, "link");
  const std::string link = vove::truthy(link_val) ? vove::pystr(link_val) : std::string();
  std::string place;
  // A link takes precedence; the location is read only when no link was given. One of the two is
  // required, since place goes into both the invitation and the record.
  if (!link.empty()) {
    if (!vove::re::compile("^https://\\S+$").match_at(vove::to_u32(link)).matched)
      throw CloserError("--link must be a full https:// video link (Google Meet, Zoom, ...)");
    place = link;
  } else if (vove::truthy(vove::get(args, "location"))) {
    place = ws_join(vove::pystr(vove::get(args, "location")));
  } else {
    throw CloserError("say where: --link https://meet.google.com/... (or --location \"Phone: ...\")");
  }
  vove::Val firm = vove::get(row, "firm");
  // The title uses the firm unless it is empty, equals the person's name or contains "angel" in
  // any case. For the firm "Angel investor" the person's name says more.
  vove::Val who = vove::truthy(firm) && !seed_model::py_eq(firm, vove::get(row, "name")) &&
                          vove::lower(seed_plan::str_of(firm, "lower")).find("angel") == std::string::npos
                      ? firm
                      : vove::get(row, "name");
  vove::Val title_opt = vove::get(args, "title");
  const std::string title = vove::truthy(title_opt)
                                ? vove::pystr(title_opt)
                                : startup + " \xC3\x97 " + vove::pystr(who) + " \xC2\xB7 Intro call";
  long long y;
  unsigned mo, d;
  vove::civil_from_days(local_day, y, mo, d);
  // Monday is 0, the first entry of DAY_NAMES, so 5 and 6 are the weekend tested near the end.
  const int wd = weekday(local_day);
  const std::string when = std::string(DAY_NAMES[wd]) + ", " + MONTHS[mo - 1] + " " + std::to_string(d) + ", " +
                           std::to_string(y) + ", " + human_time(st.local) + " to " + human_time(local_end) + " " +
                           st.label + " (UTC" + offset_text(st.offset) + ")";
  const std::string description = "Intro call: " + vove::pystr(need(row, "name")) + " (" +
                                  vove::pystr(need(row, "firm")) + ") and " + sender.name + " (" + startup + ").\n" +
                                  when + ".\n" + (link.empty() ? place : "Join: " + link);
  // A row with no earlier call gives an empty dict, so the lookups below find nothing and need no
  // separate branch.
  vove::Val prev = vove::orv(seed_plan::pget(row, "call", vove::Val()), vove::Val::dict());
  vove::Val prev_uid = vove::get(prev, "uid");
  std::string uid;
  // Calendar programs recognise an event by its UID, so a rebooking must keep the old one or the
  // guest ends up with two events.
  if (vove::truthy(prev_uid)) {
    uid = vove::pystr(prev_uid);
  } else {
    std::string key = vove::pystr(need(row, "id"));
    key += "|" + vove::pystr(need(row, "email"));
    // Derived from the id, e-mail and startup name and not drawn at random, so the same row gives
    // the same UID.
    uid = "seed-" + vove::sha1_hex(key + "|" + startup).substr(0, 16) + "@" + domain_of(sender.email);
  }
  std::int64_t sequence = int_conv(vove::get(prev, "sequence", vove::Val(0)));
  const std::string start_stamp = utc_stamp(st.utc);
  // A moved start raises the sequence, which tells calendars that this version replaces the
  // earlier one: 0 for the first booking, 1 after the first move. The test on prev keeps a first
  // booking at 0, since a missing start also differs from the new one.
  if (vove::truthy(prev) && !seed_model::py_eq(vove::get(prev, "start_utc"), vove::Val(start_stamp))) ++sequence;
  const std::int64_t stamp = parse_stamp(vove::get(args, "stamp"));
  const std::string ics = build_ics(uid, sequence, stamp, st.utc, utc_end, title, description, place, link,
                                    Person{sender.name, sender.email},
                                    Person{vove::pystr(need(row, "name")), vove::pystr(need(row, "email"))}, st.label);
  const std::string file = "calls/" + vove::pystr(need(row, "id")) + ".ics";
  const std::string path = vove::path_join(dir, file);
  // Written before the pipeline is saved, so the saved record names a file that this run has
  // already put in place.
  write_bytes(path, ics);
  set_status(row, "booked");
  add_label(row, "Booked");
  vove::Val draft = seed_plan::pget(row, "draft", vove::Val());
  // A waiting follow-up makes no sense once a call is agreed, so it is noted in the history and
  // removed, which also takes it out of later batches. A drafted reply stays, because it may carry
  // the invitation.
  if (vove::truthy(draft) && seed_model::py_eq(need(draft, "kind"), vove::Val("followup"))) {
    history(row, today, "voided", vove::pystr(need(draft, "file")));
    set_key(row, "draft", vove::Val());
  }
  // Clears the due date of the next touch, as the booked call takes its place.
  set_key(row, "next_due", vove::Val());
  const std::string local = dt_str(st.local, "%04lld-%02u-%02u %02d:%02d");
  // Rebooking reads uid, sequence and start_utc back from this record, so those keys and the
  // format of the start must stay as they are.
  set_key(row, "call",
          seed::obj({{"title", title},
                     {"start_utc", start_stamp},
                     {"end_utc", utc_stamp(utc_end)},
                     {"local", local},
                     {"tz", st.label},
                     {"offset", offset_text(st.offset)},
                     {"minutes", minutes},
                     {"link", link_val},
                     {"location", place},
                     {"uid", vove::truthy(prev_uid) ? prev_uid : vove::Val(uid)},
                     {"sequence", sequence},
                     {"file", file}}));
  history(row, today, "booked", local + " " + st.label);
  save_pipe(dir, pipe, today);
  std::string booked = "Booked: " + vove::pystr(need(row, "name"));
  booked += " (" + vove::pystr(need(row, "firm"));
  vove::out(vove::control_escape_text(booked + "), " + when + ".\n"));
  vove::out(vove::control_escape_text("  " + start_stamp + " to " + utc_stamp(utc_end) + " UTC. Wrote " + path + " (UID " + uid +
            ", sequence " + std::to_string(sequence) + ").\n"));
  if (wd >= 5) vove::out(vove::control_escape_text(std::string("  note: that is a ") + DAY_NAMES[wd] + ".\n"));
  // The invitation needs its own yes: the output gives the question to ask and the step that
  // follows, and leaves the sending to the user's calendar or mail tool.
  vove::out(vove::control_escape_text("Nothing was sent. Show the invite and ask: \"Send this invite to " + vove::pystr(need(row, "name")) +
            "? Reply yes or no.\"\n"));
  vove::out(vove::control_escape_text("After the yes: create the event in the user's own calendar with " + vove::pystr(need(row, "email")) +
            " as a guest (a calendar MCP server the user added in Z.O.L.V.A AI's MCP settings sends the invite), or "
            "attach " + file + " to a reply in the thread.\n"));
  vove::out(vove::control_escape_text("Then prepare the call: veve-rizuv agenda for " + vove::pystr(need(row, "id")) + ".\n"));
  return 0;
}

}  // namespace vevazizov::seed_closer
