// The address guesser (roduvi-connector/emails): names folded to plain
// letters, the twelve address patterns, learning from known addresses and the
// ranked candidates. Private to this folder.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_emails {

struct EmailError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Name {
  std::string first, last, last_initial;
  bool initial_only = false;
};

struct Cand {
  std::string email, pattern;
  double confidence = 0.0;
  std::string label, status, why;
};

struct Result {
  std::string name, domain;
  std::vector<Cand> candidates;
  std::optional<std::vector<std::string>> learned;
  std::vector<std::string> notes;
};

using Known = std::pair<std::string, std::string>;
using Votes = vove::ODict;

std::string ascii_fold(const std::string& text);
Name parse_name(const std::string& full);
std::string local_part(const std::string& pattern, const Name& n);
std::vector<std::string> patterns_for(const std::string& full, const std::string& address);
bool is_email(const std::string& text);
bool domain_ok(const std::string& text);
// The name and the address of "First Last <address>", or none.
std::optional<Known> known_parts(const std::string& text);
Known parse_known(const std::string& text);
std::pair<Votes, std::vector<std::string>> learn(const std::vector<Known>& known, const std::string& domain);
Result guess(const std::string& name, const std::string& domain, const std::vector<Known>& known,
             const std::string& found, const std::string& found_source);
std::string render(const Result& r, long long top);
vove::Val to_val(const Result& r);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_emails
