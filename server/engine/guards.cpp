// What the run loop asks about a call before it runs: its one-line label,
// whether it may change the project or the machine (plan mode refuses such
// calls, ask mode asks first) and whether its shell command is dangerous.
// The read-only judgement reads the command word by word: a command from the
// short list counts only without the options that write files or run other
// programs. The danger rules search the whole command with the bounded
// matcher, never a recursive one, so no length of command can stop them.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/ide/search.h"

namespace eng {

thread_local std::string t_custom_project;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Shell words with quotes and backslashes taken away; good enough for a
// command that holds none of ; & | < > ` $ (those never count as read-only).
// `expands` tells whether bash would change a word before the command sees
// it: an unquoted brace ("{-exec,}" becomes "-exec"), glob character (a file
// named "-delete" matched by "*") or tilde at the start of a word or after
// "=" or ":" ("~" becomes the home folder). The judge cannot know the words
// such a command runs with, so it never counts as read-only.
std::vector<std::string> shell_words(const std::string& text, bool& expands) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  char quote = 0;
  expands = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i + 1 < text.size()) {
        cur += text[++i];
      } else {
        cur += c;
      }
      continue;
    }
    if (blank(c)) {
      if (in_word) words.push_back(std::move(cur));
      cur.clear();
      in_word = false;
      continue;
    }
    if (c == '{' || c == '}' || c == '*' || c == '?' || c == '[') expands = true;
    if (c == '~' && (!in_word || text[i - 1] == '=' || text[i - 1] == ':')) expands = true;
    in_word = true;
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < text.size()) {
      cur += text[++i];
    } else {
      cur += c;
    }
  }
  if (in_word) words.push_back(std::move(cur));
  return words;
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A short-option cluster ("-abc") that holds the letter.
bool short_flag_has(const std::string& w, char letter) {
  return w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find(letter) != std::string::npos;
}

bool find_ok(const std::vector<std::string>& w) {
  static const std::set<std::string> writes = {"-delete", "-exec",    "-execdir", "-ok",     "-okdir",
                                               "-fprint", "-fprint0", "-fprintf", "-fls"};
  for (size_t i = 1; i < w.size(); ++i)
    if (writes.count(w[i])) return false;
  return true;
}

bool git_ok(const std::vector<std::string>& w) {
  static const std::set<std::string> subs = {"status", "log", "diff", "show", "branch",
                                             "remote", "blame", "ls-files", "rev-parse"};
  if (w.size() < 2 || !subs.count(w[1])) return false;
  const std::string& sub = w[1];
  for (size_t i = 2; i < w.size(); ++i)
    if (starts(w[i], "--output") || w[i] == "--ext-diff") return false;
  if (sub == "branch") {
    static const std::set<std::string> listing = {"-a", "--all", "-r", "--remotes", "-v", "-vv", "--verbose",
                                                  "--list", "-l", "--show-current", "--no-color"};
    bool list_mode = false;
    for (size_t i = 2; i < w.size(); ++i)
      if (w[i] == "--list" || w[i] == "-l") list_mode = true;
    for (size_t i = 2; i < w.size(); ++i) {
      if (listing.count(w[i])) continue;
      // Patterns are names to list only after --list; otherwise a name
      // creates a branch.
      if (list_mode && !w[i].empty() && w[i][0] != '-') continue;
      return false;
    }
  } else if (sub == "remote") {
    if (w.size() == 2) return true;
    if (w.size() == 3 && (w[2] == "-v" || w[2] == "--verbose")) return true;
    if (w[2] == "show" || w[2] == "get-url") {
      for (size_t i = 3; i < w.size(); ++i)
        if (!w[i].empty() && w[i][0] == '-' && w[i] != "-n" && w[i] != "--all") return false;
      return true;
    }
    return false;
  }
  return true;
}

