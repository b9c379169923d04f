// roduvi-research/brief: a research brief about one company for a job
// candidate, joining the company's SEC filings, recent posts of its own blogs
// and its interview loop from the skill's data, with "(fill in)" lines the
// user completes from the cited sources. A source that cannot be read becomes
// a note of the brief; the brief is still written.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_research {

using vove::Val;

namespace {

// The quotes are part of the text, so the example can be pasted into a shell as a single argument.
const char* const EXAMPLE_IDENTITY = "\"Your Name you@example.com\"";

// Each code point is lowered on its own, with no neighbours passed along. find treats both sides
// of its comparison this way, so they stay comparable.
std::string lower_cps(const std::string& text) {
  std::string out;
  for (std::uint32_t c : vove::ucase_detail::u32(text)) vove::ucase_detail::lower_at(out, {c}, 0);
  return out;
}

// A note with a missing or non-text kind is not official, so loop_lines labels it as
// community-reported: doubt falls on the cautious side.
bool official(const Val& note) {
  const Val kind = pget(note, "kind", Val());
  return kind.is_str() && kind.s == "official";
}

// A copy of the dict without one key, order kept.
Val without(const Val& dict, const std::string& key) {
  Val out = Val::dict();
  for (const auto& [k, v] : dict.d->items)
    if (k != key) out.d->set(k, v);
  return out;
}

// One definition serves both the compiled expression and culture_pattern, so the two cannot drift
// apart.
constexpr const char* CULTURE_RE = "culture|principles|how we hire|hiring process";

const vove::re::Regex& culture_re() {
  // Compiled on the first call and then reused. The object is deliberately never destroyed, so no
  // code that runs at exit can meet a dead regex.
  static const auto& rx = *new vove::re::Regex(CULTURE_RE, vove::re::ASCII | vove::re::IGNORECASE);
  return rx;
}

std::string json_text(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = true;
  return vove::dumps(v, o) + "\n";
}

std::string joined(const std::vector<std::string>& lines) { return vove::join(lines, "\n"); }

// An empty result from the load becomes an empty dict, so callers can look keys up without a null
// check.
Val loops_file(const Val& a) { return vove::orv(load_json(vove::S(a, "loops"), Val()), Val::dict()); }

}  // namespace

const char* culture_pattern() { return CULTURE_RE; }

// Compares whole names without regard to case and returns the first match under the mapping's own
// spelling: "acme" finds "Acme" and brings back "Acme". Without a match the name comes back as it
// was given, with a null value, so callers test the second half of the pair.
std::pair<Val, Val> find(const Val& mapping, const Val& company) {
  const Val m = vove::orv(mapping, Val::dict());
  if (!m.is_dict()) throw vove::PyErr("AttributeError", "'" + type_of(m) + "' object has no attribute 'items'");
  const std::string key = vove::truthy(company) ? lower_cps(must_str(company, "lower")) : std::string();
  for (const auto& [k, v] : m.d->items)
    if (lower_cps(k) == key) return {Val(k), v};
  return {company, Val()};
}

