// The update check: the maker's feed, cached for six hours, says whether a
// newer release exists; a chosen build is downloaded from a trusted address,
// verified against the feed's SHA-256 and saved under `updates` in the data
// directory. The server never opens, unpacks or runs what it downloaded.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/quality/backend.h"
#include "server/quality/quality.h"

namespace {

// Build settings: the feed on the maker's site, and the two trusted download
// prefixes that go with it.
const char kFeedUrl[] = "https://zolva.ai/zolva-ai/latest.json";
// Both prefixes are compared as plain text, so the closing slash matters: without it, a sibling
// path that merely begins with the same letters would match too.
const char kSitePrefix[] = "https://zolva.ai/zolva-ai/";
const char kReleasePrefix[] = "https://github.com/zolva-ai/zolva-ai/releases/download/";
// Where GitHub redirects release downloads (the older and the newer host);
// not the whole user-content domain, which also serves any user's files.
const char* const kReleaseAssetHosts[] = {"objects.githubusercontent.com", "release-assets.githubusercontent.com"};

// The host is one of the release-asset hosts or a subdomain of one.
bool release_asset_host(const std::string& host) {
  for (const std::string h : kReleaseAssetHosts) {
    if (host == h) return true;
    // The dot before the suffix is what makes it a subdomain: a host name that only ends in the
    // same letters fails. The strict size test keeps the index of that dot from going below zero.
    if (host.size() > h.size() && host.compare(host.size() - h.size(), h.size(), h) == 0 &&
        host[host.size() - h.size() - 1] == '.')
      return true;
  }
  return false;
}

// Guards the feed, the last error and the time of the last attempt below. A time of 0 means no
// attempt has been made yet.
std::mutex g_update_mu;
Json g_update_feed;
std::string g_update_err;
int64_t g_update_at = 0;

// One download at a time: two at once would write the same `.part` file.
std::mutex g_download_mu;

bool custom_feed() {
  const char* v = getenv("ZOLVA_UPDATE_URL");
  return v && *v;
}

// Scheme, host and port, without the closing slash; "" when there is no scheme. The search for the
// slash starts after "://" so that the scheme's own slashes are not taken for the path.
std::string origin_of(const std::string& url) {
  size_t s = url.find("://");
  if (s == std::string::npos) return "";
  size_t slash = url.find('/', s + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

std::string host_of(const std::string& url) {
  std::string o = origin_of(url);
  size_t s = o.find("://");
  if (s == std::string::npos) return "";
  std::string h = o.substr(s + 3);
  // User information goes before the port, since it may hold a colon itself: "u:p@h:443" becomes
  // "h:443", then "h". The other order would leave "u".
  size_t at = h.rfind('@');
  if (at != std::string::npos) h = h.substr(at + 1);
  size_t colon = h.find(':');
  if (colon != std::string::npos) h.resize(colon);
  return lower_copy(h);
}

// The lock is held through the fetch, so callers that arrive meanwhile wait and, unless forced,
// use its result. The return value says whether a feed is held, not whether this fetch worked:
// after a failure an earlier feed stays, and true comes back with err set.
bool update_refresh(bool force, std::string& err) {
  std::lock_guard<std::mutex> lock(g_update_mu);
  const int64_t now = now_ms();
  // One millisecond short of six hours (21,600,000). Failed attempts count too, so a feed that is
  // down is not asked again at every call; the stored error is repeated instead.
  if (!force && g_update_at != 0 && now - g_update_at <= 21599999) {
    err = g_update_err;
    return g_update_feed.is_object();
  }
  std::string url = update_feed_url();
  url += url.find('?') != std::string::npos ? "&t=" : "?t=";
  // Whole minutes, so the address changes once a minute and a cached copy stored under an earlier
  // one is not reused.
  url += std::to_string(now / 60000);
  FetchResult r = http_fetch(url, {"Accept: application/json"}, std::nullopt, 15, 200000, !custom_feed());
  g_update_at = now_ms();
  if (!r.error.empty()) {
    g_update_err = r.error;
  } else if (r.status != 200) {
    g_update_err = "update feed answered HTTP " + std::to_string(r.status);
  } else {
    try {
      Json feed = parse_json(r.body);
      const Json* v = feed.get("version");
      // The held feed is replaced only after the new one has shown a non-empty version, so a
      // malformed answer cannot wipe out a good one.
      if (v && v->is_string() && !v->as_string().empty()) {
        g_update_feed = std::move(feed);
        g_update_err.clear();
      } else {
        g_update_err = "bad update feed: latest.json has no version";
      }
    } catch (const std::exception& e) {
      g_update_err = std::string("bad update feed: ") + e.what();
    }
  }
  err = g_update_err;
  return g_update_feed.is_object();
}

void check(int fd, const HttpRequest& req) {
  std::string err;
  update_refresh(req.query.find("force=1") != std::string::npos, err);
  Json o;
  o["current"] = kQualityAppVersion;
  const char* mgr = getenv("ZOLVA_INSTALL_MANAGER");
  if (mgr && *mgr) o["manager"] = mgr;
  if (!err.empty()) o["error"] = err;
  // Taken only after update_refresh() has returned: that function locks the same non-recursive
  // mutex, and holding it across the call would deadlock. The feed and its time are then read
  // under one hold.
  std::lock_guard<std::mutex> lock(g_update_mu);
  o["available"] = false;
  if (g_update_feed.is_object()) {
    const Json& f = g_update_feed;
    const std::string latest = get_string(f, "version");
    o["available"] = version_compare(latest, kQualityAppVersion) > 0;
    o["latest"] = latest;
    o["date"] = get_string(f, "date");
    o["notes"] = get_string(f, "notes");
    // Optional fields are passed on only when they have the expected type; otherwise they are left
    // out of the answer.
    if (const Json* h = f.get("highlights"); h && h->is_array()) o["highlights"] = *h;
    if (const Json* h = f.get("highlights_i18n"); h && h->is_object()) o["highlights_i18n"] = *h;
    if (const std::string rel = get_string(f, "released"); !rel.empty()) o["released"] = rel;
    if (const Json* a = f.get("assets"); a && a->is_object()) o["assets"] = *a;
  }
  o["checked_at"] = static_cast<long long>(g_update_at);
  send_json(fd, 200, o);
}

void download(int fd, const HttpRequest& req) {
  if (req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return;
  }
  auto body = parse_request_json(req, fd);
  if (!body) return;
  const std::string asset = get_string(*body, "asset");
  std::string err;
  // This fails only when no feed is held at all. After a failed refresh the download goes on with
  // the earlier feed.
  if (!update_refresh(false, err)) {
    send_error(fd, 502, err.empty() ? "Could not read the update feed." : err);
    return;
  }
  std::string name, url, sha;
  {
    // The entry points into the shared feed, which a refresh may replace, so its fields are copied
    // out here and the lock is freed before the long download.
    std::lock_guard<std::mutex> lock(g_update_mu);
    const Json* assets = g_update_feed.get("assets");
    const Json* entry = assets && assets->is_object() ? assets->get(asset) : nullptr;
    if (!entry || !entry->is_object()) {
      send_error(fd, 404, "No download for this system in the update feed.");
      return;
    }
    name = get_string(*entry, "name");
    url = get_string(*entry, "url");
    sha = lower_copy(get_string(*entry, "sha256"));
  }
  // The digest was lowercased above, so upper-case digits in the feed pass this test as well.
  bool hex = sha.size() == 64;
  for (char c : sha) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  // The name becomes a file name inside the updates folder, so separators and a leading dot, which
  // covers "..", are refused before anything is fetched.
  if (name.empty() || name.find_first_of("/:\\") != std::string::npos || name[0] == '.' || !hex ||
      !update_url_ok(url)) {
    send_error(fd, 400, "The update feed entry is not valid; refusing to download it.");
    return;
  }
  // Held to the end of the function, so it covers the folder clean-up and the rename as well as
  // the transfer.
  std::lock_guard<std::mutex> one_at_a_time(g_download_mu);
  FetchResult r = http_fetch(url, {"Accept: application/octet-stream"}, std::nullopt, 600, 400000000, !custom_feed());
  if (!r.error.empty() || r.status != 200 || r.truncated) {
    send_error(fd, 502,
               !r.error.empty() ? r.error
               : r.truncated    ? std::string("download is too large")
                                : "download answered HTTP " + std::to_string(r.status));
    return;
  }
  // The address is checked again after redirects. It must pass the same rule as the first one, or
  // be HTTPS on a release-asset host.
  const std::string final_url = r.final_url.empty() ? url : r.final_url;
  if (!update_url_ok(final_url) &&
      !(release_asset_host(host_of(final_url)) && final_url.compare(0, 8, "https://") == 0)) {
    send_error(fd, 502, "The download was redirected somewhere unexpected; refusing it.");
    return;
  }
  if (sha256_hex(r.body) != sha) {
    send_error(fd, 502, "Checksum mismatch: the downloaded file is not the published one. Nothing was installed.");
    return;
  }
  const std::string dir = data_dir() + "/updates";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Leftovers of other downloads go, including a stale `.part` file, while an earlier copy under
  // this name stays until the rename replaces it. Trouble in tidying is not reported and does not
  // stop the save.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string() != name) std::filesystem::remove_all(it->path(), ec);
  const std::string target = dir + "/" + name;
  const std::string part = target + ".part";
  // Written whole with mode 0600 and never marked executable: the desktop or
  // the user opens it, the server does not.
  if (!write_file_private(part, r.body)) {
    send_error(fd, 500, "Could not save the download.");
    return;
  }
  // Both names are in one folder, so the rename swaps the finished file in as one step and the
  // final name never shows a half-written file.
  if (rename(part.c_str(), target.c_str()) != 0) {
    send_error(fd, 500, std::string("Could not save the download: ") + strerror(errno));
    return;
  }
  Json o;
  o["ok"] = true;
  o["name"] = name;
  o["path"] = std::filesystem::absolute(target, ec).lexically_normal().string();
  o["sha256"] = sha;
  o["bytes"] = static_cast<unsigned long long>(r.body.size());
  send_json(fd, 200, o);
}

// Numbers and pre-release text of a version.
void parse_version(const std::string& text, std::vector<long long>& nums, std::string& pre) {
  // "v2.10.0-beta.1" gives the numbers 2, 10, 0 and the text "beta.1". Whatever follows a "+" is
  // dropped, so "2.0.0+5" reads as "2.0.0".
  size_t i = 0;
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) i = 1;
  long long cur = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' || c == '-') break;
    if (c >= '0' && c <= '9') {
      // Digits are ignored once the number reaches 10^14, so it stays below 10^15 and cannot
      // overflow.
      if (cur < 100000000000000LL) cur = cur * 10 + (c - '0');
    } else if (c == '.') {
      nums.push_back(cur);
      cur = 0;
    }
  }
  // The last number has no dot after it to store it. Empty text therefore gives a single 0.
  nums.push_back(cur);
  if (i < text.size() && text[i] == '-') pre = text.substr(i + 1);
}

}  // namespace

