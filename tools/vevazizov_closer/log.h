// record-keeper/log: every sales touch as one activity of the pipeline. Single
// touches from the command line, phone calls with their notes kept as files,
// batches of e-mail matched to contacts, and one contact's timeline.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::closer_log {

// The tool's refusal; the message is the whole text shown.
struct LogError : std::runtime_error {
  explicit LogError(const std::string& message) : std::runtime_error(message) {}
};

// The approval recorded for a sent message that carries none of its own.
extern const char* const SENT_BY_YOU;

struct SyncResult {
  std::vector<vove::Val> logged;      // activities added, in order
  std::vector<vove::Val> skipped;     // messages already logged
  std::vector<std::string> unmatched; // addresses of no contact, sorted, each once
};

// Logs the new messages of an e-mail export as activities (pipeline changed
// in memory only).
SyncResult sync(vove::Val& pipeline, const vove::Val& messages);
// The first e-mail address in a text, lower-cased.
std::optional<std::string> addr(const vove::Val& value);
// Lower-cased stored address -> contact; a later contact wins.
std::map<std::string, vove::Val> by_email(const vove::Val& pipeline);
bool already(const vove::Val& pipeline, const vove::Val& contact_id, const std::string& date,
             const vove::Val& subject, const vove::Val& direction);
// The contact's first open deal, else its first deal, else None.
vove::Val open_deal(const vove::Val& pipeline, const vove::Val& contact_id);
// "reply", "followup" or "opening".
std::string classify(const vove::Val& pipeline, const vove::Val& contact_id, const vove::Val& direction);
// The text without leading and trailing bytes found in chars.
std::string strip_set(const std::string& text, const std::string& chars);

// Writes closer/calls/<day>-<company or name>.md and returns its path.
std::string save_call_notes(const vove::Val& contact, const std::string& at, std::int64_t minutes,
                            const std::string& notes);
// One line of at most `limit` code points (limit >= 3).
std::string summary(const std::string& text, std::size_t limit);

std::string timeline(const vove::Val& pipeline, const std::string& contact_id);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_log