// Collects what the brief is made from: the company's entry in companies.json, the changes the
// options make to it, then the filings and posts asked for. A source that fails leaves a line in
// notes, while bad input such as an entry of the wrong type still throws.
Gathered gather(const Val& a, bool want_sec, bool want_feeds) {
  Gathered g;
  const Val companies = vove::orv(load_json(vove::S(a, "companies"), Val()), Val::dict());
  const Val mapping = pget(companies, "companies", Val::dict());
  auto [company, found] = find(mapping, vove::get(a, "company"));
  g.company = company;
  const Val e = vove::orv(found, Val::dict());
  if (!e.is_dict()) throw vove::PyErr("TypeError", "'" + type_of(e) + "' object is not iterable");
  // The options are written into this new dict, so the entry inside the loaded mapping keeps its
  // own keys.
  Val entry = Val::dict();
  for (const auto& [k, v] : e.d->items) entry.d->set(k, v);
  // A ticker from the command line makes the stored cik doubtful, as that number may belong to
  // another company, so it is removed. The --cik option is applied after this step; in the other
  // order a cik given together with a ticker would be lost.
  if (const Val t = vove::get(a, "ticker"); vove::truthy(t)) {
    entry.d->set("ticker", t);
    entry = without(entry, "cik");
  }
  if (const Val c = vove::get(a, "cik"); vove::truthy(c)) entry.d->set("cik", c);
  Val feeds = Val::list(vove::iter(pget(entry, "feeds", Val::list())));
  std::int64_t n = 0;
  for (const Val& url : vove::iter(vove::orv(vove::get(a, "feed"), Val::list()))) {
    const std::string u = vove::pystr(url);
    // Cutting a URL at its slashes gives the scheme, an empty piece and then the host, so piece 2
    // serves as the feed's name. The "//" test ensures there are at least two slashes and
    // therefore a piece 2.
    const std::string name = u.find("//") != std::string::npos ? vove::split(u, "/")[2] : u;
    // Extra feeds are numbered in the order given: extra-1, extra-2 and so on.
    feeds.l->push_back(vove::obj({{"id", Val("extra-" + std::to_string(++n))}, {"name", Val(name)}, {"url", url}}));
  }
  // Stored back so that build, which reads the feeds from the entry, lists the extra ones among
  // the sources as well.
  entry.d->set("feeds", feeds);
  const Val today_v = vove::get(a, "today");
  g.today = vove::truthy(today_v) ? parse_day(today_v) : Day(today_days_local());
  const Val profile = vove::get(a, "profile");
  const Val ua = sec_user_agent_v(vove::get(a, "user_agent"),
                                  vove::truthy(profile) ? vove::pystr(profile) : std::string("roduvi/profile.json"));
  Fetcher fetcher;
  if (vove::truthy(ua)) fetcher.user_agent = ua.s;
  if (vove::truthy(vove::get(a, "offline"))) fetcher.offline_dir = vove::S(a, "offline");
  fetcher.min_gap = 0.2;
  const std::int64_t days = vove::to_int(vove::get(a, "days"));
  if (want_sec) {
    const Val cik = pget(entry, "cik", Val());
    const Val ticker = pget(entry, "ticker", Val());
    // Three outcomes: with neither cik nor ticker there is nothing to look up; with no identity
    // the request is not made, unless an offline directory is set; otherwise the filings are
    // fetched. The first two leave a note and g.sec stays unset.
    if (!vove::truthy(cik) && !vove::truthy(ticker)) {
      g.notes.push_back(vove::pystr(g.company) +
                        " is not in companies.json and no --ticker was given: no SEC filings (private companies do "
                        "not file)");
    } else if (!fetcher.user_agent && !fetcher.offline_dir) {
      g.notes.push_back(std::string("SEC filings skipped: pass --user-agent ") + EXAMPLE_IDENTITY +
                        ", set SEC_USER_AGENT, or add sec_user_agent to roduvi/profile.json (SEC asks every script "
                        "to identify itself)");
    } else {
      try {
        g.sec = fetch_sec(fetcher, cik, ticker, g.today, days);
      } catch (const BriefError& err) {
        g.notes.push_back(std::string("SEC: ") + err.what());
      } catch (const vove::PyErr& err) {
        // Just the errors that source_error recognises become a note. Others are thrown on, so a
        // mistake in the program does not pass for an unreachable site.
        if (!source_error(err)) throw;
        g.notes.push_back(std::string("SEC: ") + err.what());
      }
    }
  }
  // Posts look back 60 days at most: the default of 180 becomes 60, and a --days of 30 stays 30.
  if (want_feeds) g.posts = fetch_feeds(fetcher, *feeds.l, g.today, std::min<std::int64_t>(days, 60), g.notes, 5);
  g.entry = entry;
  return g;
}

