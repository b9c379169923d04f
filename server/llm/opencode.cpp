// Routes of the kind "opencode": one attempt is one session on the OpenCode
// server, answered over its server-wide event stream and removed afterwards.

#include <chrono>
#include <optional>
#include <utility>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"

using namespace zcurl;

namespace {

// Creates a session, opens the event stream and posts the prompt from inside the stream's own
// write callback, once the server announces itself. Bytes then flow from opencode_write through
// handle_line and handle_event to the client's socket as "thinking" and "delta" events. The
// OpenCodeStream is the state that the callbacks share: they record why the transfer should end,
// and should_stop or opencode_progress ends it. Afterwards opencode_attempt removes the session,
// blocks the route or the free pool when the server reported a failure, and turns the flags into
// an AttemptResult.
constexpr int64_t k_hour_ms = 3600000;
constexpr int64_t k_ten_minutes_ms = 600000;
constexpr size_t k_reply_cap = 1u << 20;
// The part and message tables grow with what the server announces; past this
// an unknown part counts as text and an unknown message as the assistant's.
constexpr size_t k_table_cap = 10000;

const char k_free_limit_text[] = "OpenCode free models: daily limit reached (resets 00:00 UTC)";

// Claims every byte as consumed, so that libcurl goes on. With no write function set, libcurl
// would print the reply to stdout.
size_t discard_write(char*, size_t size, size_t count, void*) { return size * count; }

// An empty password means that no credentials are sent at all. The user name is fixed, so only the
// password comes from the settings.
void basic_auth(CURL* curl, const std::string& password) {
  if (password.empty()) return;
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, "opencode");
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
}

// A failed send only sets gone. Callers may ignore the result, because should_stop reads the flag
// after the line has been handled.
bool send_event(OpenCodeStream& st, const char* key, const std::string& text) {
  Json o{JsonObject{}};
  o[key] = text;
  if (!send_sse(st.sock, o)) st.gone = true;
  return !st.gone;
}

// A retry time in milliseconds since the epoch, truncated; none for a value no
// 64-bit count of milliseconds can hold (or not finite), which is then read as
// a "next" that is no number: the block falls back to its hour.
std::optional<int64_t> retry_time(double next) {
  // 2^63 as a double: every double below it converts to int64_t exactly.
  constexpr double k_limit = 9223372036854775808.0;
  // Written as a positive range test so that NaN, which fails both comparisons, gives none as
  // well. For example, 1700000000000.9 becomes 1700000000000.
  if (!(next > -k_limit && next < k_limit)) return std::nullopt;
  return static_cast<int64_t>(next);
}

// A full table still accepts a new value for a key it already holds, so a known part or message
// can change its type or role after the cap is reached.
void remember(std::map<std::string, std::string>& table, const std::string& key, const std::string& value) {
  if (table.size() < k_table_cap || table.count(key)) table[key] = value;
}

// Passes on one piece of text. A missing "field" counts as "text", and a message known to have
// another role than the assistant's is skipped, which keeps the echoed prompt out of the answer.
void handle_delta(OpenCodeStream& st, const Json& props) {
  const std::string delta = get_string(&props, "delta");
  const std::string field = props.get("field") ? get_string(&props, "field") : "text";
  if (delta.empty() || field != "text") return;
  auto role = st.message_roles.find(get_string(&props, "messageID"));
  if (role != st.message_roles.end() && role->second != "assistant") return;
  auto part = st.part_types.find(get_string(&props, "partID"));
  const std::string type = part != st.part_types.end() ? part->second : "text";
  if (type == "reasoning") {
    // Reasoning is shown only until the answer's first text. It does not set started, so the time
    // limit on the first text keeps running and an error can still fail the attempt.
    if (!st.started) send_event(st, "thinking", delta);
    return;
  }
  if (type != "text") return;
  // The pending notice goes out just ahead of the first text. An attempt that fails before any
  // text therefore never sends it.
  if (!st.started && !flush_prefix(st.sock, st.pending_notice)) {
    st.gone = true;
    return;
  }
  st.started = true;
  send_event(st, "delta", delta);
}

