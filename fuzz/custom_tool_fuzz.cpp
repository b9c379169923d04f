// Fuzzes a project's own tools (".zolva/tools/*.json"): a cloned project
// writes the command with "{{name}}" placeholders, a model fills the values.
// The input is the command, a NUL, then argument names split at commas. A
// command the guard accepts must keep every value it is given one shell word
// of literal text: the value here carries "$(...)", and reading the built
// command the way bash reads quotes, every "$(" of a value must stand inside
// single quotes; and no value may be a word that bash takes for a variable's
// name (read, unset, local, test -v, printf -v), reads again as code (eval,
// trap) or reads inside a subscript.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "server/engine/tools.h"

namespace {

constexpr char kValue[] = "a'$(touch pwned)'\\\"$(x)";
// A backslash before a quote, which escapes it where the value's quotes
// become $'...'.
constexpr char kEscapedQuote[] = "\\'$(touch pwned)'";

[[noreturn]] void fail(const char* why, const std::string& command) {
  std::fprintf(stderr, "custom_tool: %s: %s\n", why, command.c_str());
  std::abort();
}

// Whether every "$(" of the text stands inside single quotes when bash reads
// it: outside quotes a backslash takes the next byte literally, inside double
// quotes it does so before $ ` " \ and a line feed only.
bool substitutions_quoted(const std::string& text) {
  // Ansi: $'...', where a backslash takes the next byte, a quote included.
  enum { Plain, Single, Ansi, Double } state = Plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (state != Single && state != Ansi && c == '$' && i + 1 < text.size() && text[i + 1] == '(') return false;
    switch (state) {
      case Plain:
        if (c == '\\') ++i;
        else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') state = Ansi, ++i;
        else if (c == '\'') state = Single;
        else if (c == '"') state = Double;
        break;
      case Single:
        if (c == '\'') state = Plain;
        break;
      case Ansi:
        if (c == '\\') ++i;
        else if (c == '\'') state = Plain;
        break;
      case Double:
        if (c == '\\' && i + 1 < text.size() && std::string("$`\"\\\n").find(text[i + 1]) != std::string::npos) ++i;
        else if (c == '"') state = Plain;
        break;
    }
  }
  return true;
}

// The words of the simple command around each value of a built command,
// read crudely (quotes and backslashes as bash reads them, nothing else of
// its grammar; a quoted piece stays in its word): a value must not be a
// word that bash takes for a variable's name or reads again as code, nor
// stand inside a NAME[ subscript.
bool value_named(const std::string& text, const std::string& quoted_value) {
  for (size_t at = text.find(quoted_value); at != std::string::npos; at = text.find(quoted_value, at + 1)) {
    const size_t from = 0;
    std::vector<std::string> words;
    std::string word;
    // Subscripts opened (NAME[ outside quotes) and not yet closed in the
    // word that holds the value.
    int subscripts = 0;
    enum { Plain, Single, Double } state = Plain;
    for (size_t i = from; i < at; ++i) {
      const char c = text[i];
      if (state == Plain && (c == ' ' || c == '\t')) {
        if (!word.empty()) words.push_back(word);
        word.clear();
        subscripts = 0;
        continue;
      }
      // The end of a simple command.
      if (state == Plain && std::string(";&|\n()`").find(c) != std::string::npos) {
        words.clear();
        word.clear();
        subscripts = 0;
        continue;
      }
      word += c;
      if (state == Plain) {
        if (c == '\\' && i + 1 < at) {
          word += text[++i];
        } else if (c == '\'') {
          state = Single;
        } else if (c == '"') {
          state = Double;
        } else if (c == '[' && i > from && (isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')) {
          ++subscripts;
        } else if (c == ']' && subscripts > 0) {
          --subscripts;
        }
      } else if (state == Single) {
        if (c == '\'') state = Plain;
      } else if (c == '\\' && i + 1 < at) {
        word += text[++i];
      } else if (c == '"') {
        state = Plain;
      }
    }
    if (subscripts > 0) return true;
    while (!words.empty() && (words.front() == "!" || words.front() == "{" || words.front() == "if" ||
                              words.front() == "while" || words.front() == "then" || words.front() == "do" ||
                              words.front() == "command" || words.front() == "builtin" ||
                              words.front().find('=') != std::string::npos))
      words.erase(words.begin());
    if (words.empty()) continue;
    const std::string& first = words.front();
    if (first == "read" || first == "unset" || first == "eval" || first == "trap") return true;
    if ((first == "test" || first == "[" || first == "printf") && words.back() == "-v" && word.empty()) return true;
    if ((first == "local" || first == "let" || first == "declare" || first == "typeset") &&
        word.find('=') == std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  if (nul == std::string::npos) return 0;
  eng::CustomTool tool;
  tool.name = "t";
  tool.command = in.substr(0, nul);
  const std::string names = in.substr(nul + 1);
  size_t at = 0;
  while (at <= names.size() && tool.args.size() < 8) {
    size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(at, comma - at);
    bool ok = !name.empty() && name.size() <= 40 && name[0] >= 'a' && name[0] <= 'z';
    for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (ok) tool.args.emplace_back(name, "");
    at = comma + 1;
  }
  // A command of the project's own may hold "$(" itself; only what the
  // values bring in is judged.
  if (!substitutions_quoted(tool.command) || tool.command.find("<<") != std::string::npos) return 0;
  // The marker of a value below must come from the values alone.
  if (tool.command.find("qvq") != std::string::npos) return 0;
  if (eng::placeholder_unsafe(tool.command, tool.args)) return 0;
  for (const char* value : {kValue, kEscapedQuote}) {
    eng::Call call;
    for (const auto& [name, desc] : tool.args) call[name] = Json(std::string(value));
    const std::string built = eng::custom_command(tool, call);
    if (!substitutions_quoted(built)) fail("a value's text is not one quoted word", tool.command);
  }
  eng::Call plain;
  for (const auto& [name, desc] : tool.args) plain[name] = Json(std::string("qvq"));
  if (value_named(eng::custom_command(tool, plain), "'qvq'")) fail("a value is read as a name or code", tool.command);
  return 0;
}
