// Session records: the event log with its numbering and trimming, the status
// and note events, the two JSON views, and the small text helpers every
// engine unit shares.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "server/base/base.h"
#include "server/engine/engine.h"

namespace eng {

std::map<std::string, SessionPtr> g_sessions;
std::mutex g_mu;

std::string new_id() {
  // 40 random bits rarely repeat, but a repeat would overwrite another
  // session's run file and manifest, so a taken id is drawn again.
  for (;;) {
    std::string id = "a";
    id += random_hex(5);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (g_sessions.count(id)) continue;
    }
    // Sessions are loaded from disk on demand, so an id missing from the map may still own files.
    struct stat st;
    if (lstat(session_file(id).c_str(), &st) == 0 || lstat(manifest_file(id).c_str(), &st) == 0) continue;
    return id;
  }
}

// The caller holds s.mu. Trimming drops the oldest events but never renumbers, so a reader's last
// seen number stays valid.
Json push_locked(Session& s, JsonObject fields) {
  const int64_t seq = s.next_seq++;
  const int64_t t = now_ms();
  fields["seq"] = static_cast<double>(seq);
  fields["t"] = static_cast<double>(t);
  s.events.emplace_back(std::move(fields));
  if (s.events.size() > kMaxEvents) s.events.erase(s.events.begin(), s.events.begin() + kDropEvents);
  s.updated = t;
  s.cv.notify_all();
  return s.events.back();
}

Json push(Session& s, JsonObject fields) {
  std::lock_guard<std::mutex> lock(s.mu);
  return push_locked(s, std::move(fields));
}

void note(Session& s, const std::string& text) {
  JsonObject o;
  o["type"] = "note";
  o["text"] = text;
  push(s, std::move(o));
}

// An unchanged status adds no event. The lock is released before push, which takes the same
// non-recursive mutex.
void set_status(Session& s, const std::string& status) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.status == status) return;
    s.status = status;
  }
  JsonObject o;
  o["type"] = "status";
  o["status"] = status;
  push(s, std::move(o));
}

Json P(Session& s, JsonObject fields) {
  fields["project"] = s.project;
  return Json(std::move(fields));
}

Json obj(std::initializer_list<std::pair<std::string, Json>> pairs) {
  JsonObject o;
  for (const auto& [k, v] : pairs) o.emplace(k, v);  // emplace keeps the first of a repeated key
  return Json(std::move(o));
}

// Text counts by its leading number, so "12abc" gives 12; text without one, or out of double's
// range, gives the fallback.
double jnum(const Json* value, double fallback) {
  if (!value) return fallback;
  if (value->is_number()) return value->as_number();
  if (!value->is_string()) return fallback;
  try {
    return std::stod(value->as_string());
  } catch (...) {
    return fallback;
  }
}

// n counts bytes, without the added ellipsis. The cut steps back to the start of a UTF-8
// character: "aé" (3 bytes) with n = 2 would split the é, so k drops to 1 and the result is "a…".
std::string clip(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t k = n;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return s.substr(0, k) + "\xE2\x80\xA6";
}

std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return trim(out);
}

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string fmt_bytes(double n) {
  char buf[64];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  } else if (n < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", n / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", n / 1048576);
  }
  return buf;
}

// Casting NaN or an out-of-range double is undefined, so those are settled first. The upper test
// is >= because the int64 maximum itself rounds up to 2^63 as a double.
int64_t to_int64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Takes no lock, so callers hold s.mu. save_locked builds the run file on this and load_session
// reads it by the same keys: a renamed key would lose its value in saved sessions.
Json meta_json(const Session& s) {
  JsonObject o;
  o["id"] = s.id;
  o["project"] = s.project;
  o["base"] = s.base;
  o["title"] = s.title;
  o["mode"] = s.mode;
  o["model"] = s.model;
  o["status"] = s.status;
  o["isolated"] = s.isolated;
  o["git"] = s.git;
  o["merged"] = s.merged;
  o["discarded"] = s.discarded;
  o["created"] = static_cast<double>(s.created);
  o["updated"] = static_cast<double>(s.updated);
  o["steps"] = s.steps;
  o["tools"] = s.tools;
  o["files"] = s.files;
  o["ms"] = static_cast<double>(s.ms);
  o["last_model"] = s.last_model;
  o["review"] = s.review;
  o["checkpoint"] = s.checkpoint;
  o["waiting"] = s.waiting;
  o["queued"] = static_cast<double>(s.queue.size());
  return Json(std::move(o));
}

Json session_view(Session& s, int64_t after, size_t limit) {
  std::lock_guard<std::mutex> lock(s.mu);
  Json v = meta_json(s);
  JsonArray window;
  for (const Json& e : s.events) {
    if (window.size() >= limit) break;
    if (to_int64(jnum(e.get("seq"), 0)) > after) window.push_back(e);
  }
  v["events"] = std::move(window);
  v["live"] = s.live;
  v["running"] = s.running;
  v["waiting_kind"] = s.waiting_kind;
  // The newest number given out, not the last in the window: with events 1 to 10, after = 4 and
  // limit = 3 the window holds 5 to 7 while seq is 10.
  v["seq"] = static_cast<double>(s.next_seq - 1);
  v["todos"] = JsonArray(s.todos.begin(), s.todos.end());
  return v;
}

}  // namespace eng
