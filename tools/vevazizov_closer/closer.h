// The sales pipeline shared by every sales tool: the file closer/pipeline.json,
// its store and validation, the record writers and stage moves, the record
// accessors with their fixed error texts, date and money helpers, the approval
// and opt-out judges, and the board and deal views.
//
// A tool run loads the pipeline whole, changes it in memory through the
// writers below and saves it at most once; `save` validates first, so an
// invalid pipeline never reaches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/val.h"

namespace vevazizov::closer {

// ---- The file and its store ----

extern const char* const DEFAULT_FILE;  // "closer/pipeline.json"

// Starts a sales tool's command line: its name and description, the
// pipeline's --file (the returned option) and a subcommand named "cmd".
vove::Arg& pipeline_parser(vove::Parser& p, const std::string& prog, const std::string& description);

extern const vove::StrList STAGES;    // every deal stage, in order
extern const vove::StrList OPEN;      // stages of a deal still in play
extern const vove::StrList CHANNELS;  // activity channels
extern const vove::StrList TYPES;     // activity types

// A condition the user must fix; the message is the whole text shown.
struct PipelineError : std::runtime_error {
  explicit PipelineError(const std::string& message) : std::runtime_error(message) {}
};

// The parsed file; PipelineError when nothing exists at path. Does not validate.
vove::Val load(const std::string& path);
// The pipeline a run works on. A run that changes it takes the lock beside
// the file before the read and keeps it with the data until the run ends,
// after its save, so that parallel runs of the sales tools take turns and
// none loses another's change. Past ten seconds' wait: PipelineError
// "<path> is busy: another run is writing it; try again".
struct Loaded {
  vove::LockFile lock;
  vove::Val pipeline;
};
Loaded load_run(const std::string& path, bool changes);
// A new pipeline with `me` as the user's record (an empty dict when me is falsy).
vove::Val empty(const vove::Val& me);
// Validates, then writes a temporary file beside path and renames it over
// path. A pipeline with errors raises PipelineError and touches nothing.
void save(const vove::Val& pipeline, const std::string& path);
vove::Val sv(const std::string& text);
// Lower-cased, runs outside a-z0-9 as one "-", no "-" at either end.
std::string slug(const std::string& text);

// ---- Validation ----

struct Findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};
Findings validate(const vove::Val& pipeline);
// The pattern (regex flags) matches s from its start.
bool match(const std::string& pattern, const std::string& s, int flags = 0);
// The address (stripped, lower-cased) is on the pipeline's suppression list.
bool suppressed(const vove::Val& pipeline, const vove::Val& email);

// ---- Record access: every failure carries Python's type name and message ----

vove::Val at(const vove::Val& d, const std::string& key);
vove::Val g(const vove::Val& d, const std::string& key, vove::Val def);
vove::Val cget(const vove::Val& d, const std::string& key);
// The list's own items (changes reach the pipeline). They live as long as
// the list does: never loop over lst() of a temporary that may be its only
// owner (a default from g() or get()); name the value first.
std::vector<vove::Val>& lst(const vove::Val& v);
std::vector<vove::Val>& lstk(const vove::Val& d, const std::string& name);
// The first element whose "id" matches; the result shares the stored record.
// By text: a str id equal byte for byte. By value: a str id as by text, any
// other id by the same kind and the same printed form.
std::optional<vove::Val> find(const vove::Val& items, const std::string& id);
std::optional<vove::Val> find(const vove::Val& items, const vove::Val& id);
inline std::optional<vove::Val> find(const vove::Val& items, const char* id) {
  return find(items, std::string(id));
}
bool is(const vove::Val& v, const std::string& text);
const std::string& str_of(const vove::Val& v);
double numv(const vove::Val& v);
double value_of(const vove::Val& deal);
std::string money(double x);
// The deal's contact record, or None.
vove::Val contact_of(const vove::Val& pipeline, const vove::Val& deal);
// Activities of a contact and/or a deal (either filter may be absent), in
// date order; equal dates keep their file order.
std::vector<vove::Val> history(const vove::Val& pipeline, const std::optional<vove::Val>& contact,
                               const std::optional<vove::Val>& deal);
// The date of the deal's latest touch (its own activities, else its
// contact's), else its "created" as stored.
vove::Val last_touch(const vove::Val& pipeline, const vove::Val& deal);
// ISO calendar and week dates to a day number (days since 1970-01-01).
std::int64_t date_fromiso(const vove::Val& v);
std::int64_t date_fromiso(const std::string& s);
std::string long_date(std::int64_t day);  // "March 7, 2025"
std::string first_name(const vove::Val& contact);
std::string abspath(const std::string& path);
std::string which_exe(const std::string& name);

// ---- Record writers ----

using Fields = std::vector<std::pair<std::string, vove::Val>>;

// Insert or update by the id of the first pair; None values change nothing.
vove::Val upsert_contact(vove::Val& pipeline, const Fields& fields);
vove::Val upsert_deal(vove::Val& pipeline, std::int64_t today, const Fields& fields);
// A new activity with the next "a" id; every pair is set, None included.
vove::Val add_activity(vove::Val& pipeline, const Fields& fields);
std::string next_id(const vove::Val& pipeline, const std::string& prefix);
// The working day of a tool's --today option (today's local date when falsy).
std::int64_t today_arg(const vove::Val& v);

// ---- Stage moves ----

// Moves the deal with its bookkeeping and logs one "stage" activity.
vove::Val move(vove::Val& pipeline, const std::string& deal_id, const std::string& stage,
               std::int64_t today, const vove::Val& reason, const vove::Val& next);

// ---- Approval and opt-out replies ----

// (true, "yes") for one explicit yes to one message, else (false, why not).
std::pair<bool, std::string> parse_yes(const vove::Val& v);
bool says_no(const std::string& text);
bool says_unsub(const std::string& text);
// The words that made says_no or says_unsub true ("" when they are false), so
// a message that acts on a reply can show what it heard.
std::string no_words(const std::string& text);
std::string unsub_words(const std::string& text);

// ---- Views ----

std::string board(const vove::Val& pipeline, std::int64_t today);
std::string show(const vove::Val& pipeline, const std::string& id);

// ---- The tool pipeline/deals ----

int deals_main(const std::vector<std::string>& args);

// Runs a sales tool's command: the tool's own refusals, the store's and
// failed file operations end the run with their one line on standard error
// and exit code 1; anything else reaches the runner as it is.
template <class ToolError, class Body>
int report_errors(Body&& body) {
  try {
    return body();
  } catch (const ToolError& e) {
    vove::eprint(e.what());
  } catch (const PipelineError& e) {
    vove::eprint(e.what());
  } catch (const vove::OSError& e) {
    vove::eprint(e.what());
  }
  return 1;
}

}  // namespace vevazizov::closer
