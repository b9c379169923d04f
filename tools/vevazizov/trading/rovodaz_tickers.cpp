// From an issuer's name in a 13F table to a ticker and a readable name: the
// SEC company list as a name index, ticker forms and share-class letters, the
// user's CUSIP fixes and the OpenFIGI mapping service.
#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace vevazizov::trader_rovodaz {

using vove::Val;

namespace {

// The longer of two, their counts added when equal (the first one kept).
TickerIndex::Longest better(const TickerIndex::Longest& a, const TickerIndex::Longest& b) {
  // A count of zero marks an empty node, so it yields to the other side whatever its length. With
  // entries {8,1,3} and {8,1,5} the result is {8,2,3}: the count of 2 tells match_cik that the
  // greatest length is shared.
  if (a.count == 0 || b.len > a.len) return b.count ? b : a;
  if (b.count == 0 || a.len > b.len) return a;
  return {a.len, a.count + b.count, std::min(a.at, b.at)};
}

}  // namespace

namespace {

struct Pair {
  std::string_view from, to;
};

// Looked up by whole word and only once per word, so an expansion is not expanded again. SEC
// titles and issuer names both pass through this table, which is what makes their keys comparable.
// The array size must grow with the list.
constexpr std::array<Pair, 34> ABBREV{{
    {"AMER", "AMERICA"},       {"AMERN", "AMERICAN"},          {"FINL", "FINANCIAL"},
    {"FIN", "FINANCIAL"},      {"PETE", "PETROLEUM"},          {"HLDGS", "HOLDINGS"},
    {"HLDG", "HOLDING"},       {"HOLDG", "HOLDING"},           {"INTL", "INTERNATIONAL"},
    {"GRP", "GROUP"},          {"SVCS", "SERVICES"},           {"SVC", "SERVICE"},
    {"SYS", "SYSTEMS"},        {"MGMT", "MANAGEMENT"},         {"INDS", "INDUSTRIES"},
    {"NATL", "NATIONAL"},      {"ENTMT", "ENTERTAINMENT"},     {"PAC", "PACIFIC"},
    {"LABS", "LABORATORIES"},  {"PPTYS", "PROPERTIES"},        {"RLTY", "REALTY"},
    {"TECHS", "TECHNOLOGIES"}, {"TECH", "TECHNOLOGY"},         {"COMMNS", "COMMUNICATIONS"},
    {"COMMUNICATN", "COMMUNICATIONS"}, {"MFG", "MANUFACTURING"}, {"ELEC", "ELECTRIC"},
    {"PHARMS", "PHARMACEUTICALS"}, {"BANCORPORATION", "BANCORP"}, {"RES", "RESOURCES"},
    {"WTR", "WATER"},          {"MTRS", "MOTORS"},             {"AIRLS", "AIRLINES"},
    {"CHEM", "CHEMICAL"},
}};

// Checked after ABBREV has been applied and at every position in the name, not just at the end.
// AND is here too, so the word that replaces an ampersand drops out again.
constexpr std::array<std::string_view, 18> DROP{"INC", "INCORPORATED", "CORP", "CORPORATION", "CO", "COMPANY",
                                                "LTD", "LIMITED",      "PLC",  "LLC",         "LP", "SA",
                                                "NV",  "AG",           "SE",   "THE",         "AND", "OF"};

constexpr int CS = vove::re::ASCII;
// A slash, two to five capitals and an optional closing slash at the end of the text, as in "BANK
// CORP /DE/" or "BANK CORP/NEW". Lower-case tails do not match.
const char* const SUFFIX_STATE = R"(\s*/\s*[A-Z]{2,5}\s*/?\s*$)";
// Tested against tickers written with a hyphen: "ABC-PL" and "ABC-WT" match, the share class
// "ABC-B" does not, and neither does a dotted "ABC.PL".
const char* const NONCOMMON = "-P[A-Z]*$|-WT[A-Z]*$|-WS$|-U$|-UN$|-R$|-RT$";

bool noncommon(const std::string& t) {
  return vove::re::compile(NONCOMMON, CS).search(vove::ucase_detail::u32(t)).matched;
}

// Needs at least one cased letter: "3M" passes, while "123" fails because lowering it changes
// nothing.
bool py_isupper(const std::string& s) { return vove::upper(s) == s && vove::lower(s) != s; }

// Splits by code point, so a first letter of several bytes stays whole. Everything after it is
// lowered: "mcGRAW" gives "Mcgraw".
std::string capitalize(const std::string& s) {
  std::vector<std::string> cps = vove::cps(s);
  if (cps.empty()) return "";
  std::string rest;
  for (size_t i = 1; i < cps.size(); ++i) rest += cps[i];
  return vove::upper(cps[0]) + vove::lower(rest);
}

}  // namespace

