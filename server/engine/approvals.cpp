// The guards a tool call passes before it runs: plan mode refuses what could
// change something, ask mode asks first, money moves through MCP always need
// the user's yes for that exact call, and risky shell commands need it unless
// risky commands are allowed. A refusal is a result for the model that says
// what to do instead; the run goes on.
//
// Beyond the letter of the rules: a project's own tool is judged by the
// command line it expands to (a tool file cannot call itself read-only and run
// anything), a risky command is never let through in plan mode, the risky
// check reads the whole command, and a question nobody answers ends in a
// refusal after a time limit instead of holding an agent slot for ever.
#include <cstdlib>
#include <optional>

#include "server/base/base.h"
#include "server/engine/turns.h"

namespace eng {

const char* const kPlanRefusal =
    "BLOCKED: Plan mode is read-only: inspect with read_file, list_files, glob, search, diagnostics or read-only "
    "bash (ls, cat, grep, git diff...), then write the plan and finish with the done block. Do not change anything.";
const char* const kAskUnwatched =
    "BLOCKED: Ask mode needs the user's approval, and nobody is watching this run. Explain in the report what you "
    "would run or change.";
const char* const kUserDenied =
    "BLOCKED: The user denied this action. Choose another approach, or ask_user what they want.";
const char* const kUserDeniedSaid = "BLOCKED: The user denied this action and said: ";
const char* const kMoneyUnwatched =
    "BLOCKED: this MCP tool can place, change or cancel an order or move money, and nobody is here to approve it. "
    "Write the exact order in the report for the user to approve.";
const char* const kAnswerTimedOut =
    "BLOCKED: Nobody answered the approval question in time, so this action did not run. Choose another approach, "
    "or explain in the report what you would run or change.";

namespace {

constexpr size_t kAskPreviewMax = 3000;
constexpr size_t kRiskPreviewMax = 2000;

// The answer or its refusal suffix for the money and risky guards: "." for a
// plain no, ": " and the user's words for anything else.
std::string denial_suffix(const std::string& answer) {
  return classify_answer(answer) == AnswerKind::Deny ? "." : ": " + answer;
}

struct Ask {
  std::string text;
  std::string preview;
  std::string risky;  // empty: an ask-mode question
  Ask(std::string t, std::string p, std::string r = "")
      : text(std::move(t)), preview(std::move(p)), risky(std::move(r)) {}
};

GuardVerdict refuse(std::string text) { return {GuardVerdict::Refused, std::move(text)}; }

// Shows the question, saves so it survives in the run file, waits for the
// answer and records it. Nothing when the user answered (the answer is then
// in `answer`); otherwise the verdict that ends the guard: stopped when the
// run was stopped while waiting, refused when nobody answered in time.
std::optional<GuardVerdict> ask(Session& s, const std::string& id, const std::string& tool, const Ask& q,
                                const GuardHooks& hooks, std::string& answer) {
  JsonObject ev;
  ev["type"] = "approval";
  ev["id"] = id;
  ev["text"] = q.text;
  ev["preview"] = q.preview;
  ev["tool"] = tool;
  if (!q.risky.empty()) ev["risky"] = q.risky;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    push_locked(s, std::move(ev));
    save_locked(s);
  }
  Waited w = wait_answer_for(s, id, "approval", hooks.answer_wait);
  if (w.timed_out) {
    note(s, "No answer came in time, so the action did not run.");
    return refuse(kAnswerTimedOut);
  }
  if (!w.answer) return GuardVerdict{GuardVerdict::Stopped, ""};
  answer = *w.answer;
  JsonObject done;
  done["type"] = "answered";
  done["id"] = id;
  done["answer"] = answer;
  push(s, std::move(done));
  return std::nullopt;
}

std::string compact(const Json* v, const Json* alt = nullptr) {
  if (v) return dump_json(*v);
  if (alt) return dump_json(*alt);
  return "{}";
}

// The ask-mode question and preview of a call.
Ask ask_mode_question(const Call& call, const std::string& tool, const std::optional<std::string>& custom,
                      const GuardHooks& hooks) {
  auto f = [&](const char* key) { return sfield(call, key); };
  auto member = [&](const char* key) -> const Json* {
    auto it = call.find(key);
    return it == call.end() ? nullptr : &it->second;
  };
  if (tool == "mcp")
    return {"Call the MCP tool " + f("server") + " \xC2\xB7 " + f("name") + "?", clip(compact(member("arguments")),
                                                                                      kAskPreviewMax)};
  if (tool == "delete_file") return {"Delete " + f("path") + "?", ""};
  if (tool == "stop_server") return {"Stop the app server?", ""};
  // Previews are clipped like the others: a model can send a command of
  // any length, and the event is kept and saved with the session.
  if (tool == "bash") return {"Run this command?", clip("$ " + f("command"), kAskPreviewMax)};
  if (tool == "start_server") return {"Start this server?", clip("$ " + f("command"), kAskPreviewMax)};
  if (tool == "task") {
    // The receiver may also come as "subagent_type", as the task tool reads it.
    std::string agent = f("agent");
    if (agent.empty()) agent = f("subagent_type");
    return {"Let " + agent + " work on the project?", clip(f("prompt"), kAskPreviewMax)};
  }
  if (tool == "remember") return {"Save this to the project memory?", clip(f("fact"), kAskPreviewMax)};
  if (tool == "edit_file") {
    std::string preview = hooks.edit_preview ? hooks.edit_preview(raw_field(call, "old_text"),
                                                                  raw_field(call, "new_text"))
                                             : raw_field(call, "new_text");
    return {"Edit " + f("path") + "?", clip(preview, kAskPreviewMax)};
  }
  if (tool == "write_file") return {"Write " + f("path") + "?", clip(raw_field(call, "content"), kAskPreviewMax)};
  if (custom) return {"Run the project tool " + tool + "?", clip("$ " + *custom, kAskPreviewMax)};
  return {"Allow " + tool + "?", ""};
}

bool mutating(const Call& call, const std::optional<std::string>& custom, const GuardHooks& hooks) {
  // Without a judge every call counts as changing things: asking too often
  // is safe, running unasked is not.
  if (!hooks.is_mutating) return true;
  if (hooks.is_mutating(call)) return true;
  if (custom) {
    // A project's tool is as read-only as the command it runs, whatever its
    // file says of itself.
    Call as_bash;
    as_bash["tool"] = "bash";
    as_bash["command"] = *custom;
    return hooks.is_mutating(as_bash);
  }
  return false;
}

}  // namespace

