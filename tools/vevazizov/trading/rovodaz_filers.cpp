// Filers (the skill's list and the EDGAR search), a filer's 13F filings, the
// choice of one filing for a quarter and the files of its archive folder.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace vevazizov::trader_rovodaz {

using vove::Val;

namespace {

// Gives an entry's value as text, so the filters and sort keys below compare strings with strings.
std::string txt(const Val& entry, const char* key) { return vove::pystr(vove::get(entry, key)); }

// One column of the submissions' "recent" table at row i.
Val column(const Val& recent, const char* key, size_t i, bool optional) {
  // An optional column that is absent altogether reads as "" for each row. One that is present but
  // shorter than the form list still throws below, as a required column does.
  if (optional && (!recent.is_dict() || !recent.d->has(key))) return Val("");
  Val list = vove::get(recent, key);
  if (list.is_list() && i < list.l->size()) return (*list.l)[i];
  throw vove::PyErr("IndexError", "list index out of range");
}

}  // namespace

// Keeps only the digits and pads them on the left to ten, so 1234 and "CIK 1234" both give
// "0000001234". Longer digit runs are not cut, and a value with no digit at all throws.
std::string cik10(const Val& value) {
  std::string digits;
  for (char c : vove::pystr(value))
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) throw EdgarError("not a CIK: " + vove::repr(value));
  while (digits.size() < 10) digits = "0" + digits;
  return digits;
}

std::vector<std::string> strs(const Val& value) {
  std::vector<std::string> out;
  for (const Val& v : vove::iter(vove::truthy(value) ? value : Val::list())) out.push_back(vove::pystr(v));
  return out;
}

// Copies the top level only. A nested list stays the same object in both dicts, so a caller that
// means to append to one must first put a new list in the copy, as combine_classes does. The
// argument must be a dict.
Val dcopy(const Val& dict) {
  Val out = Val::dict();
  for (const auto& [k, v] : dict.d->items) out.d->set(k, v);
  return out;
}

std::vector<Val> load_filers() {
  Val data = loads_bytes(vove::read_text(skill_file("filers.json")));
  return vove::iter(vove::get(data, "filers"));
}

// A query of one to ten digits is taken as a CIK and must match exactly. Any other query is split
// into words, and a filer matches when each word occurs somewhere in its name, person or aliases.
std::vector<Val> find_bundled(const std::string& query, const std::vector<Val>& filers) {
  std::string q = vove::strip(vove::lower(query));
  std::vector<Val> out;
  if (vove::re::fullmatch(R"(\d{1,10})", q, vove::re::ASCII).matched) {
    // The query is padded before the comparison, so the list's own "cik" values have to be in the
    // ten-digit form to be found.
    std::string key = cik10(Val(q));
    for (const Val& f : filers)
      if (vove::pystr(vove::get(f, "cik")) == key) out.push_back(f);
    return out;
  }
  std::vector<std::string> words = vove::split_ws(q);
  for (const Val& f : filers) {
    std::vector<std::string> hay = {vove::pystr(vove::get(f, "name")), vove::pystr(vove::dget(f, "person", Val("")))};
    for (const Val& a : vove::iter(vove::dget(f, "aliases", Val::list()))) hay.push_back(vove::pystr(a));
    std::string text = vove::lower(vove::join(hay, " "));
    // Words match as substrings in any order, without regard to case. A query with no words leaves
    // this true, so it returns the whole list.
    bool all = true;
    for (const std::string& w : words)
      if (text.find(w) == std::string::npos) all = false;
    if (all) out.push_back(f);
  }
  return out;
}

std::vector<Val> search_sec(Fetcher& fetcher, const std::string& query) {
  Val data = fetcher.get_json(search_url() + quote(query), true);
  std::vector<Val> out;
  for (const Val& hit : vove::iter(vove::dget(vove::dget(data, "hits", Val::dict()), "hits", Val::list()))) {
    Val source = vove::dget(hit, "_source", Val::dict());
    // A hit without an "_id" becomes CIK "0000000000" instead of making cik10 throw for want of
    // digits.
    out.push_back(vove::obj({{"cik", cik10(vove::dget(hit, "_id", Val("0")))},
                             {"name", vove::dget(source, "entity", Val(""))}}));
  }
  return out;
}

