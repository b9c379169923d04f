// The skill and MCP tools: a skill's instructions (or one of its listed
// files) with their placeholders filled, and one call of a configured MCP
// server through the server's MCP service, its result rendered as text.
#include <filesystem>
#include <stdexcept>

#include "runtime/tool.h"
#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/workspace/workspace.h"

namespace eng {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool ok_status(const CallResult& r) { return r.status >= 200 && r.status <= 299; }

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The extensions folder, absolute: skill texts hand it to commands that run
// in the project's folder.
std::string ext_folder() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(data_dir() + "/ext", ec);
  return (ec ? std::filesystem::path(data_dir() + "/ext") : p).lexically_normal().string();
}

ToolOut skill(Session& s, const Call& call) {
  const std::string wanted = trim(first_of(call, {"name", "skill"}));
  Scan scan = scan_project(s.project);
  const Doc* found = nullptr;
  const std::string key = lower(wanted);
  for (const Doc& d : scan.skills)
    if (lower(d.name) == key) {
      found = &d;
      break;
    }
  if (!found)
    for (const Doc& d : scan.skills)
      if (lower(d.path).find("/" + key + "/") != std::string::npos) {
        found = &d;
        break;
      }
  if (!found) {
    std::string names;
    for (const Doc& d : scan.skills) names += (names.empty() ? "" : ", ") + d.name;
    fail("No skill named \"" + wanted + "\". Skills: " + (names.empty() ? std::string("none installed") : names) +
         ".");
  }
  const Doc& d = *found;
  ToolOut r;
  r.extra["path"] = d.path;
  const std::string folder = skill_folder(d, s);
  const std::string file = sfield(call, "file");
  if (!file.empty()) {
    // Only the skill's own files: the extension file service would also
    // read other files of its scope, such as other tools' credentials or
    // the MCP settings with their tokens.
    bool listed = false;
    for (const std::string& f : d.files) listed = listed || f == file;
    if (!listed) fail("No file \"" + clip(file, 200) + "\" in skill \"" + d.name + "\".");
    CallResult res = eng::call("/api/dev/ext/read", P(s, {{"scope", d.scope}, {"path", file}}));
    if (!ok_status(res)) fail(res.error());
    r.text = file + ":\n" + clip(expand_skill_placeholders(folder, get_string(res.json, "content")), 14000);
    return r;
  }
  const std::string instructions = expand_skill_placeholders(folder, d.body);
  r.out = clip(instructions, 3000);
  std::string list;
  bool helpers = false;
  if (!d.files.empty()) {
    list = "\nThe skill also has these files (read one with {\"tool\":\"skill\",\"name\":\"" + d.name +
           "\",\"file\":\"<path>\"}):\n";
    for (const std::string& f : d.files) {
      list += f + "\n";
      for (const char* ext : {".mjs", ".js", ".py", ".sh", ".ps1"}) helpers = helpers || ends_with(f, ext);
    }
  }
  std::string note;
  if (helpers)
    note = "\nSkill folder: " + folder + " (run its helper scripts from there with bash, e.g. node \"" + folder +
           "/<script>.mjs\"; they need Node.js, installable in Settings > Tools).";
  r.text = "SKILL \"" + d.name + "\" (" + d.scope + ") \xE2\x80\x94 follow these instructions:\n" +
           clip(instructions, 14000) + list + note;
  return r;
}

ToolOut mcp(Session& s, const Call& call) {
  const std::string server = trim(sfield(call, "server"));
  const std::string name = trim(first_of(call, {"name", "tool_name", "method"}));
  if (server.empty() || name.empty()) fail("mcp needs \"server\" and \"name\" (see MCP TOOLS in the job).");
  auto money = call.find("money_ok");
  const bool money_ok = money != call.end() && money->second.is_bool() && money->second.as_bool();
  Json args{JsonObject{}};
  for (const char* key : {"arguments", "input"}) {
    auto it = call.find(key);
    if (it != call.end() && it->second.is_object()) {
      args = it->second;
      break;
    }
  }
  CallResult res = eng::call("/api/dev/mcp/call",
                             P(s, {{"server", server}, {"tool", name}, {"arguments", args}, {"money_ok", money_ok}}),
                             nullptr, &s.stop, 300000);
  if (!ok_status(res)) fail(res.error());
  const std::string text = mcp_text(res.json);
  const Json* is_error = res.json.get("isError");
  if (is_error && is_error->is_bool() && is_error->as_bool())
    fail(text.empty() ? std::string("the MCP tool reported an error") : clip(text, 2000));
  ToolOut r;
  r.out = clip(text, 3000);
  r.text = text.empty() ? std::string("(empty result)") : clip(text, 20000);
  return r;
}

}  // namespace

std::string mcp_text(const Json& reply) {
  std::string text;
  if (const Json* content = reply.get("content"); content && content->is_array()) {
    for (const Json& item : content->as_array()) {
      const std::string type = get_string(item, "type");
      if (type == "text") {
        text += get_string(item, "text") + "\n";
      } else if (type == "image") {
        text += "[image " + get_string(item, "mimeType") + "]\n";
      } else if (type == "resource") {
        const Json* resource = item.get("resource");
        if (!resource) {
          text += "[resource]\n";
        } else {
          const Json* t = resource->get("text");
          text += (t && t->is_string() ? t->as_string() : "[resource " + get_string(*resource, "uri") + "]") + "\n";
        }
      } else {
        text += dump_json(item) + "\n";
      }
    }
  }
  if (text.empty())
    if (const Json* structured = reply.get("structuredContent")) text = dump_json(*structured);
  return text;
}

std::string skill_folder(const Doc& d, Session& s) {
  const size_t slash = d.path.rfind('/');
  const std::string part = slash == std::string::npos ? std::string() : d.path.substr(0, slash);
  std::string base;
  if (d.scope == "user") {
    const char* home = getenv("HOME");
    base = home ? home : "";
  } else if (d.scope == "global") {
    base = ext_folder();
  } else {
    base = projects_root() + "/" + s.project;
  }
  std::string out = (std::filesystem::path(base) / part).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string expand_skill_placeholders(const std::string& folder, const std::string& text) {
  std::string pack;
  const size_t at = folder.find("/plugins/");
  if (at != std::string::npos) {
    const size_t next = folder.find('/', at + 9);
    pack = next == std::string::npos ? folder : folder.substr(0, next);
  } else {
    pack = folder + "/..";
  }
  const std::string tool = vevazizov::tool_command() + " --skill-dir \"" + folder + "\"";
  const std::pair<const char*, const std::string*> table[] = {
      {"${ZOLVA_SKILL_DIR}", &folder}, {"${CLAUDE_SKILL_DIR}", &folder}, {"$ZOLVA_SKILL_DIR", &folder},
      {"$CLAUDE_SKILL_DIR", &folder},  {"${ZOLVA_PACK_DIR}", &pack},     {"${CLAUDE_PLUGIN_ROOT}", &pack},
      {"${ZOLVA_TOOL}", &tool},
  };
  std::string out = text;
  for (const auto& [placeholder, value] : table) {
    const std::string key = placeholder;
    std::string next;
    size_t from = 0;
    for (size_t hit = out.find(key); hit != std::string::npos; hit = out.find(key, from)) {
      next.append(out, from, hit - from);
      next += *value;
      from = hit + key.size();
    }
    if (from == 0 && next.empty()) continue;
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

ToolOut ext_tool(Session& s, const std::string& name, const Call& call) {
  return name == "skill" ? skill(s, call) : mcp(s, call);
}

}  // namespace eng
