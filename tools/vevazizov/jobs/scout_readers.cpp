// The readers of the five board kinds: each posting of an answer becomes one
// job record through make_job.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/html.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using vove::Val;

namespace {
// Turns the parsed answers of job boards into uniform records. Each from_ function walks the
// postings of one answer, reads fields through pget, works out place, link, day, remote flag and
// pay, and hands them to make_job in a fixed argument order. Descriptions pass through html_text
// where they arrive as HTML; pay comes from structured fields where the reader looks for them,
// otherwise from pay_from_text. The Workday and Eightfold readers pass an empty description and no
// pay. Nothing is caught here, so one posting of the wrong shape ends the reading of its whole
// answer.
bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }
std::string sub(const char* pattern, const std::string& repl, const std::string& text) {
  return vove::re::compile(pattern).sub(repl, text);
}
}  // namespace

// Null or empty input gives an empty string, while a non-empty value that is not a string throws.
// The order of the steps matters: entities become real tags first, then tags become line breaks or
// spaces, and white space is tidied last.
std::string html_text(const Val& value) {
  std::string s;
  if (vove::truthy(value)) {
    if (!value.is_str())
      throw vove::PyErr("TypeError", std::string("argument of type '") + vove::type_name(value) + "' is not iterable");
    s = value.s;
  }
  s = vove::html_unescape(s);
  // Text that was escaped twice needs a second pass: "&amp;lt;p&amp;gt;" is "&lt;p&gt;" after the
  // first one and "<p>" only now. Without it the tag patterns below would find nothing to remove.
  if (contains(s, "&lt;") || contains(s, "&amp;")) s = vove::html_unescape(s);
  // Script and style blocks go together with their content. The general tag pattern further down
  // would strip just the tags and leave the code standing in the text.
  s = sub(R"((?is)<(script|style).*?</\1>)", " ", s);
  // Line and block ends must become newlines before the general pattern turns every remaining tag
  // into a space, so "<li>a</li><li>b</li>" keeps a and b on separate lines.
  s = sub(R"((?i)<br\s*/?>|</p>|</li>|</h\d>)", "\n", s);
  s = sub(R"(<[^>]+>)", " ", s);
  // These two bytes are the UTF-8 no-break space. It becomes a plain space here so that the last
  // pattern can fold it into a run of blanks.
  s = vove::replace_all(s, "\xC2\xA0", " ");
  s = sub(R"(\n\s*\n+)", "\n", s);
  s = sub(R"([ \t]+)", " ", s);
  return vove::strip(s);
}

// The office names serve the remote flag alone; the record gets the name of the location. Pay is
// always searched for in the cleaned description.
std::vector<Val> from_greenhouse(const Val& board, const Val& data) {
  std::vector<Val> out;
  for (const Val& p : each(pget(data, "jobs", Val::list()))) {
    // A location that is present but null would make the next pget throw, so it is swapped for an
    // empty dict.
    const Val loc = vove::orv(pget(p, "location", Val()), Val::dict());
    const Val name = pget(loc, "name", Val(""));
    std::vector<Val> offices;
    for (const Val& o : each(pget(p, "offices", Val::list()))) {
      const Val n = pget(o, "name", Val());
      if (vove::truthy(n)) offices.push_back(n);
    }
    const std::string office_text = join_strs(", ", offices);
    const std::string text = html_text(pget(p, "content", Val("")));
    const std::string remote_text = cat("", name) + " " + office_text;
    const bool remote = contains(lower(remote_text), "remote");
    Val first = pget(p, "first_published", Val());
    const Val id = pget(p, "id", Val()), title = pget(p, "title", Val()), url = pget(p, "absolute_url", Val());
    // The day of first publication is preferred; the update time steps in when that is missing or
    // empty.
    if (!vove::truthy(first)) first = pget(p, "updated_at", Val());
    const Day posted = parse_day(first);
    const Val pay = pay_from_text(Val(text));
    out.push_back(make_job(board, id, title, name, url, posted, Val(text), remote, pay, Val()));
  }
  return out;
}