// Goes over the notes twice, so official ones come first with their source and the rest follow
// with a warning label. Within each group the order of the data is kept. Without a loop the answer
// is one line that tells the user where to look.
std::vector<std::string> loop_lines(const Val& loop) {
  if (!vove::truthy(loop))
    return {"(fill in) No bundled loop for this company. Read its own careers and interview-prep pages and ask the "
            "recruiter. Mark anything from candidate reports as community-reported."};
  std::vector<std::string> lines;
  const Val summary = pget(loop, "reel_summary", Val());
  if (vove::truthy(summary)) lines.push_back("In one line (community summary): " + vove::pystr(summary));
  const std::vector<Val> notes = vove::iter(pget(loop, "notes", Val::list()));
  for (const Val& n : notes)
    if (official(n))
      lines.push_back("- " + vove::pystr(item(n, "text")) + " [source: " + vove::pystr(item(n, "source")) + "]");
  for (const Val& n : notes)
    if (!official(n))
      lines.push_back("- Community-reported, not confirmed by the company: " + vove::pystr(item(n, "text")));
  return lines;
}

// Turns the filings into bullet lines, leaving out the reports that are absent. With no filings it
// gives one line, whose advice depends on the entry: a known cik means the company does file and
// an identity is probably what was missing, otherwise it is treated as private.
std::vector<std::string> business_lines(const Val& sec, const Val& company) {
  if (!vove::truthy(sec)) {
    const Val c = vove::orv(company, Val::dict());
    return {std::string("(fill in) No SEC filings in this brief. ") +
            (vove::truthy(pget(c, "cik", Val()))
                 ? "Set an SEC User-Agent and run it again for the 10-K."
                 : "Private companies do not file with the SEC: use the company's own about, press and blog pages.")};
  }
  // Up to two tickers are shown but just the first exchange, so the line reads like "(AAA, BBB on
  // X)" if the tickers are joined by commas.
  const std::string tickers = join_strs(head(item(sec, "tickers"), 2));
  const Val exchanges = item(sec, "exchanges");
  std::string exchange;
  if (vove::truthy(exchanges)) {
    const std::vector<Val> first = head(exchanges, 1);
    exchange = first.empty() ? std::string() : vove::pystr(first[0]);
  }
  const Val ind = item(sec, "industry");
  // Closing dots are cut because the sentence adds its own: an industry of "Services." would
  // otherwise print as "Services..".
  std::string industry = vove::truthy(ind) ? must_str(ind, "rstrip") : std::string("n/a");
  while (!industry.empty() && industry.back() == '.') industry.pop_back();
  const Val hq = item(sec, "hq");
  const Val fye = item(sec, "fiscal_year_end");
  std::string line = "- " + vove::pystr(item(sec, "name"));
  // Without tickers the whole bracket is left out, the exchange included.
  if (!tickers.empty()) line += " (" + tickers + " on " + exchange + ")";
  line += ". Industry code: " + industry;
  line += ". Headquarters on file with the SEC: " + (vove::truthy(hq) ? vove::pystr(hq) : std::string("n/a"));
  line += ". Fiscal year ends " + (vove::truthy(fye) ? vove::pystr(fye) : std::string("n/a")) + ".";
  std::vector<std::string> lines = {line};
  auto text = [](const Val& rec, const char* key) { return vove::pystr(item(rec, key)); };
  if (const Val an = item(sec, "annual"); vove::truthy(an)) {
    // Separate variables fix the order in which the keys are read; within one long chain of + the
    // compiler may choose it.
    const std::string form = text(an, "form"), period = text(an, "period"), filed = text(an, "filed"),
                      url = text(an, "url");
    lines.push_back("- Annual report: " + form + " for the year ended " + period + ", filed " + filed + ": " + url +
                    ". Item 1 (Business) says what the company does and how it makes money; Item 1A lists its "
                    "risks.");
  }
  if (const Val q = item(sec, "quarterly"); vove::truthy(q)) {
    const std::string period = text(q, "period"), filed = text(q, "filed"), url = text(q, "url");
    lines.push_back("- Latest quarter: 10-Q for the period ended " + period + ", filed " + filed + ": " + url);
  }
  if (const Val p = item(sec, "proxy"); vove::truthy(p)) {
    const std::string filed = text(p, "filed"), url = text(p, "url");
    lines.push_back("- Leadership and pay: proxy statement (DEF 14A) filed " + filed + ": " + url);
  }
  lines.push_back("- (fill in) Two or three lines in your own words from Item 1, including the segment this team sits in.");
  return lines;
}

