// The pieces of a generated override module: names and escaping, the hook
// blocks, the recompiler's handler list and Ghidra's function starts, the
// skill template and the build include, and the guarded writes.
#include <sys/stat.h>

#include <map>

#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/override.h"

namespace vevazizov::console_override {

using console_common::a08;
using console_common::cfmt;
using console_common::InputError;

namespace {


// Produces the text of a generated override module and does the guarded disk work around it. The
// block builders return lines of C++ that the caller joins and hands to render_module, which drops
// them into a template. User text is escaped according to where it lands: c_string for C++
// literals, comment_text for // lines, cmake_quoted for CMake strings and slugify for names.
// guard_out has to run before write_all, because write_all does not check the path it is given.
// Bad input and absent templates surface as InputError.
bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Plain range tests keep the locale out of it, and a byte above 0x7F is simply false whether char
// is signed or not.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// ---- names

std::string slugify(const std::string& text) {
  // Every byte of a non-ASCII character is a separator too, so a run of them
  // folds into one "_" as its code point would.
  std::string s;
  // With "  Gold -- rifle!" the back() test folds each run of separators, leaving "_Gold_rifle_";
  // the steps below trim and lower it to "gold_rifle".
  for (char c : text) {
    if (ascii_alnum(c)) s += c;
    else if (s.empty() || s.back() != '_') s += '_';
  }
  size_t a = s.find_first_not_of('_');
  // Empty text, or text made of separators alone, has nothing to keep. Returning "mod" here also
  // guarantees that s[0] exists further down.
  if (a == std::string::npos) return "mod";
  s = s.substr(a, s.find_last_not_of('_') - a + 1);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The slug becomes a file name and the tail of a namespace name. "007 mode" ends up as
  // "m_007_mode".
  if (s[0] >= '0' && s[0] <= '9') s = "m_" + s;
  return s;
}

// Escapes text for the inside of a double-quoted C++ literal; the caller supplies the quotes. A
// raw line break would cut the literal short, so it becomes a space, and a CR LF pair becomes two.
// Other bytes, UTF-8 included, pass unchanged.
std::string c_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

// The comparison is exact and case-sensitive, so "Main" is accepted while "main" is not. The set
// is built once, on the first call.
bool cpp_keyword(const std::string& name) {
  static const std::set<std::string> words = [] {
    // The last row is not made of keywords. Those names are taken in the generated code: rdram,
    // ctx and runtime are the parameters of the hook functions, so a hook with such a name would
    // be hidden by them or clash.
    const char* text =
        "alignas alignof and asm auto bitand bitor bool break case catch char class compl concept const consteval "
        "constexpr constinit const_cast continue co_await co_return co_yield decltype default delete do double "
        "dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable "
        "namespace new noexcept not nullptr operator or private protected public register reinterpret_cast requires "
        "return short signed sizeof static static_assert static_cast struct switch template this thread_local throw "
        "true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor "
        "main applyOverride rdram ctx runtime";
    std::set<std::string> s;
    for (const std::string& w : vove::split_ws(text)) s.insert(w);
    return s;
  }();
  return words.count(name) != 0;
}

// Keeps text within one // line. A line break left in it would end the comment early and hand the
// rest to the compiler as code.
std::string comment_text(const std::string& text) {
  std::string out;
  // Other control characters (a NUL deep in a .pnach) draw compiler warnings
  // or confuse editors; they become "?" as in the TOML comments.
  for (char c : text) {
    // The cast matters where char is signed: without it, UTF-8 bytes would be negative, fall below
    // 0x20 and turn into "?".
    if (c == '\n' || c == '\r') out += ' ';
    else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) out += '?';
    else out += c;
  }
  size_t end = out.find_last_not_of(" \t\f\v");
  if (end != std::string::npos && out[end] == '\\') out += " .";
  return out;
}

// Escapes text for a quoted CMake argument. Without the backslash before "$", a folder named
// "${X}" would be expanded as a variable.
std::string cmake_quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The comma operator keeps both appends under the one if: first the backslash, then the
    // character itself.
    if (c == '"' || c == '$' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// ---- hook blocks

std::vector<std::string> bind_block(std::int64_t address, const std::string& h) {
  // The handler name goes into the generated literal unescaped. That relies on pairs() having let
  // through nothing but identifiers. The empty last element becomes the blank line between blocks.
  const std::string a = a08(address);
  return {"    // --bind " + a + "=" + h + ": the game's function now runs the runtime's own " + h + " handler.",
          "    // (Same effect as stubs = [\"" + h + "@" + a + "\"] in the TOML, without re-running ps2_recomp.)",
          "    ps2_game_overrides::bindAddressHandler(runtime, " + a + "u, \"" + h + "\");", ""};
}

// Gives the definition half of a replacement; replace_apply gives the statement that installs it.
// The stub returns 0 and sets ctx->pc from $ra itself, because the game's function no longer runs
// to do that. Code filled in later has to keep that last step.
std::vector<std::string> replace_functions(std::int64_t address, const std::string& fn) {
  const std::string a = a08(address);
  return {"// --replace " + a + "=" + fn + ": runs INSTEAD of the game's function at " + a + ".",
          "void " + fn + "(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime)",
          "{",
          "    (void)rdram;",
          "    (void)runtime;",
          "    // Arguments: read what the game's function reads (check it in Ghidra).",
          "    const uint32_t a0 = getRegU32(ctx, 4); // $a0, first argument",
          "    const uint32_t a1 = getRegU32(ctx, 5); // $a1, second argument",
          "    (void)a0;",
          "    (void)a1;",
          "",
          "    // TODO: the new behaviour. Guest memory: Ps2FastRead32(rdram, addr), Ps2FastWrite32(rdram, addr, value).",
          "",
          "    setReturnU32(ctx, 0u);        // the value the caller sees in $v0 (setReturnS32 for signed)",
          "    ctx->pc = getRegU32(ctx, 31); // return to the caller ($ra)",
          "}",
          ""};
}

// The generated check prints and carries on, so one address that cannot be replaced does not stop
// the blocks after it. mod_name lands inside a string literal, hence c_string.
std::vector<std::string> replace_apply(std::int64_t address, const std::string& fn, const std::string& mod_name) {
  const std::string a = a08(address);
  return {"    // --replace " + a + "=" + fn,
          "    if (!runtime.replaceFunction(" + a + "u, &" + fn + "))",
          "    {",
          "        std::cerr << \"[vovadev-oda] " + c_string(mod_name) + ": cannot replace " + a +
              " (outside the recompiled function table)\" << std::endl;",
          "    }",
          ""};
}

// The saved pointer's name is built from fn here and again in wrap_apply, so the two spellings
// must change together. Two wraps with the same fn would define the pointer twice; cmd_new refuses
// that beforehand.
std::vector<std::string> wrap_functions(std::int64_t address, const std::string& fn) {
  const std::string a = a08(address), saved = "g_original_" + fn;
  // The generated wrapper copies $ra before the call because the game's function may overwrite the
  // register. Afterwards ctx->pc equal to that copy means the function really returned, and only
  // then is there a result to adjust.
  return {"PS2Runtime::RecompiledFunction " + saved + " = nullptr;",
          "",
          "// --wrap " + a + "=" + fn + ": runs the game's own function, then lets you change what it did.",
          "void " + fn + "(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime)",
          "{",
          "    // Read arguments BEFORE the call: the game's code reuses these registers.",
          "    const uint32_t a0 = getRegU32(ctx, 4);",
          "    (void)a0;",
          "    const uint32_t returnAddress = getRegU32(ctx, 31);",
          "",
          "    " + saved + "(rdram, ctx, runtime); // the game's function: sets $v0 and ctx->pc",
          "",
          "    if (ctx->pc != returnAddress)",
          "    {",
          "        return; // it paused mid-way for the EE scheduler and finishes later without coming back here",
          "    }",
          "    // TODO: adjust the result. Example, double what the game returned:",
          "    // setReturnU32(ctx, getRegU32(ctx, 2) * 2u);",
          "}",
          ""};
}

// The generated block must save the current function before replacing it, or the wrapper would
// have nothing to call. On a second run the table already holds the wrapper; saving that would
// make it call itself without end, hence the comparison with &fn.
std::vector<std::string> wrap_apply(std::int64_t address, const std::string& fn, const std::string& mod_name) {
  const std::string a = a08(address), saved = "g_original_" + fn;
  return {"    // --wrap " + a + "=" + fn,
          "    if (runtime.hasFunction(" + a + "u))",
          "    {",
          "        PS2Runtime::RecompiledFunction current = runtime.lookupFunction(" + a + "u);",
          "        if (current != &" + fn + ")",
          "        {",
          "            " + saved + " = current; // keep the game's function (safe if loadELF runs twice)",
          "        }",
          "        runtime.replaceFunction(" + a + "u, &" + fn + ");",
          "    }",
          "    else",
          "    {",
          "        std::cerr << \"[vovadev-oda] " + c_string(mod_name) + ": no recompiled function at " + a +
              " to wrap\" << std::endl;",
          "    }",
          ""};
}

// ---- inputs

std::string read_all(const std::string& path) { return console_common::read_capped(path); }

// Reads the handler names out of the runtime's header as text, with no preprocessor. The header is
// cut at each #define, and the pieces that begin with one of the two list macros are searched for
// X(Name) entries.
std::set<std::string> repo_handlers(const std::string& repo) {
  const std::string path =
      vove::path_join(vove::path_join(vove::path_join(repo, "ps2xRuntime"), "include"), "ps2_call_list.h");
  if (!is_regular(path))
    throw InputError("no ps2xRuntime/include/ps2_call_list.h under " + repo + " (is that a PS2Recomp checkout?)");
  const std::string text = console_common::text_u(read_all(path), false);
  // Each piece after the first starts with a macro name and runs up to the next #define. pieces[0]
  // is whatever stood before the first one, so the loop starts at 1.
  std::vector<std::string> pieces = vove::re::compile(R"(#define\s+)").split(text);
  std::set<std::string> out;
  // The word boundary stops a call such as MAX(Name) from being read as an entry, since its X
  // follows another letter.
  const vove::re::Regex& entry = vove::re::compile(R"(\bX\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*\))");
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    // Comparing just the start of the piece means a parameter list right after the macro name
    // makes no difference.
    if (p.rfind("PS2_SYSCALL_LIST", 0) != 0 && p.rfind("PS2_STUB_LIST", 0) != 0) continue;
    for (const vove::re::Match& m : entry.finditer(p)) out.insert(m.group(1));
  }
  // An empty set would make every --bind handler look unknown, so the search stops here and names
  // the header instead.
  if (out.empty()) throw InputError("found no X(Name) entries in " + path);
  return out;
}

// Tries the exact spelling, then without one leading underscore, then with one added. If the set
// holds "_Foo" alone, "Foo" gives "_Foo". The result is the spelling found in the set, which is
// what the caller must write into the module.
std::optional<std::string> resolve_handler(const std::string& name, const std::set<std::string>& handlers) {
  if (handlers.count(name)) return name;
  if (!name.empty() && name[0] == '_' && handlers.count(name.substr(1))) return name.substr(1);
  if (handlers.count("_" + name)) return "_" + name;
  return std::nullopt;
}

std::set<std::int64_t> function_starts(const std::string& path) {
  if (!is_regular(path)) throw InputError("Ghidra map not found: " + path);
  // Being a set, it folds repeated addresses. A map with no usable rows yields an empty set, not
  // an error.
  std::set<std::int64_t> out;
  for (const std::string& line : console_common::lines_keep(console_common::text_u(read_all(path), false))) {
    std::vector<std::string> cells = vove::split(line, ",", -1);
    if (cells.size() < 2) continue;
    const std::string start = vove::strip(cells[1]);
    // Requiring the prefix drops a header row, whose second cell is a word such as "Start". The
    // lowered copy lets "0X" count too, while a bare "00100000" is skipped.
    if (vove::lower(start).rfind("0x", 0) != 0) continue;
    if (auto v = console_common::int16(start)) out.insert(*v);
  }
  return out;
}

// ---- template, include and writes

std::string render_module(const std::string& mod_name, const std::string& elf_name, std::int64_t entry,
                          std::int64_t crc32, const std::string& slug, const std::string& functions,
                          const std::string& apply_body, const std::vector<std::string>& notes) {
  const std::string tpl = console_common::skill_data("templates/override.cpp");
  if (!is_regular(tpl)) throw InputError("templates/override.cpp is missing (reinstall the vovadev-oda skill)");
  const std::string text = console_common::text_u(read_all(tpl), false);
  std::vector<std::string> note_lines;
  // Each note becomes its own comment line; an empty one gives a bare "//" with no trailing blank.
  for (const std::string& n : notes) note_lines.push_back(n.empty() ? "//" : "// " + comment_text(n));
  // The names are escaped here, but functions and apply_body go in untouched because they are
  // finished code. Masking to 32 bits makes the keys exactly eight digits: an entry of 0x100008 is
  // written as 0x00100008u.
  const std::map<std::string, std::string> values = {
      {"MOD_NAME", c_string(mod_name)},
      {"ELF_NAME", c_string(elf_name)},
      {"ENTRY", cfmt("0x%08llXu", (unsigned long long)(std::uint64_t(entry) & 0xFFFFFFFFu))},
      {"CRC32", cfmt("0x%08llXu", (unsigned long long)(std::uint64_t(crc32) & 0xFFFFFFFFu))},
      {"NAMESPACE", "console_mod_" + slug},
      {"NOTES", vove::join(note_lines, "\n")},
      {"FUNCTIONS", functions},
      {"APPLY_BODY", apply_body}};
  // One pass over the template alone: a value is never scanned again, so a
  // name holding "@NOTES@" stays text inside its string literal instead of
  // pulling code into it, and a name like "@ABC@" is no unfilled field.
  std::string out;
  // A set, so a field that occurs several times is reported once and the list comes out sorted.
  std::set<std::string> left;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find('@', i);
    if (at == std::string::npos) break;
    size_t j = at + 1;
    // A field is a capital letter, then capitals, digits or underscores, then a closing "@". An
    // "@" in an ordinary address or in lower-case text does not qualify.
    if (j < text.size() && text[j] >= 'A' && text[j] <= 'Z') {
      ++j;
      while (j < text.size() && ((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= '0' && text[j] <= '9') || text[j] == '_'))
        ++j;
      if (j < text.size() && text[j] == '@') {
        const std::string name = text.substr(at + 1, j - at - 1);
        auto f = values.find(name);
        out.append(text, i, at - i);
        if (f != values.end()) out += f->second;
        else left.insert("@" + name + "@"), out += "@" + name + "@";
        // Resumes after the closing "@", so that character cannot also open the next field.
        i = j + 1;
        continue;
      }
    }
    // Not a field, so the text up to and including this "@" is copied and the search resumes right
    // behind it. In "@@NOTES@" the first "@" stays literal and the second still opens NOTES.
    out.append(text, i, at + 1 - i);
    i = at + 1;
  }
  if (i < text.size()) out.append(text, i, std::string::npos);
  // Thrown before the caller has written anything, so a template and a values table that disagree
  // leave no half-filled module behind.
  if (!left.empty())
    throw InputError("template still has unfilled fields: " +
                     vove::join(std::vector<std::string>(left.begin(), left.end()), ", "));
  return out;
}

