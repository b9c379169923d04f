// The outreach tool reda-dezede/closer: the pipeline store and its status
// machine, value and day helpers, the outreach rules and the sender, the
// e-mail template with the shared values, and the command line. The e-mail
// formats it writes and reads are those of ../outreach.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/val.h"
#include "tools/vevazizov_seed/outreach.h"

namespace vevazizov::seed_closer {

// Pipeline store.
extern const char* const TERMINAL[3];
extern const char* const CONVERSATION[3];
bool is_terminal(const vove::Val& status);
bool is_conversation(const vove::Val& status);
int rank_of(const std::string& status);  // 0 for a status without a rank

std::string pipe_path(const std::string& dir);
vove::Val load_pipe(const std::string& dir);
// The pipeline of a command that saves it. With `saves` the lock beside the
// file is taken before the read and held until `lock` goes, after the save's
// rename: commands run at once take turns, instead of each saving its own
// copy over the others' changes. Past ten seconds of waiting the command is
// refused.
struct PipeUpdate {
  vove::LockFile lock;
  vove::Val pipe;
};
PipeUpdate load_pipe_for_update(const std::string& dir, bool saves = true);
void save_pipe(const std::string& dir, vove::Val& pipe, long long day);
std::optional<vove::Val> read_json(const std::string& path, const std::string& label, bool required);
void write_json(const std::string& path, const vove::Val& value);
std::vector<vove::Val> investors_of(const vove::Val& pipe);
std::optional<vove::Val> find(const vove::Val& pipe, const std::string& id, bool required);
std::string id_of(const vove::Val& row);
std::vector<std::string> ids_of(const std::string& text);
double fit_of(const vove::Val& row);
vove::Val draft_of(const vove::Val& row);
std::vector<vove::Val> touches_of(const vove::Val& row);
std::vector<vove::Val> out_touches(const vove::Val& row, const std::vector<std::string>* kinds = nullptr);
void set_status(vove::Val& row, const std::string& status);
void history(vove::Val& row, long long day, const std::string& event, const std::string& note);
vove::Val list_append_default(vove::Val& row, const std::string& key);

// Value and day helpers.
vove::Val need(const vove::Val& value, const std::string& key);
std::vector<vove::Val> iter_of(const vove::Val& value);
void set_key(vove::Val& dict, const std::string& key, const vove::Val& value);
void dict_update(vove::Val& dict, const vove::Val& other);
std::optional<std::string> a_str(const vove::Val& options, const std::string& key);
std::optional<std::int64_t> a_int(const vove::Val& options, const std::string& key);
std::int64_t int_of(const vove::Val& value, const std::string& op);
std::string plural(std::int64_t n, const std::string& one, const std::string& many);
int weekday(long long day);  // 0 = Monday
std::string short_day(long long day);
long long get_today(const vove::Val& options);
std::string a_dir(const vove::Val& options);
void print_body(const std::string& text);

// What the tracking half shares with the drafting half.
extern const char* const DEFAULT_ASK;
struct EventClass {
  const char* event;
  const char* reply_class;
};
extern const EventClass EVENT_CLASS[9];
std::int64_t words(const std::string& text);
vove::Val list_need(const vove::Val& value, const std::string& key);
std::string clean_extra(const vove::Val& value, const std::string& label, std::int64_t max_words);
std::string first_word(const vove::Val& value);
std::string spoken_day(long long day);
bool has_placeholder(const std::string& text);

// Reply classes: the label a reply adds to its row and the status it asks
// for (none for an out-of-office answer).
struct ReplyClass {
  const char* name;
  const char* label;
  const char* status;
};
extern const ReplyClass REPLY_CLASSES[8];

// Configuration, rules and sender.
struct Rules {
  std::int64_t daily_cap = 20;
  std::vector<std::int64_t> followup_days;
  std::int64_t max_touches = 3;
  bool business_days = true;
  std::set<std::string> holidays;
};
vove::Val load_config(const std::string& dir);
vove::Val cfg_part(const vove::Val& config, const std::string& name);
Rules outreach_rules(const vove::Val& config);
Sender sender_of(const vove::Val& config);
bool valid_email(const std::string& address);
bool personal_mailbox(const std::string& address);

// Template and shared values.
extern const char* const OPTOUT;
struct Section {
  std::string subject, body;
};
using Template = std::map<std::string, Section>;
std::string template_path(const vove::Val& args);
std::string default_template();
Template load_template(const std::string& path);
vove::Val base_values(const vove::Val& config, const Sender& sender);
vove::Val money_short(const vove::Val& value);
std::string sentence_case(const vove::Val& value);
std::string fill(const std::string& text, const vove::Val& values, const std::string& label);
std::string strip_c(const std::string& text, const std::string& chars);
std::string lstrip_c(const std::string& text, const std::string& chars);

// Intro checks, the investor list and one intro's values.
std::set<std::string> word_set(const std::string& text);
std::set<std::string> tokens(const std::string& text);
void flat_strings(const vove::Val& value, std::vector<std::string>& out);
std::string norm_line(const std::string& text);
std::optional<std::string> row_problem(const vove::Val& row);
std::pair<bool, std::string> check_personal_line(const std::string& line, const vove::Val& row,
                                                 const std::string& startup);
std::string slug(const vove::Val& value);
std::vector<vove::Val> load_investors(const std::string& dir);
vove::Val intro_values(const vove::Val& base, const vove::Val& row, const std::string& line);

// The batch waiting for a yes.
extern const char* const COLD[2];
bool is_cold(const vove::Val& kind);
struct Batch {
  std::vector<vove::Val> rows, held;
  std::int64_t used_today = 0;
};
struct Shown : ReadEml {
  std::string content;  // the decoded body text
};
std::int64_t cold_used(const vove::Val& pipe, long long today);
Batch select_batch(const vove::Val& pipe, const Rules& rules, long long today, const std::optional<std::string>& ids,
                   const std::optional<std::int64_t>& limit);
std::int64_t count_cold(const std::vector<vove::Val>& rows);
std::string touch_label(const vove::Val& row, const Rules& rules);
std::string batch_flags(const vove::Val& options);
Shown check_draft(const std::string& dir, const vove::Val& row, const Sender& sender);
std::string batch_id(const std::string& dir, const std::vector<vove::Val>& rows);
// The same id over file texts already read, one per row.
std::string batch_id_of(const std::vector<vove::Val>& rows, const std::vector<std::string>& raws);
std::pair<bool, std::string> parse_batch_yes(const std::string& reply, const std::vector<vove::Val>& rows);
vove::Val outbox_row(const std::string& dir, const vove::Val& row, const Sender& sender);

// Replies and the follow-up schedule.
bool business_day(long long day, const Rules& rules);
long long add_days(long long day, std::int64_t k, const Rules& rules);
std::vector<vove::Val> in_touches(const vove::Val& row);
std::vector<vove::Val> cold_touches(const vove::Val& row);
std::optional<long long> next_due(const vove::Val& row, const Rules& rules);
void add_label(vove::Val& row, const std::string& label);
std::string record_reply(vove::Val& row, const std::string& cls, long long day, const Rules& rules,
                         const std::string& note, std::optional<long long> back, const std::string& text);

// The reply classifier.
struct Info {
  std::string cls, reason;
  std::optional<long long> back;
  bool deck = false;
};
std::string text_arg(const vove::Val& value, const std::string& method);
std::string strip_quoted(const std::string& text);
std::optional<long long> year_for(long long month, long long day, long long today);
std::optional<long long> find_return_date(const std::string& text, long long today);
Info classify(const vove::Val& text, const vove::Val& subject, const vove::Val& from, long long today);

// Subcommands.
void write_bytes(const std::string& path, const std::string& text);
int cmd_draft(const vove::Val& options);
int cmd_batch(const vove::Val& options);
int cmd_approve(const vove::Val& options);
// Run by approve between its check of the drafts and the recording of the
// yes: the tests change a draft there. Unset in the tool.
extern void (*g_approve_gap)();
int cmd_outbox(const vove::Val& options);
int cmd_log(const vove::Val& options);
int cmd_due(const vove::Val& options);
std::vector<vove::Val> load_replies(const vove::Val& args);
vove::Val find_v(const vove::Val& pipe, const vove::Val& id);
std::optional<vove::Val> match_reply(const vove::Val& pipe, const vove::Val& item, const std::string& cls);
std::string next_action(const std::string& cls, const Info& info, const vove::Val& id);
int cmd_inbox(const vove::Val& args);
int cmd_reply(const vove::Val& args);
bool contains(const vove::Val& value, const std::string& text);
vove::Val funnel(const vove::Val& pipe);
int cmd_status(const vove::Val& options);
std::int64_t int_conv(const vove::Val& v);
int cmd_book(const vove::Val& args);
int main(const std::vector<std::string>& args);
int cmd_followup(const vove::Val& options);

// Command line.
std::vector<std::string> events();
void build_parser(vove::Parser& parser);

}  // namespace vevazizov::seed_closer
