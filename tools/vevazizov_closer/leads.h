// prospector/leads: audits the public home pages of prospective customers for
// gaps, ranks them, takes the best into the pipeline as contacts and deals,
// drafts the opening e-mail and records it under a daily cap. Nothing is sent
// from here; the fetcher is shared with the researcher.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::closer_prospect {

struct ProspectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- One public page ----

struct Fetched {
  bool ok = false;
  std::string body;
  std::string error;
  double seconds = 0;
};

extern const char* const UA;
// Largest part of a live page that is kept.
constexpr std::size_t MAX_PAGE_BYTES = 2000000;

// One GET through the runtime (or a saved page in replay mode); never throws
// for network or HTTP failures.
Fetched fetch_page(const std::string& url, const std::string& user_agent, long timeout);
// The URL with "https://" put in front unless it begins with "http://" or
// "https://" (in small letters).
std::string with_scheme(std::string url);
// fetch_page of with_scheme(url) with the prospector's User-Agent.
Fetched fetch(std::string url, long timeout);
std::string reason(std::int64_t status);

// ---- The site audit ----

extern const char* const NEEDS_BOOKING;
extern const char* const NEEDS_ORDERING;
extern const char* const BOOKING;
extern const char* const ORDERING;
extern const char* const VIEWPORT;
extern const char* const ADS;
extern const char* const REVIEWS;
extern const char* const TITLE;

bool rx(const std::string& pattern, const std::string& text, int flags);
std::pair<std::int64_t, std::string> gap_info(const std::string& key);
vove::Val gap_val(const std::string& key, std::optional<double> seconds);
std::pair<vove::Val, vove::Val> analyze(const std::optional<std::string>& html, std::optional<double> seconds,
                                        const std::string& type);
vove::Val audit(const std::string& url, const std::string& type);

// ---- Filling texts ----

std::string format(const std::string& text, const std::map<std::string, std::string>& values);
std::string short_name(const std::string& name);
std::string footer(const vove::Val& me);

// ---- Leads ----

std::vector<vove::Val> read_csv(const std::string& path);
std::vector<vove::Val> rank(const std::vector<vove::Val>& rows, const std::vector<vove::Val>& audits);
struct Intake {
  std::vector<std::string> added;
  std::vector<std::pair<std::string, std::string>> skipped;
};
Intake add_leads(vove::Val& pipeline, const std::vector<vove::Val>& leads, std::int64_t top, const vove::Val& value,
                 std::int64_t today);

// ---- The opening ----

struct Draft {
  std::string to, subject, body, kind;
  std::vector<std::string> fills;
};
Draft draft(const vove::Val& pipeline, const vove::Val& templates, const std::string& contact_id, const vove::Val& gap,
            const vove::Val& offer);
constexpr std::int64_t DAILY_CAP = 50;
std::pair<bool, std::string> record(vove::Val& pipeline, const std::string& contact_id, const std::string& text,
                                    const vove::Val& approval, const std::string& at, const vove::Val& subject);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_prospect
