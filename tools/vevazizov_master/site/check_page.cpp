// The page rules of the site checker: one page's HTML, parsed once, turned
// into its findings and into the links, assets, anchors and images that the
// site-wide checks look at afterwards.
#include <array>
#include <exception>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the text is
// never scanned.
bool starts(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Gives empty text when the URL has no host.
std::string host_of(const std::string& url) {
  return vove::urlp::urlsplit(url, "").hostname().value_or("");
}

// Collects one page's findings; every one names the page it was found on.
struct Rules {
  // A reference to the caller's analysis: findings land there directly, so it must outlive this
  // object, and its url must be set before the first finding is added.
  PageAnalysis& out;
  bool site_is_local = false;

  void add(const std::string& rule, const std::string& target, int64_t line, const std::string& detail) {
    // An empty target stands for the page itself, which is how page() uses it.
    out.findings.push_back({rule, out.url, target.empty() ? out.url : target, line, detail, 0});
  }
  void page(const std::string& rule, int64_t line, const std::string& detail) { add(rule, "", line, detail); }

  // A reference that visitors cannot follow: a file:// path, or (on a public
  // site) a loopback or local-network host.
  void flag_local(const Resolved& r, const std::string& written, int64_t line, const std::string& what) {
    const std::string at = what + " at line " + std::to_string(line);
    // A file path is reported as written, a local host by its resolved URL. On a site that is
    // itself local, local hosts are normal and pass; file paths are reported either way.
    if (r.kind == "file") {
      add("local-url", written, line, at + " points at a file:// path");
    } else if (r.kind == "http" && !site_is_local && is_local_host(host_of(r.url))) {
      add("local-url", r.url, line, at + " points at a local address");
    }
  }
};

// A missing attribute and an empty one look the same here, so rules that depend on mere presence
// must ask the map itself.
std::string attr(const AttrMap& a, const std::string& name) {
  const auto it = a.find(name);
  return it == a.end() ? std::string() : it->second;
}

// Any one source is enough: the HTTP header, a UTF-8 byte order mark at the start of the text, or
// one of the two meta forms.
bool charset_declared(const PageParser& p, const std::string& text, const std::string& http_charset) {
  if (!http_charset.empty() || starts(text, "\xEF\xBB\xBF")) return true;
  for (const AttrMap& m : p.metas) {
    // Presence alone counts; the value is not checked.
    if (m.count("charset")) return true;
    if (vove::lower(attr(m, "http-equiv")) == "content-type" &&
        vove::lower(attr(m, "content")).find("charset=") != std::string::npos)
      return true;
  }
  return false;
}

// Looks in the robots and googlebot meta tags and in the X-Robots-Tag header. The headers map must
// have lower-case names, as Fetcher::once builds it.
bool noindex(const PageParser& p, const std::map<std::string, std::string>& headers) {
  std::vector<std::string> contents;
  for (const AttrMap& m : p.metas) {
    const std::string name = vove::lower(attr(m, "name"));
    if (name == "robots" || name == "googlebot") contents.push_back(vove::lower(attr(m, "content")));
  }
  // Joining with a space keeps the end of one tag and the start of the next from forming the word
  // together.
  if (vove::join(contents, " ").find("noindex") != std::string::npos) return true;
  const auto h = headers.find("x-robots-tag");
  return h != headers.end() && vove::lower(h->second).find("noindex") != std::string::npos;
}

void page_wide_rules(Rules& rules, const PageParser& p, const std::string& text, const std::string& http_charset,
                     const std::map<std::string, std::string>& headers) {
  if (!starts(vove::lower(p.doctype.value_or("")), "doctype html"))
    rules.page("missing-doctype", 0, "first line is not <!doctype html>");
  // A lang attribute holding only blanks is treated as missing.
  if (vove::strip(p.lang.value_or("")).empty()) rules.page("missing-lang", 0, "<html> has no lang");
  if (rules.out.title.empty()) rules.page("missing-title", 0, "no <title>, or it is empty");
  if (const AttrMap* vp = meta_of(p.metas, "name", "viewport")) {
    const std::string content = attr(*vp, "content");
    if (viewport_blocks_zoom(content)) rules.page("zoom-disabled", 0, "viewport is \"" + vove::strip(content) + "\"");
  } else {
    rules.page("missing-viewport", 0, "no <meta name=\"viewport\">");
  }
  const AttrMap* desc = meta_of(p.metas, "name", "description");
  // An empty description is reported like a missing one.
  if (!desc || vove::strip(attr(*desc, "content")).empty()) rules.page("missing-description", 0, "no meta description");
  if (!charset_declared(p, text, http_charset))
    rules.page("missing-charset", 0, "no <meta charset> and the server sent no charset");
  if (noindex(p, headers)) rules.page("noindex", 0, "robots noindex is set");
  if (p.h1_count == 0) rules.page("missing-h1", 0, "no <h1>");
}

void duplicate_ids(Rules& rules, const PageParser& p) {
  for (const auto& [id, lines] : p.ids) {
    // An id used once is fine; the rule needs at least two lines.
    if (lines.size() < 2) continue;
    std::vector<std::string> shown;
    // The list shows at most eight lines while the count covers them all: ten uses read "used 10
    // times" with eight line numbers.
    for (size_t i = 0; i < lines.size() && i < 8; ++i) shown.push_back(std::to_string(lines[i]));
    rules.page("duplicate-id", lines[0],
               "id=\"" + id + "\" is used " + std::to_string(lines.size()) + " times (lines " + vove::join(shown, ", ") +
                   ")");
  }
}

// Reports images without alt text or dimensions. The target is chosen first, so that both findings
// name the image in the same way.
void image_rules(Rules& rules, const PageParser& p, const std::string& base) {
  for (const ImgInfo& img : p.images) {
    const Resolved r = resolve(img.src, base);
    std::string target;
    if (r.kind == "http") {
      target = r.url;
    } else {
      const std::string s = vove::strip(img.src.value_or(""));
      // An inline image carries its whole data in src, so a fixed label takes its place in the
      // finding.
      if (starts(vove::lower(s), "data:"))
        target = "inline data: image";
      else if (s.empty())
        target = "<img>";
      else
        target = vove::cpslice(s, 0, 80);
    }
    const std::string where = "line " + std::to_string(img.line);
    // Only a missing alt is reported. An empty one passes, since that is how HTML marks an image
    // as decorative.
    if (!img.alt && !img.decorative) rules.add("img-missing-alt", target, img.line, where);
    // Both dimensions are needed for the browser to reserve the space before the image loads;
    // sizes set in CSS count as well.
    const bool sized = img.width && !img.width->empty() && img.height && !img.height->empty();
    if (!sized && !img.css_sized) rules.add("img-missing-size", target, img.line, where);
  }
}

void control_rules(Rules& rules, const PageParser& p) {
  for (const Control& c : p.controls) {
    // A field has a name if it has an ARIA name, sits inside a label, or is the target of a
    // label's "for". Such a label may stand anywhere on the page, so this can be decided only
    // after parsing.
    if (c.has_aria_name || c.in_label || (!c.id.empty() && p.label_for.count(c.id))) continue;
    std::string detail = "<" + c.tag;
    if (c.type && !c.type->empty()) detail += " type=\"" + *c.type + "\"";
    detail += "> at line " + std::to_string(c.line);
    if (c.has_placeholder) detail += " (has a placeholder, but a placeholder is not a label)";
    rules.page("unlabeled-field", c.line, detail);
  }
  for (const auto& [kind, line] : p.unnamed) {
    if (kind == "link")
      rules.page("unnamed-link", line, "<a> at line " + std::to_string(line));
    else
      rules.page("unnamed-button", line, "<button> at line " + std::to_string(line));
  }
}

// Reports bad references and also sorts the good ones: http and https assets and links go into the
// analysis for the later site-wide checks, while form targets are only judged here.
void reference_rules(Rules& rules, const PageParser& p, const std::string& base, bool secure) {
  PageAnalysis& out = rules.out;
  for (const Ref& ref : p.refs) {
    const Resolved r = resolve(ref.url, base);
    const std::string line = std::to_string(ref.line);
    if (ref.category == "form") {
      rules.flag_local(r, ref.url, ref.line, "form action");
      // The colon matters: "https:" does not start with "http:", so only unencrypted addresses
      // match.
      if (secure && r.kind == "http" && starts(r.url, "http:"))
        rules.add("mixed-content", r.url, ref.line, "form submits over http at line " + line);
    } else if (ref.category == "asset") {
      if (r.kind == "empty") {
        // Only an image with an entry in the image list is reported for an empty src; other empty
        // assets are skipped silently.
        if (ref.kind == "img" && ref.image_index)
          rules.page("broken-asset", ref.line, "<img> at line " + line + " has an empty src");
        continue;
      }
      rules.flag_local(r, ref.url, ref.line, "resource");
      if (r.kind != "http") continue;
      if (secure && starts(r.url, "http:"))
        rules.add("mixed-content", r.url, ref.line, "loaded over http at line " + line);
      // The image index ties the asset to its entry in the page's image list, so a later check can
      // find the image again.
      out.assets.push_back({r.url, ref.kind, ref.line, ref.image_index});
    } else if (ref.category == "link") {
      std::string cleaned;
      // Browsers ignore tabs and line breaks inside an address, so an href of "#" with a line
      // break in it is still a bare "#".
      for (char c : ref.url)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
      cleaned = vove::strip(cleaned);
      // A bare "#", a script address or an empty href leads nowhere. It is reported and not passed
      // on as a link, whereas "#top" goes on as a normal one.
      if (r.kind == "js" || r.kind == "empty" || cleaned == "#") {
        rules.page("placeholder-link", ref.line,
                   "href=\"" + vove::cpslice(cleaned, 0, 40) + "\" at line " + line);
        continue;
      }
      rules.flag_local(r, ref.url, ref.line, "link");
      // The fragment travels separately from the URL, so the target page's anchors can be compared
      // with it; the text as written is kept too.
      if (r.kind == "http") out.links.push_back({r.url, r.fragment, ref.line, ref.url});
    }
  }
}

// Finds the url() references in style blocks and style attributes and treats them like the assets
// in the markup.
void style_rules(Rules& rules, const PageParser& p, const std::string& base, bool secure) {
  auto scan = [&](const std::string& css, int64_t start_line) {
    for (const CssUrl& u : css_urls(css)) {
      const Resolved r = resolve(u.url, base);
      const int64_t line = start_line + u.line;
      rules.flag_local(r, u.url, line, "CSS url()");
      if (r.kind != "http") continue;
      if (secure && starts(r.url, "http:"))
        rules.add("mixed-content", r.url, line, "CSS loads it over http at line " + std::to_string(line));
      rules.out.assets.push_back({r.url, u.kind, line, std::nullopt});
    }
  };
  for (const auto& [css, line] : p.style_blocks) scan(css, line);
  for (const auto& [css, line] : p.style_attrs) scan(css, line);
}

// The "property" form is looked up first and "name" is the fallback.
void og_image(Rules& rules, const PageParser& p, const std::string& base) {
  const AttrMap* m = meta_of(p.metas, "property", "og:image");
  if (!m) m = meta_of(p.metas, "name", "og:image");
  const std::string c = m ? vove::strip(attr(*m, "content")) : std::string();
  if (c.empty()) {
    rules.page("missing-og-image", 0, "no og:image meta tag");
    return;
  }
  const Resolved r = resolve(c, base);
  // The test uses the address as written, because the resolved one is absolute even when the tag
  // holds only "/a.png".
  if (!vove::re::compile("^https?://", vove::re::IGNORECASE).match_at(vove::to_u32(c)).matched)
    rules.add("relative-og-image", r.url.empty() ? c : r.url, 0, "og:image is \"" + vove::cpslice(c, 0, 80) + "\"");
  // A relative image is still passed on, so its resolved address takes part in the asset checks.
  if (r.kind == "http") rules.out.assets.push_back({r.url, "img", 0, std::nullopt});
}

}  // namespace

