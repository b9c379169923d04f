// The fit ranking: one investor scored against the round, the criteria the
// round is measured by, the ranked book, its table, and the rank and show
// commands.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

namespace {

std::string mark(int points) { return " (+" + std::to_string(points) + ")"; }

// Turns a missing or empty field into an empty list, so the scoring loops need no test of their
// own.
std::vector<vove::Val> list_of(const vove::Val& row, const char* key) {
  vove::Val v = seed_plan::pget(row, key, vove::Val());
  return seed::items_of(vove::truthy(v) ? v : vove::Val::list());
}

std::string joined(const std::vector<vove::Val>& items) { return seed_plan::join_strs(items, ", "); }

// Gives the stage's index in STAGES, so the difference of two positions is the number of stages
// between them. Names must have been through norm_stage; an unknown one gives -1, which would
// distort that distance.
int stage_pos(const std::string& s) {
  for (int i = 0; i < 5; ++i)
    if (s == STAGES[i]) return i;
  return -1;
}

// The runtime's comparison of two numbers, after the type guard.
int cmp(const vove::Val& a, const vove::Val& b, const char* op) {
  need_real(a, b, op);
  // The 2 is a value that gt, le and ge do not test for, so a comparison with NaN is false in all
  // three. For the same reason le must not be rewritten as the negation of gt.
  if ((a.is_float() && std::isnan(a.f)) || (b.is_float() && std::isnan(b.f))) return 2;  // unordered
  return seed::num_cmp(a, b);
}
bool gt(const vove::Val& a, const vove::Val& b) { return cmp(a, b, ">") == 1; }
bool le(const vove::Val& a, const vove::Val& b) {
  int c = cmp(a, b, "<=");
  return c == -1 || c == 0;
}
bool ge(const vove::Val& a, const vove::Val& b) {
  int c = cmp(a, b, ">=");
  return c == 1 || c == 0;
}

std::string dump(const vove::Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Only ever printed: the names in an imported list must not drive the terminal.
  o.terminal = true;
  return vove::dumps(v, o) + "\n";
}

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool regular_file(const std::string& path) {
  // A path that cannot be examined counts as absent, and so does a directory or other special
  // file.
  struct stat st;
  return ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Doubles a value the way the runtime's own "* 2" would: true becomes 2, text and lists are
// repeated, and kinds without a case raise a TypeError. Integers are added through big_of rather
// than as machine integers, where a large amount could overflow.
vove::Val times2(const vove::Val& value) {
  switch (value.kind) {
    case vove::Val::BOOL: return vove::Val(value.b ? 2 : 0);
    case vove::Val::INT: return seed::int_val(seed::big_of(value) + seed::big_of(value));
    case vove::Val::FLOAT: return vove::Val(value.f * 2);
    case vove::Val::STR: return vove::Val(value.s + value.s);
    case vove::Val::LIST: {
      std::vector<vove::Val> items = *value.l;
      items.insert(items.end(), value.l->begin(), value.l->end());
      return vove::Val::list(items);
    }
    default:
      throw vove::PyErr("TypeError", std::string("unsupported operand type(s) for *: '") + vove::type_name(value) +
                                         "' and 'int'");
  }
}

// Returns the points with one reason for each part of the score, or no fit and a single reason
// when the row is refused. The parts add up to 100 at most: stage 25, sectors 25, checks 20,
// latest deal 15, geography 10 and warm intro 5. Expects criteria in the shape criteria_of builds,
// with the stage already normalised.
std::pair<std::optional<std::int64_t>, std::vector<std::string>> score(vove::Val row, const vove::Val& criteria,
                                                                       const vove::Val& ask, long long today) {
  // Fields given as plain text are split into lists first, because the steps below go through them
  // item by item. Sources need split_urls, which also breaks at spaces; the other fields may hold
  // spaces inside one entry, as "series a" does.
  for (const char* key : {"stage", "sectors", "geo", "sources"}) {
    vove::Val v = seed_plan::pget(row, key, vove::Val());
    if (v.is_str())
      row.d->set(key, seed_deck::str_list(std::string(key) == "sources" ? split_urls(v) : split_list(v)));
  }
  // Wants http or https, a dot in the host part and no spaces, so a bare host name is not a
  // source. This checks the form only; nothing is fetched.
  const vove::re::Regex& url = vove::re::compile("^https?://[^\\s/]+\\.[^\\s]+$");
  bool open = false;
  for (const vove::Val& s : list_of(row, "sources")) open = open || url.match_at(vove::to_u32(vove::pystr(s))).matched;
  // Leaves before any scoring. The empty fit, as opposed to a fit of 0, is what rank_book uses to
  // tell refused rows from poor matches.
  if (!open) return {std::nullopt, {"refused: no public source; add the page this came from, then rank again"}};
  std::vector<std::string> reasons;
  std::int64_t fit = 0;

  std::vector<std::string> stages;
  for (const vove::Val& item : list_of(row, "stage")) {
    // A stage that norm_stage refuses is skipped, so one odd entry in an imported row neither
    // stops the ranking nor hides the stages that can be read. If none can be read, the row counts
    // as stage unknown.
    try {
      stages.push_back(norm_stage(item));
    } catch (const InvError&) {
    }
  }
  const std::string wanted = vove::pystr(seed_plan::pget(criteria, "stage", vove::Val()));
  if (stages.empty()) {
    reasons.push_back("stage unknown: check their site (+0)");
  } else if (std::find(stages.begin(), stages.end(), wanted) != stages.end()) {
    reasons.push_back("invests at " + wanted + mark(25));
    fit += 25;
  } else {
    // Takes the nearest of the investor's stages. With stages two and one steps away from the
    // wanted one, best is 1 and the row gets 12 points. The 99 is always replaced, as stages is
    // not empty here.
    int best = 99;
    for (const std::string& s : stages) best = std::min(best, std::abs(stage_pos(s) - stage_pos(wanted)));
    if (best == 1) {
      reasons.push_back("invests at " + vove::join(stages, ", ") + ", one stage off " + wanted + " (+12)");
      fit += 12;
    } else {
      reasons.push_back("invests at " + vove::join(stages, ", ") + ", not " + wanted + " (+0)");
    }
  }

  std::vector<vove::Val> want_sectors = list_of(criteria, "sectors");
  std::vector<vove::Val> matches = sector_match(want_sectors, list_of(row, "sectors"));
  if (!matches.empty()) {
    // One matching sector gives 15 points, two or more give 25; further matches add nothing.
    int points = matches.size() >= 2 ? 25 : 15;
    reasons.push_back("sectors match: " + joined(matches) + mark(points));
    fit += points;
  } else {
    reasons.push_back("no sector overlap with " + joined(want_sectors) + " (+0)");
  }

  vove::Val check = seed_plan::pget(criteria, "check", vove::Val());
  vove::Val min = seed_plan::pget(check, "min", vove::Val()), max = seed_plan::pget(check, "max", vove::Val());
  const std::string wanted_range = short_money(min) + "-" + short_money(max);
  vove::Val lo = seed_plan::pget(row, "check_min", vove::Val()), hi = seed_plan::pget(row, "check_max", vove::Val());
  // Both ends are needed for the comparisons below, so a row with just one of them scores as
  // unknown.
  if (lo.is_none() || hi.is_none()) {
    reasons.push_back("check size unknown (+0)");
  } else {
    const std::string theirs =
        seed_model::py_eq(lo, hi) ? short_money(lo) : short_money(lo) + "-" + short_money(hi);
    // Must come before the range tests. For a round of 1M with checks wanted up to 1M, an investor
    // starting at 1.5M is within double the maximum and would otherwise earn the points for being
    // close.
    if (gt(lo, ask)) {
      reasons.push_back("their smallest check, " + short_money(lo) + ", is bigger than your whole " +
                        short_money(ask) + " round (+0)");
    } else if (le(lo, max) && ge(hi, min)) {
      // The two ranges need only overlap: checks of 500K-2M fit a wanted 75K-750K.
      reasons.push_back("checks of " + theirs + " fit the " + wanted_range + " you want" + mark(20));
      fit += 20;
    } else if (ge(times2(hi), min) && le(lo, times2(max))) {
      // Close means the ranges overlap once their upper end or your maximum is doubled. Against a
      // wanted 75K-750K, checks up to 40K double to 80K and count as close, while checks up to 30K
      // reach 60K and count as far.
      reasons.push_back("checks of " + theirs + " are close to the " + wanted_range + " you want (+10)");
      fit += 10;
    } else {
      reasons.push_back("checks of " + theirs + " are far from the " + wanted_range + " you want (+0)");
    }
  }

  vove::Val deal = seed_plan::pget(row, "last_relevant_deal", vove::Val());
  // The date is read only from a deal that is present, so a row without one falls through to "no
  // relevant deal".
  vove::Val date = vove::truthy(deal) ? seed_plan::pget(deal, "date", vove::Val()) : vove::Val();
  if (vove::truthy(deal) && vove::truthy(date)) {
    long long days = today - parse_date(date, "last_relevant_deal.date");
    // Falls in a straight line from 15 points today to 0 at 730 days, rounded to the nearest point
    // in whole numbers; the added 730 is half the divisor. At 365 days it is (10950 + 730) / 1460
    // = 8. A date in the future counts as today, both here and in the days printed.
    int points = days <= 0 ? 15 : days >= 730 ? 0 : static_cast<int>((30 * (730 - days) + 730) / 1460);
    vove::Val what = seed_plan::pget(deal, "what", vove::Val());
    reasons.push_back(vove::pystr(vove::truthy(what) ? what : vove::Val("a relevant deal")) + ", " +
                      std::to_string(std::max<long long>(days, 0)) + " days ago" + mark(points));
    fit += points;
  } else {
    reasons.push_back("no relevant deal on record (+0)");
  }

  std::vector<vove::Val> want_geo = list_of(criteria, "geo");
  // The second value already reads as a finished reason, such as "invests in US", so only the
  // points are added to it.
  auto [matched, where] = geo_match(want_geo, list_of(row, "geo"));
  if (matched) {
    reasons.push_back(where + mark(10));
    fit += 10;
  } else if (vove::truthy(seed_plan::pget(row, "geo", vove::Val()))) {
    // Kept apart from the unknown case so the reader can tell a real mismatch from a gap in the
    // row. Both score 0.
    reasons.push_back("invests in " + joined(list_of(row, "geo")) + ", not " + joined(want_geo) + " (+0)");
  } else {
    reasons.push_back("geography unknown (+0)");
  }

  // A bonus without a counterpart: when no intro is recorded, no reason line is added.
  if (vove::truthy(seed_plan::pget(row, "warm_intro", vove::Val()))) {
    reasons.push_back("warm intro available" + mark(5));
    fit += 5;
  }
  return {fit, reasons};
}

// Settles each criterion from the command line first, then from what the last saved ranking left
// in the book, then from the startup section of the config. Returns the criteria in the shape
// rank_book stores, with the ask beside them, and throws InvError when something essential is
// still missing.
std::pair<vove::Val, vove::Val> criteria_of(const vove::Val& args, const vove::Val& book, const vove::Val& config) {
  vove::Val startup = seed_plan::pget(config, "startup", vove::Val());
  if (!vove::truthy(startup)) startup = vove::Val::dict();
  vove::Val saved = seed_plan::pget(book, "criteria", vove::Val());
  if (!vove::truthy(saved)) saved = vove::Val::dict();
  auto opt = [&](const char* key) { return vove::get(args, key); };
  // Empty text and empty lists are passed over like None, so a blank option falls back to the
  // saved value.
  auto first = [](std::initializer_list<vove::Val> vs) {
    for (const vove::Val& v : vs)
      if (vove::truthy(v)) return v;
    return vove::Val();
  };
  vove::Val stage = first({opt("stage"), seed_plan::pget(saved, "stage", vove::Val()),
                           seed_plan::pget(startup, "stage", vove::Val())});
  // Option and config values are split from text, but the saved value is returned as it is, since
  // rank_book stored it as a list. The config has its own key names, hence the separate
  // startup_key.
  auto listed = [&](const char* option, const char* saved_key, const char* startup_key) {
    if (vove::truthy(opt(option))) return seed_deck::str_list(split_list(opt(option)));
    vove::Val s = seed_plan::pget(saved, saved_key, vove::Val());
    if (vove::truthy(s)) return s;
    vove::Val c = seed_plan::pget(startup, startup_key, vove::Val());
    if (vove::truthy(c)) return seed_deck::str_list(split_list(c));
    return vove::Val();
  };
  vove::Val sectors = listed("sectors", "sectors", "sector");
  vove::Val geo = listed("geo", "geo", "geography");
  vove::Val ask;
  // Each source passes its own label to money, so a complaint about the amount can say where it
  // came from.
  if (vove::truthy(opt("ask")))
    ask = money(opt("ask"), "--ask");
  else if (vove::truthy(seed_plan::pget(book, "ask", vove::Val())))
    ask = money(seed_plan::pget(book, "ask", vove::Val()), "the ask");
  else if (vove::truthy(seed_plan::pget(startup, "raise", vove::Val())))
    ask = money(seed_plan::pget(startup, "raise", vove::Val()), "startup.raise in config.json");
  // Gathers the gaps before refusing, so one message names them all, though its hint shows the
  // option for the first. This must run before norm_stage below, which would otherwise report a
  // missing stage as a wrong one.
  std::vector<std::string> missing;
  if (!vove::truthy(stage)) missing.push_back("stage");
  if (!vove::truthy(sectors)) missing.push_back("sectors");
  if (!vove::truthy(geo)) missing.push_back("geo");
  if (!vove::truthy(ask)) missing.push_back("ask");
  if (!missing.empty())
    throw InvError("rank needs your " + vove::join(missing, ", ") + ": pass --" + missing[0] +
                       ", or fill seed/config.json (startup.stage, sector, geography, raise)",
                   2);
  vove::Val min, max;
  vove::Val saved_check = seed_plan::pget(saved, "check", vove::Val());
  // An explicit --check wins. A saved range is used only when --ask is not given, because a new
  // round size should bring a new range instead of keeping the one saved for the old round.
  if (vove::truthy(opt("check"))) {
    std::tie(min, max) = money_range(opt("check"), "--check");
  } else if (vove::truthy(saved_check) && !vove::truthy(opt("ask"))) {
    min = money(at(saved_check, "min"), "an amount");
    max = money(at(saved_check, "max"), "an amount");
  } else {
    // Without a usable range, the wanted check is 5% to 50% of the round: an ask of 1.5M gives 75K
    // to 750K.
    const double a = ask.num();
    min = round_int(a * 0.05);
    max = round_int(a * 0.5);
  }
  // A bad stage in your own criteria is refused here and stops the command, unlike an investor's
  // bad stage, which score skips.
  const std::string st = norm_stage(stage);
  return {seed::obj({{"stage", st}, {"sectors", sectors}, {"geo", geo},
                     {"check", seed::obj({{"min", min}, {"max", max}})}}),
          ask};
}

// Scores the investors, sorts the ranked ones, and puts the result back into the book with the
// criteria, ask and date used. It changes the book in memory only; saving is left to cmd_rank. The
// two returned lists hold the same rows, split into ranked and refused.
std::pair<std::vector<vove::Val>, std::vector<vove::Val>> rank_book(vove::Val& book, const vove::Val& criteria,
                                                                    const vove::Val& ask, long long today) {
  std::vector<vove::Val> ranked, refused;
  for (vove::Val row : seed::items_of(at(book, "investors"))) {
    auto [fit, reasons] = score(row, criteria, ask, today);
    // A refused row gets an empty fit, which replaces a number left from an earlier ranking.
    row.d->set("fit", fit ? vove::Val(static_cast<long long>(*fit)) : vove::Val());
    row.d->set("reasons", seed_deck::str_list(reasons));
    (fit ? ranked : refused).push_back(row);
  }
  // Pairs rows with their lower-case names up front, so the names are lowered once each and not at
  // each comparison of the sort.
  std::vector<std::pair<std::string, vove::Val>> keyed;
  for (const vove::Val& row : ranked)
    keyed.emplace_back(vove::lower(seed_plan::str_of(at(row, "name"), "lower")), row);
  // Highest fit first, then by name regardless of case. The sort is stable, so rows equal in both
  // keep their order from the book.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Reading the integer directly relies on the loop above, which stored a whole number as the
    // fit of each row in ranked.
    std::int64_t fa = a.second.d->at("fit").i, fb = b.second.d->at("fit").i;
    if (fa != fb) return fa > fb;
    return a.first < b.first;
  });
  ranked.clear();
  for (const auto& k : keyed) ranked.push_back(k.second);
  // Refused rows are kept in the book, after the ranked ones. cmd_show prints the book's order
  // without sorting, so this order is what it shows.
  std::vector<vove::Val> all = ranked;
  all.insert(all.end(), refused.begin(), refused.end());
  book.d->set("investors", vove::Val::list(all));
  // Once saved, these criteria and the ask become the fallback criteria_of uses on the next run
  // without options.
  book.d->set("criteria", criteria);
  book.d->set("ask", ask);
  book.d->set("generated", vove::date_iso(today));
  book.d->set("created_by", "ridu-vurevaded");
  return {ranked, refused};
}

