// The XML reader. Elements are read with an explicit stack of open elements,
// so nesting depth is bounded by memory and not by the C++ stack. The
// document type declaration is skipped whole and only the five predefined
// entities exist: nothing is fetched and no entity text is ever expanded.
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "runtime/html.h"
#include "runtime/text.h"
#include "runtime/xml.h"

namespace vove::xml {
namespace detail {

// The encoding must already be lower case, since names are compared exactly. Bytes below 0x80 pass
// through. The two encodings differ only in 0x80 to 0x9F: byte 0x93 is looked up as WIN1252[0x13]
// for Windows-1252 but becomes U+0093 for Latin-1. From 0xA0 up the byte value is itself the code
// point.
std::string to_utf8(const std::string& text, const std::string& encoding) {
  static const char* const kLatin1[] = {"l1", "latin1", "latin-1", "iso8859-1", "iso-8859-1"};
  bool latin1 = false, cp1252 = encoding == "cp1252" || encoding == "windows-1252";
  for (const char* name : kLatin1) latin1 = latin1 || encoding == name;
  if (!latin1 && !cp1252) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (cp1252 && c <= 0x9F)
      out += utf8(html_detail::WIN1252[c - 0x80]);
    else
      out += utf8(c);
  }
  return out;
}

namespace {

// The prefix "xml" works without a declaration; resolve falls back to this when no open element
// binds it.
const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Any byte from 0x80 up counts as a name character, so UTF-8 names pass whole without being
// decoded. The unsigned parameter matters: a signed char would make those bytes negative.
bool name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

using Scope = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// A cursor over the text: each reading method starts at pos and leaves it just past what it
// consumed, and errors leave through fail as exceptions. The text is held by reference, so the
// string must outlive the parser and stay unchanged.
struct P {
  const std::string& text;
  std::size_t pos = 0;
  // One entry per open element, empty when the tag declares nothing, so that each pop_scope undoes
  // exactly one push_scope.
  std::vector<Scope> scopes;
  // The namespace each prefix is bound to now, innermost last: the scopes
  // above indexed by prefix, so a lookup does not walk every open element.
  std::unordered_map<std::string, std::vector<std::string>> bound;

  explicit P(const std::string& t) : text(t) {}

  [[noreturn]] void fail(const char* message, std::size_t error_pos) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t p = 0; p < error_pos; ++p)
      if (text[p] == '\n') {
        ++line;
        line_start = p + 1;
      }
    std::size_t column = 0;
    // UTF-8 continuation bytes (10xxxxxx) are passed over, so a two-byte letter adds one column.
    for (std::size_t p = line_start; p < error_pos; ++p)
      if ((static_cast<unsigned char>(text[p]) & 0xC0) != 0x80) ++column;
    throw ParseError(std::string(message) + ": line " + std::to_string(line) + ", column " +
                     std::to_string(column));
  }

  // Relies on pos being at most the text's size; the unsigned subtraction would wrap otherwise.
  bool at(const char* lit) const {
    std::size_t len = std::strlen(lit);
    return text.size() - pos >= len && text.compare(pos, len, lit) == 0;
  }
  void skip_ws() {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
  }

  // Skips what may stand before or after the root element, and stops at the first thing it does
  // not recognise, which the caller then judges.
  void misc() {
    const std::size_t n = text.size();
    for (;;) {
      skip_ws();
      if (at("<!--")) {
        // The search starts after the four opening bytes so that "<!-->" cannot close itself with
        // its own dashes.
        std::size_t e = text.find("-->", pos + 4);
        if (e == std::string::npos) fail("unclosed token", pos);
        pos = e + 3;
      } else if (at("<?")) {
        std::size_t e = text.find("?>", pos + 2);
        if (e == std::string::npos) fail("unclosed token", pos);
        pos = e + 2;
      } else if (at("<!DOCTYPE")) {
        // A ">" inside the bracketed internal subset does not end the declaration. In "<!DOCTYPE a
        // [<!ELEMENT a ANY>]>" the first ">" is met at depth 1, the last at depth 0.
        long depth = 0;
        std::size_t p = pos;
        for (; p < n; ++p) {
          if (text[p] == '[') ++depth;
          else if (text[p] == ']') --depth;
          else if (text[p] == '>' && depth <= 0) break;
        }
        if (p >= n) fail("unclosed token", pos);
        pos = p + 1;
      } else {
        return;
      }
    }
  }

