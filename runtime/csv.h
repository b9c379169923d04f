// Comma- and tab-separated text as Python's csv module reads it with the
// excel dialect: csv.reader with a chosen delimiter and csv.DictReader.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove {

// One record of csv_dicts: (key, value) pairs in column order, keys unique;
// the absent key stands for Python's None key, which holds the surplus
// values of a row longer than the header as a list.
using CsvRecord = std::vector<std::pair<std::optional<std::string>, Val>>;

struct CsvDict {
  std::vector<std::string> fieldnames;  // the first row as read
  std::vector<CsvRecord> rows;
};

// All rows of the text. Quotes are double quotes, "" inside a quoted field is
// one quote, CR, LF and CR LF end a row, a blank line is a row with no fields.
// A text ending inside a quoted field raises "_csv.Error"
// "unexpected end of data".
std::vector<std::vector<std::string>> csv_rows(const std::string& text, char delimiter);
// csv.DictReader over comma-separated text: blank rows skipped, missing
// values None.
CsvDict csv_dicts(const std::string& text);

}  // namespace vove
