// The streaming chat: candidate routes, blocks, fallback from route to route,
// provider slots and retries for patient requests, and the final event.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "server/web/web.h"

// Answers one chat request as a stream of server-sent events, ending in a done or an error event
// unless the client has left. stream_chat gets an ordered list from candidate_routes and works
// down it: it tests a route for a block, takes a provider slot for a patient request, runs the
// attempt and perhaps retries it. The next route is tried only while no answer text has gone out;
// after that the request ends with whatever this route gave. Failure reasons gather along the way
// and feed both the switch notice and the final error. The slot counts are shared by all requests
// and change only under g_slot_mutex.
const char* const k_demo_text =
    "**Z.O.L.V.A AI is in demo mode.** No live language model is configured, so this response is only a setup "
    "notice.\n\nSet `LLM_BASE_URL` and `LLM_MODEL` (and `LLM_API_KEY` for a hosted provider) in the server "
    "environment, then restart Workspace to enable AI replies.";

namespace {

// Running attempts per provider, for providers that allow only a few at a
// time; only patient requests take slots.
std::map<std::string, int> g_slot_active;
std::mutex g_slot_mutex;
std::condition_variable g_slot_cv;

// Only the notices show this total. The loop's own limit is the attempt_no <= 3 test, which lets a
// fourth try start, so the two must change together.
constexpr int k_patient_tries = 4;
constexpr size_t k_max_final_error = 900;

const char k_local_only_error[] =
    "Local only is on, but no model is running on this computer. Install Ollama (https://ollama.com/download), "
    "run: ollama pull llama3.2, then try again. Or turn off Local only in Settings > Brain.";

// Either mark is enough, so a route of another kind still counts as local when its flag is set.
bool is_local(const Route& r) { return r.kind == "local" || r.local; }

bool has_id(const std::vector<Route>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const Route& r) { return r.id == id; });
}

// Keeps first-seen order and drops exact repeats, so two routes failing with the same text give
// one line in the notice and in the final error.
void add_reason(std::vector<std::string>& reasons, const std::string& reason) {
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
}

bool send_notice(int sock, const std::string& text) {
  Json o{JsonObject{}};
  o["notice"] = text;
  return send_sse(sock, o);
}

void send_error_event(int sock, const std::string& text) { send_sse(sock, error_json(text)); }

// Holds one of a provider's slots for one candidate, all its retries
// included; the slot is given back however the candidate ends.
struct SlotLease {
  std::string provider;
  // Set by take_slot only after the count went up, so the destructor never returns a slot that was
  // not taken.
  bool held = false;
  explicit SlotLease(std::string p) : provider(std::move(p)) {}
  // A copy would lower the count a second time for the same slot.
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  ~SlotLease() {
    if (!held) return;
    {
      std::lock_guard<std::mutex> lock(g_slot_mutex);
      g_slot_active[provider] -= 1;
    }
    // Waiters for different providers share this one condition variable, so waking a single one
    // could pick a request that the free slot does not help.
    g_slot_cv.notify_all();
  }
};

// Waits for a free slot of the route's provider. Notices are written with the
// mutex released, so a slow client never holds up the other requests.
void take_slot(int sock, const Route& route, SlotLease& lease) {
  // Must be above zero, or the wait could end only with the client leaving; the caller checks
  // this.
  const int limit = route.parallel;
  bool queued = false;
  std::unique_lock<std::mutex> lock(g_slot_mutex);
  for (;;) {
    int& active = g_slot_active[route.provider];
    if (active < limit) {
      active += 1;
      lease.held = true;
      if (queued) {
        lock.unlock();
        send_notice(sock, "Started: " + route.label + " got its turn");
      }
      return;
    }
    if (queued) {
      // The timeout lets a queued request check about once a second whether its client is still
      // there, even if no slot is ever released.
      g_slot_cv.wait_for(lock, std::chrono::seconds(1));
      lock.unlock();
      const bool gone = client_gone(sock);
      lock.lock();
      if (gone) return;
      continue;
    }
    // After this notice the loop tests the count again before it waits, because a slot released
    // during the unlocked write has already sent its wakeup.
    lock.unlock();
    send_notice(sock, "Queued: " + route.provider_name + " allows " + std::to_string(limit) +
                          (limit == 1 ? " request" : " requests") + " at a time, waiting for a turn");
    lock.lock();
    queued = true;
  }
}

