// SAFE terms, their post-money ownership, and the cap table before a round
// from a JSON file or from two share counts.
#include <sys/stat.h>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

namespace {

// Turns SAFE terms, given as compact text or as JSON values, into checked Safe records, and works
// out who holds the shares before a round. parse_safe splits the text form and hands the parts to
// make_safe, which holders_from also calls for entries in a file, so both sources meet the same
// checks. safe_ownership takes the finished records and computes each stake in exact fractions.
// Broken terms throw TermsError, while some values of the wrong type throw a PyErr that carries a
// Python error name.
bool blank(const vove::Val& v) { return v.is_none() || (v.is_str() && v.s.empty()); }

[[noreturn]] void no_get(const vove::Val& v) {
  throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute 'get'");
}

}  // namespace

// A name that is missing, empty or only spaces leaves the default name of Safe in place. Cap and
// discount stay unset when blank, but a numeric zero is not blank and still goes to the parser.
Safe make_safe(const vove::Val& name, const vove::Val& investment, const vove::Val& cap, const vove::Val& discount) {
  Safe safe;
  if (vove::truthy(name)) {
    if (!name.is_str())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(name) + "' object has no attribute 'strip'");
    std::string n = vove::strip(name.s);
    if (!n.empty()) safe.name = n;
  }
  safe.investment = parse_money(investment, "SAFE investment");
  if (!blank(cap)) safe.cap = parse_money(cap, "SAFE cap");
  if (!blank(discount)) safe.discount = parse_pct(discount, "SAFE discount", vove::Fraction(vove::BigInt(1LL), vove::BigInt(2LL)));
  // Ownership is investment divided by cap, so a cap equal to the investment already means 100%. A
  // 500k investment on a 500k cap is refused here.
  if (safe.cap && vove::cmp(*safe.cap, safe.investment) <= 0)
    throw TermsError("a " + money(*safe.cap) + " cap with a " + money(safe.investment) +
                     " investment would hand over the whole company: the post-money cap must be bigger than the "
                     "investment");
  return safe;
}

Safe parse_safe(const std::string& text) {
  const std::string s = vove::strip(text);
  // With "seed=250k@8m:20" the groups are name seed, investment 250k, cap 8m and discount 20. Only
  // the investment is required.
  vove::re::Match m =
      vove::re::compile("^(?:(?P<name>[^=@:]+)=)?(?P<inv>[^@:]+)(?:@(?P<cap>[^:]*))?(?::(?P<disc>.+))?$")
          .match_at(vove::to_u32(s));
  if (!m.matched)
    throw TermsError("a SAFE looks like [name=]investment[@cap][:discount], e.g. 500k@10m or 250k@8m:20, got " +
                     vove::str_repr(text));
  // A group that took no part in the match starts below zero and becomes None, which keeps it
  // apart from a group that matched empty text.
  auto part = [&](int g) { return m.start(g) >= 0 ? vove::Val(m.group(g)) : vove::Val(); };
  vove::Val cap = part(3);
  if (cap.is_str() && cap.s.empty()) cap = vove::Val();
  return make_safe(part(1), part(2), cap, part(4));
}

// Each SAFE must have a cap, because the division reads it without a test. 500k at 10m gives 1/20
// and 250k at 8m gives 1/32, a total of 13/160. An empty list gives a total of zero.
std::pair<std::vector<vove::Fraction>, vove::Fraction> safe_ownership(const std::vector<Safe>& safes) {
  std::vector<vove::Fraction> owns;
  vove::Fraction total(0LL);
  for (const Safe& s : safes) {
    owns.push_back(s.investment / *s.cap);
    total += owns.back();
  }
  // make_safe keeps a single SAFE below 100%, but several together can still reach it, so the sum
  // needs its own test.
  if (vove::cmp(total, vove::Fraction(1LL)) >= 0)
    throw TermsError("these SAFEs would own " + pct(total) + " of the company: that leaves nothing for you");
  return {owns, total};
}

// Without a cap_table path, one holder is built from the share counts and safes is left alone.
// With a path, entries are appended as they are checked, so a later error leaves the earlier ones
// in the vectors.
void holders_from(const vove::Val& args, std::vector<Holder>& holders, vove::BigInt& pool_now,
                  std::vector<Safe>& safes) {
  const std::string path = vove::S(args, "cap_table");
  if (path.empty()) {
    vove::BigInt n = parse_shares(vove::get(args, "shares"), "--shares");
    if (n.is_zero()) throw TermsError("--shares must be more than zero");
    holders.push_back({"Founders and existing holders", seed::int_val(n), n});
    pool_now = parse_shares(vove::get(args, "pool_now"), "--pool-now");
    return;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw TermsError("no such file: " + path);
  vove::Val doc;
  try {
    doc = vove::loads(vove::read_text_utf8(path, false, false, false));
  } catch (const vove::OSError&) {
    // A read failure keeps its own type; only JSON, value and decoding errors are reworded as
    // TermsError below.
    throw;
  } catch (const vove::PyErr& e) {
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw TermsError(path + " is not valid JSON: " + e.what());
  }
  if (!doc.is_dict()) no_get(doc);
  // A missing, null or empty member becomes an empty list, so the loops below simply do nothing.
  auto member = [&](const char* key) {
    vove::Val v = vove::get(doc, key);
    return vove::truthy(v) ? v : vove::Val::list();
  };
  for (const vove::Val& item : seed::items_of(member("holders"))) {
    if (!item.is_dict()) no_get(item);
    vove::Val name = vove::get(item, "name"), shares = vove::get(item, "shares");
    // Zero shares pass, negative ones do not, and booleans are let through beside integers.
    if (!vove::truthy(name) || !(shares.is_int() || shares.is_bool()) ||
        (shares.is_int() && vove::cmp(seed::big_of(shares), vove::BigInt(0LL)) < 0))
      throw TermsError(path + ": every holder needs a name and whole shares");
    if (!name.is_str())
      throw vove::PyErr("TypeError", std::string("object of type '") + vove::type_name(name) + "' has no len()");
    holders.push_back({name.s, shares, seed::int_of(shares)});
  }
  // The test looks at the output vector itself, so the caller has to pass it in empty.
  if (holders.empty()) throw TermsError(path + " has no holders");
  vove::Val pool = vove::get(doc, "pool_unissued");
  pool_now = vove::truthy(pool) ? seed_scout::py_int_val(pool) : vove::BigInt(0LL);
  // A negative pool would shrink the fully diluted count and skew every
  // price and percentage without a word.
  if (vove::cmp(pool_now, vove::BigInt(0LL)) < 0)
    throw TermsError(path + ": pool_unissued must be whole shares, zero or more");
  for (const vove::Val& item : seed::items_of(member("safes"))) {
    if (!item.is_dict()) no_get(item);
    safes.push_back(make_safe(vove::get(item, "name"), vove::get(item, "investment"), vove::get(item, "cap"),
                              vove::get(item, "discount")));
  }
}

}  // namespace vevazizov::seed_terms
