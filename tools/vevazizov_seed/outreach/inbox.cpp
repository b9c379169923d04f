// The inbox subcommand: pasted replies sorted by the classifier, matched to
// their investors and, with --write, recorded in the pipeline all at once.
#include <sys/stat.h>

#include <set>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// A class that is not in REPLY_CLASSES gets an empty label, not an error, so the printed line
// would show nothing between the colon and the reason.
std::string label_of(const std::string& cls) {
  for (const ReplyClass& c : REPLY_CLASSES)
    if (cls == c.name) return c.label;
  return "";
}

// Gives a reply typed on the command line the same keys as an item of a JSON file, so the loop in
// cmd_inbox needs no second path. A missing sender or subject becomes empty text here because the
// field helper there fills in absent keys only and would pass a null on to classify.
vove::Val single(const vove::Val& args, const vove::Val& text) {
  vove::Val from = vove::get(args, "sender"), subject = vove::get(args, "subject");
  return seed::obj({{"id", vove::get(args, "id")},
                    {"from", vove::truthy(from) ? from : vove::Val("")},
                    {"subject", vove::truthy(subject) ? subject : vove::Val("")},
                    {"text", text},
                    {"date", vove::get(args, "date")}});
}

}  // namespace

// The text option wins over the file. An empty text still counts as given and yields one empty
// reply; only an absent or null one falls through to the file. Every item returned is a dict,
// which cmd_inbox depends on when it reads item.d without a check.
std::vector<vove::Val> load_replies(const vove::Val& args) {
  if (vove::has(args, "text") && !vove::get(args, "text").is_none()) return {single(args, vove::get(args, "text"))};
  vove::Val file = vove::get(args, "file");
  if (!vove::truthy(file))
    throw CloserError("give the replies: --file replies.json (or a .txt with --id), or --text \"...\"");
  const std::string path = vove::pystr(file);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw CloserError("no such file: " + path);
  const std::string text = vove::read_text_utf8(path);
  // Only the extension test uses the lower-cased copy, so Replies.JSON is parsed as JSON while
  // errors still show the path as typed. A file with any other ending is taken whole as the text
  // of a single reply.
  const std::string low = vove::lower(path);
  if (low.size() >= 5 && low.compare(low.size() - 5, 5, ".json") == 0) {
    vove::Val doc;
    try {
      doc = vove::loads(text);
    } catch (const vove::PyErr& e) {
      // Parse failures become a message that names the file; other runtime errors pass through
      // unchanged.
      if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError") throw;
      throw CloserError(path + " is not valid JSON: " + e.what());
    }
    // Both a bare list and a dict holding the list under "replies" are accepted.
    if (doc.is_dict()) doc = doc.d->at("replies");
    if (!doc.is_list())
      throw CloserError(path + " needs a list of replies: [{\"id\" or \"from\", \"text\", ...}]");
    // Items that are not dicts are dropped without a message. A list of nothing but strings
    // therefore comes back empty, and cmd_inbox stops with "no replies to sort".
    std::vector<vove::Val> out;
    for (const vove::Val& item : *doc.l)
      if (item.is_dict()) out.push_back(item);
    return out;
  }
  return {single(args, vove::Val(text))};
}

// Compares ids as runtime values with py_eq, where find compares text only, since the id of a
// pasted reply may be any JSON value. The first equal row wins, and an unknown id throws.
vove::Val find_v(const vove::Val& pipe, const vove::Val& id) {
  for (const vove::Val& row : investors_of(pipe))
    if (seed_model::py_eq(vove::get(row, "id"), id)) return row;
  throw CloserError(vove::pystr(id) + " is not in the pipeline (draft them first)");
}

namespace {

// The pipeline's rows by address, built once for a run of many replies. It
// answers as a scan in row order would: the first row with the address, and
// the runtime's error of the first row before it whose address is no text.
struct AddressIndex {
  std::vector<vove::Val> rows;
  std::unordered_map<std::string, std::size_t> first;       // lower-cased "email" text
  std::unordered_map<std::string, std::size_t> bounce_count;  // truthy "email", as text, lower-cased
  std::unordered_map<std::string, std::size_t> bounce_first;
  // Position of the first row whose "email" is present but not text, null included; npos when
  // there is none. bad_type keeps its type name for the error in match_with.
  std::size_t bad = std::string::npos;
  std::string bad_type;

