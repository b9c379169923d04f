// The outreach tool's command line: eleven subcommands and their options.
#include "runtime/argparse.h"
#include "tools/vevazizov_seed/outreach/closer.h"

namespace vevazizov::seed_closer {

namespace {

// Called through sub, so each subcommand gets --dir ahead of its own options. With with_today
// false, --today is not defined at all for that subcommand.
void base_args(vove::Parser& p, bool with_today) {
  p.opt({"--dir"}).def("seed").help = "the seed folder (default ./seed)";
  if (with_today) p.opt({"--today"}).help = "YYYY-MM-DD (default: today on this computer)";
}

// Registers the flag and hands back the parser's own Arg, so a caller can go on to set def, dest
// or choices on it. Without a help text the help field is left as the parser made it.
vove::Arg& text(vove::Parser& p, const char* flag, const char* help = nullptr) {
  vove::Arg& a = p.opt({flag});
  if (help) a.help = help;
  return a;
}

vove::Arg& typed(vove::Parser& p, const char* flag, const char* type) {
  vove::Arg& a = p.opt({flag});
  a.type = type;
  return a;
}

// Wraps an option that is already registered and returns the same Arg, which lets --event below
// add its choices in one statement.
vove::Arg& needed(vove::Arg& a) {
  a.required = true;
  a.required_set = true;
  return a;
}

// The result must be bound by reference: options added to a copy would never reach the parent
// parser.
vove::Parser& sub(vove::Parser& parent, const char* name, const char* help, bool with_today = true) {
  vove::Parser& p = parent.sub(name, "");
  p.help = help;
  base_args(p, with_today);
  return p;
}

}  // namespace

// The three fixed events come first, then one per EVENT_CLASS entry, so a new entry there is
// accepted by log --event with no change here.
std::vector<std::string> events() {
  std::vector<std::string> out = {"sent", "denied", "note"};
  for (const EventClass& e : EVENT_CLASS) out.push_back(e.event);
  return out;
}

void build_parser(vove::Parser& parser) {
  parser.prog = "closer.py";
  parser.description =
      "The Duravo: investor outreach drafts, the pipeline, follow-ups and the invite. It never sends anything.";
  parser.has_subcommand = true;
  // A call with no subcommand is not a parse error, so whoever reads the result must handle a
  // missing cmd.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";

  vove::Parser& draft = sub(parser, "draft", "one .eml intro per investor from investors.json + the template");
  // cmd_draft looks at --top and --min-fit only when --ids is missing or empty; named ids are
  // taken whatever their fit.
  text(draft, "--ids", "comma-separated investor ids (default: everyone not yet in the pipeline)");
  typed(draft, "--top", "int").help = "the N best fits";
  typed(draft, "--min-fit", "float");
  text(draft, "--template");
  draft.opt({"--dry-run"}).store_true().help = "show what would be drafted, write nothing";

  vove::Parser& batch = sub(parser, "batch", "show the batch waiting for a yes");
  text(batch, "--ids");
  typed(batch, "--limit", "int");
  batch.opt({"--json"}).store_true();

  vove::Parser& approve = sub(parser, "approve", "record the user's yes for one batch");
  text(approve, "--ids");
  typed(approve, "--limit", "int");
  needed(text(approve, "--batch", "the batch id that batch printed"));
  needed(text(approve, "--reply", "the user's reply, word for word"));

  vove::Parser& outbox = sub(parser, "outbox", "the approved emails, exactly as Zolva sends them", false);
  outbox.opt({"--json"}).store_true();

  vove::Parser& log = sub(parser, "log", "record sent / denied / a reply / a note");
  needed(text(log, "--id", "an id, or several comma separated"));
  needed(text(log, "--event")).choices = events();
  text(log, "--date", "YYYY-MM-DD (default --today)");
  text(log, "--thread-id");
  text(log, "--note");

  vove::Parser& due = sub(parser, "due", "who gets a follow-up today");
  due.opt({"--json"}).store_true();

  vove::Parser& followup = sub(parser, "followup", "draft the next touch");
  // Neither --id nor --due is marked required here. cmd_followup does that check itself: --due
  // wins when both are given, and neither is an error.
  text(followup, "--id");
  followup.opt({"--due"}).store_true().help = "everyone due today";
  text(followup, "--extra", "one short extra line for follow-up 1, like a demo link");
  text(followup, "--ask", "the question for follow-up 2, like \"would Thursday at 10 work for 20 minutes?\"");
  text(followup, "--template");

  vove::Parser& reply = sub(parser, "reply", "draft an answer in an ongoing conversation");
  needed(text(reply, "--id"));
  text(reply, "--body");
  text(reply, "--body-file");

  vove::Parser& inbox = sub(parser, "inbox", "sort pasted replies by rules, and record them with --write");
  text(inbox, "--file");
  text(inbox, "--text");
  text(inbox, "--id");
  // The value is stored as "sender", so a handler that looks it up as "from" finds nothing.
  text(inbox, "--from").dest = "sender";
  text(inbox, "--subject");
  text(inbox, "--date");
  inbox.opt({"--write"}).store_true();
  inbox.opt({"--json"}).store_true();

  vove::Parser& book = sub(parser, "book", "write calls/<id>.ics, a calendar invite");
  needed(text(book, "--id"));
  needed(text(book, "--start", "\"2026-11-05 10:00\" in --tz, or 2026-11-05T15:00Z"));
  text(book, "--tz").def("America/New_York");
  // Because of the default, a minutes value of 30 is there even when the user gave only --end, so
  // it can't tell whether --minutes was typed.
  typed(book, "--minutes", "int").def(30);
  text(book, "--end", "HH:MM, instead of --minutes");
  text(book, "--link");
  text(book, "--location");
  text(book, "--title");
  text(book, "--stamp", "DTSTAMP in UTC, like 2026-11-02T15:04:00Z (default: now)");

  vove::Parser& status = sub(parser, "status", "the funnel");
  text(status, "--id");
  status.opt({"--json"}).store_true();
}

}  // namespace vevazizov::seed_closer
