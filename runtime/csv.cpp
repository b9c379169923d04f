// The CSV reader: a byte-wise state machine over the whole text.
#include "runtime/csv.h"

#include "runtime/errors.h"

namespace vove {

// Splits delimited text into rows in one pass, then pairs later rows with the names in the first.
// The flag started records that the current row has content, which separates a blank line from a
// row holding one empty field. csv_dicts moves the fields out of the parsed rows, so they are
// spent once a record is built.
std::vector<std::vector<std::string>> csv_rows(const std::string& text, char delimiter) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool in_quotes = false, started = false, quoted = false;
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < n && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        in_quotes = false;
      }
    } else if (c == '"' && field.empty() && !quoted) {
      in_quotes = quoted = started = true;
    } else if (c == delimiter) {
      row.push_back(std::move(field));
      field.clear();
      // A delimiter promises another field, so "a," yields two fields, the second empty.
      started = true;
      quoted = false;
    } else if (c == '\r' || c == '\n') {
      if (started) {
        row.push_back(std::move(field));
        field.clear();
      }
      rows.push_back(std::move(row));
      row.clear();
      started = quoted = false;
      // Swallows the LF of a CR LF pair, which would otherwise add a blank row.
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    } else {
      field.push_back(c);
      started = true;
    }
  }
  if (in_quotes) throw PyErr("_csv.Error", "unexpected end of data");
  // Keeps a last row that has no line end; after a final line end started is false and nothing is
  // added.
  if (started) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

void set_key(CsvRecord& rec, const std::optional<std::string>& key, Val v) {
  for (auto& kv : rec) {
    if (kv.first == key) {
      kv.second = std::move(v);  // a repeated name keeps its first place
      return;
    }
  }
  rec.emplace_back(key, std::move(v));
}

}  // namespace

CsvDict csv_dicts(const std::string& text) {
  CsvDict out;
  auto rows = csv_rows(text, ',');
  if (rows.empty()) return out;
  out.fieldnames = std::move(rows[0]);
  const auto& names = out.fieldnames;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    auto& row = rows[r];
    if (row.empty()) continue;
    CsvRecord rec;
    rec.reserve(names.size() + 1);
    // With the header "a,a" and the row "1,2" the record holds one "a" with the value "2".
    for (std::size_t i = 0; i < names.size(); ++i)
      set_key(rec, names[i], i < row.size() ? Val(std::move(row[i])) : Val());
    if (row.size() > names.size()) {
      std::vector<Val> rest;
      for (std::size_t i = names.size(); i < row.size(); ++i) rest.emplace_back(std::move(row[i]));
      set_key(rec, std::nullopt, Val::list(std::move(rest)));
    }
    out.rows.push_back(std::move(rec));
  }
  return out;
}

}  // namespace vove
