// Form D research: SEC EDGAR's full-text search and archive (or saved
// answers), the Form D document reader, the filing records, the summary and
// the leads, and the formd command.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "runtime/bigint.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/xml.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

namespace {

// Searches SEC EDGAR for Form D filings and turns them into records, a summary and a printed or
// JSON report. cmd_formd checks the arguments, fills one Sec and hands it to collect, which gets
// its hits from search_form_d, fetches each kept filing's document when details are wanted and
// merges the fields from parse_form_d into the record. Requests go through Sec::get, which spaces
// them by the time of the last one, so one Sec has to serve the whole run. With offline_dir set,
// the same calls read saved files by name and send nothing. Bad arguments and SEC refusals surface
// as InvError with an exit code.
constexpr const char* SEARCH_HOST = "https://efts.sec.gov";
constexpr const char* ARCHIVE_HOST = "https://www.sec.gov";
// The largest body accepted from a saved or fetched answer once inflated: a
// small gzip file must not grow into gigabytes in memory.
constexpr std::uint64_t MAX_BODY = std::uint64_t(256) << 20;

// Pairs a true/false element of the Form D document with the word shown to the user when that
// element says true.
struct SecurityType {
  const char* element;
  const char* label;
};
// parse_form_d walks this table from the top, so its order is the order of the labels in a
// record's "securities", whatever the order in the document.
constexpr SecurityType SECURITIES[] = {
    {"isEquityType", "equity"},
    {"isDebtType", "debt"},
    {"isOptionToAcquireType", "options"},
    {"isSecurityToBeAcquiredType", "securities on exercise"},
    {"isPooledInvestmentFundInterestsType", "fund interests"},
    {"isTenantInCommonType", "tenant in common"},
    {"isMineralPropertyType", "mineral property"},
};

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool regular_file(const std::string& path) {
  struct stat st;
  // stat follows links, and a folder or an unreachable path gives false, which Sec::get reports as
  // no answer.
  return ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using NodeP = std::shared_ptr<vove::xml::Node>;

// Compares the tag without its namespace, so a prefixed document reads the same. A null node gives
// null, which lets parse_form_d chain lookups through sections that a filing leaves out.
NodeP first_child(const NodeP& node, const char* name) {
  if (!node) return nullptr;
  for (const NodeP& c : node->children)
    if (c && vove::xml::local(c->tag) == name) return c;
  return nullptr;
}

bool is_true(const std::string& text) { return vove::lower(text) == "true"; }

}  // namespace

// Walks the path one level at a time, keeping every match at each level in document order: for
// "a/b", two a elements holding b1, b2 and b3 give all three. The node itself is not matched, only
// its descendants, and it must not be null because its children are read straight away.
std::vector<NodeP> xfindall(const NodeP& node, const std::string& path) {
  std::vector<NodeP> current{node};
  for (const std::string& piece : vove::split(path, "/")) {
    std::vector<NodeP> next;
    for (const NodeP& n : current)
      for (const NodeP& c : n->children)
        if (c && vove::xml::local(c->tag) == piece) next.push_back(c);
    current = std::move(next);
    // Nothing matched at this level, so deeper pieces cannot match either and the empty list is
    // the answer.
    if (current.empty()) break;
  }
  return current;
}

// Takes the first match only: if that element is empty the result is "", even when a later sibling
// has text. A null node, a missing element and an empty element all look the same to the caller.
std::string path_text(const NodeP& node, const std::string& path) {
  if (!node) return "";
  std::vector<NodeP> found = xfindall(node, path);
  if (found.empty() || found[0]->text.empty()) return "";
  return vove::strip(found[0]->text);
}

// Has three kinds of result: a rounded number, the string "indefinite" in lower case, or none for
// text that is empty, unreadable or NaN. Callers must test the type before doing arithmetic, as
// summarise and the table do with is_int.
vove::Val amount(const std::string& text) {
  const std::string s = vove::strip(text);
  if (s.empty()) return vove::Val();
  if (vove::lower(s) == "indefinite") return vove::Val("indefinite");
  std::optional<double> x = vove::parse_float(s);
  if (!x || std::isnan(*x)) return vove::Val();
  return round_int(*x);
}

// Sec::get has already turned the bytes into UTF-8, so a declaration that still names another
// encoding would mislead the XML parser. encoding="ISO-8859-1" becomes encoding="utf-8", with the
// original quote character kept. Text without a complete declaration, or whose declaration names
// no encoding, comes back unchanged.
std::string as_utf8_text(const std::string& text) {
  if (text.compare(0, 5, "<?xml") != 0) return text;
  size_t end = text.find("?>");
  if (end == std::string::npos) return text;
  size_t enc = text.find("encoding");
  // The word must lie before the closing "?>"; otherwise an "encoding" somewhere in the body would
  // be rewritten.
  if (enc == std::string::npos || enc > end) return text;
  size_t open = text.find_first_of("\"'", enc);
  if (open == std::string::npos || open > end) return text;
  size_t close = text.find(text[open], open + 1);
  if (close == std::string::npos || close > end) return text;
  return text.substr(0, open + 1) + "utf-8" + text.substr(close);
}

// Builds one flat record from the document. Missing sections do not raise: they leave null nodes,
// which path_text reads as "", so a sparse filing still gives every key. Only text that is not
// well-formed XML is refused, with exit code 2. The keys here are the ones collect copies into its
// records.
vove::Val parse_form_d(const std::string& text) {
  NodeP root;
  try {
    root = vove::xml::fromstring(as_utf8_text(text));
  } catch (const vove::xml::ParseError& e) {
    throw InvError(std::string("a Form D document is not valid XML: ") + e.what(), 2);
  }
  NodeP issuer = first_child(root, "primaryIssuer");
  NodeP offering = first_child(root, "offeringData");
  NodeP securities_el = first_child(offering, "typesOfSecuritiesOffered");
  std::vector<std::string> securities;
  for (const SecurityType& s : SECURITIES)
    if (is_true(path_text(securities_el, s.element))) securities.push_back(s.label);
  // The filer's own description replaces the plain word "other" when there is one, so this entry
  // can be free text rather than a fixed label.
  if (is_true(path_text(securities_el, "isOtherType"))) {
    std::string other = path_text(securities_el, "descriptionOfOtherType");
    securities.push_back(other.empty() ? "other" : other);
  }
  vove::Val persons = vove::Val::list();
  for (const NodeP& p : xfindall(root, "relatedPersonsList/relatedPersonInfo")) {
    std::vector<std::string> parts;
    // First and last name are gathered separately so that a missing half leaves no stray space in
    // the joined name.
    for (const char* part : {"relatedPersonName/firstName", "relatedPersonName/lastName"}) {
      std::string t = path_text(p, part);
      if (!t.empty()) parts.push_back(t);
    }
    vove::Val rel = vove::Val::list();
    for (const NodeP& r : xfindall(p, "relatedPersonRelationshipList/relationship"))
      if (!r->text.empty()) rel.l->push_back(vove::strip(r->text));
    const std::string name = vove::join(parts, " ");
    // An entry with neither first nor last name is dropped along with its relationships, since
    // there would be nobody to look up.
    if (name.empty()) continue;
    persons.l->push_back(seed::obj(
        {{"name", name}, {"relationships", rel}, {"clarification", path_text(p, "relationshipClarification")}}));
  }
  // Ends in one of three states: the date as filed, "yet to occur" when that element is present
  // without a date, or none when the filing says neither.
  vove::Val first_sale;
  std::string sale = path_text(offering, "typeOfFiling/dateOfFirstSale/value");
  if (!sale.empty())
    first_sale = sale;
  else if (offering && !xfindall(offering, "typeOfFiling/dateOfFirstSale/yetToOccur").empty())
    first_sale = "yet to occur";
  std::string year = path_text(issuer, "yearOfInc/value");
  std::string fund = path_text(offering, "industryGroup/investmentFundInfo/investmentFundType");
  return seed::obj({
      {"company", path_text(issuer, "entityName")},
      {"cik", path_text(issuer, "cik")},
      {"city", path_text(issuer, "issuerAddress/city")},
      {"state", path_text(issuer, "issuerAddress/stateOrCountry")},
      {"incorporated", path_text(issuer, "jurisdictionOfInc")},
      {"year_of_inc", year.empty() ? vove::Val() : vove::Val(year)},
      {"entity_type", path_text(issuer, "entityType")},
      {"industry", path_text(offering, "industryGroup/industryGroupType")},
      {"fund_type", fund.empty() ? vove::Val() : vove::Val(fund)},
      {"amendment", is_true(path_text(offering, "typeOfFiling/newOrAmendment/isAmendment"))},
      {"first_sale", first_sale},
      {"securities", seed_deck::str_list(securities)},
      {"amount_offered", amount(path_text(offering, "offeringSalesAmounts/totalOfferingAmount"))},
      {"amount_sold", amount(path_text(offering, "offeringSalesAmounts/totalAmountSold"))},
      {"amount_remaining", amount(path_text(offering, "offeringSalesAmounts/totalRemaining"))},
      {"investors_count", amount(path_text(offering, "investors/totalNumberAlreadyInvested"))},
      {"minimum_investment", amount(path_text(offering, "minimumInvestmentAccepted"))},
      {"related_persons", persons},
  });
}

// Returns UTF-8 text from a saved file or from the network. A missing file and HTTP 404 both give
// nothing, so callers can carry on; every other failure to get an answer from SEC raises InvError
// with code 2. The name is used offline only and the url online only, so callers must keep the two
// in step.
std::optional<std::string> Sec::get(const std::string& url, const std::string& name) {
  std::string body;
  if (!offline_dir.empty()) {
    const std::string path = seed::join_path(offline_dir, name);
    if (!regular_file(path)) return std::nullopt;
    body = vove::read_text(path, false, true);
  } else {
    using clock = std::chrono::steady_clock;
    // The first request goes out at once. Later ones wait out the rest of min_interval: with 0.2
    // seconds set and 0.05 gone, the sleep is about 0.15 seconds. Rounding up keeps the gap from
    // falling short by a fraction of a nanosecond, and the cap keeps the cast inside the range of
    // long long.
    if (has_last_request) {
      double elapsed = std::chrono::duration<double>(clock::now() - last_request).count();
      if (min_interval > elapsed)
        std::this_thread::sleep_for(std::chrono::nanoseconds(
            static_cast<long long>(std::ceil(std::min((min_interval - elapsed) * 1e9, 9.2e18)))));
    }
    // Stamped before the request, so the gap runs from start to start, and a request that fails
    // still counts towards the spacing.
    last_request = clock::now();
    has_last_request = true;
    HttpResp resp = vevazizov::http_get(url, {"User-Agent: " + user_agent, "Accept-Encoding: gzip"}, 30);
    if (!resp.error.empty()) throw InvError("could not reach SEC EDGAR: " + resp.error, 2);
    if (resp.status == 404) return std::nullopt;
    if (resp.status == 403)
      throw InvError("SEC refused the request (HTTP 403): its fair-access rule wants your real name and email in "
                     "sec_user_agent, and fewer than 10 requests a second",
                     2);
    if (resp.status == 429) throw InvError("SEC says slow down (HTTP 429): wait ten minutes and try again", 2);
    if (resp.status < 200 || resp.status > 299)
      throw InvError("SEC answered HTTP " + std::to_string(resp.status) + " for " + url.substr(0, url.find('?')), 2);
    body = std::move(resp.body);
  }
  // The first two bytes mark gzip, so plain and compressed answers, saved or fetched, take the
  // same path. The casts matter because char may be signed, and 0x8B would then compare as a
  // negative number.
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F && static_cast<unsigned char>(body[1]) == 0x8B)
    body = vove::zip::gunzip(body, MAX_BODY);
  return vove::decode_utf8_replace(body);
}

