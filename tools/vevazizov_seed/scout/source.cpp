// The scout's way to the App Store: the search, lookup and review-page URLs,
// one spaced GET at a time with fixed headers, gzip and UTF-8 decoding, and
// the replay of saved answers from a folder.
#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

namespace {

// Gets the App Store's answers as parsed JSON, either over HTTP or from saved files. On the
// network path a URL goes through get_url, which spaces the requests, then decode, which unpacks
// gzip and repairs UTF-8, then json. Offline, the saved bytes take the same decode and json steps.
// An answer that does not exist travels as an empty optional and becomes a none value, while other
// failures are thrown.
bool is_gzip(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

}  // namespace

const char* const UA = "zolva-seed-tools/1.0 (+https://zolva.invalid/seed-tools)";
const char* const STORE_BASE = "https://itunes.apple.com";

std::string store_base() {
  std::string base = vove::env_or("ZOLVA_APP_STORE_BASE", STORE_BASE);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string user_agent() {
  const std::string ua = vove::env_or("ZOLVA_SCOUT_USER_AGENT", UA);
  // A line break would end the header and start another of the setting's making.
  return ua.find_first_of("\r\n") == std::string::npos ? ua : std::string(UA);
}

// The country is lowercased once here, so "US" and "us" build the same URLs.
Source::Source(std::string offline_dir, const std::string& country_opt)
    : offline(std::move(offline_dir)), country(vove::lower(country_opt)) {}

Source source_of(const vove::Val& options) { return Source(vove::S(options, "offline"), vove::S(options, "country")); }

// Plain bytes skip the unpacking, so saved answers may be compressed or not. from_network only
// changes how a broken gzip body is reported: from the network it becomes a ScoutError with code
// 2, from a saved file the unpacker's own error goes through.
std::string Source::decode(const std::string& bytes, bool from_network) {
  if (!is_gzip(bytes)) return vove::decode_utf8_replace(bytes);
  if (!from_network) return vove::decode_utf8_replace(vove::zip::gunzip(bytes));
  std::string plain;
  try {
    plain = vove::zip::gunzip(bytes);
  } catch (const vove::PyErr& e) {
    throw ScoutError(std::string("network error: ") + e.what(), 2);
  } catch (const std::exception& e) {
    throw ScoutError(std::string("network error: ") + e.what(), 2);
  }
  return vove::decode_utf8_replace(plain);
}

vove::Val Source::json(const std::optional<std::string>& text, const std::string& label) {
  // No text means the item was not found, which is not an error; callers see a none value.
  if (!text) return vove::Val();
  try {
    return vove::loads(*text);
  } catch (const vove::PyErr& e) {
    if (e.type == "json.decoder.JSONDecodeError" || e.type == "ValueError")
      throw ScoutError("the App Store sent something that is not JSON for " + label, 2);
    throw;
  }
}

std::optional<std::string> Source::get_url(const std::string& url) {
  using clock = std::chrono::steady_clock;
  // The first request of a Source goes out at once. Later ones wait for the rest of the interval:
  // with 0.4 s gone of 1.0 s, the thread sleeps 0.6 s, rounded up to a whole nanosecond so the
  // wait is not cut short.
  if (last_request) {
    const double elapsed = std::chrono::duration<double>(clock::now() - *last_request).count();
    if (interval > elapsed)
      std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long long>(std::ceil((interval - elapsed) * 1e9))));
  }
  // Stamped before the request, so the spacing runs from start to start and a failed request
  // counts too.
  last_request = clock::now();
  const HttpResp resp =
      http_get(url, {"User-Agent: " + user_agent(), "Accept: application/json", "Accept-Encoding: gzip"}, 20);
  if (!resp.error.empty()) throw ScoutError("could not reach the App Store: " + resp.error, 2);
  if (resp.status >= 200 && resp.status <= 299) return decode(resp.body, true);
  // These two statuses are taken as "no such item" and end up as a none value; other statuses
  // outside 200 to 299 are errors.
  if (resp.status == 400 || resp.status == 404) return std::nullopt;
  // The URL is cut at the "?" to keep the query out of the message.
  throw ScoutError("the App Store answered HTTP " + std::to_string(resp.status) + " for " + url.substr(0, url.find('?')),
                   2);
}

// The first name that exists wins, so the order of the list is the order of preference: page tries
// "rss-" before "rev-".
std::optional<std::string> Source::file(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    const std::string path = seed::join_path(offline, name);
    if (vove::is_file(path)) return decode(vove::read_text(path, false, true), false);
  }
  return std::nullopt;
}

vove::Val Source::search(const std::string& term, long long limit) {
  if (!offline.empty()) {
    // For a search the offline setting may be the saved file itself or a folder holding
    // search.json. The term and limit play no part in the replay.
    const std::string path = vove::is_file(offline) ? offline : seed::join_path(offline, "search.json");
    // Unlike a lookup or review page, a missing saved search is an error, with code 1.
    if (!vove::is_file(path)) throw ScoutError("offline: no " + path, 1);
    return json(decode(vove::read_text(path, false, true), false), "the search");
  }
  const std::string url = store_base() + "/search?term=" + quote_plus(term) +
                          "&country=" + quote_plus(country) + "&media=software&entity=software&limit=" +
                          std::to_string(limit);
  vove::Val answer = json(get_url(url), "the search");
  // An empty answer is replaced by a well-formed result with no apps, so callers can read
  // "results" as usual.
  if (!vove::truthy(answer)) return seed::obj({{"resultCount", vove::Val(0)}, {"results", vove::Val::list()}});
  return answer;
}

// The country is encoded in every URL, not only the search's: a country
// such as "us/../x" must not change the path asked for on the store host.
vove::Val Source::lookup(const std::string& app_id) {
  const std::string label = "lookup " + app_id;
  if (!offline.empty()) return json(file({"lookup-" + app_id + ".json"}), label);
  return json(get_url(store_base() + "/lookup?id=" + app_id + "&country=" + quote_plus(country)), label);
}

// Page 2 of app 123 in "us" gives "/us/rss/customerreviews/page=2/id=123/sortby=mostrecent/json"
// after the base; the sort order in the path asks for the newest reviews first.
std::string Source::rss(long long page, const std::string& app_id) const {
  return store_base() + "/" + quote_plus(country) + "/rss/customerreviews/page=" + std::to_string(page) +
         "/id=" + app_id + "/sortby=mostrecent/json";
}

}  // namespace vevazizov::seed_scout
