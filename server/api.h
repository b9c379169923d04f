// The "/api/" router, the request-body reader, the per-request thread-local
// flags, and the sub-routers it offers requests to.
#pragma once

#include <optional>
#include <string>

#include "server/http.h"
#include "server/json.h"

// Answers every request whose path begins with "/api/": the phone gate, the
// auth routes, the sign-in gate, the phone settings, the sub-routers in a
// fixed order, then the router's own routes. Each path ends in exactly one
// response (or an event stream written by the called component).
void handle_api(int fd, const HttpRequest& req);

// The one reader of JSON request bodies. On malformed JSON it answers 400 with
// the reader's message itself and returns nothing; the caller then stops.
std::optional<Json> parse_request_json(const HttpRequest& req, int fd);

// The client header and POST checks most API families share: answers 403
// "Missing client header." or 405 "Use POST." and returns false, else true.
bool require_client_and_post(int fd, const HttpRequest& req);

// The status object of GET "/api/status".
Json status_json();

// Per-request options, one copy per thread. Every in-process call runs on a
// fresh thread, and a connection thread resets them (reset_connection_state)
// before each connection, so all start at their defaults.
extern thread_local bool t_internal_call;  // set only by the engine's in-process call
extern thread_local bool t_remote;         // set by the phone listener's connection threads
extern thread_local bool t_code;
extern thread_local bool t_files;
extern thread_local bool t_agentloop;
extern thread_local bool t_strict;
extern thread_local bool t_local_only;
extern thread_local int t_max_tokens;
extern thread_local std::string t_prompt_extra;
extern thread_local bool t_patient;
extern thread_local int t_boost_tokens;
// Puts every flag above back to its default.
void reset_connection_state();

// Sub-routers: true when the path was theirs and they answered (refusals
// included), false when nothing was sent. Offered in this order.
bool handle_workspace_api(int fd, const HttpRequest& req);  // "/api/fs/", "/api/run"
bool handle_ide_api(int fd, const HttpRequest& req);        // "/api/ide/"
bool handle_dev_api(int fd, const HttpRequest& req);        // "/api/dev/"
bool handle_quality_api(int fd, const HttpRequest& req);    // reports, checks, feedback
bool handle_engine_api(int fd, const HttpRequest& req);     // "/api/agent/"
bool handle_update_api(int fd, const HttpRequest& req);     // "/api/update/..."
bool handle_re_api(int fd, const HttpRequest& req);         // "/api/re/"
bool handle_zolva_api(int fd, const HttpRequest& req);      // keys, usage, sync, vision, web

// The chat and model-test routes ("/api/test-model", "/api/chat",
// "/api/chat/stream", "/api/brain/stream"), given the parsed body; false when
// the path is none of them.
bool handle_chat_routes(int fd, const HttpRequest& req, const Json& body);
