// The disclosure tracker's dates, the House Clerk's yearly index (download,
// ZIP, XML, filing records) and the selection and listing of its filings.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/net.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "runtime/xml.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov/trading/veltra.h"

namespace vevazizov::trader_veltra {

using vove::Val;

namespace {

// Turns dates into day numbers and back, gets a yearly index and makes it a list of filing records
// that can be filtered and printed. load_index passes downloaded or saved data through
// read_index_bytes and parse_index; select and render_index then work on the records. A record's
// "filed" is ISO text or none, so plain string comparison is enough to sort and filter by date.
// Failed downloads, archives without XML and invalid XML raise PtrError, while malformed day texts
// and year numbers raise a ValueError.
struct Code {
  std::string_view code;
  std::string_view name;
};

// The order here is the order filing_types_table returns. A code missing from the table is not an
// error: parse_index then uses the code itself as the type name.
constexpr std::array<Code, 9> FILING_TYPES{{
    {"P", "Periodic Transaction Report"},
    {"O", "Annual report"},
    {"A", "Amendment"},
    {"C", "Candidate report"},
    {"X", "Extension"},
    {"T", "Termination report"},
    {"W", "Waiver"},
    {"D", "Disclosure (new member or candidate)"},
    {"H", "New filer report"},
}};

// The one ZIP member of an index is a few MB; a member that would inflate
// past this is refused rather than allowed to exhaust memory.
constexpr std::uint64_t INDEX_CAP = std::uint64_t(256) << 20;

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, because it indexes DAYS unchecked. Callers test the month
// earlier in the same condition and rely on short-circuiting.
long long month_days(long long y, long long m) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// C++ division rounds toward zero, so -1 / 146097 is 0; the correction makes it -1. This keeps the
// remainder in diso between 0 and 146096 for negative day numbers too.
long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_space_cp(uint32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string text_val(const Val& rec, const char* key) {
  Val v = vove::get(rec, key);
  return v.is_str() ? v.s : std::string();
}

std::string user_agent() { return "ZolvaTrader/1.0 (+https://zolva.dev/tools/trading)"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> filing_types_table() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Code& c : FILING_TYPES) out.emplace_back(c.code, c.name);
  return out;
}

// Gives none, not an exception, for text that is no month/day/year date or names an impossible
// day: "3/7/24" becomes "2024-03-07", while "2/29/23" gives none. Callers use that none as their
// validity test.
Val iso(const Val& value) {
  std::string text = uspace(vove::truthy(value) ? vove::pystr(value) : std::string());
  vove::re::Match m = vove::re::search(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2,4})\s*$)", text, vove::re::ASCII);
  if (!m.matched) return Val();
  long long month = std::atoll(m.group(1).c_str()), day = std::atoll(m.group(2).c_str());
  long long y = std::atoll(m.group(3).c_str());
  // Values up to 99 are taken as years of this century, so "24" is 2024 and "99" is 2099; longer
  // years stay as written.
  long long year = y > 99 ? y : 2000 + y;
  if (day < 1 || month < 1 || month > 12 || year < 1 || year > 9999 || day > month_days(year, month)) return Val();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", year, month, day);
  return Val(std::string(buf));
}

// Counts days from 1 March of year 0, which is day 0. Only differences and the round trip through
// diso matter. Unlike iso, it throws on bad input.
long long dnum(const std::string& text) {
  auto bad = [&]() -> long long {
    throw vove::PyErr("ValueError", "Invalid isoformat string: " + vove::str_repr(text));
  };
  std::string digits;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-')
    digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
  else if (text.size() == 8)
    digits = text;
  else
    return bad();
  // atoll would accept a sign and stop silently at a letter, so every character is checked before
  // the pieces are converted.
  for (char c : digits)
    if (c < '0' || c > '9') return bad();
  long long year = std::atoll(digits.substr(0, 4).c_str()), month = std::atoll(digits.substr(4, 2).c_str()),
            day = std::atoll(digits.substr(6, 2).c_str());
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > month_days(year, month)) return bad();
  // The year is shifted to start in March, which puts the leap day at its very end. January and
  // February therefore count as months 10 and 11 of the year before.
  long long y = month <= 2 ? year - 1 : year;
  long long mp = month > 2 ? month - 3 : month + 9;
  // The middle terms add the leap days and (153 * mp + 2) / 5 gives the days before the shifted
  // month. For 2024-02-29, y is 2023 and mp is 11: 738395 + 485 + 5 - 0 + 337 + 28 = 739250, and
  // 2024-03-01 gives 739251.
  return 365 * y + (y / 400) * 97 + (y % 400) / 4 - (y % 400) / 100 + (153 * mp + 2) / 5 + day - 1;
}

