// The research brief: a short Markdown page of what the prospect's site
// showed, with the talking points and two questions left as bracketed lines
// for the assistant that runs the tool to write from the facts above them.
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/brief.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer_brief {

using vove::Val;

namespace {

// The brief's own bracketed lines are instructions to the assistant that
// reads it. Text from a prospect's site or lead list must never look like
// one, so an opening bracket before such a name becomes a parenthesis.
std::string plain(const std::string& text) {
  return vove::re::compile("\\[(?=\\s*(?:zolva|claude)\\s*:)", vove::re::IGNORECASE).sub("(", text);
}

std::string text(const Val& v) { return plain(vove::pystr(v)); }

// The first n entries of a list value, as text, joined with ", ".
std::string first(const Val& list, std::size_t n) {
  std::vector<std::string> parts;
  for (const Val& v : closer::lst(list)) {
    if (parts.size() >= n) break;
    parts.push_back(text(v));
  }
  return vove::join(parts, ", ");
}

double number(const Val& v) {
  if (v.is_str()) {
    const std::optional<double> f = vove::parse_float(v.s);
    if (!f) throw vove::PyErr("ValueError", "could not convert string to float: " + vove::str_repr(v.s));
    return *f;
  }
  return v.num();
}

}  // namespace

std::string brief(const Val& contact, const Val& deal, const Val& facts) {
  std::vector<std::string> lines;
  const Val name = closer::at(contact, "name");
  const Val company = closer::g(contact, "company", Val());
  const Val title = closer::g(contact, "title", Val());
  lines.push_back("# Brief: " + text(vove::truthy(company) ? company : name));
  lines.push_back("");
  lines.push_back("Prepared for the call with " + text(name) + " (" +
                  (vove::truthy(title) ? text(title) : std::string("contact")) + ").");
  lines.push_back("");
  lines.push_back("## The business");
  lines.push_back("");
  const Val site_title = vove::get(facts, "title");
  if (vove::truthy(site_title)) lines.push_back("- Site title: " + text(site_title));
  const Val description = vove::get(facts, "description");
  if (vove::truthy(description)) lines.push_back("- How they describe themselves: \"" + text(description) + "\"");
  const Val since = vove::get(facts, "since");
  if (vove::truthy(since)) lines.push_back("- In business since " + vove::pystr(Val(vove::to_int(since))));
  const Val rating = vove::get(facts, "rating");
  if (vove::truthy(rating))
    lines.push_back("- Rating on their site: " + vove::fmt_f(number(closer::at(rating, "value")), 1) + " from " +
                    vove::pystr(Val(vove::to_int(closer::at(rating, "count")))) + " reviews");
  const Val phones = vove::get(facts, "phones", Val::list());
  if (!closer::lst(phones).empty()) lines.push_back("- Phone: " + first(phones, 2));
  const Val socials = vove::get(facts, "socials", Val::list());
  if (!closer::lst(socials).empty()) lines.push_back("- Social: " + first(socials, 5));
  lines.insert(lines.end(), {"", "## What they offer (their own headings)", ""});
  std::size_t shown = 0;
  // Named: a range over lst() of a temporary would outlive the list.
  const Val headings = vove::get(facts, "headings", Val::list());
  for (const Val& h : closer::lst(headings)) {
    if (shown++ >= 8) break;
    lines.push_back("- " + text(h));
  }
  lines.insert(lines.end(), {"", "## What we noticed", ""});
  const Val seen = vove::get(facts, "tools_seen", Val::list());
  const Val missing = vove::get(facts, "tools_missing", Val::list());
  lines.push_back("- Seen on the site: " +
                  (closer::lst(seen).empty() ? std::string("none of the usual tools") : first(seen, 99)));
  lines.push_back("- Not seen: " + (closer::lst(missing).empty() ? std::string("-") : first(missing, 99)) +
                  " (a hint, not proof: ask)");
  if (!deal.is_none()) {
    const Val gaps = closer::g(deal, "gaps", Val());
    if (vove::truthy(gaps)) lines.push_back("- Prospector found: " + first(gaps, SIZE_MAX));
  }
  lines.insert(lines.end(), {"", "## Talking points", "", "- [Zolva: 3 specific, true points from the facts above]", "",
                             "## Questions to ask", "", "- How do most new customers find you today?",
                             "- What happens when someone wants to book after hours?",
                             "- [Zolva: 2 more, specific to this business]", "", "## Sources", ""});
  const Val sources = vove::get(facts, "sources", Val::list());
  for (const Val& s : closer::lst(sources)) lines.push_back("- " + text(s));
  return vove::join(lines, "\n") + "\n";
}

}  // namespace vevazizov::closer_brief
