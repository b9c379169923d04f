// record-keeper/log: logs every sales touch as an activity of the pipeline.
// It never changes a contact, a deal or a stage; log, call and sync save the
// pipeline once at the end, through validation, so a refused touch leaves the
// file as it was.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/log.h"

namespace vevazizov::closer_log {

using vevazizov::closer::at;
using vove::Val;

namespace {

// Input files are read as strict UTF-8: their text goes into the pipeline,
// which must stay valid UTF-8 for every tool that reads it, so bad bytes are
// refused with the decoder's message instead of being stored.
std::string read_input(const std::string& path) { return vove::read_text_utf8(path); }

vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "log.py", "Log every email and call.");
  vove::Parser& sync_cmd = p.sub("sync");
  sync_cmd.opt({"--emails"}).required = true;
  vove::Parser& log_cmd = p.sub("log");
  log_cmd.opt({"--contact"}).required = true;
  vove::Arg& channel = log_cmd.opt({"--channel"});
  channel.required = true;
  channel.choices = closer::CHANNELS;
  log_cmd.opt({"--direction"}).choices = {"in", "out"};
  log_cmd.opt({"--type"}).choices = closer::TYPES;
  log_cmd.opt({"--subject"});
  log_cmd.opt({"--text"});
  log_cmd.opt({"--text-file"});
  log_cmd.opt({"--approval"}).help = "the yes that sent it, word for word, or 'sent by you from your inbox'";
  log_cmd.opt({"--deal"});
  log_cmd.opt({"--at"}).required = true;
  vove::Parser& call_cmd = p.sub("call");
  call_cmd.opt({"--contact"}).required = true;
  vove::Arg& minutes = call_cmd.opt({"--minutes"});
  minutes.required = true;
  minutes.type = "int";
  call_cmd.opt({"--notes-file"}).required = true;
  call_cmd.opt({"--at"}).required = true;
  p.sub("timeline").opt({"--contact"}).required = true;
  p.sub("unknown").opt({"--emails"}).required = true;
  return p;
}

Val contact_or_fail(const Val& pipeline, const std::string& id) {
  std::optional<Val> contact = closer::find(at(pipeline, "contacts"), id);
  if (!contact) throw LogError("No contact " + id);
  return *contact;
}

int cmd_log(Val& pipeline, const Val& a, const std::string& file) {
  const Val contact = contact_or_fail(pipeline, vove::S(a, "contact"));
  const Val contact_id = at(contact, "id");
  Val text = vove::get(a, "text");
  if (vove::truthy(vove::get(a, "text_file"))) text = Val(vove::strip(read_input(vove::S(a, "text_file"))));
  const std::string channel = vove::S(a, "channel");
  std::string type;
  if (vove::truthy(vove::get(a, "type")))
    type = vove::S(a, "type");
  else if (channel == "call" || channel == "meeting" || channel == "note")
    type = channel;
  else
    type = classify(pipeline, contact_id, vove::get(a, "direction"));
  Val deal;
  if (vove::truthy(vove::get(a, "deal"))) {
    // A deal id that matches nothing leaves the touch without a deal.
    std::optional<Val> found = closer::find(at(pipeline, "deals"), vove::S(a, "deal"));
    if (found) deal = *found;
  } else {
    deal = open_deal(pipeline, contact_id);
  }
  closer::Fields pairs = {
      {"date", vove::get(a, "at")},
      {"contact_id", contact_id},
      {"deal_id", deal.is_none() ? Val() : at(deal, "id")},
      {"channel", Val(channel)},
      {"type", Val(type)},
      {"direction", vove::get(a, "direction")},
      {"subject", vove::get(a, "subject")},
      {"text", vove::orv(text, Val(""))},
  };
  const Val approval = vove::get(a, "approval");
  if (vove::truthy(approval)) pairs.emplace_back("approval", approval);
  const Val act = closer::add_activity(pipeline, pairs);
  closer::save(pipeline, file);
  vove::print(vove::control_escape_text("Logged " + vove::pystr(at(act, "channel")) + " " + vove::pystr(at(act, "type")) + " for " +
       vove::pystr(at(contact, "name"))));
  return 0;
}