// Puts the named route first, then the automatic ones, then local ones as a last resort. pinned
// comes back true only if the named route is still in front at the end of the filtering.
std::vector<Route> candidate_routes(const std::string& model, bool& pinned) {
  std::vector<Route> list;
  const Route* named = nullptr;
  if (model != "auto") {
    for (const Route& r : g_routes)
      if (r.id == model) {
        named = &r;
        break;
      }
  }
  if (named) list.push_back(*named);
  // An unknown model id leaves named null, so even a strict request then falls back to the
  // automatic routes.
  if (!(t_strict && named)) {
    for (const Route& r : g_routes)
      if (r.auto_ && !(named && r.id == named->id)) list.push_back(r);
  }
  if (t_local_only) {
    // This can remove the named route too, which is why pinned is worked out only afterwards.
    list.erase(std::remove_if(list.begin(), list.end(), [](const Route& r) { return !is_local(r); }), list.end());
    for (const Route& r : g_routes)
      if (is_local(r) && !has_id(list, r.id)) list.push_back(r);
  }
  pinned = !list.empty() && model != "auto" && list.front().id == model;
  if (!t_strict) model_stats_reorder(list, pinned ? 1 : 0);
  if (!t_local_only) {
    for (const Route& r : g_routes)
      if (r.local && !has_id(list, r.id)) list.push_back(r);
    const auto from = list.begin() + (pinned ? 1 : 0);
    // Remote routes move ahead of local ones, each group keeping its order, while a pinned route
    // stays put. With b pinned, b, L1, a, L2, c becomes b, a, c, L1, L2.
    std::stable_partition(from, list.end(), [](const Route& r) { return !is_local(r); });
  }
  return list;
}

// The system text and the conversation as one prompt, for the OpenCode
// layer, built from the same request body as a provider attempt.
void opencode_input(const ChatMessages& messages, const std::string& context, const std::string& mode,
                    const std::string& language, std::string& system, std::string& prompt) {
  // Only the messages are read back from the body, so the model values in it do not matter.
  const ModelConfig placeholder{"x", "", "x"};
  const Json body = parse_json(build_model_body(placeholder, messages, context, mode, language, false));
  std::vector<std::pair<std::string, std::string>> conversation;
  if (const Json* list = body.get("messages"); list && list->is_array()) {
    for (const Json& m : list->as_array()) {
      std::string role = get_string(m, "role");
      std::string content = get_string(m, "content");
      if (role == "system") {
        if (!system.empty()) system += "\n\n";
        system += content;
      } else {
        conversation.emplace_back(std::move(role), std::move(content));
      }
    }
  }
  if (conversation.empty()) return;
  // A lone message goes through as it is, without the headings that a longer conversation needs.
  if (conversation.size() == 1) {
    prompt = conversation[0].second;
    return;
  }
  prompt = "Conversation so far:\n";
  // Stops one short, since the last message gets its own heading. User "Hi", assistant "Hello",
  // user "Why?" puts the first two under "Conversation so far:" and "Why?" under the reply line.
  for (size_t i = 0; i + 1 < conversation.size(); ++i) {
    prompt += conversation[i].first == "assistant" ? "Assistant: " : "User: ";
    prompt += conversation[i].second + "\n\n";
  }
  prompt += "Reply to the user's latest message:\n" + conversation.back().second;
}

// Refusals that sending the same request again would not cure. Others, such as 429 or 503, stay
// open to a retry.
bool retry_forbidden_status(long status) {
  return status == 400 || status == 401 || status == 403 || status == 404 || status == 410 || status == 422;
}

}  // namespace

