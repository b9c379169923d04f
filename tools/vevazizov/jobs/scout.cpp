// roduvi-scout/jobs: the command line, the search run with its jobs file and
// report, adding listings to the pipeline, and the boards and check listings.
#include <algorithm>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using roduvi_followup::peq;
using vove::Val;

// Runs the jobs command: main parses the arguments and hands over to one flow function per
// subcommand, whose return value is the exit code. A search loads the profile, chooses the boards,
// then fetches, filters, scores, sorts and trims their listings before saving them as JSON and
// printing a report. A later pick reads that saved file and turns the asked ids into roles of the
// pipeline, so a search has to come first. Listings travel as dict values that gain a score and a
// why on the way.
Result search(Fetcher& fetcher, const std::vector<Val>& boards, const Val& profile, Day today, const Opts& opts,
              std::vector<Val>& notes) {
  // Titles given on the command line win over the profile's target_roles; with neither, an empty
  // list stands in so that the calls below still get a list.
  Val titles = opts.titles;
  if (!vove::truthy(titles)) titles = vove::truthy(pget(profile, "target_roles", Val())) ? pget(profile, "target_roles", Val()) : Val::list();
  // The scorer reads its wishes from a profile-shaped dict, so the command-line titles and places
  // are laid over a fresh dict filled from the profile. Setting them on profile itself would
  // change the caller's value. The profile must be a dict here, which search_flow checks before
  // the call.
  Val prefs = Val::dict();
  for (const auto& kv : profile.d->items) prefs.d->set(kv.first, kv.second);
  prefs.d->set("target_roles", titles);
  if (vove::truthy(opts.places)) prefs.d->set("locations", opts.places);
  Result r;
  std::vector<Val> kept;
  for (const Val& board : boards) {
    const std::vector<Val> jobs =
        fetch_board(fetcher, board, today, titles, opts.details, notes, pget(profile, "exclude_titles", Val()));
    // Counted before any filter, so the report can show how many listings were read against how
    // many matched.
    r.scanned += static_cast<long long>(jobs.size());
    for (const Val& job : jobs) {
      const std::string title = str_of(item(job, "title"), "lower");
      // A title needs at least 15 points to stay. With any_title this gate is skipped, but the
      // excluded titles on the next line still apply.
      if (!opts.any_title && title_points(title, titles).first < 15) continue;
      if (vove::truthy(excluded(title, pget(profile, "exclude_titles", Val())))) continue;
      const bool remote = vove::truthy(pget(job, "remote", Val()));
      if (opts.remote && !remote) continue;
      // A remote listing passes whatever places were asked for; any other must match one of them.
      // A listing without a location is matched as empty text.
      if (vove::truthy(opts.places) && !remote &&
          !vove::truthy(place_match(vove::pystr(pget(job, "location", Val(""))), opts.places)))
        continue;
      // The age filter drops a listing only when its posted date can be read; an undated one
      // stays. With days at 7, a listing 7 days old is kept and one 8 days old is dropped. The
      // run's own day is needed only once there is a date to compare.
      if (opts.days) {
        const Day d = parse_day(pget(job, "posted", Val()));
        if (d) {
          if (!today)
            throw vove::PyErr("TypeError", "unsupported operand type(s) for -: 'NoneType' and 'datetime.date'");
          if (*today - *d > *opts.days) continue;
        }
      }
      // Scoring comes after the cheaper filters and uses prefs, so the titles and places of this
      // run count rather than those stored in the profile.
      const Score sc = score(job, prefs, today);
      if (sc.total < opts.min_score) continue;
      // The scorer's reasons and its notes are joined into one text, reasons first, with each note
      // marked as such. It is what the report prints under the listing and what pick copies into
      // the role's notes.
      std::vector<Val> parts = sc.why;
      for (const Val& n : sc.notes) parts.emplace_back("note: " + vove::pystr(n));
      job.d->set("score", Val(sc.total));
      job.d->set("why", Val(join_strs("; ", parts)));
      kept.push_back(job);
    }
  }
  // Company, title and location are compared in lower case, both for the order and for spotting
  // duplicates.
  auto key = [](const Val& j, const char* k) { return lower(str_of(item(j, k), "lower")); };
  // Best score first, then company and title in alphabetical order. The sort is stable, so
  // listings equal on all three stay in the order in which the boards were read.
  std::stable_sort(kept.begin(), kept.end(), [&](const Val& a, const Val& b) {
    const long long sa = vove::to_int(item(a, "score")), sb = vove::to_int(item(b, "score"));
    if (sa != sb) return sa > sb;
    const std::string ca = key(a, "company"), cb = key(b, "company");
    if (ca != cb) return ca < cb;
    return key(a, "title") < key(b, "title");
  });
  // Duplicates are removed after the sort, so the copy that stays is the best scored one: of two
  // equal listings with 80 and 74 points, the one with 80 is kept.
  std::vector<std::string> seen;
  std::vector<Val> distinct;
  for (const Val& j : kept) {
    // The zero byte between the parts keeps different listings from running together: without it,
    // "ab" with "c" would give the same key as "a" with "bc".
    const std::string k = key(j, "company") + std::string(1, '\0') + key(j, "title") + std::string(1, '\0') + key(j, "location");
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) continue;
    seen.push_back(k);
    distinct.push_back(j);
  }
  // Taken before the limit, so matched can be larger than the number of jobs returned.
  r.matched = static_cast<long long>(distinct.size());
  const long long n = r.matched;
  // A negative limit drops that many from the end, as a Python slice does. With 12 listings, a
  // limit of 25 keeps 12, a limit of -5 keeps 7 and a limit of -20 keeps none.
  const long long keep = opts.limit >= 0 ? std::min(opts.limit, n) : std::max(0LL, n + opts.limit);
  distinct.resize(static_cast<size_t>(keep));
  r.jobs = std::move(distinct);
  return r;
}

