// console-backend/stubs: the runtime-log fix adviser. Reads the logs of a
// PS2Recomp port's runner, groups what the backend is missing and advises a
// fix for each group; lists a checkout's handlers and names EE syscalls.
// What the folder offers the other console tools and the tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_console/stubs.h"

namespace vevazizov::console_stubs {

// Paths inside a PS2Recomp checkout, "/"-separated from its root.
inline constexpr const char* CALL_LIST = "ps2xRuntime/include/ps2_call_list.h";
inline constexpr const char* DISPATCHER = "ps2xRuntime/src/lib/Kernel/Syscalls/Dispatcher.cpp";
inline constexpr const char* RT = "ps2xRuntime/src/lib/";

// A parse of int_wrap: the magnitude modulo 2^64 and its sign.
struct IntWrap {
  bool negative = false;
  std::uint64_t value = 0;
  bool ok = false;
  std::int64_t signed_value() const { return negative ? -std::int64_t(value) : std::int64_t(value); }
};
IntWrap int_wrap(const std::string& text, int base);
std::int64_t parse_int(const std::string& text);
std::string rstrip_ws(const std::string& text);

// The EE kernel's standard syscall names; nullptr for a number without one.
const char* builtin_syscall(std::int64_t number);

// Syscall number to handler, the first case of a number winning.
struct Dispatch {
  std::vector<std::pair<std::int64_t, std::string>> cases;
  std::map<std::int64_t, std::size_t> by_number;
  void setdefault(std::int64_t number, const std::string& handler);
};

std::set<std::string> macro_names(const std::string& text, const std::string& macro);
Dispatch parse_dispatcher(const std::string& text);

// What a checkout defines; empty without one.
struct Knowledge {
  bool has_repo = false;
  std::string root;
  std::set<std::string> syscalls, stubs;
  bool dispatch_loaded = false;
  Dispatch dispatch;
  std::map<std::string, std::string> defs, todo;

  Knowledge() = default;
  Knowledge(const std::string& repo, bool load_it);
  void load();
  std::string read(const std::string& rel) const;
  void walk(const std::string& dir, const std::string& rel);
  // (built-in name, handler the dispatcher calls); "" for none.
  std::pair<std::string, std::string> syscall_name(std::int64_t number) const;
  std::string resolve(const std::string& name) const;
  std::string file_for(const std::string& name, bool syscall) const;
};

// One thing for the backend to fix, gathered from every line that shows it.
struct Group {
  std::string kind;
  bool numeric = false;
  std::int64_t number = 0;
  std::string name, first;
  bool has_pc = false, has_ra = false;
  std::int64_t first_pc = 0, first_ra = 0;
  std::string example;
  std::vector<std::pair<std::string, std::int64_t>> counts;  // in order of first use
  bool suppressed = false;
  std::int64_t suppressed_after = 0;
  bool has_code_region = false;
  std::string code_region;
  bool has_table = false;
  std::int64_t table_base = 0, table_end = 0;
  bool has_sid = false;
  std::int64_t sid = 0;
  bool cd_search_failed = false;
  std::string asked, cd_root;
  bool raw_lbn = false, fio_error = false, unresolved_handler = false;
  std::string handler;
  bool unhandled = false;
  std::string instruction, raw_word;
  bool ended_run = false;

  std::int64_t& count(const std::string& key);
};

struct Module {
  std::string op;
  std::int64_t id = 0;
  std::string path;
};

struct Milestones {
  bool argv_boot = false, elf_loaded = false;
  std::int64_t elf_entry = 0;
  std::vector<std::string> overrides_applied;
  std::vector<Module> modules;
  bool fatal = false;
  std::string ended_with;
};

// A line longer than this many bytes is cut before decoding: 20,000 code
// points never need more, and a log without line feeds must not be held whole.
constexpr std::size_t kLineKeep = 80004;

struct Scan {
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  std::int64_t lines = 0;
  std::vector<std::string> logs;
  Milestones milestones;

  void read(const std::string& path);
  void feed(const std::string& file, std::int64_t line_no, const std::string& line);
  static std::string gkey(const std::string& kind, bool numeric, std::int64_t number, const std::string& name);
  Group& group(const std::string& kind, bool numeric, std::int64_t number, const std::string& name,
               const std::string& where, const std::string& line, std::optional<std::int64_t> pc,
               std::optional<std::int64_t> ra);
  // One raw line (without its "\n", at most kLineKeep bytes; `cut` when more
  // than CR and LF bytes followed), prepared and fed.
  void take_line(const std::string& file, std::int64_t line_no, const std::string& raw, bool cut);
};

std::string label(const Group& group);

struct Advice {
  std::string fix_tool, where, how;
};
Advice advise(const Group& group, const Knowledge& knowledge);

vove::Val build_report(const std::vector<std::string>& logs, const Knowledge& knowledge);
void print_text(const vove::Val& report, long long limit);
void print_markdown(const vove::Val& report);

bool lower_less(const std::string& a, const std::string& b);
int cmd_scan(const vove::Val& args);
int cmd_handlers(const vove::Val& args);
int cmd_syscall(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_stubs
