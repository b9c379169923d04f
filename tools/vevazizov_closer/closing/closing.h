// The closing tools of the sales family, on the pipeline store of closer.h:
// the scheduler (times in words, free slots, calendar invites, booking), the
// call coach, the proposal writer and the contract writer. None of them sends
// anything; a booking or a sending is recorded only after the user's yes, and
// a refused or failed step leaves the pipeline file as it was.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/html.h"
#include "runtime/val.h"

namespace vevazizov::closer_slots {

// A naive wall-clock time: microseconds since 1970-01-01 00:00, no zone.
using Time = std::int64_t;
constexpr Time DAY = 86400000000LL;
constexpr Time HOUR = 3600000000LL;
constexpr Time MINUTE = 60000000LL;

extern const vove::StrList DAYS;    // "mon" .. "sun"
extern const vove::StrList MONTHS;  // "jan" .. "dec"
extern const char* const DATE_RE;
extern const char* const DAY_RE;
extern const char* const NOON_RE;
extern const char* const TIME_RE;

struct ScheduleError : std::runtime_error {
  explicit ScheduleError(const std::string& message) : std::runtime_error(message) {}
};

using Busy = std::vector<std::pair<Time, Time>>;

// (time, found): a day and a time of day in the text, or not found.
std::pair<Time, bool> parse_when(const std::string& text, std::int64_t today);
// Open slots of `length` minutes on weekdays 09:00-17:00, `step` apart.
std::vector<Time> free_slots(const Busy& busy, std::int64_t start, std::int64_t days, std::int64_t length,
                             std::int64_t step, std::int64_t max_count);
// Whether an interval blocks [start, end).
bool blocked(const Busy& busy, Time start, Time end);
Busy load_busy(const std::string& path);
std::string strf(Time t, const std::string& format);
// The wall-clock time of an ISO date or date-time; a written offset is checked
// and dropped.
Time dt_fromiso(const std::string& text);
std::int64_t make_date(std::int64_t year, std::int64_t month, std::int64_t day);

std::string title_for(const vove::Val& pipeline, const vove::Val& contact);
// The invite text; `stamp` is the UTC time of DTSTAMP in microseconds.
std::string ics(const vove::Val& me, const vove::Val& contact, Time start, std::int64_t minutes,
                const std::string& title, const std::string& location, std::int64_t stamp);
std::string uuid4();
std::pair<bool, std::string> book(vove::Val& pipeline, const std::string& contact_id, Time start,
                                  std::int64_t minutes, const vove::Val& approval, const Busy* busy,
                                  const vove::Val& at);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_slots

namespace vevazizov::closer_contract {

struct ContractError : std::runtime_error {
  explicit ContractError(const std::string& message) : std::runtime_error(message) {}
};

// One agreement's files: Markdown, HTML, PDF.
struct Paths {
  std::string md;
  std::string html;
  std::string pdf;
};

using Section = std::pair<std::string, std::string>;
// The standard clauses every contract ends with: heading, text.
extern const std::span<const std::pair<const char*, const char*>> STANDARD;

std::string build(const vove::Val& pipeline, const vove::Val& deal, const std::string& date,
                  const std::vector<Section>& sections);
Paths paths_for(const vove::Val& pipeline, const vove::Val& deal);
std::string to_html(const std::string& markdown);
// The contract's HTML escapes as Python's html.escape does, quotes included.
using vove::html_escape;
std::vector<std::string> amounts(const vove::Val& v);
std::vector<std::string> check_fee(const vove::Val& pipeline, const vove::Val& deal, const std::string& fee);

std::string chrome();
std::string list_repr(const std::vector<std::string>& words);
std::pair<bool, std::string> record(vove::Val& pipeline, const std::string& deal_id, const vove::Val& approval,
                                    const std::string& at);
// The subcommands of the later steps (pdf, record, signed).
int cmd_pdf(const vove::Val& pipeline, const vove::Val& deal);
int cmd_record(vove::Val& pipeline, const vove::Val& args, const std::string& file);
int cmd_signed(vove::Val& pipeline, const vove::Val& args, const std::string& file);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_contract

// The entries of the call coach and the proposal writer (their work lives in
// their own files; the family's registration check names them).
namespace vevazizov::closer_coach {
int main(const std::vector<std::string>& args);
}  // namespace vevazizov::closer_coach

namespace vevazizov::closer_proposal {
int main(const std::vector<std::string>& args);
}  // namespace vevazizov::closer_proposal

namespace vevazizov::closing {

// A subject line of a recorded send: line breaks and other control characters
// become blanks, so a name holding them cannot start a header of its own
// wherever the subject is used as one.
std::string one_line(const std::string& text);

// The reason a recorded send to this contact must not be logged (do not
// contact, or the address on the suppression list), or "" when it may be.
std::string stop_reason(const vove::Val& pipeline, const vove::Val& contact);
// A document about to be drafted again as `next`: when the file exists, differs
// from it and holds no "[Zolva:" placeholder (someone filled it in or edited
// it), it is kept as path + ".bak" first. Returns that backup path, or "".
std::string keep_filled(const std::string& path, const std::string& next);

}  // namespace vevazizov::closing