bool words_readonly(const std::vector<std::string>& w) {
  if (w.empty()) return false;
  const std::string& cmd = w[0];
  static const std::set<std::string> plain = {"ls",  "cat",  "head", "tail",  "wc",   "pwd",
                                              "echo", "grep", "stat", "du",   "which", "type", "printenv"};
  if (plain.count(cmd)) return true;
  if (cmd == "find") return find_ok(w);
  if (cmd == "rg") {
    // --pre runs a program over every file searched.
    for (size_t i = 1; i < w.size(); ++i)
      if (starts(w[i], "--pre")) return false;
    return true;
  }
  if (cmd == "tree") {
    // -o writes the listing to a file; -R writes one into every folder.
    for (size_t i = 1; i < w.size(); ++i)
      if (short_flag_has(w[i], 'o') || short_flag_has(w[i], 'R') || starts(w[i], "--o")) return false;
    return true;
  }
  if (cmd == "file") {
    // -C compiles a magic file into the working folder.
    for (size_t i = 1; i < w.size(); ++i)
      if (short_flag_has(w[i], 'C') || starts(w[i], "--compile")) return false;
    return true;
  }
  if (cmd == "node") return w.size() == 2 && (w[1] == "-v" || w[1] == "--version");
  if (cmd == "python" || cmd == "python3") return w.size() == 2 && (w[1] == "-V" || w[1] == "--version");
  if (cmd == "git") return git_ok(w);
  return false;
}

struct Rule {
  const char* pattern;
  const char* reason;
};

const std::array<Rule, 22> kRules = {{
    {R"((^|[;&|(`]|\$\()\s*(sudo|doas|pkexec|runas)\s)", "runs with administrator rights"},
    {R"((^|[;&|(`]|\$\()\s*su\s+(-|root|-c))", "switches to the administrator account"},
    {R"(\b(curl|wget|iwr|irm|invoke-webrequest|invoke-restmethod)\b[^|;&]*\|\s*(sudo\s+)?(sh|bash|zsh|dash|ksh|fish|python3?|node|perl|ruby|iex|invoke-expression|pwsh|powershell)\b)",
     "runs a script downloaded from the internet"},
    {R"(\b(iex|invoke-expression)\b[^;&|]*\b(iwr|irm|invoke-webrequest|invoke-restmethod|downloadstring|net\.webclient)\b)",
     "runs a script downloaded from the internet"},
    {R"(\b(sh|bash|zsh)\s+(-c\s+)?["']?\$\(\s*(curl|wget)\b)", "runs a script downloaded from the internet"},
    {R"(\brm\s+(-[a-z]*\s+)*-[a-z]*[rR][a-z]*\s+(-[a-z]+\s+)*(--no-preserve-root\s+)?("|')?(/|~|\$HOME|\.\.|\*(\s|$)|\.(\s|$|/\s|/$)))",
     "deletes files recursively outside the project (/, ~, .., * or .)"},
    {R"(\brm\s+.*--no-preserve-root)", "deletes the whole disk"},
    {R"(\bgit\s+push\b[^;&|]*(\s--force\b|\s-f\b|\s--force-with-lease\b|\s\+[\w/.-]+))",
     "force-pushes and can overwrite other people's commits"},
    {R"(\bgit\s+clean\s+-[a-z]*f)", "deletes untracked files that git cannot bring back"},
    {R"(\bgit\s+reset\s+--hard\s+(origin|upstream)/)", "throws away local commits and changes"},
    {R"(\b(mkfs(\.\w+)?|diskpart|fdisk|parted|wipefs|format-volume|clear-disk|initialize-disk)\b)",
     "formats or repartitions a disk"},
    {R"((^|[;&|(`]|\$\()\s*format(\.com)?\s+[a-z]:)", "formats a disk"},
    {R"(\bdd\b[^;&|]*\bof=/dev/)", "overwrites a disk"},
    {R"(>\s*/dev/(sd|nvme|hd|disk|mmcblk))", "overwrites a disk"},
    {R"((^|[;&|(`]|\$\()\s*(del|erase)\s+(/[a-z]\s+)*/s\b)", "deletes files in every subfolder (del /s)"},
    {R"((^|[;&|(`]|\$\()\s*(rd|rmdir)\s+(/[a-z]\s+)*/s\b)", "deletes a folder tree (rd /s)"},
    {R"(\bremove-item\b[^;&|]*-recurse[^;&|]*\s("|')?([a-z]:\\|\\|/|~|\$env:|\$home|\.\.))",
     "deletes files recursively outside the project"},
    {R"(\bchmod\s+(-[a-z]*\s+)*-[a-z]*R[a-z]*\s+\S+\s+/(\s|$)|\bchown\s+(-[a-z]*\s+)*-[a-z]*R[a-z]*\s+\S+\s+/(\s|$))",
     "changes permissions of the whole system"},
    {R"(:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;\s*:)", "a fork bomb that freezes the computer"},
    {R"((^|[;&|(`]|\$\()\s*(shutdown|reboot|halt|poweroff)(\s|$)|\b(stop-computer|restart-computer)\b)",
     "shuts down or restarts the computer"},
    {R"(\breg(\.exe)?\s+delete\b|\bremove-item(property)?\b[^;&|]*\bhk(lm|cu|ey_))", "deletes Windows registry entries"},
    {R"(\b(npm|pnpm|yarn)\s+publish\b|\bcargo\s+publish\b|\btwine\s+upload\b|\bgem\s+push\b|\bdotnet\s+nuget\s+push\b)",
     "publishes a package to the public"},
}};

const std::array<EcmaRegex, 22>& risky_rx() {
  static const std::array<EcmaRegex, 22> compiled = [] {
    std::array<EcmaRegex, 22> out;
    for (size_t i = 0; i < kRules.size(); ++i) ecma_compile(out[i], kRules[i].pattern, true);
    return out;
  }();
  return compiled;
}

// The command as the rules read it a second time: "--" (the end of options)
// taken out, --recursive and --force written as -r and -f, and every other
// long option but --no-preserve-root left out. The rules spell options the
// short way, so "rm --recursive --force ../x" and "rm -rf -- ../x" would slip
// past them as written. Only words that bash hands over unchanged are read
// (quotes taken off); everything else stays as it was.
std::string options_read(const std::string& command) {
  std::string out;
  out.reserve(command.size());
  size_t i = 0;
  while (i < command.size()) {
    if (blank(command[i]) || command[i] == '\n') {
      out += command[i++];
      continue;
    }
    size_t end = i;
    while (end < command.size() && !blank(command[end]) && command[end] != '\n') ++end;
    const std::string word = command.substr(i, end - i);
    std::string bare;
    for (char c : word)
      if (c != '\'' && c != '"') bare += c;
    i = end;
    if (bare.size() < 2 || bare[0] != '-' || bare[1] != '-' || bare.find_first_of(";&|<>()`$") != std::string::npos) {
      out += word;
      continue;
    }
    const std::string name = lower(bare.substr(2, bare.find('=') - 2));
    if (name.empty()) continue;  // "--"
    if (name == "recursive")
      out += "-r";
    else if (name == "force")
      out += "-f";
    else if (name == "no-preserve-root")
      out += bare;
  }
  return out;
}

RxMatcher& thread_matcher() {
  thread_local std::unique_ptr<RxMatcher> m;
  if (!m) m = std::make_unique<RxMatcher>();
  return *m;
}

std::string tool_of(const Call& call) { return sfield(call, "tool"); }

}  // namespace

