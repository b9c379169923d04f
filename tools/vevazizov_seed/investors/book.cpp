// The investor book investors.json: loading, merging cleaned rows into it,
// the save pipeline of import and add, and the two commands themselves.
#include <sys/stat.h>

#include <unordered_map>

#include "runtime/csv.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

namespace {

// Loads the investor book, merges rows into it and writes it back. cmd_import and cmd_add both
// reduce their input to labelled raw rows and hand them to save_rows, which takes the lock, loads
// the book, cleans and merges row by row, and writes once at the end. A refused row is reported
// and does not stop the others. One MergeIndex carries the lookup keys from row to row, so it must
// stay with the book it was filled from. The lock has to come before the read, or a write by
// another command in between could be lost.
bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string text_field(const vove::Val& row, const char* key) {
  const vove::Val* v = row.is_dict() ? row.d->get(key) : nullptr;
  // A missing key, a value that is not a string and a row that is not a dict all read as an empty
  // string.
  return v && v->is_str() ? v->s : std::string();
}

std::string lowered(const vove::Val& row, const char* key) {
  vove::Val v = seed_plan::pget(row, key, vove::Val(""));
  return vove::lower(seed_plan::str_of(v, "lower"));
}

}  // namespace

// The label is used in the message for a file that cannot be read, which has code 1; content that
// cannot be decoded or parsed has code 2.
vove::Val read_json(const std::string& path, const std::string& label) {
  std::string text;
  try {
    text = vove::read_text_utf8(path);
  } catch (const vove::OSError&) {
    throw InvError("no " + label + " at " + path, 1);
  } catch (const vove::PyErr& e) {
    // Other error types pass through unchanged, so that an unrelated failure is not reported as
    // bad JSON.
    if (e.type != "UnicodeDecodeError") throw;
    throw InvError(path + " is not valid JSON: " + e.what(), 2);
  }
  try {
    return vove::loads(text);
  } catch (const vove::PyErr& e) {
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw InvError(path + " is not valid JSON: " + e.what(), 2);
  }
}

vove::Val load_book(const std::string& dir) {
  const std::string path = seed::join_path(dir, "investors.json");
  if (regular_file(path)) {
    vove::Val book = read_json(path, "investors");
    if (!book.is_dict())
      throw vove::PyErr("AttributeError",
                        std::string("'") + vove::type_name(book) + "' object has no attribute 'setdefault'");
    // Later steps read this key without asking whether it exists, so a book that lacks it gets an
    // empty list.
    if (!book.d->has("investors")) book.d->set("investors", vove::Val::list());
    return book;
  }
  // With no file yet, the caller gets an empty book in memory; nothing is written until save_rows
  // succeeds with a row.
  return seed::obj({{"created_by", "ridu-vurevaded"},
                    {"generated", vove::Val()},
                    {"ask", vove::Val()},
                    {"criteria", vove::Val::dict()},
                    {"investors", vove::Val::list()}});
}

// The lock is returned beside the book so that it lives as long as the caller keeps the result.
// With saves false no lock is taken, which suits a command that just reads.
BookUpdate load_book_for_update(const std::string& dir, bool saves, bool may_create) {
  BookUpdate u;
  if (saves)
    u.lock = vove::lock_for_update(
        seed::join_path(dir, "investors.json"), may_create, [](const std::string& message) { throw InvError(message, 1); },
        "investors.py command");
  u.book = load_book(dir);
  return u;
}

vove::Val load_config(const std::string& dir) {
  const std::string path = seed::join_path(dir, "config.json");
  return regular_file(path) ? read_json(path, "config") : vove::Val::dict();
}

// Follows Python's "in": a substring test for a string, a key test for a dict, equality for a
// list, and a TypeError for the rest.
bool py_in(const vove::Val& item, const vove::Val& container) {
  switch (container.kind) {
    case vove::Val::STR:
      if (!item.is_str())
        throw vove::PyErr("TypeError",
                          std::string("'in <string>' requires string as left operand, not ") + vove::type_name(item));
      return container.s.find(item.s) != std::string::npos;
    case vove::Val::DICT:
      if (item.is_str()) return container.d->has(item.s);
      if (item.is_list() || item.is_dict())
        throw vove::PyErr("TypeError", std::string("unhashable type: '") + vove::type_name(item) + "'");
      // Keys are strings here, so a number, boolean or null cannot be one of them.
      return false;
    case vove::Val::LIST:
      for (const vove::Val& v : *container.l)
        if (seed_model::py_eq(v, item)) return true;
      return false;
    default:
      throw vove::PyErr("TypeError", std::string("argument of type '") + vove::type_name(container) +
                                         "' is not iterable");
  }
}

