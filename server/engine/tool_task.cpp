// The task tool: a sub-task handed to an outside coding command line that
// the project scan found (run once in the project through the IDE's command
// service), or to a one-turn sub-agent whose prompt carries the project's
// file list and the files the sub-task names.
#include <algorithm>
#include <stdexcept>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/engine/turns.h"
#include "server/llm/llm.h"

namespace eng {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

constexpr int kCliTimeout = 900;

}  // namespace

ToolOut hand_to_cli(Session& s, const std::string& bin, const std::string& display, const std::string& subtask) {
  CallResult r = eng::call(
      "/api/ide/exec",
      P(s, {{"command", cli_command(bin, subtask, s.mode)}, {"timeout", static_cast<double>(kCliTimeout)}}), nullptr,
      &s.stop);
  if (s.stop) throw Stopped{};
  const int64_t code = to_int64(jnum(r.json.get("code"), -1));
  const Json* out = r.json.get("out");
  const Json* timed_out = r.json.get("timed_out");
  ToolOut res;
  res.extra["code"] = static_cast<double>(code);
  res.extra["agent"] = display;
  res.out = out && out->is_string() ? clip(out->as_string(), 3000) : "";
  res.text = display + " finished with exit code " + std::to_string(code) +
             (timed_out && timed_out->is_bool() && timed_out->as_bool() ? " (timed out)" : "") + ":\n" +
             (out && out->is_string() ? clip(out->as_string(), 12000) : std::string("(no output)"));
  res.ok = code == 0;
  return res;
}

std::string cli_command(const std::string& bin, const std::string& prompt, const std::string& mode) {
  // A sub-task that begins with "-" would be read by the command line as
  // one of its options (one that turns its own approvals off, say): text
  // from a model never becomes an option.
  std::string text = prompt;
  const std::string lead = trim(prompt);
  if (!lead.empty() && lead[0] == '-') text = "Task: " + prompt;
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  q += "'";
  const bool plan = mode == "plan";
  if (bin == "claude")
    return "claude -p " + q + " --output-format text" +
           (plan ? " --permission-mode plan" : " --permission-mode acceptEdits");
  if (bin == "codex") return std::string("codex exec ") + (plan ? "--sandbox read-only" : "--full-auto") + " " + q;
  if (bin == "gemini") return "gemini -p " + q + (plan ? "" : " --yolo");
  if (bin == "qwen") return "qwen -p " + q + (plan ? "" : " --yolo");
  if (bin == "opencode") return "opencode run " + q;
  if (bin == "cursor-agent") return "cursor-agent -p " + q + " --output-format text";
  if (bin == "aider") return "aider --message " + q + " --yes-always" + (plan ? " --dry-run" : " --no-pretty");
  if (bin == "dsh") return "dsh run " + q;
  return "";
}

std::string task_prompt(Session& s, const std::string& subtask, const std::string& opening) {
  std::vector<TreeFile> files = tree(s);
  std::string listing, contents;
  size_t budget = 30000;
  size_t listed = 0;
  for (const TreeFile& f : files) {
    if (listed < 200) {
      listing += f.path + "\n";
      ++listed;
    }
    if (budget < 1) continue;
    const size_t slash = f.path.rfind('/');
    const std::string last = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    if (f.path.empty() || (subtask.find(f.path) == std::string::npos && subtask.find(last) == std::string::npos))
      continue;
    auto text = read_text(s, f.path, nullptr);
    if (!text) continue;
    const std::string cut = clip(*text, std::min<size_t>(9000, budget));
    contents += "\n--- " + f.path + " ---\n" + cut + "\n";
    budget = cut.size() >= budget ? 0 : budget - cut.size();
  }
  std::string prompt = opening +
                       "Do the sub-task below and reply with a concise, factual report the main agent can act on "
                       "(findings, exact file paths and line numbers, recommended changes as code snippets). You "
                       "cannot run tools; say what should be verified. Be calibrated: separate what the files show "
                       "from what you assume, and never call something complete or working unless the files prove "
                       "it.\n\nSUB-TASK: " +
                       subtask + "\n\nPROJECT FILES (" + std::to_string(files.size()) + "):\n" + listing;
  if (!contents.empty()) prompt += "\n\nFILE CONTENTS:" + contents;
  return prompt;
}

ToolOut task_tool(Session& s, const Call& call) {
  const std::string subtask = trim(first_of(call, {"prompt", "description", "task"}));
  if (subtask.empty()) fail("task needs \"prompt\".");
  const std::string receiver = trim(first_of(call, {"agent", "subagent_type"}));
  Scan scan = scan_project(s.project);
  if (!receiver.empty()) {
    const std::string bin = cli_bin_for(receiver);
    for (const auto& [cli_bin, display] : scan.clis)
      if (cli_bin == bin) return hand_to_cli(s, cli_bin, display, subtask);
    bool known = false;
    for (const Doc& d : scan.agents) known = known || lower(d.name) == lower(receiver);
    if (!known) {
      std::string names;
      for (const Doc& d : scan.agents) names += (names.empty() ? "" : ", ") + d.name;
      for (const auto& c : scan.clis) names += (names.empty() ? "" : ", ") + c.first;
      fail("No agent named \"" + receiver + "\". Agents: " +
           (names.empty() ? std::string("none (omit \"agent\" for a general subagent)") : names) + ".");
    }
  }
  const Doc* doc = nullptr;
  if (!receiver.empty())
    for (const Doc& d : scan.agents)
      if (lower(d.name) == lower(receiver)) {
        doc = &d;
        break;
      }
  const std::string opening =
      doc ? trim(doc->body) + "\n\n" : std::string("You are a focused subagent of Z.O.L.V.A AI's coding agent. ");
  const std::string prompt = task_prompt(s, subtask, opening);
  const std::vector<Route> routes = candidates(s.model);
  const std::string model = routes.empty() ? std::string("auto") : routes.front().id;
  // One turn and no tools: the sub-agent sees only what its prompt carries.
  const TurnResult turn = model_turn({{"user", prompt}}, model, false, 3000, &s.stop, nullptr);
  if (s.stop.load()) throw Stopped();
  const std::string report = trim(turn.text);
  if (report.empty()) fail("The subagent got no answer (" + turn.error + ").");
  const std::string who = doc ? doc->name : std::string("Subagent");
  ToolOut r;
  r.text = who + " report:\n" + clip(report, 12000);
  r.out = clip(turn.text, 3000);
  r.ok = true;
  r.extra["agent"] = doc ? doc->name : std::string("subagent");
  return r;
}

}  // namespace eng
