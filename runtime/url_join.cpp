// Putting URL components back together and resolving references against a
// base URL.
#include <algorithm>

#include "runtime/text.h"
#include "runtime/urllib.h"

namespace vove::urlp {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& scheme) {
  return std::find(list.begin(), list.end(), scheme) != list.end();
}

}  // namespace

std::string urlunsplit(const std::string& scheme, const std::string& netloc, std::string url,
                       const std::string& query, const std::string& fragment) {
  if (!netloc.empty()) {
    std::string rest = std::move(url);
    url = "//";
    url += netloc;
    // A path next to a network location needs its slash, or "x" after "a.com" would read as the
    // host "a.comx".
    if (!rest.empty() && rest[0] != '/') url += '/';
    url += rest;
  } else if (url.compare(0, 2, "//") == 0) {
    // Without the extra "//" the path would read as a network location when
    // the URL is split again.
    url.insert(0, "//");
  } else if (!scheme.empty() && listed(uses_netloc, scheme) && (url.empty() || url[0] == '/')) {
    // Schemes in this list keep the slashes of an empty network location: the path "/etc/hosts" is
    // written as "///etc/hosts".
    url.insert(0, "//");
  }
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  out += url;
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += fragment;
  }
  return out;
}

std::string urlunparse(const ParseResult& p) {
  std::string path = p.params.empty() ? p.path : p.path + ";" + p.params;
  return urlunsplit(p.scheme, p.netloc, std::move(path), p.query, p.fragment);
}

std::string urljoin(const std::string& base, const std::string& url) {
  if (base.empty()) return url;
  if (url.empty()) return base;
  ParseResult b = urlparse(base, "");
  // The base's scheme serves as the default, so a relative reference passes the scheme comparison
  // below; one with another scheme is returned untouched.
  ParseResult u = urlparse(url, b.scheme);
  if (u.scheme != b.scheme || !listed(uses_relative, u.scheme)) return url;
  if (listed(uses_netloc, u.scheme)) {
    if (!u.netloc.empty()) return urlunparse(u);
    u.netloc = b.netloc;
  }
  // A reference such as "?q=2" or "#top" stays on the base's path. The base's query is kept only
  // when the reference has none; the base's fragment is never taken over.
  if (u.path.empty() && u.params.empty()) {
    u.path = b.path;
    u.params = b.params;
    if (u.query.empty()) u.query = b.query;
    return urlunparse(u);
  }

  std::vector<std::string> segments;
  if (!u.path.empty() && u.path[0] == '/') {
    segments = split(u.path, "/");
  } else {
    segments = split(b.path, "/");
    if (!segments.back().empty()) segments.pop_back();  // the base's last segment names a file
    // Base "/a/b/c" with "../d" gives "", "a", "b", "..", "d", which resolves to "/a/d".
    for (auto& s : split(u.path, "/")) segments.push_back(std::move(s));
    // Empty segments inside would give redundant slashes once joined again.
    if (segments.size() > 2) {
      // The first and last segments are spared, since an empty one there stands for the leading or
      // trailing slash.
      std::string last = std::move(segments.back());
      auto keep_end = std::remove_if(segments.begin() + 1, segments.end() - 1,
                                     [](const std::string& s) { return s.empty(); });
      segments.erase(keep_end, segments.end());
      segments.push_back(std::move(last));
    }
  }
  std::vector<std::string> resolved;
  for (const auto& seg : segments) {
    if (seg == "..") {
      if (!resolved.empty()) resolved.pop_back();  // never above the root
    } else if (seg != ".") {
      resolved.push_back(seg);
    }
  }
  // A final dot segment names a folder, so an empty segment is added for the trailing slash:
  // "/a/b/.." becomes "/a/".
  if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
  u.path = join(resolved, "/");
  if (u.path.empty()) u.path.push_back('/');
  return urlunparse(u);
}

std::pair<std::string, std::string> urldefrag(const std::string& url) {
  // Without a "#" the text comes back exactly as given; the rebuilt form below may differ from it,
  // for instance in the case of the scheme.
  if (url.find('#') == std::string::npos) return {url, ""};
  ParseResult p = urlparse(url, "");
  std::string frag = std::move(p.fragment);
  p.fragment.clear();
  return {urlunparse(p), frag};
}

}  // namespace vove::urlp
