// The site-wide checks that run after the crawl: links, assets (with the
// image checks), anchors and the favicon. Fetches run on the worker pool;
// judging runs in order on the crawl's thread, so reports do not depend on
// which response came first.
#include <cmath>
#include <cstdio>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

// All that the image checks read of an image; the rest need not wait in
// memory for its turn to be judged.
constexpr size_t kImageHead = 262144;

std::string place_text(const std::string& page, int64_t line, const std::set<std::string>& origins) {
  return display(page, origins) + " line " + std::to_string(line);
}

}  // namespace

Result Fetcher::check(const std::string& url, const std::string& kind) {
  // Images and stylesheets go straight to GET because their bodies are read later, for pixel sizes
  // and for further references. The other kinds need only a status and try HEAD first.
  if (kind == "img") return fetch(url, "GET", 33554432);
  if (kind == "css") return fetch(url, "GET", 4194304);
  Result head = fetch(url, "HEAD", 0);
  // A good answer settles the matter, and so do a failed name lookup and a timeout, which a second
  // request would hardly change. Anything else, such as a 405 from a server that refuses HEAD, is
  // tried again with GET.
  if ((head.status >= 1 && head.status <= 399) ||
      (head.status == 0 && (head.dns_failed || head.error.find("timed out") != std::string::npos)))
    return head;
  // Asks for the first 1024 bytes only, as media files can be large. A 206 reply falls within the
  // range classify accepts.
  if (kind == "media") return fetch(url, "GET", 2048, {{"Range", "bytes=0-1023"}});
  return fetch(url, "GET", 2048);
}

// Returns no rule for a good status. Any failure on the site's own origins is broken, whereas an
// external address is called gone only on 404, 410 or a failed lookup. A 403, a 500 or a timeout
// there proves nothing and becomes "external-unverified".
std::optional<std::string> Crawler::classify(const Result& result, bool internal, const std::string& kind) {
  if (result.status >= 200 && result.status <= 399) return std::nullopt;
  const bool link = kind == "link";
  if (internal) return std::string(link ? "broken-link" : "broken-asset");
  if (result.status == 404 || result.status == 410 || result.dns_failed)
    return std::string(link ? "external-link" : "external-asset");
  return std::string("external-unverified");
}

// The finding is placed at the first reference, and also_on counts the other distinct pages:
// places on /a, /a and /b give /a and 1. The list must not be empty, since front() is read.
Crawler::Group Crawler::group(const std::vector<PlaceRef>& places) {
  std::set<std::string> distinct;
  for (const PlaceRef& p : places) distinct.insert(p.page);
  return {places.front().page, places.front().line, std::max<int64_t>(0, static_cast<int64_t>(distinct.size()) - 1)};
}

std::string display(const std::string& url, const std::set<std::string>& origins) {
  if (url.empty() || !origins.count(origin_of(url))) return url;
  const vove::urlp::SplitResult sp = vove::urlp::urlsplit(url, "");
  std::string out = sp.path.empty() ? "/" : sp.path;
  if (!sp.query.empty()) out += "?" + sp.query;
  if (!sp.fragment.empty()) out += "#" + sp.fragment;
  return out;
}

void Crawler::check_links() {
  std::vector<std::string> work;
  for (const std::string& url : link_order) {
    // Addresses that already have a result are not fetched again.
    if (results.count(url)) continue;
    if (!origins.count(origin_of(url)) && !external) {
      external_skipped.insert(url);
      continue;
    }
    work.push_back(url);
  }
  std::vector<Result> fetched =
      parallel(workers, work, [this](const std::string& u) { return fetcher.check(u, "page"); });
  // parallel keeps the order of its input, so entry k belongs to work[k]. The shared map is
  // written only here, after the workers have ended, and needs no lock.
  for (size_t k = 0; k < work.size(); ++k) results[work[k]] = std::make_shared<Result>(std::move(fetched[k]));

  for (const std::string& url : link_order) {
    const auto r = results.find(url);
    // Only the external addresses skipped above have no result at this point.
    if (r == results.end()) continue;
    const std::optional<std::string> rule = classify(*r->second, origins.count(origin_of(url)) > 0, "link");
    if (!rule) continue;
    const Group g = group(link_refs.at(url));
    findings.push_back({*rule, g.page, url, g.line,
                        r->second->describe() + ", linked from " + place_text(g.page, g.line, origins), g.also_on});
  }
}

