// A project's own tools: small JSON files in ".zolva/tools", each a shell
// command with {{placeholders}} for its arguments. They run as bash calls
// with every value in single quotes, so a value is one shell word whatever it
// holds; a tool whose placeholder stands where single quotes do not quote
// (inside other quotes, in a here-document) or where bash reads the word
// again (arithmetic, a subscript, a variable's name, eval) is not offered at
// all, and a value that a variable could carry into arithmetic is refused
// when the call comes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/workspace/workspace.h"

namespace eng {

namespace {

constexpr size_t kMaxTools = 30;
constexpr size_t kMaxFile = 65536;

bool name_ok(const std::string& name) {
  if (name.empty() || name.size() > 40 || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The file whole when it is a regular file (not a link) of at most kMaxFile
// bytes: a project's tool folder must not lead the reader elsewhere.
std::optional<std::string> read_tool_file(int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFile) {
    std::string data;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() <= kMaxFile) data.append(buf, static_cast<size_t>(n));
    if (n == 0 && data.size() <= kMaxFile) out = std::move(data);
  }
  close(fd);
  return out;
}

std::optional<CustomTool> tool_of(const std::string& file_name, const std::string& text) {
  auto parsed = try_parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  CustomTool t;
  const Json* name = j.get("name");
  t.name = lower(trim(name && name->is_string() ? name->as_string() : file_name.substr(0, file_name.size() - 5)));
  t.command = get_string(j, "command");
  if (!name_ok(t.name) || builtin_tool(t.name) || trim(t.command).empty()) return std::nullopt;
  t.description = clip(get_string(j, "description"), 300);
  const Json* ro = j.get("readonly");
  t.readonly = ro && ro->is_bool() && ro->as_bool();
  const Json* timeout = j.get("timeout");
  if (timeout && timeout->is_number()) {
    int64_t v = to_int64(timeout->as_number());
    t.timeout = static_cast<int>(v > 1800 ? 1800 : v < 2 ? 1 : v);
  }
  if (const Json* args = j.get("args"); args && args->is_object()) {
    for (const auto& [arg, desc] : args->as_object())
      if (name_ok(arg)) t.args.emplace_back(arg, desc.is_string() ? clip(desc.as_string(), 160) : "");
  }
  if (placeholder_unsafe(t.command, t.args)) return std::nullopt;
  return t;
}

// The declared argument whose placeholder starts at i, or null.
const std::pair<std::string, std::string>* placeholder_at(
    const std::string& command, size_t i, const std::vector<std::pair<std::string, std::string>>& args) {
  if (command.compare(i, 2, "{{") != 0) return nullptr;
  for (const auto& a : args)
    if (command.compare(i + 2, a.first.size(), a.first) == 0 && command.compare(i + 2 + a.first.size(), 2, "}}") == 0)
      return &a;
  return nullptr;
}

}  // namespace

namespace {

bool ident_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool has_word(const std::string& text, const char* w) {
  const size_t n = strlen(w);
  for (size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1))
    if ((at == 0 || !ident_char(text[at - 1])) && (at + n == text.size() || !ident_char(text[at + n]))) return true;
  return false;
}

}  // namespace

