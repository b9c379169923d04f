// E-mail header values: the token trees of address, free-text and
// message-id values, their folding into lines of at most 78 characters with
// RFC 2047 encoded words, and the decoding of encoded words when reading.
#include <deque>
#include <string_view>

#include "runtime/base64.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach.h"

namespace vevazizov::seed_closer {

namespace {

Tok leaf(const std::string& type, const std::string& value) {
  Tok t;
  t.terminal = true;
  t.type = type;
  t.value = value;
  return t;
}

Tok list(const std::string& type, std::vector<Tok> children, bool allow_ew = true) {
  Tok t;
  t.type = type;
  t.allow_ew = allow_ew;
  t.merge_ew = type != "display-name";
  t.quoted = type == "bare-quoted-string";
  t.children = std::move(children);
  return t;
}

bool is_ws_cp(std::uint32_t c) {
  return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || (c >= 0x1C && c <= 0x1F) || c == 32 || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length in bytes of the run of whitespace code points at s[from].
size_t ws_run(const std::string& s, size_t from = 0) {
  size_t i = from;
  while (i < s.size()) {
    unsigned char c0 = static_cast<unsigned char>(s[i]);
    size_t len = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
    if (i + len > s.size()) break;
    std::vector<std::uint32_t> u = vove::ucase_detail::u32(s.substr(i, len));
    if (u.empty() || !is_ws_cp(u[0])) break;
    i += len;
  }
  return i - from;
}

std::int64_t clen(const std::string& s) { return static_cast<std::int64_t>(vove::cplen(s)); }

std::string take_trailing_ws(std::vector<std::string>& lines) {
  if (lines.empty() || lines.back().empty()) return "";
  char c = lines.back().back();
  if (c != ' ' && c != '\t') return "";
  lines.back().pop_back();
  return std::string(1, c);
}

bool starts_ws(const Tok& t) {
  const Tok* p = &t;
  while (!p->terminal) {
    if (p->children.empty()) return false;
    p = &p->children[0];
  }
  return p->type == "fws";
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexv(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::optional<size_t> fold_as_ew(std::string t, std::vector<std::string>& lines, std::int64_t w,
                                 std::optional<size_t> ew_start, bool merge, const std::string& charset,
                                 std::string carried) {
  if (ew_start && merge) {
    std::string& last = lines.back();
    std::int64_t start = static_cast<std::int64_t>(*ew_start);
    t = decode_unstructured(vove::cpslice(last, start, clen(last))) + t;
    last = vove::cpslice(last, 0, start);
  } else if (!t.empty() && (t[0] == ' ' || t[0] == '\t')) {
    char c = t[0];
    t.erase(0, 1);
    if (clen(lines.back()) == w) {
      std::string ws = take_trailing_ws(lines);
      lines.push_back(ws);
    }
    lines.back() += c;
  }
  std::string trailing;
  if (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
    trailing = std::string(1, t.back());
    t.pop_back();
  }
  size_t result = ew_start ? *ew_start : static_cast<size_t>(clen(lines.back()));
  const std::string name = charset == "us-ascii" ? "utf-8" : charset;
  const std::int64_t frame = static_cast<std::int64_t>(name.size()) + 7;
  std::vector<std::string> chars = vove::cps(t);
  size_t at = 0;
  while (at < chars.size()) {
    std::int64_t room = w - clen(lines.back());
    std::int64_t space = room - frame - clen(carried);
    if (space <= 0) {
      // Carried whitespace too long for even a fresh line would keep this
      // loop from ever making progress. It already stands, as plain folding
      // whitespace, at the start of the line it was moved to, so it is not
      // written again.
      if (!carried.empty() && w - 1 - frame - clen(carried) <= 0) {
        carried.clear();
        continue;
      }
      if (w - 1 - frame <= 0) {
        space = 1;  // a limit too small for any word: one character per line
      } else {
        lines.push_back(" ");
        continue;
      }
    }
    if (lines.size() >= 2 && clen(lines.back()) == 1 && !carried.empty()) {
      lines.back() += ew_encode(carried, name);
      carried.clear();
    }
    size_t n = std::min(static_cast<size_t>(space), chars.size() - at);
    auto piece = [&](size_t k) {
      std::string s;
      for (size_t i = at; i < at + k; ++i) s += chars[i];
      return s;
    };
    std::string word = ew_encode(piece(n), name);
    while (n > 0 && clen(word) > room) {
      --n;
      word = ew_encode(piece(n), name);
    }
    lines.back() += word;
    at += n;
    carried.clear();
    if (at < chars.size()) {
      lines.push_back(" ");
      result = 1;
    }
  }
  lines.back() += trailing;
  if (merge) return result;
  return std::nullopt;
}

}  // namespace

std::string Tok::str() const {
  if (terminal) return value;
  std::string s;
  for (const Tok& c : children) s += c.str();
  return quoted ? quote_string(s) : s;
}

std::string quote_string(const std::string& text) {
  std::string out = "\"";
  out += vove::replace_all(vove::replace_all(text, "\\", "\\\\"), "\"", "\\\"");
  out += '"';
  return out;
}

void header_value_check(const std::string& value) {
  if (vove::splitlines(value).size() >= 2)
    throw vove::PyErr("ValueError", "Header values may not contain linefeed or carriage return characters");
}

Tok unstructured_tree(const std::string& value) {
  std::vector<Tok> leaves;
  size_t pos = 0;
  while (pos < value.size()) {
    if (value[pos] == ' ' || value[pos] == '\t') {
      size_t n = ws_run(value, pos);
      leaves.push_back(leaf("fws", value.substr(pos, n)));
      pos += n;
    } else {
      size_t end = value.find_first_of(" \t", pos);
      if (end == std::string::npos) end = value.size();
      leaves.push_back(leaf("vtext", value.substr(pos, end - pos)));
      pos = end;
    }
  }
  return list("unstructured", std::move(leaves));
}

Tok msgid_tree(const std::string& id) {
  std::vector<Tok> parts;
  size_t at = id.rfind('@');
  if (id.size() >= 3 && id.front() == '<' && id.back() == '>' && at != std::string::npos) {
    parts.push_back(leaf("msg-id-start", "<"));
    parts.push_back(leaf("atext", id.substr(1, at - 1)));
    parts.push_back(leaf("address-at-symbol", "@"));
    parts.push_back(leaf("atext", id.substr(at + 1, id.size() - at - 2)));
    parts.push_back(leaf("msg-id-end", ">"));
  } else {
    parts.push_back(leaf("atext", id));
  }
  return list("message-id", {list("msg-id", std::move(parts), false)}, false);
}

Tok address_tree(const std::string& name, const std::string& address) {
  std::vector<Tok> spec;
  size_t at = address.rfind('@');
  if (at != std::string::npos) {
    spec.push_back(leaf("atext", address.substr(0, at)));
    spec.push_back(leaf("address-at-symbol", "@"));
    spec.push_back(leaf("atext", address.substr(at + 1)));
  } else {
    spec.push_back(leaf("atext", address));
  }
  Tok addr_spec = list("addr-spec", std::move(spec), false);
  if (name.empty()) return list("address-list", {addr_spec});
  std::vector<std::string> words = vove::split(name, " ");
  std::vector<Tok> display;
  if (name.find_first_of("\"(),.:;<>@[]\\") != std::string::npos || name.find("=?") != std::string::npos) {
    std::vector<Tok> bare;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) bare.push_back(leaf("fws", " "));
      bare.push_back(leaf("ptext", words[i]));
    }
    display.push_back(
        list("quoted-string", {list("bare-quoted-string", std::move(bare)), list("cfws", {leaf("fws", " ")})}));
  } else {
    for (const std::string& w : words)
      display.push_back(list("atom", {leaf("atext", w), list("cfws", {leaf("fws", " ")})}));
  }
  Tok angle = list("angle-addr", {leaf("angle-addr-start", "<"), addr_spec, leaf("angle-addr-end", ">")});
  return list("address-list", {list("name-addr", {list("display-name", std::move(display)), angle})});
}

std::string ew_encode(const std::string& text, const std::string& charset) {
  auto safe = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
  };
  size_t qlen = 0;
  for (unsigned char c : text) qlen += (safe(c) || c == ' ') ? 1 : 3;
  size_t blen = 4 * ((text.size() + 2) / 3);
  std::string body, enc;
  if (static_cast<long long>(qlen) - static_cast<long long>(blen) < 5) {
    enc = "q";
    for (unsigned char c : text) {
      if (safe(c)) {
        body += static_cast<char>(c);
      } else if (c == ' ') {
        body += '_';
      } else {
        char buf[4];
        snprintf(buf, sizeof buf, "=%02X", c);
        body += buf;
      }
    }
  } else {
    enc = "b";
    body = vove::b64::encode(text);
  }
  return "=?" + charset + "?" + enc + "?" + body + "?=";
}

namespace {

// Text that looks like the start of an encoded word ("=?") is decoded as one
// by mail readers (and by the merging of neighbouring encoded words here),
// inside quotes too, so such unstructured text and display names are encoded
// themselves and read back literally. Addresses and message ids, which may
// not be encoded, are left as they are.
bool holds_ew_lookalike(const Tok& tok, const std::string& text) {
  static constexpr std::string_view kinds[] = {"unstructured", "vtext",  "address-list",       "name-addr",
                                               "display-name", "ptext",  "quoted-string", "bare-quoted-string"};
  if (text.find("=?") == std::string::npos) return false;
  for (std::string_view k : kinds)
    if (tok.type == k) return true;
  return false;
}

}  // namespace

std::vector<std::string> refold_lines(const std::vector<const Tok*>& tokens, std::int64_t limit) {
  struct P {
    const Tok* part;
    bool block_end;
  };
  std::deque<P> work;
  for (const Tok* t : tokens) work.push_back({t, false});
  std::vector<std::string> lines{""};
  bool want = false;
  int block = 0;
  std::optional<size_t> ew_start;
  std::string carried;
  auto push_children = [&](const Tok& t, bool with_block_end) {
    if (with_block_end) work.push_front({nullptr, true});
    for (auto it = t.children.rbegin(); it != t.children.rend(); ++it) work.push_front({&*it, false});
  };
  while (!work.empty()) {
    P e = work.front();
    work.pop_front();
    if (e.block_end) {
      --block;
      continue;
    }
    const Tok& tok = *e.part;
    const std::string text = tok.str();
    if (!want) {
      if (tok.type == "ptext")
        want = text.find_first_of("\n\r\"(),.:;<>@[]\\") != std::string::npos;
      else
        want = text.find_first_of("\n\r") != std::string::npos;
      if (!want) want = holds_ew_lookalike(tok, text);
    }
    std::string charset = "us-ascii";
    for (unsigned char c : text)
      if (c >= 0x80) {
        charset = "utf-8";
        want = true;
        break;
      }
    if (want && block == 0) {
      bool placed = false;
      if (!tok.allow_ew) {
        ew_start.reset();
        if (!tok.terminal && tok.major_break) {
          std::vector<const Tok*> kids;
          for (const Tok& c : tok.children) kids.push_back(&c);
          std::vector<std::string> sub = refold_lines(kids, limit);
          if (sub.size() == 1) {
            if (clen(sub[0]) > limit - clen(lines.back())) {
              std::string ws = take_trailing_ws(lines);
              lines.push_back(ws);
            }
            lines.back() += sub[0];
            want = false;
            placed = true;
          }
        }
      }
      if (placed) continue;
      if (!tok.terminal) {
        push_children(tok, false);
        want = false;
        continue;
      }
      if (tok.allow_ew) {
        ew_start = fold_as_ew(text, lines, limit, ew_start, tok.merge_ew, charset, carried);
        carried.clear();
        want = false;
        continue;
      }
      ew_start.reset();
      want = false;
    }
    if (clen(text) <= limit - clen(lines.back())) {
      lines.back() += text;
      continue;
    }
    carried.clear();
    if (tok.major_break && clen(text) + 1 <= limit) {
      std::string ws = take_trailing_ws(lines);
      if (!ws.empty() || starts_ws(tok)) {
        lines.push_back(ws + text);
        const std::string& nl = lines.back();
        carried = nl.substr(0, nl.find_first_not_of(" \t") == std::string::npos ? nl.size()
                                                                                  : nl.find_first_not_of(" \t"));
        ew_start.reset();
        continue;
      }
    }
    if (!tok.terminal) {
      push_children(tok, !tok.allow_ew);
      if (!tok.allow_ew) ++block;
      continue;
    }
    if (tok.allow_ew && block == 0) {
      work.push_front(e);
      want = true;
      continue;
    }
    std::string ws = take_trailing_ws(lines);
    if (!ws.empty() || starts_ws(tok))
      lines.push_back(ws + text);
    else
      lines.back() += text;
  }
  return lines;
}

std::string fold_header(const std::string& name, const Tok& value, std::int64_t limit) {
  Tok label = list("header-label", {leaf("header-name", name), leaf("header-sep", ":")}, false);
  Tok space = list("cfws", {leaf("fws", " ")});
  return vove::join(refold_lines({&label, &space, &value}, limit), "\r\n") + "\r\n";
}

std::string norm_charset(std::string name) {
  name = vove::lower(name);
  for (char& c : name)
    if (c == '-' || c == ' ') c = '_';
  for (const char* n : {"u8", "utf", "utf8", "utf_8", "utf8_ucs2", "utf8_ucs4"})
    if (name == n) return "utf-8";
  for (const char* n : {"us_ascii", "ascii", "646", "ansi_x3.4_1968", "us", "iso646_us"})
    if (name == n) return "ascii";
  for (const char* n : {"latin_1", "latin1", "iso_8859_1", "iso8859_1", "8859", "cp819", "l1", "latin", "iso_ir_100",
                        "csisolatin1", "iso_8859_1:1987"})
    if (name == n) return "latin-1";
  return "";
}

std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += vove::utf8(c);
  return out;
}