// Inverse of dnum, working in 400-year blocks of 146097 days. Day 739250 gives era 5 and d 8765,
// then yoe 23, doy 365 and mp 11, which is 2024-02-29.
std::string diso(long long day) {
  long long era = floor_div(day, 146097);
  long long d = day - 146097 * era;
  // Leap days are taken out before dividing by 365; otherwise the last days of a long cycle would
  // spill into the next year.
  long long yoe = (d - d / 1460 + d / 36524 - d / 146096) / 365;
  long long doy = d - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  unsigned dd = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the previous year, so they get it back here.
  long long year = 400 * era + yoe + (m <= 2 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", year, m, dd);
  return buf;
}

// Replaces non-ASCII spaces, such as the no-break space, with a plain one, because the ASCII
// patterns used on the result would not match them as \s.
std::string uspace(const std::string& text) {
  bool plain = true;
  for (unsigned char c : text)
    if (c >= 0x80 || (c >= 0x1C && c <= 0x1F)) plain = false;
  if (plain) return text;
  std::string out;
  for (uint32_t c : vove::ucase_detail::u32(text)) {
    if (is_space_cp(c))
      out += ' ';
    else
      vove::append_utf8(out, c);
  }
  return out;
}

// Every address built below starts here, so the variable redirects the index and both kinds of PDF
// together. The callers add the leading slash of the path.
std::string disclosure_base() {
  return vove::env_or("ZOLVA_HOUSE_DISCLOSURE_BASE", "https://disclosures-clerk.house.gov");
}

// Document ids come from the index; escaping keeps an odd one from changing
// the address (real ids are digits and come out unchanged).
std::string index_url(long long year) {
  return disclosure_base() + "/public_disc/financial-pdfs/" + std::to_string(year) + "FD.zip";
}
std::string ptr_url(long long year, const std::string& doc_id) {
  return disclosure_base() + "/public_disc/ptr-pdfs/" + std::to_string(year) + "/" +
         vove::urlp::quote(doc_id, "") + ".pdf";
}
std::string fd_url(long long year, const std::string& doc_id) {
  return disclosure_base() + "/public_disc/financial-pdfs/" + std::to_string(year) + "/" +
         vove::urlp::quote(doc_id, "") + ".pdf";
}

std::string download(const std::string& url, int timeout) {
  HttpResp r = http_get(url, {"User-Agent: " + user_agent()}, timeout);
  // Tested before the transport error, so an HTTP failure is reported by its status even when an
  // error text came with it.
  if (r.status > 399) throw PtrError("HTTP " + std::to_string(r.status) + " for " + url);
  if (r.status != 0 && r.error.empty()) return r.body;
  throw PtrError("could not reach " + url + ": " + (r.error.empty() ? "no response" : r.error));
}

// Data that does not start with "PK" is returned unchanged, which lets a saved bare XML file take
// the same route as a ZIP. In an archive the first member ending in .xml, in any letter case, is
// used.
std::string read_index_bytes(const std::string& data) {
  if (data.size() < 2 || data.compare(0, 2, "PK") != 0) return data;
  std::vector<std::string> names = vove::zip::namelist(data);
  for (const std::string& n : names) {
    std::string low = vove::lower(n);
    if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".xml") == 0) {
      try {
        return vove::zip::read(data, n, INDEX_CAP);
      } catch (const vove::PyErr& e) {
        // A zlib.error from the capped read is reported as an oversized member; other errors pass
        // through unchanged.
        if (e.type != "zlib.error") throw;
        throw PtrError("the index member " + n + " is larger than 256 MB");
      }
    }
  }
  throw PtrError("no XML inside the ZIP (files: " + vove::join(names, ", ") + ")");
}

