// Questions to the user and the two project reads the engine makes through
// the server's own file routes, so it sees the project exactly as the file
// API shows it, with its path checks and limits.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "server/base/base.h"
#include "server/engine/turns.h"

namespace eng {

namespace {

// File routes answer from local disk; the limits only end a call whose worker
// never answers, so the run thread cannot hang on it.
constexpr int kTreeLimitMs = 120000;
constexpr int kReadLimitMs = 120000;
constexpr std::chrono::milliseconds kLongestWait{7LL * 24 * 3600 * 1000};

// A size is a number, or a string of digits; anything else (a sign, an
// exponent, words) counts as 0, and so does a size that is not a finite
// count of bytes.
double size_of(const Json* v) {
  double n = 0;
  if (v && v->is_number()) {
    n = v->as_number();
  } else if (v && v->is_string()) {
    const std::string& t = v->as_string();
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) n = std::strtod(t.c_str(), nullptr);
  }
  return std::isfinite(n) && n > 0 ? n : 0;
}

std::vector<TreeFile> files_of(const Json* files) {
  std::vector<TreeFile> out;
  if (!files || !files->is_array()) return out;
  out.reserve(files->as_array().size());
  for (const Json& f : files->as_array()) out.push_back({get_string(f, "path"), size_of(f.get("size"))});
  return out;
}

}  // namespace

Waited wait_answer_for(Session& s, const std::string& qid, const std::string& kind, std::chrono::milliseconds limit) {
  Waited w;
  std::unique_lock<std::mutex> lock(s.mu);
  s.waiting = qid;
  s.waiting_kind = kind;
  s.answer.reset();
  s.status = "waiting";
  s.cv.notify_all();
  // A limit past a week is a week: the deadline must not overflow the clock.
  const auto deadline = std::chrono::steady_clock::now() + std::min(limit, kLongestWait);
  // The flag is tested under mu and the stop route sets it under mu before
  // it wakes cv, so no stop and no answer can fall between test and wait.
  while (!s.stop.load() && !s.answer) {
    if (s.cv.wait_until(lock, deadline) == std::cv_status::timeout && !s.stop.load() && !s.answer) {
      w.timed_out = true;
      break;
    }
  }
  s.waiting.clear();
  s.waiting_kind.clear();
  s.status = "running";
  s.cv.notify_all();
  if (!s.stop.load() && !w.timed_out && s.answer) w.answer = *s.answer;
  return w;
}

std::optional<std::string> wait_answer(Session& s, const std::string& qid, const std::string& kind) {
  return wait_answer_for(s, qid, kind, kAnswerWait).answer;
}

std::vector<TreeFile> tree(Session& s) {
  CallResult r = call("/api/fs/tree", P(s, {}), nullptr, nullptr, kTreeLimitMs);
  return files_of(r.json.get("files"));
}

std::optional<std::vector<TreeFile>> tree_checked(Session& s, std::string& error) {
  CallResult r = call("/api/fs/tree", P(s, {}), nullptr, nullptr, kTreeLimitMs);
  const Json* files = r.json.get("files");
  if (r.status < 200 || r.status > 299 || !files || !files->is_array()) {
    error = r.error();
    return std::nullopt;
  }
  return files_of(files);
}

std::optional<std::string> read_text(Session& s, const std::string& path, bool* binary) {
  JsonObject f;
  f["path"] = path;
  CallResult r = call("/api/fs/read", P(s, std::move(f)), nullptr, nullptr, kReadLimitMs);
  if (r.status < 200 || r.status > 299) return std::nullopt;
  if (const Json* b = r.json.get("binary"); b && b->is_bool() && b->as_bool()) {
    if (binary) *binary = true;
    return std::nullopt;
  }
  // A 2xx reply that is not JSON came from a broken route, not from a file.
  if (!r.json.is_object()) return std::nullopt;
  return get_string(r.json, "content");
}

}  // namespace eng
