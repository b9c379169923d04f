// The draft subcommand: cold intro e-mails for the chosen investors, one
// .eml file each and a draft on the investor's pipeline row, and the report.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Kept for the report that cmd_draft prints after the files and the pipeline are written.
struct Drafted {
  vove::Val row;
  std::string subject, body;
};

// Rows of the pipeline by id, first row first, so a long investor list does
// not scan the whole pipeline for every candidate.
struct RowIndex {
  std::unordered_map<std::string, vove::Val> rows;
  void add(const vove::Val& row) {
    // A row whose id is not a string is left out and can't be found by id. When two rows share an
    // id, emplace keeps the first.
    vove::Val id = vove::get(row, "id");
    if (id.is_str()) rows.emplace(id.s, row);
  }
  std::optional<vove::Val> find(const std::string& id) const {
    auto it = rows.find(id);
    if (it == rows.end()) return std::nullopt;
    return it->second;
  }
};

// The state that the draft_one calls of one run share. closed and emails are keyed by lower-cased
// address and give the thread's status and the owner's id; lines is keyed by the normalized
// personal line and gives the id that used it. Files wait in writes, because a later candidate may
// still throw and stop the run before anything reaches the disk.
struct Run {
  long long today = 0;
  std::string dir;
  Sender sender;
  vove::Val base;
  Template tpl;
  vove::Val pipe;
  RowIndex index;
  std::unordered_map<std::string, vove::Val> closed, emails, lines;
  std::vector<std::pair<std::string, std::string>> refused;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> writes;
  std::vector<Drafted> drafted;
};

constexpr const char* LINE_BREAK_REFUSAL = "its name or firm holds a line break";

