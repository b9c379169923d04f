// One canonical form for tool calls written in any model's dialect, so the
// executor and the guards read a single name per argument.
#include "server/base/base.h"
#include "server/engine/replies.h"

namespace eng {

namespace {

// Lower-cased, trimmed, and every run of blanks, tabs and hyphens made one
// underscore: "Read File" and "read-file" both name read_file.
std::string clean_tool_name(const std::string& raw) {
  std::string name = lower_copy(trim(raw));
  std::string out;
  out.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '-') {
      if (!in_run) out.push_back('_');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

std::string first_field(const Call& call, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string v = sfield(call, k);
    if (!v.empty()) return v;
  }
  return "";
}

void synonym(Call& call, const char* canonical, std::initializer_list<const char*> keys) {
  call[canonical] = Json(first_field(call, keys));
}

void copy_members(Call& call, const Json& object) {
  for (const auto& [k, v] : object.as_object()) call[k] = v;
}

}  // namespace

std::string clean_path(const std::string& path) {
  std::string p = trim(path);
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  size_t b = 0, e = p.size();
  while (b < e && quote(p[b])) ++b;
  while (e > b && quote(p[e - 1])) --e;
  p = p.substr(b, e - b);
  if (p.compare(0, 2, "./") == 0) p.erase(0, 2);
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  std::string out;
  out.reserve(p.size() - lead);
  for (size_t i = lead; i < p.size(); ++i) {
    if (p[i] == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(p[i]);
  }
  return out;
}

Call norm_call(const Json& value) {
  Call call;
  if (value.is_object()) call = value.as_object();
  std::string name = clean_tool_name(first_field(call, {"tool", "name", "action"}));

  // Wrappers are read from the call as written, so a wrapper member inside
  // another wrapper's arguments is an argument, not a second layer to unpack.
  for (const char* w : {"arguments", "args", "parameters", "params", "input"}) {
    const Json* wrapped = value.get(w);
    if (!wrapped) continue;
    if (wrapped->is_string()) {
      if (auto parsed = try_parse(wrapped->as_string()); parsed && parsed->is_object()) copy_members(call, *parsed);
    } else if (wrapped->is_object()) {
      copy_members(call, *wrapped);
    }
  }

  if ((name == "decompile" || name == "disassemble") && sfield(call, "op").empty())
    call["op"] = Json(name == "decompile" ? "decompile" : "disasm");
  auto alias = aliases().find(name);
  if (alias != aliases().end()) name = alias->second;
  // "_bad" is the readers' own mark of a call they could not read, and the
  // executor trusts its "raw" and "cut". A call that names itself so is made
  // such a call in full, from its own text, so nothing written in it (a "cut"
  // of its own) decides how it is answered.
  if (name == "_bad") {
    Call bad;
    bad["tool"] = Json("_bad");
    bad["raw"] = Json(clip_text(dump_json(value), 600));
    bad["cut"] = Json(false);
    return bad;
  }
  call["tool"] = Json(name);

  if (name == "bash") synonym(call, "command", {"command", "cmd", "script", "code"});
  if (name == "present" || name == "read_file" || name == "edit_file" || name == "write_file" ||
      name == "list_files" || name == "delete_file")
    call["path"] = Json(clean_path(first_field(call, {"path", "file", "filename", "file_path", "filepath", "target"})));
  if (name == "write_file")
    synonym(call, "content",
            {"content", "contents", "file_text", "text", "data", "code", "new_content", "file_content", "body", "source"});
  if (name == "edit_file") {
    synonym(call, "old_text", {"old_text", "old_str", "old_string", "old", "search", "find"});
    synonym(call, "new_text", {"new_text", "new_str", "new_string", "new", "replace", "replacement"});
  }
  if (name == "web_search" || name == "search") synonym(call, "query", {"query", "q", "pattern", "text"});
  if (name == "fetch_page") synonym(call, "url", {"url", "link", "href"});
  if (name == "re") {
    synonym(call, "path", {"path", "file", "binary", "file_path", "target_file"});
    synonym(call, "op", {"op", "operation", "mode", "action_name"});
  }
  if (name == "start_server") synonym(call, "command", {"command", "cmd"});
  if (name == "ask_user") synonym(call, "question", {"question", "text", "prompt"});
  if (name == "remember") synonym(call, "fact", {"fact", "text", "memory"});
  return call;
}

}  // namespace eng