std::string update_feed_url() { return env_or("ZOLVA_UPDATE_URL", kFeedUrl); }

int version_compare(const std::string& a, const std::string& b) {
  std::vector<long long> na, nb;
  std::string pa, pb;
  parse_version(a, na, pa);
  parse_version(b, nb, pb);
  for (size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
    // Missing parts count as 0, so "2.0" equals "2.0.0", and parts compare as numbers, so "2.10"
    // is newer than "2.9".
    const long long x = i < na.size() ? na[i] : 0, y = i < nb.size() ? nb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa == pb) return 0;
  // With equal numbers, the version without pre-release text is the newer: "2.0.0" comes after
  // "2.0.0-rc1".
  if (pa.empty()) return 1;
  if (pb.empty()) return -1;
  return pa.compare(pb) < 0 ? -1 : 1;
}

bool update_url_ok(const std::string& url) {
  // With a feed set through the environment, the built-in prefixes no longer apply and downloads
  // must share that feed's origin. The empty test keeps two addresses without a scheme from
  // matching each other.
  if (custom_feed()) {
    const std::string o = origin_of(url);
    return !o.empty() && o == origin_of(update_feed_url());
  }
  return url.compare(0, strlen(kSitePrefix), kSitePrefix) == 0 ||
         url.compare(0, strlen(kReleasePrefix), kReleasePrefix) == 0;
}

bool handle_update_api(int fd, const HttpRequest& req) {
  const bool is_check = req.path == "/api/update/check";
  if (!is_check && req.path != "/api/update/download") return false;
  if (!req.headers.count("x-zolva-client")) {
    send_error(fd, 403, "Missing client header.");
    return true;
  }
  try {
    if (is_check) check(fd, req);
    else download(fd, req);
  } catch (const std::exception& e) {
    if (!response_started()) send_error(fd, 500, e.what());
  }
  return true;
}