std::optional<std::string> ew_decode(const std::string& word) {
  std::vector<std::string> p = vove::split(word, "?");
  if (p.size() != 5 || p[0] != "=" || p[4] != "=") return std::nullopt;
  std::string charset = p[1].substr(0, p[1].find('*'));
  std::string enc = vove::lower(p[2]);
  std::string bytes;
  if (enc == "b") {
    std::optional<std::string> d = vove::b64::decode(p[3]);
    if (!d) return std::nullopt;
    bytes = *d;
  } else if (enc == "q") {
    std::string t = vove::replace_all(p[3], "_", " ");
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '=' && i + 2 < t.size() + 0 && is_hex(t[i + 1]) && is_hex(t[i + 2])) {
        bytes += static_cast<char>(hexv(t[i + 1]) * 16 + hexv(t[i + 2]));
        i += 2;
      } else {
        bytes += t[i];
      }
    }
  } else {
    return std::nullopt;
  }
  if (norm_charset(charset) == "latin-1") return latin1_to_utf8(bytes);
  return bytes;
}

std::string decode_unstructured(const std::string& value) {
  enum Kind { WS, PLAIN, EW };
  std::vector<std::pair<Kind, std::string>> toks;
  bool split = true;
  size_t pos = 0;
  const vove::re::Regex& ew_rx = vove::re::compile("=\\?[^?]*\\?[qQbB]\\?.*?\\?=");
  while (pos < value.size()) {
    if (value[pos] == ' ' || value[pos] == '\t') {
      size_t n = ws_run(value, pos);
      toks.emplace_back(WS, value.substr(pos, n));
      pos += n;
      continue;
    }
    if (value.size() - pos >= 4 && value[pos] == '=' && value[pos + 1] == '?') {
      size_t k = value.find("?=", pos + 2);
      if (k != std::string::npos) {
        std::string word = value.substr(pos + 2, k - pos - 2);
        size_t tail = k + 2;
        size_t qmarks = 0;
        for (char c : word) qmarks += c == '?';
        if (value.size() - tail >= 2 && is_hex(value[tail]) && is_hex(value[tail + 1]) && qmarks < 2) {
          size_t k2 = value.find("?=", tail);
          if (k2 != std::string::npos) {
            word += "?=" + value.substr(tail, k2 - tail);
            tail = k2 + 2;
          } else {
            word += "?=" + value.substr(tail);
            tail = value.size();
          }
        }
        std::optional<std::string> d = ew_decode("=?" + word + "?=");
        if (d) {
          size_t n = toks.size();
          if (n >= 2 && toks[n - 1].first == WS && toks[n - 2].first == EW) toks[n - 1].second.clear();
          toks.emplace_back(EW, *d);
          pos = tail;
          continue;
        }
        split = false;
      }
    }
    size_t end = value.find_first_of(" \t", pos);
    if (end == std::string::npos) end = value.size();
    std::string word = value.substr(pos, end - pos);
    if (split && ew_rx.search(vove::to_u32(word)).matched) {
      size_t p = value.find("=?", pos);
      if (p != std::string::npos && p > pos) word = value.substr(pos, p - pos);
    }
    toks.emplace_back(PLAIN, word);
    pos += word.size();
  }
  std::string joined;
  for (const auto& t : toks) joined += t.second;
  return vove::decode_utf8_replace(joined);
}

}  // namespace vevazizov::seed_closer