// Returns the first tag whose key attribute matches, or null. The value must be given in lower
// case. The pointer refers into the given vector and is valid only as long as that stays
// unchanged.
const AttrMap* meta_of(const std::vector<AttrMap>& metas, const std::string& key, const std::string& value) {
  for (const AttrMap& m : metas)
    if (vove::lower(vove::strip(attr(m, key))) == value) return &m;
  return nullptr;
}

// Splits the content at commas and semicolons into name and value pairs, then looks at the two
// settings that limit zoom. In "width=device-width, maximum-scale=1" the limit 1 is below 2, so
// the result is true; with 5 it is false.
bool viewport_blocks_zoom(const std::string& content) {
  std::map<std::string, std::string> props;
  size_t start = 0;
  // Runs one step past the end, so the last piece is handled without a separator after it.
  for (size_t i = 0; i <= content.size(); ++i) {
    if (i < content.size() && content[i] != ';' && content[i] != ',') continue;
    const std::string piece = content.substr(start, i - start);
    start = i + 1;
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    // A repeated setting overwrites the earlier one.
    props[vove::lower(vove::strip(piece.substr(0, eq)))] = vove::lower(vove::strip(piece.substr(eq + 1)));
  }
  const auto us = props.find("user-scalable");
  if (us != props.end() && (us->second == "0" || us->second == "no")) return true;
  const auto ms = props.find("maximum-scale");
  if (ms == props.end()) return false;
  try {
    return master::py_float(ms->second) < 2.0;
  } catch (const vove::PyErr&) {
    // A maximum-scale that is not a number is treated as setting no limit.
    return false;
  }
}

