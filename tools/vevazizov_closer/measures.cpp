// The forecast's measures: the user's own win rate and sales cycle, the chance
// of closing from each stage, and the problems of open deals. They read the
// pipeline only, through the shared accessors, so a damaged record fails with
// the same texts as in every other sales tool.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/forecast.h"

namespace vevazizov::closer_forecast {

using vevazizov::closer::at;
using vevazizov::closer::date_fromiso;
using vevazizov::closer::g;
using vevazizov::closer::is;
using vevazizov::closer::lstk;
using vove::Val;

constexpr std::pair<const char*, double> STAGE_CHANCE_ROWS[] = {
    {"lead", 0.05},    {"contacted", 0.1},     {"replied", 0.2}, {"call-booked", 0.3},
    {"proposal", 0.5}, {"contract-sent", 0.8}, {"won", 1.0},     {"lost", 0.0}};
const std::span<const std::pair<const char*, double>> STAGE_CHANCE = STAGE_CHANCE_ROWS;

namespace {

// Below this many closed deals the user's own rate is too noisy to scale by.
constexpr std::uint64_t ENOUGH_CLOSED = 10;
// Even a strong win rate never makes an open deal a near certainty.
constexpr double CHANCE_CAP = 0.95;
// Days without a touch after which an open deal counts as quiet.
constexpr std::int64_t QUIET_DAYS = 14;

}  // namespace

std::int64_t round_even(double x) { return static_cast<std::int64_t>(vove::round_n(x, 0)); }

bool open_stage(const Val& stage) {
  return stage.is_str() && std::find(closer::OPEN.begin(), closer::OPEN.end(), stage.s) != closer::OPEN.end();
}

Rates rates(const Val& pipeline) {
  Rates r;
  std::vector<std::int64_t> cycles;
  for (const Val& deal : lstk(pipeline, "deals")) {
    const Val stage = at(deal, "stage");
    if (is(stage, "won")) {
      r.won++;
      const Val created = g(deal, "created", Val());
      const Val closed = g(deal, "close_date", Val());
      if (vove::truthy(created) && vove::truthy(closed)) cycles.push_back(date_fromiso(closed) - date_fromiso(created));
    } else if (is(stage, "lost")) {
      const Val reason = vove::orv(g(deal, "lost_reason", Val()), Val(""));
      // A contact who unsubscribed says nothing about how well the user sells.
      if (closer::str_of(reason).find("unsubscribed") == std::string::npos) r.lost++;
    }
  }
  const std::uint64_t closed = r.won + r.lost;
  if (closed > 0) r.rate = static_cast<double>(r.won) / static_cast<double>(closed);
  if (!cycles.empty()) {
    std::int64_t sum = 0;
    for (std::int64_t c : cycles) sum += c;
    r.days = round_even(static_cast<double>(sum) / static_cast<double>(cycles.size()));
  }
  r.enough = closed >= ENOUGH_CLOSED;
  return r;
}

Chances chances(const Val& pipeline) {
  const Rates r = rates(pipeline);
  Chances out;
  if (r.enough) {
    // A rate of 25% leaves the table as it is; better or worse sellers get
    // every open stage scaled alike.
    const double factor = *r.rate * 4;
    for (const auto& [stage, base] : STAGE_CHANCE)
      out.first[stage] = (base > 0 && base < 1) ? std::min(factor * base, CHANCE_CAP) : base;
    out.second = "stage chances scaled to your win rate of " + std::to_string(round_even(*r.rate * 100)) +
                 "% over " + std::to_string(r.won + r.lost) + " closed deals";
  } else {
    for (const auto& [stage, base] : STAGE_CHANCE) out.first[stage] = base;
    out.second = "standard stage chances (fewer than " + std::to_string(ENOUGH_CLOSED) + " closed deals of your own)";
  }
  return out;
}

Problems health(const Val& pipeline, std::int64_t today) {
  Problems out;
  for (const Val& deal : lstk(pipeline, "deals")) {
    const Val stage = at(deal, "stage");
    if (!open_stage(stage)) continue;
    const std::string id = vove::pystr(at(deal, "id"));
    const Val close = g(deal, "close_date", Val());
    if (vove::truthy(close)) {
      if (date_fromiso(close) < today)
        out.emplace_back(id, "close date " + vove::pystr(close) + " has passed: move it or close the deal");
    } else if (stage_index(stage.s) >= stage_index("call-booked")) {
      out.emplace_back(id, "no close date, so it is in no month's forecast");
    }
    const std::int64_t quiet = today - date_fromiso(closer::last_touch(pipeline, deal));
    // A lead waiting in the list is not a conversation gone cold.
    if (quiet >= QUIET_DAYS && stage.s != "lead")
      out.emplace_back(id, "quiet for " + std::to_string(quiet) + " days");
  }
  return out;
}

std::size_t stage_index(const std::string& stage) {
  for (std::size_t i = 0; i < closer::STAGES.size(); i++)
    if (closer::STAGES[i] == stage) return i;
  throw vove::PyErr("ValueError", vove::str_repr(stage) + " is not in tuple");
}

std::int64_t int_of(const std::string& text) {
  std::optional<long long> v = vove::py_int(text);
  if (!v) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(text));
  return *v;
}

}  // namespace vevazizov::closer_forecast
