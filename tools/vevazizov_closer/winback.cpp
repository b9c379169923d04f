// win-back/winback: list, draft and record. Only record writes, and only a
// logged win-back; the deal is judged again on every step.
#include "tools/vevazizov_closer/winback.h"

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/leads.h"

namespace vevazizov::closer_winback {

using closer::at;
using closer::g;
using vove::Val;

namespace {

// Finds whole words only, so "marching" does not count as March. The one group captures the word
// itself, which draft reads back as group 1.
const char* const SEASON =
    "\\b(spring|summer|fall|autumn|winter|january|february|march|april|may|june|july|august|september|october|"
    "november|december)\\b";

Val find_deal(const Val& pipeline, const std::string& deal_id) {
  const std::optional<Val> deal = closer::find(at(pipeline, "deals"), deal_id);
  if (!deal) throw WinbackError("No deal " + deal_id);
  return *deal;
}

// list and draft take an optional --today, while record demands --at, the time the message went
// out, and judges the deal on that date. --text and --text-file are both optional here because
// either will do; cmd_record checks that one was given.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "winback.py", "Win back deals that went quiet.");
  vove::Parser& ls = p.sub("list");
  ls.opt({"--today"});
  vove::Parser& dr = p.sub("draft");
  dr.opt({"--deal"}).required = true;
  dr.opt({"--today"});
  vove::Parser& rc = p.sub("record");
  rc.opt({"--deal"}).required = true;
  rc.opt({"--text"});
  rc.opt({"--text-file"});
  rc.opt({"--approval"}).required = true;
  rc.opt({"--at"}).required = true;
  return p;
}

int cmd_list(const Val& pipeline, const Val& a) {
  for (const Row& r : candidates(pipeline, closer::today_arg(vove::get(a, "today")))) {
    // Skipped deals are left out of the list, so someone looking for a missing deal gets its
    // reason from draft instead, which names it in the error.
    if (r.verdict == "skip") continue;
    vove::print(vove::control_escape_text(vove::ljust(vove::upper(r.verdict), 6) + " " + vove::ljust(vove::cpslice(r.title, 0, 30), 30) + " " +
                r.why));
  }
  return 0;
}

// Prints the draft and changes nothing in the pipeline, so it can be run repeatedly before the
// message is sent.
int cmd_draft(const Val& pipeline, const Val& a) {
  const Draft d = draft(pipeline, vove::S(a, "deal"), closer::today_arg(vove::get(a, "today")));
  vove::out(vove::control_escape_text("To: " + vove::pystr(d.to) + "\nSubject: " + d.subject + "\n\n" + d.body + "\n"));
  return 0;
}

// When both are given, --text-file replaces --text. A refusal from record is printed and gives
// exit code 1, without saving.
int cmd_record(Val& pipeline, const Val& a, const std::string& file) {
  Val text = vove::get(a, "text");
  // The sent text goes into the pipeline, which must stay valid UTF-8.
  if (vove::truthy(vove::get(a, "text_file"))) text = Val(vove::strip(vove::read_text_utf8(vove::S(a, "text_file"))));
  if (!vove::truthy(text)) throw WinbackError("Give --text or --text-file: exactly what went out.");
  const auto [ok, message] =
      record(pipeline, vove::S(a, "deal"), closer::str_of(text), vove::get(a, "approval"), vove::S(a, "at"));
  // Saving comes before printing: save validates and may throw, and then the success message must
  // not appear.
  if (ok) closer::save(pipeline, file);
  vove::print(vove::control_escape_text(message));
  return ok ? 0 : 1;
}

}  // namespace

// Any kind other than these three gets the last, general text. Each name in braces must have an
// entry in the values that draft builds, so a new placeholder needs a change there too.
std::pair<std::string, std::string> template_for(const std::string& kind) {
  if (kind == "competitor")
    return {"How's it going, {first}?",
            "Hi {first}, hope the project with the other team went well. If anything is still on your list, I'm "
            "around. If not, no reply needed.\n\n{me}"};
  if (kind == "timing")
    return {"Checking back in, {first}",
            "Hi {first}, when we spoke you said the timing wasn't right{when}. Is now any better for {topic}? If not, "
            "no problem at all, just say so and I'll leave it.\n\n{me}"};
  if (kind == "budget")
    return {"A smaller way to start, {first}",
            "Hi {first}, last time the price was the sticking point. We now have {plan_b}, if that makes it easier. "
            "Happy to walk you through it, or to leave it here.\n\n{me}"};
  return {"Still on your list, {first}?",
          "Hi {first}, we talked about {topic} a while back and I never heard where it landed. Still something you "
          "want to fix? A yes or no is all I need.\n\n{me}"};
}

