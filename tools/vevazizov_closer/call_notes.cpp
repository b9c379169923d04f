// Call notes: the user's notes of a phone call kept whole as a Markdown file
// under closer/calls, and boiled down to one line for the call's activity.
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/log.h"

namespace vevazizov::closer_log {

using vove::Val;

std::string save_call_notes(const Val& contact, const std::string& at, std::int64_t minutes,
                            const std::string& notes) {
  // Always under the working folder, whatever pipeline file the tool was given.
  const std::string folder = vove::path_join("closer", "calls");
  vove::makedirs(folder);
  const Val company = closer::g(contact, "company", Val());
  const Val who = vove::truthy(company) ? company : closer::at(contact, "name");
  const std::string path =
      vove::path_join(folder, vove::cpslice(at, 0, 10) + "-" + closer::slug(closer::str_of(who)) + ".md");
  const std::string content = "# Call: " + vove::pystr(closer::at(contact, "name")) + ", " +
                              vove::pystr(vove::truthy(company) ? company : Val("")) + "\n\n" + "- When: " +
                              vove::replace_all(at, "T", " ") + "\n- Length: " + std::to_string(minutes) +
                              " min\n\n" + vove::strip(notes) + "\n";
  vove::write_text(path, content);
  return path;
}

std::string summary(const std::string& text, std::size_t limit) {
  std::vector<std::string> pieces;
  for (const std::string& line : vove::splitlines(text)) {
    if (vove::strip(line).empty()) continue;
    // Only a heading in the first column is skipped; an indented "#" is text.
    if (line[0] == '#') continue;
    pieces.push_back(vove::strip(strip_set(line, "-* ")));
  }
  const std::string joined = vove::join(pieces, " ");
  if (vove::cplen(joined) <= limit) return joined;
  std::string cut = vove::cpslice(joined, 0, static_cast<std::int64_t>(limit) - 3);
  // Never end inside a word when there is a word boundary to go back to.
  const std::size_t space = cut.rfind(' ');
  if (space != std::string::npos) cut.resize(space);
  return cut + "...";
}

}  // namespace vevazizov::closer_log
