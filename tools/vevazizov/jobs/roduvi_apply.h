// The application-form answers tool roduvi-apply/answers: the question
// classification that decides which profile member answers a form question
// and how freely it may be filled.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove::re {
struct Regex;
}

namespace vevazizov::roduvi_apply {

struct Rule {
  std::string kind;
  const vove::re::Regex* rx;
  std::string category;
};

// The 34 rules in the order they are tried, built on first use.
const std::vector<Rule>& bank();
// (kind, category) of a question text: the first rule that matches; (None,
// "unknown") when none does.
std::pair<vove::Val, std::string> classify(const std::string& text);
// Lower case code point by code point, with no context rule; the dotted and
// dotless i, the long s and the Kelvin sign fold to their ASCII letters.
std::string fold_lower(const std::string& text);

}  // namespace vevazizov::roduvi_apply

namespace vevazizov::roduvi_apply {

// "Yes" or "No" for a saved yes/no answer, or None when it cannot be told: a
// text is read by its meaning (yes, y, true, 1 / no, n, false, 0 or empty),
// any other text is asked rather than guessed; other values by truth.
vove::Val yes_no(const vove::Val& value);
// The form option a saved value selects, or None; the value itself when there
// are no options or the value is None.
vove::Val pick_option(const vove::Val& value, const vove::Val& options);
// The text of a str value; AttributeError naming method for anything else.
const std::string& text_of(const vove::Val& value, const std::string& method);
// value when it is truthy, else a new empty dict.
vove::Val or_dict(const vove::Val& value);

}  // namespace vevazizov::roduvi_apply
