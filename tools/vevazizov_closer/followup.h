// follow-up/followup: chases a contact after the opening e-mail until a call is
// booked. Where a contact stands is never stored: it is worked out afresh from
// the contact, its deals and its activities on every call, so every tool that
// logs a touch moves the sequence along without knowing about it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vevazizov::closer_followup {

// Days from one touch to the next, indexed by the follow-ups already sent.
extern const std::array<std::int32_t, 3> GAPS;
// Deal stages that mean a call has been booked.
extern const vove::StrList BOOKED_STAGES;
// A reply that names a time (searched ignoring case).
extern const char* const TIME_PAT;

struct FollowupError : std::runtime_error {
  explicit FollowupError(const std::string& message) : std::runtime_error(message) {}
};

// One contact's position in the sequence.
struct State {
  std::string id;
  vove::Val name;
  vove::Val company;
  std::int64_t sent = 0;
  std::optional<std::int64_t> next;
  std::optional<std::string> due;
  std::string why;
  std::string state;  // due, your-turn, waiting, booked, not-started, stopped
};

// The day number of a stored date (its first ten characters).
std::int64_t day_of(const vove::Val& value);
std::int64_t day_of(const std::string& text);

// Where the contact stands on `today`; FollowupError for an unknown id.
State contact_state(const vove::Val& pipeline, const std::string& contact_id, std::int64_t today);
// Every contact's state, due ones first, then by state and name.
std::vector<State> due_report(const vove::Val& pipeline, std::int64_t today);

struct Draft {
  vove::Val to;
  std::string subject;
  std::string body;
  std::string template_name;
  std::vector<std::string> missing;  // unfilled placeholders, once each, in byte order
};

// The subject of the contact's first opening that has one, else None.
vove::Val opening_subject(const vove::Val& pipeline, const std::string& contact_id);
Draft draft(const vove::Val& pipeline, const vove::Val& templates, const std::string& contact_id,
            std::int64_t today, vove::Val template_name, const vove::Val& hook);

// (recorded, message); a refusal changes nothing.
using Outcome = std::pair<bool, std::string>;
Outcome record(vove::Val& pipeline, const std::string& contact_id, const std::string& text,
               const vove::Val& approval, const std::string& when, const vove::Val& subject);
std::string log_reply(vove::Val& pipeline, const std::string& contact_id, const std::string& text,
                      const std::string& at);
std::string mark_stop(vove::Val& pipeline, const std::string& contact_id, std::int64_t day, const vove::Val& said);

vove::Val load_templates();
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_followup
