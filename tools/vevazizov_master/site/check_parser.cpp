// The site checker's page parser: one pass over a page's HTML events that
// collects its references, ids, images, form controls, unnamed links and
// buttons, styles and visible text.
#include <algorithm>
#include <array>
#include <string_view>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

// The set goes beyond ASCII blanks: it takes in 0x1C to 0x1F, the no-break space 0xA0 and the wide
// Unicode spaces. It expects whole code points, so text must be decoded before it is tested.
bool is_ws(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has(const AttrMap& a, const std::string& name) { return a.count(name) > 0; }

std::optional<std::string> opt_attr(const AttrMap& a, const std::string& name) {
  auto it = a.find(name);
  if (it == a.end()) return std::nullopt;
  return it->second;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" adds 1.
int64_t code_points(const std::string& s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string lstrip_lower(const std::string& s) { return vove::lower(vove::strip(s)); }

// Stops at zero: 3 becomes 2, while 0 becomes max(0, 1) - 1 = 0. A stray closing tag therefore
// cannot push a depth below zero and cancel the next opening tag.
void dec(int64_t& counter) { counter = std::max<int64_t>(counter, 1) - 1; }

}  // namespace

// A missing attribute and an empty one both give "". Code that must tell them apart uses has or
// opt_attr instead.
std::string attr_or(const AttrMap& attrs, const std::string& name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? "" : it->second;
}

// One attribute with non-blank text is enough. The ids listed in aria-labelledby are not looked
// up.
bool has_aria_name(const AttrMap& attrs) {
  for (const char* name : {"aria-label", "aria-labelledby", "title"})
    if (has(attrs, name) && !vove::strip(attrs.at(name)).empty()) return true;
  return false;
}

// Returns the candidate URLs in order and drops their descriptors: "a.png 1x, b.png 2x" gives
// a.png and b.png.
std::vector<std::string> parse_srcset(const std::string& text) {
  const std::vector<uint32_t> cps = vove::to_u32(text);
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = cps.size();
  while (true) {
    while (i < n && (is_ws(cps[i]) || cps[i] == ',')) ++i;
    if (i >= n) break;
    const size_t start = i;
    while (i < n && !is_ws(cps[i])) ++i;
    size_t end = i;
    // A trailing comma means the candidate has no descriptor, as in "a.png, b.png". Commas inside
    // a URL survive, since only those at its end are cut. The skip above stopped on a character
    // that is neither blank nor comma, so end - 1 is never before start.
    if (cps[end - 1] == ',') {
      while (end > start && cps[end - 1] == ',') --end;
    } else {
      // Skips the descriptor up to the comma that ends the candidate. Commas within parentheses do
      // not count, and a stray ")" leaves the depth at 0.
      int depth = 0;
      while (i < n) {
        const uint32_t c = cps[i];
        if (c == '(') ++depth;
        if (c == ')') depth = std::max(0, depth - 1);
        if (c == ',' && depth == 0) {
          ++i;
          break;
        }
        ++i;
      }
    }
    if (end > start) out.push_back(vove::from_u32(cps, start, end));
  }
  return out;
}

void PageParser::asset(const std::string& kind, const std::string& url, int64_t line,
                       std::optional<uint64_t> image_index) {
  refs.push_back({"asset", kind, url, line, image_index});
}

void PageParser::handle_starttag(const std::string& tag, const std::vector<vove::htmlp::Attr>& raw) {
  // The first value wins when an attribute is repeated. An attribute without a value is stored as
  // "", so has sees it while tests on attr_or treat it like a missing one.
  AttrMap a;
  for (const vove::htmlp::Attr& at : raw)
    if (!a.count(at.name)) a.emplace(at.name, at.value.value_or(""));
  const int64_t line = lineno;
  // Ids inside a template are left out. The template's own id still counts, because its depth is
  // raised further down.
  if (!attr_or(a, "id").empty() && template_depth == 0) {
    const std::string id = vove::strip(a.at("id"));
    if (!id.empty()) {
      // The list keeps document order, which a map would lose. A repeated id adds its line to the
      // existing entry, so an entry with several lines marks a duplicate.
      auto it = std::find_if(ids.begin(), ids.end(), [&](const auto& e) { return e.first == id; });
      if (it != ids.end())
        it->second.push_back(line);
      else
        ids.push_back({id, {line}});
    }
  }
  if (!attr_or(a, "style").empty()) style_attrs.emplace_back(a.at("style"), line);

  if (tag == "title") {
    // An svg title must not alter the page title. The separate flag also tells handle_endtag which
    // of the two is being closed.
    if (svg_depth > 0) {
      in_svg_title = true;
    } else {
      in_title = true;
      // handle_data dereferences title whenever in_title is set, so it must hold a value from here
      // on. Text of a second title element is appended to the first.
      if (!title) title = "";
    }
  } else if (tag == "html") {
    // Only the first html tag counts: without a lang attribute it stores "", and a later tag
    // cannot replace that.
    if (!lang) lang = attr_or(a, "lang");
  } else if (tag == "meta") {
    metas.push_back(a);
  } else if (tag == "base") {
    if (!base_href && !attr_or(a, "href").empty()) base_href = a.at("href");
  } else if (tag == "link") {
    link_tag(a, line);
  } else if (tag == "svg") {
    ++svg_depth;
  } else if (tag == "script") {
    // raw_depth is shared by open script, style and template elements; handle_data keeps their
    // text out of the visible text while it is above zero.
    ++raw_depth;
    if (has(a, "src")) asset("js", a.at("src"), line);
  } else if (tag == "style") {
    ++raw_depth;
    in_style = true;
    // Saved now because the block is stored by flush_style at the end of the element, when the
    // parser's line has moved on.
    style_line = line;
    style_parts.clear();
  } else if (tag == "template") {
    ++raw_depth;
    ++template_depth;
  } else if (tag == "img") {
    img(a, line);
  } else if (tag == "source") {
    if (!attr_or(a, "src").empty()) asset("media", a.at("src"), line);
    for (const std::string& c : parse_srcset(attr_or(a, "srcset"))) asset("img", c, line);
  } else if (tag == "video" || tag == "audio") {
    if (!attr_or(a, "src").empty()) asset("media", a.at("src"), line);
    if (tag == "video" && !attr_or(a, "poster").empty()) asset("img", a.at("poster"), line);
  } else if (tag == "track") {
    if (!attr_or(a, "src").empty()) asset("media", a.at("src"), line);
  } else if (tag == "iframe" || tag == "embed" || tag == "frame") {
    if (!attr_or(a, "src").empty()) asset("frame", a.at("src"), line);
  } else if (tag == "object") {
    if (!attr_or(a, "data").empty()) asset("frame", a.at("data"), line);
  } else if (tag == "input") {
    input(a, line);
  } else if (tag == "select" || tag == "textarea") {
    control(tag, a, line, std::nullopt);
  } else if (tag == "label") {
    // Controls met while this is above zero count as wrapped in a label. Labels that point by id
    // go into label_for.
    ++label_depth;
    if (!attr_or(a, "for").empty()) label_for.insert(vove::strip(a.at("for")));
  } else if (tag == "form") {
    if (!attr_or(a, "action").empty()) refs.push_back({"form", "form", a.at("action"), line, std::nullopt});
  } else if (tag == "h1") {
    ++h1_count;
  } else if (tag == "a" || tag == "area") {
    if (!attr_or(a, "name").empty()) anchor_names.insert(vove::strip(a.at("name")));
    if (has(a, "href")) {
      refs.push_back({"link", "page", a.at("href"), line, std::nullopt});
      if (tag == "a") {
        // A link's name may still come from text or images inside it, so the verdict waits in a
        // collector until the closing tag. An area has no content and is judged at once from its
        // own attributes.
        collectors.push_back({"link", line, has_aria_name(a), {}});
      } else if (vove::strip(attr_or(a, "alt")).empty() && !has_aria_name(a)) {
        unnamed.emplace_back("link", line);
      }
    }
  } else if (tag == "button") {
    collectors.push_back({"button", line, has_aria_name(a), {}});
  }
}

// The address yields at most one asset, by the first rel that matches: "preload stylesheet" is
// recorded once, as css. The rel is split into words, so "shortcut icon" counts as an icon.
void PageParser::link_tag(const AttrMap& a, int64_t line) {
  const std::vector<std::string> tokens = vove::split_ws(vove::lower(attr_or(a, "rel")));
  const std::set<std::string> rels(tokens.begin(), tokens.end());
  auto rel = [&](const char* t) { return rels.count(t) > 0; };
  if (has(a, "href") && !vove::strip(a.at("href")).empty()) {
    const std::string& href = a.at("href");
    if (rel("stylesheet")) {
      asset("css", href, line);
    } else if (rel("icon") || rel("apple-touch-icon") || rel("apple-touch-icon-precomposed") || rel("mask-icon")) {
      asset("img", href, line);
      // check_favicon reads this count, so touch icons and mask icons alone do not stand in for a
      // favicon.
      if (rel("icon")) ++icon_links;
    } else if (rel("manifest")) {
      asset("other", href, line);
    } else if (rel("preload") || rel("modulepreload")) {
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> as_kind = {{
          {"image", "img"}, {"style", "css"}, {"script", "js"}, {"font", "font"},
          {"video", "media"}, {"audio", "media"}, {"track", "media"},
      }};
      const std::string as = vove::lower(attr_or(a, "as"));
      // A known "as" value overrides this default: preload with as="image" gives "img", while
      // modulepreload without "as" stays "js".
      std::string kind = rel("modulepreload") ? "js" : "other";
      for (const auto& [k, v] : as_kind)
        if (as == k) kind = std::string(v);
      asset(kind, href, line);
    }
  }
  for (const std::string& c : parse_srcset(attr_or(a, "imagesrcset"))) asset("img", c, line);
}

void PageParser::img(const AttrMap& a, int64_t line) {
  ImgInfo info;
  info.line = line;
  info.src = opt_attr(a, "src");
  info.alt = opt_attr(a, "alt");
  info.width = opt_attr(a, "width");
  info.height = opt_attr(a, "height");
  info.srcset = opt_attr(a, "srcset");
  const std::string role = vove::lower(attr_or(a, "role"));
  info.decorative = vove::lower(attr_or(a, "aria-hidden")) == "true" || role == "none" || role == "presentation";
  const std::string style = vove::lower(attr_or(a, "style"));
  // An aspect-ratio suffices by itself; otherwise both width and height must be set. The pattern
  // wants the start, a semicolon or a blank before the word, so "max-width:" does not pass as a
  // width.
  if (style.find("aspect-ratio") != std::string::npos) {
    info.css_sized = true;
  } else {
    const std::vector<uint32_t> s = vove::to_u32(style);
    info.css_sized = vove::re::compile("(^|;|\\s)width\\s*:").search(s, 0).matched &&
                     vove::re::compile("(^|;|\\s)height\\s*:").search(s, 0).matched;
  }
  images.push_back(info);
  // Taken after the push, so it names the entry just added. Only the src reference carries it,
  // which lets judge_image find this tag's width attribute; srcset candidates go without.
  const uint64_t index = images.size() - 1;
  if (has(a, "src")) asset("img", a.at("src"), line, index);
  for (const std::string& c : parse_srcset(attr_or(a, "srcset"))) asset("img", c, line);
  // Alternative text names every open link and button around the image, not just the innermost
  // one.
  if (!vove::strip(attr_or(a, "alt")).empty())
    for (Collector& c : collectors) c.named = true;
}

void PageParser::input(const AttrMap& a, int64_t line) {
  std::string type = lstrip_lower(attr_or(a, "type"));
  if (attr_or(a, "type").empty()) type = "text";
  if (type == "hidden" || type == "submit" || type == "button" || type == "reset") return;
  // An image input acts as a button: it takes its name from alt or the aria attributes and is not
  // recorded as a control that needs a label.
  if (type == "image") {
    if (!attr_or(a, "src").empty()) asset("img", a.at("src"), line);
    if (vove::strip(attr_or(a, "alt")).empty() && !has_aria_name(a)) unnamed.emplace_back("button", line);
    return;
  }
  control("input", a, line, type);
}

void PageParser::control(const std::string& tag, const AttrMap& a, int64_t line,
                         const std::optional<std::string>& type) {
  // Whether a label wraps the control can only be known now, while label_depth is current. The id
  // is stripped just as the "for" values are, so the two can be compared.
  controls.push_back({line, tag, type, vove::strip(attr_or(a, "id")), has_aria_name(a), label_depth > 0,
                      !vove::strip(attr_or(a, "placeholder")).empty()});
}

void PageParser::handle_startendtag(const std::string& tag, const std::vector<vove::htmlp::Attr>& attrs) {
  // These are the tags whose start changes state that an end must undo. Without the matching end
  // call, a self-closed svg would leave svg_depth raised for the rest of the page.
  static constexpr std::array<std::string_view, 8> closing = {"a",     "button", "label",  "svg",
                                                              "title", "script", "style", "template"};
  handle_starttag(tag, attrs);
  if (std::find(closing.begin(), closing.end(), tag) != closing.end()) handle_endtag(tag);
}

void PageParser::handle_endtag(const std::string& tag) {
  if (tag == "script") {
    dec(raw_depth);
  } else if (tag == "svg") {
    dec(svg_depth);
  } else if (tag == "title") {
    if (in_svg_title)
      in_svg_title = false;
    else
      in_title = false;
  } else if (tag == "style") {
    dec(raw_depth);
    flush_style();
  } else if (tag == "label") {
    dec(label_depth);
  } else if (tag == "template") {
    dec(raw_depth);
    dec(template_depth);
  } else if (tag == "a" || tag == "button") {
    const std::string kind = tag == "a" ? "link" : "button";
    // Searches from the innermost collector outwards for the same kind, so in badly nested markup
    // a closing "a" ends the link and leaves an open button waiting. A closing tag without a
    // partner does nothing.
    for (size_t i = collectors.size(); i-- > 0;) {
      if (collectors[i].kind == kind) {
        // Copied first, because erase would leave a reference to the element invalid.
        const Collector c = collectors[i];
        collectors.erase(collectors.begin() + static_cast<std::ptrdiff_t>(i));
        close_collector(c);
        break;
      }
    }
  }
}

void PageParser::handle_data(const std::string& text) {
  // This test has to come before the one on raw_depth: an open style raises that too, and its text
  // would be dropped.
  if (in_style) {
    style_parts.push_back(text);
    return;
  }
  if (in_title) {
    *title += text;
    return;
  }
  if (raw_depth > 0) return;
  if (!collectors.empty() && !vove::strip(text).empty())
    for (Collector& c : collectors) c.parts.push_back(text);
  // The limit is tested before adding, so the last piece is kept whole: at 399999 characters a
  // piece of 1000 still goes in, for 400999. Collectors above get their text regardless of the
  // limit.
  if (text_chars <= 399999) {
    text_parts.push_back(text);
    text_chars += code_points(text);
  }
}

void PageParser::handle_decl(const std::string& text) {
  if (!doctype && vove::lower(text).rfind("doctype", 0) == 0) doctype = text;
}

void PageParser::flush_style() {
  // Makes the call from finish harmless when the last style was already closed.
  if (!in_style) return;
  std::string all;
  for (const std::string& p : style_parts) all += p;
  style_blocks.emplace_back(all, style_line);
  in_style = false;
  style_parts.clear();
}

void PageParser::close_collector(const Collector& c) {
  std::string all;
  for (const std::string& p : c.parts) all += p;
  // Reported only if no aria name, no image text and no visible text was found.
  if (!c.named && vove::strip(all).empty()) unnamed.emplace_back(c.kind, c.line);
}

// Must run once the input has ended, or links, buttons and styles left open would never be judged
// or stored. close() goes first so that text it may still deliver reaches the open collectors.
void PageParser::finish() {
  close();
  while (!collectors.empty()) {
    const Collector c = collectors.back();
    collectors.pop_back();
    close_collector(c);
  }
  flush_style();
}

}  // namespace vevazizov::master_sitecheck