void Crawler::check_assets() {
  std::set<std::string> seen;
  // Judging a stylesheet can add new assets, which the next pass picks up. If a page loads a.css,
  // which imports b.css, which imports c.css, which uses d.png, the image is fetched in the fourth
  // and last pass.
  for (int pass = 0; pass < 4; ++pass) {
    const std::vector<std::string> order = asset_order;
    std::vector<std::string> work;
    std::map<std::string, std::string> kinds;
    for (const std::string& url : order) {
      // The set outlives the passes, so an address is fetched at most once however many sheets
      // name it.
      if (!seen.insert(url).second) continue;
      if (!origins.count(origin_of(url)) && !external) {
        external_skipped.insert(url);
        continue;
      }
      work.push_back(url);
      // Filled before the workers start and only read by them, so it can be shared without a lock.
      kinds[url] = assets.at(url).kind;
    }
    if (work.empty()) return;
    std::vector<Result> fetched = parallel(workers, work, [this, &kinds](const std::string& u) {
      const std::string& kind = kinds.at(u);
      Result r = fetcher.check(u, kind);
      // Cut down inside the worker, so that full bodies do not pile up until the whole batch is
      // fetched. Resizing alone would keep the memory reserved.
      if (kind == "img" && r.body.size() > kImageHead) {
        r.body.resize(kImageHead);
        r.body.shrink_to_fit();
      } else if (kind != "img" && kind != "css") {
        r.body.clear();
        r.body.shrink_to_fit();
      }
      return r;
    });
    for (size_t k = 0; k < work.size(); ++k) judge_asset(work[k], fetched[k]);
  }
}

void Crawler::judge_asset(const std::string& url, Result& result) {
  // Map entries stay put while a stylesheet's references are added.
  const AssetEntry& entry = assets.at(url);
  const Group g = group(entry.places);
  std::string where = display(g.page, origins);
  if (g.line != 0) where += " line " + std::to_string(g.line);
  const bool internal = origins.count(origin_of(url)) > 0;
  // A failed asset gets this one finding and is not looked into further. Only the site's own
  // stylesheets are opened for references.
  if (const std::optional<std::string> rule = classify(result, internal, "asset")) {
    findings.push_back({*rule, g.page, url, g.line, result.describe() + ", used on " + where, g.also_on});
  } else if (entry.kind == "css" && internal && !result.body.empty()) {
    const std::string text = vove::decode_utf8_replace(result.body);
    // References in a sheet are relative to where it was finally served: if /a/x.css redirects to
    // /b/x.css, then "i.png" means /b/i.png.
    const std::string base = normalize(result.final_url.empty() ? url : result.final_url).value_or(url);
    for (const CssUrl& ref : css_urls(text)) {
      const Resolved r = resolve(ref.url, base);
      if (r.kind != "http") continue;
      // css_urls counts the line feeds before a match, so the first line comes back as 0.
      const int64_t line = ref.line + 1;
      if (base.rfind("https:", 0) == 0 && r.url.rfind("http:", 0) == 0)
        findings.push_back({"mixed-content", url, r.url, line,
                            "stylesheet loads it over http at line " + std::to_string(line), 0});
      // The place recorded is the stylesheet itself, without an image index, so judge_image leaves
      // such places out of the width comparison.
      add_asset(r.url, ref.kind, url, line, std::nullopt);
    }
  } else if (entry.kind == "img") {
    judge_image(url, result, entry.places, g, where);
  }
  // The batch lives until its pass ends, so each body is released as soon as it has been judged.
  result.body.clear();
  result.body.shrink_to_fit();
}