// Builds the text report in a fixed order: the summary, three lines per listing, the manual
// boards, the notes, and the closing remarks. The jobs are passed apart from the result, of which
// only the two counts are used.
std::string render(const Result& result, long long boards, const std::vector<Val>& jobs,
                   const std::vector<Val>& manual, const std::vector<Val>& notes, long long today,
                   const std::string& out) {
  std::vector<std::string> lines;
  lines.push_back("Scanned " + vove::commas(std::to_string(result.scanned)) + " listings on " + std::to_string(boards) +
                  " board" + (boards == 1 ? "" : "s") + " on " + vove::date_iso(today) + ": " +
                  std::to_string(result.matched) + " match your titles and filters.");
  long long rank = 1;
  for (const Val& j : jobs) {
    char head[64];
    // The rank takes two columns and the score three, so rank 1 with score 72 gives a head nine
    // characters wide. The two lines below each listing are indented by the same nine spaces to
    // line up with the company.
    std::snprintf(head, sizeof head, "%2lld. %3lld  ", rank++, static_cast<long long>(vove::to_int(item(j, "score"))));
    const Val note = pget(j, "posted_note", Val()), posted = pget(j, "posted", Val());
    // The board's own wording of the date is preferred, then the posted date, then a fixed phrase
    // when both are missing or empty.
    const std::string when = vove::truthy(note) ? vove::pystr(note) : vove::truthy(posted) ? vove::pystr(posted) : "date unknown";
    lines.push_back(head + vove::pystr(item(j, "company")) + ", " + vove::pystr(item(j, "title")) + "  (" +
                    vove::pystr(item(j, "location")) + ")  " + when);
    lines.push_back("         " + vove::pystr(item(j, "why")));
    lines.push_back("         " + vove::pystr(item(j, "url")) + "   id: " + vove::pystr(item(j, "id")));
  }
  if (jobs.empty()) lines.push_back("No listing passed the filters. Widen --title, --location or --days, or add boards.");
  for (const Val& m : manual)
    lines.push_back("Manual: " + vove::pystr(item(m, "company")) + ". " + vove::pystr(pget(m, "why_manual", Val(""))) +
                    " " + vove::pystr(pget(m, "route", Val(""))) + " " + vove::pystr(pget(m, "careers", Val(""))));
  for (const Val& n : notes) lines.push_back("note: " + vove::pystr(n));
  if (!out.empty()) lines.push_back("Saved to " + out + ". Add the ones you want to the pipeline: jobs pick <id> ...");
  lines.push_back("Fit scores rank listings against your profile; they are not a prediction of an offer.");
  // Every listing's words are the job board's: each line is printed with its
  // control bytes escaped.
  for (std::string& line : lines) line = vove::control_escape(line);
  // Joining comes after the escaping, so the line breaks put in here stay real while those inside
  // a board's text were already dealt with.
  return vove::join(lines, "\n") + "\n";
}

