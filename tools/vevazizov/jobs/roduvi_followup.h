// Value operations shared by the job-hunt tools: the pipeline file's save, the
// dict and list updates, Python's == and < on values, the type guards taken
// before text operations, and the strict date-stamp reader.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vevazizov::roduvi_followup {

// Writes the value as indented JSON (UTF-8 kept) and a newline. The text goes
// to a temporary file of this process beside the target, which then replaces
// the target by a rename, with mode 0600; the parent folder is created first.
void save(const std::string& path, const vove::Val& value);

void upd(vove::Val& dict, const std::vector<std::pair<std::string, vove::Val>>& pairs);
void append(vove::Val& list, const vove::Val& value);

// Python's a == b and a < b.
bool peq(const vove::Val& a, const vove::Val& b);
bool plt(const vove::Val& a, const vove::Val& b);
// A hash that agrees with peq for the hashable kinds (1, 1.0 and True alike).
std::size_t phash(const vove::Val& v);

const std::string& re_str(const vove::Val& v);
const std::string& need_str(const vove::Val& v, const std::string& method);

// Unicode category Nd.
bool nd(std::uint32_t cp);
// The value 0..9 of a decimal digit (nd must hold).
int digit_value(std::uint32_t cp);

struct Ymd {
  long long y = 0, m = 0, d = 0;
};
// "YYYY-MM-DD", optionally followed by a time when allow_time; any Unicode
// decimal digits; month and day not range-checked.
std::optional<Ymd> stamp(const std::string& text, bool allow_time);

// ---- The follow-up tool roduvi-followup/followup ----

struct FollowupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The shadow of a text: one byte per code point, so an ASCII pattern with
// the icase flag sees letters of every script as word characters.
std::string shadow(const std::vector<std::string>& cps);
// The first match of a case-insensitive ECMAScript pattern, in the text's own
// characters. `pattern` names one of the tool's compiled expressions.
enum class Pattern { DNC, NO, INTERVIEW };
std::optional<std::string> search_i(Pattern pattern, const std::string& text);

extern const vove::StrList YES_WORDS, ACTIVE;
std::pair<bool, std::string> parse_yes(const std::string& text);
// The words of a lower-cased reply: runs of a-z and apostrophes. The order
// tickets read the user's yes with the same words.
std::vector<std::string> reply_words(const std::string& low);
std::optional<std::string> said_no(vove::Val& pipeline, const vove::Val& contact_id);

// A value that is exactly the text given.
inline bool is(const vove::Val& v, const char* text) { return v.is_str() && v.s == text; }

vove::Val load(const std::string& path);
int64_t parse_day(const vove::Val& value, const std::string& label);
// The day of a "YYYY-MM-DD" value (a time may follow); nothing for anything
// else, with the refusal naming label in why. Both pipeline tools read their
// days through this and raise their own error with why.
std::optional<int64_t> day_value(const vove::Val& value, const std::string& label, std::string& why);
// The day of a stored date, or nothing when it is empty or no real date.
std::optional<int64_t> day_or_none(const vove::Val& v);
vove::Val text_arg(const vove::Val& options);

// The records of the pipeline's list whose member `key` equals id, in list
// order. Large lists are looked up through an index built once per list.
std::vector<vove::Val> records_with(vove::Val& pipeline, const char* list, const char* key, const vove::Val& id);
std::vector<vove::Val> threads_of(vove::Val& pipeline, const vove::Val& contact_id);
std::vector<vove::Val> dict_msgs(const vove::Val& thread);
bool has_pending_draft(const vove::Val& thread);
std::vector<vove::Val> sent_messages(const vove::Val& thread);
vove::Val contact_state(vove::Val& pipeline, const vove::Val& contact_id, int64_t today);

vove::Val application_items(vove::Val& pipeline, int64_t today);
vove::Val contact_by_id(vove::Val& pipeline, const vove::Val& id);
vove::Val role_by_id(vove::Val& pipeline, const vove::Val& id);
int state_order(const std::string& state);
vove::Val due_report(vove::Val& pipeline, int64_t today);
std::string render_due(const vove::Val& report);

vove::Val load_templates();
vove::Val profile_name(const std::string& path);
std::string first_name(const vove::Val& name);
std::vector<std::string> placeholders(const std::string& text);
std::pair<std::string, std::vector<std::string>> fill(const vove::Val& tmpl, const vove::Val& values);
vove::Val draft(vove::Val& pipeline, const vove::Val& templates, const std::string& name, const vove::Val& contact_id,
                const vove::Val& role_id, const vove::Val& me, const vove::Val& hook, const vove::Val& subject,
                const vove::Val& day, std::optional<int64_t> today);

struct Outcome {
  bool recorded = false;
  std::string text;
};
Outcome record(vove::Val& pipeline, const vove::Val& contact_id, const std::string& channel, const vove::Val& text,
               const std::string& approval, int64_t today, const vove::Val& role_id);
std::string log_reply(vove::Val& pipeline, const vove::Val& contact_id, const std::string& channel,
                      const std::string& reply, int64_t today, const vove::Val& role_id);
std::string mark_stop(vove::Val& pipeline, const vove::Val& contact_id, int64_t today, const vove::Val& said);
std::optional<vove::Val> find_thread(vove::Val& pipeline, const vove::Val& contact_id, const std::string& channel,
                                     const vove::Val& role_id);
// The contact's thread on the channel (and role), or a new one with the
// status given when there is none yet.
vove::Val thread_for(vove::Val& pipeline, const vove::Val& contact_id, const std::string& channel,
                     const vove::Val& role_id, const std::string& new_status);
vove::Val new_thread(vove::Val& pipeline, const vove::Val& contact_id, const vove::Val& role_id,
                     const std::string& channel, const std::string& status);
void add_message(vove::Val& thread, const vove::Val& message);
vove::Val message(int64_t day, const std::string& direction, const std::string& text);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_followup
