// The site checker's walk: the start page, then the site breadth-first,
// level by level within the depth and the page limit, each level fetched on
// the worker pool and analysed in order on this thread.
#include <chrono>

#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

constexpr uint64_t kPageBytes = 5242880;

// A URL without a host gives an empty string.
std::string host_of(const std::string& url) { return vove::urlp::urlsplit(url, "").hostname().value_or(""); }

}  // namespace

Crawler::Crawler(const Options& o)
    : depth(o.depth),
      limit(o.limit),
      max_image_kb(o.max_image_kb),
      workers(o.workers),
      external(o.external),
      insecure(o.insecure),
      strict(o.strict),
      timeout(o.timeout),
      exclude(o.exclude),
      ignore(o.ignore) {
  // The fetcher's other two settings, block_private and start_url, depend on the start URL and are
  // set in run() before the first fetch.
  fetcher.timeout = timeout;
  fetcher.insecure = insecure;
}

bool is_html(const Result& result) {
  // A declared type decides alone; the body is looked at when there is none. The comparison is
  // exact, so content_type must hold the bare lower-case type without parameters.
  if (!result.content_type.empty())
    return result.content_type == "text/html" || result.content_type == "application/xhtml+xml";
  const std::string head = result.body.substr(0, 512);
  size_t i = 0;
  while (i < head.size()) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20))
      ++i;
    else
      break;
  }
  std::string rest = head.substr(i);
  for (char& c : rest)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // rfind with position 0 tests the start of the text only. Blanks were skipped and ASCII capitals
  // lowered above, so "\n <!DOCTYPE HTML>" matches.
  return rest.rfind("<!doctype html", 0) == 0 || rest.rfind("<html", 0) == 0;
}

bool Crawler::excluded_url(const std::string& url) const {
  if (exclude.empty()) return false;
  // The URL is converted once for all the patterns. Each may match anywhere in it, and the first
  // hit settles the answer.
  const std::vector<uint32_t> text = vove::to_u32(url);
  for (const std::string& pattern : exclude)
    if (vove::re::compile(pattern).search(text).matched) return true;
  return false;
}

void Crawler::add_asset(const std::string& url, const std::string& kind, const std::string& page, int64_t line,
                        std::optional<uint64_t> image_index) {
  if (excluded_url(url)) {
    // Counts references, not distinct URLs: an excluded image used on three pages adds three.
    ++excluded;
    return;
  }
  auto it = assets.find(url);
  if (it == assets.end()) {
    asset_order.push_back(url);
    it = assets.emplace(url, AssetEntry{kind, {}}).first;
  } else if (it->second.kind != kind && (kind == "img" || kind == "css") && it->second.kind != "img" &&
             it->second.kind != "css") {
    // "img" and "css" take the place of any other kind but not of each other, so whichever of the
    // two comes first stays, whatever the later references say.
    it->second.kind = kind;
  }
  it->second.places.push_back({page, line, image_index.has_value(), image_index.value_or(0)});
}

void Crawler::process_page(const std::string& url, const std::shared_ptr<Result>& result, int64_t level,
                           std::vector<std::string>& next_level, std::set<std::string>& seen) {
  // Stored before the status test, so a failed fetch has an entry too.
  results[url] = result;
  if (result->status < 200 || result->status > 399) return;
  const std::string requested = result->final_url.empty() ? url : result->final_url;
  const std::string final = normalize(requested).value_or(url);
  final_of[url] = final;
  // emplace leaves an existing entry alone, so a result already held under the final address is
  // not replaced by one that arrived through a redirect.
  results.emplace(final, result);
  // A page that was redirected outside the accepted origins keeps its result but is not analysed,
  // and its links are not followed.
  if (!origins.count(origin_of(final))) return;
  // Several URLs may redirect to one page; the first to arrive is analysed and the rest stop here.
  if (page_info.count(final) || !is_html(*result)) return;

  const std::string text = decode_html(result->body, result->charset);
  auto analysis =
      std::make_shared<PageAnalysis>(analyze(text, final, result->charset, result->headers, final == root, local));
  // The result stays in the results map, so the body is released once is_html, decode_html and
  // analyze have used it. clear() alone would keep the memory reserved.
  result->body.clear();
  result->body.shrink_to_fit();
  pages.push_back(final);
  page_info[final] = PageInfo{final, result->status, level, analysis->title, analysis};
  findings.insert(findings.end(), analysis->findings.begin(), analysis->findings.end());

  for (const LinkRef& link : analysis->links) {
    if (excluded_url(link.url)) {
      ++excluded;
      continue;
    }
    auto refs = link_refs.find(link.url);
    if (refs == link_refs.end()) {
      link_order.push_back(link.url);
      refs = link_refs.emplace(link.url, std::vector<PlaceRef>{}).first;
    }
    refs->second.push_back({final, link.line, false, 0});
    // Recorded before the test for new pages, so fragments that point to pages already seen are
    // kept as well.
    if (link.fragment) anchors.push_back({link.url, link.fragment, final, link.line});
    if (origins.count(origin_of(link.url)) && looks_like_page(link.url) && !seen.count(link.url)) {
      // Marked when queued, not when fetched; otherwise two pages of one level linking to the same
      // URL would queue it twice.
      seen.insert(link.url);
      next_level.push_back(link.url);
    }
  }
  for (const AssetRef& a : analysis->assets) add_asset(a.url, a.kind, final, a.line, a.image_index);
}

