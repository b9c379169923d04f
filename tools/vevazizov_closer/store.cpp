// The pipeline file closer/pipeline.json: its tables, loading, the empty
// pipeline and the one way to write it (validated, then a temporary file
// renamed over the old one, so a reader never sees half a file).
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/consttab.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

const char* const DEFAULT_FILE = "closer/pipeline.json";

vove::Arg& pipeline_parser(vove::Parser& p, const std::string& prog, const std::string& description) {
  p.prog = prog;
  p.description = description;
  vove::Arg& file = p.opt({"--file"}).def(DEFAULT_FILE);
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  return file;
}

constexpr const char* STAGES_WORDS[] = {"lead",     "contacted",     "replied", "call-booked",
                                        "proposal", "contract-sent", "won",     "lost"};
const vove::StrList STAGES = STAGES_WORDS;
constexpr const char* OPEN_WORDS[] = {"lead", "contacted", "replied", "call-booked", "proposal", "contract-sent"};
const vove::StrList OPEN = OPEN_WORDS;
constexpr const char* CHANNELS_WORDS[] = {"email", "call", "meeting", "linkedin", "sms", "note"};
const vove::StrList CHANNELS = CHANNELS_WORDS;
constexpr const char* TYPES_WORDS[] = {"opening", "followup", "reply",    "call",    "meeting",
                                       "note",    "proposal", "contract", "winback", "stage"};
const vove::StrList TYPES = TYPES_WORDS;

Val load(const std::string& path) {
  // Anything that stat() can see (following links) counts as present; a
  // folder then fails in the read with the runtime's file error.
  // Where this run holds the lock, the file the lock found.
  struct stat st{};
  if (::stat(vove::locked_target(path).c_str(), &st) != 0) throw PipelineError("No " + path + " yet. Run: deals.py init");
  return vove::loads(vove::read_text(path, false, false));
}

Loaded load_run(const std::string& path, bool changes) {
  Loaded run;
  if (changes) run.lock = vove::lock_for_update<PipelineError>(path);
  run.pipeline = load(path);
  return run;
}

Val empty(const Val& me) {
  Val p = Val::dict();
  p.d->set("version", Val(1));
  if (vove::truthy(me)) {
    p.d->set("me", me);
  } else {
    p.d->set("me", Val::dict());
  }
  for (const char* key : {"contacts", "deals", "activities", "suppression"}) p.d->set(key, Val::list());
  return p;
}

void save(const Val& pipeline, const std::string& path) {
  Findings f = validate(pipeline);
  if (!f.errors.empty())
    throw PipelineError("Not saved, the pipeline would be invalid:\n  " + vove::join(f.errors, "\n  "));
  const size_t cut = path.find_last_of("/\\");
  if (cut != std::string::npos) {
    const std::string folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
    if (!folder.empty()) vove::makedirs(folder);
  }
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  vove::write_replace(path, vove::dumps(pipeline, opts, 0) + "\n");
}

Val sv(const std::string& text) { return Val(text); }

std::string slug(const std::string& text) {
  std::string s = vove::re::compile("[^a-z0-9]+").sub("-", vove::lower(text));
  size_t b = s.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of('-');
  return s.substr(b, e - b + 1);
}

}  // namespace vevazizov::closer