// This answer is a bare list of postings. Any other shape gives no records instead of an error.
std::vector<Val> from_lever(const Val& board, const Val& data) {
  std::vector<Val> out;
  if (!data.is_list()) return out;
  for (const Val& p : *data.l) {
    const Val cats = vove::orv(pget(p, "categories", Val()), Val::dict());
    std::vector<Val> parts;
    // A missing or null part becomes an empty string because join_strs accepts nothing but
    // strings. Its newline stays in the joined text.
    for (const char* k : {"descriptionPlain", "descriptionBodyPlain", "additionalPlain"})
      parts.push_back(vove::orv(pget(p, k, Val()), Val("")));
    std::string text = join_strs("\n", parts);
    const Val lists = pget(p, "lists", Val());
    if (vove::truthy(lists))
      for (const Val& sec : each(lists))
        text = cat(text + "\n", pget(sec, "text", Val(""))) + "\n" + html_text(pget(sec, "content", Val("")));
    Val pay;
    const Val sr = pget(p, "salaryRange", Val());
    // Both bounds must be present and non-zero. Otherwise pay stays null and the text search below
    // gets its turn.
    if (vove::truthy(sr) && vove::truthy(pget(sr, "min", Val())) && vove::truthy(pget(sr, "max", Val()))) {
      pay = Val::dict();
      const std::string interval = vove::pystr(pget(sr, "interval", Val("year")));
      roduvi_followup::upd(pay, {{"min", pget(sr, "min", Val())},
                                 {"max", pget(sr, "max", Val())},
                                 {"currency", pget(sr, "currency", Val("USD"))},
                                 {"period", Val(contains(interval, "year") ? "year" : "hour")}});
    }
    if (!vove::truthy(pay)) pay = pay_from_text(Val(text));
    const Val loc = pget(cats, "location", Val());
    const Val wt = pget(p, "workplaceType", Val());
    bool remote = wt.is_str() && wt.s == "remote";
    // The place is looked at when workplaceType has not already settled the matter. The guard
    // keeps a null location away from str_of, which would throw on it.
    if (!remote && vove::truthy(loc)) remote = contains(lower(str_of(loc, "lower")), "remote");
    const Val id = pget(p, "id", Val()), title = pget(p, "text", Val()), url = pget(p, "hostedUrl", Val());
    // The flag says that createdAt counts milliseconds: 1700000000000 is 1700000000 seconds, which
    // is day 19675 since 1970.
    const Day posted = epoch_day(pget(p, "createdAt", Val()), true);
    out.push_back(make_job(board, id, title, loc, url, posted, Val(text), remote, pay, Val()));
  }
  return out;
}

