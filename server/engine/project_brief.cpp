// The project brief of a job message: what the project holds, its memory,
// the mode and how to behave in it, the rule documents to obey, the skills,
// sub-agents and coding command lines at hand, the project's own tools and
// the tools of running MCP servers. Built afresh for every job; a source
// that fails leaves its part out.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/engine/turns.h"
#include "server/workspace/workspace.h"

namespace eng {

namespace {

// The heading in project_brief spells this number out as "(first 120)", so the two must change
// together.
constexpr size_t kFilesShown = 120;
constexpr size_t kMemoryMax = 3000;
constexpr long kRulesBudget = 12000;
constexpr size_t kRuleMax = 5000;
// The first count that switches to the short form: 60 skills are listed in the long form, 61 are
// not.
constexpr size_t kSkillsAll = 61;
constexpr size_t kSkillsShown = 180;
// Signed, because mcp_section subtracts a line before it knows whether the line fits, and the
// balance may drop below zero.
constexpr long kMcpBudget = 6000;
constexpr int kMcpListLimitMs = 25000;

// lstat examines the link itself; stat would follow it and never report S_ISLNK. A path that
// cannot be examined counts as no link.
bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Ask and plan are tested first, so the undo flags matter only in the remaining case, which any
// other mode string falls into. The sentences added after that are independent of the mode and of
// each other.
std::string mode_section(const std::string& mode, bool isolated, bool interactive, bool checkpointed,
                         const std::string& project) {
  std::string out;
  if (mode == "ask") {
    out = "MODE: ASK \xE2\x80\x94 Z.O.L.V.A automatically shows the user an approval prompt before each change or "
          "command runs, so just call the tools \xE2\x80\x94 do not use ask_user to request permission. If a call is "
          "denied, choose another approach.";
  } else if (mode == "plan") {
    out = "MODE: PLAN \xE2\x80\x94 read-only: inspect, then reply with a numbered implementation plan and the done "
          "block. Do not change files or run commands that change anything.";
  } else if (checkpointed || isolated) {
    // An isolated copy is its own undo: the user discards it or not.
    out = "MODE: AUTO \xE2\x80\x94 you act on your own; a checkpoint was saved so the user can undo everything.";
  } else {
    // The checkpoint before the job failed: a model told it can act freely
    // because of an undo that does not exist would take risks the user never
    // agreed to.
    out = "MODE: AUTO \xE2\x80\x94 you act on your own; no checkpoint could be saved, so the user cannot undo "
          "your changes: change only what the job needs.";
  }
  // The test is on the session's own project name, also in an isolated run, where the brief's
  // heading shows the base name instead.
  if (is_link(projects_root() + "/" + project))
    out += " This project is a real folder on the user's computer: be careful, never delete or rewrite files you "
           "were not asked to touch.";
  if (isolated)
    out += " You work in an isolated copy of the project (a parallel agent); the user reviews and merges your "
           "changes afterwards, so finish the job completely here.";
  if (!interactive)
    out += " The user is not watching this run: never wait for answers; make sensible choices and report them.";
  return out;
}

// One pass over the rules per scope puts project rules first, then global, then user ones, keeping
// the scan's order within a scope. All share one budget, so when space runs out it is the later
// scopes that lose text. A rule with any other scope is left out.
std::string rules_section(const Scan& scan) {
  long budget = kRulesBudget;
  std::string blocks;
  for (const char* scope : {"project", "global", "user"}) {
    for (const Doc& d : scan.rules) {
      if (d.scope != scope) continue;
      if (budget <= 0) continue;
      // Each rule gets the smaller of its own cap and what is left: with three rules of 6000
      // bytes, the limits are 5000, 5000 and then roughly the last 2000.
      const std::string text = clip(trim(d.body), std::min<size_t>(static_cast<size_t>(budget), kRuleMax));
      if (!text.empty()) {
        const std::string heading = d.scope == "project" ? d.path : d.scope + ": " + d.path;
        blocks += "--- " + heading + " ---\n" + text + "\n";
      }
      // Only rule text is charged; the headings come on top of the budget, and an empty rule costs
      // nothing.
      budget -= static_cast<long>(text.size());
    }
  }
  if (blocks.empty()) return "";
  return "PROJECT RULES (obey them; project rules win over global ones):\n" + blocks;
}

std::string skills_section(const Scan& scan) {
  if (scan.skills.empty()) return "";
  // Few skills get long descriptions, many get short ones and a cap: 60 skills give 60 lines with
  // up to 200 of description, 200 skills give the first 180 with up to 110.
  const bool all = scan.skills.size() < kSkillsAll;
  const size_t width = all ? 200 : 110;
  const size_t count = all ? scan.skills.size() : std::min(scan.skills.size(), kSkillsShown);
  std::string lines;
  for (size_t i = 0; i < count; ++i)
    lines += "- " + scan.skills[i].name + ": " + clip(one_line(scan.skills[i].description), width) + "\n";
  return "SKILLS (load one with {\"tool\":\"skill\",\"name\":\"...\"} when the job matches its description):\n" + lines;
}

std::string agents_section(const Scan& scan) {
  std::string lines;
  for (const Doc& d : scan.agents) lines += "- " + d.name + ": " + clip(d.description, 160) + " (custom subagent)\n";
  for (const auto& [bin, name] : scan.clis)
    lines += "- " + name + ": " + bin + " installed on this computer (runs headless in the project folder)\n";
  if (lines.empty()) return "";
  return "AGENTS for the task tool:\n" + lines;
}

std::string tools_section(const std::string& project) {
  std::string lines;
  for (const CustomTool& t : custom_tools(project)) {
    std::string names;
    // Every argument name goes into the signature; the loop further down adds an indented line
    // only for arguments that have a description.
    for (const auto& a : t.args) names += (names.empty() ? "" : ", ") + a.first;
    lines += "- " + t.name + "(" + names + "): " + t.description + (t.readonly ? " [read-only]" : "") + "\n";
    for (const auto& a : t.args)
      if (!a.second.empty()) lines += "    " + a.first + ": " + a.second + "\n";
  }
  if (lines.empty()) return "";
  return "PROJECT TOOLS (defined in .zolva/tools; call with {\"tool\":\"<name>\",\"<arg>\":\"...\"}; they run a fixed "
         "command in the project folder):\n" +
         lines;
}

// Waits for the route, but hands over the session's stop flag and a time limit so that the job is
// not held up indefinitely. A reply without a servers array yields an empty section, which the
// caller leaves out.
std::string mcp_section(Session& s) {
  JsonObject f;
  f["start"] = true;
  CallResult r = call("/api/dev/mcp/list", P(s, std::move(f)), nullptr, &s.stop, kMcpListLimitMs);
  const Json* servers = r.json.get("servers");
  if (!servers || !servers->is_array()) return "";
  long budget = kMcpBudget;
  int shown = 0, total = 0;
  std::string lines;
  for (const Json& server : servers->as_array()) {
    if (get_string(server, "status") != "running") continue;
    const Json* tools = server.get("tools");
    if (!tools || !tools->is_array()) continue;
    for (const Json& tool : tools->as_array()) {
      // Once a line has not fitted, the balance stays negative and later tools are only counted.
      // With 100 bytes left, a 150-byte line is dropped and leaves -50, so a following 80-byte
      // line is not tried either.
      if (budget >= 0) {
        // Parameters outside the schema's required list get a question mark: a required path and
        // an optional limit become "limit?:number, path:string".
        std::set<std::string> required;
        std::string params;
        if (const Json* schema = tool.get("inputSchema"); schema && schema->is_object()) {
          if (const Json* req = schema->get("required"); req && req->is_array())
            for (const Json& name : req->as_array())
              if (name.is_string()) required.insert(name.as_string());
          if (const Json* props = schema->get("properties"); props && props->is_object()) {
            // JsonObject keeps its members in byte order of their names.
            for (const auto& [name, prop] : props->as_object()) {
              std::string type = get_string(prop, "type");
              params += (params.empty() ? "" : ", ") + name + (required.count(name) ? "" : "?") + ":" +
                        (type.empty() ? "any" : type);
            }
          }
        }
        const std::string line = "- " + get_string(server, "name") + " \xC2\xB7 " + get_string(tool, "name") + "(" +
                                 params + "): " + clip(get_string(tool, "description"), 160) + "\n";
        budget -= static_cast<long>(line.size());
        if (budget >= 0) {
          lines += line;
          ++shown;
        }
      }
      // Counts tools of running servers whether shown or not, so that the closing line can tell
      // how many were left out: 40 tools with 25 shown give "15 more".
      ++total;
    }
  }
  if (shown < total) lines += "\xE2\x80\xA6 and " + std::to_string(total - shown) + " more\n";
  if (total == 0) return "";
  return "MCP TOOLS (call with {\"tool\":\"mcp\",\"server\":\"...\",\"name\":\"...\",\"arguments\":{...}}):\n" + lines;
}

}  // namespace

// Each section brings its own leading blank line, so an empty one leaves no gap and a non-empty
// result can be appended directly to text.
std::string brief_scan_sections(const Scan& scan) {
  std::string out;
  for (const std::string& section : {rules_section(scan), skills_section(scan), agents_section(scan)})
    if (!section.empty()) out += "\n\n" + section;
  return out;
}

// The session fields are copied under the lock, which is released before the slow work: tree,
// read_text and mcp_section wait on routes, and holding mu meanwhile would block set_live and
// whoever else needs the session.
std::string project_brief(Session& s) {
  std::string project, base, mode;
  bool isolated, interactive, checkpointed;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    checkpointed = !s.checkpoint.empty();
    project = s.project;
    base = s.base;
    mode = s.mode;
    isolated = s.isolated;
    interactive = s.interactive;
  }
  const std::vector<TreeFile> files = tree(s);
  // An isolated run is introduced under the base project's name, while the scan and the custom
  // tools below use the session's own project.
  std::string out = "PROJECT \"" + (isolated ? base : project) + "\" \xE2\x80\x94 ";
  if (files.empty()) {
    out += "empty folder";
  } else {
    // The number is the full count, not the listed one: 300 files read "300 files (first 120)".
    out += std::to_string(files.size()) + " files" + (files.size() > kFilesShown ? " (first 120)" : "") + ":\n";
    for (size_t i = 0; i < files.size() && i < kFilesShown; ++i)
      out += files[i].path + " (" + fmt_bytes(files[i].size) + ")\n";
  }
  // No value means that the file could not be read or is binary; the memory part is then left out.
  if (auto memory = read_text(s, ".workspace/memory.md", nullptr))
    out += "\n\nPROJECT MEMORY (obey):\n" + clip(*memory, kMemoryMax);
  const Scan scan = scan_project(project);
  out += "\n\n" + mode_section(mode, isolated, interactive, checkpointed, project);
  out += brief_scan_sections(scan);
  for (const std::string& section : {tools_section(project), mcp_section(s)})
    if (!section.empty()) out += "\n\n" + section;
  return out;
}

}  // namespace eng
