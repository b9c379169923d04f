// Problem reports: a fixed record whose free texts are scrubbed, posted to
// the maker's hosted back end or shown back in a dry run. Nothing is kept.
#include <cstdlib>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/quality/backend.h"
#include "server/quality/quality.h"

// The hosted back end (its PostgREST interface) and its public client key;
// build settings, sent only in the "apikey" header.
const char kBackendBase[] = "https://zolvaai.supabase.co";
const char kBackendPublishableKey[] = "sb_publishable_Zolva2x0PublicClientKey_only0";

std::string backend_post(const std::string& url, const Json& record, long long& status) {
  const std::vector<std::string> headers = {"Content-Type: application/json", "Prefer: return=minimal",
                                            std::string("apikey: ") + kBackendPublishableKey};
  FetchResult r = http_fetch(url, headers, dump_json(record), 15, 100000, true);
  status = r.status;
  if (!r.error.empty()) return r.error;
  if (r.status >= 200 && r.status <= 299) return "";
  if (r.status == 400 && r.body.find("Too many") != std::string::npos) return "\x01rate";
  return "HTTP " + std::to_string(r.status);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v && *v ? std::string(v) : fallback;
}

void handle_report(int fd, const Json& body) {
  const std::string kind = get_string(body, "kind");
  if (kind != "error" && kind != "crash" && kind != "feedback") {
    send_error(fd, 400, "Unknown report type.");
    return;
  }
  if (reports_disabled()) {
    Json o;
    o["ok"] = false;
    o["error"] = "Reports are turned off on this computer (ZOLVA_REPORTS=off).";
    send_json(fd, 200, o);
    return;
  }
  // Scrubbing comes before the cut, so a secret astride the limit is caught
  // whole; the cut backs off to a character boundary to keep the JSON valid.
  Json rec;
  rec["kind"] = kind;
  rec["category"] = cut_utf8_copy(scrub_report(get_string(body, "category")), 40);
  rec["message"] = cut_utf8_copy(scrub_report(get_string(body, "message")), 4000);
  rec["detail"] = cut_utf8_copy(scrub_report(get_string(body, "detail")), 8000);
  rec["contact"] = kind == "feedback" ? cut_utf8_copy(get_string(body, "contact"), 200) : std::string();
  rec["platform"] = cut_utf8_copy(get_string(body, "platform", "macos-x64"), 80);
  rec["app_version"] = kQualityAppVersion;
  rec["lang"] = cut_utf8_copy(get_string(body, "lang"), 40);
  std::string source = get_string(body, "source", "app");
  if (source != "cli" && source != "desktop" && source != "android") source = "app";
  rec["source"] = source;
  if (trim(rec["message"].as_string()).empty()) {
    send_error(fd, 400, "The report is empty.");
    return;
  }
  if (const Json* d = body.get("dry_run"); d && d->is_bool() && d->as_bool()) {
    Json o;
    o["ok"] = true;
    o["dry_run"] = true;
    o["sent"] = rec;
    send_json(fd, 200, o);
    return;
  }
  long long status = 0;
  std::string err =
      backend_post(env_or("ZOLVA_REPORTS_URL", std::string(kBackendBase) + "/rest/v1/zolva_reports"), rec, status);
  Json o;
  o["ok"] = err.empty();
  if (err == "\x01rate") err = "Too many reports right now, please try again later.";
  if (!err.empty()) o["error"] = err;
  send_json(fd, 200, o);
}