// Drafts one investor or records why not. A refusal concerns this investor alone and comes before
// any change to the pipeline, so a refused investor leaves no trace there; a CloserError means the
// template itself is broken and ends the whole run. After the last refusal the row, the lookup
// maps and the pending file are updated together.
void draft_one(const vove::Val& inv, Run& run) {
  const std::string id = id_of(inv);
  std::optional<vove::Val> prow = run.index.find(id);
  vove::Val status = prow ? vove::get(*prow, "status") : vove::Val();
  auto refuse = [&](const std::string& why) { run.refused.emplace_back(id, why); };
  // A row without a status is treated like a new investor. One that is "drafted" or "approved" may
  // be drafted again, since its intro has not gone out; any other status is refused.
  if (prow && !status.is_none()) {
    if (is_terminal(status))
      return refuse("the thread is closed for good (" + vove::pystr(status) + "): never contacted again");
    if (!(status.is_str() && (status.s == "drafted" || status.s == "approved")))
      return refuse("already contacted (status " + vove::pystr(status) + "): use followup or reply, not a new intro");
  }
  if (std::optional<std::string> problem = row_problem(inv)) return refuse(*problem);
  const std::string address = vove::strip(vove::pystr(vove::get(inv, "email")));
  const std::string key = vove::lower(address);
  // Looked up by address and not by id, so a person whose thread was closed stays refused when the
  // list brings them back under a new id.
  if (auto it = run.closed.find(key); it != run.closed.end())
    return refuse(address + " is on a closed thread (" + vove::pystr(it->second) + "): never emailed again");
  // A hit that belongs to this same id is the investor's own earlier draft and does not block
  // drafting again. The personal line check below makes the same exception.
  if (auto it = run.emails.find(key); it != run.emails.end() && !(it->second.is_str() && it->second.s == id))
    return refuse(address + " is already in the pipeline as " + vove::pystr(it->second));
  vove::Val pl = vove::get(inv, "personal_line");
  const std::string line = ws_join(vove::truthy(pl) ? vove::pystr(pl) : std::string());
  const std::string line_key = norm_line(line);
  std::pair<bool, std::string> check = check_personal_line(line, inv, vove::pystr(run.base.d->at("startup")));
  if (!check.first) return refuse(check.second);
  if (auto it = run.lines.find(line_key); it != run.lines.end() && !(it->second.is_str() && it->second.s == id))
    return refuse("the same personal line is already used for " + vove::pystr(it->second) +
                  ": a line written for one person, used twice, is a template");

  vove::Val values = intro_values(run.base, inv, line);
  const Section& section = run.tpl.at("intro");
  std::string subject = fill(section.subject, values, "template intro subject");
  std::string body = fill(section.body, values, "template intro");
  // A template can leave out a placeholder, and fill alone would not show it, so the finished body
  // is searched for the three texts. The signature counts as present when the sender's name
  // appears anywhere in the body.
  for (const auto& [text, field] : std::vector<std::pair<std::string, std::string>>{
           {line, "{personal_line}"}, {OPTOUT, "{optout}"}, {run.sender.name, "{signature}"}})
    if (!text.empty() && body.find(text) == std::string::npos)
      throw CloserError("the template's intro lost " + field +
                        ": every intro keeps the personal line, the opt-out line and your name");
  // Made once and used twice, in the .eml and in the row's draft, so the two carry the same id.
  // The 1 is the touch number, as in the file name.
  std::string mid = message_id(id, 1, subject, run.today, run.sender);
  std::string eml;
  try {
    // The last argument is the message being answered; an intro starts a thread, so it is empty.
    eml = build_eml(run.sender.name, run.sender.email, vove::pystr(values.d->at("name")), address, subject, body,
                    run.today, mid, "");
  } catch (const vove::PyErr& e) {
    // A name or firm from an imported list can hold a line break, which no
    // header may carry: that investor waits, the others are drafted.
    if (e.type != "ValueError") throw;
    return refuse(LINE_BREAK_REFUSAL);
  }

  // status was read before the row changes, so it still shows the earlier approval that set_status
  // replaces further down.
  if (status.is_str() && status.s == "approved")
    run.notes.push_back(id + ": re-drafted, so the earlier yes no longer counts; it needs a new yes");
  if (personal_mailbox(address))
    run.notes.push_back(id + ": " + address + " is a personal mailbox; use the work address they publish if there is one");
  // Only the text before the opt-out line is counted. A long intro gets a note and is still
  // drafted, while cmd_followup throws for a follow-up that is too long.
  size_t cut = body.find(OPTOUT);
  std::int64_t n = words(cut == std::string::npos ? body : body.substr(0, cut));
  if (n > 130)
    run.notes.push_back(id + ": the email is " + std::to_string(n) + " words before the opt-out line; under 125 reads best");
  std::uint64_t c = vove::cplen(subject);
  if (c > 60)
    run.notes.push_back(id + ": the subject is " + std::to_string(c) +
                        " characters; under 60 shows in full on a phone");

  vove::Val sources = vove::Val::list();
  vove::Val src = vove::get(inv, "sources");
  if (vove::truthy(src)) *sources.l = iter_of(src);
  // Follow-ups use the same pattern with their own touch number. Drafting the intro again gives
  // the same path, so the new file takes the place of the old one.
  const std::string file = "outreach/" + id + "-1.eml";
  vove::Val row;
  // An existing row gets fresh contact details, fit, line and sources, and keeps its touches,
  // labels, notes, thread_id and history.
  if (prow) {
    row = *prow;
    set_key(row, "email", address);
    set_key(row, "name", values.d->at("name"));
    set_key(row, "firm", values.d->at("firm"));
    set_key(row, "fit", vove::get(inv, "fit"));
    set_key(row, "personal_line", line);
    set_key(row, "sources", sources);
  } else {
    row = seed::obj({{"id", id},
                     {"email", address},
                     {"name", values.d->at("name")},
                     {"firm", values.d->at("firm")},
                     {"fit", vove::get(inv, "fit")},
                     {"status", vove::Val()},
                     {"touches", vove::Val::list()},
                     {"next_due", vove::Val()},
                     {"labels", vove::Val::list()},
                     {"notes", ""},
                     {"personal_line", line},
                     {"sources", sources},
                     {"thread_id", vove::Val()},
                     {"call", vove::Val()},
                     {"draft", vove::Val()},
                     {"history", vove::Val::list()}});
    // The row joins the pipeline and the index before its draft and status are set, so the stored
    // Val has to share its contents with row for those later changes to be saved. Being in the
    // index, it is also found by a later candidate with the same id, which then updates it and
    // adds no second row.
    need(run.pipe, "investors").l->push_back(row);
    run.index.add(row);
  }
  set_key(row, "draft",
          seed::obj({{"n", 1},
                     {"kind", "intro"},
                     {"file", file},
                     {"subject", subject},
                     {"message_id", mid},
                     {"state", "drafted"},
                     {"drafted_on", vove::date_iso(run.today)}}));
  set_status(row, "drafted");
  history(row, run.today, "drafted", "intro");
  // Recorded at once, so a later candidate in this same run with this address or this personal
  // line is refused, just as if it had been in the pipeline from the start.
  run.emails[key] = vove::Val(id);
  run.lines[line_key] = vove::Val(id);
  run.writes.emplace_back(vove::path_join(run.dir, file), eml);
  run.drafted.push_back({row, subject, body});
}

}  // namespace

