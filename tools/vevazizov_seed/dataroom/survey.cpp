// The one pass over the room that every report rests on: the walk, file
// names normalised and dated, checklist items matched per folder, and the
// other, loose, flagged and empty lists.
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/dataroom/dataroom.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_dataroom {

namespace {

// Turns the files on disk into the Survey that the reports print. walk lists the room with hidden
// files included, never_reason marks what must not be shared, and the remaining visible files are
// matched by name to the checklist items of their own top folder. A file's age is today minus the
// day in its name, or minus its modification day when the name has none. Flagged files are kept
// out of the matching, so they cannot make an item count as present. survey needs an existing room
// and throws RoomError without one.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat because stat would follow the link and describe its target.
bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// m must be 1 to 12, since it indexes the table. The century rule makes February 2000 29 days long
// but February 1900 only 28.
int64_t month_length(int64_t y, int64_t m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : DAYS[m - 1];
}

int64_t number(const std::string& digits) { return std::stoll(seed::ascii_digits(digits)); }

// Adds a folder's files and then goes into its subfolders. hidden is handed down, so a plain file
// below a dot folder is hidden too.
void walk_into(const std::string& dir, const std::string& prefix, bool hidden, bool with_hidden, std::vector<F>& out) {
  std::vector<std::string> dirs, others;
  seed::list_dir(dir, dirs, others);
  for (const std::string& name : others) {
    const bool dot = !name.empty() && name[0] == '.';
    if (dot && !with_hidden) continue;
    // Skips the index this tool writes, but only at the top of the room; an INDEX.md in a
    // subfolder is an ordinary file.
    if (prefix.empty() && name == "INDEX.md") continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    // The folder is the first part of the path, however deep the file lies. A file at the top gets
    // an empty folder, which survey reports as loose.
    const size_t slash = rel.find('/');
    out.push_back({slash == std::string::npos ? "" : rel.substr(0, slash), rel, seed::join_path(dir, name),
                   hidden || dot});
  }
  for (const std::string& name : dirs) {
    const bool dot = !name.empty() && name[0] == '.';
    if (dot && !with_hidden) continue;
    const std::string path = seed::join_path(dir, name);
    // A linked folder could lead out of the room, or back to a parent and make the recursion
    // endless.
    if (is_link(path)) continue;
    walk_into(path, prefix.empty() ? name : prefix + "/" + name, hidden || dot, with_hidden, out);
  }
}

int64_t day_of(const F& f) {
  const int64_t day = name_date(vove::basename(f.path));
  return day != -1 ? day : seed::mtime_utc_day(f.path);
}

}  // namespace

std::vector<F> walk(const std::string& root, bool with_hidden) {
  std::vector<F> out;
  if (is_dir(root)) walk_into(root, "", false, with_hidden, out);
  return out;
}

// The blank at each end lets a word such as " ip" match at the start: "IP.pdf" becomes " ip ".
// "Cap_Table.xlsx" becomes " cap table ". Hyphens stay, which is why the checklist also lists
// "cap-table".
std::string norm(const std::string& name) {
  const std::string base = vove::lower(seed::splitext_root(name));
  return " " + vove::re::compile("[_\\s]+").sub(" ", base) + " ";
}

// Tries a full date first, then year and month, taken as the first of that month; -1 means neither
// was found. "2026-02-30" fails the month length and falls back to 1 February 2026.
int64_t name_date(const std::string& name) {
  const std::vector<uint32_t> text = vove::to_u32(name);
  const vove::re::Match full =
      vove::re::compile("(20\\d\\d)[-_.]?(0[1-9]|1[0-2])[-_.]?(0[1-9]|[12]\\d|3[01])(?!\\d)").search(text);
  if (full.matched) {
    const int64_t y = number(full.group(1)), m = number(full.group(2)), d = number(full.group(3));
    if (d <= month_length(y, m)) return seed::make_day(y, m, d);
  }
  // The separator is required here, so a bare "202603" is not read as a month.
  const vove::re::Match month = vove::re::compile("(20\\d\\d)[-_.](0[1-9]|1[0-2])(?![\\d])").search(text);
  if (month.matched) return seed::make_day(number(month.group(1)), number(month.group(2)), 1);
  return -1;
}

int64_t parse_day(const vove::Val& value, const std::string& label) {
  const std::string text = vove::strip(value.is_none() ? "" : vove::pystr(value));
  const vove::re::Match m = vove::re::compile("^(\\d{4})-(\\d{2})-(\\d{2})$").match_at(vove::to_u32(text));
  if (!m.matched) throw RoomError(label + " wants a date like 2026-10-26, got " + vove::repr(value));
  const int64_t y = number(m.group(1)), mo = number(m.group(2)), d = number(m.group(3));
  // The month is tested before month_length runs, because a month of 0 or 13 would index outside
  // its table.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > month_length(y, mo))
    throw RoomError(label + ": " + vove::pystr(value) + " is not a real date");
  return seed::make_day(y, mo, d);
}

// An empty --today counts as not given.
int64_t get_today(const vove::Val& args) {
  const vove::Val value = vove::get(args, "today", vove::Val());
  if (vove::truthy(value)) return parse_day(value, "--today");
  return seed::today_days();
}

// The name only decorates the reports, so an unreadable config, bad JSON or an empty name all give
// the default instead of stopping the command.
std::string startup_name(const vove::Val& args) {
  try {
    const vove::Val config = vove::loads(vove::read_text(seed::join_path(vove::S(args, "dir"), "config.json")));
    const vove::Val startup = vove::get(config, "startup", vove::Val());
    if (!vove::truthy(startup)) return "Your startup";
    const vove::Val name = vove::get(startup, "name", vove::Val());
    if (vove::truthy(name)) return vove::pystr(name);
  } catch (const std::exception&) {
  }
  return "Your startup";
}

Survey survey(const vove::Val& args, int64_t today) {
  Survey s;
  s.root = room_dir(args);
  s.today = today;
  if (!is_dir(s.root)) throw RoomError("no data room at " + s.root + ": run vazirive.ve init first");
  const std::vector<F> all = walk(s.root, true);
  // Each file's never-share reason and normalised name, worked out once.
  std::vector<std::string> why(all.size()), names(all.size());
  std::vector<size_t> files;
  for (size_t i = 0; i < all.size(); ++i) {
    why[i] = never_reason(all[i].rel);
    // Hidden files get a never-share reason but no normalised name, and they are left out of the
    // matching and the file count.
    if (all[i].hidden) continue;
    files.push_back(i);
    names[i] = norm(vove::basename(all[i].rel));
  }
  std::unordered_set<std::string> matched;
  for (const Item& item : CHECKLIST()) {
    Row row{&item, "missing", {}};
    for (size_t i : files) {
      const F& f = all[i];
      if (f.folder != item.folder || !why[i].empty()) continue;
      bool hit = false;
      for (const std::string& w : item.words) hit = hit || names[i].find(w) != std::string::npos;
      if (!hit) continue;
      int64_t day = name_date(vove::basename(f.path));
      std::string by = "name";
      if (day == -1) {
        day = seed::mtime_utc_day(f.path);
        by = "modified";
      }
      // A date after today gives a negative age, which is within any limit.
      row.hits.push_back({f.rel, vove::date_iso(day), by, today - day});
      matched.insert(f.rel);
    }
    if (!row.hits.empty()) {
      int64_t freshest = row.hits[0].age_days;
      for (const Hit& h : row.hits) freshest = std::min(freshest, h.age_days);
      // The freshest file decides, and an age equal to the limit still passes: ages 70 and 40
      // against 60 give present.
      row.state = item.max_age_days < 0 || freshest <= item.max_age_days ? "present" : "stale";
    }
    s.rows.push_back(std::move(row));
  }
  const std::vector<std::string>& folders = FOLDERS();
  std::vector<bool> used(folders.size(), false);
  for (size_t i = 0; i < all.size(); ++i) {
    const F& f = all[i];
    const auto at = std::find(folders.begin(), folders.end(), f.folder);
    if (at != folders.end() && !f.hidden) used[size_t(at - folders.begin())] = true;
    // Flagged files are settled first, so they do not also appear as loose or other. A visible one
    // has already marked its folder as used.
    if (!why[i].empty()) {
      s.flagged.l->push_back(vove::obj({{"file", vove::Val(f.rel)}, {"why", vove::Val(why[i])}}));
      s.flagged_counted += !f.hidden;
      continue;
    }
    if (f.hidden) continue;
    if (at == folders.end()) {
      s.loose.l->push_back(vove::Val(f.rel));
    } else if (!matched.count(f.rel)) {
      s.other.l->push_back(vove::obj(
          {{"file", vove::Val(f.rel)}, {"date", vove::Val(vove::date_iso(day_of(f)))}, {"folder", vove::Val(f.folder)}}));
    }
  }
  for (size_t k = 0; k < folders.size(); ++k)
    if (!used[k] || !is_dir(seed::join_path(s.root, folders[k]))) s.empty_folders.l->push_back(vove::Val(folders[k]));
  s.files = int64_t(files.size());
  return s;
}

}  // namespace vevazizov::seed_dataroom
