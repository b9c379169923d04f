// Feeds the HTML tokenizer in chunks chosen by the input, closes it, and runs
// the reference unescapers on the same bytes. Nothing here may throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/html.h"

namespace {

// Overrides the tokenizer's callbacks with a running tally, so that a parse needs no output; the
// entry point below runs one instance on chunks and another on the whole text.
struct Counting : vove::htmlp::HTMLParser {
  std::size_t events = 0;
  void handle_starttag(const std::string& tag, const std::vector<vove::htmlp::Attr>& attrs) override {
    events += 1 + attrs.size() + (tag.empty() ? 1 : 0);
  }
  void handle_endtag(const std::string&) override { ++events; }
  void handle_data(const std::string& text) override { events += text.empty() ? 0 : 1; }
  void handle_comment(const std::string&) override { ++events; }
  void handle_decl(const std::string&) override { ++events; }
  void handle_pi(const std::string&) override { ++events; }
  void unknown_decl(const std::string&) override { ++events; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The low six bits give a chunk of 1 to 64 bytes and the top bit sets scripting separately: 0x85
  // means 6-byte chunks with scripting on.
  const unsigned step = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Counting p;
  p.scripting = data[0] & 0x80;
  // Chunks may split a tag or a character reference; substr shortens the last one, and empty text
  // goes straight to close().
  for (std::size_t at = 0; at < text.size(); at += step) p.feed(text.substr(at, step));
  p.close();
  // After close() no input may remain buffered.
  if (!p.rawdata.empty() || !p.pending.empty()) __builtin_trap();
  Counting whole;
  whole.feed(text);
  whole.close();
  if (!whole.rawdata.empty() || whole.lineno < 1) __builtin_trap();
  (void)vove::html_unescape(text);
  (void)vove::htmlp::unescape_attrvalue(text);
  (void)vove::html_escape(text);
  return 0;
}