std::string cli_bin_for(const std::string& word) {
  static const std::map<std::string, std::string> table = {
      {"claude", "claude"},     {"claude code", "claude"}, {"codex", "codex"},
      {"codex cli", "codex"},   {"gemini", "gemini"},      {"gemini cli", "gemini"},
      {"qwen", "qwen"},         {"opencode", "opencode"},  {"cursor-agent", "cursor-agent"},
      {"cursor", "cursor-agent"}, {"aider", "aider"},      {"dsh", "dsh"},
      {"deepseek harness", "dsh"}, {"deepseek", "dsh"},
  };
  const std::string w = lower(trim(word));
  auto it = table.find(w);
  return it == table.end() ? w : it->second;
}

bool readonly_bash(const std::string& command) {
  const std::string c = trim(command);
  for (char ch : c) {
    switch (ch) {
      case '\n': case '\r': case ';': case '&': case '|': case '>': case '<': case '`': case '$': case '\0':
        return false;
      default:
        break;
    }
  }
  bool expands = false;
  const std::vector<std::string> words = shell_words(c, expands);
  return !expands && words_readonly(words);
}

std::string risky_command(const std::string& command) {
  const char* allow = getenv("ZOLVA_ALLOW_RISKY");
  if (allow && std::string(allow) == "1") return "";
  const auto& rx = risky_rx();
  RxMatcher& m = thread_matcher();
  // The rules anchor a command at "^" or after a separator such as ";"; a
  // line feed separates commands too, so the command is also judged with
  // its line feeds read as ";" (the first reading keeps them as white space,
  // which other rules look for).
  // Each reading is searched as well with its options read the short way.
  std::vector<std::string> readings = {command};
  if (command.find('\n') != std::string::npos) {
    readings.push_back(command);
    std::replace(readings.back().begin(), readings.back().end(), '\n', ';');
  }
  if (command.find("--") != std::string::npos) {
    const size_t n = readings.size();
    for (size_t k = 0; k < n; ++k) {
      std::string read = options_read(readings[k]);
      if (read != readings[k]) readings.push_back(std::move(read));
    }
  }
  for (size_t i = 0; i < kRules.size(); ++i) {
    // A rule that cannot be read, or a search the matcher gives up on, counts
    // as a match: the user is asked rather than the command let through.
    if (!rx[i]) return kRules[i].reason;
    for (const std::string& text : readings)
      if (m.search(rx[i], text) != RxResult::NoMatch) return kRules[i].reason;
  }
  return "";
}

