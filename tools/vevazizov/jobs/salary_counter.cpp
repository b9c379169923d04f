// The offer tool's counter range: an ask that rests only on cited numbers
// above the base, limited by a raise cap and the top of a posted range, and
// the report with the draft message the user sends themselves.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_salary.h"

namespace vevazizov::roduvi_salary {

using vove::Val;

namespace {

// Builds one piece of evidence. bench and stat are left out when not given; script() needs both
// for kind "bench", while "posting" and "competing" entries are worded without them.
Val ev(double value, const std::string& why, const std::string& kind, const Val& bench,
       const std::optional<std::string>& stat) {
  Val e = vove::obj({{"value", Val(value)}, {"why", Val(why)}, {"kind", Val(kind)}});
  if (!bench.is_none()) e.d->set("bench", bench);
  if (stat) e.d->set("stat", Val(*stat));
  return e;
}

double evv(const Val& e) { return e.d->at("value").num(); }

bool is_kind(const Val& b, const char* kind) {
  const Val k = item(b, "kind");
  return k.is_str() && k.s == kind;
}

// Reads b.d directly, so b must be an object; has_num in the bench code checks that itself.
bool present(const Val& b, const char* k) { return b.d->has(k) && !b.d->at(k).is_none(); }

// Sorts its own copy, leaving the caller's list as it was. The sort is stable, so equal values
// keep the order in which the evidence was collected.
std::vector<Val> by_value(std::vector<Val> v, bool highest_first) {
  std::stable_sort(v.begin(), v.end(), [&](const Val& a, const Val& b) {
    return highest_first ? evv(a) > evv(b) : evv(a) < evv(b);
  });
  return v;
}

// Changes only the first code point, so capitals later in the sentence stay. The mapping appends
// to a string because one character can become several in upper case.
std::string upper_first(const std::string& text) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  if (cps.empty()) return text;
  std::string out;
  vove::ucase_detail::map_full(out, cps[0], 1);
  return out + vove::from_u32(cps, 1);
}

std::string lower_full(const std::string& text) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  // lower_at gets the whole text and an index, since a lower-case form can depend on its
  // neighbours, as with the Greek final sigma.
  for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

}  // namespace

void check_max_bump(double max_bump) {
  // A negative or undefined cap would put the ask below the offer itself.
  if (!std::isfinite(max_bump) || max_bump < 0) throw OfferError("--max-bump is a fraction from 0, like 0.15");
}

