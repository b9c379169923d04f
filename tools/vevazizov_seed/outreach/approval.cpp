// The batch, approve and outbox subcommands: the batch shown with the exact
// question for the user, the user's yes recorded with a hash of each file it
// covered, and the approved e-mails listed exactly as they are to go out.
#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Carries drafts from "drafted" to "approved" and then lists what may be sent; it never sends
// anything itself. The batch command selects rows, checks their files and prints an id over the
// bytes; the approve command repeats the same selection and check, and records the yes only if the
// id still matches. Approval stores a SHA-256 of each file on its draft, and outbox_row compares
// against it whenever an approved e-mail is listed. The pipeline is the shared state, and approve
// alone takes it for update and saves it.
std::string dump(const vove::Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Only ever printed: names and drafts must not drive the terminal.
  o.terminal = true;
  return vove::dumps(v, o) + "\n";
}

// The count with its noun: 1 gives "1 email", 3 gives "3 emails".
std::string n_emails(std::size_t n) { return std::to_string(n) + " email" + plural(static_cast<std::int64_t>(n), "", "s"); }

}  // namespace

// Read-only towards the pipeline: it loads, selects, checks and prints, but saves nothing, so
// running it again is harmless to the state. It returns 0 when there is a batch to ask about and 1
// when there is none.
int cmd_batch(const vove::Val& options) {
  const long long today = get_today(options);
  const std::string dir = a_dir(options);
  vove::Val config = load_config(dir);
  Rules rules = outreach_rules(config);
  Sender sender = sender_of(config);
  vove::Val pipe = load_pipe(dir);
  Batch b = select_batch(pipe, rules, today, a_str(options, "ids"), a_int(options, "limit"));
  // An empty batch has two causes, told apart by the held list: no draft is waiting at all, or
  // cold drafts are waiting but found no room.
  if (b.rows.empty()) {
    if (b.held.empty()) {
      vove::out("Nothing is waiting for a yes. Draft first: closer.py draft, followup or reply.\n");
    } else {
      std::int64_t h = static_cast<std::int64_t>(b.held.size());
      vove::out(vove::control_escape_text("Today's cap of " + std::to_string(rules.daily_cap) + " cold emails is used (" +
                std::to_string(b.used_today) + " sent or approved). " + std::to_string(h) + " draft" +
                plural(h, "", "s") + " wait for the next day.\n"));
    }
    return 1;
  }
  std::vector<Shown> shown;
  std::vector<std::string> raws;
  for (const vove::Val& row : b.rows) {
    // check_draft throws on the first file that fails, and this loop ends before anything is
    // printed, so the user is never asked about a batch with a bad draft in it.
    shown.push_back(check_draft(dir, row, sender));
    raws.push_back(shown.back().text);
  }
  const std::string id = batch_id_of(b.rows, raws);
  const std::int64_t cold = count_cold(b.rows);
  // The ids and limit given here are repeated in the suggested command. Without them approve would
  // select a different set of rows, compute another id and refuse.
  const std::string approve = "closer.py approve --batch " + id + batch_flags(options) +
                              " --reply \"<the reply, word for word>\"";
  const std::size_t n = b.rows.size();
  if (vove::truthy(vove::get(options, "json"))) {
    vove::Val held = vove::Val::list();
    for (const vove::Val& row : b.held) held.l->push_back(need(row, "id"));
    vove::Val recipients = vove::Val::list();
    for (const vove::Val& row : b.rows) {
      vove::Val kind = need(need(row, "draft"), "kind");
      // Only an intro shows its personal line. Other kinds report null here, even when the row
      // still holds a line from its intro.
      bool intro = kind.is_str() && kind.s == "intro";
      recipients.l->push_back(seed::obj({{"id", need(row, "id")},
                                         {"name", need(row, "name")},
                                         {"firm", need(row, "firm")},
                                         {"email", need(row, "email")},
                                         {"touch", touch_label(row, rules)},
                                         {"personal_line", intro ? vove::get(row, "personal_line") : vove::Val()}}));
    }
    // The index 0 used for the first e-mail is valid because an empty batch has already returned
    // above.
    vove::out(dump(seed::obj({{"batch", id},
                              {"date", vove::date_iso(today)},
                              {"emails", static_cast<long long>(n)},
                              {"cold", cold},
                              {"cap", rules.daily_cap},
                              {"used_today", b.used_today},
                              {"held", held},
                              {"recipients", recipients},
                              {"first", seed::obj({{"to", shown[0].str("To")},
                                                   {"subject", shown[0].str("Subject")},
                                                   {"body", shown[0].content}})},
                              {"approve", approve}})));
    return 0;
  }
  vove::out(vove::control_escape_text("BATCH " + id + ": " + n_emails(n) + " from " + sender.name + " <" + sender.email + ">, " +
            short_day(today) + "\n"));
  vove::out(vove::control_escape_text("Daily cap: " + std::to_string(rules.daily_cap) + " cold emails. " + std::to_string(b.used_today) +
            " sent or approved today, " + std::to_string(cold) + " in this batch.\n"));
  for (std::size_t i = 0; i < n; ++i) {
    const vove::Val& row = b.rows[i];
    std::string line = "  " + std::to_string(i + 1) + ". " + vove::pystr(need(row, "name"));
    line += ", " + vove::pystr(need(row, "firm"));
    line += " <" + vove::pystr(need(row, "email"));
    vove::out(vove::control_escape_text(line + ">  " + touch_label(row, rules) + "\n"));
    vove::Val kind = need(need(row, "draft"), "kind");
    if (kind.is_str() && kind.s == "intro") {
      vove::Val pl = vove::get(row, "personal_line");
      // A row without the key prints as empty quotes; any value that is present, even a null one,
      // goes through pystr.
      vove::out(vove::control_escape_text("     \"" + (pl.is_none() && !vove::has(row, "personal_line") ? std::string() : vove::pystr(pl)) +
                "\"\n"));
    }
  }
  vove::out("The first email, in full:\n");
  vove::out(vove::control_escape_text("  To: " + shown[0].str("To") + "\n"));
  vove::out(vove::control_escape_text("  Subject: " + shown[0].str("Subject") + "\n\n"));
  print_body(shown[0].content);
  vove::out("\n");
  if (!b.held.empty()) {
    std::int64_t h = static_cast<std::int64_t>(b.held.size());
    vove::out(vove::control_escape_text(std::to_string(h) + " more draft" + plural(h, "", "s") + " wait for the next day (the daily cap).\n"));
  }
  vove::out(vove::control_escape_text("Every email is in " + vove::path_join(dir, "outreach") + " (open any of them before you answer).\n"));
  vove::out(vove::control_escape_text("Ask: \"Send these " + n_emails(n) + " from your Gmail? Reply yes or no.\"\n"));
  vove::out(vove::control_escape_text("Then: " + approve + "\n"));
  return 0;
}

