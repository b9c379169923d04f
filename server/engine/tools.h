// How the engine carries out one tool call of an agent run: the dispatcher
// exec_tool and its result record, the file, command, server, conversation
// and project tools behind it, and the guards the run loop consults before a
// call runs (its label, whether it may change things, whether its command is
// dangerous). Private to server/engine.
//
// What the run loop does per call, in this order: set t_custom_project to
// the session's project; label the call with call_short; refuse it in plan
// mode, or ask in ask mode, when is_mutating says so; judge the danger of
// guarded_command(call) (not only of bash and start_server: a project's own
// tool runs a shell command too) with risky_command, in every mode; show
// edit_preview for an edit and "$ " + the expanded command for a project
// tool when asking; then exec_tool. A thrown std::exception becomes the
// failed record "ERROR: " + message; Stopped ends the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/engine/engine.h"
#include "server/engine/replies.h"

namespace eng {

// ---------------------------------------------------------------- dispatch

// One tool result. `text` is what the model reads (its first line doubles as
// the summary of a successful call), `out` what the user's event shows,
// `extra` event fields the loop merges into the call's event. `error` is
// left empty here: the loop fills it from a thrown failure.
struct ToolOut {
  std::string text;
  std::string out;
  std::string error;
  bool ok = true;
  JsonObject extra;
};

// Carries out one normalised call for the session. A failure is thrown as
// std::runtime_error whose message is the whole answer for the model;
// eng::Stopped passes through when the user stopped the run meanwhile.
ToolOut exec_tool(Session& s, const Call& call);

// The text of the first member, in list order, whose text is not empty.
std::string first_of(const Call& call, std::initializer_list<const char*> names);
// The member's text, refused with "<tool> needs \"<key>\"." when blank.
std::string need(const Call& call, const std::string& key);
// "path" as a clean relative path inside the project, else the refusal.
std::string need_path(const Call& call);

// ---------------------------------------------------------------- project files

// The project's files and texts are read with tree_checked and read_text
// (turns.h), so the tools see the project as the file API shows it.
// Writes a whole project file; throws "Could not write <path>: <reason>".
void must_write(Session& s, const std::string& path, const std::string& content);

// ---------------------------------------------------------------- text helpers

// The text as it is when at most head + tail + 80 bytes; else its first and
// last bytes (UTF-8 characters kept whole) around a marker line.
std::string head_tail(const std::string& text, size_t head, size_t tail);
// Lines added and removed between two texts, order ignored.
std::pair<int, int> line_stats(const std::string& old_text, const std::string& new_text);
// The prefix before the text and after every line feed in it.
std::string prefix_lines(const std::string& text, const std::string& prefix);
// The approval preview of an edit: one line of context, "- " and "+ " lines.
std::string edit_preview(const std::string& old_text, const std::string& new_text);
// The regular-expression source a glob pattern stands for ("^...$").
std::string glob_source(const std::string& pattern);

// A compiled glob pattern, matched on whole paths (and, for a pattern
// without "/", on the last component too).
struct GlobMatcher;
struct GlobPattern {
  GlobPattern();
  ~GlobPattern();
  GlobPattern(GlobPattern&&) noexcept;
  GlobPattern& operator=(GlobPattern&&) noexcept;
  bool ok() const;
  // Whether path matches; a search the matcher gives up on counts as none.
  bool matches(std::string_view path) const;
  std::unique_ptr<GlobMatcher> m;
};
GlobPattern compile_glob(const std::string& pattern);

// Where an edit's old text lies in a file: exact, else word by word with any
// white space between the words. `loose` tells the second kind.
struct EditSpan {
  size_t pos = 0;
  size_t len = 0;
  bool loose = false;
};
std::optional<EditSpan> find_edit_span(const std::string& content, const std::string& old_text);

// ---------------------------------------------------------------- commands

// The working folder a "bash" call names, made relative to the project (""
// for the project folder itself).
std::string bash_cwd(const std::string& cwd, const std::string& project);

// ---------------------------------------------------------------- conversation

// Today's date in UTC as YYYY-MM-DD.
std::string today_iso();
// "done", "doing" or "todo" for a status word.
std::string todo_status(const std::string& word);
// The items of a "todo" call (at most 30); empty when it gives none.
JsonArray todo_items(const Call& call);
// How long ask_user waits for the answer before the run goes on without it
// (a test seam; the questions' own limit otherwise).
extern std::chrono::milliseconds g_question_wait;

// ---------------------------------------------------------------- custom project tools

struct CustomTool {
  std::string name;
  std::string description;
  std::string command;
  std::vector<std::pair<std::string, std::string>> args;  // by name
  bool readonly = false;
  int timeout = 120;
};

// The project's valid tools from ".zolva/tools/*.json", by name; at most 30.
// A tool whose placeholder stands inside quotes or a here-document is left
// out: the quoting of its values would not hold there.
std::vector<CustomTool> custom_tools(const std::string& project);
// The tool of exactly that name; nothing for a reserved name.
std::optional<CustomTool> find_custom(const std::string& project, const std::string& name);
// The tool's command with each declared placeholder replaced by its value in
// single quotes (empty values by nothing).
std::string custom_command(const CustomTool& tool, const Call& call);
// Whether a placeholder of the tool lies where single quotes would not make
// its value one plain word: inside quotes, after "<<", where bash reads
// arithmetic or a subscript, or takes the word for a variable's name or for
// code (read, unset, local NAME, test -v, printf -v, eval, trap).
bool placeholder_unsafe(const std::string& command, const std::vector<std::pair<std::string, std::string>>& args);
// Whether a command evaluates arithmetic, subscripts or names anywhere, where
// a variable may carry a value into them ("n={{v}}; (( n > 5 ))").
bool evaluates_names(const std::string& command);
// The message for the model when a value of this call must not reach the
// tool's command: one holding "[" (a subscript, whose "$(...)" runs) where
// the command evaluates names; "" when the call may run.
std::string custom_value_refusal(const CustomTool& tool, const Call& call);

// ---------------------------------------------------------------- project scan

// One agent document: a rule, a skill or an agent.
struct Doc {
  std::string scope;  // "project", "global" or "user"
  std::string path;
  std::string name;         // skills and agents
  std::string description;  // skills and agents
  std::string body;         // the text after the front matter
  std::string owner;        // the plug-in that provides it, or ""
  std::vector<std::string> files;  // a skill's other files
};

// What the project and the user's machine offer the agent.
struct Scan {
  std::vector<Doc> rules;
  std::vector<Doc> skills;
  std::vector<Doc> agents;
  std::vector<std::pair<std::string, std::string>> clis;  // (program, display name)
};

// The scan of "/api/dev/scan": documents of disabled plug-ins left out, one
// skill or agent per name (project over global over user). Empty when the
// route fails or is missing.
Scan scan_project(const std::string& project);
// The same from the route's reply.
Scan scan_of(const Json& reply);
// The front matter of a document (lower-cased keys; folded blocks and
// matching quotes undone) and its body. Reads line by line, in linear time.
std::pair<std::map<std::string, std::string>, std::string> frontmatter(const std::string& text);
// The file name of a path without ".md", ".mdc" or ".toml".
std::string stem_of(const std::string& path);
// The absolute folder of a skill document: below HOME for scope "user", the
// extensions folder for "global", else the session's project.
std::string skill_folder(const Doc& d, Session& s);
// An MCP "tools/call" result as text: content items one a line, else the
// structured content.
std::string mcp_text(const Json& reply);
// A skill text with its folder, pack folder and tool command filled in.
std::string expand_skill_placeholders(const std::string& folder, const std::string& text);

// ---------------------------------------------------------------- sub-tasks

// The command line that runs one coding command line on a prompt (plan mode
// asks each for its read-only form); "" for an unknown program. The prompt
// is one quoted word and never reads as an option.
std::string cli_command(const std::string& bin, const std::string& prompt, const std::string& mode);
// Runs the coding command line bin (shown as display) once in the project on
// the sub-task; its exit code and output become the result.
ToolOut hand_to_cli(Session& s, const std::string& bin, const std::string& display, const std::string& subtask);
// The one-turn sub-agent's prompt: the opening, the sub-task, the project's
// paths and the text of the files the sub-task names.
std::string task_prompt(Session& s, const std::string& subtask, const std::string& opening);

// ---------------------------------------------------------------- guards

// The project whose custom tools the guards on this thread judge calls by.
extern thread_local std::string t_custom_project;

// The command name of a coding command line ("claude code" -> "claude");
// another word comes back trimmed and lower-cased.
std::string cli_bin_for(const std::string& word);
// The one-line label of a call.
std::string call_short(const Call& call);
// Whether the call may change the project or the machine.
bool is_mutating(const Call& call);
// Whether a shell command only reads: one command from the read-only list,
// with none of its writing or program-running options, on one line, without
// redirection, pipes, substitution or command separators.
bool readonly_bash(const std::string& command);
// The reason a shell command is dangerous, or "" (the whole command is read).
std::string risky_command(const std::string& command);
// The command whose danger the loop must judge before running the call: the
// "command" of bash and start_server, the expanded command of a custom tool
// of t_custom_project, "" for anything else.
std::string guarded_command(const Call& call);

}  // namespace eng