// Rounds up to a multiple of step: 172500 with step 1000 gives 173000, and an exact multiple stays
// as it is. The checks must come before the cast, as converting NaN, infinity or a value out of
// range to an integer is undefined in C++.
std::int64_t round_up(double x, double step) {
  const double q = x / step;
  if (std::isnan(q)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(q)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  const double r = std::ceil(q) * step;
  if (!(r >= -9.2e18 && r <= 9.2e18)) throw vove::PyErr("OverflowError", "int too large to convert");
  return static_cast<std::int64_t>(r);
}

// Reads the user's own floor from the profile. No path, no file, a read that ends in OfferError or
// a floor that isn't a number all give None, which the report shows as "yours to set".
Val profile_floor(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return Val();
  Val data;
  try {
    data = read_json(Val(path));
  } catch (const OfferError&) {
    return Val();
  }
  Val f = pget(data, "salary_floor", Val());
  // In the object form a base that is set and not zero comes before amount.
  if (f.is_dict()) f = vove::truthy(f.d->at("base")) ? f.d->at("base") : f.d->at("amount");
  if (f.is_none()) return Val();
  try {
    return Val(vove::to_float(f));
  } catch (const vove::PyErr& e) {
    // Only errors about the value itself mean "no floor"; others go on to the caller.
    if (e.type == "ValueError" || e.type == "TypeError") return Val();
    throw;
  }
}

// Works in a fixed order: collect the cited numbers above the base, take the highest, apply the
// raise cap, then the posted ceiling, then round. With a base of 150000, a cap of 0.15 and a 75th
// percentile of 200000, the ask is cut to 172500 and rounded up to 173000.
Val counter(const Val& offer, const std::vector<Val>& benchmarks, const Val& competing, const Val& floor,
            double max_bump) {
  check_max_bump(max_bump);
  const double base = vove::to_float(item(offer, "base"));
  const Val mine = yearly(offer);
  std::vector<Val> evidence;
  // A number must be strictly above the base to count. Base records offer only p50 and p75,
  // posting ranges only their max, and records of kind "total" match neither branch, since they
  // can't be compared with a base.
  for (const Val& b : benchmarks) {
    const std::string label = vove::pystr(pget(b, "label", Val()));
    if (is_kind(b, "base")) {
      for (const auto& [k, word] : {std::pair<const char*, const char*>{"p50", "median"}, {"p75", "75th percentile"}})
        if (present(b, k) && num(b.d->at(k), Val(0)) > base)
          evidence.push_back(ev(vove::to_float(b.d->at(k)), label + " " + word, "bench", b, std::string(word)));
    } else if (is_kind(b, "posting_range")) {
      if (present(b, "max") && num(b.d->at("max"), Val(0)) > base)
        evidence.push_back(ev(vove::to_float(b.d->at("max")), "top of the posted range (" + label + ")", "posting", b,
                              std::nullopt));
    }
  }
  // Only the other offer's base becomes evidence. Its yearly figures are kept for the sign-on and
  // gap numbers further down.
  Val other;
  if (vove::truthy(competing)) {
    other = yearly(competing);
    const double cb = vove::to_float(item(competing, "base"));
    if (cb > base)
      evidence.push_back(
          ev(cb, vove::pystr(pget(competing, "company", Val("the other"))) + "'s base offer", "competing", Val(), std::nullopt));
  }
  // Only a posted top above the base limits the ask: a posting that pays less
  // than the offer must never turn the counter into a request for less.
  std::optional<double> ceiling;
  for (const Val& b : benchmarks)
    if (is_kind(b, "posting_range") && present(b, "max")) {
      // With several postings, the lowest top above the base sets the limit.
      const double m = vove::to_float(b.d->at("max"));
      if (!(m > base)) continue;
      if (!ceiling || m < *ceiling) ceiling = m;
    }
  // These stay None when there is no evidence, and script() then asks an open question without a
  // number.
  Val ask, middle, capped_by;
  if (!evidence.empty()) {
    const Val* top = &evidence[0];
    // On a tie the earlier entry stays on top. This matters because its kind decides about the cap
    // below: a benchmark equal to the competing base was added first, so the cap applies.
    for (const Val& e : evidence)
      if (evv(e) > evv(*top)) top = &e;
    double hi = evv(*top);
    // The raise cap holds back asks led by a benchmark or posting. If a competing offer is the
    // highest evidence, the ask may go up to it, limited only by the posted ceiling.
    if (top->d->at("kind").s != "competing") {
      const double cap = (1 + max_bump) * base;
      if (hi > cap) {
        hi = cap;
        capped_by = Val("the " + std::to_string(py_round(max_bump * 100)) + "% cap on a base ask (change with --max-bump)");
      }
    }
    // Runs after the raise cap, so when both cut the ask, the posted range is the reason reported.
    if (ceiling && hi > *ceiling) {
      hi = *ceiling;
      capped_by = Val("the top of the posted range");
    }
    // Rounding up can pass the ceiling again, so the limit is applied a second time: 172500
    // becomes 173000, and a ceiling of 172800 brings it back to 172800.
    double a = static_cast<double>(round_up(hi, 1000));
    if (ceiling) a = std::min(*ceiling, a);
    ask = Val(a);
    if (a != 0) middle = Val(static_cast<double>(round_up((base + a) * 0.5, 1000)));
  }
  Val sign_on_ask, gaps;
  if (vove::truthy(other)) {
    // The first-year gap is kept even when negative, for the report, but a sign-on is asked for
    // only when the other offer is ahead: 12300 becomes an ask of 13000.
    const double y1 = tc_of(other, 0) - tc_of(mine, 0);
    if (y1 > 0) sign_on_ask = Val(static_cast<double>(round_up(y1, 1000)));
    gaps = vove::obj({{"year1", Val(y1)},
                      {"total", Val(vove::get(other, "total").num() - vove::get(mine, "total").num())}});
  }
  // The draft may cite only numbers the ask doesn't exceed in reverse: evidence above the ask
  // stays in the report but out of the message. The 0.5 leaves room for fractions. At most the two
  // highest remain, and the list can be empty when the cap lies below all the evidence.
  std::vector<Val> support;
  for (const Val& e : evidence)
    if (!vove::truthy(ask) || evv(e) <= ask.f + 0.5) support.push_back(e);
  support = by_value(support, true);
  if (support.size() > 2) support.resize(2);
  return vove::obj({{"base", Val(base)},
                    {"ask", ask},
                    {"middle", middle},
                    {"floor", floor},
                    {"below_floor", Val(!floor.is_none() && floor.num() > base)},
                    {"capped_by", capped_by},
                    {"evidence", Val::list(evidence)},
                    {"support", Val::list(support)},
                    {"sign_on_ask", sign_on_ask},
                    {"gaps", gaps},
                    {"offer", mine},
                    {"competing", other}});
}

// Turns the result of counter() into the message. The offer supplies only the currency, company
// and title; the amounts come from c.
std::string script(const Val& c, const Val& offer, const Val& me, const Val& recruiter, bool share_competing) {
  const Val cur = pget(offer, "currency", Val("USD"));
  std::vector<std::string> lines;
  lines.push_back(vove::truthy(recruiter) ? "Hi " + vove::pystr(recruiter) + "," : "Hi [recruiter's first name],");
  lines.push_back("");
  const std::string company = vove::pystr(pget(offer, "company", Val("the company")));
  const Val title = pget(offer, "title", Val());
  lines.push_back("Thank you for the offer for " +
                  (vove::truthy(title) ? "the " + vove::pystr(title) + " role" : std::string("the role")) + " at " +
                  company + ". I am excited about the team and I want to make this work.");
  const Val ask = vove::get(c, "ask");
  if (vove::truthy(ask)) {
    // Lowest first, so that a median is named before the 75th percentile.
    const std::vector<Val> support = by_value(*vove::get(c, "support").l, false);
    std::vector<std::string> P;
    std::vector<std::pair<Val, std::vector<std::string>>> G;
    for (const Val& e : support) {
      const std::string kind = vove::pystr(vove::get(e, "kind"));
      if (kind == "posting") {
        P.push_back("the posted range for this role goes up to " + money(vove::get(e, "value"), cur));
      } else if (kind == "competing") {
        // Without share_competing the other offer is named neither here nor in the sign-on line,
        // but the ask itself doesn't change and may still rest on it.
        if (share_competing) P.push_back("I also have an offer with a base of " + money(vove::get(e, "value"), cur));
      } else {
        const Val b = item(e, "bench");
        // Groups by the identity of the bench object, not by its label, so the median and 75th
        // percentile of one record share a sentence while two records with equal labels stay
        // apart.
        auto g = std::find_if(G.begin(), G.end(), [&](const auto& x) { return x.first.d == b.d; });
        if (g == G.end()) {
          G.push_back({b, {}});
          g = G.end() - 1;
        }
        g->second.push_back("the " + vove::pystr(vove::get(e, "stat")) + " at " + money(vove::get(e, "value"), cur));
      }
    }
    for (const auto& [b, phrases] : G) {
      const std::string source = vove::pystr(vove::truthy(pget(b, "cite", Val())) ? pget(b, "cite", Val()) : pget(b, "source", Val()));
      const Val occ = pget(b, "occupation", Val()), area = pget(b, "area", Val());
      std::string where;
      if (vove::truthy(occ) && vove::truthy(area)) {
        if (!occ.is_str()) throw vove::PyErr("AttributeError", "'" + tname(occ) + "' object has no attribute 'lower'");
        where = lower_full(occ.s) + " in the " + vove::pystr(area) + " area";
      } else if (vove::truthy(pget(b, "label", Val()))) {
        where = vove::pystr(pget(b, "label", Val()));
      } else {
        where = "this role";
      }
      // Inserting at the front puts benchmarks ahead of the posting and competing phrases. It also
      // reverses the groups, so the last one in G opens the sentence.
      P.insert(P.begin(), source + " for " + where + " puts " + vove::join(phrases, " and "));
    }
    const std::string lead = P.empty() ? "" : upper_first(vove::join(P, "; ") + ", so ");
    lines.push_back("");
    lines.push_back(lead + "I would like to ask for a base salary of " + money(ask, cur) + ".");
    const Val cb = vove::get(c, "capped_by");
    // Compares with the exact text that counter() stores in capped_by, so the two strings must be
    // changed together.
    if (cb.is_str() && cb.s == "the top of the posted range")
      lines.push_back("If base is fixed at the top of the range, a sign-on bonus would help close the gap.");
  } else {
    lines.push_back("");
    lines.push_back("Is there any flexibility on base salary or a sign-on bonus?");
  }
  if (vove::truthy(vove::get(c, "sign_on_ask")) && share_competing)
    lines.push_back("My other offer is " + money(vove::get(vove::get(c, "gaps"), "year1"), cur) +
                    " higher in the first year, so a sign-on bonus of " + money(vove::get(c, "sign_on_ask"), cur) +
                    " would close that gap.");
  lines.insert(lines.end(), {"", "Is there flexibility there? If we can get closer, I am ready to move quickly.", "",
                             "Thank you,"});
  if (vove::truthy(me)) {
    const std::vector<std::string> words = vove::split_ws(vove::pystr(me));
    // A name made only of blanks passes the test above but has no words, so this must come before
    // words[0].
    if (words.empty()) throw vove::PyErr("IndexError", "list index out of range");
    lines.push_back(words[0]);
  } else {
    lines.push_back("[your name]");
  }
  return vove::join(lines, "\n");
}

std::string render_counter(const Val& c, const Val& offer, const Val& me, const Val& recruiter, bool share_competing) {
  const Val cur = pget(offer, "currency", Val("USD"));
  auto m = [&](const Val& v) { return money(v, cur); };
  std::vector<std::string> lines;
  lines.push_back("Counter for " + vove::pystr(pget(offer, "company", Val())) + ", " +
                  vove::pystr(pget(offer, "title", Val(""))) + " (base " + m(vove::get(c, "base")) + ")");
  if (vove::truthy(vove::get(c, "below_floor")))
    lines.push_back("  WARNING: the base is below your floor of " + m(vove::get(c, "floor")) + ".");
  // The report shows the full evidence, including numbers above the ask, while the draft below
  // cites only the support entries.
  const std::vector<Val> evidence = *vove::get(c, "evidence").l;
  if (evidence.empty()) {
    lines.push_back("  No cited number is above your base. Ask about flexibility, sign-on or equity, without a number.");
  } else {
    lines.push_back("  Evidence above your base:");
    for (const Val& e : by_value(evidence, true))
      lines.push_back("    " + vove::rjust(m(vove::get(e, "value")), 10) + "  " + vove::pystr(vove::get(e, "why")));
  }
  // counter() sets middle whenever the ask is not zero, so it has a value on this branch.
  if (vove::truthy(vove::get(c, "ask"))) {
    const Val cb = vove::get(c, "capped_by");
    lines.push_back("  Ask:    " + m(vove::get(c, "ask")) + (vove::truthy(cb) ? "  (capped by " + vove::pystr(cb) + ")" : ""));
    lines.push_back("  Middle: " + m(vove::get(c, "middle")) + "  (a result you would be glad to take)");
  }
  const Val floor = vove::get(c, "floor");
  // Tests for None, not for zero, so a floor of 0 is printed as an amount.
  lines.push_back("  Floor:  " + (floor.is_none() ? std::string("yours to set (--floor); the tool never picks it") : m(floor)));
  const Val gaps = vove::get(c, "gaps");
  // gaps exists only when a competing offer was given, which is why competing can be read here.
  if (vove::truthy(gaps))
    lines.push_back("  Against " + vove::pystr(vove::get(vove::get(c, "competing"), "company")) + ": year 1 " +
                    m(vove::get(gaps, "year1")) + ", full schedule " + m(vove::get(gaps, "total")) +
                    " (positive = the other offer is higher).");
  lines.insert(lines.end(), {"", "Script (a DRAFT: you send it, from your own email, after you approve it):", ""});
  lines.push_back(script(c, offer, me, recruiter, share_competing));
  lines.push_back("");
  lines.push_back("No outcome is guaranteed. Not financial, tax or legal advice.");
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::roduvi_salary
