// Model providers and routes: endpoint settings, the registry built from the
// provider catalogue, model discovery, blocks and model health, statistics.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Json;
struct HttpRequest;

// ---------------------------------------------------------------------------
// Endpoint settings (read from the environment on every call)

// One OpenAI-compatible chat endpoint.
struct ModelConfig {
  std::string base_url;  // without trailing '/'
  std::string api_key;
  std::string model;
};

// How to reach the OpenCode layer; an empty url means it is not configured.
struct OpenCodeSettings {
  std::string url;  // trimmed, without trailing '/'
  std::string password;
};

// The hosted model handed out by the credentials gateway, when it gave one.
// Filled once at start-up before any other thread exists; read without locks.
extern std::optional<ModelConfig> g_runtime_config;

// The hosted model when the gateway gave one, else LLM_BASE_URL/LLM_API_KEY/LLM_MODEL.
ModelConfig model_config();
// FALLBACK_BASE_URL/FALLBACK_API_KEY/FALLBACK_MODEL: a model on this computer.
ModelConfig fallback_config();
// OPENCODE_URL and OPENCODE_SERVER_PASSWORD.
OpenCodeSettings opencode_settings();
// The sync store's address derived from LLM_CREDENTIALS_URL, or "".
std::string gateway_store_url();
// Trimmed, then every trailing '/' removed ("///" becomes "").
std::string strip_url(const std::string& text);

// ---------------------------------------------------------------------------
// Registry

// One provider of providers.json.
struct ProviderInfo {
  std::string id;
  std::string name;
  std::string key;  // the name of the provider's key, never its value
  std::string signup;
  std::string limits;
  std::string privacy;
  std::string status;
  std::string base_url_key;
  std::string base_url;  // as written in the catalogue, before expansion
  std::vector<std::string> required_keys;  // "requires" in the catalogue; a keyword here
  bool connected = false;
  bool keyless = false;
  bool trains = false;
  bool paid = false;
  bool local = false;
  bool paid_on = false;
  int models = 0;
  int models_total = 0;
};

// One selectable model route.
struct Route {
  std::string id;
  std::string label;
  std::string name;
  std::string kind;
  std::string model;
  std::string provider;
  std::string provider_name;
  std::string base_url;
  std::string api_key;
  bool shared = false;
  bool auto_ = false;  // "auto" in the catalogue and the status; a keyword here
  bool vision = false;
  bool trains = false;
  bool paid = false;
  bool local = false;
  int wait_seconds = 60;
  int parallel = 0;
};

// Filled once at start-up before any other thread exists; read without locks.
extern std::vector<Route> g_routes;
extern std::vector<ProviderInfo> g_providers;

// Rebuilds g_providers and g_routes from the catalogue, the keys and the
// environment, and prints the summary line. Start-up only (takes no lock).
void build_registry();
// A named key's value: the key table first, then the environment (trimmed).
std::string secret_value(const std::string& name);
// An integer setting with default and bounds.
int env_int(const char* name, int fallback, int min, int max);
// "org/model:free" -> "model"; the whole id when nothing would be left.
std::string short_model_name(const std::string& model);
// Appends one route per model id to g_routes and updates info. `provider` is
// the catalogue object; `wait` the default wait of routes not of kind "local"
// (the LLM_WAIT_SECONDS value of this build).
void add_provider_routes(const Json& provider, ProviderInfo& info, const std::string& kind,
                         const std::vector<std::string>& models, const std::string& base_url,
                         const std::string& key, int wait);
// Replaces every "${NAME}" by secret_value(NAME); "" when a reference is
// unclosed or names an empty key. Trailing '/' removed.
std::string expand_base_url(const std::string& base_url);

// ---------------------------------------------------------------------------
// Model discovery

// Parts of model ids (lower case) that mark models not meant for chat:
// embeddings, speech, images, moderation and the like.
extern const char* const k_non_chat_markers[27];
// Largest model-list answer read; a larger one is refused as no answer.
constexpr size_t k_discovery_max_bytes = 8u << 20;

// GET base_url + "/models". Nothing when there is no usable answer. `owners`,
// when given, receives the "owned_by" of each id. `error`, when given,
// receives a sentence for the log when the answer was refused for its size
// (every other failure is silent).
std::optional<std::vector<std::string>> discover_models(const std::string& base_url,
                                                        const std::string& key,
                                                        const std::vector<std::string>& header_lines,
                                                        std::vector<std::string>* owners = nullptr,
                                                        std::string* error = nullptr);

