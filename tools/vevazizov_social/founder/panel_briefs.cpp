// founder-consumer/panel, the briefs: one self-contained text per buyer still
// without a valid answer, telling a model who it is, what is offered and
// which answer file to create, handed out in waves.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::panel {

using vove::Val;

namespace {

// Single braces mark fields that fill_brief replaces, with {income:,} asking for thousands
// separators, and doubled braces come out as one literal brace around the JSON. {habit_line}
// shares a line with the sentence after it because its value brings its own newline, so a buyer
// without a habit leaves no blank line. A new field needs a value in the card or in the list
// write_briefs passes.
constexpr const char* TEMPLATE =
    "You are a simulated buyer on a consumer panel. A founder wants to know, before spending any money, whether real "
    "people like you would buy. Your answer is only useful if it is honest: most people do not buy most things, and a "
    "polite yes is worse than a clear no.\n"
    "\n"
    "=== WHO YOU ARE ===\n"
    "{name}, {age}. {segment}. You earn about ${income:,} a year.\n"
    "How you buy: {behaviour}. {behaviour_how}\n"
    "{habit_line}The first thing that comes to mind when you hear an offer like this: \"{objection}\"\n"
    "You are one of these people: {target}.\n"
    "=== END ===\n"
    "\n"
    "=== WHAT IS BEING OFFERED (you see it for the first time, the way a passer-by or a scroller would) ===\n"
    "{pitch}\n"
    "=== END ===\n"
    "\n"
    "Decide as {name} would, with {name}'s money, habits and doubts, in a normal week. Do not be agreeable. Do not "
    "invent facts about the business beyond what is written above.\n"
    "\n"
    "Create the file {out} with your file-writing tool (do not just print the answer in your reply) containing ONLY "
    "this JSON, no markdown fence, nothing else:\n"
    "{{\n"
    "  \"id\": \"{id}\",\n"
    "  \"buys\": true or false,\n"
    "  \"purchases_first_month\": how many times you would buy in the first month (0 if you would not buy),\n"
    "  \"reason_code\": one of {reasons},\n"
    "  \"reason\": \"why, in one or two sentences, in your own voice\",\n"
    "  \"objection\": \"the doubt that weighs most for you, in your own words\",\n"
    "  \"would_change_my_mind\": \"the one thing that would flip your answer, or empty\",\n"
    "  \"price_too_cheap\": the price at which it would seem too cheap to be any good (a number),\n"
    "  \"price_cheap\": the price at which it would feel like a bargain (a number),\n"
    "  \"price_expensive\": the price at which it starts to feel expensive but you might still buy (a number),\n"
    "  \"price_too_expensive\": the price at which you would not buy it at all (a number)\n"
    "}}\n";

}  // namespace

// Fills TEMPLATE in one pass the way Python's str.format would with the card and the extra values
// as keyword arguments, including its errors for a non-dict card, a name given twice and a name
// not found.
std::string fill_brief(const Val& card, const std::vector<std::pair<std::string, Val>>& extra) {
  if (!card.is_dict()) type_error("str.format() argument after ** must be a mapping, not " + tname(card));
  // A name found in both sources is refused before any text is built. A card with its own "pitch"
  // key, for example, raises a TypeError instead of one value quietly hiding the other.
  for (const auto& [key, value] : card.d->items)
    for (const auto& [name, x] : extra)
      if (key == name) type_error("str.format() got multiple values for keyword argument '" + key + "'");
  const std::string t = TEMPLATE;
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // This test has to come before the single-brace branch, or the "{{" that opens the JSON
    // example would be read as the start of a field.
    if (c == '{' && i + 1 < t.size() && t[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < t.size() && t[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{') {
      // For "{income:,}" the field is "income:,", which splits into the name "income" and the spec
      // ",". Without a colon the name is the whole field, since substr accepts npos as a length.
      const size_t end = t.find('}', i);
      const std::string field = t.substr(i + 1, end - i - 1);
      const size_t colon = field.find(':');
      const std::string name = field.substr(0, colon);
      const std::string spec = colon == std::string::npos ? "" : field.substr(colon + 1);
      const Val* value = nullptr;
      for (const auto& [n, x] : extra)
        if (n == name) value = &x;
      // The card is only asked when extra has no such name. The duplicate check above means the
      // order of the two lookups can't change the result.
      if (!value) value = card.d->get(name);
      if (!value) throw vove::PyErr("KeyError", vove::repr(Val(name)));
      out += spec == "," ? fmt_comma(*value) : vove::pystr(*value);
      // Lands on the closing brace, and the loop's own increment steps past it. The inserted value
      // is never scanned again, so braces inside a pitch or a habit stay as written.
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

// Writes a brief for each card that still lacks a valid answer and returns (id, absolute brief
// path) pairs in card order, cut into groups of at most wave entries. Running it again after some
// answers have arrived covers just the buyers that remain.
std::vector<std::vector<std::pair<std::string, std::string>>> write_briefs(const std::string& dir, long long wave) {
  const auto [state, cards] = load_state(dir);
  const Val target = idx(idx(state, "customer"), "target");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Val& card : iter_of(cards)) {
    const std::string id = card_id(card);
    const std::string answer = vove::path_join(vove::path_join(dir, "answers"), id + ".json");
    // An empty problem text means the answer file is valid. A file that exists but is faulty still
    // gets a new brief.
    if (answer_problem(answer, id).empty()) continue;
    // A missing habit and the empty string that deal stores when the customer lists no habits both
    // count as false, so either one makes habit_line empty.
    const Val habit = fget(card, "habit", Val());
    const std::string text =
        fill_brief(card, {{"pitch", idx(state, "pitch")},
                          {"target", target},
                          {"out", Val(master_mk::abspath(answer))},
                          {"habit_line", Val(vove::truthy(habit) ? "Your day: " + vove::pystr(habit) + ".\n" : "")},
                          {"reasons", Val(vove::join(reasons(), " / "))}});
    const std::string brief = vove::path_join(vove::path_join(dir, "briefs"), id + ".md");
    vove::write_text(brief, text);
    entries.emplace_back(id, master_mk::abspath(brief));
  }
  // Reached only after the briefs are written, so they are on disk even when a zero wave raises. A
  // negative wave returns no groups, just as a Python range with a negative step from 0 up to the
  // length is empty.
  if (wave == 0) throw vove::PyErr("ValueError", "range() arg 3 must not be zero");
  std::vector<std::vector<std::pair<std::string, std::string>>> waves;
  if (wave < 0) return waves;
  // Seven entries with a wave of 3 give the slices 0 to 3, 3 to 6 and 6 to 7. The min keeps the
  // last slice inside the vector.
  for (size_t i = 0; i < entries.size(); i += size_t(wave))
    waves.emplace_back(entries.begin() + long(i), entries.begin() + long(std::min(entries.size(), i + size_t(wave))));
  return waves;
}

}  // namespace vevazizov::founder::panel