// Applies one event to the shared state. It ends nothing itself: handle_line's caller checks
// should_stop after each line.
void handle_event(OpenCodeStream& st, const Json& event) {
  const std::string type = get_string(&event, "type");
  if (type == "server.connected") {
    // The prompt waits for this event so that the stream is already listening when the answer
    // begins. The flag is set before the request, so a second announcement cannot post the prompt
    // twice.
    if (st.prompt_sent) return;
    st.prompt_sent = true;
    // This runs inside the stream's write callback and holds the stream up for as long as 30
    // seconds. It can do so because http_simple uses a curl handle of its own.
    const long status = http_simple("POST", st.prompt_url, st.password, st.prompt_body, nullptr, 30);
    if (status < 200 || status > 299)
      st.error = "The OpenCode layer rejected the request (HTTP " + std::to_string(status) + ").";
    return;
  }
  const Json* props = event.get("properties");
  // The stream carries the events of every session on the server, so anything that belongs to
  // another one is dropped here.
  if (!props || !props->is_object() || get_string(props, "sessionID") != st.session_id) return;

  if (type == "session.idle") {
    // An idle report from before the prompt was posted says nothing about the answer, so it does
    // not finish the attempt.
    if (st.prompt_sent) st.finished = true;
  } else if (type == "session.status") {
    const Json* status = props->get("status");
    const std::string kind = get_string(status, "type");
    if (kind == "idle") {
      if (st.prompt_sent) st.finished = true;
    } else if (kind == "retry") {
      const Json* message = json_get(status, "message");
      // Before any text, this error ends the attempt at once instead of waiting for the server's
      // own retry. After text has gone out, the stream continues.
      st.error = message && message->is_string() ? message->as_string() : "The model is unavailable.";
      if (get_string(json_get(status, "action"), "reason") == "free_tier_limit") st.free_limit = true;
      if (const Json* next = json_get(status, "next"); next && next->is_number())
        if (const std::optional<int64_t> at = retry_time(next->as_number())) st.retry_at_ms = *at;
    }
  } else if (type == "session.error") {
    if (st.started) {
      // The answer so far is only part of one: it ends, and says so.
      st.finished = true;
      // broken makes the result truncated, while finished stops the transfer and spares the
      // session its abort request.
      st.broken = true;
    } else {
      st.error = opencode_error_text(props->get("error"));
    }
  } else if (type == "message.updated") {
    const Json* info = props->get("info");
    const std::string id = get_string(info, "id");
    const std::string role = get_string(info, "role");
    if (!id.empty() && !role.empty()) remember(st.message_roles, id, role);
    const Json* error = json_get(info, "error");
    // Once text has been sent, an error reported this way no longer changes the outcome.
    if (role == "assistant" && error && error->is_object() && !st.started) st.error = opencode_error_text(error);
  } else if (type == "message.part.updated") {
    const Json* part = props->get("part");
    const std::string id = get_string(part, "id");
    if (!id.empty()) remember(st.part_types, id, get_string(part, "type"));
  } else if (type == "message.part.delta") {
    handle_delta(st, *props);
  }
}

// Takes each "data:" line as one whole JSON event. Other stream fields, blank lines and text that
// does not parse are skipped without ending the stream.
void handle_line(OpenCodeStream& st, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.compare(0, 5, "data:") != 0) return;
  const std::optional<Json> event = try_parse_json(trim(line.substr(5)));
  if (!event) return;
  handle_event(st, *event);
}

// An error stops the stream only before the first text. After that, only a finished session or a
// departed client does.
bool should_stop(const OpenCodeStream& st) { return st.gone || st.finished || (!st.error.empty() && !st.started); }

}  // namespace

// The most specific text wins: with a name "X" and a data.message "Y" the result is "Y". The name
// is used only when neither message is a string.
std::string opencode_error_text(const Json* error) {
  for (const Json* v : {json_get(json_get(error, "data"), "message"), json_get(error, "message"), json_get(error, "name")})
    if (v && v->is_string()) return v->as_string();
  return "OpenCode reported an error.";
}

// Returns the HTTP status, or 0 when no complete reply arrived. An error status such as 404 is
// returned like any other, with its body in out.
long http_simple(const std::string& method, const std::string& url, const std::string& password,
                 const std::string& body, std::string* out, long timeout_seconds) {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  CappedSink sink;
  sink.cap = k_reply_cap;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Sets the method by name, so the body options below cannot turn a different method into a POST.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  basic_auth(curl, password);
  if (method != "GET" && method != "DELETE") {
    // libcurl does not copy this buffer, so body has to stay unchanged until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (out) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, capped_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_write);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // out is left untouched when the transfer fails, so a caller never parses half a reply.
  if (out && rc == CURLE_OK) out->append(sink.data);
  return status;
}

// Returning anything other than n makes libcurl abort the transfer. That is how both a finished
// answer and a failed one close a stream that the server would keep open.
size_t opencode_write(char* data, size_t size, size_t count, void* user) {
  OpenCodeStream& st = *static_cast<OpenCodeStream*>(user);
  const size_t n = size * count;
  const bool go_on = split_lines(st.line_buffer, st.line_scanned, data, n, [&st](std::string line) {
    handle_line(st, std::move(line));
    return !should_stop(st);
  });
  if (!go_on) return 0;
  // A server that never ends its line would otherwise grow this buffer for the
  // whole transfer time.
  if (st.line_buffer.size() > k_stream_line_cap) {
    st.overflow = true;
    st.line_buffer.clear();
    st.line_scanned = 0;
    return 0;
  }
  return n;
}

// libcurl also calls this while no data arrives, so a silent server cannot hide a departed client
// or an expired wait. A nonzero return aborts the transfer.
int opencode_progress(void* user, int64_t, int64_t, int64_t, int64_t) {
  OpenCodeStream& st = *static_cast<OpenCodeStream*>(user);
  if (client_gone(st.sock)) {
    st.gone = true;
    return 1;
  }
  if (!st.started) {
    const auto elapsed = std::chrono::steady_clock::now() - st.start_time;
    // Whole seconds are compared, so a wait of 60 ends once 61 seconds have passed. The limit
    // covers only the time to the first text.
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > st.wait_seconds) {
      st.timed_out = true;
      return 1;
    }
  }
  return 0;
}

