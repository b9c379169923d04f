// ruvozir-uzaved/triage: runtime logs of a port reduced to ranked issues
// with an owner and a next step, two runs compared, addresses named from a
// Ghidra function map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/re.h"
#include "runtime/val.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_triage {

// Refused input: "error: " and the message on standard error, exit code 2.
using UsageError = console_common::InputError;

// Declares the data that log triage passes around. A Triage gathers Issue records while lines are
// fed to it, with an Origin saying where each line came from, and FunctionMap relates addresses to
// names. Issues become vove::Val records through to_dict, and the text and Markdown renderers take
// those records, not the Issue objects.
struct Origin {
  std::string log;
  std::int64_t line = 0;
  std::int64_t log_index = 0;
};

// Issue::to_dict takes only a pointer, so this declaration is enough until the full type further
// down.
struct FunctionMap;

struct Issue {
  std::string key, kind, title, owner;
  std::int64_t count = 0, reported = 0;
  std::string first_log;
  std::int64_t first_line = 0, first_log_index = 0;
  std::string first_text;
  // Empty means that no address is known, which keeps address 0 usable as a real value.
  std::optional<std::int64_t> pc, ra;
  bool fatal = false;
  vove::Val details = vove::Val::dict();
  std::string next;

  vove::Val to_dict(const FunctionMap* map) const;
};

// Holds the regex by plain pointer and does not own it, so the regex must outlive the Hit.
struct Hit {
  const vove::re::Regex* rx = nullptr;
  std::optional<vove::re::Match> m;
  std::string operator[](const char* group) const;
};

struct Triage {
  std::vector<Issue> issues;
  // Positions stay valid when the issues vector grows, which pointers into it would not.
  std::map<std::string, size_t> index;
  std::int64_t lines = 0;
  std::vector<std::string> logs;

  // The reference points to an Issue held elsewhere; if that is the issues vector, adding another
  // issue can invalidate it, so do not keep it across calls.
  Issue& get(const std::string& key, const std::string& kind, const std::string& title, const std::string& owner,
             const Origin& origin, const std::string& line);
  // The pointers are not owned by the result: use them while the Triage exists and its issues are
  // unchanged.
  std::vector<const Issue*> ranked() const;
  void scan_file(const std::string& path);
  void feed(const std::string& line, const Origin& origin);
  Issue& missing(std::int64_t pc, const Origin& origin, const std::string& line, const std::string& code);
  void fatal(const std::string& name, const std::string& msg, const Origin& origin, const std::string& line);
};

extern const char* const RX[21][2];
extern const char* const STUB_OWNERS[28][3];

int tier_of(const std::string& kind);
const vove::re::Regex& rx(const char* name);
Hit search(const char* name, const std::string& line);
std::int64_t hx(const std::string& digits);
std::string h08(std::int64_t value);

struct Rec {
  std::int64_t start = 0, end = 0;
  std::string name;
};

struct FunctionMap {
  std::vector<Rec> recs;
  std::vector<std::int64_t> starts;
  static FunctionMap load(const std::string& path);
  // Takes an optional, so an Issue's pc or ra can be passed on without unpacking it first.
  std::optional<std::pair<std::string, std::int64_t>> lookup(std::optional<std::int64_t> address) const;
  vove::Val describe(std::optional<std::int64_t> address) const;
};

std::optional<FunctionMap> load_map(const vove::Val& args);
std::string where(const vove::Val& record);

std::string render_text(const std::vector<vove::Val>& records, const std::vector<std::string>& logs,
                        std::int64_t lines);
std::string render_markdown(const std::vector<vove::Val>& records);

int cmd_scan(const vove::Val& args);
int cmd_compare(const vove::Val& args);
int cmd_lookup(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_triage
