// show (one record and its threads as JSON) and export (CSV), and validate.
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using vove::Val;

// Prints one record with its threads as JSON, writes roles, contacts or threads as CSV, and
// reports what validation finds. Each command loads the pipeline and leaves the pipeline's own
// contents unchanged. For CSV, to_csv picks the columns and builds the full table through csv_row
// and csv_field before cmd_export decides between a file and standard output.
int cmd_show(const Val& a) {
  Val pipeline = load(vove::S(a, "file"), true);
  const std::string id = vove::S(a, "id");
  Val found;
  std::string kind, link;
  // Roles are searched before contacts, so an id used by both shows the role. The third name is
  // the thread field that points back at that kind of record.
  for (const auto& [list, word, key] : {std::tuple{"roles", "role", "role_id"},
                                        std::tuple{"contacts", "contact", "contact_id"}}) {
    for (const Val& r : vove::iter(L(pipeline, list))) {
      const Val v = vove::dget(r, "id", Val());
      if (v.is_str() && v.s == id) {
        found = r;
        kind = word;
        link = key;
        break;
      }
    }
    // A non-empty kind marks a hit: it stops the outer loop here, and if it is still empty after
    // both lists the command throws.
    if (!kind.empty()) break;
  }
  if (kind.empty()) throw PipelineError("no role or contact with id " + vove::str_repr(id));
  Val threads = Val::list();
  for (const Val& t : vove::iter(L(pipeline, "threads"))) {
    const Val v = vove::dget(t, link, Val());
    if (v.is_str() && v.s == id) threads.l->push_back(t);
  }
  Val doc = Val::dict();
  roduvi_followup::upd(doc, {{kind, found}, {"threads", threads}});
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = true;
  vove::out(vove::dumps(doc, o));
  vove::out("\n");
  return 0;
}

std::string csv_field(const Val& value) {
  // Only strings get the apostrophe: the number -5 stays -5, while the text "-5" becomes '-5. It
  // goes in before the quoting step so that it lands inside the quotes: =A1,B1 is written as
  // "'=A1,B1".
  std::string t = value.is_none() ? std::string() : value.is_str() ? value.s : vove::pystr(value);
  // A text cell that a spreadsheet would run as a formula is written with a
  // leading apostrophe, so it shows as the text it is.
  if (value.is_str() && !t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@')) t.insert(t.begin(), '\'');
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string q = "\"";
  // Inner quotes are doubled, so a "b", c becomes "a ""b"", c".
  q += vove::replace_all(t, "\"", "\"\"");
  q += '"';
  return q;
}

std::string csv_row(const std::vector<Val>& values) {
  std::vector<std::string> f;
  f.reserve(values.size());
  for (const Val& v : values) f.push_back(csv_field(v));
  return vove::join(f, ",") + "\r\n";
}

std::string to_csv(Val& pipeline, const std::string& what) {
  // The order here must match the order in which the thread loop below pushes its cells, since the
  // header row is built from this list and the thread rows are not.
  static constexpr const char* THREAD_COLUMN_WORDS[] = {"contact_id", "role_id",       "channel",
                                                        "status",     "next_followup", "messages",
                                                        "first_date", "last_date",     "last_direction"};
  static constexpr Table THREAD_COLUMNS = THREAD_COLUMN_WORDS;
  const Table* cols = what == "contacts" ? &CONTACT_FIELDS
                      : what == "threads" ? &THREAD_COLUMNS
                      : what == "roles"   ? &ROLE_FIELDS
                                          : nullptr;
  if (!cols) throw PipelineError("--what must be roles, contacts or threads");
  std::string out = csv_row(std::vector<Val>(cols->begin(), cols->end()));
  if (what != "threads") {
    for (const Val& e : vove::iter(L(pipeline, what.c_str()))) {
      std::vector<Val> row;
      for (const char* c : *cols) row.push_back(vove::dget(e, c, Val()));
      out += csv_row(row);
    }
    return out;
  }
  for (const Val& t : vove::iter(L(pipeline, "threads"))) {
    // Missing or empty messages count as an empty list, which gives a count of 0 and blank date
    // and direction cells.
    const Val msgs = vove::orv(vove::dget(t, "messages", Val()), Val::list());
    const int64_t n = pylen(msgs);
    Val first(""), last(""), dir("");
    if (n != 0) {
      // A non-empty dict or string has a length too, but no list to take a front and back from, so
      // both throw before msgs.l is used.
      if (msgs.is_dict()) throw vove::PyErr("KeyError", "0");
      if (msgs.is_str()) throw vove::PyErr("AttributeError", "'str' object has no attribute 'get'");
      // First and last go by position in the list, not by comparing dates. Messages dated
      // 2024-05-04 and then 2024-05-01 give 2024-05-04 as first_date.
      first = vove::dget(msgs.l->front(), "date", Val(""));
      last = vove::dget(msgs.l->back(), "date", Val(""));
      dir = vove::dget(msgs.l->back(), "direction", Val(""));
    }
    std::vector<Val> row;
    for (const char* k : {"contact_id", "role_id", "channel", "status", "next_followup"})
      row.push_back(vove::orv(vove::dget(t, k, Val()), Val("")));
    row.push_back(Val(static_cast<long long>(n)));
    row.push_back(first);
    row.push_back(last);
    row.push_back(dir);
    out += csv_row(row);
  }
  return out;
}

int cmd_export(const Val& a) {
  Val pipeline = load(vove::S(a, "file"), true);
  const std::string what = vove::S(a, "what");
  // The table is complete before the destination is touched, so a bad --what throws without
  // creating a directory or replacing a file.
  const std::string text = to_csv(pipeline, what);
  if (vove::truthy(opt(a, "out"))) {
    const std::string path = vove::S(a, "out");
    const std::string dir = vove::dirname(path);
    if (!dir.empty()) vove::makedirs(dir);
    // Written whole through a temporary file of this process, so an export
    // cut short never leaves half a table where a spreadsheet will open it.
    vove::write_replace(path, text);
    // The accepted values of what are also the names of the pipeline's lists, so it can be used to
    // count the records. The header row is not in the count.
    vove::out("Wrote " + vove::control_escape(path) + " (" + std::to_string(pylen(L(pipeline, what.c_str()))) + " " + what + ")");
    vove::out("\n");
    return 0;
  }
  vove::out(text);
  return 0;
}

int cmd_validate(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  const Checked c = validate(pipeline);
  if (vove::B(a, "json")) {
    Val doc = Val::dict();
    roduvi_followup::upd(doc, {{"ok", Val(c.errors.empty())}, {"errors", strs(c.errors)}, {"warnings", strs(c.warnings)}});
    vove::DumpOpts o;
    o.indent = 2;
    vove::out(vove::dumps(doc, o));
    vove::out("\n");
  } else {
    if (c.errors.empty()) {
      vove::print("OK: " + vove::control_escape(path) + " matches the pipeline schema (" + plural(pylen(L(pipeline, "roles")), "role") +
                  ", " + plural(pylen(L(pipeline, "contacts")), "contact") + ", " +
                  plural(pylen(L(pipeline, "threads")), "thread") + ")");
    }
    // The findings quote the file's own ids and values.
    for (const std::string& e : c.errors) vove::print("ERROR  " + vove::control_escape(e));
    for (const std::string& w : c.warnings) vove::print("WARN   " + vove::control_escape(w));
  }
  // Warnings alone still exit with 0; only errors give 1, in both output forms.
  return c.errors.empty() ? 0 : 1;
}

}  // namespace vevazizov::roduvi_tracker