vove::Val Crawler::run(const std::string& url) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> first = normalize(url);
  if (!first) throw StartError{"not a valid http(s) URL: " + url};

  // A public site must not lead the checker into this machine or its
  // network; the start URL itself is the user's choice.
  fetcher.block_private = !is_local_host(host_of(*first));
  fetcher.start_url = *first;
  auto start = std::make_shared<Result>(fetcher.fetch(*first, "GET", kPageBytes));
  // The same status range as in process_page, but a failure here ends the run, since without a
  // start page there is nothing to walk.
  if (start->status < 200 || start->status > 399)
    throw StartError{"could not load " + url + " (" + start->describe() + ")"};
  if (!is_html(*start))
    throw StartError{url + " is not an HTML page (content-type: " +
                     (start->content_type.empty() ? std::string("unknown") : start->content_type) + ")"};
  std::string base = normalize(start->final_url.empty() ? *first : start->final_url).value_or(*first);
  // The start URL may have redirected to another origin. That address is checked here, before its
  // origin joins the accepted ones below.
  if (fetcher.block_private && origin_of(base) != origin_of(*first) && resolves_private(base))
    throw StartError{"could not load " + url + " (blocked: local or private address)"};

  origins = {origin_of(*first), origin_of(base)};
  root = base;
  local = is_local_host(host_of(base));

  // Both addresses of the start page count as seen, so a link back to either does not fetch it
  // again.
  std::set<std::string> seen = {*first, base};
  std::vector<std::pair<std::string, std::shared_ptr<Result>>> frontier = {{*first, start}};
  for (int64_t level = 0; !frontier.empty(); ++level) {
    std::vector<std::string> next_level;
    // Pages are processed before the depth test, so depth 0 still analyses the start page, and
    // depth 1 adds the pages it links to.
    for (const auto& [u, r] : frontier) process_page(u, r, level, next_level, seen);
    if (level >= depth) break;
    const int64_t room = limit - static_cast<int64_t>(pages.size());
    if (room < 1 || next_level.empty()) break;
    // With a limit of 50 and 47 pages analysed, room is 3 and the first three queued URLs are
    // kept. Failed and non-HTML fetches are not in pages, so they use up no room.
    if (static_cast<int64_t>(next_level.size()) > room) next_level.resize(static_cast<size_t>(room));
    // The loop below pairs fetched[k] with next_level[k], so the results must be in the order of
    // the input. The worker function calls just the fetcher; the crawler's maps are changed in
    // process_page, after the fetches are done.
    std::vector<Result> fetched =
        parallel(workers, next_level, [this](const std::string& u) { return fetcher.fetch(u, "GET", kPageBytes); });
    frontier.clear();
    for (size_t k = 0; k < next_level.size(); ++k)
      frontier.emplace_back(next_level[k], std::make_shared<Result>(std::move(fetched[k])));
  }

  // The checks wait for the end of the walk, because links, assets and anchors are still being
  // collected until then.
  check_links();
  check_assets();
  check_anchors();
  check_favicon();
  const double seconds =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()) /
      1e9;
  return report(url, seconds);
}

}  // namespace vevazizov::master_sitecheck
