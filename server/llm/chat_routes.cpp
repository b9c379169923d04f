// The router's chat and model-test routes: the request body becomes the chat
// components' arguments and this thread's option flags.
#include <cmath>
#include <exception>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"

// Turns the request bodies of the chat, streaming chat and brain routes into checked arguments,
// and answers the model test. handle_chat_routes picks the route; prepare validates the history,
// bounds the texts and sets the option flags, and only then does the chosen handler run on the
// same thread. The flags are thread_local, so another thread does not see them: brain hands
// t_prompt_extra and t_max_tokens on as arguments. t_patient and t_boost_tokens are defined here
// but not set by prepare.
thread_local bool t_code = false;
thread_local bool t_files = false;
thread_local bool t_agentloop = false;
thread_local bool t_strict = false;
thread_local bool t_local_only = false;
thread_local int t_max_tokens = 0;
thread_local std::string t_prompt_extra;
thread_local bool t_patient = false;
thread_local int t_boost_tokens = 0;

namespace {

constexpr size_t k_max_context = 28000;
constexpr size_t k_max_workspace = 6000;
constexpr size_t k_max_model_id = 120;
constexpr size_t k_max_roles = 400;
constexpr size_t k_max_role = 300;

const char* const k_modes[] = {"general", "writing", "tutor", "coding", "planning", "research"};
const char* const k_languages[] = {"auto", "English", "French", "Arabic"};
const char* const k_stages[] = {"expert", "synth", "plan", "team", "review"};

// N is deduced from the array, so a list can grow without a count to keep in step. The match is
// exact, including case: "Coding" is not "coding".
template <size_t N>
bool one_of(const std::string& value, const char* const (&list)[N]) {
  for (const char* item : list)
    if (value == item) return true;
  return false;
}

bool flag(const Json& body, const char* key) { return body.get(key) && body.get(key)->bool_or(false); }

// "max_tokens": 0 means no limit was asked; any other number, truncated to an
// integer, is held to 64..8192.
int token_limit(const Json& body) {
  const Json* v = body.get("max_tokens");
  if (!v || !v->is_number()) return 0;
  // The limits are compared as doubles and the cast comes last, so a huge number cannot overflow
  // the int. For example 0.9 becomes 0 (no limit), -5 and 64.7 become 64, and 1e300 becomes 8192.
  const double d = std::trunc(v->as_number());
  if (d == 0) return 0;
  if (d < 65) return 64;
  if (d > 8192) return 8192;
  return static_cast<int>(d);
}

// The cleaned request. Once prepare has returned true, mode and language hold values from k_modes
// and k_languages only.
struct ChatRequest {
  ChatMessages messages;
  std::string context;
  std::string mode;
  std::string language;
};

// The shared preparation of the three chat routes; false when the history
// was refused (answered 400, no flag set).
bool prepare(int fd, const Json& body, ChatRequest& out) {
  std::string mode = get_string(body, "mode", "general");
  std::string language = get_string(body, "language", "auto");
  try {
    out.messages = validate_messages(body);
  } catch (const std::exception& e) {
    send_error(fd, 400, e.what());
    return false;
  }
  out.context = cut_utf8_copy(get_string(body, "context"), k_max_context);
  // An unknown mode or language falls back to its default instead of being refused, and an unknown
  // stage below becomes empty.
  out.mode = one_of(mode, k_modes) ? mode : "general";
  out.language = one_of(language, k_languages) ? language : "auto";
  std::string stage = get_string(body, "stage");
  if (!one_of(stage, k_stages)) stage.clear();
  const bool files = flag(body, "files");
  const bool agentloop = flag(body, "agentloop");
  const bool agent = flag(body, "agent");
  const bool voice = flag(body, "voice");

  // Reads the checked mode, not the raw one. Asking for files or agentloop switches t_code on even
  // when "code" is absent. Each flag is assigned whether or not its key is present, so a reused
  // thread keeps no value from its last request.
  t_code = out.mode == "coding" || files || agentloop || flag(body, "code");
  t_files = files;
  t_agentloop = agentloop;
  t_strict = flag(body, "strict");
  t_local_only = flag(body, "local_only");
  t_max_tokens = token_limit(body);
  const std::string workspace = cut_utf8_copy(get_string(body, "workspace"), k_max_workspace);
  t_prompt_extra = brain_prompt_extra(stage, voice, agent, workspace, files, agentloop);
  return true;
}

// The key is left out on purpose of the test: an endpoint that needs none still counts as ready.
bool endpoint_ready(const ModelConfig& mc) { return !mc.base_url.empty() && !mc.model.empty(); }

void test_model(int fd) {
  const ModelConfig mc = model_config();
  if (!endpoint_ready(mc)) {
    send_error(fd, 400, "Configure LLM_BASE_URL and LLM_MODEL on the server first.");
    return;
  }
  const ChatMessages probe{{"user", "Reply with the single word ready."}};
  // The test is a real completion, so it sends a request to the provider and holds this thread
  // until call_model returns. A 502 means the call failed, the 400 above that nothing is
  // configured.
  CompletionResult r = call_model(probe, "", "general", "auto");
  if (!r.ok) {
    send_error(fd, 502, r.error);
    return;
  }
  Json o{JsonObject{}};
  o["ok"] = true;
  o["model"] = mc.model;
  send_json(fd, 200, o);
}

void chat(int fd, const ChatRequest& req) {
  const ModelConfig mc = model_config();
  Json o{JsonObject{}};
  // Without an endpoint the chat still answers 200 with a fixed text; "mode" tells the client
  // "demo" from "live".
  if (!endpoint_ready(mc)) {
    o["reply"] = k_demo_text;
    o["mode"] = "demo";
    o["model"] = "Demo responder";
    send_json(fd, 200, o);
    return;
  }
  CompletionResult r = call_model(req.messages, req.context, req.mode, req.language);
  if (!r.ok) {
    send_error(fd, 502, r.error);
    return;
  }
  o["reply"] = r.text;
  o["mode"] = "live";
  o["model"] = mc.model;
  send_json(fd, 200, o);
}

void brain(int fd, const Json& body, const ChatRequest& req) {
  std::vector<std::string> models;
  if (const Json* list = body.get("models"); list && list->is_array()) {
    for (const Json& m : list->as_array())
      if (m.is_string() && !m.as_string().empty()) {
        models.push_back(cut_utf8_copy(m.as_string(), k_max_model_id));
        // Stops one past the limit. That single extra entry is enough to trigger the refusal
        // below, and a list of thousands is not copied; stopping at the limit itself would hide
        // that more were asked for.
        if (models.size() > k_max_minds) break;
      }
  }
  if (models.empty()) {
    send_error(fd, 400, "Give the brain at least one model.");
    return;
  }
  // Each mind is a thread and an outgoing model stream; a request asking for
  // more is refused whole rather than answered by a silent selection.
  if (models.size() > k_max_minds) {
    send_error(fd, 400, "Give the brain at most " + std::to_string(k_max_minds) + " models.");
    return;
  }
  std::vector<std::string> roles = json_strings(body.get("roles"));
  // Surplus roles are dropped and long ones shortened, unlike surplus models, which refuse the
  // request.
  if (roles.size() > k_max_roles) roles.resize(k_max_roles);
  for (std::string& role : roles) cut_utf8(role, k_max_role);
  brain_stream(fd, req.messages, req.context, req.mode, req.language, models, t_prompt_extra, t_max_tokens,
               flag(body, "patient"), roles);
}

}  // namespace

bool handle_chat_routes(int fd, const HttpRequest& req, const Json& body) {
  if (req.path == "/api/test-model") {
    test_model(fd);
    return true;
  }
  if (req.path != "/api/chat" && req.path != "/api/chat/stream" && req.path != "/api/brain/stream") return false;
  ChatRequest chat_req;
  // prepare has already sent the 400, so the request counts as handled; returning false would tell
  // the caller that the path is not one of these.
  if (!prepare(fd, body, chat_req)) return true;
  if (req.path == "/api/chat") {
    chat(fd, chat_req);
  } else if (req.path == "/api/chat/stream") {
    std::string model = cut_utf8_copy(get_string(body, "model", "auto"), k_max_model_id);
    stream_chat(fd, chat_req.messages, chat_req.context, chat_req.mode, chat_req.language, model);
  } else {
    brain(fd, body, chat_req);
  }
  return true;
}