std::optional<std::string> ensure_cmake_include(const std::string& dir) {
  const std::string target = vove::path_join(dir, "console_mods.cmake");
  struct stat st{};
  // lstat: a link there, even a dangling one, is the user's and stays.
  if (::lstat(target.c_str(), &st) == 0) return std::nullopt;
  // The template is checked and read before makedirs, so a failure here leaves no new folder
  // behind.
  const std::string src = console_common::skill_data("templates/console_mods.cmake");
  if (!is_regular(src)) throw InputError("templates/console_mods.cmake is missing (reinstall the vovadev-oda skill)");
  const std::string text = console_common::text_u(read_all(src), false);
  vove::makedirs(dir);
  write_all(target, text);
  // The returned text is the hint to show the user; nullopt above means the include already
  // existed. Backslashes become slashes before quoting, otherwise cmake_quoted would double them.
  return "wrote " + target + "; add once at the end of ps2xRuntime/CMakeLists.txt: include(\"" +
         cmake_quoted(vove::replace_all(target, "\\", "/")) + "\" OPTIONAL)";
}

void guard_out(const std::string& path) {
  // Two forms of the path are tested: as given, made absolute, and with its folder resolved
  // through links. The file itself may not exist yet, so the folder is what gets resolved.
  const std::string a = vove::replace_all(console_common::abspath(path), "\\", "/");
  // The folder is resolved too: a link into the runner folder is refused
  // like the folder itself.
  const std::string real =
      vove::replace_all(console_common::realpath(vove::dirname(console_common::abspath(path))), "\\", "/");
  // real is a folder without a trailing slash. Adding one lets ".../src/runner" itself match,
  // while ".../src/runner2" still does not.
  if ((a + "/").find("/ps2xRuntime/src/runner/") != std::string::npos ||
      (real + "/").find("/ps2xRuntime/src/runner/") != std::string::npos)
    throw InputError("refusing to write into ps2xRuntime/src/runner/ (generated code): use console/patches/");
  // The length test comes first because size() - 4 would wrap around for a shorter path. The match
  // is case-sensitive, so ".CPP" is refused.
  if (a.size() < 4 || a.compare(a.size() - 4, 4, ".cpp") != 0)
    throw InputError("the output must be a .cpp file: " + path);
}

void write_all(const std::string& path, const std::string& text) {
  // Replaced whole through a temporary file: a failed write leaves the
  // user's module as it was, and a link at the path is replaced, not
  // followed.
  vove::write_replace(path, text);
}

// A file directly under the root has its last separator at index 0, where substr would give an
// empty string, hence the explicit "/". "/mods/a.cpp" gives "/mods".
std::string folder_of(const std::string& path) {
  const std::string abs = console_common::abspath(path);
  const size_t k = abs.find_last_of("/\\");
  if (k == std::string::npos) return "";
  return k == 0 ? "/" : abs.substr(0, k);
}

}  // namespace vevazizov::console_override