AttemptResult opencode_attempt(int sock, const OpenCodeSettings& settings, const std::string& model_id,
                               const std::string& system, const std::string& prompt, int wait_seconds,
                               const std::string& pending_notice) {
  AttemptResult result;
  // Only the first slash separates the provider: "a/b/c" means provider "a" and model "b/c".
  const size_t slash = model_id.find('/');
  if (model_id.empty() || slash == std::string::npos) {
    result.error = "Invalid OpenCode model id.";
    return result;
  }

  std::string reply;
  Json title{JsonObject{}};
  title["title"] = "Z.O.L.V.A AI chat";
  const long created = http_simple("POST", settings.url + "/session", settings.password, dump_json(title), &reply, 15);
  std::string session_id;
  try {
    // An empty or malformed reply throws here and leaves session_id empty, which the next check
    // reports as an unreachable server.
    session_id = get_string(parse_json(reply), "id");
  } catch (const std::exception&) {
  }
  if (created != 200 || session_id.empty()) {
    result.error = "The OpenCode layer is not reachable.";
    return result;
  }
  const std::string session_url = settings.url + "/session/" + session_id;

  Json body{JsonObject{}};
  body["agent"] = "chat";
  body["model"]["modelID"] = model_id.substr(slash + 1);
  body["model"]["providerID"] = model_id.substr(0, slash);
  Json part{JsonObject{}};
  part["text"] = prompt;
  part["type"] = "text";
  body["parts"] = JsonArray{part};
  body["system"] = system;
  // Switches every tool off for this prompt, so the model can only answer in text.
  body["tools"]["*"] = false;

  OpenCodeStream st;
  st.sock = sock;
  st.session_id = session_id;
  st.prompt_url = session_url + "/prompt_async";
  st.prompt_body = dump_json(body);
  st.password = settings.password;
  st.pending_notice = pending_notice;
  st.start_time = std::chrono::steady_clock::now();
  st.wait_seconds = wait_seconds;

  if (CURL* curl = curl_easy_init()) {
    const std::string url = settings.url + "/event";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    basic_auth(curl, settings.password);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, opencode_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, opencode_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    // Without this libcurl never calls the progress function, and neither the wait limit nor the
    // client check would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 900L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
    // The return code is ignored on purpose: a normal finish also ends with an abort from the
    // write callback, so only the flags in st tell the outcomes apart.
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
  } else {
    st.error = "Could not initialize the OpenCode connection.";
  }

  // Stops a session that may still be generating before it is deleted. Both requests run even when
  // the client has left, so that no session stays behind.
  if (!st.finished) http_simple("POST", session_url + "/abort", settings.password, "{}", nullptr, 10);
  http_simple("DELETE", session_url, settings.password, "", nullptr, 10);

  result.gone = st.gone;
  result.started = st.started;
  // A departed client says nothing about the model, so no route is blocked for it.
  if (st.gone) return result;

  const int64_t now = now_ms();
  if (st.free_limit) {
    // The limit is shared by the free models, so the whole pool is blocked, even if this answer
    // had already begun. A retry time that is not in the future gives way to one hour from now.
    block_route(FREE_POOL, st.retry_at_ms > now ? st.retry_at_ms : now + k_hour_ms, k_free_limit_text);
  } else if (!st.error.empty() && !st.started) {
    // Only an error from before the first text blocks this model, for ten minutes. A timeout, an
    // overlong line or an empty answer leaves the route open.
    block_route(model_id, now + k_ten_minutes_ms, model_id + ": " + cut_utf8_copy(st.error, 160));
  }

  if (st.started) {
    result.ok = true;
    // Text already sent cannot be taken back, so the attempt counts as answered and is marked
    // truncated if the session never went idle or broke off.
    result.truncated = !st.finished || st.broken;
  } else if (st.timed_out) {
    result.error = model_id + " did not answer within " + std::to_string(wait_seconds) + " seconds.";
  } else if (!st.error.empty()) {
    result.error = st.free_limit ? std::string(k_free_limit_text) : model_id + ": " + cut_utf8_copy(st.error, 200);
  } else if (st.overflow) {
    result.error = model_id + ": the OpenCode layer sent a line longer than 4 MB, so its answer was stopped.";
  } else {
    result.error = model_id + " returned an empty answer.";
  }
  return result;
}
