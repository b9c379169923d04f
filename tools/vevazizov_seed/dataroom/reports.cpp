// The three reports on a surveyed room: the check (exit 1 when anything is
// missing, stale or flagged), INDEX.md for investors, and the share list.
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/dataroom/dataroom.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_dataroom {

namespace {

using vove::Val;

// Lines name the data room's files and quote them: control bytes escaped.
void line(const std::string& text) { vove::out(vove::control_escape_text(text) + "\n"); }

// Gives the check and share reports the same JSON layout, with a closing newline. The text goes
// straight to vove::out, without the escaping that line applies.
std::string json_text(const Val& doc) {
  vove::DumpOpts opts;
  opts.indent = 2;
  return vove::dumps(doc, opts) + "\n";
}

// A row is selected when its item's stage equals one of those asked for; an empty list selects
// nothing.
bool selected(const Row& row, const std::vector<std::string>& stages) {
  for (const std::string& s : stages)
    if (row.item->stage == s) return true;
  return false;
}

// Cuts at the first slash only, so "03 Financials/2026/model.xlsx" shows as "2026/model.xlsx". The
// folder is already in the heading above, and a name without a slash comes back whole.
std::string after_slash(const std::string& rel) {
  const size_t slash = rel.find('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// A missing key or a value that is not a string gives empty text, so the report lines can be
// joined without further tests.
std::string text_of(const Val& entry, const char* key) {
  const Val v = vove::get(entry, key, Val());
  return v.is_str() ? v.s : "";
}

}  // namespace

// The internal -1 for "no age limit" becomes null here, so JSON readers do not take it for a
// number of days. A missing item has an empty file list.
Val item_val(const Row& row) {
  Val files = Val::list();
  for (const Hit& h : row.hits)
    files.l->push_back(seed::obj({{"file", Val(h.file)},
                                  {"date", Val(h.date)},
                                  {"dated_by", Val(h.dated_by)},
                                  {"age_days", Val((long long)h.age_days)}}));
  const Item& item = *row.item;
  return seed::obj({{"folder", Val(item.folder)},
                    {"key", Val(item.key)},
                    {"label", Val(item.label)},
                    {"stage", Val(item.stage)},
                    {"max_age_days", item.max_age_days < 0 ? Val() : Val((long long)item.max_age_days)},
                    {"state", Val(row.state)},
                    {"files", files}});
}

int cmd_check(const Val& args) {
  const int64_t today = get_today(args);
  const Survey s = survey(args, today);
  const std::vector<std::string> stages = stages_of(args);
  // These pointers refer to rows inside s, so s must stay alive and unchanged while they are used.
  std::vector<const Row*> rows, problems;
  for (const Row& r : s.rows)
    if (selected(r, stages)) {
      rows.push_back(&r);
      if (r.state != "present") problems.push_back(&r);
    }
  // Checklist problems count only for the chosen stage, but a flagged file fails the check at any
  // stage. Loose files, other files and empty folders do not affect the result.
  const bool ok = problems.empty() && s.flagged.l->empty();
  if (vove::B(args, "json")) {
    Val items = Val::list();
    for (const Row* r : rows) items.l->push_back(item_val(*r));
    // The items follow the chosen stage, while the file count and the other lists describe the
    // whole room.
    vove::out(json_text(seed::obj({{"root", Val(s.root)},
                                   {"today", Val(vove::date_iso(today))},
                                   {"items", items},
                                   {"other", s.other},
                                   {"loose", s.loose},
                                   {"flagged", s.flagged},
                                   {"empty_folders", s.empty_folders},
                                   {"files", Val((long long)s.files)},
                                   {"ok", Val(ok)}})));
    return ok ? 0 : 1;
  }
  size_t present = 0;
  // The comparison adds 1 or 0, so this counts the present rows.
  for (const Row* r : rows) present += r->state == "present";
  const std::string stage = vove::S(args, "stage");
  // With --stage before, 12 items apply, and the line can read "Your startup data room,
  // 2026-10-26: 3 of 12 items present (before a term sheet)."
  line(startup_name(args) + " data room, " + vove::date_iso(today) + ": " + std::to_string(present) + " of " +
       std::to_string(rows.size()) + " items present" + (stage != "all" ? " (" + stage + " a term sheet)" : "") + ".");
  for (const std::string& folder : FOLDERS()) {
    bool heading = false;
    for (const Row* r : rows) {
      if (r->item->folder != folder) continue;
      // The heading waits for the folder's first selected row. With --stage before, 07 Legal and
      // 08 Cap table print no heading, since all their items belong to after.
      if (!heading) line(folder);
      heading = true;
      // The marks are padded to seven characters so that the labels line up.
      const char* mark = r->state == "present" ? "ok     " : r->state == "missing" ? "MISSING" : "STALE  ";
      std::string detail;
      if (!r->hits.empty()) {
        // Shows the freshest file, the same one that decided the state in survey. With ages 50 and
        // 10 against a limit of 45, the row is present and the 10-day file is named. On equal ages
        // the first stays.
        const Hit* best = &r->hits[0];
        for (const Hit& h : r->hits)
          if (h.age_days < best->age_days) best = &h;
        detail = "  " + after_slash(best->file) + " (" + best->date + ", " + std::to_string(best->age_days) + " day" +
                 (best->age_days == 1 ? "" : "s") + " old" +
                 (r->state == "stale" ? ", limit " + std::to_string(r->item->max_age_days) : "") + ")";
      }
      line("  " + std::string(mark) + " " + r->item->label + " [" + r->item->stage + "]" + detail);
    }
  }
  for (const Val& e : *s.other.l)
    line("  other: " + text_of(e, "file") + " (not on the checklist; index describes it as 'other')");
  for (const Val& e : *s.loose.l) line("  LOOSE: " + e.s + " is outside the nine folders: move it into one");
  for (const Val& e : *s.flagged.l)
    line("  DO NOT SHARE: " + text_of(e, "file") + " looks like " + text_of(e, "why") +
         ". Take it out of the data room.");
  if (problems.empty()) {
    line("Everything on the list for this stage is there and fresh.");
  } else {
    std::vector<std::string> parts;
    for (const Row* r : problems) parts.push_back(r->item->label + " " + r->state);
    line(std::to_string(problems.size()) + " to fix: " + vove::join(parts, "; ") + ".");
  }
  return ok ? 0 : 1;
}

// Divides by 1024 until the value drops below 1024, at most three times. 1536 gives "1.5 KB" and
// 1048576 gives "1.0 MB"; GB is the last unit, so 5120 GB stays "5120.0 GB".
std::string human_size(uint64_t bytes) {
  if (bytes <= 1023) return std::to_string(bytes) + " B";
  double x = double(bytes);
  const char* unit = "GB";
  for (const char* u : {"KB", "MB", "GB"}) {
    x = x / 1024;
    unit = u;
    if (x < 1024) break;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", x, unit);
  return buf;
}

// Covers both stages, and missing or stale items do not change the exit code: it returns 0 once
// the file is written.
int cmd_index(const Val& args) {
  const int64_t today = get_today(args);
  const Survey s = survey(args, today);
  // rel -> the item that first matched the file, in checklist order.
  std::unordered_map<std::string, const Item*> described;
  for (const Row& r : s.rows)
    for (const Hit& h : r.hits) described.emplace(h.file, r.item);
  const size_t flagged = s.flagged.l->size();
  // s.files leaves out hidden files, so only flagged files that are not hidden may be subtracted.
  // With 12 visible files, one of them flagged, and one hidden flagged file, n is 11 while flagged
  // is 2.
  const int64_t n = s.files - s.flagged_counted;
  std::vector<std::string> L = {
      "# " + startup_name(args) + " data room",
      "",
      "Index written " + vove::date_iso(today) + " by revu-ruzododo. " + std::to_string(n) +
          " files. \"Share\" says when: **before** = after a first meeting, on request; **after** = after a signed "
          "term sheet, for diligence.",
      "",
  };
  // The survey keeps no full file list, so the room is walked again, this time without hidden
  // files.
  const std::vector<F> files = walk(s.root);
  for (const std::string& folder : FOLDERS()) {
    L.push_back("## " + folder);
    L.push_back("");
    std::vector<std::string> rows;
    for (const F& f : files) {
      // The never-share rules must be applied again here, because this walk also returns flagged
      // files and they would otherwise get a row.
      if (f.folder != folder || !never_reason(f.rel).empty()) continue;
      // These defaults stand for a file that matched no checklist item.
      std::string label = "Other", share = "ask first";
      if (auto it = described.find(f.rel); it != described.end()) {
        label = it->second->label;
        share = it->second->stage;
      }
      // Follows the survey's rule: a date in the name comes first, and -1 means there is none, so
      // the modification day is used.
      int64_t day = name_date(vove::basename(f.path));
      if (day == -1) day = seed::mtime_utc_day(f.path);
      // A "|" in a file name would end the table cell early, so it is written as "/".
      rows.push_back("| " + vove::replace_all(after_slash(f.rel), "|", "/") + " | " + label + " | " +
                     vove::date_iso(day) + " | " + human_size(seed::file_size(f.path)) + " | " + share + " |");
    }
    if (rows.empty()) {
      L.push_back("Empty.");
    } else {
      L.push_back("| File | What it is | Dated | Size | Share |");
      L.push_back("| --- | --- | --- | --- | --- |");
      L.insert(L.end(), rows.begin(), rows.end());
    }
    for (const char* state : {"missing", "stale"}) {
      std::vector<std::string> labels;
      for (const Row& r : s.rows)
        if (r.item->folder == folder && r.state == state) labels.push_back(r.item->label);
      if (labels.empty()) continue;
      L.push_back("");
      L.push_back(std::string(state[0] == 'm' ? "Missing: " : "Out of date: ") + vove::join(labels, "; ") + ".");
    }
    L.push_back("");
  }
  // Loose files are included in n although no folder table lists them.
  if (!s.loose.l->empty()) {
    L.push_back("## Not in a folder");
    L.push_back("");
    for (const Val& e : *s.loose.l) L.push_back("- " + e.s);
    L.push_back("");
  }
  if (flagged != 0) {
    // Gives only the number, hidden files included; the names go to the terminal below and stay
    // out of INDEX.md.
    L.push_back("Left out of this index on purpose: " + std::to_string(flagged) + " file" + (flagged == 1 ? "" : "s") +
                " that should not be in a data room.");
    L.push_back("");
  }
  const std::string path = seed::join_path(s.root, "INDEX.md");
  // Stripping the end removes the blank lines left by the last section, so the file ends with
  // exactly one newline.
  vove::write_text(path, vove::rstrip(vove::join(L, "\n")) + "\n");
  size_t missing = 0, stale = 0;
  for (const Row& r : s.rows) {
    missing += r.state == "missing";
    stale += r.state == "stale";
  }
  line("Wrote " + path + ": " + std::to_string(n) + " files in " + std::to_string(FOLDERS().size()) + " folders, " +
       std::to_string(missing) + " checklist items missing, " + std::to_string(stale) + " out of date.");
  for (const Val& e : *s.flagged.l)
    line("  DO NOT SHARE: " + text_of(e, "file") + " looks like " + text_of(e, "why") + "; it is not in the index.");
  return 0;
}

// Builds one document first and then prints it as JSON or as text, so both forms give the same
// files and notes. Missing, stale or flagged files do not change the exit code, which is 0.
int cmd_share(const Val& args) {
  const int64_t today = get_today(args);
  const Survey s = survey(args, today);
  const std::vector<std::string> stages = stages_of(args);
  Val doc = Val::dict();
  for (const std::string& stage : stages) {
    Val share = Val::list(), missing = Val::list();
    for (const Row& r : s.rows) {
      if (r.item->stage != stage) continue;
      // No hits means the item is missing. A stale item does have files, so it stays in the share
      // list and carries its state along.
      if (r.hits.empty()) {
        missing.l->push_back(Val(r.item->label));
        continue;
      }
      std::vector<std::string> files;
      for (const Hit& h : r.hits) files.push_back(h.file);
      share.l->push_back(seed::obj({{"label", Val(r.item->label)}, {"files", seed_deck::str_list(files)}, {"state", Val(r.state)}}));
    }
    const std::string note =
        stage == "before"
            ? "Share when an investor asks after a first meeting. A view-only link, one per investor, so you can see "
              "who opened what."
            : "Share after a signed term sheet, for confirmatory diligence, ideally under an NDA. These hold personal "
              "data, contracts and the full cap table.";
    // The stage name is the key, so --stage before leaves only "before" and "never" in the
    // document.
    doc.d->set(stage, seed::obj({{"note", Val(note)}, {"share", share}, {"missing", missing}}));
  }
  // This is fixed advice for people, separate from the NEVER patterns that flag actual files.
  doc.d->set("never", seed_deck::str_list({"passwords, keys and logins", "personal ID documents",
                                           "customers' personal data (share counts, not names and emails)",
                                           "other investors' private terms or side letters, unless they agree",
                                           "anything you are not allowed to share under a contract"}));
  if (vove::B(args, "json")) {
    vove::out(json_text(doc));
    return 0;
  }
  // Reads the sections back from the document in stage order, so a key renamed above must be
  // renamed here too.
  for (const std::string& stage : stages) {
    const Val group = vove::get(doc, stage, Val());
    line(std::string(stage == "before" ? "BEFORE a term sheet" : "AFTER a signed term sheet") + ": " +
         text_of(group, "note"));
    for (const Val& entry : vove::iter(vove::get(group, "share", Val()))) {
      line("  " + text_of(entry, "label") + (text_of(entry, "state") == "stale" ? " (STALE: refresh it first)" : ""));
      for (const Val& f : vove::iter(vove::get(entry, "files", Val()))) line("      " + f.s);
    }
    for (const Val& m : vove::iter(vove::get(group, "missing", Val()))) line("  missing: " + m.s);
  }
  std::vector<std::string> never;
  for (const Val& t : vove::iter(vove::get(doc, "never", Val()))) never.push_back(t.s);
  line("Never in the room: " + vove::join(never, "; ") + ".");
  // Flagged files are listed whatever stage was asked for.
  for (const Val& e : *s.flagged.l)
    line("  DO NOT SHARE: " + text_of(e, "file") + " looks like " + text_of(e, "why") + ".");
  line("This tool shares nothing. The user decides who gets the link, and when.");
  return 0;
}

}  // namespace vevazizov::seed_dataroom