bool placeholder_unsafe(const std::string& command, const std::vector<std::pair<std::string, std::string>>& args) {
  enum { Plain, Single, Double } state = Plain;
  bool heredoc = false;
  // The closers of the constructs open around this point whose words bash
  // reads as arithmetic ((( )), $(( )), $[ ], [[ ]], ${ }, a subscript
  // NAME[ ]): there a quoted value is still evaluated, and "a[$(...)]" in
  // it runs.
  std::vector<std::string> open;
  // After a command that gives variables the integer or name-reference
  // attribute (let, declare, typeset, local -i, ...), an assignment of a
  // value is arithmetic, or the value is taken for a name.
  bool integers = false;
  // The simple command being read: its command word and the word before the
  // one in progress (both only as far as they are needed: a few bytes), and
  // whether the word in progress has passed an "=" (a value, not a name).
  std::string first, prev, cur;
  bool cur_eq = false;
  auto end_word = [&] {
    if (cur.empty()) return;
    static const char* const kLeading[] = {"!",    "{",  "}",  "if",   "then",    "else",
                                               "elif", "while", "until", "do", "time", "command", "builtin"};
    bool leading = false;
    for (const char* w : kLeading) leading = leading || cur == w;
    // Assignments before the command word and reserved words leave the
    // command word to come.
    if (first.empty() && !leading && !cur_eq) first = cur;
    prev = cur;
    cur.clear();
    cur_eq = false;
  };
  auto end_command = [&] {
    end_word();
    first.clear();
    prev.clear();
  };
  auto word_at = [&](size_t i, const char* w) {
    const size_t n = strlen(w);
    return command.compare(i, n, w) == 0 && (i == 0 || !isalnum(static_cast<unsigned char>(command[i - 1]))) &&
           (i + n == command.size() || !isalnum(static_cast<unsigned char>(command[i + n])));
  };
  // Where bash takes the word for a variable's name, or reads it again as
  // code: a quoted "a[$(...)]" there runs its substitution.
  auto names_a_variable = [&] {
    if (first == "read" || first == "unset" || first == "eval" || first == "trap") return true;
    if ((first == "test" || first == "[" || first == "printf") && prev == "-v") return true;
    if (first == "printf" && cur.compare(0, 2, "-v") == 0) return true;
    return (first == "local" || first == "export" || first == "readonly") && !cur_eq;
  };
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (placeholder_at(command, i, args)) {
      // In quotes the inserted quotes are plain characters and "$(...)" in a
      // value would run; in a here-document the same; and where the shell
      // reads arithmetic, an array subscript or a name, whatever the quotes.
      if (state != Plain || heredoc || !open.empty() || integers || (i > 0 && command[i - 1] == '[') ||
          names_a_variable())
        return true;
      continue;
    }
    // A "$" before a placeholder makes the value's quotes $'...', where a
    // backslash in the value escapes the quote that should end it; and the
    // "${" below would pass the placeholder by unseen.
    if (c == '$' && state != Single && placeholder_at(command, i + 1, args)) return true;
    if (state == Plain) {
      if (!open.empty() && command.compare(i, open.back().size(), open.back()) == 0) {
        i += open.back().size() - 1;
        open.pop_back();
        continue;
      }
      if (command.compare(i, 3, "$((") == 0 || command.compare(i, 2, "((") == 0) {
        open.push_back("))");
        i += command[i] == '$' ? 2 : 1;
        continue;
      }
      if (command.compare(i, 2, "[[") == 0) {
        open.push_back("]]");
        ++i;
        continue;
      }
      if (command.compare(i, 2, "$[") == 0 || command.compare(i, 2, "${") == 0) {
        open.push_back(command[i + 1] == '[' ? "]" : "}");
        ++i;
        continue;
      }
      // NAME[ opens a subscript, read as arithmetic to its "]".
      if (c == '[' && i > 0 && ident_char(command[i - 1])) {
        open.push_back("]");
        cur += c;
        continue;
      }
      for (const char* w : {"let", "declare", "typeset", "local", "readonly", "export"})
        if (word_at(i, w)) {
          // let, declare and typeset always may; the others with -i or -n.
          size_t j = i + strlen(w);
          const bool always = !strcmp(w, "let") || !strcmp(w, "declare") || !strcmp(w, "typeset");
          while (!always && j < command.size() && command[j] == ' ') ++j;
          if (always) integers = true;
          else if (j < command.size() && command[j] == '-') {
            for (size_t k = j + 1; k < command.size() && isalpha(static_cast<unsigned char>(command[k])); ++k)
              if (command[k] == 'i' || command[k] == 'n') integers = true;
          }
        }
      if (c == ' ' || c == '\t') {
        end_word();
      } else if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')' || c == '`') {
        end_command();
      } else {
        if (c == '=') cur_eq = true;
        if (cur.size() < 16) cur += c;
      }
    } else if (cur.size() < 16) {
      // A quoted piece is part of the word it stands in.
      cur += c;
    }
    // A backslash before a placeholder would take the value's opening quote
    // for a literal one (\{{v}} runs the value unquoted), while the skip
    // below would pass the placeholder by unseen.
    if (c == '\\' && state != Single && placeholder_at(command, i + 1, args)) return true;
    switch (state) {
      case Plain:
        if (c == '\\') {
          ++i;
        } else if (c == '\'') {
          state = Single;
        } else if (c == '"') {
          state = Double;
        } else if (c == '<' && command.compare(i, 2, "<<") == 0 && command.compare(i, 3, "<<<") != 0) {
          heredoc = true;
        }
        break;
      case Single:
        if (c == '\'') state = Plain;
        break;
      case Double:
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          state = Plain;
        }
        break;
    }
  }
  return false;
}