// The "recent" table is stored by column: parallel lists where index i of each list describes the
// same filing. This turns them into one dict per 13F filing, newest first.
std::vector<Val> list_filings(const Val& submissions) {
  Val recent = vove::dget(vove::dget(submissions, "filings", Val::dict()), "recent", Val::dict());
  std::vector<Val> forms = vove::iter(vove::dget(recent, "form", Val::list()));
  std::vector<Val> rows;
  for (size_t i = 0; i < forms.size(); ++i) {
    const Val& form = forms[i];
    // The form must match exactly, so other 13F types such as notices (13F-NT) are left out.
    if (!form.is_str() || (form.s != "13F-HR" && form.s != "13F-HR/A")) continue;
    Val row = Val::dict();
    row.d->set("form", form);
    row.d->set("accession", column(recent, "accessionNumber", i, false));
    row.d->set("filed", column(recent, "filingDate", i, false));
    row.d->set("period", column(recent, "reportDate", i, true));
    row.d->set("primary", column(recent, "primaryDocument", i, true));
    rows.push_back(row);
  }
  // Dates written year first sort correctly as text: "2024-05-15" is greater than "2024-02-14".
  // The accession number decides between filings of the same day.
  std::stable_sort(rows.begin(), rows.end(), [](const Val& a, const Val& b) {
    return std::make_pair(txt(a, "filed"), txt(a, "accession")) > std::make_pair(txt(b, "filed"), txt(b, "accession"));
  });
  return rows;
}

// An accession number wins over the other two arguments and may name an amendment. Without one,
// only original 13F-HR filings are considered, narrowed by period and before when these are not
// empty.
std::pair<Val, std::vector<Val>> pick_filing(const std::vector<Val>& entries, const std::string& period,
                                             const std::string& accession, const std::string& before) {
  Val chosen;
  if (!accession.empty()) {
    for (const Val& e : entries)
      if (txt(e, "accession") == accession) {
        chosen = e;
        break;
      }
    if (chosen.is_none()) throw EdgarError("accession " + accession + " is not in this filer's 13F list");
  } else {
    std::vector<Val> cands;
    for (const Val& e : entries) {
      if (txt(e, "form") != "13F-HR") continue;
      if (!period.empty() && txt(e, "period") != period) continue;
      // Strictly earlier, so passing a quarter's own end date finds the quarter before it and not
      // the same one again.
      if (!before.empty() && !(txt(e, "period") < before)) continue;
      cands.push_back(e);
    }
    if (cands.empty()) throw EdgarError("no 13F-HR found" + (period.empty() ? "" : " for period " + period));
    // The period is compared before the filing date, so a late filing for an old quarter cannot
    // displace the newest quarter.
    std::stable_sort(cands.begin(), cands.end(), [](const Val& a, const Val& b) {
      return std::make_pair(txt(a, "period"), txt(a, "filed")) > std::make_pair(txt(b, "period"), txt(b, "filed"));
    });
    chosen = cands.front();
  }
  std::vector<Val> amendments;
  // The last test compares the dict objects themselves, not their contents. It keeps a chosen
  // amendment from being listed as an amendment to itself.
  for (const Val& e : entries)
    if (txt(e, "form") == "13F-HR/A" && txt(e, "period") == txt(chosen, "period") && e.d != chosen.d)
      amendments.push_back(e);
  return {chosen, amendments};
}

// The folder path takes the CIK without leading zeros and the accession without dashes: CIK 1234
// with 0000001234-24-000005 ends in /data/1234/000000123424000005/.
std::string archive_url(const Val& cik, const std::string& accession) {
  std::string c = cik10(cik);
  size_t nz = c.find_first_not_of('0');
  c = nz == std::string::npos ? "0" : c.substr(nz);
  return sec_web_base() + "/Archives/edgar/data/" + c + "/" + vove::replace_all(accession, "-", "") + "/";
}

std::string info_table_name(const Val& index) {
  std::vector<std::string> names, cands;
  for (const Val& item : vove::iter(vove::dget(vove::dget(index, "directory", Val::dict()), "item", Val::list())))
    names.push_back(vove::pystr(vove::dget(item, "name")));
  for (const std::string& n : names) {
    std::string low = vove::lower(n);
    if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".xml") == 0 && low != "primary_doc.xml" &&
        low != "filingsummary.xml")
      cands.push_back(n);
  }
  if (cands.empty())
    throw EdgarError("no information table XML in this filing (files: " + vove::join(names, ", ") +
                     "). Filings before mid 2013 are plain text and are not supported.");
  // Among the remaining XML files, the first whose name hints at a table is taken. If none does,
  // the first XML file is used, since table names vary from filer to filer.
  const vove::re::Regex& hint = vove::re::compile("info|table|13f", vove::re::ASCII | vove::re::IGNORECASE);
  for (const std::string& n : cands)
    if (hint.search(vove::ucase_detail::u32(n)).matched) return n;
  return cands.front();
}

}  // namespace vevazizov::trader_rovodaz
