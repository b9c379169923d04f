// The audit as a plain-text report: best and worst posts by engagement rate,
// where the most-seen post ranks, the findings in words, the day of week and
// the replies.
#include <algorithm>
#include <cmath>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::x_audit {

namespace {

// A middle dot in UTF-8 (bytes C2 B7) with two spaces on each side, used between the parts of the
// headline.
constexpr char SEP[] = "  \xc2\xb7  ";

// The post needs an "impressions" entry that holds a value: at() throws when the key is absent,
// and the result is dereferenced with no test.
double imp(const Post* p) { return *p->nums.at("impressions"); }

// A hook of up to 44 characters is shown whole; a longer one keeps 41 and gains "...", so the
// column stays within 44. The rate is stored as a fraction: 0.0234 is printed as "2.3%", padded to
// six columns.
std::string row(const Post* p) {
  const std::string hook = vove::cplen(p->hook) <= 44 ? p->hook : vove::cpslice(p->hook, 0, 41) + "...";
  return "  " + vove::rjust(vove::fmt_f(p->er * 100, 1) + "%", 6) + "  " + vove::rjust(vove::fmt_f(p->replies_1k, 1), 5) +
         " rep/1k  " + vove::rjust(vove::fmt_f(p->shares_1k, 1), 5) + " shr/1k  " +
         vove::rjust(vove::commas(vove::fmt_f(imp(p), 0)), 8) + " imp  \"" + hook + "\"";
}

// findings() drops groups under three posts, so for its results "weak" means three or four.
std::string strength(int64_t n) { return n >= 10 ? "solid" : (n >= 5 ? "moderate" : "weak"); }

}  // namespace

// Expects a.ranked in order from best to worst, and at least one post in a.posts.
void print_report(const Audit& a) {
  const size_t r = a.ranked.size();
  // A third of the ranked posts, held between 1 and 5: 2 posts give 1, 9 give 3, 30 give 5. The
  // top and bottom lists therefore share a post only when a single one is ranked.
  const size_t n = std::min<size_t>(5, std::max<size_t>(1, r / 3));
  vove::print(vove::control_escape_text(std::string("\nAUDIT") + SEP + std::to_string(a.posts.size()) + " posts" + SEP + a.span + SEP +
              std::to_string(a.replies.size()) + " replies set aside"));
  vove::print(vove::control_escape_text(std::string(78, '=')));
  vove::print(vove::control_escape_text("ranked by engagement rate, posts under " + vove::commas(vove::fmt_f(a.floor, 0)) +
              " impressions left out as noise\n"));
  vove::print("TOP BY ENGAGEMENT RATE");
  for (size_t k = 0; k < n && k < r; ++k) vove::print(vove::control_escape_text(row(a.ranked[k])));
  vove::print("\nBOTTOM");
  // The test on r keeps r - n from wrapping round, as both are unsigned; with nothing ranked, n is
  // still 1.
  for (size_t k = r > n ? r - n : 0; k < r; ++k) vove::print(vove::control_escape_text(row(a.ranked[k])));

  // The strict comparison leaves the earlier post in place on a tie.
  const Post* seen = a.posts.front();
  for (const Post* p : a.posts)
    if (imp(p) > imp(seen)) seen = p;
  // Compares pointers, so a.ranked must point to the same Post objects as a.posts. Nothing is said
  // when the most-seen post also ranks first.
  if (r > 0 && a.ranked.front() != seen) {
    auto at = std::find(a.ranked.begin(), a.ranked.end(), seen);
    const std::string where = at == a.ranked.end()
                                  ? "below the noise floor"
                                  : "#" + std::to_string(at - a.ranked.begin() + 1) + " of " + std::to_string(r);
    vove::print(vove::control_escape_text("\n  Your most-seen post ranks " + where +
                " by engagement rate. Reach and resonance are not the same number."));
  }

  vove::print("\nWHAT THE DATA SAYS");
  // This warns but does not stop the report: findings still follow it.
  if (r < 12)
    vove::print(vove::control_escape_text("  " + std::to_string(r) +
                " posts is too few to find a pattern. Post 20 more and run this again. Anything printed below is a "
                "hint, not a finding."));
  if (a.levers.empty())
    vove::print(vove::control_escape_text(
        "  Nothing separates cleanly. No hook formula, length or link/media group is 1.4x above or below the rest "
        "with 3+ posts. That is a real answer: your topic and your first line matter more than any format lever "
        "here."));
  for (size_t k = 0; k < a.levers.size() && k < 4; ++k) {
    const Finding& f = a.levers[k];
    // For a mean of 0.042 against 0.021 the line reads "4.2% vs 2.1% for everything else (2.0x,
    // above)".
    vove::print(vove::control_escape_text("  " + std::to_string(k + 1) + ". " + f.dimension + " = " + f.group + ": " +
                vove::fmt_f(f.mean_er * 100, 1) + "% vs " + vove::fmt_f(f.rest_er * 100, 1) +
                "% for everything else (" + vove::fmt_f(f.ratio, 1) + "x, " + (f.ratio > 1 ? "above" : "below") +
                "). n=" + std::to_string(f.n) + ", " + strength(f.n) + "."));
  }
  // Three outcomes: no day stands out, a day is named because no lever was found, or, with both
  // present, the day is left unmentioned.
  if (a.days.empty()) {
    vove::print("  Day of week shows nothing. Stop optimising it.");
  } else if (a.levers.empty()) {
    const Finding* best = &a.days.front();
    // Distance from 1 decides, in either direction: a ratio of 1.6 (0.6 away) beats one of 0.5
    // (0.5 away).
    for (const Finding& f : a.days)
      if (std::fabs(f.ratio - 1) > std::fabs(best->ratio - 1)) best = &f;
    vove::print(vove::control_escape_text("  Day of week: " + best->group + " at " + vove::fmt_f(best->ratio, 1) + "x, n=" +
                std::to_string(best->n) +
                ". Checked last on purpose. It is almost never the cause, and it is where people want it to be."));
  }
  if (!a.replies.empty()) {
    std::vector<double> ri, ti;
    for (const Post* p : a.replies) ri.push_back(imp(p));
    for (const Post* p : a.posts) ti.push_back(imp(p));
    // The floor of 1.0 under T prevents division by zero when the posts earned no impressions.
    // Replies with 500 against posts with 2,000 print 25%.
    const double R = master::py_sum(ri), T = master::py_sum(ti);
    vove::print(vove::control_escape_text("\n  Replies: " + std::to_string(a.replies.size()) + " of them earned " +
                vove::commas(vove::fmt_f(R, 0)) + " impressions, " + vove::fmt_f(R / std::max(T, 1.0) * 100, 0) +
                "% of what your posts earned."));
  }
  vove::print("");
}

}  // namespace vevazizov::x_audit
