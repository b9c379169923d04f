/*
 * Prepares a curl handle for a JSON POST to a model endpoint, leaving the transfer itself to the
 * caller. The returned header list belongs to the caller, who frees it only after the transfer,
 * since libcurl does not copy it.
 */
#include "server/llm/model_post.h"

#include "server/base/base.h"
#include "server/llm/llm.h"

using namespace zcurl;

curl_slist* model_post_setup(CURL* curl, const std::string& url, const std::string& api_key,
                             const std::string& body, const char* accept) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, (std::string("Accept: ") + accept).c_str());
  if (!api_key.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + api_key).c_str());
  for (const std::string& line : attribution_headers(url)) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so body must outlive the transfer unchanged.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // With an explicit size libcurl does not use strlen to measure the body.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, k_user_agent);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
  return headers;
}
