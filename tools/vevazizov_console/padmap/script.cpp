// Input replay scripts as check --script reads them. The port's generated
// reader is what plays a script, so this check accepts only what that reader
// accepts: lines end at LF (a CR before it is dropped) and hold at most 511
// bytes, words part at space, tab and CR, and frame and stick numbers use the
// digits 0 to 9 without underscores.
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/padmap/padmap.h"

namespace vevazizov::padmap {

ParsedInt py_int(const std::string& text, int base) {
  ParsedInt r;
  std::string s;
  for (const std::string& cp : vove::cps(vove::strip(text))) {
    std::uint32_t c = vove::ucase_detail::u32(cp)[0];
    if (c <= 0x7F) {
      s += char(c);
      continue;
    }
    int d = -1;
    for (const auto& range : vove::ucase::DECIMAL)
      if (c >= range[0] && c <= range[1]) d = int((c - range[0]) % 10);
    if (d < 0) return r;
    s += char('0' + d);
  }
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (base == 16 && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
    if (i < s.size() && s[i] == '_') ++i;
  }
  std::string digits;
  bool prev_us = true;  // an underscore may not lead
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (prev_us) return r;
      prev_us = true;
      continue;
    }
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'z') ? c - 'a' + 10 : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 99;
    if (v >= base) return r;
    digits += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    prev_us = false;
  }
  if (digits.empty() || prev_us) return r;
  std::size_t nz = digits.find_first_not_of('0');
  r.digits = nz == std::string::npos ? "0" : digits.substr(nz);
  r.ok = true;
  r.negative = neg && r.digits != "0";
  return r;
}

namespace {

// The value of a digit text when it is at most `max`; -1 otherwise.
long long bounded(const ParsedInt& p, int base, long long max) {
  if (p.digits.size() > 18) return -1;
  long long v = std::stoll(p.digits, nullptr, base);
  return v > max ? -1 : v;
}

bool lower_0x(const std::string& word) {
  std::vector<std::string> cps = vove::cps(word);
  std::string two;
  for (std::size_t i = 0; i < cps.size() && i < 2; ++i) two += cps[i];
  return vove::lower(two) == "0x";
}

// The generated reader takes numbers with strtoul: ASCII digits only, no
// underscores, an optional sign.
bool runtime_digits(const std::string& word) {
  for (unsigned char c : word)
    if (c == '_' || c >= 0x80) return false;
  return true;
}

}  // namespace

int parse_button_token(const std::string& word) {
  if (word == "-" || word == "none" || word == "NONE") return 0;
  if (lower_0x(word)) {
    const std::string rest = vove::cpslice(word, 2, std::int64_t(vove::cps(word).size()));
    ParsedInt p = py_int(rest, 16);
    if (!p.ok) throw ScriptError("bad hex mask " + vove::str_repr(word));
    long long v = bounded(p, 16, 0xFFFF);
    if (p.negative || v < 0) throw ScriptError("mask " + vove::str_repr(word) + " is above 0xFFFF");
    return int(v);
  }
  int mask = 0;
  for (const std::string& piece : vove::split(word, "+", -1)) {
    int m = ds2_mask(vove::upper(piece));
    if (m < 0) throw ScriptError(vove::str_repr(piece) + " is not a DS2 button");
    mask |= m;
  }
  return mask;
}

int parse_byte(const std::string& word) {
  const int base = lower_0x(word) ? 16 : 10;
  ParsedInt p = py_int(word, base);
  if (!p.ok || !runtime_digits(word)) throw ScriptError("stick value " + vove::str_repr(word) + " is not a number");
  long long v = bounded(p, base, 255);
  if (p.negative || v < 0) throw ScriptError("stick value " + vove::str_repr(word) + " is outside 0 to 255");
  return int(v);
}

std::vector<ScriptLine> parse_script(const std::string& text) {
  std::vector<ScriptLine> out;
  long long prev = -1;
  std::size_t pos = 0, number = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string prefix = "line " + std::to_string(number) + ": ";
    // The port reads a line in pieces of 511 bytes and would take the rest
    // of a longer one for a line of its own.
    if (line.size() > 511) throw ScriptError(prefix + "longer than 511 bytes");
    std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words;
    std::string cur;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) words.push_back(cur);
    if (words.empty()) continue;
    if (words.size() != 2 && words.size() != 6)
      throw ScriptError(prefix + "expected 'frame buttons' or 'frame buttons lx ly rx ry'");
    ParsedInt f = py_int(words[0], 10);
    if (!f.ok || !runtime_digits(words[0])) throw ScriptError(prefix + "frame " + vove::str_repr(words[0]) + " is not a whole number");
    long long frame = bounded(f, 10, 4294967295LL);
    if (f.negative || frame < 0)
      throw ScriptError(prefix + "frame " + (f.negative ? "-" : "") + f.digits + " is out of range");
    if (frame < prev)
      throw ScriptError(prefix + "frame " + std::to_string(frame) + " comes before the previous line's " + std::to_string(prev));
    ScriptLine s;
    s.frame = std::uint64_t(frame);
    try {
      s.buttons = parse_button_token(words[1]);
      if (words.size() == 6) {
        s.lx = parse_byte(words[2]);
        s.ly = parse_byte(words[3]);
        s.rx = parse_byte(words[4]);
        s.ry = parse_byte(words[5]);
      }
    } catch (const ScriptError& e) {
      throw ScriptError(prefix + e.what());
    }
    out.push_back(s);
    prev = frame;
  }
  return out;
}

}  // namespace vevazizov::padmap
