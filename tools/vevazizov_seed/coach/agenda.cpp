// The first call with a booked investor: the invite's start and link, the
// time split over seven blocks, the plan sentences from the seed folder's
// figures, its rendering and the agenda command.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/coach/coach.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_coach {

namespace {

// Monday comes first, to match the index that weekday returns.
constexpr std::string_view DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
struct Block {
  std::string_view title;
  int32_t weight;
};
// The weights add up to 20, the divisor written out in split_minutes, so a changed weight must
// keep that sum or change the divisor too. The order must match the plans array in build_agenda,
// which is paired by index.
constexpr Block BLOCKS[] = {{"Hello and why them", 2}, {"The problem", 3},     {"The product", 4}, {"Market and model", 4},
                            {"Their questions", 4},    {"The ask", 2},         {"Next step", 1}};

// C++ division rounds toward zero; this takes one off when there is a remainder and the signs
// differ. floor_div(-1, 1440) is -1 and floor_mod gives 1439, the last minute of the day before.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Day 0, 1970-01-01, is a Thursday, so adding 3 makes Monday 0 and Sunday 6.
int64_t weekday(int64_t days) { return floor_mod(days + 3, 7); }

// The next Sunday on or after a day.
int64_t sunday_from(int64_t days) { return days + floor_mod(6 - weekday(days), 7); }

// Converts a UTC time to US Eastern time with the daylight rule worked out here, in minutes since
// 1970. The switch instants are compared in UTC, so the repeated hour in autumn is not ambiguous.
DT to_eastern(const DT& utc) {
  const int64_t t = utc.days * 1440 + utc.hour * 60 + utc.minute;
  long long y;
  unsigned m, d;
  vove::civil_from_days(utc.days, y, m, d);
  const int64_t march1 = seed::make_day(y, 3, 1);
  // The second Sunday of March at 07:00 UTC, which is 2:00 standard time.
  const int64_t begin = (sunday_from(march1) + 7) * 1440 + 7 * 60;
  // November 1 is 245 days after March 1 in every year, as February lies outside that span. 06:00
  // UTC is 2:00 daylight time, the end of the period.
  const int64_t end = sunday_from(march1 + 245) * 1440 + 6 * 60;
  const int64_t local = t + (begin <= t && t < end ? -240 : -300);
  DT out;
  // Floor arithmetic moves the date back when the shift crosses midnight: 02:00 UTC in January
  // becomes 21:00 the day before.
  out.days = floor_div(local, 1440);
  const int64_t minute_of_day = floor_mod(local, 1440);
  out.hour = int32_t(minute_of_day / 60);
  out.minute = int32_t(minute_of_day % 60);
  return out;
}

std::string text_of(const vove::Val& v) { return vove::pystr(v); }

// The dict test must come first, since it guards the access through ctx.d.
bool holds(const vove::Val& ctx, const char* key) { return ctx.is_dict() && ctx.d->has(key); }

}  // namespace

// Parses YYYYMMDDTHHMM, 13 characters with the T at index 8. read_call passes only text whose
// other characters its pattern has matched as digits. Errors are worded like those of Python's
// strptime.
DT strptime_compact(const std::string& text) {
  const std::string mismatch = "time data " + vove::str_repr(text) + " does not match format '%Y%m%dT%H%M'";
  const std::vector<std::string> cps = vove::cps(text);
  if (cps.size() != 13 || cps[8] != "T") throw vove::PyErr("ValueError", mismatch);
  std::string digits;
  for (size_t i = 0; i < cps.size(); ++i)
    if (i != 8) digits += seed::ascii_digits(cps[i]);
  // The T has been dropped, so the offsets count digits only: the hour is at 8 and the minute at
  // 10.
  auto field = [&](size_t at, size_t len) { return std::stoll(digits.substr(at, len)); };
  const long long y = field(0, 4), mo = field(4, 2), d = field(6, 2), h = field(8, 2), mi = field(10, 2);
  // This must run before the check of the month's length below, which uses mo - 1 as an index. A
  // day of 32 is a mismatch, while February 30 passes here and is refused there.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) throw vove::PyErr("ValueError", mismatch);
  if (y == 0) throw vove::PyErr("ValueError", "year 0 is out of range");
  static constexpr int LENGTH[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > (mo == 2 && leap ? 29 : LENGTH[mo - 1])) throw vove::PyErr("ValueError", "day is out of range for month");
  return DT{seed::make_day(y, mo, d), int32_t(h), int32_t(mi)};
}

