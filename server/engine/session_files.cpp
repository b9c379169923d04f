// Run files: one JSON file per session in the engine folder, written whole
// and read back on demand; and the start manifest of an isolated copy.
#include <cmath>
#include <cstdio>
#include <string>

#include "server/base/base.h"
#include "server/engine/engine.h"

namespace eng {

namespace {

constexpr size_t kSavedEvents = 3000;
// A run file holds at most 3000 events of bounded size and the conversation;
// anything far larger was not written by this engine.
constexpr size_t kMaxRunFile = 256u << 20;
constexpr size_t kMaxManifest = 64u << 20;

std::string text_or(const JsonObject& o, const char* key, const std::string& fallback) {
  auto it = o.find(key);
  return it != o.end() && it->second.is_string() ? it->second.as_string() : fallback;
}

bool bool_or(const JsonObject& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->second.is_bool() ? it->second.as_bool() : fallback;
}

// The largest whole number a run file keeps exactly: the writer prints
// numbers as doubles, so every time and event number this engine writes lies
// below it.
constexpr int64_t kMaxWritten = int64_t{1} << 53;
// Steps, tool calls, changed files and the route index grow by one (or a few)
// at a time; no session comes near this, and far beyond it `steps += 1` or
// `pref + i` would leave the int range.
constexpr int kMaxCount = 1000000000;

// A number this engine never writes (a negative time, a sequence number past
// 2^53, a count of 1e10) marks a damaged member, read as a missing one: the
// next event, step or rotation must not overflow on it.
int64_t time_or(const JsonObject& o, const char* key, int64_t fallback, int64_t lowest = 0) {
  auto it = o.find(key);
  if (it == o.end() || !(it->second.is_number() || it->second.is_string())) return fallback;
  const double v = std::trunc(jnum(&it->second, static_cast<double>(fallback)));
  if (!(v >= static_cast<double>(lowest) && v <= static_cast<double>(kMaxWritten))) return fallback;
  return static_cast<int64_t>(v);
}

// A 32-bit field, cut toward zero to the int range.
int int_or(const JsonObject& o, const char* key, int fallback) {
  auto it = o.find(key);
  if (it == o.end() || !it->second.is_number()) return fallback;
  double v = it->second.as_number();
  if (!(v == v)) return fallback;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// A counter: what int_or reads, when it lies in 0..kMaxCount.
int count_or(const JsonObject& o, const char* key, int fallback) {
  const int v = int_or(o, key, fallback);
  return v >= 0 && v <= kMaxCount ? v : fallback;
}

}  // namespace

std::string engine_dir() { return data_path(".zolva_engine"); }
std::string session_file(const std::string& id) { return engine_dir() + "/runs/" + id + ".json"; }
std::string manifest_file(const std::string& id) { return engine_dir() + "/runs/" + id + ".manifest.json"; }

bool save_locked(Session& s) {
  s.updated = now_ms();
  Json o = meta_json(s);
  o["max_steps"] = s.max_steps;
  o["pref"] = s.pref;
  o["interactive"] = s.interactive;
  o["merge_checkpoint"] = s.merge_checkpoint;
  o["next_seq"] = static_cast<double>(s.next_seq);
  JsonArray convo;
  convo.reserve(s.convo.size());
  for (const auto& [role, content] : s.convo) {
    JsonObject m;
    m["content"] = content;
    m["role"] = role;
    convo.emplace_back(std::move(m));
  }
  o["convo"] = std::move(convo);
  size_t from = s.events.size() > kSavedEvents ? s.events.size() - kSavedEvents : 0;
  o["events"] = JsonArray(s.events.begin() + static_cast<std::ptrdiff_t>(from), s.events.end());
  o["todos"] = JsonArray(s.todos.begin(), s.todos.end());
  if (write_file_private(session_file(s.id), dump_json(o))) {
    s.save_failed = false;
    return true;
  }
  // The old file stays; the user is told once, not on every step.
  std::fprintf(stderr, "[engine] could not save session %s\n", s.id.c_str());
  if (!s.save_failed) {
    s.save_failed = true;
    JsonObject n;
    n["type"] = "note";
    n["text"] = "Could not save this session to disk.";
    push_locked(s, std::move(n));
  }
  return false;
}

bool save(Session& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  return save_locked(s);
}

SessionPtr load_session(const std::string& id) {
  auto text = read_small(session_file(id), kMaxRunFile);
  if (!text) return nullptr;
  auto parsed = try_parse_json(*text);
  if (!parsed || !parsed->is_object()) return nullptr;
  const JsonObject& o = parsed->as_object();
  auto s = std::make_shared<Session>();
  s->id = id;
  s->project = text_or(o, "project", "");
  s->base = text_or(o, "base", "");
  s->checkpoint = text_or(o, "checkpoint", "");
  s->merge_checkpoint = text_or(o, "merge_checkpoint", "");
  s->last_model = text_or(o, "last_model", "");
  s->title = text_or(o, "title", "Session");
  s->mode = text_or(o, "mode", "auto");
  s->model = text_or(o, "model", "auto");
  s->status = text_or(o, "status", "idle");
  s->isolated = bool_or(o, "isolated", false);
  s->git = bool_or(o, "git", false);
  s->review = bool_or(o, "review", false);
  s->merged = bool_or(o, "merged", false);
  s->discarded = bool_or(o, "discarded", false);
  s->interactive = bool_or(o, "interactive", true);
  s->created = time_or(o, "created", 0);
  s->updated = time_or(o, "updated", 0);
  s->ms = time_or(o, "ms", 0);
  s->next_seq = time_or(o, "next_seq", 1, 1);
  s->steps = count_or(o, "steps", 0);
  s->tools = count_or(o, "tools", 0);
  s->files = count_or(o, "files", 0);
  s->pref = count_or(o, "pref", 0);
  s->max_steps = int_or(o, "max_steps", 40);
  if (auto it = o.find("convo"); it != o.end() && it->second.is_array()) {
    for (const Json& m : it->second.as_array())
      s->convo.emplace_back(get_string(m, "role"), get_string(m, "content"));
  }
  if (auto it = o.find("events"); it != o.end() && it->second.is_array()) s->events = it->second.as_array();
  if (auto it = o.find("todos"); it != o.end() && it->second.is_array()) s->todos = it->second.as_array();
  if (s->status == "queued" || s->status == "running" || s->status == "waiting") s->status = "interrupted";
  return s;
}

bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

SessionPtr get_session(const std::string& id) {
  if (!valid_session_id(id)) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_sessions.find(id);
  if (it != g_sessions.end()) return it->second;
  SessionPtr s = load_session(id);
  if (s) g_sessions[id] = s;
  return s;
}

std::map<std::string, std::string> load_manifest(const std::string& id) {
  std::map<std::string, std::string> m;
  auto text = read_small(manifest_file(id), kMaxManifest);
  if (!text) return m;
  auto parsed = try_parse_json(*text);
  if (!parsed || !parsed->is_object()) return m;
  for (const auto& [k, v] : parsed->as_object()) m[k] = v.is_string() ? v.as_string() : "";
  return m;
}

}  // namespace eng