// Serves the heading as well as the rows, so both share the same column widths. It is for padding;
// print_table shortens name, firm and stage beforehand so that long ones do not push the later
// columns out of line.
std::string table_row(const std::string& fit, const std::string& name, const std::string& firm,
                      const std::string& check, const std::string& stage, const std::string& id) {
  // Names, firms and stages come from imported lists and filings: printed
  // with their control bytes escaped.
  return vove::control_escape("  " + vove::rjust(fit, 3) + "  " + vove::ljust(name, 16) + " " + vove::ljust(firm, 22) +
                              " " + vove::ljust(check, 12) + " " + vove::ljust(stage, 16) + " " + id);
}

void print_table(const std::vector<vove::Val>& rows, std::int64_t limit) {
  vove::out(vove::control_escape_text(table_row("fit", "name", "firm", "check", "stage", "id") + "\n"));
  const std::int64_t size = static_cast<std::int64_t>(rows.size());
  // A limit of 0 prints all rows, a positive one the first so many, and a negative one leaves that
  // many off the end. With 10 rows, -3 prints 7 and -12 prints none.
  const std::int64_t n = limit == 0 ? size : limit > 0 ? std::min(limit, size) : std::max<std::int64_t>(size + limit, 0);
  for (std::int64_t i = 0; i < n; ++i) {
    const vove::Val& row = rows[static_cast<std::size_t>(i)];
    vove::Val fit = seed_plan::pget(row, "fit", vove::Val());
    vove::Val firm = seed_plan::pget(row, "firm", vove::Val());
    vove::Val lo = seed_plan::pget(row, "check_min", vove::Val());
    std::string check = "?";
    if (!lo.is_none()) {
      // Once check_min is set, check_max is read as a required key. Equal ends print as one
      // amount.
      vove::Val hi = at(row, "check_max");
      check = seed_model::py_eq(lo, hi) ? short_money(lo) : short_money(lo) + "-" + short_money(hi);
    }
    vove::Val stage = seed_plan::pget(row, "stage", vove::Val());
    std::string stage_text =
        seed_plan::join_strs(seed::items_of(vove::truthy(stage) ? stage : vove::Val::list()), ", ");
    vove::out(vove::control_escape_text(table_row(fit.is_none() ? "-" : vove::pystr(fit), head_of(at(row, "name"), 16),
                        vove::truthy(firm) ? head_of(firm, 22) : std::string(), check, vove::cpslice(stage_text, 0, 16),
                        vove::pystr(at(row, "id"))) +
              "\n"));
  }
}