std::vector<Val> from_ashby(const Val& board, const Val& data) {
  std::vector<Val> out;
  for (const Val& p : each(pget(data, "jobs", Val::list()))) {
    const Val listed = pget(p, "isListed", Val());
    // An explicit false hides a posting. A missing or null isListed keeps it.
    if (listed.is_bool() && !listed.b) continue;
    Val pay;
    const Val comp = vove::orv(pget(p, "compensation", Val()), Val::dict());
    const Val comps = pget(comp, "summaryComponents", Val::list());
    if (vove::truthy(comps))
      for (const Val& c : each(comps)) {
        const Val ct = pget(c, "compensationType", Val());
        if (!(ct.is_str() && ct.s == "Salary")) continue;
        const Val mn = pget(c, "minValue", Val()), mx = pget(c, "maxValue", Val());
        // A component that lacks a bound, or has a zero one, is passed over, so it cannot replace
        // a complete range found earlier.
        if (!vove::truthy(mn) || !vove::truthy(mx)) continue;
        std::string iv;
        for (std::uint32_t cp : vove::ucase_detail::u32(vove::pystr(pget(c, "interval", Val("1 YEAR")))))
          vove::ucase_detail::map_full(iv, cp, 1);
        // MONTH is tested before HOUR, and whatever matches neither counts as a year, as does the
        // default "1 YEAR".
        const char* period = contains(iv, "MONTH") ? "month" : contains(iv, "HOUR") ? "hour" : "year";
        // The loop does not stop at the first hit: with several complete Salary components, the
        // last one stands.
        pay = Val::dict();
        roduvi_followup::upd(pay, {{"min", mn},
                                   {"max", mx},
                                   {"currency", vove::orv(pget(c, "currencyCode", Val()), Val("USD"))},
                                   {"period", Val(period)}});
      }
    Val loc = vove::orv(pget(p, "location", Val()), Val(""));
    const Val more = vove::orv(pget(p, "secondaryLocations", Val()), Val());
    if (vove::truthy(more)) {
      // Secondary entries without a location are not counted. With "Berlin" and two named others
      // the place ends in " (+2 more)"; with none it stays as it was.
      long long n = 0;
      for (const Val& m : each(more))
        if (vove::truthy(pget(m, "location", Val()))) ++n;
      if (n) loc = Val(cat("", loc) + " (+" + std::to_string(n) + " more)");
    }
    const Val wt = vove::orv(pget(p, "workplaceType", Val()), Val(""));
    // Here workplaceType alone decides, and it must equal "remote" after lowering; the place is
    // not searched for the word.
    const bool remote = lower(vove::truthy(wt) ? str_of(wt, "lower") : std::string()) == "remote";
    const Val plain = pget(p, "descriptionPlain", Val());
    const Val text = vove::truthy(plain) ? plain : Val(html_text(pget(p, "descriptionHtml", Val(""))));
    const Val id = pget(p, "id", Val()), title = pget(p, "title", Val()), url = pget(p, "jobUrl", Val());
    const Day posted = parse_day(pget(p, "publishedAt", Val()));
    if (!vove::truthy(pay)) pay = pay_from_text(text);
    out.push_back(make_job(board, id, title, loc, url, posted, text, remote, pay, Val()));
  }
  return out;
}

// Replaces the first count hits from the left. The search goes on behind each hit in the original
// text, so inserted text is never searched again. A count below one or an empty search string
// returns the text unchanged.
std::string replace_n(const std::string& text, const std::string& old, const std::string& repl, int count) {
  if (count < 1 || old.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    const size_t hit = text.find(old, pos);
    if (hit == std::string::npos) break;
    out += text.substr(pos, hit - pos) + repl;
    pos = hit + old.size();
  }
  return out + text.substr(pos);
}

// Turns a relative phrase into a day number and an optional note. With today = 20000, "Posted 30+
// Days Ago" gives day 19970 and the note "30+ days ago", while "Posted 3 Days Ago" gives 19997 and
// no note. A phrase that fits no pattern gives neither.
std::pair<Day, Val> workday_posted(const Val& posted_on, long long today) {
  const std::string t = lower(vove::truthy(posted_on) ? str_of(posted_on, "lower") : std::string());
  if (contains(t, "today")) return {today, Val()};
  if (contains(t, "yesterday")) return {today - 1, Val()};
  const vove::re::Match m = vove::re::compile(R"((\d+)(\+?)\s*days?)").search(vove::to_u32(t));
  if (!m.matched) return {std::nullopt, Val()};
  const long long n = py_int_digits(m.group(1));
  // The first test keeps the subtraction in range. Day -719162 is 1 January of year 1, the same
  // lower limit that epoch_day keeps in seconds.
  if (n > 999999999 || today - n < -719162) throw vove::PyErr("OverflowError", "date value out of range");
  return {today - n, m.group(2) == "+" ? Val(std::to_string(n) + "+ days ago") : Val()};
}

