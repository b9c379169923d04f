// The job-hunt pipeline store: roduvi/pipeline.json with its roles, contacts
// and outreach threads, the vocabulary, the schema check and the reports.
// The follow-up, scout and outreach tools read the same file through this.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vove {
struct Arg;
struct Parser;
}

namespace vevazizov::roduvi_tracker {

struct PipelineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Table = vove::StrList;  // constant lists, in table order
extern const Table STAGES, ACTIVE, CLOSED, NEEDS_APPLIED, THREAD_STATUSES, CHANNELS, DIRECTIONS, ROLE_FIELDS,
    CONTACT_FIELDS, THREAD_FIELDS, MESSAGE_FIELDS, THREAD_OPTIONAL, CONTACT_OPTIONAL, CONFIDENCE_WORDS;
bool in(const Table& t, const std::string& word);
bool in(const Table& t, const vove::Val& v);  // a str that is an entry

// The pipeline's "roles", "contacts" or "threads" list, by reference.
inline vove::Val& L(vove::Val& pipeline, const char* key) { return roduvi_resume::at(pipeline, key); }

// A set of values with Python's equality; a hash index keeps big pipelines fast.
struct PySet {
  std::vector<vove::Val> items;
  std::unordered_multimap<std::size_t, std::size_t> index;
  void add(const vove::Val& v);
  bool contains(const vove::Val& v) const;
};
// An insertion-ordered map with hashable value keys.
struct PyMap {
  std::vector<std::pair<vove::Val, vove::Val>> pairs;
  std::unordered_multimap<std::size_t, std::size_t> index;
  void set(const vove::Val& k, const vove::Val& v);
  vove::Val get(const vove::Val& k, const vove::Val& fallback) const;

 private:
  long find(const vove::Val& k) const;
};
void hashable(const vove::Val& v);

// The file.
vove::Val empty_pipeline();
vove::Val load(const std::string& path, bool must_exist);
std::string plural(int64_t n, const std::string& word);
int64_t pylen(const vove::Val& v);
vove::Val strs(const std::vector<std::string>& texts);
// Adds the shared --file and --today options to one subcommand parser.
void option_hook(vove::Parser& sub);
// The start both pipeline tools' parsers share: --file before an optional
// subcommand, whose name lands in "cmd".
void pipeline_parser(vove::Parser& p, const char* prog, const char* description);
// A subcommand with its help and the shared options of option_hook.
vove::Parser& hooked_sub(vove::Parser& p, const char* name, const char* help);
vove::Arg& required_opt(vove::Parser& sub, const char* name);

// Days and options.
vove::Val opt(const vove::Val& args, const char* name);
int64_t today_from(const vove::Val& value);
int64_t parse_day(const vove::Val& value, const std::string& what);
bool stamp_match(const std::string& text, bool allow_time);
std::optional<int64_t> day_or_none(const vove::Val& v);

// Schema.
struct Checked {
  std::vector<std::string> errors, warnings;
};
Checked validate(const vove::Val& pipeline);
void text_field(std::vector<std::string>& errors, const std::string& label, const vove::Val& record,
                const std::string& key, bool required);
void date_field(std::vector<std::string>& errors, const std::string& label, const vove::Val& record,
                const std::string& key, bool allow_time);
bool email_ok(const std::string& text);
std::pair<std::optional<std::string>, std::optional<std::string>> check_confidence(const vove::Val& value,
                                                                                   const vove::Val& source);
void require_valid(const vove::Val& pipeline);
extern const char* const linkedin_domain;

// Roles and contacts.
std::string slug(const std::vector<std::string>& parts);
std::string unique_id(const std::string& base, const PySet& taken);
vove::Val find(const vove::Val& items, const std::string& id, const std::string& kind);
void add_note(vove::Val& record, int64_t day, const std::string& text);
// Sets each of keys given as an option on the record (an empty text clears
// it to null) and names it in changed.
void set_given(const vove::Val& args, vove::Val& record, std::initializer_list<const char*> keys,
               std::vector<std::string>& changed);
// The end both update commands share: --notes appended to the record, then
// "Nothing to change." (exit 1) or the pipeline checked, saved and the
// changed fields named.
int finish_update(const vove::Val& args, vove::Val& record, std::vector<std::string>& changed,
                  const vove::Val& pipeline, const std::string& path);
vove::Val float_or_str(const std::string& text);

// Reports.
struct Stale {
  vove::Val role;
  std::optional<int64_t> last_day, idle_days;
};
struct Item {
  int64_t day = 0;
  std::string kind;
  vove::Val id;
  std::string what;
};
std::vector<Stale> stale_roles(vove::Val& pipeline, int64_t today, int64_t days);
std::optional<int64_t> last_activity(vove::Val& pipeline, const vove::Val& role);
std::vector<std::string> note_dates(const std::string& text);
std::vector<Item> upcoming(vove::Val& pipeline, int64_t today, int64_t days);
vove::Val summary(vove::Val& pipeline, int64_t today, int64_t stale_days);
std::string render_summary(const vove::Val& record);
std::string to_csv(vove::Val& pipeline, const std::string& what);
std::string csv_row(const std::vector<vove::Val>& values);
std::string csv_field(const vove::Val& value);

int cmd_init(const vove::Val& a);
int cmd_validate(const vove::Val& a);
int cmd_add_role(const vove::Val& a);
int cmd_update_role(const vove::Val& a);
int cmd_move(const vove::Val& a);
int cmd_add_contact(const vove::Val& a);
int cmd_update_contact(const vove::Val& a);
int cmd_summary(const vove::Val& a);
int cmd_stale(const vove::Val& a);
int cmd_next(const vove::Val& a);
int cmd_show(const vove::Val& a);
int cmd_export(const vove::Val& a);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_tracker