// Loads the book, works out the criteria, ranks, prints, and saves only with --write. The lock
// from loading stays in scope until the function returns, so the write near the end still falls
// within it; do not move it into a smaller block. Returns 1 when the book is empty or nobody could
// be ranked.
int cmd_rank(const vove::Val& args) {
  const std::string dir = seed_dir(args);
  // Only a book with investors in it is ranked and written back.
  auto [lock, book] = load_book_for_update(dir, vove::B(args, "write"), false);
  const std::string path = seed::join_path(dir, "investors.json");
  if (!vove::truthy(at(book, "investors"))) {
    vove::out(vove::control_escape_text("No investors in " + path + " yet. Add them: investors.py import FILE.csv, or investors.py add.\n"));
    return 1;
  }
  vove::Val config = load_config(dir);
  // Criteria and date are settled before the book is touched, so a bad option throws before a row
  // has been scored.
  auto [criteria, ask] = criteria_of(args, book, config);
  const long long day = today_of(vove::get(args, "today"));
  auto [ranked, refused] = rank_book(book, criteria, ask, day);
  const bool json = vove::B(args, "json"), write = vove::B(args, "write");
  // JSON output is the whole book and nothing else, refused rows included, so that it can be
  // parsed; the messages below are held back for the same reason.
  if (json) {
    vove::out(dump(book));
  } else {
    vove::Val check = criteria.d->at("check");
    vove::out(vove::control_escape_text("Investor fit for a " + short_money(ask) + " " + vove::pystr(criteria.d->at("stage")) + " round in " +
              seed_plan::join_strs(seed::items_of(criteria.d->at("geo")), ", ") + ", sectors " +
              seed_plan::join_strs(seed::items_of(criteria.d->at("sectors")), ", ") + "; checks of " +
              short_money(check.d->at("min")) + "-" + short_money(check.d->at("max")) + " wanted\n"));
    print_table(ranked, 0);
    const std::int64_t n = vove::to_int(vove::get(args, "reasons")), size = static_cast<std::int64_t>(ranked.size());
    // Counts as print_table does for negative numbers, but here 0 means no reasons at all, where a
    // table limit of 0 means all rows.
    const std::int64_t take = n >= 0 ? std::min(n, size) : std::max<std::int64_t>(size + n, 0);
    for (std::int64_t i = 0; i < take; ++i) {
      const vove::Val& row = ranked[static_cast<std::size_t>(i)];
      vove::out(vove::control_escape("  " + vove::pystr(at(row, "name")) + " (" + seed_plan::fmt_d(at(row, "fit")) +
                                     "): " + seed_plan::join_strs(seed::items_of(at(row, "reasons")), "; ")) +
                "\n");
    }
    // Refused rows are missing from the table above, so they are listed here whatever --reasons
    // says. The first reason is enough, since score gives a refused row just one.
    for (const vove::Val& row : refused) {
      // One lookup per statement, so a row missing several keys names the
      // first one the line reads.
      std::string line = "Refused: " + vove::pystr(at(row, "name"));
      line += " (" + vove::pystr(at(row, "id"));
      vove::out(vove::control_escape(line + "): " + vove::pystr(first_item(at(row, "reasons")))) + "\n");
    }
  }
  // Saving does not depend on the output form: with --json the book is still written, only without
  // the message.
  if (write) {
    seed_scout::write_json(path, book);
    if (!json) vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
  } else if (!json) {
    vove::out("Not saved: add --write so /reda-dezede can use the fits.\n");
  }
  // The status tells whether anyone was ranked, not whether the file was saved: it is 1 when all
  // were refused, even after a write.
  return ranked.empty() ? 1 : 0;
}