// Lists filings first and posts after them, then ends with a line for the user to fill in. That
// closing line is added in all cases, and cmd_sec relies on it being the last.
std::vector<std::string> news_lines(const Val& sec, const std::vector<Post>& posts, std::int64_t days) {
  std::vector<std::string> lines;
  if (vove::truthy(sec)) {
    const std::vector<Val> events = vove::iter(item(sec, "events"));
    // Points at the first event that has item 2.02, the one for results, so it counts on the
    // events coming newest first. It points into the events vector, which must not change while it
    // is in use.
    const Val* latest = nullptr;
    for (const Val& e : events) {
      for (const Val& code : vove::iter(pget(e, "items", Val::list())))
        if (code.is_str() && code.s == "2.02") latest = &e;
      if (latest) break;
    }
    // Eight events are listed at most, but the search above covered them all, so the results line
    // can name a filing that is not in the list.
    for (size_t i = 0; i < events.size() && i < 8; ++i) {
      const Val& e = events[i];
      const std::string filed = vove::pystr(item(e, "filed")), form = vove::pystr(item(e, "form")),
                        about = vove::pystr(item(e, "about")), url = vove::pystr(item(e, "url"));
      lines.push_back("- " + filed + " " + form + ": " + about + " " + url);
    }
    if (latest)
      lines.push_back("- Latest results: the 8-K of " + vove::pystr(item(*latest, "filed")) +
                      " (item 2.02) carries the press release as an exhibit. Quote revenue and growth from it, never "
                      "from memory.");
    // Filings without recent events still produce a line. So the "Nothing fetched" line below
    // appears just when there are neither filings nor posts.
    if (events.empty()) lines.push_back("- No 8-K filings in the last " + std::to_string(days) + " days.");
  }
  for (size_t i = 0; i < posts.size() && i < 10; ++i) {
    const Post& p = posts[i];
    lines.push_back("- " + (p.day ? vove::date_iso(*p.day) : std::string("undated")) + " " + vove::pystr(p.feed) +
                    ": " + p.title + " " + p.link);
  }
  if (lines.empty()) lines.push_back("(fill in) Nothing fetched. Check the company's newsroom and blog.");
  lines.push_back("- (fill in) What this news means for the team you'd join, in one line.");
  return lines;
}