bool looks_like_page(const std::string& url) {
  // The empty entry covers addresses without an extension, such as "/about".
  static constexpr std::array<std::string_view, 8> kPageExts = {"",     ".html", ".htm",  ".php",
                                                                ".asp", ".aspx", ".jsp", ".shtml"};
  const std::string ext = url_ext(url);
  for (std::string_view e : kPageExts)
    if (ext == e) return true;
  return false;
}

// Parses the page once and then runs each rule group over the same parser result. Findings, links
// and assets gather in one PageAnalysis, which is returned even when parsing failed part of the
// way.
PageAnalysis analyze(const std::string& text, const std::string& url, const std::string& http_charset,
                     const std::map<std::string, std::string>& headers, bool is_start_page, bool site_is_local) {
  PageParser p;
  try {
    p.feed(text);
    p.finish();
  } catch (const std::exception&) {
    // A page the parser chokes on is judged by what it collected so far.
  }
  PageAnalysis out;
  out.url = url;
  out.title = vove::strip(p.title.value_or(""));
  out.images = p.images;
  out.icon_links = p.icon_links;
  // A link fragment can point to an id or to a named anchor, so both go into one set.
  for (const auto& entry : p.ids) out.anchors.insert(entry.first);
  out.anchors.insert(p.anchor_names.begin(), p.anchor_names.end());

  // References resolve against the page's address unless a base tag gives another http or https
  // one. The base tag may itself be relative, so it is resolved against the page first.
  std::string base = url;
  if (p.base_href) {
    const Resolved b = resolve(p.base_href, url);
    if (b.kind == "http") base = b.url;
  }
  // Taken from the page's own address and not from the base, since mixed content depends on how
  // the page itself was loaded.
  const bool secure = starts(url, "https:");

  // The rules write into out through a reference, so its url and title are filled in above, before
  // any rule runs.
  Rules rules{out, site_is_local};
  page_wide_rules(rules, p, text, http_charset, headers);
  duplicate_ids(rules, p);
  image_rules(rules, p, base);
  control_rules(rules, p);
  // The text parts are joined with spaces, so the phrase is found even when markup separates the
  // two words; the word boundaries keep it from matching inside longer words.
  if (vove::re::compile("\\blorem\\s+ipsum\\b", vove::re::IGNORECASE)
          .search(vove::to_u32(vove::join(p.text_parts, " ")))
          .matched)
    rules.page("lorem-ipsum", 0, "lorem ipsum found in the page text");
  reference_rules(rules, p, base, secure);
  style_rules(rules, p, base, secure);
  // The preview image is expected on the start page only, so other pages are not reported for
  // lacking one.
  if (is_start_page) og_image(rules, p, base);
  return out;
}

}  // namespace vevazizov::master_sitecheck