// Holds the same three lists that pick fills in when a loaded pipeline lacks them.
Val empty_pipeline() {
  Val p = Val::dict();
  roduvi_followup::upd(p, {{"roles", Val::list()}, {"contacts", Val::list()}, {"threads", Val::list()}});
  return p;
}

// Returns the ids that were added and a message for each one skipped, and changes the pipeline in
// memory; saving is left to the caller. An exception on the way therefore leaves the file as it
// was.
std::pair<std::vector<Val>, std::vector<Val>> pick(const Val& jobs, const Val& ids, Val& pipeline, Day today) {
  if (!pipeline.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(pipeline) + "' object has no attribute 'setdefault'");
  for (const char* k : {"roles", "contacts", "threads"})
    if (!pipeline.d->has(k)) pipeline.d->set(k, Val::list());
  // A list of pairs searched with peq plays the part of a Python dict. When two records share an
  // id, the later record takes over the earlier one's place.
  std::vector<std::pair<Val, Val>> index;
  for (const Val& rec : each(pget(jobs, "jobs", Val::list()))) {
    const Val id = item(rec, "id");
    need_hash(id);
    bool replaced = false;
    for (auto& kv : index)
      if (peq(kv.first, id)) kv.second = rec, replaced = true;
    if (!replaced) index.emplace_back(id, rec);
  }
  Val roles = *pipeline.d->get("roles");
  std::vector<Val> tracked, urls;
  for (const Val& role : each(roles)) {
    const Val id = pget(role, "id", Val());
    need_hash(id);
    tracked.push_back(id);
  }
  for (const Val& role : each(roles)) {
    const Val url = pget(role, "url", Val());
    // Roles without a link are left out, so an empty url in a listing cannot match them and count
    // as a duplicate.
    if (!vove::truthy(url)) continue;
    need_hash(url);
    urls.push_back(url);
  }
  auto in = [](const std::vector<Val>& v, const Val& x) {
    for (const Val& y : v)
      if (peq(x, y)) return true;
    return false;
  };
  std::vector<Val> added, skipped;
  for (const Val& asked : each(ids)) {
    Val rec;
    for (const auto& kv : index)
      if (peq(kv.first, asked)) rec = kv.second;
    // An id that was not found and an id whose record is empty are reported alike.
    if (!vove::truthy(rec)) {
      skipped.emplace_back(vove::pystr(asked) + ": not in jobs.json");
      continue;
    }
    const Val id = item(rec, "id");
    // A listing is a duplicate when its id or its url is already tracked. The url check catches a
    // role that was entered under another id.
    bool dup = in(tracked, id);
    if (!dup) {
      const Val url = item(rec, "url");
      need_hash(url);
      dup = in(urls, url);
    }
    if (dup) {
      skipped.emplace_back(vove::pystr(asked) + ": already in the pipeline");
      continue;
    }
    Val role = Val::dict();
    role.d->set("id", id);
    role.d->set("company", item(rec, "company"));
    role.d->set("title", item(rec, "title"));
    role.d->set("url", item(rec, "url"));
    role.d->set("stage", Val("saved"));
    role.d->set("applied", Val());
    role.d->set("next_step", Val("Research the company (/roduvi-research) and tailor the resume (/roduvi-resume)"));
    // The day is needed only when a role is really added, so a call in which every id is skipped
    // does not fail for lack of one.
    if (!today) throw vove::PyErr("AttributeError", "'NoneType' object has no attribute 'isoformat'");
    role.d->set("next_date", Val(vove::date_iso(*today)));
    const Val why = pget(rec, "why", Val());
    // A record with no why at all ends the note with empty text, while a why that is present but
    // null goes through pystr like any other value.
    role.d->set("notes", Val(vove::date_iso(*today) + ": Scout fit " + vove::pystr(pget(rec, "score", Val())) + ": " +
                             (why.is_none() && !rec.d->has("why") ? std::string() : vove::pystr(why))));
    roduvi_followup::append(roles, role);
    // Recording the id at once means that the same id asked for twice in one call is added the
    // first time and skipped the second.
    tracked.push_back(id);
    added.push_back(id);
  }
  return {added, skipped};
}

