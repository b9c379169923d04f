// The metrics file the screener reads: one row of headline figures per
// company, merged by ticker into what the file already holds.
#include <sys/stat.h>

#include <algorithm>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// The ticker as the screener reads it, so that an old "aapl" row is the row
// a new AAPL replaces; empty when the row names none.
std::string merge_key(const Val& row) {
  if (!row.is_dict()) return {};
  const Val t = row.d->at("ticker");
  if (!vove::truthy(t)) return {};
  return vove::upper(vove::strip(vove::pystr(t)));
}

}  // namespace

Val metrics_row(const std::string& ticker, const Val& record) {
  const Val rows = vove::get(record, "rows");
  const Val L = (rows.is_list() && rows.l && !rows.l->empty()) ? rows.l->front() : Val::dict();
  const Val T = vove::get(record, "ttm");
  return vove::obj({{"ticker", Val(ticker)},
                    {"name", vove::get(record, "entity")},
                    {"cik", vove::get(record, "cik")},
                    {"period_end", vove::get(L, "end")},
                    {"revenue_ttm", vove::get(T, "revenue")},
                    {"net_income_ttm", vove::get(T, "net_income")},
                    {"eps_ttm", vove::get(T, "eps_diluted")},
                    {"revenue_growth_yoy", vove::get(L, "revenue_yoy")},
                    {"eps_growth_yoy", vove::get(L, "eps_yoy")},
                    {"net_income_growth_yoy", vove::get(L, "net_income_yoy")},
                    {"gross_margin", vove::get(L, "gross_margin")},
                    {"operating_margin", vove::get(L, "operating_margin")},
                    {"net_margin", vove::get(L, "net_margin")},
                    {"source", Val("SEC XBRL company facts")}});
}

std::size_t merge_metrics(const std::string& path, const std::vector<Val>& rows) {
  // Rows in file order; each keyed one keeps the place where its ticker first
  // appeared. Rows without a ticker are kept as they are, never collapsed.
  std::vector<std::pair<std::string, Val>> merged;
  std::unordered_map<std::string, std::size_t> where;
  auto put = [&](const Val& row) {
    const std::string key = merge_key(row);
    if (key.empty()) {
      merged.emplace_back("None", row);
      return;
    }
    auto [it, added] = where.emplace(key, merged.size());
    if (added) {
      merged.emplace_back(key, row);
    } else {
      merged[it->second].second = row;
    }
  };
  // Held from the read of the other companies' rows to the write, so that
  // parallel runs keep each other's.
  const vove::LockFile lock = vove::lock_for_update_or_exit(path, true, "facts: ", 2);
  struct stat st {};
  if (::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const Val old = vove::loads(vove::read_text(path, false, false));
    for (const Val& row : vove::iter(vove::dget(old, "companies", Val::list()))) put(row);
  }
  for (const Val& row : rows) put(row);
  const std::size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos) {
    const std::string folder = sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
    if (!folder.empty()) vove::makedirs(folder);
  }
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Val> list;
  list.reserve(merged.size());
  for (auto& kv : merged) list.push_back(std::move(kv.second));
  const Val doc = vove::obj({{"as_of", Val(vove::today_iso())}, {"companies", Val::list(std::move(list))}});
  vove::DumpOpts opts;
  opts.indent = 2;
  // Written whole and renamed over the old file: a crash mid-write must not
  // leave a truncated file that the next merge and the screener refuse.
  vove::write_replace(path, vove::dumps(doc, opts) + "\n");
  return merged.size();
}

}  // namespace vevazizov::trader_analyst