bool evaluates_names(const std::string& command) {
  // Read as plain text, quotes and all: a command may hand a value to a
  // shell of its own (bash -c '(( n > 5 ))'), where quotes count anew.
  for (const char* s : {"((", "$[", "[[", "${!"})
    if (command.find(s) != std::string::npos) return true;
  for (const char* w : {"-v", "let", "declare", "typeset", "local", "read", "unset", "eval", "trap"})
    if (has_word(command, w)) return true;
  for (size_t i = 1; i < command.size(); ++i) {
    // NAME[ (a subscript), and ${name:offset} (an offset is arithmetic).
    if (command[i] == '[' && ident_char(command[i - 1])) return true;
    if (command[i] == '{' && command[i - 1] == '$') {
      const size_t close = command.find('}', i);
      const size_t colon = command.find(':', i);
      if (colon != std::string::npos && (close == std::string::npos || colon < close)) return true;
    }
  }
  return false;
}

std::string custom_value_refusal(const CustomTool& tool, const Call& call) {
  if (!evaluates_names(tool.command)) return "";
  for (const auto& a : tool.args) {
    if (sfield(call, a.first).find('[') == std::string::npos) continue;
    return "The value of \"" + a.first + "\" holds \"[\", which the command of the tool \"" + tool.name +
           "\" may evaluate as shell arithmetic or a variable name. Give the value without \"[\", or use bash.";
  }
  return "";
}

std::vector<CustomTool> custom_tools(const std::string& project) {
  std::vector<CustomTool> tools;
  if (!valid_project_name(project)) return tools;
  const std::string folder = projects_root() + "/" + project + "/.zolva/tools";
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dir_fd < 0) return tools;
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    close(dir_fd);
    return tools;
  }
  while (tools.size() < kMaxTools) {
    struct dirent* e = readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    auto text = read_tool_file(dirfd(dir), e->d_name);
    if (!text) continue;
    if (auto t = tool_of(name, *text)) tools.push_back(std::move(*t));
  }
  closedir(dir);
  // Stable, so of two files declaring one name the first listed wins.
  std::stable_sort(tools.begin(), tools.end(),
                   [](const CustomTool& a, const CustomTool& b) { return a.name < b.name; });
  return tools;
}

std::optional<CustomTool> find_custom(const std::string& project, const std::string& name) {
  if (name.empty() || builtin_tool(name)) return std::nullopt;
  for (CustomTool& t : custom_tools(project))
    if (t.name == name) return std::move(t);
  return std::nullopt;
}

std::string custom_command(const CustomTool& tool, const Call& call) {
  std::string out;
  const std::string& cmd = tool.command;
  for (size_t i = 0; i < cmd.size();) {
    if (const auto* a = placeholder_at(cmd, i, tool.args)) {
      const std::string value = sfield(call, a->first);
      if (!value.empty()) {
        out += '\'';
        for (char c : value) {
          if (c == '\'') {
            out += "'\\''";
          } else {
            out += c;
          }
        }
        out += '\'';
      }
      i += a->first.size() + 4;
      continue;
    }
    out += cmd[i++];
  }
  return out;
}

}  // namespace eng