// Brings the spellings "brk-b", "BRK/B" and "BRK B" to the one form "BRK.B". A tail of three or
// more letters is left as it is, and so is a ticker that already has its dot.
std::string norm_ticker(const std::string& text) {
  std::string t = vove::upper(vove::strip(text));
  // This test must come before the substitution, which would turn "ABC-PL" into "ABC.PL", a form
  // noncommon no longer recognises.
  if (noncommon(t)) return t;
  return vove::re::compile("[-/ ]([A-Z]{1,2})$", CS).sub(".\\g<1>", t);
}

// Takes the first single letter that follows a class or series word: "CAP STK CL C" gives "C" and
// "COM" gives nothing. The closing word boundary keeps "CLASS ACT" from being read as class A.
std::optional<std::string> class_letter(const std::string& title) {
  vove::re::Match m = vove::re::compile(R"(\b(?:CL|CLASS|SER|SERIES)\s*([A-Z])\b)", CS)
                          .search(vove::ucase_detail::u32(vove::upper(title)));
  if (!m.matched) return std::nullopt;
  return m.group(1);
}

// Answers carry no CUSIP that is read here; element i belongs to cusips[i], so the request must
// have been built in the same order. A CUSIP without a usable ticker is left out of the map, which
// lets resolve_tickers go on to the name match.
std::map<std::string, std::string> parse_figi(const std::vector<std::string>& cusips, const Val& answer) {
  std::map<std::string, std::string> out;
  std::vector<Val> results = vove::iter(answer);
  // Stops at the shorter of the two lists, so a short answer leaves the last CUSIPs unresolved.
  for (size_t i = 0; i < cusips.size() && i < results.size(); ++i) {
    const Val& el = results[i];
    Val data = vove::truthy(el) ? vove::orv(vove::dget(el, "data"), Val::list()) : Val::list();
    std::vector<Val> entries = vove::iter(data), chosen;
    for (const Val& e : entries) {
      Val sector = vove::dget(e, "marketSector");
      if (sector.is_str() && sector.s == "Equity") chosen.push_back(e);
    }
    // Without an Equity entry any listing will do, and the first one in the answer is used.
    if (chosen.empty()) chosen = entries;
    if (chosen.empty()) continue;
    Val t = vove::dget(chosen.front(), "ticker");
    if (vove::truthy(t)) out[cusips[i]] = norm_ticker(vove::pystr(t));
  }
  return out;
}

