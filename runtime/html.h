// HTML for the built-in tools, as Python's html module and html.parser
// (convert_charrefs on): character references, escaping, and a tolerant
// event-driven tokenizer that a tool subclasses. Text is UTF-8 bytes and
// positions are byte offsets; nothing here throws except what a handler or
// memory allocation throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vove {

namespace html5 {
// One named character reference: the name without "&" and with its ";" when
// it has one, and one or two code points (second 0 when there is one).
struct Ent {
  const char* name;
  std::uint32_t cp1;
  std::uint32_t cp2;
};
// Every named reference of HTML, sorted by strcmp of the names.
extern const Ent ENTITIES[2231];
}  // namespace html5

// html.unescape: named and numeric character references replaced.
std::string html_unescape(const std::string& text);
// html.escape: "&", "<", ">" and, with quote, '"' and "'" replaced.
std::string html_escape(const std::string& text, bool quote = true);

namespace html_detail {
// What a numeric reference of value n stands for (may be empty).
std::string charref(std::uint64_t n);
// The UTF-8 text of a named reference.
std::string ent_text(const html5::Ent& entry);
// The exact entry of a name ("amp;" and "amp" are different names), or null.
const html5::Ent* find_entity(const char* name, std::size_t len);
// Windows-1252 reading of bytes 0x80..0x9F; its five holes map to themselves.
extern const std::uint32_t WIN1252[32];
}  // namespace html_detail

namespace htmlp {

// One attribute of a start tag: lower-cased name, and a value that is absent
// when the attribute was written without "=".
struct Attr {
  std::string name;
  std::optional<std::string> value;
};

// Attribute-value unescaping: numeric references always, named references
// only when complete, in the table and not followed by "=".
std::string unescape_attrvalue(const std::string& value);

// Feed text with feed(), finish with close(); the handlers report what was
// found. Input that may still be completed by later text waits in rawdata.
class HTMLParser {
 public:
  // "Not found" / "not complete yet" for the position-returning steps.
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  bool scripting = false;          // "noscript" is raw text when set
  std::string rawdata;             // received, not yet consumed
  std::string cdata_elem;          // raw-text element whose end is awaited
  bool escapable = true;           // character data goes through html_unescape
  bool support_cdata = true;       // "<![CDATA[" is a section, not a comment
  std::vector<std::string> pending;
  std::size_t pending_len = 0;
  std::size_t parse_threshold = 1;
  std::int32_t lineno = 1;         // line of the parse position
  std::int32_t offset = 0;         // code points since the last line feed

  HTMLParser() = default;
  virtual ~HTMLParser();

  virtual void handle_starttag(const std::string& tag, const std::vector<Attr>& attrs);
  virtual void handle_startendtag(const std::string& tag, const std::vector<Attr>& attrs);
  virtual void handle_endtag(const std::string& tag);
  virtual void handle_data(const std::string& text);
  virtual void handle_comment(const std::string& text);
  virtual void handle_decl(const std::string& text);
  virtual void handle_pi(const std::string& text);
  virtual void unknown_decl(const std::string& text);

  void feed(const std::string& chunk);
  void close();

  // The scanning steps. Positions index rawdata; parse steps take the
  // position of "<" and return the position after the construct, or NONE.
  void goahead(bool end);
  void data(std::size_t i, std::size_t j);
  std::size_t updatepos(std::size_t i, std::size_t j);
  std::size_t find_cdata_end(std::size_t i) const;
  void set_cdata_mode(const std::string& elem, bool escapable_text);
  void clear_cdata_mode();
  std::size_t parse_comment(std::size_t i);
  std::size_t parse_pi(std::size_t i);
  std::size_t parse_html_declaration(std::size_t i);
  std::size_t parse_bogus_comment(std::size_t i);
  bool doctype_at(std::size_t i) const;

  // Tags and attributes.
  std::size_t locatetagend(std::size_t p) const;
  std::size_t tagfind(std::size_t p, std::string& name) const;
  std::size_t value_group(std::size_t k, std::size_t& vstart, std::size_t& vend) const;
  std::size_t parse_starttag(std::size_t i);
  std::size_t parse_endtag(std::size_t i);
};

}  // namespace htmlp
}  // namespace vove