int cmd_call(Val& pipeline, const Val& a, const std::string& file) {
  const Val contact = contact_or_fail(pipeline, vove::S(a, "contact"));
  const std::string notes = read_input(vove::S(a, "notes_file"));
  const std::int64_t minutes = vove::get(a, "minutes").i;
  const std::string when = vove::S(a, "at");
  // The notes are written first: they are the user's own words and worth
  // keeping even when the pipeline refuses the activity.
  const std::string path = save_call_notes(contact, when, minutes, notes);
  const Val contact_id = at(contact, "id");
  const Val deal = open_deal(pipeline, contact_id);
  closer::add_activity(pipeline, {
                                     {"date", Val(when)},
                                     {"contact_id", contact_id},
                                     {"deal_id", deal.is_none() ? Val() : at(deal, "id")},
                                     {"channel", Val("call")},
                                     {"type", Val("call")},
                                     {"direction", Val()},
                                     {"subject", Val()},
                                     {"text", Val("Call, " + std::to_string(minutes) + " min. " + summary(notes, 200))},
                                     {"minutes", Val(static_cast<long long>(minutes))},
                                     {"notes", Val(path)},
                                 });
  closer::save(pipeline, file);
  vove::print(vove::control_escape_text("Logged the call and saved notes to " + path));
  return 0;
}

SyncResult sync_file(Val& pipeline, const Val& a) {
  return sync(pipeline, vove::loads(read_input(vove::S(a, "emails"))));
}

int cmd_sync(Val& pipeline, const Val& a, const std::string& file) {
  const SyncResult r = sync_file(pipeline, a);
  closer::save(pipeline, file);
  vove::print(vove::control_escape_text("Logged " + std::to_string(r.logged.size()) + " emails, " + std::to_string(r.skipped.size()) +
       " already logged."));
  for (const Val& act : r.logged)
    vove::print(vove::control_escape_text("  " + vove::pystr(closer::g(act, "date", Val())) + " " + vove::pystr(closer::g(act, "direction", Val())) +
         " " + vove::pystr(closer::g(act, "subject", Val()))));
  if (!r.unmatched.empty()) vove::print(vove::control_escape_text("Not contacts yet (ignored): " + vove::join(r.unmatched, ", ")));
  return 0;
}

int cmd_unknown(Val& pipeline, const Val& a) {
  // The activities that matching appends stay in memory: nothing is saved.
  const SyncResult r = sync_file(pipeline, a);
  vove::print(vove::control_escape_text(r.unmatched.empty() ? std::string("Every address is a contact already.") : vove::join(r.unmatched, "\n")));
  return 0;
}

bool reported(const vove::PyErr& e) {
  return e.type == "OSError" || e.type == "ValueError" || e.type == "json.decoder.JSONDecodeError" ||
         e.type == "UnicodeDecodeError";
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  const std::string file = vove::S(a, "file");
  try {
    closer::Loaded run = closer::load_run(file, cmd == "log" || cmd == "call" || cmd == "sync");
    Val& pipeline = run.pipeline;
    if (cmd == "log") return cmd_log(pipeline, a, file);
    if (cmd == "call") return cmd_call(pipeline, a, file);
    if (cmd == "sync") return cmd_sync(pipeline, a, file);
    if (cmd == "unknown") return cmd_unknown(pipeline, a);
    vove::print(vove::control_escape_text(timeline(pipeline, vove::S(a, "contact"))));
    return 0;
  } catch (const LogError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const vove::PyErr& e) {
    // Unreadable or malformed input files are the user's to fix; a damaged
    // record inside the pipeline goes on to the runner, which names its type.
    if (!reported(e)) throw;
    vove::eprint(e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer_log

VEVAZIZOV_REG(reg_log, "record-keeper/log", vevazizov::closer_log::main);
