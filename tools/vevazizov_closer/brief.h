// researcher/brief: reads a prospect's public site (the home page and up to
// three pages whose links read like about, services, team, menu, contact or
// pricing), extracts what a salesperson can use before a call and writes a
// Markdown brief for the contact. Pages come one at a time through the
// prospector's fetcher; the pipeline is read, never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::closer_brief {

// The start page could not be read; the message is the fetcher's text.
struct SiteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

extern const char* const UA;
extern const char* const WANT;
extern const char* const PHONE_RE;
extern const char* const EMAIL_RE;
extern const char* const SINCE_RE;
extern const char* const RATING_RE;
extern const char* const SOCIAL_RE;

using Page = std::pair<std::string, std::string>;  // URL, page HTML

// ---- Elements of a page ----

// One "<tag ...>inner</tag>" found by `elements`: the head's groups (group 0
// the head itself) and the inner text.
struct Element {
  std::vector<std::string> head;
  std::string inner;
};

// The matches of HEAD(.*?)CLOSE (case-insensitive, the dot matching line
// breaks), left to right and not overlapping, where `close` names the
// closing tag of a head (its head match in, the closing pattern out), as the
// whole pattern would find them with the runtime's expressions, at most
// `limit` of them. Linear in the page for the tags of HTML: every closing tag
// is found once, and a head with no closing tag after it costs no rescan.
// `full`, when not empty, is the whole pattern: it decides at a head whose
// preferred form ends past the last closing tag (a head with several ways to
// match, such as the link's).
std::vector<Element> elements(const std::vector<std::uint32_t>& page, const std::string& head,
                              std::string (*close)(const std::vector<std::string>& head), const std::string& full,
                              std::size_t limit);

// ---- Facts ----

// The visible text of an HTML fragment on one line.
std::string text_of(const std::string& html);
// Appends value to record[key] unless an equal value is there.
void add_unique(vove::Val& record, const std::string& key, const vove::Val& value);
// The four customer-facing tools looked for: (name, pattern).
const std::vector<std::pair<std::string, std::string>>& tools();
vove::Val facts(const std::vector<Page>& pages);

// ---- The brief ----

std::string brief(const vove::Val& contact, const vove::Val& deal, const vove::Val& facts);

// ---- Pages ----

std::vector<Page> gather(std::string url, double pause_seconds);
std::vector<std::string> pick_pages(const std::string& base_url, const std::string& html);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_brief
