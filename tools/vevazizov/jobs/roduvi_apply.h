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
