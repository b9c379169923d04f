// The turn loop of one job: per step it builds the model's window of the
// conversation, asks up to four candidate models in turn for one reply,
// records it, runs its tool calls through the guards and the executor, and
// hands the outcome to the completion rules, until they accept a report, the
// steps run out, the user stops the run or no model can answer.
#include <chrono>
#include <memory>
#include <stdexcept>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/engine/turns.h"
#include "server/ext/ext.h"
#include "server/ide/search.h"
#include "server/llm/llm.h"

namespace eng {

namespace {

constexpr size_t kMaxCandidates = 4;
constexpr size_t kMaxCallsPerReply = 6;
constexpr size_t kRecentPairs = 12;
constexpr size_t kFirstMax = 22000;
constexpr size_t kSummaryMax = 9000;
constexpr size_t kMessageMax = 20000;
constexpr size_t kSummaryProse = 220;
constexpr size_t kSummaryResults = 260;
constexpr size_t kCommandShown = 4000;
constexpr size_t kSummaryShown = 300;
constexpr size_t kOutShown = 4000;
constexpr const char* kSixNote = "(Only the first 6 tool calls ran; send the rest in the next reply.)";

// Only the first 200 bytes are ever searched, so the pattern's cost is bounded.
const EcmaRegex& reasoning_rx() {
  static const EcmaRegex rx = ecma_compiled(R"RX(^\s*(we (need|should|must|might|have to|can|could|will need|'ll need)\b|the user (wants|asks|is asking|said|requested)\b|i need to (figure|think|check whether)\b|let me think\b|ok(ay)?,? so\b|hmm\b|thinking:))RX", true);
  return rx;
}

void check_stop(Session& s) {
  if (s.stop.load() || project_gone(s)) throw Stopped{};
}

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// The stored form of a reply whose calls came as markup: the prose and the
// calls in a fenced block, so later turns learn the fenced form.
std::string stored_reply(const std::string& text, const Parsed& p) {
  if (!p.had_markup || p.calls.empty()) return text;
  std::string out = p.text + "\n```tool\n";
  for (const Call& c : p.calls) {
    if (sfield(c, "tool") == "_bad") continue;
    out += dump_json(Json(c)) + "\n";
  }
  return out + "```";
}

void drop_repeats(std::vector<Call>& calls) {
  std::vector<Call> kept;
  std::vector<std::string> seen;
  for (Call& c : calls) {
    Call bare = c;
    bare.erase("id");
    std::string key = dump_json(Json(std::move(bare)));
    bool dup = false;
    for (const std::string& k : seen) dup = dup || k == key;
    if (dup) continue;
    seen.push_back(std::move(key));
    kept.push_back(std::move(c));
  }
  calls = std::move(kept);
}

}  // namespace

bool looks_like_reasoning(const std::string& text) {
  thread_local std::unique_ptr<RxMatcher> m;
  if (!m) m = std::make_unique<RxMatcher>();
  return m->search(reasoning_rx(), std::string_view(text).substr(0, 200)) == RxResult::Match;
}

std::vector<std::pair<std::string, std::string>> turn_messages(
    const std::vector<std::pair<std::string, std::string>>& convo) {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t n = convo.size();
  if (n == 0) return out;
  size_t start = n >= kRecentPairs + 2 ? n - kRecentPairs : 1;
  if (start < n && convo[start].first != "assistant") start = std::min(start + 1, n - 1);
  std::string first = convo[0].second;
  if (start >= 2) {
    std::string lines;
    for (size_t i = 1; i < start; ++i) {
      const auto& [role, content] = convo[i];
      if (role == "assistant") {
        Parsed q = parse_reply(content);
        std::string calls;
        for (const Call& c : q.calls) calls += (calls.empty() ? "" : "; ") + call_short(c);
        lines += "- You: " + clip(one_line(q.text), kSummaryProse) +
                 (calls.empty() ? "" : " \xE2\x86\x92 " + calls) + "\n";
      } else {
        std::string c = content.rfind("TOOL RESULTS:", 0) == 0 ? content.substr(13) : content;
        lines += "  Results: " + clip(one_line(c), kSummaryResults) + "\n";
      }
    }
    first += "\n\nEARLIER STEPS IN THIS JOB (summary; the files on disk are the source of truth):\n" +
             clip(lines, kSummaryMax);
  }
  out.emplace_back("user", clip(first, kFirstMax));
  for (size_t i = start; i < n; ++i) {
    std::string content = clip(convo[i].second, kMessageMax);
    if (out.back().first == convo[i].first) {
      out.back().second += "\n\n" + content;
    } else {
      out.emplace_back(convo[i].first, std::move(content));
    }
  }
  return out;
}

GuardHooks tool_guard_hooks() {
  GuardHooks h;
  h.is_mutating = [](const Call& call) { return is_mutating(call); };
  h.risky_reason = [](const std::string& command) { return risky_command(command); };
  h.money_tool = [](const std::string& name) { return mcp_money_tool(name); };
  h.custom_command = [](const Call& call) -> std::optional<std::string> {
    if (auto t = find_custom(t_custom_project, sfield(call, "tool"))) return custom_command(*t, call);
    return std::nullopt;
  };
  h.edit_preview = [](const std::string& a, const std::string& b) { return edit_preview(a, b); };
  return h;
}

bool loop(Session& s, int max_steps, std::string& report, bool& changed) {
  changed = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.failing_check.clear();
    s.changes_ok = 0;
    s.changes_failed = 0;
    s.ended_with_failures = false;
  }
  if (max_steps <= 0) return false;
  RunBook book;
  const GuardHooks hooks = tool_guard_hooks();
  std::string last_error;
  for (int step = 0; step < max_steps; ++step) {
    check_stop(s);
    std::string model;
    int pref;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      model = s.model;
      pref = s.pref;
    }
    const std::vector<Route> routes = candidates(model);
    const int n = static_cast<int>(routes.size());
    std::vector<std::string> ids;
    if (routes.empty()) ids.push_back("auto");
    for (int i = 0; i < n && ids.size() < kMaxCandidates; ++i) ids.push_back(routes[((pref + i) % n + n) % n].id);