// Turns a name into comparable words: "Bank of Amer Corp /DE/" becomes BANK, AMERICA. The result
// is empty when nothing but dropped words remains, as for "The Company", and callers must be ready
// for that.
std::vector<std::string> norm_name(const std::string& name) {
  std::string s = vove::replace_all(vove::upper(name), "&", " AND ");
  const vove::re::Regex& state = vove::re::compile(SUFFIX_STATE, CS);
  // Run twice because each pass removes one tail from the end: "X /DE/ /NEW/" becomes "X /DE/" and
  // then "X". It has to precede the punctuation step, which erases the slashes it looks for.
  s = state.sub("", s, 1);
  s = state.sub("", s, 1);
  // Apostrophes, straight and curly, vanish instead of becoming spaces, so "MCDONALD'S" stays one
  // word and equals "MCDONALDS".
  s = vove::replace_all(vove::replace_all(s, "'", ""), "\xE2\x80\x99", "");
  s = vove::re::compile("[^A-Z0-9 ]+", CS).sub(" ", s);
  std::vector<std::string> out;
  for (std::string w : vove::split_ws(s)) {
    for (const Pair& p : ABBREV)
      if (p.from == w) {
        w = std::string(p.to);
        break;
      }
    if (std::find(DROP.begin(), DROP.end(), std::string_view(w)) == DROP.end()) out.push_back(w);
  }
  return out;
}

// The first key ignores spacing, so "COCA COLA" and "COCACOLA" agree. The second ignores word
// order, so "LILLY ELI & CO" and "ELI LILLY & CO" both give "ELI LILLY". The exact key must be
// joined before the sort disturbs the order.
std::pair<std::string, std::string> name_keys(const std::string& name) {
  std::vector<std::string> words = norm_name(name);
  std::string exact = vove::join(words, "");
  std::sort(words.begin(), words.end());
  return {exact, vove::join(words, " ")};
}

// Accepts either an object, whose keys are ignored, or a plain list. Row order is kept because it
// matters later: the first title of a company is the one indexed, and its first ticker is the
// fallback choice.
std::vector<CompanyRow> load_company_tickers(const Val& data) {
  std::vector<Val> items;
  if (data.is_dict())
    for (const auto& [k, v] : data.d->items) items.push_back(v);
  else
    items = vove::iter(data);
  std::vector<CompanyRow> rows;
  for (const Val& el : items)
    rows.push_back({cik10(vove::get(el, "cik_str")), vove::pystr(vove::get(el, "ticker")),
                    vove::pystr(vove::get(el, "title"))});
  return rows;
}

TickerIndex::TickerIndex(const std::vector<CompanyRow>& rows) {
  for (const CompanyRow& r : rows) {
    // Every row adds its ticker, but only the first row of a company goes on to supply the title
    // and the name keys.
    tickers[r.cik].push_back(r.ticker);
    if (titles.count(r.cik)) continue;
    titles[r.cik] = r.title;
    auto [exact, sorted] = name_keys(r.title);
    // A title made up of dropped words keeps its entry in titles but cannot be found by name.
    if (exact.empty()) continue;
    auto it = name_pos.find(exact);
    if (it == name_pos.end()) {
      it = name_pos.emplace(exact, names.size()).first;
      names.emplace_back(exact, std::set<std::string>());
    }
    // A set, because different companies can normalise to the same key. More than one member makes
    // the key ambiguous, and the lookups then refuse it.
    names[it->second].second.insert(r.cik);
    sorted_names[sorted].insert(r.cik);
  }
  // Keys under eight characters are too weak for prefix matching, and a key shared by companies
  // could not name one of them.
  for (const auto& [key, ciks] : names)
    if (key.size() >= 8 && ciks.size() == 1) prefix_keys.emplace_back(key, *ciks.begin());
  // Sorting puts all keys with a common beginning side by side, which lets match_cik treat them as
  // one range.
  std::sort(prefix_keys.begin(), prefix_keys.end());
  // A segment tree: leaf i at size + i, each inner node the better of its two.
  const size_t n = prefix_keys.size();
  longest_tree.assign(2 * n, Longest{});
  for (size_t i = 0; i < n; ++i) longest_tree[n + i] = {prefix_keys[i].first.size(), 1, i};
  // Runs downwards so that both children are ready before their parent. Node 1 is the root and
  // slot 0 stays unused; with no keys or one key the loop does nothing.
  for (size_t i = n; i-- > 1;) longest_tree[i] = better(longest_tree[2 * i], longest_tree[2 * i + 1]);
}