Draft draft(const Val& pipeline, const std::string& deal_id, std::int64_t today) {
  const Val deal = find_deal(pipeline, deal_id);
  const Assessment a = assess(pipeline, deal, today);
  // A deal that is not ready gets no text at all, only the reason, so a draft cannot be made early
  // and kept for later by mistake.
  if (a.verdict != "ready") throw WinbackError("Not today: " + a.why + ".");
  const std::optional<Val> found = closer::find(at(pipeline, "contacts"), at(deal, "contact_id"));
  if (!found) throw vove::PyErr("TypeError", "'NoneType' object is not subscriptable");
  const Val contact = *found;
  const Val me = g(pipeline, "me", Val::dict());
  const Val lost = g(deal, "lost_reason", Val());
  const std::string reason = vove::truthy(lost) ? vove::pystr(lost) : std::string();
  // With no lost reason the search runs on empty text and finds nothing, which leaves "when" empty
  // below.
  const vove::re::Match season = vove::re::compile(SEASON, vove::re::IGNORECASE).search(vove::to_u32(reason));

  std::map<std::string, std::string> values;
  // The greeting uses the first word of the name, "Ann" for "Ann Lee". A blank name has no words
  // and must stop here, before front() is called on an empty list.
  const std::vector<std::string> words = vove::split_ws(closer::str_of(at(contact, "name")));
  if (words.empty()) throw vove::PyErr("IndexError", "list index out of range");
  values["first"] = words.front();
  values["topic"] = vove::lower(closer::str_of(at(deal, "title")));
  // The leading space belongs to the value, because {when} follows a word directly. "Maybe in
  // Spring" gives "the timing wasn't right until the spring."; with no match the sentence closes
  // without a gap.
  values["when"] = season.matched ? " until the " + vove::lower(season.group(1)) : std::string();
  const Val plan_b = g(me, "plan_b", Val());
  // The marker works together with record, which refuses any text containing "[fill:", so a draft
  // with this gap cannot be logged until someone fills it in.
  values["plan_b"] = vove::truthy(plan_b) ? vove::pystr(plan_b) : std::string("[fill: plan_b]");
  const Val name = g(me, "name", Val());
  // Signs with the first name only: splitting "Ann Lee" once at the space leaves "Ann".
  values["me"] = vove::split(vove::truthy(name) ? closer::str_of(name) : std::string(), " ", 1)[0];

  const auto [subject, body] = template_for(closer::str_of(a.kind));
  Draft d;
  // Header lines never take a line break from the pipeline's texts.
  d.subject = vove::header_line(closer_prospect::format(subject, values));
  d.body = closer_prospect::format(body, values);
  d.to = g(contact, "email", Val());
  if (d.to.is_str()) d.to = Val(vove::header_line(d.to.s));
  d.kind = closer::str_of(a.kind);
  return d;
}

// Returns false with a reason for each refusal, and makes all its checks before the first change,
// so a refused call leaves the pipeline as it was. Approval is tested first, then the deal, its
// verdict on the sending date, and the text. Writing the file is left to the caller.
std::pair<bool, std::string> record(Val& pipeline, const std::string& deal_id, const std::string& text,
                                    const Val& approval, const std::string& at_) {
  const auto [yes, why] = closer::parse_yes(approval);
  if (!yes) return {false, "Not recorded: " + why + "."};
  const std::optional<Val> found = closer::find(at(pipeline, "deals"), deal_id);
  if (!found) return {false, "No deal " + deal_id};
  Val deal = *found;
  // Only the date part is used: "2024-05-01T09:30" is cut to "2024-05-01". The deal is judged as
  // of that day, not the day the command runs.
  const Assessment a = assess(pipeline, deal, closer::date_fromiso(vove::cpslice(at_, 0, 10)));
  if (a.verdict != "ready") return {false, "Not recorded: " + a.why + "."};
  if (text.find("[fill:") != std::string::npos)
    return {false, "Not recorded: the message still has a [fill: ...] in it."};
  // Channel email with direction out is a combination for which validate demands an approval, so
  // leaving that field out would make the save fail.
  closer::add_activity(pipeline, {{"date", Val(at_)},
                                  {"contact_id", at(deal, "contact_id")},
                                  {"deal_id", Val(deal_id)},
                                  {"channel", Val("email")},
                                  {"type", Val("winback")},
                                  {"direction", Val("out")},
                                  {"subject", Val()},
                                  {"text", Val(text)},
                                  {"approval", approval}});
  // A lost deal goes back to contacted and loses its reason in the same step; a deal in any other
  // stage keeps the stage it had.
  if (closer::is(at(deal, "stage"), "lost")) {
    deal.d->set("stage", Val("contacted"));
    deal.d->set("lost_reason", Val());
  }
  // Set for reopened and still open deals alike, which also keeps validate from warning that an
  // open deal has no next step.
  deal.d->set("next_step", Val("Wait for a reply to the win-back (no follow-up)"));
  return {true, "Logged the win-back. The deal is open again; if they don't reply, that's the end of it."};
}

// Only record asks load_run for the lock. It lives in run until the lambda returns, so it covers
// loading, changing and saving; releasing it sooner would let another update slip in between and
// be overwritten. A command that is neither list nor draft is handled as record, so a new
// subcommand needs its own branch before the last line.
int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string file = vove::S(a, "file");
  return closer::report_errors<WinbackError>([&] {
    const std::string cmd = vove::S(a, "cmd");
    closer::Loaded run = closer::load_run(file, cmd == "record");
    Val& pipeline = run.pipeline;
    if (cmd == "list") return cmd_list(pipeline, a);
    if (cmd == "draft") return cmd_draft(pipeline, a);
    return cmd_record(pipeline, a, file);
  });
}

}  // namespace vevazizov::closer_winback

VEVAZIZOV_REG(reg_winback, "win-back/winback", vevazizov::closer_winback::main);
