// The two read-only views of pipeline/deals: the board of open deals by stage
// and the full view of one deal with its history. Each returns its whole text;
// a failure anywhere returns nothing, so no half view is ever printed.
#include <algorithm>

#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

namespace {

// Days without a touch after which a deal is marked as gone quiet.
constexpr std::int64_t QUIET_DAYS = 14;

// Builds one board row in fixed columns: title 28, contact 22, amount 9. Texts are cut to the
// width before they are padded, so a long title cannot push the later columns out of line.
std::string deal_line(const Val& pipeline, const Val& deal, std::int64_t today) {
  const Val contacts = at(pipeline, "contacts");  // its error comes before the deal's
  std::optional<Val> found = find(contacts, at(deal, "contact_id"));
  // A deal whose contact is not found still gets its row, with the contact column blank.
  const Val contact = found ? *found : Val::dict();
  // Both sides are day numbers, so the difference is whole days. A last touch exactly 14 days ago
  // gives "[quiet 14 days]"; 13 days ago gives no marker.
  const std::int64_t quiet = today - date_fromiso(last_touch(pipeline, deal));
  const std::string marker = quiet >= QUIET_DAYS ? "  [quiet " + std::to_string(quiet) + " days]" : "";
  Val who("");
  // The company name wins over the person's name; with neither, the column stays blank.
  if (vove::truthy(g(contact, "company", Val()))) {
    who = g(contact, "company", Val());
  } else if (vove::truthy(g(contact, "name", Val()))) {
    who = g(contact, "name", Val());
  }
  const std::string who_text = str_of(who);
  const std::string title = str_of(at(deal, "title"));
  const std::string amount = money(value_of(deal));
  const Val next = g(deal, "next_step", Val());
  return "  " + vove::ljust(vove::cpslice(title, 0, 28), 28) + " " + vove::ljust(vove::cpslice(who_text, 0, 22), 22) +
         " " + vove::rjust(amount, 9) + "  next: " +
         (vove::truthy(next) ? vove::pystr(next) : std::string("(none set)")) + marker;
}

}  // namespace

// Walks the stages in the order of OPEN, so groups run from lead to contract-sent whatever order
// the file has. A stage without deals gets no heading. Won and lost deals get no rows; won ones
// show up only in the closing total.
std::string board(const Val& pipeline, std::int64_t today) {
  const std::vector<Val>& deals = lstk(pipeline, "deals");
  std::vector<std::string> lines;
  double open_total = 0;
  for (const std::string stage : OPEN) {
    std::vector<Val> in_stage;
    for (const Val& d : deals) {
      if (is(at(d, "stage"), stage)) in_stage.push_back(d);
    }
    if (in_stage.empty()) continue;
    double total = 0;
    for (const Val& d : in_stage) total += value_of(d);
    open_total += total;
    lines.push_back(vove::upper(stage) + " (" + std::to_string(in_stage.size()) + ", " + money(total) + ")");
    // The value is kept beside its deal so the sort need not work it out again at each comparison.
    // The highest comes first and ties keep file order: values 500, 900, 500 come out as 900, the
    // first 500, then the second.
    std::vector<std::pair<double, Val>> ranked;
    for (const Val& d : in_stage) ranked.emplace_back(value_of(d), d);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [value, d] : ranked) lines.push_back(deal_line(pipeline, d, today));
  }
  // A second pass over all deals, because the loop above looks only at open stages and never adds
  // up won ones.
  double won_total = 0;
  long long open_count = 0;
  for (const Val& d : deals) {
    const Val stage = at(d, "stage");
    if (is(stage, "won")) won_total += value_of(d);
    // The text check guards the read of s, and the same OPEN table decides here as above, so the
    // count agrees with the rows shown.
    if (stage.is_str() && std::find(OPEN.begin(), OPEN.end(), stage.s) != OPEN.end()) open_count++;
  }
  // With no open deals the board is just this blank line and the totals.
  lines.push_back("");
  lines.push_back("Open: " + money(open_total) + " across " + std::to_string(open_count) +
                  " deals. Won to date: " + money(won_total) + ".");
  return vove::join(lines, "\n");
}

// An unknown deal id is an error, but an unknown contact is not: an empty dict stands in for it,
// and the deal's own fields and history are still shown.
std::string show(const Val& pipeline, const std::string& id) {
  std::optional<Val> found = find(at(pipeline, "deals"), id);
  if (!found) throw PipelineError("No deal " + id);
  const Val deal = *found;
  const Val contacts = at(pipeline, "contacts");
  std::optional<Val> c = find(contacts, at(deal, "contact_id"));
  const Val contact = c ? *c : Val::dict();
  std::vector<std::string> lines;
  const std::string title = vove::pystr(at(deal, "title"));
  const std::string stage = vove::pystr(at(deal, "stage"));
  lines.push_back(title + "  [" + stage + "]  " + money(value_of(deal)));
  const Val email = g(contact, "email", Val());
  lines.push_back(vove::pystr(g(contact, "name", Val())) + ", " + vove::pystr(g(contact, "company", Val())) + "  " +
                  (vove::truthy(email) ? vove::pystr(email) : std::string()));
  const Val next = g(deal, "next_step", Val());
  const Val close = g(deal, "close_date", Val());
  lines.push_back("next: " + (vove::truthy(next) ? vove::pystr(next) : std::string("-")) +
                  "   close: " + (vove::truthy(close) ? vove::pystr(close) : std::string("-")));
  lines.push_back("");
  // Filters by deal alone, leaving the contact open, so activities that name no deal are left out
  // even when they concern the same contact.
  for (const Val& a : history(pipeline, std::nullopt, at(deal, "id"))) {
    const std::string date = vove::pystr(at(a, "date"));
    const Val direction = g(a, "direction", Val());
    // Two spaces stand for no direction, as wide as an arrow, so the channel column stays aligned.
    const char* arrow = is(direction, "out") ? "->" : is(direction, "in") ? "<-" : "  ";
    const std::string channel = vove::ljust(vove::pystr(at(a, "channel")), 8);
    const Val subject = g(a, "subject", Val());
    // The subject is shown in full when there is one; otherwise the first 70 characters of the
    // text stand in for it, or nothing if there is no text either.
    const std::string what =
        vove::truthy(subject) ? vove::pystr(subject) : vove::cpslice(str_of(g(a, "text", Val(""))), 0, 70);
    lines.push_back("  " + date + " " + arrow + " " + channel + " " + what);
  }
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::closer
