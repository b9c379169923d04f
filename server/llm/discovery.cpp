// Asking a provider which models it serves, and choosing the provider's model
// list from that answer.

#include <algorithm>
#include <cstdio>
#include <exception>

#include "server/base/base.h"
#include "server/llm/llm.h"

using namespace zcurl;

// Fetches a provider's model list and picks the models to offer from it. discover_models does the
// request and the parsing; choose_discovered_models needs no network and takes the known catalogue
// entries first, then filters, sorts and appends the rest up to a cap. The two are joined by
// parallel lists: owners[i] belongs to answered[i], so neither may be sorted or filtered alone in
// between. The markers are searched as substrings of lower-cased ids, so each must be written in
// lower case.
const char* const k_non_chat_markers[27] = {
    "embed",     "whisper",   "tts",      "audio",    "imagen",       "image-",      "-image",
    "veo",       "guard",     "moderation", "rerank", "transcribe",   "-live",       "aqa",
    "learnlm",   "computer-use", "robotics", "lyria",  "orpheus",      "playai",      "babbage",
    "davinci",   "dall-e",    "sora",     "realtime", "-search-api",  "ocr",
};

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// nullopt means the list could not be had or read; an empty vector means the provider answered but
// named no usable id. Of the failures, only a list over the size cap writes a sentence to error.
std::optional<std::vector<std::string>> discover_models(const std::string& base_url, const std::string& key,
                                                        const std::vector<std::string>& header_lines,
                                                        std::vector<std::string>* owners, std::string* error) {
  CURL* h = curl_easy_init();
  if (!h) return std::nullopt;
  curl_slist* list = nullptr;
  if (!key.empty()) list = curl_slist_append(list, ("Authorization: Bearer " + key).c_str());
  for (const std::string& line : header_lines) list = curl_slist_append(list, line.c_str());
  const std::string url = base_url + "/models";
  // The list is read whole into memory, so it gets a cap; real lists stay far below it.
  CappedSink sink;
  sink.cap = k_discovery_max_bytes;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // With no key and no extra lines the list stays null and the option is left alone;
  // curl_slist_free_all accepts null.
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, k_user_agent);
  // A redirect is not followed, so the key is not sent on to another address; its 3xx status then
  // fails the test for 200.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 4L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 15L);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Local engines listen on loopback; a proxy from the environment cannot reach them.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  if (sink.truncated) {
    if (error) *error = "The model list is larger than " + std::to_string(k_discovery_max_bytes >> 20) + " MB, so it was not read.";
    return std::nullopt;
  }
  if (rc != CURLE_OK || status != 200) return std::nullopt;

  const std::optional<Json> doc = try_parse_json(sink.data);
  if (!doc) return std::nullopt;
  // Two shapes are read, {"data":[...]} and {"models":[...]}. "models" is looked at only when
  // "data" is absent.
  const Json* array = doc->get("data");
  if (!array) array = doc->get("models");
  if (!array || !array->is_array()) return std::nullopt;
  // Cleared only once a valid array is at hand, so a failed call leaves the caller's list as it
  // was.
  if (owners) owners->clear();
  std::vector<std::string> ids;
  for (const Json& item : array->as_array()) {
    std::string id;
    if (item.get("id")) id = get_string(item, "id");
    else if (item.get("name")) id = get_string(item, "name");
    // "models/abc" becomes "abc". A bare "models/" becomes empty and is skipped before either list
    // grows, which keeps ids and owners in step.
    if (id.compare(0, 7, "models/") == 0) id.erase(0, 7);
    if (id.empty()) continue;
    ids.push_back(id);
    if (owners) owners->push_back(get_string(item, "owned_by"));
  }
  return ids;
}

// The rank is the index of the first entry found in the id. With prefer {"pro","mini"},
// "x-pro-mini" gets 0, "x-mini" 1 and "base" 2, the size of the list, meaning no match.
size_t prefer_rank(const std::string& id, const std::vector<std::string>& prefer) {
  for (size_t i = 0; i < prefer.size(); ++i)
    if (contains(id, prefer[i])) return i;
  return prefer.size();
}

