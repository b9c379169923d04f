// Where to read a company's latest reports: the newest periodic report and the
// newest 8-K with item 2.02, with their archive links and the press release.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// Scans a company's recent filings once and builds links for one periodic report and one earnings
// 8-K. latest_filings reads the filings as parallel columns, where index i in each list belongs to
// the same filing, and at_i does the checked access. It takes the first match of each kind without
// sorting, so "latest" rests on the input listing the newest filings first. For the 8-K it may
// fetch the folder's index and let exhibit_name choose the press release.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Ordered from the most to the least specific. "ex99-1.htm" matches the first pattern;
// "ex9910.htm" fails it, because a digit follows the 1, and is caught by the second.
constexpr const char* EXHIBIT_PATTERNS[] = {
    R"(ex(?:hibit)?[-_]?99[-_.]?0?1(?!\d))",
    R"(ex(?:hibit)?[-_]?99)",
    R"(earnings|release|press)",
    R"(ex(?:hibit)?[-_]?\d)",
};

}  // namespace

// A key that holds no list raises KeyError and a column shorter than the form list raises
// IndexError, so misaligned columns are not read as blanks.
Val at_i(const Val& d, const std::string& key, std::size_t i) {
  const Val v = vove::get(d, key);
  if (v.is_list()) {
    if (v.l && i < v.l->size()) return (*v.l)[i];
    throw vove::PyErr("IndexError", "list index out of range");
  }
  throw vove::PyErr("KeyError", vove::str_repr(key));
}

std::optional<std::string> exhibit_name(const std::vector<std::string>& names,
                                        const std::optional<std::string>& primary) {
  std::vector<std::string> cands;
  for (const std::string& name : names) {
    const std::string low = vove::lower(name);
    if (!ends_with(low, ".htm") && !ends_with(low, ".html") && !ends_with(low, ".txt") && !ends_with(low, ".pdf"))
      continue;
    // The primary document is the 8-K itself, not the release attached to it.
    if (primary && name == *primary) continue;
    if (vove::re::match(R"((R\d+\.htm|\d{10}-\d{2}-\d{6}))", name, vove::re::ASCII).matched) continue;
    cands.push_back(name);
  }
  // Each pattern is tried on every candidate before the next, so a weaker match wins only when no
  // stronger one exists. Within a pattern the smallest name in text order wins, whatever the order
  // of the listing.
  for (const char* pattern : EXHIBIT_PATTERNS) {
    std::optional<std::string> best;
    for (const std::string& c : cands) {
      if (!vove::re::search(pattern, c, vove::re::IGNORECASE | vove::re::ASCII).matched) continue;
      if (!best || c < *best) best = c;
    }
    if (best) return best;
  }
  return std::nullopt;
}

Val latest_filings(const Val& submissions, const std::string& cik, Fetcher* fetcher) {
  const Val recent = vove::dget(vove::dget(submissions, "filings", Val::dict()), "recent", Val::dict());
  Val result = vove::obj({{"report", Val()}, {"earnings_8k", Val()}});
  // The number drops the leading zeros for the archive path: CIK "0000012345" with accession
  // 0000012345-24-000006 gives the folder 12345/000001234524000006/.
  const std::int64_t number = vove::to_int(Val(cik));
  const std::vector<Val> forms = vove::iter(vove::dget(recent, "form", Val::list()));
  const bool has_items = recent.is_dict() && recent.d->has("items");
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string form = vove::pystr(forms[i]);
    const std::string accession = vove::pystr(at_i(recent, "accessionNumber", i));
    const std::string folder = std::string(sec_site) + "/Archives/edgar/data/" + std::to_string(number) + "/" +
                               vove::replace_all(accession, "-", "") + "/";
    // The form must match exactly, so an amendment such as "10-Q/A" is passed over here, although
    // periodic_form accepts it for the figures.
    if (result.d->at("report").is_none() &&
        (form == "10-Q" || form == "10-K" || form == "20-F" || form == "40-F")) {
      result.d->set("report", vove::obj({{"form", Val(form)},
                                         {"filed", at_i(recent, "filingDate", i)},
                                         {"period", at_i(recent, "reportDate", i)},
                                         {"accession", Val(accession)},
                                         {"url", Val(folder + vove::pystr(at_i(recent, "primaryDocument", i)))}}));
    }
    if (result.d->at("earnings_8k").is_none() && form == "8-K") {
      // Without an items column, or with a null entry in it, the text is empty and the 8-K is not
      // taken as an earnings release.
      const std::string items = has_items ? vove::pystr(vove::orv(at_i(recent, "items", i), Val(""))) : "";
      if (items.find("2.02") != std::string::npos) {
        const std::string primary = vove::pystr(at_i(recent, "primaryDocument", i));
        Val k8 = vove::obj({{"form", Val(form)},
                            {"filed", at_i(recent, "filingDate", i)},
                            {"accession", Val(accession)},
                            {"url", Val(folder + primary)},
                            {"exhibit", Val()},
                            {"index", Val(folder + accession + "-index.htm")}});
        // With no fetcher the entry keeps a null exhibit and still has its document and index
        // links.
        if (fetcher) {
          try {
            const Val index = fetcher->json(folder + "index.json", vove::replace_all(accession, "-", "") + "/index.json");
            const Val listing = vove::dget(vove::dget(index, "directory", Val::dict()), "item", Val::list());
            std::vector<std::string> names;
            for (const Val& it : vove::iter(listing)) names.push_back(vove::pystr(vove::get(it, "name")));
            if (auto name = exhibit_name(names, primary)) k8.d->set("exhibit", Val(folder + *name));
          } catch (const FactsError&) {
            // No index: the 8-K is still listed, with its index page as the link.
          }
        }
        result.d->set("earnings_8k", k8);
      }
    }
    // Stops once both are found; otherwise the scan runs to the end and the missing one stays
    // null.
    if (!result.d->at("report").is_none() && !result.d->at("earnings_8k").is_none()) break;
  }
  return result;
}

}  // namespace vevazizov::trader_analyst