struct DiscoveredModels {
  std::vector<std::string> models;
  bool owner_set_aside = false;  // an answered id was set aside by an owner filter
};

// The provider's model list from a discovery answer: the catalogue ids it
// holds, then the accepted answered ids (filters, sorted, preferred) up to cap.
DiscoveredModels choose_discovered_models(const Json& provider, const std::vector<std::string>& catalogue,
                                          const std::vector<std::string>& answered,
                                          const std::vector<std::string>& owners, int cap);
// Position of the first entry of prefer that id contains, or prefer.size().
size_t prefer_rank(const std::string& id, const std::vector<std::string>& prefer);

// ---------------------------------------------------------------------------
// Blocks and model health

// Every route of the free OpenCode pool is blocked while this key runs.
extern const char* const FREE_POOL;  // "$opencode-free-pool"

// Blocks: key to (until ms since the epoch, reason).
extern std::map<std::string, std::pair<int64_t, std::string>> g_blocked;
extern std::mutex g_block_mutex;
// Dead routes and model_health.json; g_dead_mu is taken before g_block_mutex.
extern std::map<std::string, std::pair<int64_t, std::string>> g_dead;
extern std::mutex g_dead_mu;

// Sets (or replaces) the block of key. Takes g_block_mutex.
void block_route(const std::string& key, int64_t until, const std::string& reason);
// Why the route is blocked now, or nothing. Takes g_block_mutex per key.
std::optional<std::string> route_blocked(const Route& route);
// True when the text speaks of a rate, quota, limit or something exceeded.
bool looks_rate_limited(const std::string& text);
// Writes g_dead to model_health.json whole; the caller holds g_dead_mu.
void dead_save_locked();
// One pass of the health thread: drops ended dead routes and lifts the block
// of every dead route whose model its provider lists again.
void model_health_pass(bool test_mode);
// Body of the model-health thread; never returns.
void model_health_loop();

// ---------------------------------------------------------------------------
// Statistics and ranking

struct ModelStat {
  int n = 0;
  int ok = 0;
  int fails_in_row = 0;
  double ewma_ms = 0;
  int64_t last_at = 0;
  int64_t last_ok_at = 0;
};

// Route id to record; g_mstat_mu guards it, the two flags and model_stats.json.
extern std::map<std::string, ModelStat> g_mstat;
extern std::mutex g_mstat_mu;
extern bool g_mstat_loaded;
extern int64_t g_mstat_saved;

// Reads model_stats.json once per process.
void model_stats_load_locked();
// The statistics object as model_stats.json holds it.
Json model_stats_json_locked();
// The update after one attempt. Takes g_mstat_mu itself: do not hold it.
void model_stats_record(const std::string& id, bool success, int64_t elapsed_ms);
// Stably moves routes from index start on behind healthier ones. Takes
// g_mstat_mu itself.
void model_stats_reorder(std::vector<Route>& routes, size_t start);
// The ranking penalty of a record at time now (ms since the epoch).
int model_stat_penalty(const ModelStat& stat, int64_t now);

// ---------------------------------------------------------------------------
// Chat: request options, model request bodies, single completions, streamed
// attempts and the streaming chat with route fallback.

// The chat and model-test routes ("/api/test-model", "/api/chat",
// "/api/chat/stream", "/api/brain/stream"), given the parsed body; false when
// the path is none of them.
bool handle_chat_routes(int fd, const HttpRequest& req, const Json& body);

// The chat options of this thread's request, set by the chat routes from the
// request body. Every in-process call runs on a fresh thread, and a
// connection thread resets them (reset_connection_state) before each
// connection, so all start at their defaults.
extern thread_local bool t_code;
extern thread_local bool t_files;
extern thread_local bool t_agentloop;
extern thread_local bool t_strict;
extern thread_local bool t_local_only;
extern thread_local int t_max_tokens;
extern thread_local std::string t_prompt_extra;
extern thread_local bool t_patient;
extern thread_local int t_boost_tokens;

// The validated chat history: (role, content) pairs, role "user" or
// "assistant", the last pair always the user's.
using ChatMessages = std::vector<std::pair<std::string, std::string>>;

// The history of a chat request body: the last 24 elements of "messages",
// user and assistant turns with text only, each cut to 24,000 bytes and
// trimmed. Throws std::runtime_error with the refusal shown to the user.
ChatMessages validate_messages(const Json& body);
// The extra system-prompt text of a request (stage, persona, code workspace,
// agent mode, voice and workspace-action blocks). Reads t_code.
std::string brain_prompt_extra(const std::string& stage, bool voice, bool agent,
                               const std::string& workspace_state, bool files, bool agentloop);