  std::string name() {
    const std::size_t n = text.size();
    if (pos >= n || !name_start(static_cast<unsigned char>(text[pos])))
      fail("not well-formed (invalid token)", pos);
    std::size_t start = pos++;
    while (pos < n && name_char(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  }

  // Character data up to the byte stop (not consumed), appended to out.
  void chars(char stop, bool in_attribute, std::string& out) {
    // Copies plain stretches in one append and stops only at bytes that need treatment. It returns
    // with pos on the stop byte or at the end of the text, so callers must check which.
    const std::size_t n = text.size();
    while (pos < n && text[pos] != stop) {
      std::size_t run = pos;
      while (run < n) {
        char c = text[run];
        if (c == stop || c == '&' || c == '\r' || (in_attribute && (c == '<' || c == '\t' || c == '\n')))
          break;
        ++run;
      }
      out.append(text, pos, run - pos);
      pos = run;
      if (pos >= n || text[pos] == stop) break;
      char c = text[pos];
      // Only attribute values get here: in element text "<" is the stop byte itself.
      if (c == '<') fail("not well-formed (invalid token)", pos);
      // A carriage return, alone or with a following newline, counts as one line end: "a\r\nb"
      // becomes "a\nb" in text and "a b" in an attribute.
      if (c == '\r') {
        out += in_attribute ? ' ' : '\n';
        ++pos;
        if (pos < n && text[pos] == '\n') ++pos;
      } else if (c == '\t' || c == '\n') {
        out += ' ';
        ++pos;
      } else {
        // The decoded character goes straight to out, past the whitespace handling above, so
        // "&#10;" in an attribute stays a newline.
        reference(out);
      }
    }
  }

  // "&name;" at pos: a predefined entity or a character number.
  void reference(std::string& out) {
    const std::size_t amp = pos, n = text.size();
    // The semicolon must be among the next 12 bytes, so a stray "&" fails at once instead of
    // searching the rest of the document.
    std::size_t room = n - amp - 1 < 12 ? n - amp - 1 : 12;
    const void* hit = std::memchr(text.data() + amp + 1, ';', room);
    if (hit == nullptr) fail("not well-formed (invalid token)", amp);
    std::size_t semi = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::string_view ref(text.data() + amp + 1, semi - amp - 1);
    pos = semi + 1;
    if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "amp") out += '&';
    else if (ref == "apos") out += '\'';
    else if (ref == "quot") out += '"';
    else if (!ref.empty() && ref[0] == '#') {
      bool hex = ref.size() > 1 && ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) fail("not well-formed (invalid token)", amp);
      std::uint64_t value = 0;  // at most 10 digits fit between "&" and ";"
      for (char d : digits) {
        unsigned v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else fail("not well-formed (invalid token)", amp);
        // For "&#x41;" the digits give 4, then 4 * 16 + 1 = 65, which is "A".
        value = value * (hex ? 16 : 10) + v;
      }
      // Refuses zero, the surrogate range, values past the last Unicode code point, and control
      // characters other than tab, newline and carriage return.
      if (value < 1 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
          (value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0D))
        fail("reference to invalid character number", amp);
      out += utf8(static_cast<std::uint32_t>(value));
    } else {
      fail("undefined entity", amp);
    }
  }