// Builds the record of one approved e-mail from the file as it is now. It runs check_draft again,
// so an edited recipient or a lost opt-out line is caught here too, then compares the hash
// recorded at approval. A recorded value that is not a string counts as a mismatch. Subject, body
// and recipient come from the checked file, not from the row, so they are what the hash covers.
vove::Val outbox_row(const std::string& dir, const vove::Val& row, const Sender& sender) {
  vove::Val draft = need(row, "draft");
  Shown shown = check_draft(dir, row, sender);
  vove::Val sha = vove::get(draft, "sha");
  if (vove::truthy(sha) && !(sha.is_str() && sha.s == vove::sha256_hex(shown.text)))
    throw CloserError(vove::pystr(vove::get(draft, "file")) +
                      " changed after the yes: show it again (batch) before it goes anywhere");
  return seed::obj({{"id", vove::get(row, "id")},
                    {"kind", vove::get(draft, "kind")},
                    {"touch", vove::get(draft, "n")},
                    {"to", shown.str("To")},
                    {"to_email", vove::get(row, "email")},
                    {"subject", shown.str("Subject")},
                    {"body", shown.content},
                    {"thread_id", seed_plan::pget(row, "thread_id", vove::Val())},
                    {"in_reply_to", seed_plan::pget(draft, "in_reply_to", vove::Val())},
                    {"eml", vove::path_join(dir, vove::pystr(vove::get(draft, "file")))}});
}