// Fills the template. The parts are worked out first, sources and culture from the entry and the
// prep pages, the rest by the three line builders, and are then put in place of the named markers.
// Missing facts become "(fill in)" text, so the brief has no silent gaps.
std::string build(const Val& name, const Val& role, const Val& team, Day today, const Val& entry, const Val& loop,
                  const Val& sec, const std::vector<Post>& posts, const std::vector<std::string>& notes,
                  std::int64_t days, const Val& candidate) {
  std::string text = vove::read_text(vevazizov::skill_file("brief.template.md"), false, false);
  const Val company = vove::orv(entry, Val::dict());
  const Val loopd = vove::orv(loop, Val::dict());
  auto t = [](const Val& v) { return vove::pystr(v); };
  std::vector<std::string> sources;
  if (vove::truthy(sec))
    sources.push_back("- SEC EDGAR filings for " + t(item(sec, "name")) + ": " + t(item(sec, "edgar")));
  for (const Val& f : vove::iter(pget(company, "feeds", Val::list())))
    sources.push_back("- " + t(item(f, "name")) + " (feed): " + t(item(f, "url")));
  if (vove::truthy(pget(company, "careers", Val()))) sources.push_back("- Careers site: " + t(item(company, "careers")));
  if (vove::truthy(pget(company, "investors", Val())))
    sources.push_back("- Investor relations: " + t(item(company, "investors")));
  const std::vector<Val> pages = vove::iter(pget(loopd, "prep_pages", Val::list()));
  for (const Val& p : pages) sources.push_back("- " + t(item(p, "title")) + ": " + t(item(p, "url")));
  std::vector<std::string> culture;
  for (const Val& p : pages) {
    const std::string title = must_str(item(p, "title"), "search");
    // A prep page whose title matches the pattern anywhere, in either case, is also listed under
    // culture: "How We Hire" matches "how we hire". It stays among the sources too.
    if (culture_re().search(vove::ucase_detail::u32(roduvi_interview::shadow(title, true))).matched)
      culture.push_back("- Read the company's own words: " + t(item(p, "title")) + " (" + t(item(p, "url")) + ")");
  }
  culture.push_back(
      "- (fill in) What the company says it values, from its own pages, and what employees say in public talks or "
      "posts (label those as personal views).");
  const std::vector<std::string> team_lines = {
      vove::truthy(team) ? "- Team named in the posting: " + t(team) : std::string("- (fill in) The team, from the posting."),
      "- (fill in) What the team builds, its stack and its recent launches, from the posting, the team's engineering "
      "blog posts and public talks.",
      "- (fill in) The hiring manager, if public: /roduvi-connector researches them from public professional sources "
      "only."};
  // Must come before the table below, which dereferences today. An unset day is reported as the
  // AttributeError Python would give.
  if (!today) throw vove::PyErr("AttributeError", "'NoneType' object has no attribute 'isoformat'");
  // The for_line value carries its own leading space, so the template can place its marker right
  // after a word, and a brief with no candidate gets no stray blank.
  const std::vector<std::pair<const char*, std::string>> values = {
      {"company", t(name)},
      {"role", vove::truthy(role) ? t(role) : std::string("(fill in)")},
      {"team", vove::truthy(team) ? t(team) : std::string("the team")},
      {"today", vove::date_iso(*today)},
      {"for_line", vove::truthy(candidate) ? " for " + t(candidate) : std::string()},
      {"business", joined(business_lines(sec, entry))},
      {"news", joined(news_lines(sec, posts, days))},
      {"culture", joined(culture)},
      {"team_section", joined(team_lines)},
      {"loop", joined(loop_lines(loop))},
      {"sources", sources.empty() ? std::string("(fill in)") : joined(sources)},
  };
  for (const auto& [key, value] : values) text = vove::replace_all(text, "{{" + std::string(key) + "}}", value);
  // Added after the markers are filled, so the template needs no place for the notes, and a run
  // without any has no empty section.
  if (!notes.empty()) text += "\n## Notes from the build\n\n- " + vove::join(notes, "\n- ") + "\n";
  return text;
}

