// The settings sync store: the browser application's settings document kept
// in zolva_data/store.json with a version check, mirrored to the credentials
// gateway's store when one is configured.
#include <cstdlib>
#include <mutex>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "server/web/web.h"

namespace {

constexpr size_t k_max_store = 12000000;
constexpr const char* kJsonType = "application/json; charset=utf-8";

// A POST holds this across its whole read, compare and write, so two saves cannot both pass the
// version check against the same stored document. A GET holds it just for the file read, never
// during the gateway fetch.
std::mutex g_store_mutex;

std::string store_path() { return data_path("zolva_data/store.json"); }

}  // namespace

std::string gateway_token() {
  const char* v = std::getenv("LLM_API_KEY");
  return v ? trim(v) : "";
}

void sync_get_route(int fd) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    text = read_small(store_path(), k_max_store).value_or("");
  }
  const std::string store = gateway_store_url();
  // The gateway is a fallback: local text is served without asking it. A fetched copy is not
  // written to disk here.
  if (text.empty() && !store.empty()) {
    const FetchResult r =
        http_fetch(store, {"Authorization: Bearer " + gateway_token()}, std::nullopt, 20, k_max_store, false);
    if (r.error.empty() && r.status == 200 && r.body.size() >= 3) text = r.body;
  }
  if (text.empty()) text = R"({"updated":0})";
  send_response(fd, 200, kJsonType, text);
}

void sync_post_route(int fd, const Json& body) {
  const Json* data = body.get("data");
  const Json* updated = body.get("updated");
  if (!data || !data->is_object() || !updated || !updated->is_number()) {
    send_error(fd, 400, "Send {updated, data}.");
    return;
  }
  std::string written;
  {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    if (const std::optional<std::string> stored = read_small(store_path(), k_max_store)) {
      // Stays 0 when the stored text does not parse or has no numeric "updated", so such a file
      // does not block a save with an ordinary positive version.
      double version = 0;
      if (const std::optional<Json> doc = try_parse_json(*stored))
        if (const Json* v = doc->get("updated"); v && v->is_number()) version = v->as_number();
      const Json* base = body.get("base");
      // With 200 stored, a save of 300 with base 100 gets 409, since 200 > 100; without a base,
      // 200 is compared with 300 and the save goes through.
      const double against = base && base->is_number() ? base->as_number() : updated->as_number();
      const Json* force = body.get("force");
      const bool forced = force && force->is_bool() && force->as_bool();
      if (version > against && !forced) {
        send_response(fd, 409, kJsonType, *stored);
        return;
      }
    }
    Json doc{JsonObject{}};
    doc["data"] = *data;
    doc["updated"] = *updated;
    written = dump_json(doc);
    if (!write_file_private(store_path(), written)) {
      send_error(fd, 500, "Could not save on the server.");
      return;
    }
  }
  const std::string store = gateway_store_url();
  if (!store.empty()) {
    // Captures copies because the thread outlives this call. Its result is dropped, so "mirrored"
    // below means an upload was started, not that it arrived.
    std::thread([store, written] {
      http_fetch(store, {"Content-Type: application/json", "Authorization: Bearer " + gateway_token()}, written, 30,
                 100000, false);
    }).detach();
  }
  Json out{JsonObject{}};
  out["ok"] = true;
  out["updated"] = *updated;
  out["mirrored"] = !store.empty();
  send_json(fd, 200, out);
}
