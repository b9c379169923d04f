// The tools that deal with the person behind the run rather than the code:
// a question and its answer, a fact kept in the project's memory file, a file
// pointed out to the user, and the run's visible to-do list.
#include <time.h>

#include <stdexcept>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/engine/turns.h"

namespace eng {

std::chrono::milliseconds g_question_wait = kAnswerWait;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

constexpr size_t kMaxOptions = 6;
constexpr size_t kMaxTodos = 30;
constexpr size_t kFactMax = 300;
const char* const kMemoryFile = ".workspace/memory.md";
const char* const kMemoryStart =
    "# Project memory\n\nArchitecture decisions, conventions and preferences for this project. The AI team reads "
    "this before every task and adds lines it learns.\n";

ToolOut ask_user(Session& s, const Call& call) {
  const std::string question = need(call, "question");
  JsonArray options;
  auto o = call.find("options");
  if (o != call.end() && o->second.is_array()) {
    for (const Json& v : o->second.as_array()) {
      if (options.size() >= kMaxOptions) break;
      options.push_back(v.is_string() ? v : Json(dump_json(v)));
    }
  }
  ToolOut r;
  if (!s.interactive) {
    r.text =
        "The user is not available to answer (non-interactive run). Choose the most sensible option yourself, "
        "continue, and mention the choice in the report.";
    return r;
  }
  const std::string id = random_hex(6);
  JsonObject ev;
  ev["type"] = "question";
  ev["id"] = id;
  ev["question"] = question;
  ev["options"] = std::move(options);
  push(s, std::move(ev));
  save(s);
  Waited w = wait_answer_for(s, id, "question", g_question_wait);
  if (w.timed_out) {
    // Nobody is there: the run goes on as a run nobody watches would, rather
    // than holding its agent slot for ever or ending as if stopped.
    note(s, "No answer came in time; the agent goes on without it.");
    r.text =
        "The user did not answer in time. Choose the most sensible option yourself, continue, and mention the "
        "choice in the report.";
    return r;
  }
  if (!w.answer) throw Stopped{};
  const std::string& answer = *w.answer;
  JsonObject done;
  done["type"] = "answered";
  done["id"] = id;
  done["answer"] = answer;
  push(s, std::move(done));
  r.text = "The user answered: " + answer;
  return r;
}

ToolOut remember(Session& s, const Call& call) {
  std::string fact = one_line(need(call, "fact"));
  if (fact.size() > kFactMax) {
    // Whole characters only: the file stays valid UTF-8.
    size_t n = kFactMax;
    while (n > 0 && (static_cast<unsigned char>(fact[n]) & 0xC0) == 0x80) --n;
    fact.resize(n);
  }
  bool binary = false;
  auto old = read_text(s, kMemoryFile, &binary);
  // A memory file the file API calls binary (a zero byte, or past its size
  // limit) is still the user's memory: starting it afresh would erase it.
  if (binary) fail(std::string(kMemoryFile) + " is a binary file.");
  std::string text = old.value_or(kMemoryStart);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text += "\n- " + fact + " (" + today_iso() + ")\n";
  must_write(s, kMemoryFile, text);
  ToolOut r;
  r.extra["fact"] = fact;
  r.text = "saved to project memory: " + fact;
  return r;
}

ToolOut present(Session& s, const Call& call) {
  const std::string path = need_path(call);
  CallResult res = eng::call("/api/fs/read", P(s, {{"path", path}}));
  if (res.status < 200 || res.status > 299) fail(path + " does not exist.");
  ToolOut r;
  r.extra["path"] = path;
  r.text = "shown to the user: " + path;
  return r;
}

ToolOut todo(Session& s, const Call& call) {
  JsonArray items = todo_items(call);
  if (items.empty()) fail("todo needs \"items\": [{\"text\":\"...\",\"status\":\"todo|doing|done\"}].");
  size_t done = 0;
  for (const Json& item : items)
    if (get_string(item, "status") == "done") ++done;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.todos = items;
  }
  JsonObject ev;
  ev["type"] = "todo";
  ev["items"] = JsonArray(items.begin(), items.end());
  push(s, std::move(ev));
  ToolOut r;
  r.text = "To-do list updated (" + std::to_string(done) + "/" + std::to_string(items.size()) + " done).";
  return r;
}

Json todo_item(const std::string& text, const std::string& status) {
  JsonObject o;
  o["text"] = text;
  o["status"] = status;
  return Json(std::move(o));
}

}  // namespace

ToolOut talk_tool(Session& s, const std::string& name, const Call& call) {
  if (name == "ask_user") return ask_user(s, call);
  if (name == "remember") return remember(s, call);
  if (name == "present") return present(s, call);
  return todo(s, call);
}

std::string today_iso() {
  time_t now = time(nullptr);
  struct tm tm_utc;
  gmtime_r(&now, &tm_utc);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm_utc);
  return buf;
}

std::string todo_status(const std::string& word) {
  const std::string w = lower(word);
  if (w == "done" || w == "complete" || w == "completed") return "done";
  if (w == "doing" || w == "active" || w == "in_progress") return "doing";
  return "todo";
}

JsonArray todo_items(const Call& call) {
  const Json* value = nullptr;
  for (const char* key : {"items", "todos", "list"}) {
    auto it = call.find(key);
    if (it != call.end()) {
      value = &it->second;
      break;
    }
  }
  JsonArray items;
  std::vector<std::string> lines;
  if (value && value->is_string()) {
    const std::string& t = value->as_string();
    size_t start = 0;
    while (start <= t.size()) {
      size_t lf = t.find('\n', start);
      std::string line = t.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
      if (!trim(line).empty()) lines.push_back(line);
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  } else if (value && value->is_array()) {
    for (const Json& e : value->as_array()) {
      if (items.size() >= kMaxTodos) break;
      if (e.is_string()) {
        lines.push_back(e.as_string());
      } else if (e.is_object()) {
        const Call& member = e.as_object();
        std::string text = first_of(member, {"text", "content", "task", "title"});
        if (text.empty()) continue;
        items.push_back(todo_item(text, todo_status(raw_field(member, "status"))));
      }
    }
  }
  static const std::string kMarks = "-*0123456789. []xX";
  for (const std::string& line : lines) {
    if (items.size() >= kMaxTodos) break;
    const bool checked = lower(line).find("[x]") != std::string::npos;
    size_t at = line.find_first_not_of(kMarks);
    if (at == std::string::npos) continue;
    std::string text = trim(line.substr(at));
    if (text.empty()) continue;
    items.push_back(todo_item(text, checked ? "done" : "todo"));
  }
  return items;
}

std::optional<std::string> wait_for_answer(Session& s, const std::string& id, const std::string& kind) {
  std::unique_lock<std::mutex> lock(s.mu);
  s.waiting = id;
  s.waiting_kind = kind;
  s.answer.reset();
  s.status = "waiting";
  s.cv.notify_all();
  while (!s.stop && !s.answer) s.cv.wait(lock);
  s.waiting.clear();
  s.waiting_kind.clear();
  s.status = "running";
  s.cv.notify_all();
  if (!s.stop && s.answer) return s.answer;
  return std::nullopt;
}

}  // namespace eng
