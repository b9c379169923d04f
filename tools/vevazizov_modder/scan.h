// qv scan: installed-game discovery (Steam, Epic, Xbox), the bounded file
// index of one install with its probes, the knowledge tables, engine
// detection, host facts and save hints, and the report. Everything reads only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"

namespace vove {
struct Parser;
}

namespace vevazizov::modder::scan {

// ---- index and probes

struct Index {
  std::string root;
  std::vector<std::string> files;
  std::set<std::string> file_set;
  std::set<std::string> dirs;
  bool truncated = false;

  explicit Index(const std::string& root);
  std::vector<std::string> find(const std::vector<std::string>& patterns) const;
  std::string path(const std::string& rel) const;
  bool has_file(const std::vector<std::string>& patterns) const;
  bool has_dir(const std::vector<std::string>& patterns) const;
  bool exact(const std::string& rel) const { return file_set.count(rel) != 0; }
};

struct PeInfo {
  bool ok = false;
  std::string arch;
  bool managed = false;
};

bool in_skip_dir(const std::string& rel);
using vevazizov::modder::stem_of;
std::string unity_version(const Index& index, const std::string& data_dir);
std::string unity_version_in(const std::string& bytes);
std::string unreal_version(const std::string& file, double seconds);
std::string godot_pck(const std::string& file);
PeInfo pe_info(const std::string& file);
bool tool_exe(const std::string& name);

// ---- tables

struct Engine {
  std::string label, playbook, route;
};
struct Known {
  std::string route, playbook;
};
struct Named {
  std::string name;
  std::vector<std::string> patterns;
};

const std::vector<std::pair<std::string, Engine>>& ENGINES();
const std::vector<Named>& ANTI_CHEAT();
const std::vector<Named>& LOADERS();
const std::vector<std::pair<std::string, Known>>& KNOWN();
const std::vector<std::pair<std::string, std::vector<std::string>>>& KNOWN_FILES();
extern const vove::StrList MOD_DIRS;
extern const char* const BANNERLORD_ROUTE;
extern const vove::StrList BANNERLORD_BIN_DIRS;
extern const vove::StrList ONLINE_ONLY;
bool is_engine(const std::string& key);
std::vector<std::string> engine_keys_sorted();

// ---- detection

struct Hit {
  std::string engine;
  std::int32_t confidence = 0;
  std::vector<std::string> evidence;
  vove::Val extra;
};
std::pair<std::vector<Hit>, vove::Val> detect(const Index& index);

// ---- host and saves

vove::Val host_info();
const std::map<std::string, std::string>& win_folders();
const std::map<std::string, std::vector<std::string>>& KNOWN_SAVES();
std::string fmt_tpl(std::string tpl, const std::map<std::string, std::string>& folders);
std::vector<vove::Val> save_hints(const std::string& name, const vove::Val& info);

// ---- discovery

std::vector<vove::Val> all_games();
std::vector<vove::Val> steam_games();
std::vector<vove::Val> epic_games();
std::vector<vove::Val> xbox_games();
std::vector<std::string> steam_roots();
std::string steam_registry_root();
std::string reg_query(const std::string& key, const std::string& value);
vove::Val vdf(const std::string& text);
std::string resolve(const std::string& path);
std::vector<std::string> glob_dir(const std::string& dir, const std::string& pattern);
vove::Val game(const std::string& store, const vove::Val& appid, const vove::Val& name, const std::string& path);
vove::Val resolve_game(const std::string& target);
std::string alnum_lower(const std::string& s);

// ---- report and command

std::string format_report(const vove::Val& result);
std::string host_line(const vove::Val& host);

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);
vove::Val scan(const std::string& target);
std::string online_only(const std::string& name);
std::string plain_name(const std::string& name);

}  // namespace vevazizov::modder::scan
