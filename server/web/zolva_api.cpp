// Keys, usage, sync, vision and web routes land with their family; until then
// nothing is claimed. extract_content is the real one (the usage ledger is in
// usage.cpp).
#include "server/api.h"
#include "server/files.h"
#include "server/web/web.h"

bool handle_zolva_api(int, const HttpRequest&) { return false; }

std::optional<std::string> extract_content(const Json& response) {
  const Json* choices = response.get("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
  const Json* content = json_get(choices->as_array()[0].get("message"), "content");
  if (!content) return std::nullopt;
  if (content->is_string()) return trim(content->as_string());
  if (!content->is_array()) return std::nullopt;
  std::string out;
  bool any = false;
  for (const Json& part : content->as_array()) {
    const Json* t = part.get("text");
    if (!t || !t->is_string()) continue;
    if (any) out += '\n';
    out += t->as_string();
    any = true;
  }
  return trim(out);
}
