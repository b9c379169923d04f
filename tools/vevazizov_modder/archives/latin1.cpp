// Latin-1 byte text (weapon files, disc images) and the UTF-8 the tools print
// and read. Stored bytes are converted only at the edges.
#include "runtime/errors.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_modder/archives/archives.h"

namespace vevazizov::modder {

// The console tools own the conversion; both families share that one.
std::string latin1_to_utf8(const std::string& bytes) { return console_common::latin1(bytes); }

std::string utf8_to_latin1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    if ((b & 0xE0) != 0xC0 || i + 1 >= text.size() || (b & 0x1C) != 0)
      throw vove::PyErr("UnicodeEncodeError",
                        "'latin-1' codec can't encode a character: only U+0000..U+00FF fit in a weapon file");
    out += static_cast<char>(((b << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)) & 0xFF);
    ++i;
  }
  return out;
}

namespace {
bool latin1_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}
}  // namespace

std::string strip_latin1(const std::string& bytes) {
  std::size_t a = 0;
  std::size_t b = bytes.size();
  while (a < b && latin1_space(static_cast<unsigned char>(bytes[a]))) ++a;
  while (b > a && latin1_space(static_cast<unsigned char>(bytes[b - 1]))) --b;
  return bytes.substr(a, b - a);
}

}  // namespace vevazizov::modder