std::vector<Val> parse_index(const std::string& xml, long long year) {
  std::shared_ptr<vove::xml::Node> root;
  try {
    root = vove::xml::fromstring(xml);
  } catch (const vove::xml::ParseError& e) {
    throw PtrError(std::string("index is not valid XML: ") + e.what());
  }
  std::vector<Val> records;
  root->iter([&](const vove::xml::Node& el) {
    if (el.tag != "Member") return;
    vove::Dict fields;
    for (const auto& child : el.children)
      if (child) fields.set(child->tag, vove::strip(child->text));
    auto f = [&](const char* key) { return vove::pystr(fields.at(key, Val(""))); };
    std::string doc_id = f("DocID"), type = f("FilingType"), year_text = f("Year");
    // The record's own Year wins over the requested one and also decides its PDF address. A Year
    // that is not a number ends the whole parse.
    long long rec_year = year;
    if (!year_text.empty()) {
      std::optional<long long> y = vove::py_int(year_text);
      if (!y) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(year_text));
      rec_year = *y;
    }
    std::string type_name = type;
    for (const Code& c : FILING_TYPES)
      if (c.code == type) {
        type_name = std::string(c.name);
        break;
      }
    // Blank parts are left out so the joined name has no double spaces: only First "Ann" and Last
    // "Lee" give "Ann Lee".
    std::vector<std::string> parts;
    for (const char* k : {"Prefix", "First", "Last", "Suffix"})
      if (!f(k).empty()) parts.push_back(f(k));
    Val rec = Val::dict();
    vove::Dict& d = *rec.d;
    d.set("doc_id", doc_id);
    d.set("type", type);
    d.set("type_name", type_name);
    d.set("last", f("Last"));
    d.set("first", f("First"));
    d.set("name", vove::join(parts, " "));
    d.set("district", f("StateDst"));
    d.set("year", rec_year);
    d.set("filed", iso(Val(f("FilingDate"))));
    d.set("url", type == "P" ? ptr_url(rec_year, doc_id) : fd_url(rec_year, doc_id));
    records.push_back(rec);
  });
  // An undated filing gets an empty date key, which puts it last in the descending order. Ids
  // break ties as text, so "9" comes before "10"; the stable sort keeps index order for full ties.
  auto key = [](const Val& r) {
    Val filed = vove::get(r, "filed");
    return std::make_pair(vove::truthy(filed) ? vove::pystr(filed) : std::string(), text_val(r, "doc_id"));
  };
  std::stable_sort(records.begin(), records.end(), [&](const Val& a, const Val& b) { return key(a) > key(b); });
  return records;
}

std::vector<Val> load_index(long long year, const std::string& saved) {
  std::string bytes = !saved.empty() ? vove::read_text(saved, false, true) : download(index_url(year), 60);
  return parse_index(read_index_bytes(bytes), year);
}

// Takes "Last, First" or "First Last", ignoring case. The last name must be equal, the first name
// need only begin with the given text, so "ann lee" finds Anna Lee. A blank request matches
// everybody.
bool member_match(const Val& filing, const std::string& wanted) {
  std::string q = vove::lower(vove::strip(wanted));
  if (q.empty()) return true;
  std::string last, first;
  size_t comma = q.find(',');
  if (comma != std::string::npos) {
    last = vove::strip(q.substr(0, comma));
    first = vove::strip(q.substr(comma + 1));
  } else {
    // Without a comma only the final word is the last name: a two-word last name needs the comma
    // form, as in "Van Dyke, Ann". The query is not blank here, so there is a word to take.
    std::vector<std::string> words = vove::split_ws(q);
    last = words.back();
    words.pop_back();
    first = vove::join(words, " ");
  }
  if (vove::lower(text_val(filing, "last")) != last) return false;
  if (first.empty()) return true;
  return vove::starts(vove::lower(text_val(filing, "first")), first);
}

// The filters must all pass, but one matching member is enough; an empty filter is switched off.
// The input order is kept.
std::vector<Val> select(const std::vector<Val>& filings, const std::vector<std::string>& members,
                        const std::string& type, const std::string& since) {
  std::vector<Val> out;
  for (const Val& f : filings) {
    if (!type.empty() && text_val(f, "type") != type) continue;
    if (!members.empty()) {
      bool any = false;
      for (const std::string& m : members)
        if (member_match(f, m)) {
          any = true;
          break;
        }
      if (!any) continue;
    }
    if (!since.empty()) {
      Val filed = vove::get(f, "filed");
      std::string t = vove::truthy(filed) ? vove::pystr(filed) : std::string();
      // ISO dates compare correctly as text, and the since day itself is included. An undated
      // filing compares as empty text and is dropped.
      if (t < since) continue;
    }
    out.push_back(f);
  }
  return out;
}

std::vector<std::string> strs(const Val& value) {
  std::vector<std::string> out;
  // An element that is no string becomes an empty one, so the result keeps the length and
  // positions of the input.
  for (const Val& v : vove::iter(vove::truthy(value) ? value : Val::list())) out.push_back(v.is_str() ? v.s : "");
  return out;
}

std::string render_index(const std::vector<Val>& filings) {
  std::vector<std::string> lines;
  for (const Val& r : filings) {
    vove::dget(r, "filed");  // a record that is no dictionary is refused as the runtime refuses it
    // The name is cut to 28 code points before padding, so a long one cannot push the later
    // columns out of line.
    lines.push_back(vove::pystr(vove::get(r, "filed")) + "  " +
                    vove::ljust(vove::cpslice(text_val(r, "name"), 0, 28), 28) + " " +
                    vove::ljust(text_val(r, "district"), 5) + " " + vove::ljust(text_val(r, "type"), 4) + " doc " +
                    vove::ljust(text_val(r, "doc_id"), 9) + " " + text_val(r, "url"));
  }
  return lines.empty() ? std::string() : vove::join(lines, "\n") + "\n";
}

}  // namespace vevazizov::trader_veltra