namespace {

// The rows of a book by the keys a merge looks for, so that an import of many
// rows into a big book does not scan the whole book once per row. The first
// row with a key wins, as a scan in book order would find it.
struct MergeIndex {
  // Both maps lead from a key to a position in the book, and emplace leaves an existing key alone,
  // which is what makes the first row win.
  std::unordered_map<std::string, std::size_t> email, name_firm;
  std::unordered_map<std::string, bool> ids;
  // How many rows of the book are indexed so far; merge_into goes on from here.
  std::size_t rows = 0;
};

// The separator keeps the parts apart: without it, "ab" with "c" and "a" with "bc" would give the
// same key.
std::string name_firm_key(const std::string& name, const std::string& firm) { return name + '\x1f' + firm; }

void index_row(MergeIndex& ix, const vove::Val& s, std::size_t pos) {
  std::string e = lowered(s, "email");
  // An empty e-mail is not indexed, otherwise rows without one would be taken for the same person.
  if (!e.empty()) ix.email.emplace(e, pos);
  ix.name_firm.emplace(name_firm_key(lowered(s, "name"), lowered(s, "firm")), pos);
  vove::Val id = seed_plan::pget(s, "id", vove::Val());
  if (id.is_list() || id.is_dict())
    throw vove::PyErr("TypeError", std::string("unhashable type: '") + vove::type_name(id) + "'");
  // New ids are compared as strings, so an id of another type cannot clash and is left out.
  if (id.is_str()) ix.ids.emplace(id.s, true);
}

std::pair<std::string, vove::Val> merge_into(vove::Val& book, vove::Val row, long long today, MergeIndex& ix) {
  // The code relies on a copied Val sharing its list and dict: the changes made through investors
  // and s below have to reach the caller's book.
  vove::Val investors = at(book, "investors");
  std::vector<vove::Val> copied;
  if (!investors.is_list()) copied = seed::items_of(investors);
  const std::vector<vove::Val>& stored = investors.is_list() ? *investors.l : copied;
  // Catches up with rows not indexed yet: the whole book on the first call or after a reset, and
  // later just the row the previous call appended.
  for (; ix.rows < stored.size(); ++ix.rows) index_row(ix, stored[ix.rows], ix.rows);
  const std::string email = vove::lower(text_field(row, "email"));
  const std::string name = vove::lower(text_field(row, "name"));
  const std::string firm = vove::lower(text_field(row, "firm"));
  // The size of the list stands for "not found", which lets std::min below combine the two
  // lookups.
  std::size_t found = stored.size();
  if (!email.empty())
    if (auto it = ix.email.find(email); it != ix.email.end()) found = it->second;
  // The earlier row wins when the keys disagree: an e-mail found at row 7 and a name with firm at
  // row 3 update row 3.
  if (auto it = ix.name_firm.find(name_firm_key(name, firm)); it != ix.name_firm.end())
    found = std::min(found, it->second);
  if (found < stored.size()) {
    vove::Val s = stored[found];
    // Taken before the loop, because s changes in place and the old keys could not be recovered
    // afterwards.
    const std::string old_keys = lowered(s, "email") + '\x1f' + name_firm_key(lowered(s, "name"), lowered(s, "firm"));
    for (const auto& [key, value] : row.d->items) {
      if (key == "sources") {
        // Stored sources stay in front and new ones are appended, so an update adds evidence and
        // does not replace it.
        vove::Val have = seed_plan::pget(s, "sources", vove::Val());
        if (!vove::truthy(have)) have = vove::Val::list();
        vove::Val merged = vove::Val::list(seed::items_of(have));
        for (const vove::Val& item : seed::items_of(value))
          if (!py_in(item, have)) merged.l->push_back(item);
        s.d->set("sources", merged);
      } else if (key == "id") {
        // The stored id is kept, so an update does not change what the investor is referred to by.
        continue;
      } else if (key == "warm_intro" || vove::truthy(value)) {
        s.d->set(key, value);
      }
    }
    // The old score was based on the old data, so it is cleared until the book is ranked again.
    s.d->set("fit", vove::Val());
    s.d->set("reasons", vove::Val::list());
    // A row whose e-mail, name or firm changed is found by other keys now:
    // the index is built again before the next row.
    if (old_keys != lowered(s, "email") + '\x1f' + name_firm_key(lowered(s, "name"), lowered(s, "firm"))) ix = MergeIndex();
    return {"updated", s};
  }
  const std::string base = text_field(row, "id");
  auto taken = [&](const vove::Val& id) { return id.is_str() && ix.ids.count(id.s); };
  // Tries suffixes from the original base: with "ann" and "ann-2" in the book, the new row passes
  // through "ann-2" and ends as "ann-3".
  for (int n = 2; taken(row.d->at("id")); ++n) row.d->set("id", base + "-" + std::to_string(n));
  row.d->set("added", vove::date_iso(today));
  if (!investors.is_list())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(investors) + "' object has no attribute 'append'");
  investors.l->push_back(row);
  return {"added", row};
}

}  // namespace

// Starts with an empty index, so each call reads the whole book; a loop over many rows should
// share one index through merge_into, as save_rows does.
std::pair<std::string, vove::Val> merge(vove::Val& book, vove::Val row, long long today) {
  MergeIndex ix;
  return merge_into(book, row, today, ix);
}

