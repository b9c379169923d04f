// Judges of human text: the user's approval of one message (one explicit
// "yes" per send, never for a batch, never with a condition), and a contact's
// decline or request to stop all contact.
#include <set>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

namespace {

const char* const NO_PAT =
    "\\bnot interested\\b|\\bno,? thanks?\\b|\\bno thank you\\b|\\bunsubscribe\\b|\\bremove me\\b|"
    "\\btake me off\\b|\\bstop (emailing|messaging|contacting|reaching out)\\b|"
    "\\bdo ?n[o']?t (contact|email|message|call|reach out)\\b|\\bplease stop\\b|\\bleave me alone\\b|"
    "\\bnot a (good )?fit\\b|\\bwe('re| are) all set\\b|\\bwent with (someone|another|a different)\\b|"
    "\\bno longer (interested|needed)\\b|\\bpass on this\\b|\\bnot for us\\b|\\bwrong person\\b|\\bspam\\b";

const char* const UNSUB_PAT =
    "\\bunsubscribe\\b|\\bremove me\\b|\\btake me off\\b|\\bstop (emailing|messaging|contacting)\\b|"
    "\\bdo ?n[o']?t (contact|email|message|call)\\b|\\bplease stop\\b|\\bleave me alone\\b|\\bspam\\b";

vove::re::Match first(const char* pattern, const std::string& text) {
  return vove::re::compile(pattern, vove::re::IGNORECASE).search(vove::to_u32(text), 0, false);
}

bool found(const char* pattern, const std::string& text) { return first(pattern, text).matched; }

}  // namespace

std::pair<bool, std::string> parse_yes(const Val& v) {
  // Words that ask for more than one send, and words that put a condition on
  // a yes. Built once; function-local statics are initialised thread-safely.
  static const std::set<std::string> BATCH = {"all",  "every", "everyone", "everybody", "everything",
                                              "rest", "remaining", "them", "both", "bulk",
                                              "batch", "each", "others", "these", "those"};
  static const std::set<std::string> DOUBT = {"no",     "not",  "dont",  "don't", "wait",     "cancel",
                                              "stop",   "but",  "maybe", "later", "hold",     "unless",
                                              "if",     "tomorrow", "after", "before", "change", "edit"};
  const std::string raw = vove::truthy(v) ? str_of(v) : std::string();
  const std::string s = vove::lower(vove::strip(raw));
  if (s.empty()) return {false, "no reply"};
  if (s.back() == '?') return {false, "that is a question, not a yes"};
  const std::vector<std::string> words = vove::re::compile("[a-z']+").findall(s);
  if (words.empty() || (words[0] != "y" && words[0] != "yes"))
    return {false, "only an explicit 'yes' sends a message (got " + vove::repr(v) + ")"};
  for (const std::string& w : words) {
    if (BATCH.count(w)) return {false, "one yes per message: say yes to each one on its own"};
  }
  for (size_t i = 1; i < words.size(); i++) {
    if (DOUBT.count(words[i])) return {false, "that yes has a condition in it; ask again"};
  }
  return {true, "yes"};
}

bool says_no(const std::string& text) { return found(NO_PAT, text); }

bool says_unsub(const std::string& text) { return found(UNSUB_PAT, text); }

std::string no_words(const std::string& text) { return first(NO_PAT, text).group(0); }

std::string unsub_words(const std::string& text) { return first(UNSUB_PAT, text).group(0); }

}  // namespace vevazizov::closer