namespace {

// Prints the loop and returns 1 when there is none, so a script can tell. The text output still
// shows the advice line in that case, and the JSON has a null loop.
int cmd_loop(const Val& a, const Val& loops) {
  const auto [name, loop] = find(loops, vove::get(a, "company"));
  if (vove::B(a, "json")) {
    vove::out(json_text(vove::obj({{"company", name}, {"loop", loop}})));
  } else {
    // The verified mark sits at the top level of the loops file, beside the companies, while loops
    // holds just the companies part; hence the second read of the file.
    vove::print(vove::control_escape(vove::pystr(name) + " interview loop (verified " +
                                     vove::pystr(pget(loops_file(a), "verified", Val())) + ")"));
    vove::print(vove::control_escape_text(joined(loop_lines(loop))));
  }
  return vove::truthy(loop) ? 0 : 1;
}

// Filings alone, with no feeds fetched. The posts argument of news_lines is therefore empty, and
// the exit code is 1 when no filings were obtained.
int cmd_sec(const Val& a, std::int64_t days) {
  const Gathered g = gather(a, true, false);
  if (vove::B(a, "json")) {
    vove::out(json_text(vove::obj({{"sec", g.sec}, {"notes", vove::strlist(g.notes)}})));
  } else {
    std::vector<std::string> lines = business_lines(g.sec, g.entry);
    std::vector<std::string> news = news_lines(g.sec, {}, days);
    // Leaves out the last line, the prompt about what the news means for the team, which belongs
    // to a written brief. Taking one from the end is valid because news_lines never returns an
    // empty list; a change to its ending must be matched here.
    lines.insert(lines.end(), news.begin(), news.end() - 1);
    // Filings and feeds are other sites' words: printed with their control
    // bytes escaped.
    vove::print(vove::control_escape_text(joined(lines)));
    for (const std::string& n : g.notes) vove::print(vove::control_escape("note: " + n));
  }
  return vove::truthy(g.sec) ? 0 : 1;
}

int cmd_feeds(const Val& a) {
  const Gathered g = gather(a, false, true);
  if (vove::B(a, "json")) {
    Val posts = Val::list();
    for (const Post& p : g.posts)
      posts.l->push_back(vove::obj({{"title", Val(p.title)},
                                    {"link", Val(p.link)},
                                    {"date", p.day ? Val(vove::date_iso(*p.day)) : Val()},
                                    {"feed", p.feed}}));
    vove::out(json_text(vove::obj({{"posts", posts}, {"notes", vove::strlist(g.notes)}})));
  } else {
    // The date is padded to 10 columns and followed by 2 spaces, so the 12 blanks on the second
    // line put the link under the feed name. Names are cut to 24 code points before they are
    // escaped, so no escape sequence is cut in half.
    for (const Post& p : g.posts)
      vove::out(vove::ljust(p.day ? vove::date_iso(*p.day) : std::string("undated"), 10) + "  " +
                vove::ljust(vove::control_escape(vove::cpslice(vove::pystr(p.feed), 0, 24)), 24) + " " +
                vove::control_escape(p.title) + "\n" + std::string(12, ' ') + vove::control_escape(p.link) + "\n");
    for (const std::string& n : g.notes) vove::print(vove::control_escape("note: " + n));
    if (g.posts.empty()) vove::print("No posts in the window.");
  }
  // An empty window counts as failure for the exit code, in JSON mode as well.
  return g.posts.empty() ? 1 : 0;
}

// Gathers both kinds of source, builds the text, and then either prints it or writes it to a file.
// Returns 0 on success and 3 when an existing brief is left alone.
int cmd_build(const Val& a, const Val& loops, std::int64_t days) {
  const Gathered g = gather(a, true, true);
  const Val loop = find(loops, vove::get(a, "company")).second;
  Val candidate = vove::get(a, "candidate");
  // The profile is read just when --candidate is missing or empty. If it has no name either, the
  // brief leaves the name out.
  if (!vove::truthy(candidate))
    candidate = pget(vove::orv(load_json(vove::S(a, "profile"), Val()), Val::dict()), "name", Val());
  const std::string text = build(g.company, vove::get(a, "role"), vove::get(a, "team"), g.today, g.entry, loop, g.sec,
                                 g.posts, g.notes, days, candidate);
  // Ends before the file checks, so it works beside an existing brief and creates nothing. Control
  // bytes are escaped for the terminal here, while the file gets the text as built.
  if (vove::B(a, "stdout")) {
    vove::out(vove::control_escape_text(text));
    return 0;
  }
  // The default name comes from the spelling found in companies.json, so "acme" and "Acme" lead to
  // the same file when the company is listed there.
  const std::string path = vove::B(a, "out") ? vove::S(a, "out")
                                             : vove::path_join(vove::path_join("roduvi", "companies"),
                                                               slug(vove::pystr(g.company)) + ".md");
  if (vove::exists(path) && !vove::B(a, "force")) {
    vove::eprint("brief: " + vove::control_escape(path) +
                 " already exists (it may hold your edits). Use --stdout to compare or --force to rebuild it.");
    return 3;
  }
  // A bare file name has no directory part, and then there is nothing to create.
  const std::string dir = vove::dirname(path);
  if (!dir.empty()) vove::makedirs(dir);
  // Through a temporary file and a rename: a rebuild that fails half-way
  // leaves the old brief, with the user's edits, as it was.
  vove::write_replace(path, text);
  std::int64_t filings = 0;
  if (vove::truthy(g.sec)) {
    // Counts the annual report as 1 and adds the events: a report and 4 events print as 5 filings.
    // The quarterly report and the proxy statement are not in the number.
    filings = (vove::truthy(item(g.sec, "annual")) ? 1 : 0) +
              static_cast<std::int64_t>(vove::iter(item(g.sec, "events")).size());
  }
  const size_t loop_notes = vove::iter(pget(vove::orv(loop, Val::dict()), "notes", Val::list())).size();
  vove::print("Wrote " + vove::control_escape(path) + ": " + std::to_string(filings) + " filings, " + std::to_string(g.posts.size()) +
              " blog posts, " + std::to_string(loop_notes) + " loop notes. Fill the (fill in) lines from the sources.");
  for (const std::string& n : g.notes) vove::print(vove::control_escape("note: " + n));
  return 0;
}

}  // namespace