int save_rows(const vove::Val& args, const std::vector<std::pair<std::string, vove::Val>>& rows) {
  const long long today = today_of(vove::get(args, "today"));
  const std::string dir = seed_dir(args);
  // The lock is held in this scope until the function returns, and so covers the read, the merging
  // and the write.
  auto [lock, book] = load_book_for_update(dir);
  std::vector<std::string> notes, refusals;
  std::vector<std::pair<std::string, vove::Val>> changes;
  MergeIndex index;
  for (const auto& [label, raw] : rows) {
    // Only InvError counts as a refusal. Another exception leaves the function before the write,
    // so the file keeps its old content.
    try {
      auto [clean, row_notes] = clean_row(raw, today, label);
      notes.insert(notes.end(), row_notes.begin(), row_notes.end());
      // Two input rows for one investor work: the second finds the first through the index and is
      // reported as updated.
      changes.push_back(merge_into(book, clean, today, index));
    } catch (const InvError& e) {
      refusals.push_back(e.what());
    }
  }
  for (const std::string& n : notes) vove::out(vove::control_escape_text("Note: " + n + "\n"));
  for (const std::string& r : refusals) vove::out(vove::control_escape_text("Refused: " + r + "\n"));
  // With no row accepted the file is left untouched; this also covers an empty input.
  if (changes.empty()) return 1;
  book.d->set("created_by", "ridu-vurevaded");
  book.d->set("generated", vove::date_iso(today));
  const std::string path = seed::join_path(dir, "investors.json");
  seed_scout::write_json(path, book);
  for (const auto& [verb, stored] : changes) {
    std::size_t n = seed::items_of(at(stored, "sources")).size();
    vove::out(vove::control_escape_text(seed_model::capitalize(verb) + " " + vove::pystr(at(stored, "name")) + " (" +
              vove::pystr(at(stored, "id")) + "), " + std::to_string(n) + " source" + (n == 1 ? "" : "s") + ".\n"));
  }
  vove::out(vove::control_escape_text("Wrote " + path + ": " + std::to_string(seed::items_of(at(book, "investors")).size()) +
            " investors. Next: investors.py rank --write.\n"));
  // A partly refused import has been written by now but still returns 1, so a calling script can
  // notice the refusals.
  return refusals.empty() ? 0 : 1;
}

std::vector<std::pair<std::string, vove::Val>> read_rows(const std::string& path) {
  if (!regular_file(path)) throw InvError("no file " + path, 1);
  std::vector<std::pair<std::string, vove::Val>> out;
  const std::string low = vove::lower(path);
  // The ending decides the format, whatever its case; a file with another ending is read as CSV.
  if (low.size() >= 5 && low.compare(low.size() - 5, 5, ".json") == 0) {
    vove::Val data = read_json(path, "investors file");
    // Accepts both a bare list and a whole book, whose rows sit under "investors".
    if (data.is_dict()) data = data.d->at("investors");
    if (!data.is_list()) throw InvError(path + " wants a list of investors (or {\"investors\": [...]})", 2);
    for (std::size_t i = 0; i < data.l->size(); ++i) out.emplace_back("item " + std::to_string(i + 1), (*data.l)[i]);
    return out;
  }
  std::string text;
  try {
    text = vove::read_text(path, true, true);
  } catch (const vove::OSError&) {
    throw InvError("no file " + path, 1);
  }
  vove::CsvDict csv = vove::csv_dicts(text);
  for (std::size_t i = 0; i < csv.rows.size(); ++i) {
    vove::Val row = vove::Val::dict();
    for (const auto& [key, value] : csv.rows[i])
      if (key) row.d->set(*key, value);
    // The header counts as row 1, so index 0 is labelled "row 2", as a spreadsheet would number it
    // when each record takes one line.
    out.emplace_back("row " + std::to_string(i + 2), row);
  }
  return out;
}

int cmd_import(const vove::Val& args) { return save_rows(args, read_rows(vove::S(args, "file"))); }

int cmd_add(const vove::Val& args) {
  vove::Val row = vove::Val::dict();
  auto take = [&](const char* field, const char* option) {
    vove::Val v = vove::get(args, option);
    // An option that was not given, or given empty, leaves its field out of the row, so clean_row
    // treats it like a missing column.
    if (v.is_none() || (v.is_str() && v.s.empty())) return;
    row.d->set(field, v);
  };
  take("name", "name");
  take("firm", "firm");
  take("role", "role");
  take("email", "email");
  take("stage", "stage_list");
  take("check", "check");
  take("sectors", "sectors");
  take("geo", "geo");
  take("last_deal", "last_deal");
  take("last_deal_date", "last_deal_date");
  vove::Val sources = vove::get(args, "source");
  row.d->set("sources", sources.is_none() ? vove::Val::list() : sources);
  row.d->set("warm_intro", vove::truthy(vove::get(args, "warm_intro")));
  take("personal_line", "personal_line");
  take("notes", "notes");
  // The label takes the place of a row number in messages, so a missing name reads "--name has no
  // name".
  return save_rows(args, {{"--name", row}});
}

}  // namespace vevazizov::seed_investors
