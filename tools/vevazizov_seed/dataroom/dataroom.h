// revu-ruzododo/dataroom: the seed data room's nine folders, the checklist of
// documents by funding stage and the never-share rules, the survey of what
// the room holds, the check report, INDEX.md and the share list. It never
// shares anything itself.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::seed_dataroom {

struct RoomError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Item {
  std::string folder, key, label, stage;
  std::vector<std::string> words;
  int64_t max_age_days;
};

const std::vector<std::string>& FOLDERS();
const std::vector<Item>& CHECKLIST();
const std::vector<std::pair<std::string, std::string>>& NEVER();
std::string never_reason(const std::string& path);
std::vector<std::string> stages_of(const vove::Val& args);
std::string room_dir(const vove::Val& args);

struct F {
  std::string folder, rel, path;
  // Hidden files (a name, or a folder on the way, beginning with ".") are
  // walked only so that the never-share rules see them.
  bool hidden = false;
};

struct Hit {
  std::string file, date, dated_by;
  int64_t age_days;
};

struct Row {
  const Item* item;
  std::string state;
  std::vector<Hit> hits;
};

struct Survey {
  std::string root;
  int64_t today = 0;
  std::vector<Row> rows;
  vove::Val other = vove::Val::list(), loose = vove::Val::list(), flagged = vove::Val::list(),
            empty_folders = vove::Val::list();
  int64_t files = 0;
  // Flagged files that `files` counts (not the hidden ones).
  int64_t flagged_counted = 0;
};

std::vector<F> walk(const std::string& root, bool with_hidden = false);
std::string norm(const std::string& name);
int64_t name_date(const std::string& name);
int64_t get_today(const vove::Val& args);
int64_t parse_day(const vove::Val& value, const std::string& label);
std::string startup_name(const vove::Val& args);
Survey survey(const vove::Val& args, int64_t today);

vove::Val item_val(const Row& row);
std::string human_size(uint64_t bytes);
int cmd_init(const vove::Val& args);
int cmd_check(const vove::Val& args);
int cmd_index(const vove::Val& args);
int cmd_share(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_dataroom
