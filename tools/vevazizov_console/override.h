// vovadev-oda/override: game override modules for a PS2Recomp port, and the
// pieces both override writers share (the pnach porter's data-patch module
// is rendered through the same template, slug and escaping rules).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::console_override {

// Naming and escaping of generated C++.
std::string slugify(const std::string& text);
std::string c_string(const std::string& text);
bool cpp_keyword(const std::string& name);
// Text made safe to stand after "//" on one line: line ends become blanks,
// other control characters "?", and a trailing backslash (which would splice
// the next line into the comment) is followed by " .".
std::string comment_text(const std::string& text);
// A path made safe inside a double-quoted CMake argument.
std::string cmake_quoted(const std::string& text);

// The hook blocks: lines without line ends.
std::vector<std::string> bind_block(std::int64_t address, const std::string& handler);
std::vector<std::string> replace_functions(std::int64_t address, const std::string& fn);
std::vector<std::string> replace_apply(std::int64_t address, const std::string& fn, const std::string& mod_name);
std::vector<std::string> wrap_functions(std::int64_t address, const std::string& fn);
std::vector<std::string> wrap_apply(std::int64_t address, const std::string& fn, const std::string& mod_name);

// The game's ELF as the override key sees it.
struct ElfKeys {
  std::string name, data;
  std::int64_t entry = 0, crc32 = 0, size = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> exec_ranges;
  struct ExecSeg {
    std::int64_t vaddr = 0, offset = 0, filesz = 0;
  };
  std::vector<ExecSeg> exec_segs;
  explicit ElfKeys(const std::string& path);
  using Sites = std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>;
  Sites call_sites(std::int64_t target) const;
  // The call sites of many targets in one pass over the executable bytes,
  // in the order of targets; each as call_sites would give it.
  std::vector<Sites> call_sites_of(const std::vector<std::int64_t>& targets) const;
};

// Inputs: whole files (bounded), the checkout's handler list, Ghidra starts.
std::string read_all(const std::string& path);
std::set<std::string> repo_handlers(const std::string& repo);
std::optional<std::string> resolve_handler(const std::string& name, const std::set<std::string>& handlers);
std::set<std::int64_t> function_starts(const std::string& path);

// The module template and the build include.
std::string render_module(const std::string& mod_name, const std::string& elf_name, std::int64_t entry,
                          std::int64_t crc32, const std::string& slug, const std::string& functions,
                          const std::string& apply_body, const std::vector<std::string>& notes);
std::optional<std::string> ensure_cmake_include(const std::string& dir);
void guard_out(const std::string& path);
void write_all(const std::string& path, const std::string& text);
// The folder of a path made absolute ("/" for a file at the root).
std::string folder_of(const std::string& path);

std::vector<std::pair<std::int64_t, std::string>> pairs(const vove::Val& value, const std::string& option);
int cmd_new(const vove::Val& args);
int cmd_keys(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_override
