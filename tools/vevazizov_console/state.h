// The porting project's memory file console/STATE.md and the state tool:
// finding, reading, editing and replacing the file, the strike counter, the
// workspace detection with its probes, and the tool's commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/val.h"

namespace vevazizov::console_state {

struct Phase {
  const char* name;
  const char* title;
  const char* done_when;
};

extern const std::span<const std::pair<const char*, const char*>> FIELDS;  // (key, label)
extern const Phase PHASES[6];
extern const char* const NOT_SET;

// Project memory file.
std::string find_state(const std::string& start);
std::optional<std::string> read_text(const std::string& path);
std::string newlines_u(const std::string& text);
std::string read_state(const std::string& path);
// The state file of a command that writes it back. With `saves` the lock
// beside it is taken before the read and held until `lock` goes, after the
// rename, so that commands run at once take turns instead of each writing
// its own copy over the others' lines; past ten seconds of waiting the
// command is refused.
struct StateUpdate {
  vove::LockFile lock;
  std::string text;
};
StateUpdate read_state_for_update(const std::string& path, bool saves = true);
void write_text(const std::string& path, const std::string& text);
void write_state(const std::string& path, const std::string& text);
// Refuses (InputError) to edit a state file whose bytes are not UTF-8: the
// edit would replace those bytes everywhere in the file.
void check_editable(const std::string& path);
std::string template_path(const std::string& name);
std::string join_ws(const std::string& text);
// (heading start, body start, section end) in code points.
std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> section_bounds(const std::string& text,
                                                                                 const std::string& name);
std::string append_to_section(const std::string& text, const std::string& name, const std::string& line);
std::string now_stamp();
std::string add_log(const std::string& text, const std::string& line);
vove::Val get_fields(const std::string& text);
std::string set_field(const std::string& text, const std::string& key, const std::string& value);
std::vector<std::string> settable();
int parse_phase(const std::string& text);
std::int64_t int_of(const std::string& text);

// Strike counter.
int cmd_strike(const vove::Val& args);
vove::Val strikes_of(const std::string& text);

// Probes.
bool is_ps2recomp(const std::string& path);
std::map<std::string, std::string> read_cmake_cache(const std::string& path);
vove::Val find_binary(const std::string& build_dir, const std::string& subdir, const std::string& name);
vove::Val count_cpp(const std::string& folder);
std::optional<std::string> which(const std::string& name);

// Workspace detection.
struct Cnf {
  std::string boot;
  std::string elf;
  std::optional<std::string> serial;
  std::optional<std::string> region;
};
vove::Val detect(const std::string& workspace, const std::string& ps2recomp);
std::string host_name();
std::vector<std::string> shallow_dirs(const std::string& folder);
bool skip_dir(const std::string& name);
std::optional<std::string> find_ci(const std::string& folder, const std::string& name);
bool ends_with_ci(const std::string& name, const std::string& suffix);
std::optional<Cnf> parse_cnf(const std::string& path);
std::optional<std::string> region_of(const std::string& prefix);
std::vector<std::pair<std::string, std::string>> read_toml_paths(const std::string& path);

// Commands.
int cmd_detect(const vove::Val& args);
int cmd_init(const vove::Val& args);
std::optional<std::string> runner_cmd_for(const vove::Val& record);
int cmd_design(const vove::Val& args);
int cmd_show(const vove::Val& args);
int cmd_set(const vove::Val& args);
int cmd_phase(const vove::Val& args);
int cmd_log(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_state
