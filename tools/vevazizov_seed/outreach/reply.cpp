// The reply subcommand: the founder's answer to an investor who wrote back,
// drafted in the intro's thread and waiting for the user's yes like every
// other draft.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

// The refusals come before the first write: a wrong status, a waiting draft, an unusable text or a
// missing intro throws while the stored pipeline is still as it was. The lock from
// load_pipe_for_update stays in scope until the return, so it spans the read, the edit of the row
// and save_pipe.
int cmd_reply(const vove::Val& args) {
  const long long today = get_today(args);
  const std::string dir = a_dir(args);
  vove::Val config = load_config(dir);
  Sender sender = sender_of(config);
  vove::Val values = base_values(config, sender);
  auto [lock, pipe] = load_pipe_for_update(dir);
  const std::string id = vove::pystr(vove::get(args, "id"));
  vove::Val row = *find(pipe, id, true);
  vove::Val status = seed_plan::pget(row, "status", vove::Val());
  if (!is_conversation(status))
    throw CloserError(id + " is " + vove::pystr(status) +
                      ": a reply answers a conversation they started (it is not a follow-up)");
  // A row has a single draft key, so drafting over a waiting one would lose the record of its file
  // and state.
  vove::Val waiting = seed_plan::pget(row, "draft", vove::Val());
  if (vove::truthy(waiting))
    throw CloserError(id + " already has a " + vove::pystr(need(waiting, "kind")) + " draft waiting (" +
                      vove::pystr(need(waiting, "state")) + ")");
  std::string text;
  vove::Val body_file = vove::get(args, "body_file"), body_opt = vove::get(args, "body");
  // The file wins when both options are given. With neither, text stays empty and runs into the
  // empty check below.
  if (vove::truthy(body_file))
    text = vove::read_text_utf8(vove::pystr(body_file));
  else if (vove::truthy(body_opt))
    text = vove::pystr(body_opt);
  const std::string body = tidy(vove::replace_all(text, "\r\n", "\n"));
  if (body.empty()) throw CloserError("the reply is empty: give --body or --body-file");
  if (has_placeholder(body)) throw CloserError("the reply still has a placeholder in it");
  // The count is taken before the signature is added: a body of 250 words passes, 251 are refused.
  const std::int64_t n_words = words(body);
  if (n_words > 250)
    throw CloserError("the reply is " + std::to_string(n_words) +
                      " words: keep it under 250 and offer a call for the rest");
  const std::string signed_text = body + "\n\n" + vove::pystr(values.d->at("signature"));
  std::vector<vove::Val> ours = out_touches(row);
  std::optional<vove::Val> intro;
  // The first intro is kept, later ones are ignored. An empty list also ends in the IndexError
  // below, so ours.back() further down has an element to return.
  for (const vove::Val& t : ours)
    if (!intro && vove::get(t, "kind").is_str() && vove::get(t, "kind").s == "intro") intro = t;
  if (!intro) throw vove::PyErr("IndexError", "list index out of range");
  const std::string intro_subject = seed_plan::str_of(need(*intro, "subject"), "lower");
  // The test runs on lower-cased text, so "RE: Our round" is kept as it is, while "Our round"
  // becomes "Re: Our round".
  const std::string subject =
      vove::starts(vove::lower(intro_subject), "re:") ? intro_subject : "Re: " + intro_subject;
  // Numbers this message after those already sent: with two outbound touches n is 3, and the
  // message id, the file name and the draft record all carry it.
  const std::int64_t n = static_cast<std::int64_t>(ours.size()) + 1;
  const std::string mid = message_id(vove::pystr(need(row, "id")), n, subject, today, sender);
  // The reply is chained to our own last message, not to the investor's. Without a stored id,
  // build_eml gets an empty string and the draft records a null in_reply_to.
  vove::Val prev = seed_plan::pget(ours.back(), "message_id", vove::Val());
  std::string eml;
  try {
    const std::string to_name = vove::pystr(need(row, "name"));
    eml = build_eml(sender.name, sender.email, to_name, vove::pystr(need(row, "email")), subject,
                    signed_text, today, mid, vove::truthy(prev) ? vove::pystr(prev) : std::string());
  } catch (const vove::PyErr& e) {
    // A line break in the investor's name cannot go into the To header.
    if (e.type != "ValueError") throw;
    throw CloserError(id + ": its name or firm holds a line break");
  }
  const std::string file = "outreach/" + vove::pystr(need(row, "id")) + "-" + std::to_string(n) + ".eml";
  const std::string path = vove::path_join(dir, file);
  // The file goes first: if writing it throws, the saved pipeline does not point to a draft that
  // was never written.
  write_bytes(path, eml);
  set_key(row, "draft",
          seed::obj({{"n", n},
                     {"kind", "reply"},
                     {"file", file},
                     {"subject", subject},
                     {"message_id", mid},
                     {"in_reply_to", prev},
                     {"state", "drafted"},
                     {"drafted_on", vove::date_iso(today)}}));
  history(row, today, "drafted", "reply");
  save_pipe(dir, pipe, today);
  vove::out(vove::control_escape_text("Drafted a reply to " + vove::pystr(need(row, "name")) + " -> " + path + "\n"));
  print_body(signed_text);
  vove::out("Nothing is sent. Next: closer.py batch, then the user's yes; it goes into the same thread.\n");
  return 0;
}

}  // namespace vevazizov::seed_closer