// Prints a time as "Thu Nov 5 2026, 10:00 AM", in whatever zone dt is already in; read_call
// appends the zone.
std::string clock(const DT& dt) {
  long long y;
  unsigned m, d;
  vove::civil_from_days(dt.days, y, m, d);
  const int hour12 = dt.hour % 12 == 0 ? 12 : dt.hour % 12;
  char buf[96];
  // The copies into std::string give %s the terminating zero that a string_view doesn't promise;
  // they live until the call ends.
  std::snprintf(buf, sizeof buf, "%s %s %lld %lld, %d:%02d %s", std::string(DAYS[weekday(dt.days)]).c_str(),
                std::string(MONTHS[m - 1]).c_str(), (long long)d, y, hour12, dt.minute, dt.hour < 12 ? "AM" : "PM");
  return buf;
}

// Takes the start and the first link out of an invite. It returns an empty Val when the path is a
// directory, can't be read or yields neither, so callers need only test for truth.
vove::Val read_call(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return vove::Val();
  std::string text;
  try {
    text = vove::read_text(path);
  } catch (const vove::OSError&) {
    return vove::Val();
  }
  // Undoes the folding of long lines before anything is searched, or a link split over two lines
  // would be cut short.
  text = vove::re::compile("\\r?\\n[ \\t]").sub("", text);
  vove::Val call = vove::Val::dict();
  const vove::re::Match m =
      vove::re::compile("^DTSTART(;[^:\\r\\n]*)?:(\\d{8}T\\d{4,6})(Z?)\\s*$", 8).search(vove::to_u32(text));
  if (m.matched) {
    // The pattern allows seconds, but only the first 13 characters are used, so 20261105T150000Z
    // is read as 15:00.
    const DT dt = strptime_compact(vove::cpslice(m.group(2), 0, 13));
    const vove::re::Match zone = vove::re::compile("TZID=([^;:]+)").search(vove::to_u32(m.group(1)));
    // A time in UTC is shown in Eastern time: 20261105T150000Z reads "Thu Nov 5 2026, 10:00 AM
    // ET". Other times are kept as written, with the TZID in brackets if there is one.
    if (m.group(3) == "Z")
      call.d->set("when", vove::Val(clock(to_eastern(dt)) + " ET"));
    else
      call.d->set("when", vove::Val(clock(dt) + (zone.matched ? " (" + zone.group(1) + ")" : "")));
  }
  std::vector<std::string> kept;
  for (const std::string& line : vove::splitlines(text)) {
    // The property name ends at the first colon or semicolon, so URL;VALUE=URI:... still counts as
    // URL.
    std::string name = line.substr(0, line.find(':'));
    name = name.substr(0, name.find(';'));
    if (name == "DESCRIPTION" || name == "LOCATION" || name == "URL") kept.push_back(line);
  }
  // A link stops at a backslash, comma or semicolon, because in escaped text these begin an escape
  // or separate values. The first link in file order wins, whichever of the three properties holds
  // it.
  const std::vector<std::string> links = vove::re::compile("https?://[^\\s\\\\,;]+").findall(vove::join(kept, "\n"));
  if (!links.empty()) call.d->set("link", vove::Val(links[0]));
  return call.d->empty() ? vove::Val() : call;
}