  void push_scope(Scope scope) {
    for (const auto& decl : scope) bound[decl.first].push_back(decl.second);
    scopes.push_back(std::move(scope));
  }
  // Erasing a prefix whose last binding goes keeps the rule resolve depends on: a prefix found in
  // bound has at least one namespace. With xmlns="u" outside and xmlns="v" inside, the list is u,
  // v until the inner element closes, then u.
  void pop_scope() {
    for (const auto& decl : scopes.back()) {
      auto it = bound.find(decl.first);
      it->second.pop_back();
      if (it->second.empty()) bound.erase(it);
    }
    scopes.pop_back();
  }

  // With p bound to "u", "p:x" becomes "{u}x". The default namespace applies to elements only, so
  // an unprefixed attribute keeps its name. An empty default, xmlns="", takes the element out of
  // the outer namespace.
  std::string resolve(const std::string& qname, bool is_element, std::size_t error_pos) const {
    std::size_t colon = qname.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
    std::string local_part = colon == std::string::npos ? qname : qname.substr(colon + 1);
    if (!is_element && prefix.empty()) return qname;
    auto it = bound.find(prefix);
    if (it != bound.end()) {
      const std::string& ns = it->second.back();
      return ns.empty() ? local_part : "{" + ns + "}" + local_part;
    }
    if (prefix == "xml") return std::string("{") + kXmlNamespace + "}" + local_part;
    if (!prefix.empty()) fail("unbound prefix", error_pos);
    return qname;
  }

  // The start tag at pos ("<"): builds the node and pushes its namespace
  // scope; empty tells whether it ended with "/>".
  std::shared_ptr<Node> start_tag(std::string& qname, bool& empty) {
    const std::size_t start = pos, n = text.size();
    ++pos;
    qname = name();
    std::vector<std::pair<std::string, std::string>> written;
    std::unordered_set<std::string_view> seen;
    Scope decls;
    for (;;) {
      // Remembered before skipping so that attributes run together, as in a="1"b="2", are refused,
      // while ">" or "/>" may follow directly.
      bool had_ws = pos < n && is_ws(text[pos]);
      skip_ws();
      if (pos >= n) fail("unclosed token", start);
      if (text[pos] == '>' || at("/>")) break;
      if (!had_ws) fail("not well-formed (invalid token)", pos);
      std::size_t name_pos = pos;
      std::string attr = name();
      skip_ws();
      if (pos >= n || text[pos] != '=') fail("not well-formed (invalid token)", pos);
      ++pos;
      skip_ws();
      if (pos >= n || (text[pos] != '"' && text[pos] != '\'')) fail("not well-formed (invalid token)", pos);
      char quote = text[pos++];
      std::string value;
      chars(quote, true, value);
      if (pos >= n) fail("unclosed token", start);
      ++pos;
      // The set's views point into the document text, not into attr, which is moved away below and
      // dies with each pass.
      if (!seen.insert(std::string_view(text.data() + name_pos, attr.size())).second)
        fail("duplicate attribute", name_pos);
      if (attr == "xmlns")
        decls.emplace_back(std::string(), value);
      else if (attr.compare(0, 6, "xmlns:") == 0)
        decls.emplace_back(attr.substr(6), value);
      // The move must come after the declarations above have copied the prefix and value.
      written.emplace_back(std::move(attr), std::move(value));
    }
    // Names are resolved only once the whole tag is read and its scope pushed, because a
    // declaration also covers its own tag and attributes written before it, as in <p:a p:x="1"
    // xmlns:p="u">.
    push_scope(std::move(decls));
    auto node = std::make_shared<Node>();
    node->tag = resolve(qname, true, start);
    for (auto& kv : written) {
      if (kv.first == "xmlns" || kv.first.compare(0, 6, "xmlns:") == 0) continue;
      node->attrib.emplace_back(resolve(kv.first, false, start), std::move(kv.second));
    }
    empty = text[pos] == '/';
    pos += empty ? 2 : 1;
    return node;
  }

