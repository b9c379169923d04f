// The agent's built-in tool names and the names models use for them from
// other agents ("run_command", "str_replace", "grep"). The same two tables
// reserve names: a project's own tools can never shadow a built-in one.
#include "server/engine/replies.h"

namespace eng {

const std::set<std::string>& builtin_names() {
  static const std::set<std::string> names = {
      "bash",       "read_file",  "write_file",   "edit_file",   "delete_file", "list_files",
      "glob",       "search",     "web_search",   "fetch_page",  "start_server", "server_logs",
      "stop_server", "ask_user",  "remember",     "present",     "diagnostics", "todo",
      "skill",      "mcp",        "task",         "re",
  };
  return names;
}

const std::map<std::string, std::string>& aliases() {
  static const std::map<std::string, std::string> table = [] {
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"bash", {"shell", "run", "exec", "terminal", "command", "sh", "run_command", "execute"}},
        {"write_file", {"create_file", "write", "save_file"}},
        {"read_file", {"read", "cat", "open_file"}},
        {"list_files", {"ls", "list", "list_dir"}},
        {"search", {"grep", "search_code", "search_files"}},
        {"edit_file", {"replace", "str_replace", "edit", "patch"}},
        {"delete_file", {"remove_file", "rm"}},
        {"fetch_page", {"read_url", "open_url", "fetch", "browse"}},
        {"web_search", {"search_web", "google"}},
        {"start_server", {"start_process", "serve"}},
        {"stop_server", {"stop_process"}},
        {"server_logs", {"logs", "process_output"}},
        {"ask_user", {"ask", "question"}},
        {"remember", {"memory"}},
        {"present", {"show", "present_file", "open"}},
        {"glob", {"find_files"}},
        {"diagnostics", {"lint", "problems", "check"}},
        {"todo", {"todowrite", "todo_write", "todos"}},
        {"re", {"reverse", "reverse_engineer", "zolva_re", "disassemble", "decompile", "inspect_binary"}},
        {"skill", {"use_skill", "load_skill"}},
        {"mcp", {"mcp_call", "call_mcp"}},
        {"task", {"subagent", "agent", "delegate"}},
    };
    std::map<std::string, std::string> m;
    for (const auto& [name, names] : rows)
      for (const char* alias : names) m.emplace(alias, name);
    return m;
  }();
  return table;
}

bool builtin_tool(const std::string& name) { return builtin_names().count(name) || aliases().count(name); }

}  // namespace eng