// Takes the first source that has something: the argument, then SEC_USER_AGENT, then
// sec_user_agent in the config. Whichever wins must hold an email address plus some other text for
// the name, or InvError with code 1 is thrown. A bad value from an earlier source is refused, not
// passed over for a later one.
std::string sec_user_agent(const std::string& ua, const std::string& dir) {
  std::string candidate = ua;
  if (candidate.empty()) {
    const char* env = std::getenv("SEC_USER_AGENT");
    if (env && *env) candidate = env;
  }
  // Stripped before the control character check, so a line end left at the end of the value does
  // no harm while one in the middle is refused.
  std::string id = vove::strip(candidate);
  if (id.empty()) {
    vove::Val v = seed_plan::pget(load_config(dir), "sec_user_agent", vove::Val());
    if (vove::truthy(v)) id = vove::strip(vove::pystr(v));
  }
  if (id.empty())
    throw InvError("SEC asks every automated request to say who is asking: set sec_user_agent in seed/config.json "
                   "(or SEC_USER_AGENT) to \"Your Name your@email\"",
                   1);
  vove::re::Match mail = vove::re::compile("[^@\\s]+@[^@\\s]+\\.[A-Za-z]{2,}").search(vove::to_u32(id));
  // Catches sample text pasted in unchanged. It is matched against the lower-case form, so
  // capitals make no difference.
  bool placeholder = vove::re::compile("@example\\.|\\.example\\b|\\byou@|\\byour[ ._-]?(?:name|email)\\b|\\bname@|\\bemail@")
                         .search(vove::to_u32(vove::lower(id)))
                         .matched;
  if (!placeholder && mail.matched) {
    // The part before the @ must equal one of these words exactly: "user" is refused, "user7" is
    // not.
    std::string local = vove::lower(mail.group(0).substr(0, mail.group(0).find('@')));
    placeholder = local == "email" || local == "user" || local == "name" || local == "you" || local == "me";
  }
  // A control character would end the header line and start another one.
  bool control = false;
  for (unsigned char c : id) control = control || c < 0x20 || c == 0x7F;
  // Cutting the address out and looking at what remains is how a bare email with no name is found
  // and refused.
  if (mail.matched && !vove::strip(vove::replace_all(id, mail.group(0), "")).empty() && !placeholder && !control)
    return id;
  throw InvError("sec_user_agent must be your real name and email, like \"Ana Ruiz ana@pawfund.io\" (got " +
                     vove::str_repr(id) + ")",
                 1);
}