void stream_chat(int sock, const ChatMessages& messages, const std::string& context, const std::string& mode,
                 const std::string& language, const std::string& model) {
  // The response head is out from here on, so every later failure has to be reported as an event
  // in the stream.
  send_sse_head(sock);
  if (g_routes.empty()) {
    Json delta{JsonObject{}};
    delta["delta"] = k_demo_text;
    send_sse(sock, delta);
    Json done{JsonObject{}};
    done["done"] = true;
    done["mode"] = "demo";
    done["model"] = "Demo responder";
    send_sse(sock, done);
    return;
  }

  bool pinned = false;
  std::vector<Route> candidates = candidate_routes(model, pinned);
  if (t_local_only && candidates.empty()) {
    send_error_event(sock, k_local_only_error);
    return;
  }

  const OpenCodeSettings opencode = opencode_settings();
  const int max_attempts = env_int("AUTO_MAX_ATTEMPTS", 6, 1, 50);
  // Counts candidates that reach an attempt; blocked ones and repeated tries of the same one do
  // not raise it.
  int attempts = 0;
  std::vector<std::string> reasons;
  bool opencode_ready = false;
  std::string oc_system, oc_prompt;

  for (size_t i = 0; i < candidates.size(); ++i) {
    const Route& route = candidates[i];
    const bool local = is_local(route);

    // A route the user picked by name is tried even while it is blocked.
    bool test_block = !(pinned && i == 0);
    if (test_block && local) {
      const bool last = i + 1 == candidates.size();
      const bool later_remote =
          std::any_of(candidates.begin() + i + 1, candidates.end(), [](const Route& r) { return !is_local(r); });
      // A blocked local route is passed over only if a remote one still follows. In the list
      // remote a, local L, the last entry L is tried regardless of a block.
      test_block = !last && !t_local_only && later_remote;
    }
    if (test_block) {
      if (auto why = route_blocked(route)) {
        add_reason(reasons, *why);
        continue;
      }
    }
    // The cap holds for remote routes only. With a cap of 2 and every attempt failing, the list
    // r1, r2, r3, L tries r1, r2 and L.
    if (attempts >= max_attempts && !local) continue;

    std::string notice;
    if (!reasons.empty()) {
      const size_t n = reasons.size();
      notice = "Switched to " + route.label + " \xC2\xB7 " + std::to_string(n) +
               (n == 1 ? " model was" : " models were") + " unavailable";
      for (const std::string& r : reasons) notice += "\n" + r;
    }

    // Declared inside the loop body so that the slot is returned before the next candidate asks
    // for one; a request never holds two.
    SlotLease lease(route.provider);
    if (t_patient && route.parallel > 0) take_slot(sock, route, lease);

    attempts += 1;
    t_boost_tokens = 0;
    int attempt_no = 1;
    AttemptResult result;
    for (;;) {
      // Starts each try from a clean result, so flags and error text of the last try cannot decide
      // this one.
      result = AttemptResult{};
      const int64_t start = now_ms();
      if (route.kind == "opencode") {
        if (!opencode_ready) {
          opencode_input(messages, context, mode, language, oc_system, oc_prompt);
          opencode_ready = true;
        }
        const int wait = env_int("OPENCODE_WAIT_SECONDS", route.wait_seconds, 10, 600);
        result = opencode_attempt(sock, opencode, route.model, oc_system, oc_prompt, wait, notice);
      } else {
        result = provider_attempt(sock, route, messages, context, mode, language, notice);
        if (!result.started && !result.error.empty() && !result.gone && route.kind == "openai")
          classify_failure(route, result);
      }
      // A client that leaves before any text says nothing about the route, so such an attempt is
      // not recorded. An answer that began counts as a success even if it broke off later.
      if (!(result.gone && !result.started)) {
        const bool success = result.started || result.ok;
        const int64_t elapsed = now_ms() - start;
        usage_record(route.provider, success, result.http, result.error, elapsed);
        if (!route.id.empty()) model_stats_record(route.id, success, elapsed);
      }

      // A timeout earns one retry only: after try 1 it may go again, after try 2 it stops. Nothing
      // is retried once text has gone out, as the client would see the answer start twice.
      const bool may_retry = t_patient && !result.ok && !result.started && attempt_no <= 3 && !result.gone &&
                             !retry_forbidden_status(result.http) && !(attempt_no >= 2 && result.timed_out);
      if (!may_retry) break;
      if (result.error.find("length limit") != std::string::npos) {
        const int m = max_tokens();
        if (m > 4095) break;
        // A limit of 900 becomes 2048, 1500 becomes 3000 and 3000 becomes 4096. From 4096 up there
        // is no room left to grow, so the candidate is given up.
        t_boost_tokens = m < 1024 ? 2048 : std::min(2 * m, 4096);
        attempt_no += 1;
        send_notice(sock, "Trying again: " + route.label + " ran out of room while thinking, now with " +
                              std::to_string(t_boost_tokens) + " tokens (try " + std::to_string(attempt_no) +
                              " of " + std::to_string(k_patient_tries) + ")");
        // No pause here, since the retry needs more tokens and not more time.
        continue;
      }
      // Waits 20, 40 and 60 seconds after the first, second and third try.
      const int delay = 20 * attempt_no;
      // Shortened in a copy, because the full error is still needed as a reason if the candidate
      // fails for good.
      std::string what = result.error;
      cut_utf8(what, 120);
      if (what.empty()) what = "no answer";
      send_notice(sock, route.label + ": " + what + " \xC2\xB7 retrying in " + std::to_string(delay) + " s (try " +
                            std::to_string(attempt_no + 1) + " of " + std::to_string(k_patient_tries) + ")");
      attempt_no += 1;
      // Sleeping in one-second steps ends the wait soon after the client leaves, which also frees
      // the provider slot early.
      for (int s = 0; s < delay && !result.gone; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (client_gone(sock)) result.gone = true;
      }
      if (result.gone) break;
      send_notice(sock, "Trying again: " + route.label + " (try " + std::to_string(attempt_no) + " of " +
                            std::to_string(k_patient_tries) + ")");
    }
    // Cleared again on the way out so that a raised limit does not outlive the candidate it was
    // meant for.
    t_boost_tokens = 0;

    if (result.gone) return;
    if (result.ok) {
      Json done{JsonObject{}};
      done["done"] = true;
      done["mode"] = "live";
      done["model"] = route.label;
      done["route"] = route.id;
      done["provider"] = route.provider_name;
      if (result.truncated) done["truncate"] = true;
      send_sse(sock, done);
      return;
    }
    // Part of an answer is already on the client's screen, and another route would append a second
    // answer to it.
    if (result.started) {
      send_error_event(sock, result.error.empty() ? std::string("The answer was interrupted.") : result.error);
      return;
    }
    add_reason(reasons, result.error.empty() ? route.label + " failed" : result.error);
  }

  // Reached when each candidate was blocked, over the cap or failed before its first text; with no
  // reasons collected the bare sentence is sent.
  std::string text = "No model route is available right now";
  if (!reasons.empty()) {
    text += ": ";
    for (size_t i = 0; i < reasons.size(); ++i) text += (i ? "; " : "") + reasons[i];
  }
  cut_utf8(text, k_max_final_error);
  send_error_event(sock, text);
}