// Covers the half-open range from lo to hi. With four keys, the range 1 to 4 starts as nodes 5 to
// 8, takes leaf 5, then takes node 3 for leaves 6 and 7. Nodes are not visited in key order, which
// is fine because better gives the same result either way round.
TickerIndex::Longest TickerIndex::longest_in(size_t lo, size_t hi) const {
  Longest out;
  const size_t n = prefix_keys.size();
  for (lo += n, hi += n; lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) out = better(out, longest_tree[lo++]);
    if (hi & 1) out = better(out, longest_tree[--hi]);
  }
  return out;
}

// Tries the exact key, then the sorted words, then prefixes, from the strictest test to the
// loosest. The second value says which kind matched, and resolve_tickers flags every prefix match
// for checking.
std::pair<std::optional<std::string>, std::string> TickerIndex::match_cik(const std::string& issuer) const {
  auto [exact, sorted] = name_keys(issuer);
  if (exact.empty()) return {std::nullopt, ""};
  auto e = name_pos.find(exact);
  // An exact key shared by several companies is not an answer, but the search goes on with the
  // later steps.
  if (e != name_pos.end() && names[e->second].second.size() == 1) return {*names[e->second].second.begin(), "name"};
  auto s = sorted_names.find(sorted);
  if (s != sorted_names.end() && s->second.size() == 1) return {*s->second.begin(), "name"};
  // The prefix search. Candidates are the keys that begin with the name's key
  // and the keys the name's key begins with; the longest wins, and a tie for
  // the longest is no match. Keys that begin with the name's key are at least
  // as long as it and those it begins with at most as long, and both at once
  // would be the name's own key, which is no candidate (step one took it when
  // it names one company). So a key that begins with it wins over every
  // shorter one: those keys lie together in the sorted list, where the tree
  // gives their greatest length and whether it is shared.
  auto lo = std::lower_bound(prefix_keys.begin(), prefix_keys.end(), exact,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  // Valid because lo is the first key not below the name's key, so those that begin with it come
  // first and the rest follow.
  auto hi = std::partition_point(lo, prefix_keys.end(),
                                 [&key = exact](const auto& entry) { return entry.first.compare(0, key.size(), key) == 0; });
  if (lo != hi) {
    Longest best = longest_in(static_cast<size_t>(lo - prefix_keys.begin()), static_cast<size_t>(hi - prefix_keys.begin()));
    // With matching keys of 12 and 15 characters the 15 wins; with two of 15 the result is no
    // match, and shorter keys are not tried.
    if (best.count == 1) return {prefix_keys[best.at].second, "name-prefix"};
    return {std::nullopt, ""};
  }
  // Otherwise the longest key the name's key begins with, at most one per length.
  for (size_t len = exact.size(); len >= 8; --len) {
    // Asks for the same length and single owner as prefix_keys, but through a direct lookup. The
    // first round repeats the full key, which has already failed the owner test or is absent.
    auto it = name_pos.find(exact.substr(0, len));
    if (it != name_pos.end() && names[it->second].second.size() == 1)
      return {*names[it->second].second.begin(), "name-prefix"};
  }
  return {std::nullopt, ""};
}

// The flag returned with the ticker means that the choice should be checked. It is clear only when
// the tickers leave no real choice or a separated class letter decides it.
std::pair<std::optional<std::string>, bool> TickerIndex::ticker_for(const std::string& cik,
                                                                    const std::string& title) const {
  auto it = tickers.find(cik);
  std::vector<std::string> all = it == tickers.end() ? std::vector<std::string>() : it->second, common;
  for (const std::string& t : all)
    if (!noncommon(t)) common.push_back(t);
  // A company listed only with preferred shares, warrants or the like still gets one of those
  // tickers instead of nothing.
  if (common.empty()) common = all;
  if (common.empty()) return {std::nullopt, true};
  // True when every other ticker extends the first: "ABC" with "ABC-B" gives "ABC" without a flag,
  // while "ABC-B" with "ABC-A" needs the class letter.
  bool prefixed = true;
  for (size_t i = 1; i < common.size(); ++i)
    if (common[i].compare(0, common[0].size(), common[0]) != 0) prefixed = false;
  if (common.size() == 1 || prefixed) return {norm_ticker(common[0]), false};
  if (std::optional<std::string> l = class_letter(title)) {
    for (const std::string& t : common) {
      std::string u = vove::upper(t);
      for (const char* sep : {"-", ".", "/"}) {
        std::string tail = sep + *l;
        if (u.size() >= tail.size() && u.compare(u.size() - tail.size(), tail.size(), tail) == 0)
          return {norm_ticker(t), false};
      }
    }
    // Second choice: the letter is glued to the ticker, so for class A "ABCDA" is picked over
    // "ABCDK". Any ticker may end in that letter by chance, hence the minimum length and the
    // raised flag.
    for (const std::string& t : common) {
      std::string u = vove::upper(t);
      if (vove::cplen(t) >= 4 && u.size() >= l->size() && u.compare(u.size() - l->size(), l->size(), *l) == 0)
        return {norm_ticker(t), true};
    }
  }
  return {norm_ticker(common[0]), true};
}

// Prefers the SEC title and falls back to the issuer text: "BANK OF AMERICA CORP /DE/" becomes
// "Bank of America".
std::string pretty_name(const std::string& issuer, const std::optional<std::string>& sec_title) {
  std::string s = sec_title && !sec_title->empty() ? *sec_title : issuer;
  // Goes first, since the company suffixes below are matched only at the very end of the text.
  s = vove::re::compile(SUFFIX_STATE, CS).sub("", s, 1);
  s = vove::re::compile(
          R"(,?\s+(Inc\.?|Incorporated|Corp\.?|Corporation|Co\.?|Company|Ltd\.?|Limited|plc|PLC|LLC|L\.P\.|N\.V\.|S\.A\.)$)",
          CS | vove::re::IGNORECASE)
          .sub("", vove::strip(s), 1);
  // Removes a second suffix left by the first pass, in capitals only: "FOO CO INC" is reduced to
  // "FOO", but "Foo Co Inc" stops at "Foo Co".
  s = vove::re::compile(R"(,?\s+(INC|CORP|CO|LTD|PLC)$)", CS).sub("", vove::strip(s), 1);
  // Names with any lower-case letter keep their own capitals; only names wholly in capitals are
  // recased.
  if (py_isupper(s)) {
    static constexpr std::array<std::string_view, 5> SMALL{"OF", "AND", "THE", "FOR", "IN"};
    std::vector<std::string> words = vove::split_ws(vove::lower(s));
    for (size_t i = 0; i < words.size(); ++i) {
      std::string up = vove::upper(words[i]);
      if (i == 0 || std::find(SMALL.begin(), SMALL.end(), std::string_view(up)) == SMALL.end())
        words[i] = capitalize(words[i]);
    }
    s = vove::join(words, " ");
  }
  return vove::strip(s);
}

// A given file replaces the download altogether. The caller owns the index, and resolve_tickers
// only borrows it.
std::unique_ptr<TickerIndex> ticker_index(Fetcher& fetcher, const std::string& tickers_file) {
  Val data = !tickers_file.empty() ? loads_bytes(vove::read_text(tickers_file, false, true))
                                   : fetcher.get_json(tickers_url(), true);
  return std::make_unique<TickerIndex>(load_company_tickers(data));
}

// Files are read in the given order and a later one overwrites an earlier one for the same CUSIP.
// Paths that are empty or not files are skipped without an error.
std::map<std::string, std::string> load_overrides(const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  const vove::re::Regex& cusip = vove::re::compile("[0-9A-Z]{9}", CS);
  for (const std::string& path : paths) {
    if (path.empty() || !vove::is_file(path)) continue;
    Val data = loads_bytes(vove::read_text(path));
    if (!data.is_dict()) continue;
    // The map may sit under "cusips" or be the whole document. Keys that do not fit the CUSIP
    // pattern, such as "_comment", are passed over below.
    Val entries = data.d->has("cusips") ? data.d->at("cusips") : data;
    if (!entries.is_dict()) continue;
    for (const auto& [k, v] : entries.d->items) {
      std::string key = vove::upper(k);
      if (!cusip.match_at(vove::ucase_detail::u32(key), 0, false, true).matched) continue;
      // A null or empty value is stored as an empty ticker, not skipped, so it still counts as an
      // override and stops the other sources from being used.
      out[key] = norm_ticker(vove::truthy(v) ? vove::pystr(v) : "");
    }
  }
  return out;
}

// Fills the ticker fields and the name of each row in place; rows must be dictionaries. The user's
// override beats OpenFIGI, which beats the name match. A null index simply leaves out the name
// match.
void resolve_tickers(std::vector<Val>& positions, const TickerIndex* index,
                     const std::map<std::string, std::string>& overrides,
                     const std::map<std::string, std::string>& figi) {
  auto text = [](const Val& row, const char* key) {
    Val v = vove::get(row, key);
    return v.is_str() ? v.s : std::string();
  };
  for (Val& row : positions) {
    std::string cusip = text(row, "cusip");
    std::optional<std::string> cik, title;
    std::string method;
    if (index) {
      // Done even when an override or OpenFIGI will supply the ticker, because the CIK and the SEC
      // title are still wanted for the row.
      auto hit = index->match_cik(text(row, "issuer"));
      cik = hit.first;
      method = hit.second;
      if (cik) {
        // Cannot miss: the constructor stores a company's title before it adds any of its name
        // keys.
        title = index->titles.at(*cik);
        row.d->set("issuer_cik", *cik);
      }
    }
    auto record = [&](const std::optional<std::string>& ticker, const std::string& source, bool check) {
      row.d->set("ticker", ticker ? Val(*ticker) : Val());
      row.d->set("ticker_source", source);
      row.d->set("ticker_check", check);
    };
    if (auto o = overrides.find(cusip); o != overrides.end()) {
      record(o->second, "override", false);
    } else if (auto f = figi.find(cusip); f != figi.end()) {
      record(f->second, "openfigi", false);
    } else if (cik) {
      auto [ticker, unsure] = index->ticker_for(*cik, text(row, "title"));
      record(ticker, method, unsure || method == "name-prefix");
    } else {
      record(std::nullopt, "none", true);
    }
    row.d->set("name", pretty_name(text(row, "issuer"), title));
  }
}

// Without a key 25 distinct CUSIPs go out as batches of 10, 10 and 5, with a pause before the
// second and third. With a key a batch holds 100.
std::map<std::string, std::string> figi_lookup(Fetcher& fetcher, const std::vector<std::string>& cusips,
                                               const std::string& api_key, double pause) {
  size_t batch = api_key.empty() ? 10 : 100;
  std::vector<std::string> extra;
  if (!api_key.empty()) extra.push_back("X-OPENFIGI-APIKEY: " + api_key);
  // Repeats would use up places in a batch. First-seen order is kept.
  std::vector<std::string> distinct;
  for (const std::string& c : cusips)
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
  std::map<std::string, std::string> out;
  for (size_t start = 0; start < distinct.size(); start += batch) {
    std::vector<std::string> part(distinct.begin() + start, distinct.begin() + std::min(distinct.size(), start + batch));
    Val body = Val::list();
    // The body must list the CUSIPs in the order of part, since parse_figi pairs answers by
    // position.
    for (const std::string& c : part)
      body.l->push_back(vove::obj({{"idType", "ID_CUSIP"}, {"idValue", c}, {"exchCode", "US"}}));
    if (start > 0 && pause > 0 && fetcher.offline_dir.empty())
      std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    for (const auto& [c, t] : parse_figi(part, fetcher.post_json(figi_url(), body, extra))) out[c] = t;
  }
  return out;
}

}  // namespace vevazizov::trader_rovodaz