    TurnResult turn;
    bool accepted = false;
    for (size_t k = 0; k < ids.size() && !accepted; ++k) {
      check_stop(s);
      std::vector<std::pair<std::string, std::string>> messages;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        messages = turn_messages(s.convo);
      }
      turn = model_turn(messages, ids[k], true, 8000, &s.stop, live_preview(s));
      check_stop(s);
      const size_t len = trim(turn.text).size();
      if (len >= 3 && (turn.finished || turn.text.size() > 40)) {
        accepted = true;
        if (k > 0 && n > 0) {
          std::lock_guard<std::mutex> lock(s.mu);
          s.pref = ((s.pref + static_cast<int>(k)) % n + n) % n;
        }
      } else {
        last_error = turn.error.empty() ? "empty answer" : turn.error;
      }
    }
    clear_live(s);
    if (!accepted) throw std::runtime_error("No model could answer (" + last_error + ").");

    Parsed p = parse_reply(turn.text);
    drop_repeats(p.calls);
    if (!p.calls.empty() && looks_like_reasoning(p.text)) p.text.clear();
    int steps_now;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.steps += 1;
      steps_now = s.steps;
      if (!turn.model.empty()) s.last_model = turn.model;
    }
    if (!p.text.empty()) {
      JsonObject say;
      say["type"] = "say";
      say["text"] = p.text;
      say["model"] = turn.model;
      say["step"] = steps_now;
      say["final"] = p.calls.empty() && p.done.has_value();
      push(s, std::move(say));
    }
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.convo.emplace_back("assistant", stored_reply(turn.text, p));
    }

    const int remaining = max_steps - step - 1;
    StepEnd end;
    if (!p.calls.empty()) {
      begin_calls(book);
      std::string results;
      size_t handled = 0;
      for (Call& call : p.calls) {
        if (handled == kMaxCallsPerReply || s.stop.load()) break;
        // Tested before every call: the project name may by now be another
        // project's, made after this one was deleted or renamed.
        if (project_gone(s)) throw Stopped{};
        const std::string tool = sfield(call, "tool");
        {
          std::lock_guard<std::mutex> lock(s.mu);
          t_custom_project = s.project;
        }
        const std::string id = random_hex(5);
        const std::string label = call_short(call);
        JsonObject ev;
        ev["type"] = "tool";
        ev["id"] = id;
        ev["tool"] = tool;
        ev["label"] = label;
        if (tool == "bash" || tool == "start_server") ev["command"] = clip(sfield(call, "command"), kCommandShown);
        push(s, std::move(ev));
        const auto t0 = std::chrono::steady_clock::now();

        ToolOut out;
        CallRecord rec;
        auto stopped = [&] {
          JsonObject done;
          done["type"] = "tool_done";
          done["id"] = id;
          done["tool"] = tool;
          done["label"] = label;
          done["ok"] = false;
          done["summary"] = "Stopped";
          push(s, std::move(done));
          {
            std::lock_guard<std::mutex> lock(s.mu);
            s.tools += 1;
          }
          throw Stopped{};
        };
        GuardVerdict v = guard_call(s, call, id, hooks);
        if (v.kind == GuardVerdict::Stopped) stopped();
        if (v.kind == GuardVerdict::Refused) {
          rec.ok = false;
          rec.blocked = true;
          rec.err = v.refusal;
          rec.text = v.refusal;
        } else {
          try {
            out = exec_tool(s, call);
            rec.ok = out.ok;
            rec.text = out.text;
          } catch (const Stopped&) {
            stopped();
          } catch (const std::exception& e) {
            rec.ok = false;
            rec.err = e.what();
            rec.text = "ERROR: " + rec.err;
          }
        }
        {
          std::lock_guard<std::mutex> lock(s.mu);
          s.tools += 1;
        }
        book_call(s, book, call, label, rec, n);
        JsonObject done;
        done["type"] = "tool_done";
        done["id"] = id;
        done["tool"] = tool;
        done["label"] = label;
        done["ok"] = rec.ok;
        std::string summary = rec.ok ? rec.text.substr(0, rec.text.find('\n')) : rec.err;
        done["summary"] = clip(summary, kSummaryShown);
        done["out"] = clip(out.out, kOutShown);
        done["ms"] = ms_since(t0);
        done["blocked"] = rec.blocked;
        for (auto& [key, value] : out.extra) done[key] = value;
        push(s, std::move(done));
        handled += 1;
        results += "### [" + std::to_string(handled) + "] " + label + "\n" + rec.text + "\n\n";
      }
      if (p.calls.size() > kMaxCallsPerReply) results += kSixNote;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        s.convo.emplace_back("user", "TOOL RESULTS:\n" + trim(results));
        save_locked(s);
      }
      end = rules_with_calls(s, book, p, remaining, n, report);
    } else {
      end = rules_without_calls(s, book, p, remaining, n, report);
    }
    changed = book.changed;
    if (end == StepEnd::Finish) return true;
  }
  return false;
}

}  // namespace eng
