// What the SEC's submissions file says about a filer: identity, headquarters,
// fiscal year end, the latest annual, quarterly and proxy filings, and the
// 8-K events of a recent window described in plain words.
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_research {

using vove::Val;

// Condenses a filer's submissions JSON into one summary record. fetch_sec settles and checks the
// filer number, downloads the file and passes the parsed data to sec_summary. That turns the
// column lists into rows, fills the identity fields, then walks the rows once, keeping the first
// filing of each main kind and collecting 8-K events. item_numbers extracts the codes from an
// event's text and items_8k supplies their wording. Missing optional blocks become empty values,
// while data of the wrong shape throws.
constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

const std::vector<std::pair<std::string, std::string>>& items_8k() {
  // Built on the first call and never destroyed, so the reference stays valid until the process
  // ends.
  static const auto& table = *new std::vector<std::pair<std::string, std::string>>{
      {"1.01", "material agreement"},
      {"1.02", "agreement ended"},
      {"1.03", "bankruptcy"},
      {"1.05", "cybersecurity incident"},
      {"2.01", "acquisition or sale of assets"},
      {"2.02", "earnings results"},
      {"2.03", "new debt"},
      {"2.05", "restructuring costs"},
      {"2.06", "impairment"},
      {"3.01", "delisting notice"},
      {"3.03", "shareholder rights change"},
      {"4.01", "auditor change"},
      {"4.02", "past financials no longer reliable"},
      {"5.01", "change in control"},
      {"5.02", "director or officer change"},
      {"5.03", "bylaws or fiscal year change"},
      {"5.07", "shareholder vote results"},
      {"7.01", "Regulation FD disclosure"},
      {"8.01", "other events"},
  };
  return table;
}

// Collects each run of digits, dot and digits: "Item 2.02, 9.01" gives "2.02" and "9.01".
std::vector<std::string> item_numbers(const std::string& text) {
  const std::vector<std::uint32_t> c = vove::ucase_detail::u32(text);
  auto digit = [](std::uint32_t cp) {
    return (cp >= '0' && cp <= '9') || (cp >= 0x80 && std::string_view(vove::uni::category(cp)) == "Nd");
  };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < c.size()) {
    size_t j = i;
    while (j < c.size() && digit(c[j])) ++j;
    // Digits are required on both sides of the dot, so "12." yields nothing.
    if (j > i && j + 1 < c.size() && c[j] == '.' && digit(c[j + 1])) {
      size_t k = j + 1;
      while (k < c.size() && digit(c[k])) ++k;
      out.push_back(vove::from_u32(std::vector<std::uint32_t>(c.begin() + i, c.begin() + k)));
      // Resuming after the match keeps matches from overlapping: "1.2.3" yields only "1.2".
      i = k;
    } else {
      ++i;
    }
  }
  return out;
}

// The path wants the filer number without leading zeros, which int_of removes, and the accession
// number without dashes: "0000001234" becomes 1234.
std::string filing_url(const std::string& cik, const Val& accession, const Val& document) {
  return std::string(sec_site_base) + "/Archives/edgar/data/" + std::to_string(int_of(cik)) + "/" +
         vove::replace_all(must_str(accession, "replace"), "-", "") + "/" + vove::pystr(document);
}

