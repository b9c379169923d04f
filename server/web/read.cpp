// Web page reading: one address becomes readable plain text, fetched directly
// through the guarded client, with a page-reader service as fallback when the
// page itself yields little. Private addresses are refused and never handed on.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "server/base/base.h"
#include "server/web/web.h"

namespace {

// Size limit given to both the direct fetch and the reader fetch.
constexpr size_t k_max_page = 4000000;
// Limit on the returned text in bytes; the note about the cut is added on top of it.
constexpr size_t k_max_text = 60000;
// A direct result shorter than this many bytes makes web_read try the reader.
constexpr size_t k_reader_threshold = 400;

// Tags that become a line break, whether opening or closing. For li and h1 to h3 only the closing
// tag gets this far, since tag_walk handles their opening tags first.
const std::vector<std::string>& blocks() {
  static const std::vector<std::string> names = {
      "p",  "div",     "br",      "li",     "tr",  "h1",         "h2",    "h3", "h4", "h5", "h6",         "section",
      "article", "header", "pre", "blockquote", "table", "ul", "ol", "dd", "dt", "figcaption", "hr"};
  return names;
}

// Markup searches run on a lower-cased copy; removals apply to both at once.
// A removal is made by copying what stays into fresh strings in one forward
// pass: the next search starts where the removal ended, so it only ever sees
// text that follows, and the result equals removing in place (which would
// move the rest of a 4 MB page once per comment).
struct Doc {
  // Both strings must keep the same length and offsets: a position found in low is used to cut
  // raw.
  std::string raw;
  std::string low;
};

// Usage is drop calls in rising order, then finish. Until finish the document is unchanged, and
// pos refers to it, so it must not be edited in between. Without finish the removals are lost.
struct Rebuild {
  Doc& d;
  Doc out;
  size_t pos = 0;
  explicit Rebuild(Doc& doc) : d(doc) {
    out.raw.reserve(d.raw.size());
    out.low.reserve(d.low.size());
  }
  // Drops [at, end) of the document; end npos drops the rest.
  void drop(size_t at, size_t end) {
    // Needs at >= pos, or the unsigned length would wrap. With pos 0, drop(5, 12) copies bytes 0
    // to 4 and moves pos to 12.
    out.raw.append(d.raw, pos, at - pos);
    out.low.append(d.low, pos, at - pos);
    pos = end == std::string::npos ? d.raw.size() : end;
  }
  void finish() {
    out.raw.append(d.raw, pos, std::string::npos);
    out.low.append(d.low, pos, std::string::npos);
    // After this move the object is spent: pos still counts in the old document.
    d = std::move(out);
  }
};

// Tells a whole tag name from a prefix, so removing "head" leaves "<header>" alone and "nav" does
// not match "<navbar>". The end of the page also ends a name.
bool name_ends_at(const std::string& low, size_t p) {
  if (p >= low.size()) return true;
  const char c = low[p];
  return c == '\t' || c == '\n' || c == ' ' || c == '/' || c == '>';
}

void remove_comments(Doc& d) {
  Rebuild b(d);
  while (b.pos < d.low.size()) {
    const size_t s = d.low.find("<!--", b.pos);
    if (s == std::string::npos) break;
    // The search starts after the opening mark, so the dashes of "<!-->" do not count as its own
    // end. A comment that is never closed takes the rest of the page with it.
    const size_t e = d.low.find("-->", s + 4);
    b.drop(s, e == std::string::npos ? std::string::npos : e + 3);
  }
  b.finish();
}

// name must be lower case, as it is matched against low. An element without a closing tag is
// dropped to the end of the page.
void remove_elements(Doc& d, const std::string& name) {
  const std::string open = "<" + name;
  const std::string close = "</" + name + ">";
  // Spares copying the whole page when the name does not occur, as this runs once per element
  // name.
  if (d.low.find(open) == std::string::npos) return;
  Rebuild b(d);
  while (b.pos < d.low.size()) {
    size_t s = d.low.find(open, b.pos);
    while (s != std::string::npos && !name_ends_at(d.low, s + open.size())) s = d.low.find(open, s + 1);
    if (s == std::string::npos) break;
    const size_t e = d.low.find(close, s);
    b.drop(s, e == std::string::npos ? std::string::npos : e + close.size());
  }
  b.finish();
}

// Keeps the span from the first opening tag to the last closing one, so a page with several
// articles keeps them all and what lies between. A span of 1500 bytes or less is taken as too
// small to be the content; then "main" is tried, and after that the page stays whole.
void keep_main_region(Doc& d) {
  for (const char* name : {"article", "main"}) {
    const size_t s = d.low.find(std::string("<") + name);
    const size_t e = d.low.rfind(std::string("</") + name + ">");
    if (s == std::string::npos || e == std::string::npos || e <= s || e - s <= 1500) continue;
    d.raw = d.raw.substr(s, e - s);
    d.low = d.low.substr(s, e - s);
    return;
  }
}

// Turns markup into text with line marks and drops the tags. Entities are left for the caller to
// decode afterwards.
std::string tag_walk(const std::string& raw) {
  std::string out;
  out.reserve(raw.size() / 2);
  size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '<') {
      out += raw[i++];
      continue;
    }
    size_t j = i + 1;
    // A quote opens only right after "=", so a stray apostrophe in a tag does not hide its end.
    // Inside a quoted value ">" is skipped: <a title="a>b"> is one tag.
    char quote = 0;
    for (; j < raw.size(); ++j) {
      const char c = raw[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if ((c == '"' || c == '\'') && raw[j - 1] == '=') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (j >= raw.size()) break;  // an unclosed tag ends the walk
    size_t k = i + 1;
    const bool closing = k < j && raw[k] == '/';
    if (closing) ++k;
    // Stays empty for tags such as "<!doctype", which then add nothing to the text.
    std::string name;
    while (k < j && std::isalnum(static_cast<unsigned char>(raw[k])))
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(raw[k++])));
    // Must come before the blocks() test, which also lists li and h1 to h3. "<li>One</li>" becomes
    // "\n- One\n", and drop_menus relies on that "- " prefix.
    if (!closing && name == "li") {
      out += "\n- ";
    } else if (!closing && (name == "h1" || name == "h2" || name == "h3")) {
      out += "\n\n## ";
    } else if (std::find(blocks().begin(), blocks().end(), name) != blocks().end()) {
      out += '\n';
    } else if (name == "td" || name == "th") {
      out += " | ";
    }
    i = j + 1;
  }
  return out;
}