DiscoveredModels choose_discovered_models(const Json& provider, const std::vector<std::string>& catalogue,
                                          const std::vector<std::string>& answered,
                                          const std::vector<std::string>& owners, int cap) {
  DiscoveredModels out;
  // Catalogue models keep the catalogue's order and pass neither the filters nor the cap: with a
  // cap of 2 and three of them answered, all three stay and nothing is added.
  for (const std::string& id : catalogue)
    if (std::find(answered.begin(), answered.end(), id) != answered.end()) out.models.push_back(id);

  const std::string owned_by = get_string(provider, "discover_owned_by");
  const std::string exclude_owned_by = get_string(provider, "discover_exclude_owned_by");
  const std::string suffix = get_string(provider, "discover_suffix");
  const std::string exclude_suffix = get_string(provider, "discover_exclude_suffix");
  const std::string must_contain = get_string(provider, "discover_contains");
  std::vector<std::string> exclude_contains;
  // An empty part would be found in every id and exclude them all, so it is dropped. The rest are
  // lower-cased because they are compared with low.
  for (const std::string& s : json_strings(provider.get("discover_exclude_contains")))
    if (!s.empty()) exclude_contains.push_back(lower_copy(s));
  const std::vector<std::string> prefer = json_strings(provider.get("discover_prefer"));

  std::vector<std::string> accepted;
  for (size_t i = 0; i < answered.size(); ++i) {
    const std::string& id = answered[i];
    const std::string low = lower_copy(id);
    // owners may be shorter than answered or empty. A missing owner reads as an empty text, so a
    // required discover_owned_by sets the model aside, while an excluded owner does not match it.
    const std::string owner = i < owners.size() ? owners[i] : std::string();
    if (std::find(out.models.begin(), out.models.end(), id) != out.models.end()) continue;
    if (!owned_by.empty() && owner != owned_by) {
      // Records that an owner rule removed something; the other filters leave this flag alone.
      out.owner_set_aside = true;
      continue;
    }
    if (!exclude_owned_by.empty() && owner == exclude_owned_by) {
      out.owner_set_aside = true;
      continue;
    }
    if (std::any_of(exclude_contains.begin(), exclude_contains.end(),
                    [&](const std::string& part) { return contains(low, part); }))
      continue;
    // The suffixes and discover_contains are compared with the id as spelled, case included,
    // unlike the exclusions and markers, which use low.
    if (!suffix.empty() && !id.ends_with(suffix)) continue;
    if (!exclude_suffix.empty() && id.ends_with(exclude_suffix)) continue;
    if (!must_contain.empty() && !contains(id, must_contain)) continue;
    if (std::any_of(std::begin(k_non_chat_markers), std::end(k_non_chat_markers),
                    [&](const char* marker) { return contains(low, marker); }))
      continue;
    accepted.push_back(id);
  }
  std::sort(accepted.begin(), accepted.end());
  if (!prefer.empty()) {
    const size_t none = prefer.size();
    // Ids without a match compare as equal, so the stable sort leaves them in the ascending order
    // made above. With prefer {"pro"}, the ids a, b, pro-1, pro-2 become pro-2, pro-1, a, b.
    std::stable_sort(accepted.begin(), accepted.end(), [&](const std::string& a, const std::string& b) {
      const size_t ra = prefer_rank(a, prefer), rb = prefer_rank(b, prefer);
      if (ra != rb) return ra < rb;
      // Within a matched entry the highest version comes first (x-pro-2 before x-pro-1).
      return ra < none && a > b;
    });
  }
  for (const std::string& id : accepted) {
    // The cap counts the catalogue models too: with a cap of 5 and two of them, at most three are
    // added. The size is cast to int so that a negative cap adds nothing instead of turning into a
    // huge unsigned number.
    if (static_cast<int>(out.models.size()) >= cap) break;
    out.models.push_back(id);
  }
  return out;
}