namespace {

// A value that is missing or not a list reads as an empty list, so callers can loop over it or
// test it for emptiness without further checks.
std::vector<Val> list_of(const Val& a, const char* key) {
  const Val v = vove::get(a, key, Val::list());
  return v.is_list() ? *v.l : std::vector<Val>{};
}

// A text of the board catalogue (a file the user may have been sent) as it
// is printed: its control bytes escaped.
std::string shown(const Val& v) { return vove::control_escape(vove::pystr(v)); }

int boards_flow(const Val& catalogue) {
  for (const Val& b : each(item(catalogue, "boards"))) {
    const Val type = item(b, "type");
    const bool automatic = type.is_str() && std::find(AUTO.begin(), AUTO.end(), type.s) != AUTO.end();
    if (automatic) {
      // The token is masked before the control bytes are escaped. In the other order, escaping
      // could change the token's text and the mask would no longer find it.
      vove::print("auto    " + ljust(shown(item(b, "company")), 11) + " " + ljust(shown(item(b, "type")), 10) + " " +
                  vove::control_escape(hide_token(vove::pystr(pget(b, "token", Val())), b)));
    } else {
      vove::print("manual  " + ljust(shown(pget(b, "company", Val())), 11) + " " + shown(pget(b, "careers", Val())));
      vove::print("        why: " + shown(pget(b, "why_manual", Val())));
      vove::print("        route: " + shown(pget(b, "route", Val())));
    }
  }
  vove::print("Verified " + shown(pget(catalogue, "verified", Val())) + ". Re-check any time with `jobs check`.");
  return 0;
}

// The extra boards of --board and the run's fetcher; false after a refusal.
bool prepare(const Val& a, std::vector<Val>& extra, Fetcher& fetcher) {
  // All --board values are parsed before anything is fetched, so one bad value ends the command
  // with no request made.
  try {
    for (const Val& v : list_of(a, "board")) extra.push_back(parse_board_flag(v));
  } catch (const ScoutError& e) {
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return false;
  }
  fetcher.offline = vove::S(a, "offline");
  return true;
}

int check_flow(const Val& a, const Val& catalogue) {
  std::vector<Val> extra;
  Fetcher fetcher;
  if (!prepare(a, extra, fetcher)) return 2;
  const Val companies = vove::get(a, "company", Val::list());
  // Without --company the whole catalogue is checked. No profile is passed, so dream companies
  // play no part in the choice.
  Picked p = pick_boards(item(catalogue, "boards"), companies, !vove::truthy(companies), Val(), extra);
  // With --board but no --company, the check narrows to the boards just given instead of going
  // through the whole catalogue.
  if (!extra.empty() && !vove::truthy(companies)) {
    std::vector<Val> only;
    for (const Val& b : p.automatic)
      for (const Val& e : extra)
        if (peq(b, e)) {
          only.push_back(b);
          break;
        }
    if (!only.empty()) p.automatic = only;
  }
  fetcher.pause = 1.0;
  int failures = 0;
  for (const Val& b : p.automatic) {
    try {
      vove::print(vove::control_escape(check_board(fetcher, b)));
    } catch (const ScoutError& e) {
      // The mask is put over the finished line, because the error text can carry a request url
      // that holds the token as well.
      vove::print(vove::control_escape(hide_token("FAIL " + vove::pystr(item(b, "company")) + " " +
                                                      vove::pystr(item(b, "type")) + " " +
                                                      vove::pystr(pget(b, "token", Val())) + ": " + e.what(),
                                                  b)));
      ++failures;
    }
  }
  for (const Val& b : p.manual)
    vove::print("manual " + shown(item(b, "company")) + ": no feed to check, search " + shown(pget(b, "careers", Val())));
  for (const Val& u : p.unknown)
    vove::print("unknown company " + shown(u) + ": add it with --board 'Name=greenhouse:token'");
  // The exit code is 1 when a board failed or a company was unknown. Manual boards are listed but
  // do not count as failures.
  return failures || !p.unknown.empty() ? 1 : 0;
}

int search_flow(const Val& a, const Val& catalogue) {
  std::vector<Val> extra;
  Fetcher fetcher;
  if (!prepare(a, extra, fetcher)) return 2;
  const std::string profile_path = vove::S(a, "profile");
  const Val profile = load_json(profile_path, Val());
  // Only a null profile is refused here; an empty dict goes on, and search then works without
  // target roles.
  if (profile.is_none()) {
    vove::eprint("search: no " + vove::control_escape(profile_path) +
                 ". Copy skills/roduvi-apply/profile.example.json to roduvi/profile.json and fill in your own details first.");
    return 2;
  }
  const Day today = today_of(vove::get(a, "today", Val()));
  const Val companies = vove::get(a, "company", Val::list());
  Picked p = pick_boards(item(catalogue, "boards"), companies, vove::B(a, "all"), profile, extra);
  // The choice may follow the profile's dream companies and so leave out a board given with
  // --board. Those boards are added back here, unless --company names exactly what to search.
  if (!extra.empty() && !vove::truthy(companies))
    for (const Val& e : extra) {
      bool have = false;
      for (const Val& b : p.automatic) have = have || peq(b, e);
      if (!have) p.automatic.push_back(e);
    }
  std::vector<Val> notes;
  for (const Val& u : p.unknown)
    notes.emplace_back(vove::pystr(u) + " is not in boards.json: add it with --board 'Name=greenhouse:token' (or lever/ashby)");
  if (!profile.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(profile) + "' object has no attribute 'get'");
  Opts o;
  // An option that was not given becomes null rather than an empty list. For titles this makes
  // search fall back on the profile; for places it switches the filter off while the profile's
  // locations still reach the scorer.
  o.titles = list_of(a, "title").empty() ? Val() : vove::get(a, "title");
  o.places = list_of(a, "location").empty() ? Val() : vove::get(a, "location");
  o.remote = vove::B(a, "remote");
  // Days stays unset unless asked for, since 0 is a real filter that drops everything dated before
  // today.
  if (!vove::get(a, "days").is_none()) o.days = vove::to_int(vove::get(a, "days"));
  o.min_score = vove::to_int(vove::get(a, "min_score", Val(0)));
  o.limit = vove::to_int(vove::get(a, "limit", Val(25)));
  o.details = vove::to_int(vove::get(a, "details", Val(10)));
  o.any_title = vove::B(a, "any_title");
  const Result r = search(fetcher, p.automatic, profile, today, o, notes);
  if (!today) throw vove::PyErr("AttributeError", "'NoneType' object has no attribute 'isoformat'");
  Val doc = Val::dict();
  doc.d->set("as_of", Val(vove::date_iso(*today)));
  doc.d->set("scanned", Val(r.scanned));
  doc.d->set("matched", Val(r.matched));
  std::vector<Val> names, manual, pub;
  for (const Val& b : p.automatic) names.push_back(item(b, "company"));
  for (const Val& b : p.manual) {
    Val m = Val::dict();
    roduvi_followup::upd(m, {{"company", item(b, "company")}, {"careers", pget(b, "careers", Val())}, {"route", pget(b, "route", Val())}});
    manual.push_back(m);
  }
  // The same converted records go into the saved file and into the report, so an id shown on
  // screen is one that pick can find in the file.
  for (const Val& j : r.jobs) pub.push_back(public_job(j));
  doc.d->set("boards", Val::list(names));
  doc.d->set("manual", Val::list(manual));
  doc.d->set("jobs", Val::list(pub));
  const std::string out = vove::S(a, "out");
  if (!out.empty()) save_json(out, doc);
  if (vove::B(a, "json")) {
    // The notes go into a second dict, so they appear in the printed JSON but are not part of the
    // document saved above.
    Val full = Val::dict();
    for (const auto& kv : doc.d->items) full.d->set(kv.first, kv.second);
    full.d->set("notes", Val::list(notes));
    vove::DumpOpts d;
    d.indent = 2;
    vove::print(vove::dumps(full, d));
  } else {
    vove::out(render(r, static_cast<long long>(p.automatic.size()), pub, p.manual, notes, *today, out));
  }
  return 0;
}

int pick_flow(const Val& a) {
  const std::string jobs_path = vove::S(a, "jobs");
  const Val jobs = load_json(jobs_path, Val());
  if (!vove::truthy(jobs)) {
    vove::eprint("pick: no " + vove::control_escape(jobs_path) + " yet. Run `jobs search` first.");
    return 2;
  }
  const std::string pipe_path = vove::S(a, "pipeline");
  // Held from the read of the pipeline to its save, which may create it.
  const vove::LockFile lock = vove::lock_for_update_or_exit(pipe_path, true, "pick: ", 2);
  Val pipeline = load_json(pipe_path, Val());
  // A missing or empty pipeline starts afresh with the three empty lists.
  if (!vove::truthy(pipeline)) pipeline = empty_pipeline();
  const Day today = today_of(vove::get(a, "today", Val()));
  const auto [added, skipped] = pick(jobs, vove::get(a, "ids"), pipeline, today);
  // The file is written only when something was added, so a call that skips everything leaves it
  // untouched.
  if (!added.empty()) {
    save_json(pipe_path, pipeline);
    for (const Val& id : added) vove::print("added " + shown(id) + " (stage: saved)");
  }
  for (const Val& s : skipped) vove::print("skipped " + shown(s));
  return added.empty() ? 1 : 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  const std::string catalogue_path = vevazizov::skill_file("boards.json");
  vove::Parser p;
  p.prog = "jobs";
  p.description = "Job Scout: public job boards ranked by fit to roduvi/profile.json.";
  p.has_subcommand = true;
  // The subcommand is optional for the parser so that a bare call reaches the help text below and
  // returns 2.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  auto append = [](vove::Parser& s, const char* name, const char* help) {
    vove::Arg& a = s.opt({name});
    a.action = "append";
    a.def(Val::list());
    if (help) a.help = help;
  };
  auto integer = [](vove::Parser& s, const char* name, Val def, const char* help) {
    vove::Arg& a = s.opt({name});
    a.type = "int";
    // A null default is not set on the option, which lets search_flow tell a missing --days from a
    // given number.
    if (!def.is_none()) a.def(def);
    if (help) a.help = help;
  };
  {
    vove::Parser& s = p.sub("search");
    s.help = "fetch, filter, score, write roduvi/jobs.json";
    s.opt({"--profile"}).def("roduvi/profile.json");
    s.opt({"--boards"}).def(Val(catalogue_path));
    append(s, "--board", "extra board: 'Company=greenhouse:token'");
    append(s, "--company", "only these companies (repeat)");
    s.opt({"--all"}).store_true().help = "every automatic board in boards.json";
    append(s, "--title", "target titles (default: profile target_roles)");
    s.opt({"--any-title"}).store_true().help = "keep every title, just score it";
    append(s, "--location", "keep these places (plus remote)");
    s.opt({"--remote"}).store_true().help = "remote roles only";
    integer(s, "--days", Val(), "posted within N days");
    integer(s, "--min-score", Val(0), nullptr);
    integer(s, "--limit", Val(25), nullptr);
    integer(s, "--details", Val(10), "Greenhouse descriptions fetched per board");
    s.opt({"--today"}).help = "YYYY-MM-DD (default: today)";
    s.opt({"--out"}).def("roduvi/jobs.json");
    vove::Arg& off = s.opt({"--offline"});
    off.metavar = "DIR";
    off.metavar_set = true;
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = p.sub("pick");
    s.help = "add listings from jobs.json to roduvi/pipeline.json";
    s.pos("ids").nargs = "+";
    s.opt({"--jobs"}).def("roduvi/jobs.json");
    s.opt({"--pipeline"}).def("roduvi/pipeline.json");
    s.opt({"--today"});
  }
  {
    vove::Parser& s = p.sub("boards");
    s.help = "list bundled boards: automatic or manual, and why";
    s.opt({"--boards"}).def(Val(catalogue_path));
  }
  {
    vove::Parser& s = p.sub("check");
    s.help = "verify board tokens live (one small call each)";
    s.opt({"--boards"}).def(Val(catalogue_path));
    append(s, "--company", nullptr);
    append(s, "--board", nullptr);
    vove::Arg& off = s.opt({"--offline"});
    off.metavar = "DIR";
    off.metavar_set = true;
  }
  const Val a = vove::parse_args(p, args);
  const std::string cmd = vove::S(a, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  // Handled before the catalogue is loaded, because pick has no --boards option and works from the
  // jobs file alone.
  if (cmd == "pick") return pick_flow(a);
  // The fallback handed to load_json has an empty boards list, so the flows can still read that
  // key and a search can run on --board values alone.
  Val def = Val::dict();
  def.d->set("boards", Val::list());
  const Val catalogue = load_json(vove::S(a, "boards"), def);
  if (cmd == "boards") return boards_flow(catalogue);
  if (cmd == "check") return check_flow(a, catalogue);
  return search_flow(a, catalogue);
}

}  // namespace vevazizov::roduvi_scout

VEVAZIZOV_REG(reg_scout, "roduvi-scout/jobs", vevazizov::roduvi_scout::main);