std::string guarded_command(const Call& call) {
  const std::string tool = tool_of(call);
  if (tool == "bash" || tool == "start_server") return sfield(call, "command");
  if (builtin_names().count(tool)) return "";
  if (auto t = find_custom(t_custom_project, tool)) return custom_command(*t, call);
  return "";
}

bool is_mutating(const Call& call) {
  const std::string tool = tool_of(call);
  if (tool == "task") {
    // The task tool takes its receiver from "subagent_type" too, so the guard
    // reads both.
    const std::string agent = trim(first_of(call, {"agent", "subagent_type"}));
    if (agent.empty()) return false;
    static const std::set<std::string> bins = {"claude", "codex", "opencode", "gemini",
                                               "dsh",    "cursor-agent", "qwen", "aider"};
    return bins.count(cli_bin_for(agent)) > 0;
  }
  if (tool == "bash") return !readonly_bash(sfield(call, "command"));
  static const std::set<std::string> m = {"write_file",  "edit_file", "delete_file", "start_server",
                                          "stop_server", "remember",  "mcp"};
  if (builtin_names().count(tool)) return m.count(tool) > 0;
  if (auto t = find_custom(t_custom_project, tool)) {
    // A tool that calls itself read-only is believed only when its command,
    // as it will run, is one the read-only rule accepts.
    return !t->readonly || !readonly_bash(custom_command(*t, call));
  }
  return m.count(tool) > 0;
}

std::string call_short(const Call& call) {
  const std::string tool = tool_of(call);
  if (tool == "bash") {
    std::string cmd = sfield(call, "command");
    return "bash `" + clip(cmd.substr(0, cmd.find('\n')), 80) + "`";
  }
  if (tool == "present" || tool == "read_file" || tool == "edit_file" || tool == "write_file" ||
      tool == "delete_file")
    return tool + " " + sfield(call, "path");
  if (tool == "search" || tool == "web_search") return tool + " \"" + clip(sfield(call, "query"), 60) + "\"";
  if (tool == "fetch_page") return "fetch " + clip(sfield(call, "url"), 80);
  if (tool == "start_server") return "start_server `" + clip(sfield(call, "command"), 60) + "`";
  if (tool == "glob") return "glob " + first_of(call, {"pattern", "glob", "query", "path"});
  if (tool == "mcp") return "mcp " + sfield(call, "server") + " \xC2\xB7 " + sfield(call, "name");
  if (tool == "skill") return "skill " + first_of(call, {"name", "skill"});
  if (tool == "re") {
    std::string op = sfield(call, "op");
    const std::string path = sfield(call, "path");
    return "re " + (op.empty() ? std::string("inspect") : op) + " " + path.substr(path.rfind('/') + 1);
  }
  if (tool == "task") {
    const std::string agent = sfield(call, "agent");
    return agent.empty() ? "task" : "task " + agent;
  }
  return tool;
}

}  // namespace eng