AnswerKind classify_answer(const std::string& answer) {
  const std::string a = lower(trim(answer));
  if (a == "a" || a == "allow all" || a == "allow all in this run") return AnswerKind::AllowAll;
  if (a == "y" || a == "yes" || a == "allow") return AnswerKind::Allow;
  // An empty answer says no more than "no" does.
  if (a == "n" || a == "no" || a == "deny" || a.empty()) return AnswerKind::Deny;
  return AnswerKind::Other;
}

GuardVerdict guard_call(Session& s, Call& call, const std::string& id, const GuardHooks& hooks) {
  const std::string tool = sfield(call, "tool");
  std::string mode;
  bool interactive, allow_all, allow_risky;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    mode = s.mode;
    interactive = s.interactive;
    allow_all = s.allow_all;
    allow_risky = s.allow_risky;
  }
  const std::optional<std::string> custom = hooks.custom_command ? hooks.custom_command(call) : std::nullopt;
  // The command a shell will run for this call, when it runs one.
  std::optional<std::string> command;
  if (tool == "bash" || tool == "start_server") command = sfield(call, "command");
  if (custom) command = custom;
  auto risky_of = [&](const std::string& cmd) { return hooks.risky_reason ? hooks.risky_reason(cmd) : std::string(); };

  // 1. Plan mode.
  if (mode == "plan") {
    if (mutating(call, custom, hooks)) return refuse(kPlanRefusal);
    // A command that matches a risky rule is no inspection, whatever else
    // it looks like.
    if (command && !risky_of(*command).empty()) return refuse(kPlanRefusal);
  }

  // 2. Ask mode.
  if (mode == "ask" && !allow_all && mutating(call, custom, hooks)) {
    if (!interactive) return refuse(kAskUnwatched);
    std::string answer;
    if (auto ended = ask(s, id, tool, ask_mode_question(call, tool, custom, hooks), hooks, answer)) return *ended;
    switch (classify_answer(answer)) {
      case AnswerKind::AllowAll: {
        std::lock_guard<std::mutex> lock(s.mu);
        s.allow_all = true;
        break;
      }
      case AnswerKind::Allow:
        break;
      case AnswerKind::Deny:
        return refuse(kUserDenied);
      case AnswerKind::Other:
        return refuse(kUserDeniedSaid + answer);
    }
  }

  // 3. Only the user grants a money call.
  call.erase("money_ok");

  // 4. Money moved through an MCP tool.
  if (tool == "mcp") {
    std::string name = sfield(call, "name");
    if (name.empty()) name = sfield(call, "tool_name");
    if (name.empty()) name = sfield(call, "method");
    // Without the test every MCP call is treated as one that may move money.
    if (!hooks.money_tool || hooks.money_tool(name)) {
      if (!interactive) return refuse(kMoneyUnwatched);
      auto member = [&](const char* key) -> const Json* {
        auto it = call.find(key);
        return it == call.end() ? nullptr : &it->second;
      };
      Ask q{"Money action: " + sfield(call, "server") + " \xE2\x86\x92 " + name + ". Approve this exact call?",
            clip(compact(member("arguments"), member("input")), kRiskPreviewMax), "can place an order or move money"};
      std::string answer;
      if (auto ended = ask(s, id, tool, q, hooks, answer)) return *ended;
      AnswerKind k = classify_answer(answer);
      if (k != AnswerKind::Allow && k != AnswerKind::AllowAll)
        return refuse("BLOCKED: The user did not approve this money action" + denial_suffix(answer) +
                      " Do not retry it unless they ask.");
      call["money_ok"] = true;
    }
  }

  // 5. Risky commands (plan mode was settled above).
  if (command && mode != "plan") {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      allow_risky = s.allow_risky;
    }
    const char* env = std::getenv("ZOLVA_ALLOW_RISKY");
    const bool env_allows = env && std::string(env) == "1";
    const std::string reason = (allow_risky || env_allows) ? std::string() : risky_of(*command);
    if (!reason.empty()) {
      if (!interactive)
        return refuse("BLOCKED: This command " + reason +
                      ", and nobody is here to approve it. Find a safer way, or explain in the report what the user "
                      "should run themselves.");
      Ask q{"Risky command: it " + reason + ". Run it?", clip(*command, kRiskPreviewMax), reason};
      std::string answer;
      if (auto ended = ask(s, id, tool, q, hooks, answer)) return *ended;
      AnswerKind k = classify_answer(answer);
      if (k == AnswerKind::AllowAll) {
        std::lock_guard<std::mutex> lock(s.mu);
        s.allow_risky = true;
      } else if (k != AnswerKind::Allow) {
        return refuse("BLOCKED: The user did not allow this risky command" + denial_suffix(answer) +
                      " Choose a safer approach.");
      }
    }
  }
  return {GuardVerdict::Pass, ""};
}

}  // namespace eng
