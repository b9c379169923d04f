// The runner behind `zolva-server tool <name> ...`: picks the tool, runs it,
// and turns an escaping error into one line on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "runtime/children.h"
#include "runtime/errors.h"
#include "runtime/out.h"
#include "runtime/tool.h"

namespace vevazizov {

namespace {

// Whether an argument is one of the runner's own words. With the length
// known, the compiler compares against immediate values: a string literal
// would be shared with equal literals anywhere in the executable and cost a
// page of constants at every start.
template <size_t N>
inline bool is_word(std::string_view arg, const char (&word)[N]) {
  return arg.size() == N - 1 && std::memcmp(arg.data(), word, N - 1) == 0;
}

// Kept as this unit's own constant rather than a shared literal, like the
// words above.
constexpr char kSkillDirEnv[] = "ZOLVA_SKILL_DIR";

VEVAZIZOV_START_PATH void write_std(FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// The report line goes out after everything the tool printed so far.
void report(const std::string& line) {
  vove::flush();
  write_std(stderr, line);
}

}  // namespace

VEVAZIZOV_START_PATH int maybe_tool(int argc, char** argv) {
  if (argc < 2 || !is_word(argv[1], "tool")) return -1;
  std::vector<std::string> args;
  for (int k = 2; k < argc; ++k) args.emplace_back(argv[k]);
  return tool_main(std::move(args));
}

VEVAZIZOV_START_PATH int tool_main(std::vector<std::string> args) {
  if (args.empty()) {
    write_std(stdout, list_text());
    return 2;
  }
  if (is_word(args[0], "-h") || is_word(args[0], "--help") || is_word(args[0], "--list")) {
    write_std(stdout, list_text());
    return 0;
  }
  if (args.size() >= 2 && is_word(args[0], "--skill-dir")) {
    skill_dir_ref() = args[1];
    args.erase(args.begin(), args.begin() + 2);
  } else if (const char* env = std::getenv(kSkillDirEnv); env && *env) {
    skill_dir_ref() = env;
  }
  if (args.empty()) {
    write_std(stdout, list_text());
    return 2;
  }
  if (is_word(args[0], "--path")) {
    write_std(stdout, tool_command() + "\n");
    return 0;
  }
  ToolMain main = find_tool(args[0]);
  if (!main) {
    write_std(stderr, "zolva-server tool: unknown tool '" + args[0] + "'. Run 'zolva-server tool --list'.\n");
    return 2;
  }
  std::string name = args[0];
  args.erase(args.begin());
  int code = 0;
  try {
    code = main(args);
  } catch (const vove::Exit& e) {
    code = e.code;
  } catch (const vove::PyErr& e) {
    report(name + ": " + e.type + ": " + e.what() + "\n");
    code = 1;
  } catch (const std::bad_alloc&) {
    // Memory ran out outside a read (a read says which file and its size
    // itself, as an OSError): Python's own name for it, and a failure code.
    report(name + ": MemoryError: out of memory\n");
    code = 1;
  } catch (const std::exception& e) {
    report(name + ": error: " + e.what() + "\n");
    code = 1;
  } catch (...) {
    // Not a standard error type at all: still one line and a failure code
    // rather than an abort that loses the buffered output.
    report(name + ": error: unknown error\n");
    code = 1;
  }
  vove::flush();
  // Nothing the tool started outlives its run: the process ends without
  // exit handlers, so the sweep is made here.
  if (started_children()) end_descendants();
  if (code == 0 && vove::out_error()) {
    write_std(stderr, name + ": OSError: " + vove::errno_text(vove::out_error()) + ": '<stdout>'\n");
    code = 1;
  }
  return code;
}

}  // namespace vevazizov
