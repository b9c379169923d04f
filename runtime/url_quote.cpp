// Percent-encoding and decoding of URL text.
#include "runtime/files.h"
#include "runtime/urllib.h"

namespace vove::urlp {

namespace {

// Characters never escaped: letters, digits and "_.-~".
const bool* always() {
  // The lambda runs once, on the first call, and later calls share the finished table. It has 128
  // entries, so a caller must check that a byte is below 0x80 before indexing.
  static const auto table = [] {
    struct T {
      bool v[128] = {};
    } t;
    for (const char* p = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~"; *p; ++p)
      t.v[static_cast<unsigned char>(*p)] = true;
    return t;
  }();
  return table.v;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string quote(const std::string& string, const std::string& safe) {
  bool keep[128];
  const bool* base = always();
  for (int i = 0; i < 128; ++i) keep[i] = base[i];
  // Bytes from 0x80 up in `safe` are skipped because `keep` has no entry for them, so they stay
  // escaped.
  for (unsigned char c : safe)
    if (c < 0x80) keep[c] = true;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(string.size());
  // Going through unsigned char keeps the shift in 0-15: byte 0xE9 gives "%E9". "%" is escaped too
  // unless `safe` lists it, so quoting "%20" gives "%2520".
  for (unsigned char c : string) {
    if (c < 0x80 && keep[c]) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string unquote(const std::string& string) {
  if (string.find('%') == std::string::npos) return string;
  std::string out, pending;
  out.reserve(string.size());
  // Decoded bytes wait in `pending` so that a character spread over several escapes is decoded
  // whole: "%C3%A9" becomes one character, not two replacements.
  auto flush = [&] {
    if (pending.empty()) return;
    out += decode_utf8_replace(pending);
    pending.clear();
  };
  std::size_t n = string.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(string[i]);
    if (c >= 0x80) {
      // Raw non-ASCII bytes are copied as they are, even when not UTF-8.
      flush();
      out.push_back(static_cast<char>(c));
    } else if (c == '%' && i + 2 < n && hex_value(static_cast<unsigned char>(string[i + 1])) >= 0 &&
               hex_value(static_cast<unsigned char>(string[i + 2])) >= 0) {
      pending.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(string[i + 1])) * 16 +
                                          hex_value(static_cast<unsigned char>(string[i + 2]))));
      i += 2;
    } else {
      // A "%" without two hex digits after it lands here and stays literal, as in "100%" or "%zz".
      pending.push_back(static_cast<char>(c));
    }
  }
  flush();
  return out;
}

}  // namespace vove::urlp
