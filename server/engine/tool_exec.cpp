// The frame every tool call passes through: the tool name picks the branch,
// the shared argument readers refuse what cannot be used, an unreadable or
// unknown call gets the answer that tells the model how to write it, and a
// project's own tool is handed to the command branch. Also the project file
// access the file and conversation tools share.
#include <stdexcept>

#include "server/base/base.h"
#include "server/engine/tools.h"

namespace eng {

// Branches, one unit each.
ToolOut file_tool(Session& s, const std::string& name, const Call& call);
ToolOut shell_tool(Session& s, const std::string& name, const Call& call);
ToolOut talk_tool(Session& s, const std::string& name, const Call& call);
ToolOut lookup_tool(Session& s, const std::string& name, const Call& call);

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

enum class Branch { File, Shell, Talk, Lookup, None };

// Six names are told apart by length first and one comparison; the rest in
// the order of the dispatch table.
Branch branch_of(const std::string& name) {
  switch (name.size()) {
    case 4:
      if (name == "bash") return Branch::Shell;
      break;
    case 9:
      if (name == "read_file" || name == "edit_file") return Branch::File;
      break;
    case 10:
      if (name == "write_file" || name == "list_files") return Branch::File;
      break;
    case 11:
      if (name == "delete_file") return Branch::File;
      break;
    default:
      break;
  }
  static const std::pair<const char*, Branch> rest[] = {
      {"glob", Branch::File},           {"search", Branch::Lookup},      {"web_search", Branch::Lookup},
      {"fetch_page", Branch::Lookup},   {"start_server", Branch::Shell}, {"server_logs", Branch::Shell},
      {"stop_server", Branch::Shell},   {"ask_user", Branch::Talk},      {"remember", Branch::Talk},
      {"present", Branch::Talk},        {"diagnostics", Branch::Lookup}, {"todo", Branch::Talk},
      {"skill", Branch::Lookup},        {"re", Branch::Lookup},          {"mcp", Branch::Lookup},
      {"task", Branch::Lookup},
  };
  for (const auto& [n, b] : rest)
    if (name == n) return b;
  return Branch::None;
}

}  // namespace

std::string first_of(const Call& call, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v = sfield(call, n);
    if (!v.empty()) return v;
  }
  return "";
}

std::string need(const Call& call, const std::string& key) {
  std::string v = sfield(call, key);
  if (trim(v).empty()) fail(sfield(call, "tool") + " needs \"" + key + "\".");
  return v;
}

std::string need_path(const Call& call) {
  std::string path = need(call, "path");
  bool ok = path.size() < 300 && path.find('\0') == std::string::npos && path.find('\\') == std::string::npos &&
            path.back() != '/';
  for (size_t start = 0; ok;) {
    size_t slash = path.find('/', start);
    std::string_view seg(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
    if (seg.empty() || seg == "..") ok = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!ok) fail("Invalid path \"" + path + "\" (use a relative path inside the project).");
  return path;
}

ToolOut exec_tool(Session& s, const Call& call) {
  const std::string name = sfield(call, "tool");
  {
    // A discarded copy is being removed: writing on would bring its folders
    // back as a stray project.
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.isolated && s.discarded) fail("This agent's copy was discarded.");
  }
  switch (branch_of(name)) {
    case Branch::File:
      return file_tool(s, name, call);
    case Branch::Shell:
      return shell_tool(s, name, call);
    case Branch::Talk:
      return talk_tool(s, name, call);
    case Branch::Lookup:
      return lookup_tool(s, name, call);
    case Branch::None:
      break;
  }
  if (name == "_bad") {
    auto cut = call.find("cut");
    if (cut != call.end() && cut->second.is_bool() && cut->second.as_bool())
      fail(
          "Your reply was cut off in the middle of a tool call or file (too long). Write big files in smaller parts "
          "(several files, or edit_file), then continue.");
    fail("Could not read this tool call as JSON: " + clip(sfield(call, "raw"), 200) +
         ". Put exactly one JSON object in each ```tool block.");
  }
  if (auto tool = find_custom(s.project, name)) {
    if (const std::string why = custom_value_refusal(*tool, call); !why.empty()) fail(why);
    Call nested;
    nested["tool"] = "bash";
    nested["command"] = custom_command(*tool, call);
    nested["timeout"] = tool->timeout;
    ToolOut r = exec_tool(s, nested);
    r.extra["custom"] = true;
    return r;
  }
  fail("Unknown tool \"" + clip(name, 60) +
       "\". Write each call as JSON in a ```tool block, e.g. ```tool\n{\"tool\":\"read_file\",\"path\":"
       "\"src/app.js\"}\n``` Tools: bash, read_file, write_file, edit_file, delete_file, list_files, glob, search, "
       "web_search, fetch_page, start_server, server_logs, stop_server, ask_user, remember, present, diagnostics, "
       "todo, skill, mcp, task.");
}

// ---------------------------------------------------------------- project files

void must_write(Session& s, const std::string& path, const std::string& content) {
  CallResult r = call("/api/fs/write", P(s, {{"path", path}, {"content", content}}));
  if (r.status < 200 || r.status > 299) fail("Could not write " + path + ": " + r.error());
}

}  // namespace eng