// Lists approved drafts without taking the pipeline for update, since it changes nothing. One file
// that no longer matches its hash stops the whole listing with an error, so no partial list comes
// out. The exit status is 1 when nothing is approved, in JSON mode too, where the empty list is
// still printed.
int cmd_outbox(const vove::Val& options) {
  const std::string dir = a_dir(options);
  Sender sender = sender_of(load_config(dir));
  vove::Val pipe = load_pipe(dir);
  vove::Val rows = vove::Val::list();
  for (const vove::Val& row : investors_of(pipe)) {
    vove::Val st = seed_plan::pget(draft_of(row), "state", vove::Val());
    if (st.is_str() && st.s == "approved") rows.l->push_back(outbox_row(dir, row, sender));
  }
  if (vove::truthy(vove::get(options, "json"))) {
    vove::out(dump(rows));
    return rows.l->empty() ? 1 : 0;
  }
  if (rows.l->empty()) {
    vove::out("Nothing is approved and waiting to be sent.\n");
    return 1;
  }
  std::int64_t n = static_cast<std::int64_t>(rows.l->size());
  vove::out(vove::control_escape_text(std::to_string(n) + " approved email" + plural(n, "", "s") + ", not sent yet:\n"));
  for (const vove::Val& r : *rows.l) {
    // The at() lookups rely on outbox_row setting these keys on every record, with null for a
    // value that is missing.
    std::string line = "  " + vove::ljust(vove::pystr(r.d->at("id")), 18) + " " + vove::pystr(r.d->at("to")) + "  " +
                       vove::pystr(r.d->at("subject"));
    vove::Val thread = r.d->at("thread_id");
    if (vove::truthy(thread)) line += "  (thread " + vove::pystr(thread) + ")";
    vove::out(vove::control_escape_text(line + "\n"));
  }
  return 0;
}

// A hook that is null by default. When set, cmd_approve calls it between the first check of the
// files and the second read, so a caller can change a file in exactly that window and see the
// approval refused.
void (*g_approve_gap)() = nullptr;