// Folds each run of spaces and tabs to one space and allows at most one empty line in a row. "a
// \n\n\n b" becomes "a\n\nb": the third newline is counted but not written, and the space before b
// is dropped because a line has just begun.
std::string fold_space(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  int newlines = 0;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == ' ' || c == '\t') {
      pending_space = true;
      continue;
    }
    if (c == '\n') {
      pending_space = false;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (newlines < 2) out += '\n';
      ++newlines;
      continue;
    }
    // A space run is kept only between words, never at a line's start.
    if (pending_space && !out.empty() && out.back() != '\n') out += ' ';
    pending_space = false;
    newlines = 0;
    out += c;
  }
  return out;
}

// Empty lines count as part of a list, so blank lines between menu items do not split the run.
bool is_item_line(const std::string& line) { return line.empty() || line.starts_with("- "); }

// Drops menus: before the first real paragraph, runs of five or more short
// list lines.
std::string drop_menus(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0;
  for (;;) {
    const size_t n = text.find('\n', p);
    lines.push_back(text.substr(p, n == std::string::npos ? std::string::npos : n - p));
    if (n == std::string::npos) break;
    p = n + 1;
  }
  // Index of the first line of 120 bytes or more that is not a list item. Lists after it are kept
  // as content. Without such a line the whole text is searched for menus.
  size_t first = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].size() >= 120 && !lines[i].starts_with("- ")) {
      first = i;
      break;
    }
  std::vector<bool> drop(lines.size(), false);
  size_t i = 0;
  while (i < first) {
    if (!(is_item_line(lines[i]) && lines[i].size() <= 47)) {
      ++i;
      continue;
    }
    size_t j = i;
    // Counts only non-empty lines: four items with three blank lines between them are seven lines
    // but four items, so they stay.
    int items = 0;
    while (j < first && is_item_line(lines[j]) && lines[j].size() <= 47) {
      if (!lines[j].empty()) ++items;
      ++j;
    }
    if (items >= 5)
      for (size_t k = i; k < j; ++k) drop[k] = true;
    // Always moves forward, since the line at i passed the same test and j is at least i + 1.
    i = j;
  }
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k)
    if (!drop[k]) out += lines[k] + "\n";
  return trim(out);
}

// The page address is appended directly, so a replacement set in the variable must end in whatever
// separator its service needs, as the default ends in a slash.
std::string reader_base() {
  const char* env = std::getenv("ZOLVA_READER_URL");
  return env && *env ? env : "https://r.jina.ai/";
}

}  // namespace