// Several words without quotes of their own are wrapped in quotes to search them as one phrase:
// pet care is sent as "pet care", while a single word or a query that already has a quote goes as
// it is. The wrapping comes before the encoding, so the quotes are escaped with the rest.
std::string efts_url(const std::string& q, const std::string& since, const std::string& until, std::int64_t from) {
  std::string words = vove::strip(q);
  if (!words.empty() && words.find(' ') != std::string::npos && words.find('"') == std::string::npos)
    words = "\"" + words + "\"";
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"q", words}, {"dateRange", "custom"}, {"startdt", since}, {"enddt", until}, {"forms", "D"}};
  // The first page carries no offset, which also keeps the "source" link in the report short.
  if (from != 0) pairs.emplace_back("from", std::to_string(from));
  std::vector<std::string> joined;
  for (const auto& [k, v] : pairs) joined.push_back(seed_scout::quote_plus(k) + "=" + seed_scout::quote_plus(v));
  return std::string(SEARCH_HOST) + "/LATEST/search-index?" + vove::join(joined, "&");
}

// The step between pages, 100 unless ZOLVA_SEED_INVESTORS_PAGE holds a whole number from 1 to 100.
// "25" gives 25; "0", "250" and "abc" all fall back to 100.
std::int64_t page_size() {
  const char* env = std::getenv("ZOLVA_SEED_INVESTORS_PAGE");
  if (!env || !*env) return 100;
  std::string s = env;
  // At most three digits pass, so stoi below can neither throw nor overflow.
  if (s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return 100;
  int n = std::stoi(s);
  return n >= 1 && n <= 100 ? n : 100;
}

// Collects up to limit hits and returns them with the total that the last page read reported, or
// none. With a limit of 150, pages of 100 and a total of 230, it reads offsets 0 and 100, holds
// 200 hits, stops, and cuts them to 150.
std::pair<std::vector<vove::Val>, vove::Val> search_form_d(Sec& sec, const std::string& q, const std::string& since,
                                                           const std::string& until, std::int64_t limit) {
  const std::int64_t page = page_size();
  std::vector<vove::Val> hits;
  vove::Val total;
  std::int64_t from = 0;
  while (static_cast<std::int64_t>(hits.size()) < limit) {
    // The saved file is named after the offset, so an offline folder holds efts-0.json,
    // efts-100.json and so on in steps of page_size. A missing later page ends the search quietly
    // and keeps the hits read so far.
    std::optional<std::string> text = sec.get(efts_url(q, since, until, from), "efts-" + std::to_string(from) + ".json");
    if (!text) break;
    vove::Val doc;
    try {
      doc = vove::loads(*text);
    } catch (const vove::PyErr& e) {
      // Only parse errors are turned into the message for the user; anything else passes through
      // unchanged.
      if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError") throw;
      throw InvError("EDGAR full-text search sent something that is not JSON", 2);
    }
    vove::Val box = vove::orv(seed_plan::pget(doc, "hits", vove::Val()), vove::Val::dict());
    total = seed_plan::pget(box, "total", vove::Val());
    // The total may come as a plain number or as an object that holds it under "value"; both end
    // up as the bare value.
    if (total.is_dict()) total = seed_plan::pget(total, "value", vove::Val());
    vove::Val page_hits = vove::orv(seed_plan::pget(box, "hits", vove::Val()), vove::Val::list());
    std::vector<vove::Val> items = seed::items_of(page_hits);
    hits.insert(hits.end(), items.begin(), items.end());
    from += page;
    // A page that is empty or shorter than the step is the last one, which ends the loop even when
    // the answer states no total.
    if (!vove::truthy(page_hits) || static_cast<std::int64_t>(items.size()) < page) break;
    if (!total.is_none()) {
      need_real(vove::Val(static_cast<long long>(from)), total, ">=");
      if (seed::num_cmp(vove::Val(static_cast<long long>(from)), total) >= 0) break;
    }
  }
  if (static_cast<std::int64_t>(hits.size()) > limit) hits.resize(static_cast<size_t>(limit));
  return {hits, total};
}

// Cuts the display name down to the company. "Paw Fund, Inc. (PAWF) (CIK 0001234567)" first loses
// the CIK at the end, then the capitals in brackets, leaving "Paw Fund, Inc.". Brackets with
// lower-case letters, as in "Acme (Delaware) LLC", stay.
std::string company_of(const vove::Val& value) {
  if (!vove::truthy(value)) return "";
  if (!value.is_str())
    throw vove::PyErr("TypeError", std::string("expected string or bytes-like object, got '") +
                                       vove::type_name(value) + "'");
  std::string s = vove::re::compile("\\s*\\(CIK \\d+\\)\\s*$").sub("", value.s);
  s = vove::re::compile("\\s*\\((?:[A-Z0-9.\\- ,]+)\\)\\s*").sub(" ", s);
  return vove::strip(s);
}

// Pads with zeros to ten characters, counting the sign: 1234567 gives "0001234567" and -42 gives
// "-000000042". Longer numbers are not cut.
std::string fmt_010d(const vove::BigInt& n) {
  std::string s = n.str();
  bool negative = !s.empty() && s[0] == '-';
  std::string digits = negative ? s.substr(1) : s;
  if (digits == "0") negative = false;
  size_t width = negative ? 9 : 10;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return (negative ? "-" : "") + digits;
}

// Converts a number or a string of digits to a big integer. Leading zeros vanish, so "0001234567"
// becomes 1234567. Single underscores between digits are allowed: "1_000" is 1000 and "1__0"
// raises ValueError, as does any other text.
vove::BigInt py_int(const vove::Val& value) {
  if (value.is_float()) {
    if (std::isnan(value.f)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
    if (std::isinf(value.f)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  }
  if (value.is_str()) {
    const std::string s = vove::strip(value.s);
    vove::re::Match m = vove::re::compile("^[+-]?\\d+(?:_\\d+)*$").match_at(vove::to_u32(s));
    if (!m.matched || s.empty() || s.back() == '\n')
      throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(value.s));
    return vove::BigInt::parse(seed::ascii_digits(vove::replace_all(s, "_", "")));
  }
  return seed::int_of(value);
}

// Three-way comparison for the sort in collect. Two strings compare byte by byte, which puts
// YYYY-MM-DD dates in time order; other pairs are tested for equality first and then compared as
// numbers.
int key_cmp(const vove::Val& a, const vove::Val& b) {
  if (a.is_str() && b.is_str()) return a.s < b.s ? -1 : a.s == b.s ? 0 : 1;
  if (seed_model::py_eq(a, b)) return 0;
  need_real(a, b, "<");
  if ((a.is_float() && std::isnan(a.f)) || (b.is_float() && std::isnan(b.f))) return 1;
  return seed::num_cmp(a, b) < 0 ? -1 : 1;
}

// Turns search hits into records, newest first. max limits the hits before repeats, amendments and
// odd shapes are dropped, so fewer records than max can come back even when more filings match.
// The total is the search's own count and is not lowered for what was dropped.
std::pair<std::vector<vove::Val>, vove::Val> collect(Sec& sec, const std::string& q, const std::string& since,
                                                     const std::string& until, std::int64_t max, bool details,
                                                     bool amendments) {
  auto [hits, total] = search_form_d(sec, q, since, until, max);
  std::vector<vove::Val> records;
  vove::Val seen = vove::Val::list();
  const vove::re::Regex& adsh_shape = vove::re::compile("^\\d{10}-\\d{2}-\\d{6}$");
  for (const vove::Val& hit : hits) {
    vove::Val source = vove::orv(seed_plan::pget(hit, "_source", vove::Val()), vove::Val::dict());
    vove::Val id_val = seed_plan::pget(hit, "_id", vove::Val());
    const std::string id_text = vove::truthy(id_val) ? seed_plan::str_of(id_val, "split") : std::string();
    vove::Val adsh = seed_plan::pget(source, "adsh", vove::Val());
    // Without an adsh field, the part of _id before the colon serves:
    // "0001234567-24-000001:primary_doc.xml" gives "0001234567-24-000001". A hit with neither is
    // skipped.
    if (!vove::truthy(adsh)) adsh = vove::Val(vove::split(id_text, ":")[0]);
    if (!vove::truthy(adsh)) continue;
    // One filing can turn up in several hits; the first one kept wins.
    if (py_in(adsh, seen)) continue;
    vove::Val form = vove::orv(seed_plan::pget(source, "form", vove::Val()),
                               vove::orv(seed_plan::pget(source, "file_type", vove::Val()), vove::Val("D")));
    // Any form other than plain "D" counts as an amendment. The test runs before the number is
    // added to seen, so a skipped hit does not block a later "D" hit with the same number.
    if (!amendments && vove::upper(seed_plan::str_of(form, "upper")) != "D") continue;
    seen.l->push_back(adsh);
    const std::string adsh_text = seed_plan::str_of(adsh, "replace");
    // The accession number and the document name come from the answer and
    // name a saved file and a path on the archive: a hit in any other shape
    // than SEC's own is left out.
    if (!adsh_shape.match_at(vove::to_u32(adsh_text)).matched) continue;
    vove::Val ciks = vove::orv(seed_plan::pget(source, "ciks", vove::Val()), vove::Val::list());
    // The archive path wants the CIK without leading zeros. If the hit lists none, the first ten
    // digits of the accession number stand in: "0001234567-24-000001" gives 1234567, and its
    // folder is 000123456724000001.
    vove::BigInt cik = vove::truthy(ciks) ? py_int(first_item(ciks)) : py_int(vove::Val(vove::split(adsh_text, "-")[0]));
    size_t colon = id_text.find(':');
    const std::string document = colon != std::string::npos ? id_text.substr(colon + 1) : "primary_doc.xml";
    // The name is appended to the folder's address, so a slash or ".." would lead out of the
    // filing's folder, and "?" or "#" would end the path early.
    if (document.find_first_of("/\\?#") != std::string::npos || document.find("..") != std::string::npos) continue;
    vove::Val names = vove::orv(seed_plan::pget(source, "display_names", vove::Val()), vove::Val::list());
    std::string cik_plain = cik.str();
    if (cik_plain == "-0") cik_plain = "0";
    const std::string flat = vove::replace_all(adsh_text, "-", "");
    const std::string base = std::string(ARCHIVE_HOST) + "/Archives/edgar/data/" + cik_plain + "/" + flat + "/";
    auto joined = [&](const char* key) {
      vove::Val v = vove::orv(seed_plan::pget(source, key, vove::Val()), vove::Val::list());
      return seed_plan::join_strs(seed::items_of(v), ", ");
    };
    vove::Val record = seed::obj({{"adsh", adsh},
                                  {"cik", fmt_010d(cik)},
                                  {"company", vove::truthy(names) ? company_of(first_item(names)) : std::string()},
                                  {"form", form},
                                  {"filed", seed_plan::pget(source, "file_date", vove::Val())},
                                  {"location", joined("biz_locations")},
                                  {"state_of_inc", joined("inc_states")},
                                  {"url", base + adsh_text + "-index.htm"},
                                  {"doc_url", base + document}});
    // Costs one more request for each filing. A document that is missing or empty leaves the
    // record with its search fields alone, so later readers must cope with absent keys such as
    // amount_sold; one that is not valid XML stops the whole command.
    if (details) {
      std::optional<std::string> text = sec.get(base + document, flat + ".xml");
      if (text && !text->empty()) {
        vove::Val detail = parse_form_d(*text);
        for (const auto& [key, value] : detail.d->items) {
          // Company and CIK from the search are kept when set, and the document fills them only if
          // they are empty. Its other fields are added or overwrite what was there.
          if ((key == "company" || key == "cik") && vove::truthy(record.d->at(key))) continue;
          record.d->set(key, value);
        }
        // Either source is enough: a "D/A" hit is marked as an amendment even if its document does
        // not say so.
        record.d->set("amendment", vove::truthy(detail.d->at("amendment")) ||
                                       vove::upper(seed_plan::str_of(form, "upper")) != "D");
      }
    }
    records.push_back(record);
  }
  auto key = [](const vove::Val& r) {
    // A missing filing date becomes "", which sorts below any date string and so lands at the end
    // of the newest-first list.
    vove::Val filed = r.d->at("filed");
    return std::make_pair(vove::truthy(filed) ? filed : vove::Val(""), r.d->at("adsh"));
  };
  // Both comparisons are turned round, giving the latest date first and, within a day, the highest
  // accession number first.
  std::stable_sort(records.begin(), records.end(), [&](const vove::Val& a, const vove::Val& b) {
    auto ka = key(a), kb = key(b);
    int c = key_cmp(ka.first, kb.first);
    if (c != 0) return c > 0;
    return key_cmp(ka.second, kb.second) > 0;
  });
  return {records, total};
}

// Works out the counts and amounts under the table. Filings that state no sold amount, or state
// zero, count as filings but stay out of the median and the total, which are none when no amount
// is left.
vove::Val summarise(const std::vector<vove::Val>& records) {
  std::vector<vove::BigInt> amounts;
  std::vector<vove::Val> ciks;
  for (const vove::Val& r : records) {
    vove::Val sold = seed_plan::pget(r, "amount_sold", vove::Val());
    if (sold.is_int() && seed::num_cmp(sold, vove::Val(0)) > 0) amounts.push_back(seed::big_of(sold));
    vove::Val cik = seed_plan::pget(r, "cik", vove::Val());
    bool known = false;
    // Companies are told apart by CIK, so several filings by one issuer count once.
    for (const vove::Val& c : ciks) known = known || seed_model::py_eq(c, cik);
    if (!known) ciks.push_back(cik);
  }
  vove::Val median, total;
  if (!amounts.empty()) {
    std::sort(amounts.begin(), amounts.end(), [](const vove::BigInt& a, const vove::BigInt& b) { return a < b; });
    const size_t n = amounts.size();
    vove::BigInt sum(0LL);
    for (const vove::BigInt& a : amounts) sum = sum + a;
    total = seed::int_val(sum);
    if (n % 2 == 1) {
      median = seed::int_val(amounts[n / 2]);
    } else {
      // With an even count, the median is the mean of the middle two, rounded down: 100, 250, 301
      // and 900 give (250 + 301) / 2 = 275.
      vove::BigInt two = amounts[n / 2 - 1] + amounts[n / 2];
      median = seed::int_val(vove::divmod(two, vove::BigInt(2LL)).first);
    }
  }
  return seed::obj({{"filings", static_cast<long long>(records.size())},
                    {"companies", static_cast<long long>(ciks.size())},
                    {"with_amounts", static_cast<long long>(amounts.size())},
                    {"median_sold", median},
                    {"total_sold", total}});
}

// Lists the people marked "Director" but not "Executive Officer", in any letter case. Someone
// holding both roles is left out, and other relationships have no effect. Records read without
// details have no related_persons and give an empty list.
std::vector<std::string> leads_of(const vove::Val& record) {
  std::vector<std::string> out;
  vove::Val persons = seed_plan::pget(record, "related_persons", vove::Val());
  if (!vove::truthy(persons)) return out;
  for (const vove::Val& p : seed::items_of(persons)) {
    vove::Val rel = seed_plan::pget(p, "relationships", vove::Val());
    bool director = false, officer = false;
    if (vove::truthy(rel))
      for (const vove::Val& r : seed::items_of(rel)) {
        std::string low = vove::lower(seed_plan::str_of(r, "lower"));
        director = director || low == "director";
        officer = officer || low == "executive officer";
      }
    if (director && !officer) out.push_back(vove::pystr(at(p, "name")));
  }
  return out;
}

// Writes the whole amount with separators, so 1500000 becomes "$1,500,000", and none becomes "?".
// The string "indefinite" would make py_int throw, so the table handles it before calling this.
std::string full_money(const vove::Val& value) {
  if (value.is_none()) return "?";
  return "$" + seed::commas(py_int(value));
}

// Checks all arguments before the first request, then collects, prints and, if asked, saves.
// Returns 0 when filings were found and 1 when none were, even though the latter is not an error
// and --write still saves the empty result.
int cmd_formd(const vove::Val& args) {
  const long long today = today_of(vove::get(args, "today"));
  const std::string since = vove::date_iso(parse_date(vove::get(args, "since"), "--since"));
  vove::Val until_val = vove::get(args, "until");
  const std::string until =
      vove::date_iso(vove::truthy(until_val) ? parse_date(until_val, "--until") : today);
  // Both are ISO dates of the same width, so comparing the strings compares the days.
  if (until < since) throw InvError("--until is before --since", 2);
  const std::string q = vove::S(args, "q");
  if (vove::strip(q).empty()) throw InvError("--q needs the words to search for", 2);
  const std::int64_t max = vove::to_int(vove::get(args, "max"));
  // The upper bound also limits the running time: 500 filings with details need 500 document
  // requests, and spaced 0.2 seconds apart these take at least about 100 seconds.
  if (max < 1 || max > 500) throw InvError("--max is 1 to 500", 2);
  const std::string dir = seed_dir(args);
  Sec sec;
  sec.offline_dir = vove::S(args, "offline");
  // The identity is demanded only for online runs; reading saved answers works without one.
  sec.user_agent = sec.offline_dir.empty() ? sec_user_agent(vove::S(args, "ua"), dir) : std::string();
  sec.min_interval = 0.2;
  auto [records, total] =
      collect(sec, q, since, until, max, !vove::B(args, "no_details"), !vove::B(args, "no_amendments"));
  vove::Val summary = summarise(records);
  vove::Val result = seed::obj({{"created_by", "ridu-vurevaded"},
                                {"generated", vove::date_iso(today)},
                                {"query", q},
                                {"since", since},
                                {"until", until},
                                {"total_hits", total},
                                {"source", efts_url(q, since, until, 0)},
                                {"summary", summary},
                                {"filings", vove::Val::list(records)}});
  const bool json = vove::B(args, "json");
  // JSON goes out alone, with no table and no "Wrote" line further down, so that the output can be
  // parsed as it is.
  if (json) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = true;
    vove::out(vove::dumps(result, o) + "\n");
  } else if (records.empty()) {
    vove::out(vove::control_escape_text("No Form D filings matched " + vove::str_repr(q) + " from " + since + " to " + until +
              ". Form D has no business description: try the words founders put in company names (one word, like "
              "\"pet\" or \"paw\").\n"));
  } else {
    vove::out(vove::control_escape_text("SEC EDGAR Form D filings matching " + vove::str_repr(q) + ", " + since + " to " + until + ": " +
              std::to_string(records.size()) + " shown of " + (total.is_none() ? "?" : vove::pystr(total)) + "\n"));
    vove::out(vove::control_escape_text("  " + vove::ljust("filed", 10) + " " + vove::ljust("company", 30) + " " + vove::ljust("where", 18) +
              " " + vove::rjust("sold", 12) + " " + vove::rjust("offered", 12) + " " + vove::rjust("inv.", 5) +
              "  securities\n"));
    // Every value may be absent, above all with --no-details, so each cell has its own fallback.
    // An amount is formatted only when it is an integer; "indefinite" is shown as a word in the
    // offered column and becomes "?" under sold.
    for (const vove::Val& r : records) {
      auto get = [&](const char* key) { return seed_plan::pget(r, key, vove::Val()); };
      vove::Val company = at(r, "company");
      vove::Val sold = get("amount_sold"), offered = get("amount_offered"), count = get("investors_count");
      vove::Val secs = get("securities");
      std::string line = "  " + vove::ljust(vove::truthy(get("filed")) ? vove::pystr(get("filed")) : "?", 10) + " " +
                         vove::ljust(vove::cpslice(vove::truthy(company) ? vove::pystr(company) : "?", 0, 30), 30) +
                         " " +
                         vove::ljust(vove::cpslice(vove::truthy(get("location")) ? vove::pystr(get("location")) : "",
                                                   0, 18),
                                     18) +
                         " " + vove::rjust(sold.is_int() ? full_money(sold) : "?", 12) + " " +
                         vove::rjust(offered.is_int()                                      ? full_money(offered)
                                     : offered.is_str() && offered.s == "indefinite" ? std::string("indefinite")
                                                                                     : std::string("?"),
                                     12) +
                         " " + vove::rjust(count.is_none() ? "?" : vove::pystr(count), 5) + "  " +
                         seed_plan::join_strs(seed::items_of(vove::truthy(secs) ? secs : vove::Val::list()), ", ") +
                         (vove::truthy(get("amendment")) ? " (amendment)" : "");
      // Companies, places and people are the filings' words: printed with
      // their control bytes escaped.
      vove::out(vove::control_escape(line) + "\n");
      // The notes below a row are indented by 13: two spaces, the ten of the date column and one
      // gap, which lines them up under the company name.
      vove::Val fund = get("fund_type");
      if (vove::truthy(fund))
        vove::out(std::string(13, ' ') + "a " + vove::control_escape(vove::lower(seed_plan::str_of(fund, "lower"))) +
                  " raising money: an investor to research, not a comparable startup\n");
      std::vector<std::string> leads = leads_of(r);
      if (!leads.empty())
        vove::out(std::string(13, ' ') + "directors who are not officers (look them up): " +
                  vove::control_escape(vove::join(leads, ", ")) + "\n");
    }
    vove::out(vove::control_escape_text(vove::pystr(summary.d->at("filings")) + " filings from " + vove::pystr(summary.d->at("companies")) +
              " companies. Amount sold: median " + full_money(summary.d->at("median_sold")) + ", total " +
              full_money(summary.d->at("total_sold")) + " (the " + vove::pystr(summary.d->at("with_amounts")) +
              " that state it).\n"));
    vove::out(vove::control_escape_text("Form D names the company, not its investors. Search the press for \"<company> seed round\" to find who "
              "led, then add them with a source.\n"));
  }
  // Saves the same object that --json prints, in the seed folder, replacing the result of an
  // earlier run.
  if (vove::B(args, "write")) {
    const std::string path = seed::join_path(dir, "formd.json");
    seed_scout::write_json(path, result);
    if (!json) vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
  }
  return records.empty() ? 1 : 0;
}

}  // namespace vevazizov::seed_investors
