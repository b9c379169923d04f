// The letters: metric rows with their change, the TL;DR line, the investor
// update and the prospect update, and update.py write.
#include <cstdio>

#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace vevazizov::seed_updates {

namespace {

constexpr const char* OPT_OUT = "Not a fit any more? Reply 'no' and I won't send these again.";

// An unknown month or one without values gives an empty dict, so metric_rows can look up keys
// without testing for either case.
vove::Val values_in(const vove::Val& by, const std::string& month) {
  const vove::Val v = vove::get(vove::get(by, month), "values");
  return vove::truthy(v) ? v : vove::Val::dict();
}

// Fills the month into the "%s" of the section notes below. Text without the marker comes back
// unchanged, and a second marker would stay.
std::string replace_first(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

}  // namespace

// Rows follow the order of "metrics" in the data, and a metric without a value this month gets no
// row. The comparison is with the calendar month just before, so after a skipped month a metric
// counts as new.
std::vector<Row> metric_rows(const vove::Val& data, const std::string& month) {
  const vove::Val by = months_by_key(data);
  const vove::Val cur = values_in(by, month);
  const vove::Val prev = values_in(by, add_months(month, vove::BigInt(-1LL)));
  std::vector<Row> rows;
  for (const vove::Val& m : seed::items_of(vove::get(data, "metrics"))) {
    const vove::Val key = vove::get(m, "key");
    if (!key.is_str()) continue;
    const vove::Val value = vove::get(cur, key.s);
    if (value.is_none()) continue;
    Row r;
    r.key = key.s;
    r.unit = m.is_dict() && m.d->has("unit") ? vove::pystr(vove::get(m, "unit")) : "count";
    r.value = value;
    r.previous = vove::get(prev, key.s);
    const Change c = change(r.value, r.previous, r.unit);
    const vove::Val label = vove::get(m, "label");
    // A missing or empty label falls back to the key.
    r.label = vove::truthy(label) ? vove::pystr(label) : key.s;
    r.change_text = c.text;
    r.mom_text = mom(c);
    r.sign = c.sign;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Picks the rows for the TL;DR: those named in "headline", in that order, or else the first three.
// A named metric without a row this month is passed over, so the result can be shorter than the
// list, or empty.
std::vector<Row> headline(const vove::Val& data, const std::vector<Row>& rows) {
  std::vector<vove::Val> wanted;
  const vove::Val head = vove::get(data, "headline");
  if (vove::truthy(head)) {
    wanted = seed::items_of(head);
  } else {
    for (size_t i = 0; i < rows.size() && i < 3; ++i) wanted.push_back(vove::Val(rows[i].key));
  }
  std::vector<Row> out;
  for (const vove::Val& k : wanted) {
    if (!k.is_str()) continue;
    for (const Row& r : rows)
      if (r.key == k.s) {
        out.push_back(r);
        break;
      }
  }
  return out;
}

// Builds a line such as "Revenue $7,875 (+12.5% MoM), customers 40 (flat). Runway 7.5 months." A
// null rw leaves the runway out, which is how the prospect update keeps it from being told.
std::string tldr_line(const vove::Val& data, const std::vector<Row>& rows, const Runway* rw) {
  std::vector<std::string> pieces;
  for (const Row& r : headline(data, rows)) {
    std::string label = r.label;
    // Labels after the first stand in the middle of the sentence, so their first letter is
    // lowered. It works on a whole character and not a byte, since a letter can take several bytes
    // in UTF-8, and the rest is cut by the length of the original character.
    if (!pieces.empty() && !label.empty()) {
      const std::vector<uint32_t> cps = vove::to_u32(vove::cps(label)[0]);
      std::string first;
      vove::ucase_detail::lower_at(first, cps, 0);
      label = first + label.substr(vove::cps(label)[0].size());
    }
    std::string m = r.mom_text;
    // "MoM" is said once, on the first piece, and only behind a signed change; "flat" or "new this
    // month" would not read well with it.
    if (pieces.empty() && !m.empty() && (m[0] == '+' || m[0] == '-')) m += " MoM";
    pieces.push_back(label + " " + show(r.value, r.unit) + " (" + m + ")");
  }
  std::string line = pieces.empty() ? "" : vove::join(pieces, ", ") + ".";
  if (rw && rw->months_left) line += " Runway " + trim(*rw->months_left) + " months.";
  // Removes the leading space left when there is a runway but no metric piece.
  return vove::strip(line);
}

// The trimmed, non-empty texts of a stored list. A missing or empty value gives an empty list, so
// callers need one test only.
std::vector<std::string> texts(const vove::Val& value) {
  std::vector<std::string> out;
  if (!vove::truthy(value)) return out;
  for (const vove::Val& item : seed::items_of(value))
    if (std::string t = vove::strip(vove::pystr(item)); !t.empty()) out.push_back(t);
  return out;
}

// The name in the config wins over the one in the metrics, with "Our company" as the last resort.
// An empty founder name is returned as it is; both letters then sign with {your_name} and add a
// note.
std::pair<std::string, std::string> company_and_founder(const vove::Val& data, const vove::Val& config) {
  const vove::Val startup = vove::get(config, "startup"), founder = vove::get(config, "founder");
  std::string company = "Our company";
  if (vove::truthy(vove::get(startup, "name")))
    company = vove::pystr(vove::get(startup, "name"));
  else if (vove::truthy(vove::get(data, "company")))
    company = vove::pystr(vove::get(data, "company"));
  const vove::Val name = vove::get(founder, "name");
  return {company, vove::truthy(name) ? vove::pystr(name) : ""};
}

// Returns the letter together with notes for the founder. The notes never enter the letter's text:
// cmd_write prints them separately. A month that is missing or has no values throws, since there
// would be no numbers to report.
Letter investor_update(const vove::Val& metrics, const std::string& month, const vove::Val& config) {
  const vove::Val by = months_by_key(metrics);
  const vove::Val entry = vove::get(by, month);
  if (!vove::truthy(entry)) {
    std::string list = sorted_months(by);
    if (list.empty()) list = "no months";
    throw UpdateError("no " + month + " in metrics.json (it has " + list + "): add it with update.py add --month " +
                      month);
  }
  const std::vector<Row> rows = metric_rows(metrics, month);
  if (rows.empty())
    throw UpdateError(month + " has no values: add them with update.py add --month " + month + " --set key=value");
  // Worked out once and used for both the TL;DR and the Runway paragraph, so the two agree.
  const Runway rw = runway(metrics, month);
  const auto [company, founder] = company_and_founder(metrics, config);
  std::vector<std::string> notes;
  // A stored TL;DR is used in place of the generated line, and then also without its runway
  // sentence.
  const vove::Val tldr = vove::get(entry, "tldr");
  // The company's name is stored text: a line break in it must not add a
  // header line (a Bcc) to the letter the founder sends.
  std::vector<std::string> L = {"Subject: " + vove::header_line(company + " investor update: " + month_name(month)),
                                "",
                                "Hi everyone,",
                                "",
                                "**TL;DR:** " + (vove::truthy(tldr) ? vove::pystr(tldr) : tldr_line(metrics, rows, &rw)),
                                "",
                                "**The numbers (" + month_name(month) + ")**",
                                ""};
  // A typical line is "- Revenue: $7,875, up 12.5% from $7,000". The order of the tests matters:
  // the last branch shows the previous value, so a row without one has to be taken out first.
  for (const Row& r : rows) {
    std::string ending;
    if (r.previous.is_none())
      ending = ", new this month";
    else if (r.change_text == "flat")
      ending = ", flat on " + short_month(add_months(month, vove::BigInt(-1LL)));
    else
      ending = ", " + r.change_text + " from " + show(r.previous, r.unit);
    L.push_back("- " + r.label + ": " + show(r.value, r.unit) + ending);
  }
  L.push_back("");
  // One section of the letter: the key of its list in the month's entry, its heading, whether its
  // items are numbered, and the note for the founder when it is empty.
  struct Section {
    const char *key, *heading;
    bool numbered;
    const char* note;
  };
  static constexpr Section SEC[] = {
      {"highlights", "Highlights", false, "No highlights for %s: what went well?"},
      {"lowlights", "Lowlights", false, "No lowlights for %s: investors trust updates that say what went wrong."},
      {"asks", "Asks", true, "No asks for %s: investors want to help, give them something specific."},
  };
  for (const Section& s : SEC) {
    L.push_back(std::string("**") + s.heading + "**");
    L.push_back("");
    const std::vector<std::string> items = texts(vove::get(entry, s.key));
    // An empty section keeps its heading with a line saying there is nothing, while the founder
    // gets the note. The loop below then has no items to add.
    if (items.empty()) {
      L.push_back("- None this month.");
      notes.push_back(replace_first(s.note, "%s", month));
    }
    for (size_t i = 0; i < items.size(); ++i)
      L.push_back((s.numbered ? std::to_string(i + 1) + ". " : std::string("- ")) + items[i]);
    L.push_back("");
  }
  L.push_back("**Runway**");
  L.push_back("");
  // The paragraph grows from what is known: the cash, then this month's burn, then the runway.
  // Without cash it is replaced by one sentence and a note on how to add the figure.
  if (rw.cash) {
    const auto [y, m] = parse_month(month, "--month");
    static constexpr const char* NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    std::string p = std::string("Cash at the end of ") + NAMES[m - 1] + ": " + money(*rw.cash) + ".";
    if (rw.burn) {
      // A burn of zero or less is told as growth with its sign turned: -15,000 reads "Cash grew
      // $15,000".
      if (vove::cmp(*rw.burn, vove::Decimal(0LL)) > 0)
        p += " Net burn this month: " + money(*rw.burn) + ".";
      else
        p += " Cash grew " + money(-*rw.burn) + " this month.";
    }
    // Fits after "over the last": 1 gives "month" and 3 gives "3 months".
    const std::string span = rw.avg_months == 1 ? "month" : std::to_string(rw.avg_months) + " months";
    // months_left has to be tested first, because avg_burn is set in that case too. An average
    // without months_left means it was zero or negative; no average at all means this month's burn
    // could not be worked out. The average is rounded to whole dollars for display only;
    // months_left came from the exact one.
    if (rw.months_left)
      p += " Average net burn over the last " + span + ": " + money(rnd(*rw.avg_burn, 0)) +
           " a month, so the cash lasts about " + trim(*rw.months_left) + " months, to around " +
           short_month(rw.end_month) + ".";
    else if (rw.avg_burn)
      p += " No net burn on average over the last " + span + ": the cash is not running down.";
    else
      p += " Burn needs last month's cash too, so there is no runway figure yet.";
    L.push_back(p);
  } else {
    L.push_back("Cash at month end was not recorded.");
    notes.push_back("No cash for " + month + ": add it with update.py add --month " + month + " --cash N.");
  }
  L.push_back("");
  L.push_back("Thank you for the help,");
  if (founder.empty()) notes.push_back("No founder name in seed/config.json: the sign-off says {your_name}.");
  L.push_back(founder.empty() ? "{your_name}" : founder);
  L.push_back("Founder, " + company);
  // The empty last item makes the joined text end with a newline.
  L.push_back("");
  return {vove::join(L, "\n"), notes};
}

// A shorter letter for people who have not invested: it has no cash, runway, lowlights or asks, so
// nothing about them should be added to a helper it shares with investor_update without a switch.
// The checks for a missing month and missing values are the same.
Letter prospect_update(const vove::Val& metrics, const std::string& month, const vove::Val& config) {
  const vove::Val entry = vove::get(months_by_key(metrics), month);
  if (!vove::truthy(entry))
    throw UpdateError("no " + month + " in metrics.json: add it with update.py add --month " + month);
  const std::vector<Row> rows = metric_rows(metrics, month);
  if (rows.empty())
    throw UpdateError(month + " has no values: add them with update.py add --month " + month + " --set key=value");
  const auto [company, founder] = company_and_founder(metrics, config);
  const vove::Val startup = vove::get(config, "startup");
  std::vector<std::string> notes;
  std::vector<std::string> L = {"Subject: " + vove::header_line(company + ": " + month_name(month) + " update"),
                                "",
                                "Hi {first_name},",
                                "",
                                "You asked me to keep you posted, so here is where " + company + " is.",
                                "",
                                "**" + month_name(month) + ":** " + tldr_line(metrics, rows, nullptr),
                                ""};
  std::vector<std::string> highlights = texts(vove::get(entry, "highlights"));
  // Keeps the first two highlights, so the order in which they were added decides which ones
  // prospects see.
  if (highlights.size() > 2) highlights.resize(2);
  if (highlights.empty()) {
    notes.push_back("No highlights for " + month + ": the prospect update has only the numbers.");
  } else {
    for (const std::string& h : highlights) L.push_back("- " + h);
    L.push_back("");
  }
  // With a raise of 1,250,000, the stage "seed" and the instrument "SAFE" this reads "We are
  // raising a $1.25M seed (SAFE)." The stage falls back to "seed" and the brackets go when no
  // instrument is set. Without a raise a general sentence is used and a note says so.
  const vove::Val raise = vove::get(startup, "raise");
  if (vove::truthy(raise)) {
    const vove::Val stage = vove::get(startup, "stage");
    const std::string amount = short_money(D(raise, "a number"));
    const std::string stage_text = vove::truthy(stage) ? vove::pystr(stage) : "seed";
    std::vector<std::string> words;
    if (!amount.empty()) words.push_back(amount);
    if (!stage_text.empty()) words.push_back(stage_text);
    const vove::Val instrument = vove::get(startup, "instrument");
    L.push_back("We are raising a " + vove::join(words, " ") +
                (vove::truthy(instrument) ? " (" + vove::pystr(instrument) + ")" : "") +
                ". If the timing is better now, would a 20-minute call be useful?");
  } else {
    L.push_back("We are raising our seed round. If the timing is better now, would a 20-minute call be useful?");
    notes.push_back("No raise in seed/config.json: the update says 'our seed round'.");
  }
  // The way to opt out comes before the sign-off, and the last empty string ends the text with a
  // newline.
  for (const std::string& l : {std::string(), std::string(OPT_OUT), std::string(),
                               founder.empty() ? std::string("{your_name}") : founder, "Founder, " + company,
                               std::string()})
    L.push_back(l);
  if (founder.empty()) notes.push_back("No founder name in seed/config.json: the sign-off says {your_name}.");
  // Added in each case, because the greeting always holds {first_name}; one letter is made for all
  // prospects.
  notes.push_back("Replace {first_name} for each investor before it goes out.");
  return {vove::join(L, "\n"), notes};
}

// Loads the metrics, settles the month, builds one of the two letters, then either prints it or
// saves it. It sends nothing itself.
int cmd_write(const vove::Val& args) {
  const vove::Val data = load(args);
  std::string month = vove::S(args, "month");
  // Without --month the latest one is taken. Keys are compared as text, which follows the calendar
  // for the year-first form: "2025-10" is greater than "2025-09". The empty starting text is
  // smaller than any key.
  if (month.empty()) {
    if (!vove::truthy(vove::get(data, "months")))
      throw UpdateError("metrics.json has no months yet: update.py add --month YYYY-MM ...");
    const vove::Val by = months_by_key(data);
    for (const auto& [k, v] : by.d->items)
      if (k > month) month = k;
  }
  // Called for its check alone, as the result is dropped. It has to come before the path is built,
  // because the month becomes part of the file name.
  parse_month(month, "--month");
  const std::string dir = vove::S(args, "dir");
  const vove::Val config = read_json(seed::join_path(dir, "config.json"), "config", false);
  const bool prospects = vove::S(args, "to") == "prospects";
  const Letter letter = prospects ? prospect_update(data, month, config) : investor_update(data, month, config);
  // The suffix keeps the two letters of a month apart: "2025-06.md" for investors and
  // "2025-06-prospects.md" for prospects.
  const std::string path =
      seed::join_path(seed::join_path(dir, "updates"), month + (prospects ? "-prospects.md" : ".md"));
  // Prints instead of saving. The notes go to stderr, so a pipe receives the letter and nothing
  // else.
  if (vove::B(args, "stdout")) {
    // The letter goes straight to stdout, past the runtime's own output, so what that still holds
    // has to go out first to keep the order.
    vove::flush();
    // The letter itself, to be pasted or piped on: its bytes as they are.
    std::fwrite(letter.first.data(), 1, letter.first.size(), stdout);
    std::fflush(stdout);
    for (const std::string& n : letter.second) vove::eprint("Note: " + n);
    return 0;
  }
  // The "updates" folder may not exist yet, so it is made before the write. Both kinds of slash
  // are looked for, as --dir may use either.
  const size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos && sep > 0) vove::makedirs(path.substr(0, sep));
  vove::write_text(path, letter.first);
  vove::out(vove::control_escape_text("Wrote " + path + " (" + (prospects ? "prospect" : "investor") + " update for " + month_name(month) +
            ").\n"));
  for (const std::string& n : letter.second) vove::out(vove::control_escape_text("Note: " + n + "\n"));
  vove::out("Nothing was sent. Read it with the founder, then send it from their own Gmail after a yes.\n");
  return 0;
}

}  // namespace vevazizov::seed_updates