void write_bytes(const std::string& path, const std::string& text) {
  // Accepts both kinds of slash. A bare file name, or a file directly under the root, has no
  // folder to create.
  size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos && sep > 0) vove::makedirs(path.substr(0, sep));
  // Drafts are written plainly, without a sync each: a run may write
  // thousands, and the pipeline that records them is saved last, whole.
  vove::write_text(path, text);
}

// Picks the candidates, lets draft_one work on the pipeline in memory, then writes the files,
// saves the pipeline and prints the report. It returns 0 only when something was drafted and
// nobody was refused.
int cmd_draft(const vove::Val& options) {
  Run run;
  run.today = get_today(options);
  run.dir = a_dir(options);
  vove::Val config = load_config(run.dir);
  // Called for its checks alone: a bad outreach section in config.json stops the run here, before
  // any draft is made.
  outreach_rules(config);
  run.sender = sender_of(config);
  run.base = base_values(config, run.sender);
  run.tpl = load_template(template_path(options));
  std::vector<vove::Val> investors = load_investors(run.dir);
  const bool dry = vove::truthy(vove::get(options, "dry_run"));
  // held stays in scope to the end of the function, past save_pipe. A dry run passes false, as it
  // never saves.
  const PipeUpdate held = load_pipe_for_update(run.dir, !dry);
  run.pipe = held.pipe;
  for (const vove::Val& row : investors_of(run.pipe)) run.index.add(row);

  std::unordered_map<std::string, vove::Val> by_id;
  for (const vove::Val& row : investors) by_id[id_of(row)] = row;
  std::vector<vove::Val> candidates;
  std::vector<std::string> left_alone;
  // With named ids, an id that is not in investors.json stops the run before anything is written.
  // Fit and pipeline status are not looked at here; draft_one decides about the status.
  std::optional<std::string> ids = a_str(options, "ids");
  if (ids && !ids->empty()) {
    for (const std::string& id : ids_of(*ids)) {
      auto it = by_id.find(id);
      if (it == by_id.end()) throw CloserError(id + " is not in investors.json");
      candidates.push_back(it->second);
    }
  } else {
    std::vector<std::pair<double, vove::Val>> sorted;
    // The fit is worked out once per row and carried along, so the comparison does not work it out
    // again. The highest fit comes first and the id settles ties.
    for (const vove::Val& row : investors) sorted.emplace_back(fit_of(row), row);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      // A fit that is not a number sorts as 0, so the order stays total.
      double fa = std::isnan(a.first) ? 0.0 : a.first, fb = std::isnan(b.first) ? 0.0 : b.first;
      if (fa != fb) return fa > fb;
      return id_of(a.second) < id_of(b.second);
    });
    vove::Val min_fit = vove::get(options, "min_fit");
    for (const auto& [fit, row] : sorted) {
      std::string id = id_of(row);
      if (std::optional<vove::Val> prow = run.index.find(id)) {
        vove::Val st = vove::get(*prow, "status");
        // Rows still at "drafted" are drafted again on a plain run. An approved row is left alone,
        // so its yes is voided only when its id is named with --ids.
        if (!(st.is_str() && st.s == "drafted")) {
          left_alone.push_back(id);
          continue;
        }
      }
      if (!min_fit.is_none() && fit < vove::to_float(min_fit)) continue;
      candidates.push_back(row);
    }
    vove::Val top = vove::get(options, "top");
    if (vove::truthy(top)) {
      std::int64_t n = vove::to_int(top), size = static_cast<std::int64_t>(candidates.size());
      // A positive number keeps that many at most, and a negative one drops that many from the
      // end. With 10 candidates, 25 keeps 10, -3 keeps 7 and -12 keeps none.
      std::int64_t keep = n > 0 ? std::min(n, size) : std::max<std::int64_t>(size + n, 0);
      candidates.resize(static_cast<size_t>(keep));
    }
  }
  if (candidates.empty()) {
    vove::out(vove::control_escape_text(left_alone.empty() ? std::string("Nobody to draft.\n")
                                 : "Nobody to draft (" + std::to_string(left_alone.size()) +
                                       " already in the pipeline).\n"));
    return 1;
  }
  // These maps are filled from the whole pipeline before the first draft_one call, which relies on
  // them for its refusals. If two rows share an address, the later row's entry stays.
  for (const vove::Val& row : investors_of(run.pipe)) {
    vove::Val st = vove::get(row, "status");
    if (is_terminal(st)) run.closed[vove::lower(vove::S(row, "email"))] = st;
  }
  for (const vove::Val& row : investors_of(run.pipe)) run.emails[vove::lower(vove::S(row, "email"))] = need(row, "id");
  for (const vove::Val& row : investors_of(run.pipe)) {
    vove::Val pl = vove::get(row, "personal_line");
    // Rows without a personal line are skipped, so an empty line is never recorded as used.
    if (vove::truthy(pl)) run.lines[norm_line(vove::pystr(pl))] = need(row, "id");
  }
  for (const vove::Val& inv : candidates) draft_one(inv, run);
  if (run.sender.company_address.empty())
    run.notes.push_back(
        "founder.company_address is empty: anti-spam laws such as CAN-SPAM expect a postal address in commercial "
        "email, and it reads more trustworthy");

  // The .eml files go first and the pipeline last, so a failure in between leaves files that no
  // row mentions and not a saved row that points to a missing file. A dry run has changed run.pipe
  // in memory only and drops it here.
  if (!run.drafted.empty() && !dry) {
    for (const auto& [path, text] : run.writes) write_bytes(path, text);
    save_pipe(run.dir, run.pipe, run.today);
  }
  std::int64_t n = static_cast<std::int64_t>(run.drafted.size());
  vove::out(vove::control_escape_text(std::string(dry ? "Would draft" : "Drafted") + " " + std::to_string(n) + " intro" + plural(n, "", "s") +
            " from " + run.sender.name + " <" + run.sender.email + ">, " + short_day(run.today) +
            ". Nothing is sent.\n"));
  for (const Drafted& d : run.drafted) {
    std::string line = "  " + vove::ljust(vove::S(d.row, "id"), 18) + " " + vove::pystr(vove::get(d.row, "name")) +
                       ", " + vove::pystr(vove::get(d.row, "firm")) + " <" + vove::pystr(vove::get(d.row, "email")) +
                       ">";
    // A dry run prints no path, because the file does not exist.
    if (!dry) line += "  -> " + vove::path_join(run.dir, vove::pystr(vove::get(vove::get(d.row, "draft"), "file")));
    vove::out(vove::control_escape_text(line + "\n"));
  }
  if (!run.drafted.empty()) {
    vove::out(vove::control_escape_text("The first one:\n  Subject: " + run.drafted[0].subject + "\n\n"));
    print_body(run.drafted[0].body);
  }
  for (const auto& [id, why] : run.refused) vove::out(vove::control_escape_text("REFUSED " + id + ": " + why + "\n"));
  for (const std::string& note : run.notes) vove::out(vove::control_escape_text("note: " + note + "\n"));
  if (!left_alone.empty())
    vove::out(vove::control_escape_text(std::to_string(left_alone.size()) + " already in the pipeline were left alone.\n"));
  if (!run.drafted.empty() && !dry)
    vove::out(vove::control_escape_text("Wrote " + vove::path_join(run.dir, "pipeline.json") +
              ". Next: closer.py batch, show it to the user, and wait for a yes.\n"));
  // A run that drafted some investors and refused others also returns 1, though its files and the
  // pipeline are written.
  return run.drafted.empty() || !run.refused.empty() ? 1 : 0;
}

}  // namespace vevazizov::seed_closer