// Sets up four subcommands that share a set of options, reads the loops and hands over to the
// matching function, whose result is the exit code.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "brief";
  p.description = "Company research brief: SEC filings, company blogs and interview loops.";
  p.has_subcommand = true;
  // Left optional so that a call with no subcommand reaches the code below, which prints the help
  // and returns 2, instead of stopping inside the parser.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  // Adds the options the subcommands share. With sources false it stops before those for filings
  // and feeds, which loop has no use for because it reads bundled data.
  auto common = [](vove::Parser& s, bool sources) {
    vove::Arg& company = s.opt({"--company"});
    company.required = company.required_set = true;
    s.opt({"--companies"}).def(Val(vevazizov::skill_file("companies.json")));
    s.opt({"--loops"}).def(Val(vevazizov::skill_file("loops.json")));
    s.opt({"--today"}).help = "YYYY-MM-DD (default: today)";
    vove::Arg& days = s.opt({"--days"});
    days.type = "int";
    days.def(180);
    days.help = "look back this many days for 8-Ks (posts: up to 60)";
    vove::Arg& off = s.opt({"--offline"});
    off.metavar = "DIR";
    off.metavar_set = true;
    s.opt({"--json"}).store_true();
    if (!sources) return;
    s.opt({"--ticker"});
    s.opt({"--cik"});
    vove::Arg& feed = s.opt({"--feed"});
    // The option can be repeated, and each URL joins the list. The empty default gives gather a
    // list to walk when none is given.
    feed.action = "append";
    feed.def(Val::list());
    feed.help = "extra RSS/Atom feed URL";
    s.opt({"--user-agent"}).help = std::string("SEC User-Agent: ") + EXAMPLE_IDENTITY;
    s.opt({"--profile"}).def("roduvi/profile.json");
  };
  // Returns the new subparser so the caller can add options of its own; build is the one that
  // does.
  auto sub = [&](const char* name, const char* help, bool sources) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    common(s, sources);
    return s;
  };
  {
    // The block limits b to the options of build, so the reference is gone before further
    // subcommands are added to the parser.
    vove::Parser& b = sub("build", "write roduvi/companies/<company>.md", true);
    b.opt({"--role"});
    b.opt({"--team"});
    b.opt({"--candidate"}).help = "name on the brief (default: profile name)";
    b.opt({"--out"}).help = "default: roduvi/companies/<company>.md";
    b.opt({"--stdout"}).store_true().help = "print instead of writing";
    b.opt({"--force"}).store_true().help = "overwrite an existing brief";
  }
  sub("loop", "the interview loop with sources", false);
  sub("sec", "SEC facts and filings only", true);
  sub("feeds", "recent posts from the company's own blogs", true);
  const Val a = vove::parse_args(p, args);
  const std::string cmd = vove::S(a, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "brief")));
    return 2;
  }
  const std::int64_t days = vove::to_int(vove::get(a, "days"));
  const Val loops = pget(loops_file(a), "companies", Val::dict());
  if (cmd == "loop") return cmd_loop(a, loops);
  if (cmd == "sec") return cmd_sec(a, days);
  if (cmd == "feeds") return cmd_feeds(a);
  // Reached for build, the one name left after the three tests above.
  return cmd_build(a, loops, days);
}

}  // namespace vevazizov::roduvi_research

// Stands outside the namespace, so main is given by its full name.
VEVAZIZOV_REG(reg_research_brief, "roduvi-research/brief", vevazizov::roduvi_research::main);