// Shares the minutes out by weight: each block gets its rounded-down share, at least 1, and the
// minutes left over go to the largest fractions. The result always adds up to total.
std::vector<int64_t> split_minutes(int64_t total) {
  if (total < 10 || total > 60) throw CoachError("--minutes is 10 to 60", 2);
  std::vector<double> raw;
  std::vector<int64_t> out;
  for (const Block& b : BLOCKS) {
    raw.push_back(double(int64_t(b.weight) * total) / 20.0);
    // From 10 minutes up only the last block, of weight 1, can fall below one minute and be
    // raised. Its lost fraction is at least half a minute, so the sum still can't pass total; a
    // lower minimum would break this.
    out.push_back(std::max<int64_t>(1, int64_t(raw.back())));
  }
  std::vector<size_t> order(raw.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort gives equal fractions to the earlier block. For 30 minutes the shares round
  // down to 29, with 4.5 and 1.5 tied, so "The problem" gets the spare minute and has 5.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return raw[a] - double(int64_t(raw[a])) > raw[b] - double(int64_t(raw[b]));
  });
  int64_t sum = 0;
  for (int64_t v : out) sum += v;
  for (size_t i = 0; i < order.size() && sum < total; ++i, ++sum) ++out[order[i]];
  return out;
}

// Collects the record that agenda_lines prints and cmd_agenda dumps as JSON. The id is checked
// before it goes into a path, and minutes out of range make split_minutes throw.
vove::Val build_agenda(const std::string& dir, const std::string& investor, int64_t minutes,
                       const std::string& customers, const std::string& provider) {
  const vove::Val rec = find_investor(dir, investor);
  const std::string id = text_of(item(rec, "id"));
  // The id names the invite read and the agenda file written: it comes from
  // a file another tool or a hand edit wrote, so it may not reach outside
  // the seed folder.
  if (id.empty() || id[0] == '.' || id.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw CoachError("investor id " + vove::str_repr(id) + " cannot name a file", 2);
  const vove::Val ctx = context(dir, id, customers, provider);
  const vove::Val call = read_call(seed::join_path(seed::join_path(dir, "calls"), id + ".ics"));
  const vove::Val pipeline = or_dict(read_json(seed::join_path(dir, "pipeline.json")));
  // Stays empty when the pipeline doesn't list the investor. The loop doesn't stop at a match, so
  // the last entry with this id decides.
  vove::Val status;
  for (const vove::Val& entry : seed::items_of(vove::get(pipeline, "investors"))) {
    const vove::Val eid = vove::get(entry, "id");
    if (entry.is_dict() && eid.is_str() && eid.s == id) status = vove::get(entry, "status");
  }
  const std::vector<int64_t> split = split_minutes(minutes);
  std::vector<std::string> evidence;
  for (const char* c : {"c1_", "c2_"}) {
    const std::string p = c;
    // A competitor without both a name and a count is skipped; if neither has them, the plan falls
    // back to a general sentence.
    if (!holds(ctx, (p + "name").c_str()) || !holds(ctx, (p + "count").c_str())) continue;
    evidence.push_back(text_of(item(ctx, p + "name")) + ": " + text_of(item(ctx, p + "count")) + " of " +
                       text_of(item(ctx, p + "low")) + " recent 1-2 star reviews mention " +
                       text_of(item(ctx, p + "weak")) + ".");
  }
  std::vector<std::string> market, model;
  for (const char* k : {"tam", "sam", "som"})
    if (holds(ctx, k)) market.push_back(vove::upper(k) + " " + text_of(item(ctx, k)));
  if (holds(ctx, "take_rate")) model.push_back(text_of(item(ctx, "take_rate")) + " take rate");
  // The contribution is given per unit from the context, or per "order" when no unit is set.
  if (holds(ctx, "contribution_per_order"))
    model.push_back(text_of(item(ctx, "contribution_per_order")) + " contribution a " +
                    (holds(ctx, "unit") ? text_of(item(ctx, "unit")) : "order"));
  if (holds(ctx, "ltv_cac")) model.push_back("LTV:CAC " + text_of(item(ctx, "ltv_cac")));
  if (holds(ctx, "breakeven_month")) model.push_back("breakeven in month " + text_of(item(ctx, "breakeven_month")));
  const vove::Val bank = load_bank(bank_default());
  std::vector<std::string> questions;
  for (const vove::Val& q : pick(bank, ctx, 3, "", vove::Val())) questions.push_back(vove::S(q, "q"));
  // With a raise of $2M and a SAFE as the instrument this begins "$2M SAFE"; a missing figure is
  // replaced by a plain word so that the sentence still reads.
  std::string ask = holds(ctx, "raise") ? text_of(item(ctx, "raise")) : "The raise";
  ask += " ";
  ask += vove::truthy(vove::get(ctx, "instrument")) ? text_of(vove::get(ctx, "instrument")) : "round";
  if (holds(ctx, "top_fund"))
    ask += "; the biggest use: " + text_of(item(ctx, "top_fund")) + " (" + text_of(item(ctx, "top_fund_amount")) + ")";
  const vove::Val line = vove::get(rec, "personal_line");
  const std::string opener =
      vove::truthy(line) ? "Open with your line: \"" + text_of(line) + "\"" : std::string("Say why them.");
  std::string joined_markets;
  // Figures within a group are joined by commas and the two groups by a semicolon; an empty group
  // is left out, so no separator is left dangling.
  std::vector<std::string> mm;
  if (!market.empty()) mm.push_back(vove::join(market, ", "));
  if (!model.empty()) mm.push_back(vove::join(model, ", "));
  const vove::Val one_liner = vove::get(ctx, "one_liner");
  // Entry i is the plan for BLOCKS[i], and the loop below runs over BLOCKS, so both must change
  // together.
  const std::string plans[] = {
      "Thank them. " + opener + " Ask what they are looking at right now.",
      evidence.empty() ? "The problem in one sentence, with the evidence." : vove::join(evidence, " "),
      text_of(item(ctx, "startup")) + ": " + (vove::truthy(one_liner) ? text_of(one_liner) : "the product in one line") +
          ". Show it, do not describe it.",
      mm.empty() ? "The market size and the model, two numbers each." : vove::join(mm, "; "),
      "Let them ask. Be ready for: " + vove::join(questions, " / "),
      ask + ". Ask who else they would want in the round.",
      "Ask for the next step and a date: a partner meeting, then the deck and the data room.",
  };
  vove::Val blocks = vove::Val::list();
  int64_t start = 0;
  for (size_t i = 0; i < std::size(BLOCKS); ++i) {
    blocks.l->push_back(seed::obj({{"start", vove::Val((long long)start)},
                                   {"end", vove::Val((long long)(start + split[i]))},
                                   {"title", vove::Val(std::string(BLOCKS[i].title))},
                                   {"minutes", vove::Val((long long)split[i])},
                                   {"plan", vove::Val(plans[i])}}));
    // Each block starts where the one before ended. For 20 minutes the spans are 0-2, 2-5, 5-9,
    // 9-13, 13-17, 17-19 and 19-20.
    start += split[i];
  }
  vove::Val why = vove::Val::list();
  for (const vove::Val& reason : seed::items_of(vove::get(rec, "reasons"))) {
    const std::string t = text_of(reason);
    // Reasons that added nothing to the score are dropped before the limit of three applies. The
    // length test keeps size() - 4 from wrapping around on short text.
    if (t.size() >= 4 && t.compare(t.size() - 4, 4, "(+0)") == 0) continue;
    if (why.l->size() < 3) why.l->push_back(reason);
  }
  return seed::obj({{"investor", vove::Val(id)},
                    {"name", item(rec, "name")},
                    {"firm", vove::get(rec, "firm")},
                    {"role", vove::get(rec, "role")},
                    {"minutes", vove::Val((long long)minutes)},
                    {"call", call},
                    {"status", status},
                    {"why", why},
                    {"blocks", blocks}});
}

// Renders a record from build_agenda and relies on its shape, such as blocks being a list with
// integer times. The heading must stay the first line, because cmd_agenda uses it as the title of
// the written file.
std::vector<std::string> agenda_lines(const vove::Val& r) {
  std::vector<std::string> lines;
  std::string head = "First call: " + text_of(vove::get(r, "name"));
  for (const char* k : {"role", "firm"})
    if (vove::truthy(vove::get(r, k))) head += ", " + text_of(vove::get(r, k));
  head += " (" + text_of(vove::get(r, "minutes")) + " minutes)";
  lines.push_back(head);
  const vove::Val call = vove::get(r, "call");
  if (vove::truthy(call)) {
    std::string l = "When: ";
    // An invite that gave only a link has no "when", so the line points to the invite instead.
    l += call.is_dict() && call.d->has("when") ? text_of(vove::get(call, "when")) : "see the invite";
    if (vove::truthy(vove::get(call, "link"))) l += ", " + text_of(vove::get(call, "link"));
    lines.push_back(l);
  } else {
    const vove::Val status = vove::get(r, "status");
    // The hint depends on the status, not on the missing invite alone: a booked investor without a
    // readable invite gets neither line.
    if (!(status.is_str() && status.s == "booked"))
      lines.push_back("Not booked yet: /reda-dezede books the call and writes the invite.");
  }
  const vove::Val why = vove::get(r, "why");
  if (why.is_list() && !why.l->empty()) {
    std::vector<std::string> texts;
    for (const vove::Val& w : *why.l) texts.push_back(text_of(w));
    lines.push_back("Why them: " + vove::join(texts, "; "));
  }
  const vove::Val blocks = vove::get(r, "blocks");
  for (const vove::Val& b : *blocks.l) {
    char span[48];
    // The start is padded on the left and the end on the right, so the dashes line up under each
    // other.
    std::snprintf(span, sizeof span, "%2lld-%-2lld", (long long)vove::get(b, "start").i, (long long)vove::get(b, "end").i);
    // 18 is the length of the longest title, "Hello and why them"; a longer one would push its
    // plan out of the column.
    lines.push_back("  " + std::string(span) + " min  " + vove::ljust(vove::S(b, "title"), 18) + " " +
                    vove::S(b, "plan"));
  }
  lines.push_back("Before: coach.py drill --investor " + vove::S(r, "investor") +
                  ", answered out loud. After: log it in /reda-dezede and follow up within 24 hours.");
  return lines;
}

// Builds the record first, so a bad investor or length throws before anything is printed or
// written.
int cmd_agenda(const vove::Val& args) {
  const std::string folder = vove::truthy(vove::get(args, "dir")) ? vove::S(args, "dir") : "seed";
  const vove::BigInt mb = seed::int_of(vove::get(args, "minutes", vove::Val(20)));
  // A number too large for int64_t must not reach to_ll. Anything outside -999..999 becomes 0,
  // which split_minutes refuses with its usual message.
  const int64_t minutes =
      vove::cmp(mb, vove::BigInt(-1000LL)) > 0 && vove::cmp(mb, vove::BigInt(1000LL)) < 0 ? mb.to_ll() : 0;
  const vove::Val record = build_agenda(folder, vove::S(args, "investor"), minutes, vove::S(args, "customers"),
                                        vove::S(args, "provider"));
  const std::vector<std::string> lines = agenda_lines(record);
  const bool json = vove::B(args, "json");
  if (json) {
    vove::DumpOpts opts;
    opts.indent = 2;
    opts.ensure_ascii = false;
    opts.terminal = true;  // printed, with the user's names and topics
    vove::out(vove::dumps(record, opts) + "\n");
  } else {
    for (const std::string& l : lines) vove::out(vove::control_escape_text(l + "\n"));
  }
  if (vove::B(args, "write")) {
    // The file name uses the id from the record, which build_agenda has checked, not the argument
    // as typed.
    const std::string path =
        seed::join_path(seed::join_path(folder, "coach"), "agenda-" + vove::S(record, "investor") + ".md");
    std::vector<std::string> bullets;
    // Starts at 1 because the heading becomes the title. strip removes the indent of the block
    // lines, which would otherwise follow the bullet.
    for (size_t i = 1; i < lines.size(); ++i) bullets.push_back("- " + vove::strip(lines[i]));
    write_file(path, "# " + lines[0] + "\n\n" + vove::join(bullets, "\n") + "\n");
    // With JSON output this message is held back, so that standard output remains a single JSON
    // document.
    if (!json) vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
  }
  return 0;
}

}  // namespace vevazizov::seed_coach
