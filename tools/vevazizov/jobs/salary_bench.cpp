// The offer tool's cited benchmarks: bench files and where a base sits among
// them, and the BLS wage benchmark (series identifiers, the one request, the
// answer read into a bench record).
#include <sys/stat.h>

#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_salary.h"

namespace vevazizov::roduvi_salary {

using vove::Val;

// The request goes to this address as it stands, and bls_benchmark appends the median's series
// identifier to it to build a record's url. The closing slash is needed for that second use.
const char* const BLS_URL = "https://api.bls.gov/publicAPI/v2/timeseries/data/";

namespace {

constexpr const char* BLS_UA = "roduvi-jobhunt-pack/1.0 (+https://zolva.app/contact)";
// PCTS and PCT_NAMES share one index, and position() compares indexes as if they were percentiles,
// so both lists must stay in rising order. Index 2 is the median, which takes no "percentile"
// after its name.
constexpr const char* PCTS[] = {"p10", "p25", "p50", "p75", "p90"};
constexpr const char* PCT_NAMES[] = {"10th", "25th", "median", "75th", "90th"};

// One row of a fixed table: a is the key that lookup() compares, b is the text it returns.
struct Pair {
  const char* a;
  const char* b;
};
// The two digits close a series identifier. The row order carries through series_ids() to the
// order of names in a record's "missing" list.
constexpr Pair DATATYPES[] = {{"mean", "04"}, {"p10", "11"}, {"p25", "12"}, {"p50", "13"}, {"p75", "14"}, {"p90", "15"}};
constexpr Pair SOC_NAMES[] = {
    {"15-1252", "Software Developers"},
    {"15-1253", "Software Quality Assurance Analysts and Testers"},
    {"15-2051", "Data Scientists"},
    {"15-1211", "Computer Systems Analysts"},
    {"15-1212", "Information Security Analysts"},
    {"15-1244", "Network and Computer Systems Administrators"},
    {"11-3021", "Computer and Information Systems Managers"},
};
constexpr Pair AREA_NAMES[] = {{"N0000000", "United States (national)"},
                               {"M0041940", "San Jose-Sunnyvale-Santa Clara, CA"}};
// The codes have gaps (no 03 or 07, for instance), so they must be looked up and can't be worked
// out from a row's position. The count of 52 below is the 50 states plus DC and PR, and it stops
// the build if a row is lost or added.
constexpr Pair STATE_FIPS[] = {
    {"AL", "01"}, {"AK", "02"}, {"AZ", "04"}, {"AR", "05"}, {"CA", "06"}, {"CO", "08"}, {"CT", "09"}, {"DE", "10"},
    {"DC", "11"}, {"FL", "12"}, {"GA", "13"}, {"HI", "15"}, {"ID", "16"}, {"IL", "17"}, {"IN", "18"}, {"IA", "19"},
    {"KS", "20"}, {"KY", "21"}, {"LA", "22"}, {"ME", "23"}, {"MD", "24"}, {"MA", "25"}, {"MI", "26"}, {"MN", "27"},
    {"MS", "28"}, {"MO", "29"}, {"MT", "30"}, {"NE", "31"}, {"NV", "32"}, {"NH", "33"}, {"NJ", "34"}, {"NM", "35"},
    {"NY", "36"}, {"NC", "37"}, {"ND", "38"}, {"OH", "39"}, {"OK", "40"}, {"OR", "41"}, {"PA", "42"}, {"RI", "44"},
    {"SC", "45"}, {"SD", "46"}, {"TN", "47"}, {"TX", "48"}, {"UT", "49"}, {"VT", "50"}, {"VA", "51"}, {"WA", "53"},
    {"WV", "54"}, {"WI", "55"}, {"WY", "56"}, {"PR", "72"},
};
static_assert(sizeof(STATE_FIPS) / sizeof(STATE_FIPS[0]) == 52);

// Exact, case-sensitive scan. The caller brings the key into the table's form first (area_code
// upper-cases a state) and must handle the null returned for an unknown key.
template <std::size_t N>
const char* lookup(const Pair (&table)[N], const std::string& key) {
  for (const Pair& p : table)
    if (key == p.a) return p.b;
  return nullptr;
}

// Tests presence only: a key that holds None counts as absent, and the type of the value is not
// checked here.
bool has_num(const Val& b, const char* k) {
  return b.is_dict() && b.d->has(k) && !b.d->at(k).is_none();
}

bool digits_of(const std::string& s, std::uint64_t n) { return !s.empty() && vove::isdigit_str(s) && vove::cplen(s) == n; }

}  // namespace

// ---- bench files ----

std::vector<Val> load_bench(const Val& paths) {
  // Works in two passes: the first collects the records of every file in path order, the second
  // checks them. A file with a badly shaped "benchmarks" is therefore reported before a record
  // that lacks its source. Records that share a label are all kept.
  std::vector<Val> recs;
  for (const Val& p : vove::iter(paths)) {
    const Val data = read_json(p);
    const Val b = pget(data, "benchmarks", Val::list());
    if (b.is_list()) {
      for (const Val& r : *b.l) recs.push_back(r);
    } else if ((b.is_dict() || b.is_str())) {
      // An empty object or string adds no records. A non-empty one would yield strings instead of
      // records, hence the error about a str without 'get'.
      if (vove::truthy(b)) throw vove::PyErr("AttributeError", "'str' object has no attribute 'get'");
    } else {
      throw vove::PyErr("TypeError", "'" + tname(b) + "' object is not iterable");
    }
  }
  for (const Val& r : recs) {
    const Val label = pget(r, "label", Val());
    if (!vove::truthy(pget(r, "source", Val())))
      throw OfferError("benchmark " + vove::repr(label) +
                       " has no source: every number needs one (never invent a market number)");
    const Val kind = pget(r, "kind", Val());
    // The URL is asked for only when the kind is known, so a record with a wrong kind and no URL
    // gets the message about the kind.
    const bool known = kind.is_str() && (kind.s == "base" || kind.s == "total" || kind.s == "posting_range");
    if (known && !vove::truthy(pget(r, "url", Val())))
      throw OfferError("benchmark " + vove::repr(label) + " needs the URL it came from");
    if (!known) throw OfferError("benchmark kind must be one of base, total, posting_range, got " + vove::repr(kind));
  }
  return recs;
}

// Puts the base in words against one record. A posting_range is measured between its ends; other
// kinds are measured against whichever percentiles the record has. With a range of 100000 to
// 150000, a base of 120000 gives 20000 * 100 / 50000, so 40% of the way up.
std::string position(double base, const Val& b) {
  const Val kind = item(b, "kind");
  if (kind.is_str() && kind.s == "posting_range") {
    if (!has_num(b, "min") || !has_num(b, "max")) return "range incomplete";
    const double lo = num(b.d->at("min"), Val(0)), hi = num(b.d->at("max"), Val(0));
    if (base < lo) return "below the posted range";
    if (base > hi) return "above the posted range";
    // When both ends are equal, a base that got past the two tests above equals them too. Dividing
    // by 1 then gives 0% instead of dividing by zero.
    const double d = hi == lo ? 1.0 : hi - lo;
    return std::to_string(py_round((base - lo) * 100 / d)) + "% of the way up the posted range";
  }
  // Both lists hold indexes into PCTS, in rising order: given has the percentiles present, below
  // those at or under the base. With p25 90000, p50 120000, p90 200000 and a base of 130000, given
  // is 1, 2, 4 and below is 1, 2. So last is 2, next is 4, and the text reads "between the median
  // and the 90th percentile".
  std::vector<int> given, below;
  for (int i = 0; i < 5; ++i)
    if (has_num(b, PCTS[i])) {
      given.push_back(i);
      if (num(b.d->at(PCTS[i]), Val(0)) <= base) below.push_back(i);
    }
  if (given.empty()) return "no percentiles";
  // The 10th percentile may be named only if the record has it; otherwise the lowest one given
  // could be the 25th or higher.
  if (below.empty()) return given[0] == 0 ? "below the 10th percentile" : "below the lowest percentile given";
  const int last = below.back();
  if (last == 4) return "above the 90th percentile";
  int next = -1;
  for (int g : given)
    if (g > last) {
      next = g;
      break;
    }
  if (next < 0) throw vove::PyErr("IndexError", "list index out of range");
  return std::string("between the ") + PCT_NAMES[last] + " and the " + PCT_NAMES[next] + (next == 2 ? "" : " percentile");
}

std::string render_bench(const Val& offer, const std::vector<Val>& benchmarks) {
  // The offer's currency formats the bench figures as well. Nothing is converted here, so the
  // records must be in that same currency.
  const Val cur = pget(offer, "currency", Val("USD"));
  const double base = vove::to_float(item(offer, "base"));
  const std::string company = vove::pystr(pget(offer, "company", Val("Offer")));
  std::vector<std::string> lines = {company + " base " + money_d(base, cur) + " against cited benchmarks:"};
  if (benchmarks.empty())
    lines.push_back(
        "  none given. Run: offer.py bls --soc 15-1252 --area msa:41940 --out bench.json, or add a posted range with "
        "its URL.");
  for (const Val& b : benchmarks) {
    lines.push_back("  " + vove::pystr(pget(b, "label", Val())));
    std::vector<std::string> nums;
    // This fixed key order sets the printed order, whatever the order in the record. Keys that are
    // absent or None are left out.
    for (const char* k : {"p10", "p25", "p50", "p75", "p90", "mean", "min", "max"})
      if (has_num(b, k)) nums.push_back(std::string(k) + " " + money(b.d->at(k), cur));
    lines.push_back("    " + vove::join(nums, ", "));
    lines.push_back("    your base is " + position(base, b));
    lines.push_back("    source: " + vove::pystr(pget(b, "source", Val())) + " (" + vove::pystr(pget(b, "url", Val())) +
                    ")");
  }
  return vove::join(lines, "\n");
}

// ---- BLS ----

bool isalpha_str(const std::string& text) {
  // Each code point must be in a Unicode letter category; empty text is not alphabetic.
  // bls_benchmark uses this to tell a state's letters from its FIPS digits.
  if (text.empty()) return false;
  for (std::uint32_t cp : vove::ucase_detail::u32(text))
    if (vove::uni::category(cp)[0] != 'L') return false;
  return true;
}

std::string area_code(const Val& area) {
  // An empty or absent area means national. Each form returned below is 8 characters long, the
  // width series_ids() needs: state:ca and state:06 both give S0600000, msa:41940 gives M0041940.
  const std::string s = vove::strip(vove::truthy(area) ? vove::pystr(area) : "national");
  const std::string low = vove::lower(s);
  if (low == "n" || low == "us" || low == "usa" || low == "national") return "N0000000";
  const std::size_t colon = s.find(':');
  if (colon != std::string::npos) {
    // Only blanks around the whole text were stripped, so "msa: 41940" is refused because of the
    // blank after the colon. The word before the colon may be in upper or lower case.
    const std::string kind = vove::lower(s.substr(0, colon)), code = s.substr(colon + 1);
    if (kind == "state") {
      const char* fips = lookup(STATE_FIPS, vove::upper(code));
      if (fips) return std::string("S") + fips + "00000";
      if (digits_of(code, 2)) return "S" + code + "00000";
      throw OfferError("state: needs a 2-letter state or a 2-digit FIPS code");
    }
    if (kind == "msa") {
      if (digits_of(code, 5)) return "M00" + code;
      throw OfferError("msa: needs the 5-digit metro code (CBSA), e.g. msa:41940");
    }
  }
  throw OfferError("--area must be national, state:XX or msa:NNNNN");
}

std::vector<std::pair<std::string, std::string>> series_ids(const std::string& soc, const Val& area) {
  // Hyphens are dropped, so 15-1252 and 151252 give the same identifiers. The national median for
  // it is OEU + N0000000 + 000000 + 151252 + 13, which is OEUN000000000000015125213.
  const std::string digits = vove::replace_all(soc, "-", "");
  if (!digits_of(digits, 6)) throw OfferError("--soc must look like 15-1252");
  const std::string code = area_code(area);
  std::vector<std::pair<std::string, std::string>> out;
  for (const Pair& d : DATATYPES) out.emplace_back(d.a, "OEU" + code + "000000" + digits + d.b);
  return out;
}

std::string http_reason(std::int64_t status) {
  static constexpr std::pair<int, const char*> REASONS[] = {
      {400, "Bad Request"},          {401, "Unauthorized"},         {403, "Forbidden"},
      {404, "Not Found"},            {405, "Method Not Allowed"},   {408, "Request Timeout"},
      {429, "Too Many Requests"},    {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"},  {504, "Gateway Timeout"},
  };
  for (const auto& r : REASONS)
    if (r.first == status) return r.second;
  // An unlisted status gives an empty reason, and the error text then ends after the colon.
  return "";
}

// Asks for all the series in one request, with the same start and end year. It returns the parsed
// answer without looking at the status inside it; bls_benchmark does that, as a refusal can arrive
// in a normal HTTP response.
Val fetch_bls(const std::vector<std::pair<std::string, std::string>>& ids, std::int64_t year,
              const std::optional<std::string>& key) {
  std::vector<Val> sids;
  for (const auto& p : ids) sids.emplace_back(p.second);
  Val body = vove::obj({{"seriesid", Val::list(sids)},
                        {"startyear", Val(std::to_string(year))},
                        {"endyear", Val(std::to_string(year))}});
  if (key && !key->empty()) body.d->set("registrationkey", Val(*key));
  const std::string text = vove::dumps(body);
  HttpResp r;
  // net_off receives r by reference. When it returns true no request goes out, and what r then
  // holds passes through the same checks as a real response.
  if (!net_off(r)) {
    if (http_hook()) {
      r = http_hook()(BLS_URL, {"Content-Type: application/json", std::string("User-Agent: ") + BLS_UA}, 30, &text);
    } else {
      r.status = 0;
      r.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
    }
  }
  // HTTP errors are tested first, so a 404 is reported as such even if r.error is set too. After
  // that, a status of 0 or a set error counts as a failed connection.
  if (r.status >= 400) throw NetError("HTTP Error " + std::to_string(r.status) + ": " + http_reason(r.status));
  if (r.status == 0 || !r.error.empty())
    throw NetError("<urlopen error " + (r.error.empty() ? std::string("no response") : r.error) + ">");
  return vove::loads(r.body);
}

// Matches the answer against the identifiers rebuilt from soc and area, so these must be the
// values the request was made with. Some wages may be missing, but at least one must be found.
Val bls_benchmark(const Val& data, const std::string& soc, const Val& area, std::int64_t year, const Val& occupation,
                  const Val& area_name) {
  const Val status = pget(data, "status", Val());
  if (!(status.is_str() && status.s == "REQUEST_SUCCEEDED")) {
    const Val msgs = vove::orv(pget(data, "message", Val()), Val::list());
    std::vector<std::string> texts;
    std::size_t i = 0;
    for (const Val& m : vove::iter(msgs)) {
      if (!m.is_str())
        throw vove::PyErr("TypeError", "sequence item " + std::to_string(i) + ": expected str instance, " + tname(m) +
                                           " found");
      texts.push_back(m.s);
      ++i;
    }
    throw OfferError("BLS answered " + vove::pystr(status) + ": " + vove::join(texts, "; "));
  }
  const auto ids = series_ids(soc, area);
  const Val results = vove::orv(pget(data, "Results", Val()), Val::dict());
  // Behaves like a map that keeps insertion order: a repeated identifier replaces the earlier
  // series in its place. The kinds are compared too, so that a number and a string with the same
  // text stay apart.
  std::vector<std::pair<Val, Val>> index;
  for (const Val& s : vove::iter(pget(results, "series", Val::list()))) {
    const Val id = pget(s, "seriesID", Val());
    bool replaced = false;
    for (auto& kv : index)
      if (kv.first.kind == id.kind && vove::pystr(kv.first) == vove::pystr(id)) kv.second = s, replaced = true;
    if (!replaced) index.emplace_back(id, s);
  }
  const std::string Y = std::to_string(year);
  std::vector<std::pair<std::string, double>> found;
  std::vector<std::string> missing;
  std::string year_text = Y;
  for (const auto& [name, id] : ids) {
    Val series;
    for (const auto& kv : index)
      if (kv.first.is_str() && kv.first.s == id) series = kv.second;
    bool ok = false;
    if (vove::truthy(series)) {
      for (const Val& row : vove::iter(pget(series, "data", Val::list()))) {
        // Only the first row of the wanted year counts, because the break below runs whether or
        // not its value parses. "133,080" becomes 133080; a value such as "-" leaves the name to
        // be listed as missing.
        if (vove::pystr(pget(row, "year", Val())) != Y) continue;
        const std::string v = vove::replace_all(vove::pystr(pget(row, "value", Val(""))), ",", "");
        const auto f = vove::parse_float(v);
        if (f) {
          found.emplace_back(name, *f);
          year_text = vove::pystr(pget(row, "year", Val()));
          ok = true;
        }
        break;
      }
    }
    if (!ok) missing.push_back(name);
  }
  if (found.empty())
    throw OfferError("BLS has no " + Y + " OEWS wages for " + soc + " in " + vove::pystr(area) +
                     " (check the codes, or try the year before)");
  const std::string code = area_code(area);
  std::string occ;
  // A given name wins, then the table, then the bare code. The table is keyed with the hyphen, so
  // 151252 ends up as "SOC 151252" although its identifiers are valid.
  if (vove::truthy(occupation)) occ = vove::pystr(occupation);
  else if (const char* t = lookup(SOC_NAMES, soc)) occ = t;
  else occ = "SOC " + soc;
  // A state's name comes from the text the user typed, as the code holds only digits: state:ca
  // gives "the state of CA", state:06 "the state of FIPS 06". For a metro area not in the table,
  // the M00 prefix is cut off, leaving "MSA" and the 5 digits.
  std::string where;
  if (vove::truthy(area_name)) {
    where = vove::pystr(area_name);
  } else if (code[0] == 'S' && area.is_str() && area.s.find(':') != std::string::npos) {
    const std::string x = vove::upper(area.s.substr(area.s.find(':') + 1));
    where = "the state of " + (isalpha_str(x) ? x : "FIPS " + x);
  } else if (const char* n = lookup(AREA_NAMES, code)) {
    where = n;
  } else {
    where = "MSA " + code.substr(3);
  }
  // The record's url points at the median series, even when the median itself had no value. The
  // series list likewise holds the identifiers asked for, including those that ended up in
  // missing.
  std::string p50;
  Val series = Val::dict();
  for (const auto& [name, id] : ids) {
    series.d->set(name, Val(id));
    if (name == "p50") p50 = id;
  }
  Val rec = vove::obj({{"label", Val("BLS OEWS May " + year_text + ", " + occ + " (SOC " + soc + "), " + where)},
                       {"kind", Val("base")},
                       {"source", Val("U.S. Bureau of Labor Statistics, Occupational Employment and Wage Statistics "
                                      "(OEWS), May " + year_text + " estimates, BLS Public Data API")},
                       {"url", Val(std::string(BLS_URL) + p50)},
                       {"as_of", Val("May " + year_text)},
                       {"series", series},
                       {"occupation", Val(occ)},
                       {"area", Val(where)},
                       {"cite", Val("BLS wage data (OEWS, May " + year_text + ")")},
                       {"note", Val("Annual wages for every employer and experience level in this occupation and "
                                    "area. They leave out stock grants and non-production bonuses: compare with base "
                                    "salary only.")}});
  // Writes the wages under the keys that position() and counter() read. A wage that wasn't found
  // gets no key at all, which those readers take as absent.
  for (const char* k : {"p10", "p25", "p50", "p75", "p90", "mean"})
    for (const auto& f : found)
      if (f.first == k) rec.d->set(k, Val(f.second));
  if (!missing.empty()) rec.d->set("missing", vove::strlist(missing));
  return rec;
}

void add_to_bench(const std::string& path, const Val& record) {
  // Held from the read to the write, so that parallel runs keep every record.
  const vove::LockFile lock = vove::lock_for_update<OfferError>(path, true);
  // If the target doesn't exist yet, start from an empty list.
  struct stat st;
  const Val data = ::stat(vove::locked_target(path).c_str(), &st) == 0 ? read_json(Val(path))
                                                  : vove::obj({{"benchmarks", Val::list()}});
  const std::string label = vove::pystr(item(record, "label"));
  // A record with the same label is replaced: the old one is dropped and the new one goes to the
  // end. Running the same query twice thus leaves one entry. Entries whose label is not a string
  // are kept.
  std::vector<Val> kept;
  for (const Val& v : vove::iter(pget(data, "benchmarks", Val::list()))) {
    const Val l = pget(v, "label", Val());
    if (l.is_str() && l.s == label) continue;
    kept.push_back(v);
  }
  kept.push_back(record);
  // Only this key is set, so other keys at the top of the file survive the rewrite.
  data.d->set("benchmarks", Val::list(kept));
  write_json(path, data);
}

}  // namespace vevazizov::roduvi_salary
