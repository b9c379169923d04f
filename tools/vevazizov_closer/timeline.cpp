// One contact's timeline: a heading with name and company, then one aligned
// line per activity, oldest first.
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/log.h"

namespace vevazizov::closer_log {

using vevazizov::closer::at;
using vevazizov::closer::g;
using vove::Val;

namespace {

// Shown text of an optional field: nothing at all when it is empty or None.
std::string shown(const Val& v) { return vove::truthy(v) ? vove::pystr(v) : std::string(); }

std::string arrow(const Val& direction) {
  if (closer::is(direction, "out")) return "->";
  if (closer::is(direction, "in")) return "<-";
  return "  ";
}

}  // namespace

std::string timeline(const Val& pipeline, const std::string& contact_id) {
  std::optional<Val> contact = closer::find(at(pipeline, "contacts"), contact_id);
  if (!contact) throw LogError("No contact " + contact_id);
  std::vector<std::string> lines;
  lines.push_back(vove::pystr(at(*contact, "name")) + ", " + shown(g(*contact, "company", Val())));
  for (const Val& a : closer::history(pipeline, Val(contact_id), std::nullopt)) {
    const Val direction = g(a, "direction", Val());
    const std::string subject = shown(g(a, "subject", Val()));
    const std::string text = shown(g(a, "text", Val()));
    const Val date = at(a, "date");
    const Val channel = at(a, "channel");
    const Val type = at(a, "type");
    lines.push_back("  " + vove::ljust(vove::pystr(date), 16) + " " + arrow(direction) + " " +
                    vove::ljust(vove::pystr(channel), 8) + " " + vove::ljust(vove::pystr(type), 9) + " " +
                    (subject.empty() ? std::string() : subject + ": ") + vove::cpslice(text, 0, 80));
  }
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::closer_log
