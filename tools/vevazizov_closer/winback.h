// win-back/winback: finds lost and quiet deals worth one more message, drafts
// that message and records it once it went out. Every step judges the deal
// again on its day, so waiting periods, the one unanswered win-back and
// do-not-contact hold for every message drafted or logged. Nothing is sent.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::closer_winback {

struct WinbackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

extern const char* const NEVER;

// (kind, pattern) in the order they are tried; the first found wins.
const std::vector<std::pair<std::string, std::string>>& reasons();
std::string reason_kind(const vove::Val& reason);
// The day the deal was lost: its last stage activity into "lost", else its
// last touch.
std::int64_t lost_on(const vove::Val& pipeline, const vove::Val& deal);

struct Assessment {
  std::string verdict;  // ready, later, never, skip
  std::string why;
  vove::Val kind;  // a str on ready (and on later for lost deals), else None
};
Assessment assess(const vove::Val& pipeline, const vove::Val& deal, std::int64_t today);

struct Row {
  std::string id, title, verdict, why;
  double value = 0;
};
// Every deal judged, ready first, then later, never and skip; higher value
// first within one verdict, else the pipeline's order.
std::vector<Row> candidates(const vove::Val& pipeline, std::int64_t today);

struct Draft {
  vove::Val to;
  std::string subject, body, kind;
};
std::pair<std::string, std::string> template_for(const std::string& kind);
Draft draft(const vove::Val& pipeline, const std::string& deal_id, std::int64_t today);
// (logged, message); a refusal changes nothing.
std::pair<bool, std::string> record(vove::Val& pipeline, const std::string& deal_id, const std::string& text,
                                    const vove::Val& approval, const std::string& at);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_winback
