// The replica tools' shared helpers.
#include "tools/vevazizov_social/replica.h"

#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"

namespace vevazizov::rp {

// Compares exact type names, so an error carrying a more specific name than these four counts as
// unexpected.
bool os_or_value(const vove::PyErr& error) {
  return error.type == "OSError" || error.type == "ValueError" || error.type == "UnicodeDecodeError" ||
         error.type == "json.decoder.JSONDecodeError";
}

void print_json(const vove::Val& value) {
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  // Printed: names found in the user's files must not drive the terminal.
  opts.terminal = true;
  vove::out(vove::dumps(value, opts));
  vove::out("\n");
}

uint64_t py_len(const vove::Val& value) {
  if (value.is_str()) {
    uint64_t n = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. The two bytes C3 A9 of "é" count once.
    for (unsigned char c : value.s) n += (c & 0xC0) != 0x80;
    return n;
  }
  if (value.is_list()) return value.l->size();
  if (value.is_dict()) return value.d->size();
  throw vove::PyErr("TypeError", std::string("object of type '") + vove::type_name(value) + "' has no len()");
}

vove::Val py_index(const vove::Val& value, uint64_t index) {
  if (value.is_str()) {
    // The text is split into code points first, so that the index means the same unit that
    // py_len() counts. This builds the whole list on each call, which is costly in a loop over a
    // long text.
    const std::vector<std::string> cps = vove::cps(value.s);
    if (index >= cps.size()) throw vove::PyErr("IndexError", "string index out of range");
    return vove::Val(cps[index]);
  }
  if (value.is_list()) {
    if (index >= value.l->size()) throw vove::PyErr("IndexError", "list index out of range");
    return (*value.l)[index];
  }
  // Keys read from JSON are texts, so an integer key is never there.
  if (value.is_dict()) throw vove::PyErr("KeyError", std::to_string(index));
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not subscriptable");
}

// The result refers to the text inside value, so value must outlive it. attribute only serves the
// error message.
const std::string& need_str(const vove::Val& value, const char* attribute) {
  if (!value.is_str())
    throw vove::PyErr("AttributeError",
                      std::string("'") + vove::type_name(value) + "' object has no attribute '" + attribute + "'");
  return value.s;
}

std::vector<std::string> split_on(const std::string& text, char separator) {
  // Starting with one piece means that n separators give n + 1 pieces: "a,,b" becomes "a", "",
  // "b", and an empty text gives one empty piece. The listing linter finds doubled and trailing
  // commas by these empty pieces.
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == separator)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

vove::Val sdict(std::vector<std::pair<std::string, vove::Val>> pairs) { return vove::obj(std::move(pairs)); }

}  // namespace vevazizov::rp
