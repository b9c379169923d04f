// The cover-letter checker (roduvi-cover/cover): the letter's text units,
// readability and the thirteen checks. Private to this folder.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_cover {

// Built from a message through the inherited constructors. A handler for std::runtime_error
// catches it too, so one for this type has to come first.
struct CoverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// All three figures start at 0, so a zero by itself does not show that a text was measured.
struct Reading {
  double grade = 0, ease = 0, words_per_sentence = 0;
};

// Returned by reference: callers share one list and must copy it to change it.
const std::vector<std::string>& cliches();
std::string body_of(const std::string& letter);
std::vector<std::string> words(const std::string& text);
std::vector<std::string> sentences(const std::string& text);
std::vector<std::string> paragraphs(const std::string& text);
std::vector<std::string> nums(const std::string& text);
std::string collapse_ws(const std::string& text);
bool contains_i(const std::string& text, const std::string& needle, bool bounded);
std::vector<std::string> placeholders(const std::string& text);
int syllables(const std::string& word);
Reading reading(const std::string& text);
// An absent resume (nullopt) is a different input from an empty resume text, so pass nullopt when
// there is none.
vove::Val check(const std::string& letter, const std::string& company, const std::string& role, const std::string& team,
                const std::optional<std::string>& resume, const std::vector<std::string>& others);
std::string render(const vove::Val& result, const std::string& name);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_cover