std::vector<Val> from_workday(const Val& board, const Val& data, long long today) {
  // The board must carry host and site: item throws when one is missing, even if the answer holds
  // no postings.
  const std::string base = "https://" + vove::pystr(item(board, "host")) + "/" + vove::pystr(item(board, "site"));
  std::vector<Val> out;
  for (const Val& p : each(pget(data, "jobPostings", Val::list()))) {
    const Val pv = pget(p, "externalPath", Val());
    const std::string path = vove::truthy(pv) ? str_of(pv, "rsplit") : std::string();
    const Val bullets = pget(p, "bulletFields", Val());
    Val sid;
    // The first bullet serves as the id. Without bullets it is the part of the path after the last
    // underscore, so "/job/Austin/Engineer_R123" gives "R123"; a path without an underscore is
    // used whole. A non-empty value has a first element, which makes the front calls below valid.
    if (!vove::truthy(bullets)) {
      const size_t cut = path.rfind('_');
      sid = Val(cut == std::string::npos ? path : path.substr(cut + 1));
    } else if (bullets.is_list()) {
      sid = bullets.l->front();
    } else if (bullets.is_str()) {
      sid = Val(vove::cps(bullets.s).front());
    } else {
      throw vove::PyErr("KeyError", "0");
    }
    const Val lv = pget(p, "locationsText", Val());
    std::string loc = vove::truthy(lv) ? str_of(lv, "lower") : std::string();
    const vove::re::Match pm = vove::re::compile(R"(/job/([^/]+)/)").match_at(vove::to_u32(path), 0);
    // When the list shows a mere count, the city comes from the path. "3 Locations" with
    // "/job/US-CA-San-Jose/" becomes "US, CA, San Jose (+2 more)": the first two hyphens turn into
    // commas, later ones into spaces, and the named city is taken off the count.
    if (pm.matched && vove::re::compile(R"(\d+ Locations)").match_at(vove::to_u32(loc), 0).matched) {
      const long long n = py_int_digits(vove::split_ws(loc).front());
      const std::string city = vove::replace_all(replace_n(pm.group(1), "-", ", ", 2), "-", " ");
      loc = city + " (+" + std::to_string(n - 1) + " more)";
    }
    const auto [posted, note] = workday_posted(pget(p, "postedOn", Val()), today);
    const bool remote = contains(lower(loc), "remote");
    out.push_back(make_job(board, sid, pget(p, "title", Val()), Val(loc), Val(base + path), posted, Val(""), remote,
                           Val(), note));
  }
  return out;
}

std::vector<Val> from_eightfold(const Val& board, const Val& data) {
  std::vector<Val> out;
  for (const Val& p : each(pget(data, "positions", Val::list()))) {
    Val places = pget(p, "locations", Val());
    // A single location is wrapped in a list so that the loop below handles both forms.
    if (!vove::truthy(places)) places = Val::list({vove::orv(pget(p, "location", Val()), Val(""))});
    std::vector<Val> parts;
    for (const Val& pl : each(places))
      if (vove::truthy(pl)) parts.emplace_back(vove::replace_all(str_of(pl, "replace"), ",", ", "));
    const std::string place = join_strs("; ", parts);
    const Val wv = pget(p, "work_location_option", Val());
    const std::string work = vove::truthy(wv) ? vove::pystr(wv) : std::string();
    const bool remote = work == "remote" || contains(lower(place), "remote");
    Val url = pget(p, "canonicalPositionUrl", Val());
    // The link is built from the board's host when the posting brings none, so a board without a
    // host fails only in that case.
    if (!vove::truthy(url))
      url = Val("https://" + vove::pystr(item(board, "host")) + "/careers/job/" + vove::pystr(pget(p, "id", Val())));
    const Val title = vove::orv(pget(p, "posting_name", Val()), pget(p, "name", Val()));
    // Unlike Lever's createdAt, t_create is read as seconds.
    const Day posted = epoch_day(pget(p, "t_create", Val()), false);
    out.push_back(make_job(board, pget(p, "id", Val()), title, Val(place), url, posted, Val(""), remote, Val(), Val()));
  }
  return out;
}

}  // namespace vevazizov::roduvi_scout