// Prints what the book already holds and scores nothing, so fits and reasons are those of the last
// saved ranking. An id or name picks one investor; without it the list is printed. Returns 1 when
// the book or the investor is not found.
int cmd_show(const vove::Val& args) {
  const std::string dir = seed_dir(args);
  const std::string path = seed::join_path(dir, "investors.json");
  // Tested before loading, so that a book not yet made gets a hint on how to start one.
  if (!regular_file(path)) {
    vove::out(vove::control_escape_text("No " + path + " yet. Add investors: investors.py import FILE.csv\n"));
    return 1;
  }
  vove::Val book = load_book(dir);
  vove::Val id = vove::get(args, "id");
  const bool json = vove::B(args, "json");
  if (!vove::truthy(id)) {
    if (json) {
      vove::out(dump(book));
      return 0;
    }
    std::vector<vove::Val> investors = seed::items_of(at(book, "investors"));
    // The count covers the whole book, even when --top shortens the table below it.
    vove::out(vove::control_escape_text(std::to_string(investors.size()) + " investors in " + path + " (ranked " +
              vove::pystr(vove::orv(vove::get(book, "generated"), vove::Val("never"))) + ")\n"));
    vove::Val top = vove::get(args, "top");
    // An absent --top becomes 0, which print_table takes as no limit; an explicit --top 0
    // therefore prints the full list too.
    print_table(investors, top.is_none() ? 0 : vove::to_int(top));
    return 0;
  }
  std::optional<vove::Val> found;
  for (const vove::Val& inv : seed::items_of(at(book, "investors"))) {
    // The id must match exactly, while the name may differ in case but must be complete.
    bool hit = seed_model::py_eq(at(inv, "id"), id) ||
               vove::lower(seed_plan::str_of(at(inv, "name"), "lower")) == vove::lower(vove::pystr(id));
    // The first match wins, but the loop goes on, so the id and name of later rows are still read.
    // Stopping early would let a malformed row further down pass unnoticed.
    if (hit && !found) found = inv;
  }
  if (!found) {
    vove::out(vove::control_escape_text("No investor " + vove::str_repr(vove::pystr(id)) + " in " + path + ".\n"));
    return 1;
  }
  const vove::Val& inv = *found;
  if (json) {
    vove::out(dump(inv));
    return 0;
  }
  // The card is the imported list's and the filings' words: printed with
  // their control bytes escaped.
  auto say = [](const std::string& text) { vove::out(vove::control_escape_text(text)); };
  // For fields that may be absent, which come back as None and get a placeholder below. The name
  // and id are read with at instead, as keys the row must have.
  auto get = [&](const char* key) { return seed_plan::pget(inv, key, vove::Val()); };
  auto items = [&](const char* key) {
    vove::Val v = get(key);
    return seed_plan::join_strs(seed::items_of(vove::truthy(v) ? v : vove::Val::list()), ", ");
  };
  say(vove::pystr(at(inv, "name")) + ", " +
            (vove::truthy(get("role")) ? vove::pystr(get("role")) : std::string("role ?")) + ", " +
            (vove::truthy(get("firm")) ? vove::pystr(get("firm")) : std::string("firm ?")) + " (" +
            vove::pystr(at(inv, "id")) + ")\n");
  say("  fit       " + (get("fit").is_none() ? std::string("not ranked yet") : vove::pystr(get("fit"))) + "\n");
  vove::Val reasons = get("reasons");
  if (vove::truthy(reasons))
    for (const vove::Val& r : seed::items_of(reasons)) say("            " + vove::pystr(r) + "\n");
  say("  email     " + (vove::truthy(get("email")) ? vove::pystr(get("email")) : std::string("none yet")) + "\n");
  say("  stage     " + items("stage") + "\n");
  // Unlike the table, the card prints both ends even when they are equal, so a single amount
  // appears as 250K-250K.
  say("  checks    " +
            (get("check_min").is_none() ? std::string("?")
                                        : short_money(get("check_min")) + "-" + short_money(at(inv, "check_max"))) +
            "\n");
  say("  sectors   " + items("sectors") + "\n");
  say("  geo       " + items("geo") + "\n");
  vove::Val deal = get("last_relevant_deal");
  // "what" is read before "date", so a deal missing both names "what".
  std::string last = "none on record";
  // A recorded deal must have both keys here, whereas score accepts one without a date and simply
  // gives it no points.
  if (vove::truthy(deal)) {
    last = vove::pystr(at(deal, "what"));
    last += " (" + vove::pystr(at(deal, "date")) + ")";
  }
  say("  last deal " + last + "\n");
  say(std::string("  warm      ") + (vove::truthy(get("warm_intro")) ? "yes" : "no") + "\n");
  say("  line      " +
            (vove::truthy(get("personal_line")) ? vove::pystr(get("personal_line"))
                                                : std::string("none yet: /reda-dezede needs one")) +
            "\n");
  // Sources get a line each, not a joined list, and the label is left out altogether when there
  // are none.
  vove::Val sources = get("sources");
  if (vove::truthy(sources))
    for (const vove::Val& s : seed::items_of(sources)) say("  source    " + vove::pystr(s) + "\n");
  return 0;
}

}  // namespace vevazizov::seed_investors
