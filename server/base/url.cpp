// Percent-escaping of URL pieces through libcurl, for every folder of the
// server that builds or reads an address.
#include "server/base/base.h"

using namespace zcurl;

std::string url_escape(const std::string& text) {
  CURL* curl = curl_easy_init();
  if (!curl) return text;
  std::string out = text;
  if (char* esc = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()))) {
    out = esc;
    curl_free(esc);
  }
  curl_easy_cleanup(curl);
  return out;
}

std::string url_unescape(const std::string& text) {
  CURL* curl = curl_easy_init();
  if (!curl) return text;
  std::string out = text;
  int length = 0;
  if (char* raw = curl_easy_unescape(curl, text.data(), static_cast<int>(text.size()), &length)) {
    out.assign(raw, static_cast<size_t>(length));
    curl_free(raw);
  }
  curl_easy_cleanup(curl);
  return out;
}
