// The earnings reader's road to SEC EDGAR: the user's identity, one paced
// fetcher per run (or saved copies from a folder) and the ticker index.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

// Supplies JSON documents from EDGAR and the index that turns a ticker into a CIK. user_agent
// settles on an identity or on none; Fetcher::json reads from offline_dir when one is set, and
// otherwise refuses to send a request without an identity. ticker_ciks loads its document through
// the Fetcher it is given, so its request shares the pacing kept in last with other requests made
// through that object.
const char* const sec_site = "https://www.sec.gov";
const char* const sec_data = "https://data.sec.gov";
const char* const placeholder = "you@example.com";

namespace {

std::int64_t clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string missing_ua_message() {
  return std::string("SEC requires a User-Agent with your name and email. Set \"sec_user_agent\": \"Your Name ") +
         placeholder +
         "\" in trader/config.json (your real name and email), or export SEC_USER_AGENT, or pass --user-agent.";
}

// The argument comes before the environment variable, and the file is read only when those leave
// nothing after stripping. A non-blank argument that fails the final test therefore gives no
// identity; it does not fall through to the file.
std::optional<std::string> user_agent(const Val& value, const std::string& config_path) {
  std::string cand;
  if (vove::truthy(value)) {
    cand = vove::pystr(value);
  } else if (const char* env = std::getenv("SEC_USER_AGENT"); env != nullptr && *env != '\0') {
    cand = env;
  }
  cand = vove::strip(cand);
  // regular_file runs outside the try, so a refused link raises here instead of being taken for a
  // missing identity.
  if (cand.empty() && !config_path.empty() && regular_file(config_path)) {
    // Whatever is wrong with the configuration file only means "no identity".
    try {
      const Val doc = vove::loads(vove::read_text(config_path, false, false));
      const Val v = vove::dget(doc, "sec_user_agent", Val());
      cand = vove::strip(vove::truthy(v) ? vove::pystr(v) : std::string());
    } catch (const std::exception&) {
      cand.clear();
    }
  }
  if (cand.find('@') == std::string::npos || cand.find(placeholder) != std::string::npos) return std::nullopt;
  return cand;
}

Val Fetcher::json(const std::string& url, const std::string& name) {
  // Saved copies need neither an identity nor pacing, so this branch comes before both.
  if (!offline_dir.empty()) {
    const std::string path = vove::path_join(offline_dir, name);
    if (!regular_file(path)) throw FactsError("offline: no file " + path);
    return vove::loads(vove::read_text(path, false, true));
  }
  if (!ua) throw FactsError(missing_ua_message());
  const std::int64_t need = static_cast<std::int64_t>(gap * 1000000.0);
  const std::int64_t since = clock_us() - last;
  // With the default gap of 0.15 s, a call 40 ms after the previous start sleeps for 110 ms. last
  // begins at 0, so the first request does not wait.
  if (since < need) std::this_thread::sleep_for(std::chrono::microseconds(need - since));
  // Taken after the sleep and before the request: the gap runs from start to start, and a failed
  // request counts as well.
  last = clock_us();
  const HttpResp resp = http_get(url, {"User-Agent: " + *ua, "Accept-Encoding: gzip"}, 60);
  // Tested before the general error range so that an unknown CIK gets its own explanation.
  if (resp.status == 404) throw FactsError("SEC has no data at " + url + " (no XBRL filings for this CIK?)");
  if (resp.status > 399) throw FactsError("HTTP " + std::to_string(resp.status) + " for " + url);
  if (resp.status == 0 || !resp.error.empty())
    throw FactsError("could not reach " + url + ": " + (resp.error.empty() ? "no response" : resp.error));
  return vove::loads(resp.body);
}

std::string zfill10(const std::string& text) {
  const std::uint64_t have = vove::cplen(text);
  if (have >= 10) return text;
  const std::string zeros(10 - have, '0');
  // A leading sign stays in front of the zeros: "-42" becomes "-000000042", while "320193" becomes
  // "0000320193".
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return text.substr(0, 1) + zeros + text.substr(1);
  return zeros + text;
}

Val clean_title(const Val& value) {
  std::string text = vove::truthy(value) ? vove::pystr(value) : std::string();
  // Drops a state or country suffix such as " /DE/" at the end: optional
  // blanks, a slash, two to five capitals, an optional slash, optional blanks.
  std::size_t e = text.size();
  while (e > 0 && ascii_space(text[e - 1])) --e;
  if (e > 0 && text[e - 1] == '/') --e;
  std::size_t b = e;
  while (b > 0 && text[b - 1] >= 'A' && text[b - 1] <= 'Z') --b;
  const std::size_t letters = e - b;
  // For "ACME CORP /DE/" the scan finds the two letters DE with a slash before them, and the cut
  // leaves "ACME CORP". A single letter, as in "ACME /A", is left alone.
  if (letters >= 2 && letters <= 5 && b > 0 && text[b - 1] == '/') {
    std::size_t s = b - 1;
    while (s > 0 && ascii_space(text[s - 1])) --s;
    text.erase(s);
  }
  text = vove::strip(text);
  // None rather than empty text, and analyse falls back to the document's entityName for a title
  // that is not truthy.
  if (text.empty()) return Val();
  return Val(text);
}

TickerIndex ticker_ciks(Fetcher& fetcher) {
  const Val doc = fetcher.json(std::string(sec_site) + "/files/company_tickers.json", "company_tickers.json");
  if (!doc.is_dict()) throw FactsError("the SEC ticker file is not a JSON object");
  TickerIndex index;
  index.items.reserve(doc.d->items.size());
  for (const auto& kv : doc.d->items) {
    const Val& entry = kv.second;
    // "brk-b" and "BRK.B" both become "BRK.B", so a lookup must normalise its ticker in the same
    // way.
    const std::string key = vove::replace_all(vove::upper(vove::pystr(vove::get(entry, "ticker"))), "-", ".");
    // On a duplicate ticker the entry that comes first in the SEC file stays.
    if (index.has(key)) continue;
    std::string cik = vove::pystr(vove::dget(entry, "cik_str"));
    const std::uint64_t have = vove::cplen(cik);
    if (have < 10) cik = std::string(10 - have, '0') + cik;
    index.set(key, {cik, clean_title(vove::get(entry, "title"))});
  }
  return index;
}

}  // namespace vevazizov::trader_analyst