  explicit AddressIndex(const vove::Val& pipe) {
    rows = investors_of(pipe);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // A row that is no dict or lacks the key leaves e null. It is filed under the empty address,
      // which match_with never looks up.
      const vove::Val* e = rows[i].is_dict() ? rows[i].d->get("email") : nullptr;
      if (e && !e->is_str()) {
        if (bad == std::string::npos) bad = i, bad_type = vove::type_name(*e);
      } else {
        // emplace keeps an existing entry, so with two rows on one address the earlier row stays
        // the answer.
        first.emplace(e ? vove::lower(e->s) : std::string(), i);
      }
      // The bounce maps are filled separately because they take any truthy value as text, so a row
      // that counts as bad for the sender lookup can still be counted here.
      vove::Val email = vove::get(rows[i], "email");
      if (vove::truthy(email)) {
        std::string key = vove::lower(vove::pystr(email));
        ++bounce_count[key];
        bounce_first.emplace(key, i);
      }
    }
  }
};

// Tries the strongest evidence first: an explicit id, then the sender's address, then, for a
// bounce, the addresses named in its text. An id that is given but unknown throws in find_v and
// does not fall back to the address. Without any match the result is nullopt, and the reply is
// shown but not recorded.
std::optional<vove::Val> match_with(const AddressIndex& ix, const vove::Val& pipe, const vove::Val& item,
                                    const std::string& cls) {
  vove::Val id = vove::get(item, "id");
  if (vove::truthy(id)) return find_v(pipe, id);
  vove::Val from = vove::get(item, "from"), email = vove::get(item, "email");
  vove::Val sender = vove::truthy(from) ? from : vove::truthy(email) ? email : vove::Val("");
  const std::string address = vove::lower(parseaddr_email(vove::pystr(sender)));
  if (!address.empty()) {
    auto it = ix.first.find(address);
    std::size_t pos = it == ix.first.end() ? std::string::npos : it->second;
    // Keeps the order of a row-by-row scan: with the bad row at 2, a match at row 1 is returned,
    // while a match at row 5, or no match, raises the error.
    if (ix.bad != std::string::npos && (pos == std::string::npos || ix.bad < pos))
      throw vove::PyErr("AttributeError", "'" + ix.bad_type + "' object has no attribute 'lower'");
    if (pos != std::string::npos) return ix.rows[pos];
  }
  // A bounce commonly comes from a mail system, not from the investor, so the address that failed
  // has to be found in the body.
  if (cls == "bounce") {
    vove::Val text = vove::get(item, "text");
    const std::string low = vove::truthy(text) ? vove::lower(vove::pystr(text)) : std::string();
    // Whole addresses only: a notice for jimbo@fund.com must not close the
    // thread of bo@fund.com, and a notice that names two investors is left
    // for a person to read.
    std::set<std::string> named;
    for (std::string a : vove::re::compile("[a-z0-9._%+'-]+@[a-z0-9.-]+").findall(low)) {
      while (!a.empty() && a.back() == '.') a.pop_back();
      named.insert(a);
    }
    // Counts pipeline rows, not addresses: one address shared by two rows gives 2 and stays
    // unmatched. pos is overwritten at each hit, so it is meaningful only when count is exactly 1.
    std::size_t count = 0, pos = 0;
    for (const std::string& a : named)
      if (auto it = ix.bounce_count.find(a); it != ix.bounce_count.end()) {
        count += it->second;
        pos = ix.bounce_first.at(a);
      }
    if (count == 1) return ix.rows[pos];
  }
  return std::nullopt;
}

}  // namespace

// Builds a new index on each call, which means a pass over all rows. A loop over many replies
// should build one AddressIndex and use match_with, as cmd_inbox does.
std::optional<vove::Val> match_reply(const vove::Val& pipe, const vove::Val& item, const std::string& cls) {
  AddressIndex ix(pipe);
  return match_with(ix, pipe, item, cls);
}

// Only advice text is made here; nothing is changed. A reply without a matched row has no id, so
// the suggested commands show "<id>" for the user to fill in. A class that none of the tests name
// ends at the last sentence, which asks a person to read it.
std::string next_action(const std::string& cls, const Info& info, const vove::Val& id) {
  const std::string who = vove::truthy(id) ? vove::pystr(id) : "<id>";
  if (cls == "no") return "A no. The thread is closed for good: no follow-ups, nothing more is sent.";
  if (cls == "optout") return "Opted out. Never emailed again, from any batch.";
  if (cls == "bounce")
    return "Bounced. The thread stops. Find their published address with ridu-vurevaded; never guess one.";
  if (cls == "not_now")
    return "Soft pass: no more follow-ups. If they asked to be kept posted, vizi-rudorev --to prospects sends them "
           "the monthly update.";
  if (cls == "question")
    return "Answer it in the thread. Zolva drafts the answer from seed/plan.json and seed/model.json, never a number "
           "that is not in them: closer.py reply --id " + who + " --body-file answer.txt, then batch and the yes.";
  if (cls == "interested") {
    std::string s = "Offer two times from the user's calendar (or ask what suits them). When they agree on one: "
                    "closer.py book --id " + who + " --start \"YYYY-MM-DD HH:MM\" --tz ... --link <video link>.";
    if (info.deck)
      s += " They asked for the deck: reply with the deck (seed/deck.html printed to PDF, or a link), after the yes.";
    return s;
  }
  if (cls == "ooo")
    return info.back ? "An auto-reply, not an answer. The next follow-up waits until after " +
                           vove::date_iso(*info.back) + "."
                     : std::string("An auto-reply, not an answer. No return date found, so the follow-up keeps its date.");
  return "The rules could not sort it. Read it yourself and tell Zolva what to answer; nothing goes out without a yes.";
}