// The chat-completions request body as compact JSON text. Reads t_code,
// t_files, t_agentloop, t_strict, t_prompt_extra and max_tokens().
std::string build_model_body(const ModelConfig& config, const ChatMessages& messages,
                             const std::string& context, const std::string& mode,
                             const std::string& language, bool stream);
// base_url + "/chat/completions", unless base_url already ends with it.
std::string model_endpoint(const ModelConfig& config);
// The output token limit of this thread's request.
int max_tokens();
// Extra header lines some endpoints want (the OpenRouter attribution); usually none.
std::vector<std::string> attribution_headers(const std::string& url);

struct CompletionResult {
  bool ok = false;
  std::string text;   // the answer when ok
  std::string error;  // a sentence for the user when not ok
};

// One blocking completion against one endpoint.
CompletionResult call_model_with(const ModelConfig& config, long timeout_seconds,
                                 const ChatMessages& messages, const std::string& context,
                                 const std::string& mode, const std::string& language);
// The completion of "/api/chat": the configured endpoint, then once the
// fallback endpoint with a note in front of its answer.
CompletionResult call_model(const ChatMessages& messages, const std::string& context,
                            const std::string& mode, const std::string& language);

// The outcome of one model attempt, filled by the provider attempt and the
// OpenCode layer alike and read by the streaming chat.
struct AttemptResult {
  bool gone = false;       // the client went away (or an event write failed)
  bool started = false;    // answer text reached the client
  bool ok = false;         // the answer was delivered
  bool truncated = false;  // with ok: the transfer broke after answer text
  std::string error;       // a sentence for the user when there is no answer
  long http = 0;           // the provider's HTTP status; 0 without a response
  bool timed_out = false;  // the provider was silent or made no progress for its wait
};

// Reading state of one streamed provider answer, the user pointer of the
// transfer's write and progress callbacks.
struct StreamState {
  int sock = -1;
  std::string line;  // received bytes not yet ending in a line feed
  size_t line_scanned = 0;  // how much of line is known to hold no line feed
  std::string raw;   // the first 8,192 bytes of the body, for error reports
  std::string text;  // the answer text forwarded so far
  bool gone = false;
  bool started = false;
  bool thought = false;
  std::string error;  // an error the provider sent inside the stream
  std::string pending_notice;
  size_t thinking_total = 0;
  std::chrono::steady_clock::time_point last_progress{};
  int stall_seconds = 0;  // 0 or less: no progress check
  bool stalled = false;
  bool overflow = false;  // a line outgrew k_stream_line_cap; the transfer was stopped
  // libcurl's own low-speed check averages over a window that starts with the
  // request upload, so a silent provider would hit the stall limit first; the
  // transfer watches for silence itself.
  std::chrono::steady_clock::time_point last_byte{};  // when a body byte last arrived
  int silence_seconds = 0;                            // 0 or less: no silence check
  bool silent = false;                                // no byte for silence_seconds
  // While one received chunk is handled its events gather here and go out in
  // one write when the chunk is done, before libcurl waits for the next one:
  // a write per tiny event cost more than reading and parsing it.
  bool batching = false;
  std::string out;
};

// A provider line (or single-completion body) larger than this ends the
// transfer with an error instead of growing memory without end.
constexpr size_t k_stream_line_cap = 4u << 20;
constexpr size_t k_completion_body_cap = 8u << 20;

// The line splitting of both event-stream readers. `buffer` holds received
// bytes that do not yet end in a line feed, of which the first `scanned` are
// known to hold none. The data is appended and take(line) is called with every
// complete line, without its line feed, in order, until it returns false;
// then the buffer is emptied and the result is false. Otherwise the lines are
// removed and the unfinished rest stays. Each byte is searched once and moved
// at most once (the rest after a line feed lies within this data), so a long
// line arriving in small pieces costs no more than the same bytes in one.
template <class Take>
bool split_lines(std::string& buffer, size_t& scanned, const char* data, size_t n, Take&& take) {
  buffer.append(data, n);
  size_t start = 0;
  size_t from = scanned < buffer.size() ? scanned : buffer.size();
  while (const void* hit = std::memchr(buffer.data() + from, '\n', buffer.size() - from)) {
    const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - buffer.data());
    const bool go_on = take(buffer.substr(start, nl - start));
    start = from = nl + 1;
    if (!go_on) {
      buffer.clear();
      scanned = 0;
      return false;
    }
  }
  buffer.erase(0, start);
  scanned = buffer.size();
  return true;
}

