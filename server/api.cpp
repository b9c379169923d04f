// The router: every request read whole comes here. "/api/" paths pass the
// gates in a fixed order, then the sub-routers, then the router's own routes
// (status, calculator, document text, chat); the rest go to the preview, the
// app proxy or the static files.
#include <cstdlib>
#include <exception>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/calc.h"
#include "server/engine/engine.h"
#include "server/ext/ext.h"
#include "server/extract.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/llm/llm.h"
#include "server/phone/phone.h"
#include "server/quality/quality.h"
#include "server/re/re.h"
#include "server/web/web.h"
#include "server/workspace/workspace.h"

void reset_connection_state() {
  t_internal_call = false;
  t_remote = false;
  t_code = false;
  t_files = false;
  t_agentloop = false;
  t_strict = false;
  t_local_only = false;
  t_max_tokens = 0;
  t_prompt_extra.clear();
  t_patient = false;
  t_boost_tokens = 0;
}

namespace {

Json provider_json(const ProviderInfo& p) {
  Json o{JsonObject{}};
  o["id"] = p.id;
  o["name"] = p.name;
  o["connected"] = p.connected;
  o["models"] = p.models;
  o["status"] = p.status;
  o["secret"] = p.key;
  o["signup"] = p.signup;
  o["limits"] = p.limits;
  o["privacy"] = p.privacy;
  o["keyless"] = p.keyless;
  o["trains"] = p.trains;
  o["key_set"] = !p.key.empty() && !secret_value(p.key).empty();
  return o;
}

Json route_json(const Route& r) {
  Json o{JsonObject{}};
  o["id"] = r.id;
  o["label"] = r.label;
  o["name"] = r.name;
  o["provider"] = r.provider;
  o["provider_name"] = r.provider_name;
  o["kind"] = r.kind;
  o["auto"] = r.auto_;
  o["paid"] = r.paid;
  o["local"] = r.local;
  o["shared"] = r.shared;
  if (r.vision) o["vision"] = true;
  if (r.trains) o["trains"] = true;
  if (r.parallel >= 1) o["parallel"] = r.parallel;
  if (auto why = route_blocked(r)) o["blocked"] = *why;
  return o;
}

void handle_calc(int fd, const Json& body) {
  try {
    Calculator calc{get_string(body, "expression")};
    double value = calc.evaluate();
    Json o{JsonObject{}};
    o["result"] = format_number(value);
    send_json(fd, 200, o);
  } catch (const std::exception& e) {
    send_error(fd, 400, e.what());
  }
}

void handle_extract(int fd, const Json& body) {
  try {
    std::string name = basename_only(get_string(body, "filename"));
    std::string data = get_string(body, "data_base64");
    if (name.empty() || data.empty()) {
      send_error(fd, 400, "Provide a filename and base64-encoded file data.");
      return;
    }
    ExtractResult r = extract_document(name, base64_decode(data));
    if (!r.ok) {
      send_error(fd, r.status, r.error);
      return;
    }
    Json o{JsonObject{}};
    o["filename"] = name;
    o["text"] = r.text;
    send_json(fd, 200, o);
  } catch (const std::exception& e) {
    std::string msg = e.what();
    send_error(fd, msg.find("too large") != std::string::npos ? 413 : 400, msg);
  }
}

// Computations that read nothing stored and change nothing: a forged call
// gains its sender nothing, so callers keep using them without the header.
bool stateless_route(const std::string& path) { return path == "/api/calc" || path == "/api/extract"; }

// A browser adds a header of a page's own choosing to a request for another
// origin only after a preflight, which this server never grants. Requiring
// the client header on every request that may change something therefore
// keeps out pages of other local sites: another port of this computer is the
// same site for cookies, so a plain form or text/plain POST from it would
// otherwise arrive with the session cookie. Phone connections are left out:
// the phone listener never sets a cookie, so no page holds a phone's
// credential, and the phone app pairs without the header.
bool client_header_ok(const HttpRequest& req) {
  if (t_remote || req.method == "GET" || req.method == "HEAD") return true;
  return stateless_route(req.path) || has_client_header(req);
}

Json status_json() {
  const ModelConfig mc = model_config();
  const bool endpoint = !mc.base_url.empty() && !mc.model.empty();
  const bool configured = !g_routes.empty() || endpoint;
  Json o{JsonObject{}};
  o["configured"] = configured;
  o["mode"] = configured ? "live" : "demo";
  o["version"] = "2.0.0";
  const char* inst = std::getenv("ZOLVA_INSTANCE");
  if (inst && *inst) o["instance"] = inst;
  Json providers{JsonArray{}};
  for (const ProviderInfo& p : g_providers) providers.push_back(provider_json(p));
  o["providers"] = std::move(providers);
  o["app"] = "Z.O.L.V.A AI";
  o["sync_mirror"] = !gateway_store_url().empty();
  // Whether anything guards the API: an app token does even when
  // ZOLVA_AUTH=off, which it overrides.
  o["auth"] = !auth_disabled() || !app_token().empty();
  o["model"] = !g_routes.empty() ? std::string("Auto") : (endpoint ? mc.model : std::string("Demo responder"));
  Json models{JsonArray{}};
  for (const Route& r : g_routes) models.push_back(route_json(r));
  o["models"] = std::move(models);
  return o;
}

}  // namespace

void dispatch_request(int fd, const HttpRequest& req) {
  if (req.path.starts_with("/api/")) {
    handle_api(fd, req);
    return;
  }
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  if (t_remote && !(get_or_head && req.path.starts_with("/preview/"))) {
    send_response(fd, 404, "text/plain; charset=utf-8", "This address is for the Z.O.L.V.A AI Android app.");
    return;
  }
  if (serve_app_proxy(fd, req)) return;
  if (get_or_head) {
    if (serve_preview(fd, req)) return;
    serve_static(fd, req);
    return;
  }
  send_response(fd, 404, "text/plain; charset=utf-8", "Not found.");
}

void handle_api(int fd, const HttpRequest& req) {
  if (phone_remote_gate(fd, req)) return;
  if (!client_header_ok(req)) {
    send_error(fd, 403, "Missing client header.");
    return;
  }
  if (req.path.starts_with("/api/auth/")) {
    handle_auth(fd, req);
    return;
  }
  if (!auth_ok(req)) {
    Json o = error_json("Sign in to Z.O.L.V.A AI first.");
    o["auth"] = true;
    send_json(fd, 401, o);
    return;
  }
  if (req.path == "/api/phone" || req.path.starts_with("/api/phone/")) {
    if (phone_feature_off()) {
      send_error(fd, 404, "Phone access is not available in this copy.");
      return;
    }
    handle_phone_api(fd, req);
    return;
  }
  if (handle_workspace_api(fd, req) || handle_ide_api(fd, req) || handle_dev_api(fd, req) ||
      handle_quality_api(fd, req) || handle_engine_api(fd, req) || handle_update_api(fd, req) ||
      handle_re_api(fd, req) || handle_zolva_api(fd, req))
    return;
  if (req.method == "GET" && req.path == "/api/status") {
    send_json(fd, 200, status_json());
    return;
  }
  if (req.method != "POST") {
    send_error(fd, 404, "Not found.");
    return;
  }
  // The body is read before the path is looked at, so a malformed body to an
  // unknown path gets the reader's 400.
  auto body = parse_request_json(req, fd);
  if (!body) return;
  if (req.path == "/api/calc") return handle_calc(fd, *body);
  if (req.path == "/api/extract") return handle_extract(fd, *body);
  if (handle_chat_routes(fd, req, *body)) return;
  send_error(fd, 404, "Not found.");
}