Val sec_summary(const Val& data, Day today, std::int64_t days) {
  const Val filings = vove::orv(pget(data, "filings", Val()), Val::dict());
  const Val recent = vove::orv(pget(filings, "recent", Val()), Val::dict());
  const std::vector<Val> forms = vove::iter(pget(recent, "form", Val::list()));
  std::vector<Val> rows;
  // The file stores filings as parallel lists, one per field; entry i of every list makes row i.
  // The form list sets the row count: a shorter column throws, and extra entries in a longer one
  // are ignored.
  rows.reserve(forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    Val row = Val::dict();
    // recent is known to be a dict here, since the pget for "form" throws otherwise.
    for (const auto& [key, column] : recent.d->items) {
      if (!column.is_list())
        throw vove::PyErr("TypeError", "'" + type_of(column) + "' object is not subscriptable");
      if (i >= column.l->size()) throw vove::PyErr("IndexError", "list index out of range");
      row.d->set(key, (*column.l)[i]);
    }
    rows.push_back(row);
  }
  const std::string cik = zfill(vove::pystr(pget(data, "cik", Val(""))), 10);
  Val business = vove::orv(pget(data, "addresses", Val()), Val::dict());
  business = vove::orv(pget(business, "business", Val()), Val::dict());
  const Val fye_v = pget(data, "fiscalYearEnd", Val());
  const std::string fye = vove::truthy(fye_v) ? vove::pystr(fye_v) : std::string();
  std::vector<std::string> parts;
  for (const char* key : {"street1", "city", "stateOrCountry"}) {
    const Val v = pget(business, key, Val());
    if (!vove::truthy(v)) continue;
    if (!v.is_str())
      throw vove::PyErr("TypeError", "sequence item " + std::to_string(parts.size()) + ": expected str instance, " +
                                         type_of(v) + " found");
    // Two-letter codes such as "CA" stay as they are; longer text such as "SPRINGFIELD" becomes
    // "Springfield".
    parts.push_back(vove::cplen(v.s) >= 3 ? vove::title(v.s) : v.s);
  }
  Val fiscal;
  // Expects month and day as four digits: "0930" gives m = 9, index (9 - 1 + 12) % 12 = 8, so
  // "September 30". Any other length leaves the field none.
  if (vove::cplen(fye) == 4) {
    const std::int64_t m = int_of(vove::cpslice(fye, 0, 2));
    // Allows the range in which m - 1 is a valid Python list index, negatives included. The modulo
    // then maps it to 0 to 11, so month "00" reads as December.
    if (m < -11 || m > 12) throw vove::PyErr("IndexError", "list index out of range");
    fiscal = Val(std::string(MONTHS[(m - 1 + 12) % 12]) + " " + std::to_string(int_of(vove::cpslice(fye, 2, 4))));
  }
  const Val tickers = pget(data, "tickers", Val());
  const Val exchanges = pget(data, "exchanges", Val());
  Val result = vove::obj({{"name", pget(data, "name", Val())},
                          {"cik", Val(cik)},
                          {"tickers", vove::truthy(tickers) ? tickers : Val::list()},
                          {"exchanges", vove::truthy(exchanges) ? exchanges : Val::list()},
                          {"industry", pget(data, "sicDescription", Val())},
                          {"hq", Val(vove::join(parts, ", "))},
                          {"fiscal_year_end", fiscal},
                          {"edgar", Val(std::string(sec_site_base) + "/cgi-bin/browse-edgar?action=getcompany&CIK=" + cik)},
                          {"annual", Val()},
                          {"quarterly", Val()},
                          {"proxy", Val()},
                          {"events", Val::list()}});
  // Events are pushed through this handle at the end of the loop, and nothing writes the list back
  // into result.
  Val events = result.d->at("events");
  for (const Val& row : rows) {
    // Built before the form is looked at, so a row of any form without these keys throws.
    const std::string url = filing_url(cik, item(row, "accessionNumber"), item(row, "primaryDocument"));
    const Val form = item(row, "form");
    const Val period = pget(row, "reportDate", Val());
    Val rec = vove::obj({{"form", form},
                         {"filed", item(row, "filingDate")},
                         {"period", vove::truthy(period) ? period : Val()},
                         {"url", Val(url)}});
    if (!form.is_str()) continue;
    const std::string& f = form.s;
    // The first row of a kind wins, so "latest" depends on the file listing filings newest first.
    // The match is exact: "10-K/A" does not count as an annual report.
    if ((f == "10-K" || f == "20-F") && !vove::truthy(result.d->at("annual"))) {
      result.d->set("annual", rec);
    } else if (f == "10-Q" && !vove::truthy(result.d->at("quarterly"))) {
      result.d->set("quarterly", rec);
    } else if (f == "DEF 14A" && !vove::truthy(result.d->at("proxy"))) {
      result.d->set("proxy", rec);
    } else if (f == "8-K" || f == "8-K/A") {
      const Day d = parse_day(item(row, "filingDate"));
      if (!d) continue;
      if (!today) none_minus();
      // Only old filings are dropped: with days = 90, one filed 90 days ago stays and one of 91
      // goes. The loop goes on because later rows may still hold the annual, quarterly or proxy
      // filing.
      if (*today - *d > days) continue;
      const Val items = pget(row, "items", Val());
      std::string text;
      // Absent or empty items leave the text empty and the event is still listed; other values
      // that are not strings throw.
      if (items.is_str()) {
        text = items.s;
      } else if (vove::truthy(items)) {
        throw vove::PyErr("TypeError",
                          "expected string or bytes-like object, got '" + type_of(items) + "'");
      }
      std::vector<std::string> codes;
      for (const std::string& c : item_numbers(text))
        if (c != "9.01") codes.push_back(c);
      std::vector<std::string> names;
      for (const std::string& c : codes) {
        // Codes without a table entry keep their number: "2.02,9.99,9.01" gives "earnings results,
        // item 9.99".
        std::string words = "item " + c;
        for (const auto& [num, w] : items_8k())
          if (num == c) {
            words = w;
            break;
          }
        names.push_back(words);
      }
      rec.d->set("items", vove::strlist(codes));
      rec.d->set("about", codes.empty() ? std::string("see filing") : vove::join(names, ", "));
      events.l->push_back(rec);
    }
  }
  return result;
}

Val fetch_sec(Fetcher& fetcher, const Val& cik, const Val& ticker, Day today, std::int64_t days) {
  // A given number skips the ticker lookup and its download.
  const std::string number = vove::truthy(cik) ? vove::pystr(cik) : cik_for(fetcher, ticker);
  // The number goes into a URL path and an offline file name: only digits.
  bool digits = !number.empty() && number.size() <= 10;
  for (char ch : number) digits = digits && ch >= '0' && ch <= '9';
  if (!digits) throw BriefError("--cik must be 1 to 10 digits, got " + vove::repr(Val(number)));
  // Padding comes after the digit check, so zfill never meets a sign here. "1234" asks for
  // "CIK0000001234.json".
  const std::string cik10 = zfill(number, 10);
  const std::string text = fetcher.get(std::string(sec_data_base) + "/submissions/CIK" + cik10 + ".json",
                                       "submissions-CIK" + cik10 + ".json", true);
  return sec_summary(vove::loads(text), today, days);
}

}  // namespace vevazizov::roduvi_research