// Records the user's yes. The order matters: select, check, compare the id, read the reply, read
// the files once more, mark the drafts, save. Every refusal comes before save_pipe, so a refused
// approval leaves the stored pipeline as it was.
int cmd_approve(const vove::Val& options) {
  const long long today = get_today(options);
  const std::string dir = a_dir(options);
  vove::Val config = load_config(dir);
  Rules rules = outreach_rules(config);
  Sender sender = sender_of(config);
  // The lock is a local of this function and is held until it returns, so it covers the selection,
  // the marking and the save.
  auto [lock, pipe] = load_pipe_for_update(dir);
  Batch b = select_batch(pipe, rules, today, a_str(options, "ids"), a_int(options, "limit"));
  if (b.rows.empty()) throw CloserError("nothing is waiting for a yes (or today's cap is used): run batch");
  // The bytes checked here are the bytes the id covers and the hash records.
  std::vector<std::string> raws;
  for (const vove::Val& row : b.rows) raws.push_back(check_draft(dir, row, sender).text);
  const std::string id = batch_id_of(b.rows, raws);
  const std::string given = vove::pystr(vove::get(options, "batch"));
  // The id is computed afresh from the current rows and files. An edited draft, an added or
  // removed row or a different limit gives another id, and the yes to the earlier batch does not
  // carry over.
  if (given != id)
    throw CloserError("batch " + given + " is not the batch waiting now (" + id +
                      "): it changed since it was shown. Run batch again and show it to the user");
  vove::Val reply_val = vove::get(options, "reply");
  const std::string reply = vove::truthy(reply_val) ? vove::pystr(reply_val) : std::string();
  std::pair<bool, std::string> verdict = parse_batch_yes(reply, b.rows);
  if (!verdict.first) {
    vove::out(vove::control_escape_text("Not recorded: " + verdict.second + ". Show the batch again and ask.\n"));
    return 1;
  }
  const std::int64_t cold = count_cold(b.rows);
  // Used and new cold e-mails together may reach the cap but not pass it: with a cap of 20 and 15
  // used, 5 more make 20 and go through. Replies do not add to the cold count.
  if (b.used_today + cold > rules.daily_cap)
    throw CloserError("this batch has " + std::to_string(cold) + " cold emails and the daily cap leaves " +
                      std::to_string(rules.daily_cap - b.used_today));
  if (g_approve_gap) g_approve_gap();
  for (std::size_t i = 0; i < b.rows.size(); ++i) {
    // These are handles onto the same data that pipe holds: the keys set below reach the file
    // through save_pipe(pipe). Working on detached copies would lose the approval.
    vove::Val row = b.rows[i];
    vove::Val draft = need(row, "draft");
    ReadEml again = read_eml(dir, need(draft, "file"));
    // A file saved between the check and now would be approved with bytes the
    // user never saw.
    if (again.text != raws[i])
      throw CloserError(vove::pystr(need(draft, "file")) + " changed while approving: run batch again");
    set_key(draft, "state", "approved");
    set_key(draft, "approved_on", vove::date_iso(today));
    // The reply is stored as it was given, not stripped or lower-cased, so the record keeps the
    // user's own words.
    set_key(draft, "reply", reply_val);
    set_key(draft, "batch", id);
    // Hashes the bytes from the first check, which were just found equal to the file on disk.
    // outbox_row later hashes the file again and needs the same value.
    set_key(draft, "sha", vove::sha256_hex(raws[i]));
    vove::Val kind = vove::get(draft, "kind");
    // Only an intro moves the investor's status. A follow-up or a reply marks its draft and leaves
    // the row at the stage it had reached.
    if (kind.is_str() && kind.s == "intro") set_status(row, "approved");
    history(row, today, "approved", "batch " + id + ", reply " + vove::repr(reply_val));
  }
  // One save after the whole loop: if the third file turns out changed, the marks already set on
  // the first two are not written either.
  save_pipe(dir, pipe, today);
  vove::Val records = vove::Val::list();
  // Runs after the hashes are set, so each file is read and compared once more before its text is
  // printed for sending. An error here comes after the save, so the yes stays recorded.
  for (const vove::Val& row : b.rows) records.l->push_back(outbox_row(dir, row, sender));
  // used_today was counted before these drafts were approved, so the new cold e-mails are added:
  // 15 used and 5 approved now print as 20.
  vove::out(vove::control_escape_text("Recorded your yes for batch " + id + ": " + n_emails(b.rows.size()) + " (" +
            std::to_string(b.used_today + cold) + " of today's " + std::to_string(rules.daily_cap) +
            " cold emails).\n"));
  vove::out(vove::control_escape_text(
      "Now send each one through the Gmail MCP server the user added in Z.O.L.V.A AI's MCP settings, one tool call "
      "per email. A follow-up or a reply goes into its thread_id. In Ask mode Z.O.L.V.A AI's card asks Allow or Deny "
      "every time (answer each one; never Allow all for sends):\n"));
  vove::out(dump(records));
  vove::out("After each send: closer.py log --id <id> --event sent --thread-id <the Gmail thread id>.\n");
  vove::out("If one is denied on the card: closer.py log --id <id> --event denied (it goes back to drafted).\n");
  return 0;
}

}  // namespace vevazizov::seed_closer