  // Expects pos on the root's "<" and returns once its end tag is read.
  std::shared_ptr<Node> element() {
    struct Open {
      std::shared_ptr<Node> node;
      std::string qname;
    };
    const std::size_t n = text.size();
    std::string qname;
    bool empty = false;
    std::shared_ptr<Node> root = start_tag(qname, empty);
    if (empty) {
      pop_scope();
      return root;
    }
    std::vector<Open> open;
    open.push_back({root, std::move(qname)});
    // Where the next character data goes: an element's text until its first child, then the tail
    // of the child last closed. In <a>x<b>y</b>z</a>, "z" goes to b's tail. Comments and
    // instructions leave it alone, so text on both sides of them joins up.
    std::string* target = &root->text;
    for (;;) {
      chars('<', false, *target);
      if (pos >= n) fail("no element found", n);
      if (at("</")) {
        pos += 2;
        const std::size_t after = pos;
        std::string end_name = name();
        skip_ws();
        // Tags are matched by the name as written, prefix included, not by resolved namespace.
        if (end_name != open.back().qname || pos >= n || text[pos] != '>') fail("mismatched tag", after);
        ++pos;
        pop_scope();
        std::shared_ptr<Node> done = std::move(open.back().node);
        open.pop_back();
        if (open.empty()) return done;
        // The pointer outlives done because the parent's children list also holds the node.
        target = &done->tail;
      } else if (at("<!--")) {
        std::size_t e = text.find("-->", pos + 4);
        if (e == std::string::npos) fail("unclosed token", pos);
        pos = e + 3;
      } else if (at("<![CDATA[")) {
        std::size_t e = text.find("]]>", pos + 9);
        if (e == std::string::npos) fail("unclosed CDATA section", pos);
        // Copied as it stands, so "&lt;" inside CDATA remains those four characters.
        target->append(text, pos + 9, e - (pos + 9));
        pos = e + 3;
      } else if (at("<?")) {
        std::size_t e = text.find("?>", pos + 2);
        if (e == std::string::npos) fail("unclosed token", pos);
        pos = e + 2;
      } else {
        // Any other markup lands here too; a "<!DOCTYPE" inside an element fails in name() at the
        // "!".
        std::shared_ptr<Node> child = start_tag(qname, empty);
        open.back().node->children.push_back(child);
        if (empty) {
          pop_scope();
          target = &child->tail;
        } else {
          target = &child->text;
          open.push_back({std::move(child), std::move(qname)});
        }
      }
    }
  }
};

}  // namespace detail

// Works on its own copy, which must reach its final UTF-8 form before the parser takes a reference
// to it. Error positions therefore refer to the converted text.
std::shared_ptr<Node> fromstring(const std::string& input) {
  std::string text = input;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.compare(0, 5, "<?xml") == 0) {
    std::size_t close = text.find("?>");
    // An unclosed declaration gives an empty view, so no encoding is read and misc reports the
    // unclosed token.
    std::string_view decl(text.data(), close == std::string::npos ? 0 : close);
    std::size_t enc = decl.find("encoding");
    if (enc != std::string_view::npos) {
      std::size_t q1 = decl.find_first_of("'\"", enc);
      if (q1 != std::string_view::npos) {
        std::size_t q2 = decl.find(decl[q1], q1 + 1);
        if (q2 != std::string_view::npos) {
          std::string name = lower(std::string(decl.substr(q1 + 1, q2 - q1 - 1)));
          // decl points into the old text and must not be used after this assignment.
          text = detail::to_utf8(text, name);
        }
      }
    }
  }
  detail::P p(text);
  p.misc();
  if (p.pos >= text.size()) p.fail("no element found", text.size());
  if (text[p.pos] != '<') p.fail("syntax error", p.pos);
  std::shared_ptr<Node> root = p.element();
  // Comments, instructions and whitespace may follow the root; anything left after them is an
  // error.
  p.misc();
  if (p.pos < text.size()) p.fail("junk after document element", p.pos);
  return root;
}

}  // namespace vove::xml
