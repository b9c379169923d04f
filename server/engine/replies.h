// How the engine reads a model's reply: reasoning and leaked template tokens
// removed, lenient JSON, tool names and their aliases, calls written as
// fenced blocks, markup or function calls brought to one canonical form, and
// the audits that send a weak final answer back for more work. Everything
// here is a pure function of its arguments (plus tables built once), so the
// run loop, the live preview and the tools may call it from any thread.
// Private to server/engine.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/base.h"

struct EcmaRegex;

namespace eng {

// One tool call: "tool" names the tool, every other member is an argument.
// The markers "_bad" (as the tool), "raw" and "cut" flag a call that could
// not be read; the executor answers it with a request to resend.
using Call = JsonObject;

// ---------------------------------------------------------------- lenient readers

// Without <think> blocks (an unclosed one cuts the text), without the text
// before a lone "</think>", and without leaked control tokens such as
// "<|im_end|>" or "[TOOL_CALLS]". Not trimmed. Linear in the text.
std::string strip_reasoning(std::string text);
// The same over borrowed text, copied once.
std::string strip_reasoning_view(std::string_view text);
// Which marks a text holds: what strip_reasoning would remove, and markup calls.
struct TextMarks {
  bool think_open = false;   // "<think>"
  bool think_close = false;  // "</think>"
  bool control = false;      // "]<]", "<|", "[TOOL_CALLS]" or "]~"
  bool markup = false;       // "<tool_call>"
  size_t opens = 0, closes = 0;      // how many of each think tag
  size_t first_close = std::string_view::npos;
};
TextMarks text_marks(std::string_view text);
// strip_reasoning of a text whose marks are known; on return the marks are
// those of the result.
std::string strip_marked(std::string_view text, TextMarks& marks);
// The whole text as one strict JSON value, or nothing.
std::optional<Json> try_parse(const std::string& text);
// The text read as JSON after the usual repairs of model output (a leading
// "json" line, raw line breaks and tabs inside strings, trailing commas,
// prose around the braces); nothing when none of them gives JSON.
std::optional<Json> loose_json(const std::string& text);
// The top-level brace-balanced spans (start, one past the closing brace),
// braces inside JSON strings not counted.
std::vector<std::pair<size_t, size_t>> object_spans(std::string_view text);
// A member as text: a string as it is, a boolean as true/false, a number in
// %g form; anything else, or no member, gives "".
std::string sfield(const Call& call, const std::string& key);
// A member when it is a string, else "" (no conversion).
std::string raw_field(const Call& call, const std::string& key);
// At most n bytes without splitting a UTF-8 character, then "…" when cut.
std::string clip_text(const std::string& text, size_t n);

// ---------------------------------------------------------------- names

// The 22 built-in tool names.
const std::set<std::string>& builtin_names();
// Alias → built-in name; keys are exact, lower-case names.
const std::map<std::string, std::string>& aliases();
// True for a built-in name or an alias: names a project's own tool may not take.
bool builtin_tool(const std::string& name);

// ---------------------------------------------------------------- calls

// The canonical form of a call written in any dialect: name from "tool",
// "name" or "action" (lower-cased, blanks and hyphens as "_", aliases
// resolved), argument wrappers unpacked, synonyms copied to the canonical
// argument names, file paths cleaned. Every input member is kept.
Call norm_call(const Json& value);
// A model-written path made project-relative: quotes and backticks around it,
// one leading "./", every leading "/" and doubled slashes removed.
std::string clean_path(const std::string& path);
// Removes every <tool_call> block from text, appending at most one call per
// block to calls; returns the text that remains.
std::string take_xml_calls(std::string_view text, std::vector<Call>& calls);

// One parsed reply.
struct Parsed {
  std::vector<Call> calls;  // markup calls first, then fenced ones, in order
  std::optional<Json> done;  // the last done block
  std::string text;          // the prose around the calls
  bool had_markup = false;   // markup blocks were cut out of the reply
};

// Never fails: unreadable calls come back as "_bad" calls.
Parsed parse_reply(const std::string& reply);

// ---------------------------------------------------------------- audits

// The twelve audit patterns (0..11), compiled once; case-insensitive,
// searched anywhere in the text.
const EcmaRegex& audit_rx(int index);
// Whether audit pattern `index` occurs in text. A search that runs into the
// matcher's limits counts as no match.
bool audit_match(int index, std::string_view text);
// The sentences of a report, fenced blocks left out.
std::vector<std::string> audit_sentences(const std::string& text);
// Whether a job's request asks for an assessment of the work's real state.
bool audit_assess_job(const std::string& request);

// One file written in the run: the whole written text (clipped to 200,000
// bytes) or an edit's new text, and for an edit the old text it replaced.
struct AuditWritten {
  std::string path;
  std::string text;
  std::string replaced;
};

// What the run loop keeps for the final-answer audit of one loop call.
struct AuditInputs {
  std::string mode;     // the session's mode
  std::string request;  // the request of the current job
  int inspections = 0;  // successful glob, bash, search, read_file, list_files, diagnostics
  bool check_ran = false;
  bool check_passed = false;
  bool changed = false;  // a file changed after the last bash command
  std::vector<AuditWritten> written;  // at most 60
};

// An audit that fired: its key ("assess", "claim", "lazy", "stub"), the user
// message for the conversation and the note shown to the user.
struct AuditFired {
  std::string key;
  std::string message;
  std::string notice;
};

// The final-answer audit: the first of the four audits that fires for this
// report (the prose, or the done block's summary), the done block (null when
// none) and the steps left after this one; its key is added to `fired`. The
// caller appends the message as a user turn, pushes the notice as a note and
// saves. Nothing fires in plan mode or once three audits have fired.
std::optional<AuditFired> final_audit(const AuditInputs& in, std::set<std::string>& fired, const std::string& report,
                                      const Json* done, int steps_left);

}  // namespace eng