// libcurl write callback (user pointer StreamState*): splits lines.
size_t stream_write(char* ptr, size_t size, size_t count, void* state);
// libcurl transfer-info callback (StreamState*): client gone or stalled ends it.
int stream_progress(void* state, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);
// One line of the provider's event stream, without its line feed.
void process_stream_line(StreamState& state, std::string line);
// Writes the pending notice as a "notice" event, if any, and empties it;
// false only when the write failed.
bool flush_prefix(int sock, std::string& pending_notice);

// One streamed chat-completion attempt on a route of an OpenAI-compatible
// kind; its chunks become chat events on sock as they arrive. Reads t_patient.
AttemptResult provider_attempt(int sock, const Route& route, const ChatMessages& messages,
                               const std::string& context, const std::string& mode,
                               const std::string& language, const std::string& pending_notice);
// For an "openai" route that failed before any answer text: prefixes the
// error with the route's label and blocks the route or its provider.
void classify_failure(const Route& route, AttemptResult& result);

// Answers one chat message as an event stream on sock, trying route after
// route; writes the whole response itself.
void stream_chat(int sock, const ChatMessages& messages, const std::string& context,
                 const std::string& mode, const std::string& language, const std::string& model);

// The two paragraphs answered when no model is configured.
extern const char* const k_demo_text;

// The OpenCode layer's attempt on a route of kind "opencode": the prompt as
// one text, its system text, and how long the model may stay silent before
// its first text.
AttemptResult opencode_attempt(int sock, const OpenCodeSettings& settings, const std::string& model_id,
                               const std::string& system, const std::string& prompt, int wait_seconds,
                               const std::string& pending_notice);

// The state of one OpenCode attempt, the user pointer of its event stream's
// write and progress callbacks (all on the attempt's thread).
struct OpenCodeStream {
  int sock = -1;
  std::string session_id;
  std::string prompt_url;
  std::string prompt_body;
  std::string password;
  std::string line_buffer;  // received bytes not yet ending in a line feed
  size_t line_scanned = 0;   // how much of line_buffer is known to hold no line feed
  std::map<std::string, std::string> part_types;     // part id -> part type
  std::map<std::string, std::string> message_roles;  // message id -> role
  std::string pending_notice;
  bool prompt_sent = false;
  bool finished = false;
  bool started = false;
  bool gone = false;
  bool timed_out = false;
  bool free_limit = false;
  // The session failed after its text had begun: the answer is cut short.
  bool broken = false;
  // A line outgrew k_stream_line_cap and the transfer was stopped.
  bool overflow = false;
  int64_t retry_at_ms = 0;
  std::string error;
  std::chrono::steady_clock::time_point start_time{};
  int wait_seconds = 0;
};

// libcurl write callback of the event stream (user pointer OpenCodeStream*).
size_t opencode_write(char* data, size_t size, size_t count, void* stream);
// libcurl transfer-info callback: the client gone or no text within the wait
// stops the transfer.
int opencode_progress(void* stream, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);
// The text of an OpenCode error object (null for none).
std::string opencode_error_text(const Json* error);
// One JSON request to the OpenCode server: the HTTP status, or 0 without an
// answer. The response body is appended to out when given (at most 1 MB; a
// larger one counts as no answer).
long http_simple(const std::string& method, const std::string& url, const std::string& password,
                 const std::string& body, std::string* out, long timeout_seconds);

// Minds of one multi-model request at most: each is a thread, a socket pair
// and an outgoing model stream.
constexpr size_t k_max_minds = 16;

// One mind of a multi-model answer as the multiplexer sees it.
struct MindLane {
  int fd = -1;         // the server's end of the socket pair, -1 once closed
  std::string buffer;  // received and not yet forwarded
  size_t scanned = 0;  // no event end begins before this offset of buffer
  bool headers_done = false;
  bool alive = true;
};
// Takes the bytes appended to lane.buffer: the mind's response head is
// dropped, and each complete event block's JSON data lines are appended to
// out tagged as {"mind":index,"ev":...} events, in order.
void mind_lane_take(MindLane& lane, size_t index, std::string& out);

// Several models answering one request at once on one event stream.
void brain_stream(int sock, const ChatMessages& messages, const std::string& context, const std::string& mode,
                  const std::string& language, const std::vector<std::string>& models,
                  const std::string& prompt_extra, int max_tokens, bool patient,
                  const std::vector<std::string>& roles);