// The title is set only when a complete title element is found; otherwise the caller's string is
// left as it was.
std::string html_to_text(const std::string& html, std::string& title) {
  Doc d{html, html};
  for (char& c : d.low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Read before the removals below, because the title sits inside the head element that they drop.
  const size_t t = d.low.find("<title");
  if (t != std::string::npos) {
    const size_t gt = d.low.find('>', t);
    const size_t end = d.low.find("</title>", t);
    if (gt != std::string::npos && end != std::string::npos && end > gt)
      title = cut_utf8_copy(strip_tags_inline(d.raw.substr(gt + 1, end - gt - 1)), 300);
  }
  // Comments go first: a commented-out "<script>" without its closing tag would otherwise make
  // remove_elements drop everything up to the next one or the end.
  remove_comments(d);
  for (const char* name : {"script", "style", "noscript", "svg", "head", "template", "iframe", "nav", "footer",
                           "form", "button", "select"})
    remove_elements(d, name);
  // Comes after the removals so that the 1500-byte test does not count scripts and menus.
  keep_main_region(d);
  // Entities are decoded after the tag walk, so "&lt;b&gt;" survives as visible text and is not
  // taken for a tag. drop_menus comes last because it needs the clean lines that fold_space
  // leaves.
  return drop_menus(fold_space(decode_entities(tag_walk(d.raw))));
}

ReadResult web_read(const std::string& address) {
  ReadResult r;
  r.url = trim(address);
  if (!r.url.starts_with("http://") && !r.url.starts_with("https://")) r.url = "https://" + r.url;
  const FetchResult direct =
      http_fetch(r.url,
                 {"Accept: text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5",
                  "Accept-Language: en,fr;q=0.8,ar;q=0.6"},
                 std::nullopt, 20, k_max_page, true);
  const std::string& type = direct.content_type;
  // Without a content type, the body itself decides.
  const bool html = type.find("html") != std::string::npos ||
                    (type.empty() && direct.body.find("<html") != std::string::npos);
  const bool textual = html || type.starts_with("text/") || type.find("json") != std::string::npos ||
                       type.find("xml") != std::string::npos;
  const bool usable = direct.error.empty() && direct.status >= 200 && direct.status <= 399 && textual;
  // Depends on the word "private" in the fetch error. Returning here keeps the refused address
  // from reaching the reader service below; if that wording changes, this test must change with
  // it.
  if (!usable && direct.error.find("private") != std::string::npos) {
    r.error = "That address is private or blocked, so Z.O.L.V.A AI will not open it.";
    return r;
  }
  if (usable) {
    // Text, JSON and XML that are not HTML are returned as received.
    r.text = html ? html_to_text(direct.body, r.title) : direct.body;
    r.via = "direct";
    if (!direct.final_url.empty()) r.url = direct.final_url;
  }
  // A failed direct fetch leaves the text empty, so it also leads to the reader.
  if (r.text.size() < k_reader_threshold) {
    // Built from the address as asked for, because r.url may by now hold the place a redirect led
    // to.
    const std::string target = trim(address).starts_with("http://") || trim(address).starts_with("https://")
                                   ? trim(address)
                                   : "https://" + trim(address);
    const FetchResult reader = http_fetch(reader_base() + target, {"Accept: text/plain", "X-Return-Format: markdown"},
                                          std::nullopt, 40, k_max_page, true);
    // The reader's answer is used only when it is longer than what the page gave; otherwise the
    // short direct text stays.
    if (reader.error.empty() && reader.status == 200 && reader.body.size() > r.text.size()) {
      std::string body = reader.body;
      if (body.starts_with("Title:") && r.title.empty()) {
        const size_t nl = body.find('\n');
        r.title = trim(body.substr(6, nl == std::string::npos ? std::string::npos : nl - 6));
      }
      const size_t marker = body.find("Markdown Content:");
      // 17 is the length of "Markdown Content:". Without that marker the whole body is kept.
      if (body.size() > 16 && marker != std::string::npos) body = body.substr(marker + 17);
      r.text = trim(body);
      r.via = "reader";
    }
  }
  if (!r.text.empty()) {
    if (r.text.size() > k_max_text) r.text = cut_utf8_copy(r.text, k_max_text) + "\n\n[...cut: the page is longer]";
    if (r.title.empty()) r.title = r.url;
    r.ok = true;
    return r;
  }
  // These messages describe the direct fetch only; a reader failure is not reported.
  if (!direct.error.empty())
    r.error = "Could not open the page: " + direct.error;
  else if (direct.status >= 400)
    r.error = "The site answered HTTP " + std::to_string(direct.status) + ".";
  else
    r.error = "The page has no readable text (it may need a browser or a login).";
  return r;
}