void Crawler::judge_image(const std::string& url, const Result& result, const std::vector<PlaceRef>& places,
                          const Group& g, const std::string& where) {
  std::optional<std::pair<int64_t, int64_t>> px;
  if (!result.body.empty()) px = image_size(result.body.substr(0, std::min(result.body.size(), kImageHead)));
  const std::string size_text =
      px ? " (" + std::to_string(px->first) + "x" + std::to_string(px->second) + ")" : std::string();

  // The budget itself is still allowed: at 300 KB, 307200 bytes pass and 307201 are reported. An
  // unknown size is not judged.
  if (result.has_size && result.size > max_image_kb * 1024) {
    char weight[64];
    // From 1 MiB on the text uses megabytes: 1572864 bytes read "1.5 MB" and 358400 read "350 KB".
    if (result.size >= 1048576)
      std::snprintf(weight, sizeof weight, "%.1f MB", static_cast<double>(result.size) / 1048576.0);
    else
      std::snprintf(weight, sizeof weight, "%lld KB",
                    static_cast<long long>(std::nearbyint(static_cast<double>(result.size) / 1024.0)));
    findings.push_back({"image-heavy", g.page, url, g.line,
                        weight + size_text + ", over the " + std::to_string(max_image_kb) + " KB budget, used on " +
                            where,
                        g.also_on});
  }
  // The weight check above works without pixel dimensions; the comparison below cannot.
  if (!px) return;
  const int64_t w_px = px->first, h_px = px->second;
  for (const PlaceRef& p : places) {
    if (!p.has_image) continue;
    const auto info = page_info.find(p.page);
    if (info == page_info.end() || p.image_index >= info->second.analysis->images.size()) continue;
    const ImgInfo& img = info->second.analysis->images[p.image_index];
    // With a srcset the browser picks the file itself, so the width attribute says nothing about
    // this one.
    if (img.srcset && !img.srcset->empty()) continue;
    // Takes the leading digits only: "400px" gives 400, while "auto" or a missing width skips the
    // place.
    const vove::re::Match m = vove::re::compile("^\\s*(\\d+)").match_at(vove::to_u32(img.width.value_or("")));
    if (!m.matched) continue;
    const std::optional<long long> w = vove::py_int(m.group(1));
    if (!w || *w <= 0) continue;
    // Both limits must be met. At width=400 an image 1200 pixels wide is reported as 3x and one of
    // 1199 is not; 700 pixels at width=100 stay below the floor of 800.
    if (w_px < 800 || w_px < 3 * *w) continue;
    findings.push_back({"image-oversized", p.page, url, p.line,
                        std::to_string(w_px) + "x" + std::to_string(h_px) + " pixels shown at width=" +
                            std::to_string(*w) + " on " + place_text(p.page, p.line, origins) + " (about " +
                            std::to_string(w_px / *w) + "x too large)",
                        0});
    // One finding per image is enough, so the first oversized place ends the search.
    return;
  }
}

void Crawler::check_anchors() {
  Ordered<std::vector<PlaceRef>> broken;
  std::map<std::string, std::pair<std::string, std::string>> pairs;
  for (const AnchorRef& a : anchors) {
    if (!a.fragment || a.fragment->empty()) continue;
    const std::string& frag = *a.fragment;
    // These do not name an element: "top" is the top of the page, ":~:" starts a text fragment,
    // and "!" or "/" is common for routes handled by scripts. Reading frag[0] relies on the test
    // for an empty fragment above.
    if (frag == "top" || frag.rfind(":~:", 0) == 0 || frag[0] == '!' || frag[0] == '/') continue;
    // Pages are looked up under their final address, so the link's own address is translated first
    // where final_of has an entry.
    const auto fin = final_of.find(a.url);
    const std::string target = fin == final_of.end() ? a.url : fin->second;
    const auto info = page_info.find(target);
    // The ids of a page without an analysis are unknown, so nothing can be said about its anchors.
    if (info == page_info.end()) continue;
    const std::string decoded = vove::urlp::unquote(frag);
    const std::set<std::string>& ids = info->second.analysis->anchors;
    // An id may be written as the decoded text or with the escapes themselves, so either form
    // counts as found.
    if (ids.count(decoded) || ids.count(frag)) continue;
    std::string key = target;
    // The zero byte keeps address and fragment apart, so that different pairs cannot run together
    // into the same key.
    key += '\0';
    key += decoded;
    pairs.emplace(key, std::make_pair(target, decoded));
    broken.slot(key).push_back({a.page, a.line, false, 0});
  }
  for (const std::string& key : broken.keys) {
    const auto& [target, decoded] = pairs.at(key);
    const Group g = group(broken.items.at(key));
    findings.push_back({"broken-anchor", g.page, target + "#" + decoded, g.line,
                        "no id=\"" + decoded + "\" on " + display(target, origins) + ", linked from " +
                            place_text(g.page, g.line, origins),
                        g.also_on});
  }
}

void Crawler::check_favicon() {
  const auto info = page_info.find(root);
  // Without an analysis of the root page nothing is reported. A declared icon is enough here;
  // whether it loads is left to check_assets.
  if (info == page_info.end() || info->second.analysis->icon_links > 0) return;
  const Result r = fetcher.check(origin_of(root) + "/favicon.ico", "img");
  if (r.status >= 200 && r.status <= 399) return;
  findings.push_back(
      {"missing-favicon", root, root, 0, "no <link rel=\"icon\"> and /favicon.ico is " + r.describe(), 0});
}

}  // namespace vevazizov::master_sitecheck
