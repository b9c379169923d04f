/*
 * Fills the provider key maps from two sources: a NAME=value file in the data directory and a JSON
 * answer fetched over HTTP. Keys from the file go into both g_app_keys and g_keys, fetched ones
 * into g_keys alone, so for a name found in both sources g_keys holds the value of whichever
 * loader ran last. The fetch can also set g_runtime_config. Neither loader takes a lock on these
 * globals.
 */
#include "server/auth/auth.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "server/base/base.h"
#include "server/llm/llm.h"

using namespace zcurl;

namespace {
constexpr size_t k_gateway_answer_cap = 1u << 20;
}  // namespace

std::map<std::string, std::string> g_keys;
std::map<std::string, std::string> g_app_keys;

// Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c". Repeated names
// are all returned in file order, and load_key_file's assignments then let the last one win.
std::vector<std::pair<std::string, std::string>> parse_key_file(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    // With "A=1" and no final newline, nl is 3 and pos becomes 4, past the size, which ends the
    // loop.
    pos = nl + 1;
    // Only a '#' as the very first byte makes a comment.
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (name.empty() || value.empty()) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

void load_key_file() {
  auto text = read_file_text(data_path(".zolva_keys.env"));
  if (!text) return;
  for (auto& [name, value] : parse_key_file(*text)) {
    g_app_keys[name] = value;
    g_keys[name] = value;
  }
  if (!g_app_keys.empty())
    std::printf("Loaded %zu provider key(s) saved in the app.\n", g_app_keys.size());
  std::fflush(stdout);
}

void load_gateway_credentials() {
  const char* url = std::getenv("LLM_CREDENTIALS_URL");
  const char* key = std::getenv("LLM_API_KEY");
  if (!url || !*url || !key || !*key) return;
  CURL* c = curl_easy_init();
  if (!c) return;
  // The answer is read whole into memory, so it gets a cap like every other
  // answer the server reads; a real one (a few keys and a model) is far below
  // it, and a larger one counts as no answer.
  CappedSink body;
  body.cap = k_gateway_answer_cap;
  // Trimming drops a trailing newline in the variable, which would otherwise end up inside the
  // header line.
  const std::string auth = "Authorization: Bearer " + trim(key);
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer to this body, which a literal outlives; setting it also makes
  // the request a POST.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed, so a 302 fails the status test below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Past the cap capped_write returns 0, which makes the transfer fail with a write error.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The handle refers to this list during the transfer, so it is freed only afterwards.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || status != 200) {
    std::fprintf(stderr, "Credentials fetch failed (HTTP %ld); using LLM_BASE_URL directly.\n",
                 rc == CURLE_OK ? status : 0L);
    return;
  }
  // A body that is not JSON counts as an incomplete answer.
  const Json doc = try_parse_json(body.data).value_or(Json());
  // Keys are merged before the model fields are checked, so they stay even when those are
  // incomplete.
  if (const Json* keys = doc.get("keys"); keys && keys->is_object()) {
    for (const auto& [name, value] : keys->as_object())
      if (value.is_string() && !value.as_string().empty()) g_keys[name] = value.as_string();
  }
  if (!g_keys.empty())
    std::printf("Loaded %zu provider key(s) from the gateway (memory only).\n", g_keys.size());
  std::string base = get_string(doc, "base_url");
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string api_key = get_string(doc, "api_key");
  std::string model = get_string(doc, "model");
  if (!base.empty() && !api_key.empty() && !model.empty()) {
    g_runtime_config = ModelConfig{base, api_key, model};
    std::printf("Loaded hosted model credentials for %s (kept in memory only).\n", model.c_str());
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "Credentials response was incomplete; using LLM_BASE_URL directly.\n");
  }
  std::fflush(stdout);
}
