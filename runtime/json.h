// JSON reading and writing with the results, texts and error positions of
// Python 3's json.loads and json.dumps.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/errors.h"
#include "runtime/val.h"

namespace vove {

// The reader's error, type "json.decoder.JSONDecodeError". what() is the full
// text "msg: line L column C (char P)"; `pos` is P, a code-point index into the
// input, and `msg` the bare message such as "Expecting value".
struct JSONDecodeError : PyErr {
  std::string msg;
  uint64_t pos;
  JSONDecodeError(const std::string& msg, uint64_t pos, const std::string& full);
};

// json.loads of a str. Nesting deeper than 1000 containers raises RecursionError.
Val loads(const std::string& text);

// A stricter reading for inputs from outside that must be plain RFC 8259: the
// same reader, errors and results, with Python's extensions turned off.
struct LoadOpts {
  bool constants = true;       // false: NaN, Infinity and -Infinity are errors
  bool duplicate_keys = true;  // false: a key repeated in one object is an error
  int32_t max_depth = -1;      // 0 or more: a value (of any kind) inside more containers is an error
};
Val loads(const std::string& text, const LoadOpts& opts);

// Options of json.dumps; the defaults are Python's (indent=None, sort_keys=False,
// ensure_ascii=True, separators ", " and ": ").
struct DumpOpts {
  int32_t indent = -1;       // below 0: one line; 0 or more: spaces per level
  bool sort_keys = false;    // dict entries in byte order of their keys
  bool ensure_ascii = true;  // true: escape everything outside U+0020..U+007E
  bool compact = false;      // "," and ":" without spaces
  // For a document printed to a terminal with ensure_ascii false: DEL, the C1
  // controls and the bidirectional controls (U+202A to U+202E, U+2066 to
  // U+2069) are written as \u escapes as well, and each byte that is not
  // UTF-8 as \ufffd, so that what a file held can neither drive the terminal
  // nor reorder the line; every other character stays readable.
  bool terminal = false;
};

// json.dumps(value, ...) at nesting level `level` (callers pass 0).
std::string dumps(const Val& value, const DumpOpts& opts = DumpOpts(), int32_t level = 0);
// One JSON string literal, quotes included (`terminal` as in DumpOpts).
std::string jstr(const std::string& text, bool ensure_ascii = true, bool terminal = false);

}  // namespace vove
