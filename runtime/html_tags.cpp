// Start and end tags of the HTML tokenizer. The scans give exactly what the
// tolerant tag patterns of the reference parser match, backtracking included:
// an unclosed quoted value after "=" and white space falls back to an empty
// bare value at the last white-space byte.
#include <cstring>

#include "runtime/html.h"
#include "runtime/text.h"

namespace vove::htmlp {
namespace {

bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(unsigned char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool tagname_end(char c) { return ws(c) || c == '/' || c == '>'; }
// Unlike tagname_end this includes '=', but callers test the first byte of a name with
// tagname_end. A name may therefore begin with '=', as in "=b".
bool attrname_end(char c) { return ws(c) || c == '/' || c == '=' || c == '>'; }
// Quotes count as a lead-in so that an attribute may directly follow the closing quote of the one
// before, as in a="1"b="2".
bool attr_leadin(char c) { return ws(c) || c == '/' || c == '"' || c == '\''; }

// Elements whose content is raw text, and whether references in it are
// still converted.
bool raw_text_element(const std::string& tag, bool scripting, bool& escapable) {
  static const char* const kRaw[] = {"script", "style", "xmp", "iframe", "noembed", "noframes", "plaintext"};
  for (const char* name : kRaw)
    if (tag == name) {
      escapable = false;
      return true;
    }
  if (scripting && tag == "noscript") {
    escapable = false;
    return true;
  }
  // Tags inside these two are still plain text, but character references are converted.
  if (tag == "title" || tag == "textarea") {
    escapable = true;
    return true;
  }
  return false;
}

}  // namespace

// Reads optional white space, '=' and a value from k, and returns the index after the value. The
// range [vstart, vend) includes any quotes. On NONE there is no value and both outputs are left
// untouched.
std::size_t HTMLParser::value_group(std::size_t k, std::size_t& vstart, std::size_t& vend) const {
  const std::size_t n = rawdata.size();
  std::size_t p = k;
  while (p < n && ws(rawdata[p])) ++p;
  if (p >= n || rawdata[p] != '=') return NONE;
  const std::size_t eq = p;
  ++p;
  while (p < n && ws(rawdata[p])) ++p;
  if (p < n && (rawdata[p] == '\'' || rawdata[p] == '"')) {
    std::size_t close = rawdata.find(rawdata[p], p + 1);
    if (close != std::string::npos) {
      vstart = p;
      vend = close + 1;
      return vend;
    }
    // With no white space after '=' there is nothing to back up over, so no value is reported at
    // all.
    if (p == eq + 1) return NONE;
    // Backtrack one white-space byte: the bare value there is empty.
    vstart = vend = p - 1;
    // For x= "abc without a closing quote, this returns index 2, the space. The quote character
    // then becomes the first byte of the next attribute name.
    return p - 1;
  }
  // A bare value stops at white space or '>' but not at '/'. In href=x/> the value is "x/" and the
  // tag is not self-closing.
  vstart = p;
  while (p < n && !ws(rawdata[p]) && rawdata[p] != '>') ++p;
  vend = p;
  return p;
}

// Skips over a whole tag whose name starts at p, stepping over quoted values so that a '>' inside
// them does not end it. The result is the index after '>', n if the input ran out, or the place
// where the syntax stopped matching, so callers must check that the byte before it is '>'.
std::size_t HTMLParser::locatetagend(std::size_t p) const {
  const std::size_t n = rawdata.size();
  std::size_t q = p + 1;
  while (q < n && !tagname_end(rawdata[q])) ++q;
  if (q >= n) return n;
  while (q < n && (ws(rawdata[q]) || rawdata[q] == '/')) ++q;
  if (q >= n) return n;
  while (q < n) {
    if (!attr_leadin(rawdata[q - 1]) || tagname_end(rawdata[q])) break;
    ++q;
    while (q < n && !attrname_end(rawdata[q])) ++q;
    std::size_t vs, ve;
    std::size_t after = value_group(q, vs, ve);
    if (after != NONE) q = after;
    if (q >= n) return n;
    while (q < n && (ws(rawdata[q]) || rawdata[q] == '/')) ++q;
    if (q >= n) return n;
  }
  if (q < n && rawdata[q] == '>') return q + 1;
  return q;
}

// Stores the name and returns where the first attribute may start. It stops in front of "/>",
// which locatetagend skips, because parse_starttag needs those two bytes to recognise a
// self-closed tag.
std::size_t HTMLParser::tagfind(std::size_t p, std::string& name) const {
  const std::size_t n = rawdata.size();
  std::size_t q = p + 1;
  while (q < n && !tagname_end(rawdata[q])) ++q;
  name = rawdata.substr(p, q - p);
  while (q < n) {
    if (ws(rawdata[q]))
      ++q;
    else if (rawdata[q] == '/' && !(q + 1 < n && rawdata[q + 1] == '>'))
      ++q;
    else
      break;
  }
  return q;
}

std::size_t HTMLParser::parse_starttag(std::size_t i) {
  const std::size_t n = rawdata.size();
  // The extent is settled before any handler runs, so a tag that is still incomplete can be
  // retried without being reported twice.
  const std::size_t endpos = locatetagend(i + 1);
  if (endpos == 0 || rawdata[endpos - 1] != '>') return NONE;
  std::string name;
  std::size_t k = tagfind(i + 1, name);
  const std::string tag = lower(name);
  std::vector<Attr> attrs;
  while (k < endpos) {
    // This walk mirrors the one in locatetagend. If the two rules drift apart, something other
    // than ">" or "/>" is left over and the whole tag is reported as text.
    if (!attr_leadin(rawdata[k - 1]) || tagname_end(rawdata[k])) break;
    std::size_t e = k + 1;
    while (e < n && !attrname_end(rawdata[e])) ++e;
    Attr attr;
    attr.name = lower(rawdata.substr(k, e - k));
    std::size_t vs = 0, ve = 0;
    std::size_t after = value_group(e, vs, ve);
    // Without a value attr.value keeps its default, while a name with an empty value gets an empty
    // string assigned.
    if (after == NONE) {
      k = e;
    } else {
      std::string value = rawdata.substr(vs, ve - vs);
      if (!value.empty() && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
      // References are converted after the quotes are removed, so a quote produced by a reference
      // cannot be taken for a delimiter.
      if (!value.empty()) value = unescape_attrvalue(value);
      attr.value = std::move(value);
      k = after;
    }
    attrs.push_back(std::move(attr));
    while (k < n) {
      if (ws(rawdata[k]))
        ++k;
      else if (rawdata[k] == '/' && !(k + 1 < n && rawdata[k + 1] == '>'))
        ++k;
      else
        break;
    }
  }
  // The scans above are bounded by n, not endpos, so k is compared first; the unsigned subtraction
  // would wrap if k had passed endpos.
  const std::string end = k < endpos ? strip(rawdata.substr(k, endpos - k)) : std::string();
  if (end == ">") {
    handle_starttag(tag, attrs);
    bool esc = false;
    if (raw_text_element(tag, scripting, esc)) set_cdata_mode(tag, esc);
  } else if (end == "/>") {
    handle_startendtag(tag, attrs);
  } else {
    // A leftover that is neither form of tag end turns the complete source text of the tag into
    // character data.
    handle_data(rawdata.substr(i, endpos - i));
  }
  return endpos;
}

std::size_t HTMLParser::parse_endtag(std::size_t i) {
  const std::size_t n = rawdata.size();
  if (i + 2 >= n || rawdata.find('>', i + 2) == std::string::npos) return NONE;
  const unsigned char c = static_cast<unsigned char>(rawdata[i + 2]);
  if (ascii_alpha(c)) {
    std::size_t j = locatetagend(i + 2);
    if (j == 0 || rawdata[j - 1] != '>') return NONE;
    std::string name;
    // Only the name is wanted; attributes on an end tag are skipped and not reported.
    tagfind(i + 2, name);
    handle_endtag(lower(name));
    // No name check is needed: in raw-text mode goahead gets here only at the end tag that
    // find_cdata_end matched.
    clear_cdata_mode();
    return j;
  }
  if (c == '>') return i + 3;  // "</>" is ignored
  return parse_bogus_comment(i);
}

// Differs from html_unescape for names followed by '=': in "?a=1&copy=2" the "&copy=" is copied as
// it stands, which keeps query strings intact.
std::string unescape_attrvalue(const std::string& s) {
  if (s.find('&') == std::string::npos) return s;
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t e = i + 1;
    bool numeric = false;
    if (e < n && s[e] == '#') {
      numeric = true;
      std::size_t d = e + 1;
      if (d < n && (s[d] == 'x' || s[d] == 'X') && d + 1 < n && ascii_hex(static_cast<unsigned char>(s[d + 1]))) {
        d += 1;
        while (d < n && ascii_hex(static_cast<unsigned char>(s[d]))) ++d;
      } else if (d < n && ascii_digit(static_cast<unsigned char>(s[d]))) {
        while (d < n && ascii_digit(static_cast<unsigned char>(s[d]))) ++d;
      } else {
        // Just the ampersand is written. The bytes after it go through the loop again as ordinary
        // text.
        out += '&';
        ++i;
        continue;
      }
      e = d;
    } else if (e < n && ascii_alpha(static_cast<unsigned char>(s[e]))) {
      while (e < n && (ascii_alpha(static_cast<unsigned char>(s[e])) || ascii_digit(static_cast<unsigned char>(s[e]))))
        ++e;
    } else {
      out += '&';
      ++i;
      continue;
    }
    bool eq = false;
    // One terminator becomes part of ref, so the entity lookup sees a name with its semicolon, as
    // in "amp;", when there is one.
    if (e < n && (s[e] == ';' || s[e] == '=')) {
      eq = s[e] == '=';
      ++e;
    }
    std::string ref = s.substr(i, e - i);
    if (numeric) {
      out += html_unescape(ref);
    } else if (!eq) {
      const html5::Ent* ent = html_detail::find_entity(ref.data() + 1, ref.size() - 1);
      // An unknown name is put back unchanged, ampersand and terminator included.
      out += ent ? html_detail::ent_text(*ent) : ref;
    } else {
      out += ref;
    }
    i = e;
  }
  return out;
}

}  // namespace vove::htmlp