// Replies are classified, matched and, with --write, recorded in memory one by one, and the
// pipeline is saved once after the loop. An exception on any reply, such as an unknown id or a bad
// date, leaves before the save, so the file keeps its old content.
int cmd_inbox(const vove::Val& args) {
  const long long today = get_today(args);
  const std::string dir = a_dir(args);
  const bool write = vove::truthy(vove::get(args, "write"));
  vove::Val config;
  // Recording goes through load_config, while a dry run accepts a missing or empty config.json and
  // works from an empty dict.
  if (write) {
    config = load_config(dir);
  } else {
    std::optional<vove::Val> c = read_json(vove::path_join(dir, "config.json"), "config", false);
    config = c && vove::truthy(*c) ? *c : vove::Val::dict();
  }
  Rules rules = outreach_rules(config);
  // lock is not read again but has to stay in scope until save_pipe has run. A dry run takes no
  // lock.
  auto [lock, pipe] = load_pipe_for_update(dir, write);
  std::vector<vove::Val> replies = load_replies(args);
  if (replies.empty()) throw CloserError("no replies to sort");
  vove::Val results = vove::Val::list();
  const AddressIndex index(pipe);
  for (const vove::Val& item : replies) {
    // An absent key reads as empty text; a key that is present is passed on as it stands.
    auto field = [&](const char* key) {
      const vove::Val* v = item.d->get(key);
      return v ? *v : vove::Val("");
    };
    Info info = classify(field("text"), field("subject"), field("from"), today);
    std::optional<vove::Val> row = match_with(index, pipe, item, info.cls);
    const vove::Val* text = item.d->get("text");
    const std::string own = ws_join(strip_quoted(text ? vove::pystr(*text) : std::string()));
    vove::Val from = vove::get(item, "from");
    // Stays null for an unmatched sender, which next_action and the printing below both test for.
    vove::Val id = row ? vove::get(*row, "id") : vove::Val();
    vove::Val result = seed::obj({{"id", id},
                                  {"name", row ? vove::get(*row, "name")
                                               : vove::truthy(from) ? from : vove::Val("unknown sender")},
                                  {"class", info.cls},
                                  {"label", label_of(info.cls)},
                                  {"why", info.reason},
                                  {"back", info.back ? vove::Val(vove::date_iso(*info.back)) : vove::Val()},
                                  {"excerpt", vove::cpslice(own, 0, 160)},
                                  {"next", next_action(info.cls, info, id)}});
    if (write && row) {
      // A date on the reply sets the day it is recorded under, so old mail can be entered late.
      // The "updated" stamp of the pipeline still gets the day of the run.
      vove::Val date = vove::get(item, "date");
      long long day = vove::truthy(date) ? parse_day(date, "reply date") : today;
      vove::Val r = *row;
      result.d->set("recorded", record_reply(r, info.cls, day, rules, info.reason, info.back, own));
    }
    results.l->push_back(result);
  }
  if (write) save_pipe(dir, pipe, today);
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with who wrote and what
    vove::out(vove::dumps(results, o) + "\n");
    return 0;
  }
  for (const vove::Val& r : *results.l) {
    vove::Val id = r.d->at("id");
    // Names and excerpts are the mail's words: printed with their control
    // bytes escaped.
    vove::out(vove::control_escape(vove::pystr(r.d->at("name")) +
                                   (vove::truthy(id) ? " [" + vove::pystr(id) + "]" : " [not in the pipeline]") + ": " +
                                   vove::upper(vove::pystr(r.d->at("label"))) + " (" + vove::pystr(r.d->at("why")) + ")") +
              "\n");
    vove::out("  \"" + vove::control_escape(vove::pystr(r.d->at("excerpt"))) + "\"\n");
    vove::out("  next: " + vove::control_escape(vove::pystr(r.d->at("next"))) + "\n");
    // "recorded" is set only for a matched reply under --write, so dry runs and unknown senders
    // skip this line.
    vove::Val rec = r.d->at("recorded");
    if (vove::truthy(rec)) vove::out("  recorded: " + vove::control_escape(vove::pystr(rec)) + "\n");
  }
  if (!write) vove::out("Nothing recorded yet. Check the labels with the user, then run it again with --write.\n");
  return 0;
}

}  // namespace vevazizov::seed_closer
