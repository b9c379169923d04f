// The news tools' watch list, their fetcher and the SEC identity with its
// ticker-to-CIK map.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov/trading/alerts_core.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::news {

using vove::Val;

// Gathers the tickers to follow from the user's JSON files and fetches text for them over HTTP or
// from an offline folder. Both watch list builders go through watch_set, so a ticker keeps one
// entry and its first place in the list. sec_user_agent settles the identity that Fetcher::get
// demands before an online request marked sec. cik_map makes such a request when the stored map is
// empty or lacks a watched ticker, and keeps the result in the caller's state under "ciks".
const Twin TRADER{false};
const Twin DAY{true};

const char* const EXAMPLE_EMAIL = "you@example.com";
const char* const EXAMPLE_UA = "Your Name you@example.com";

namespace {

// Microseconds, the unit in which Fetcher::get stores the time of its last request and works out
// its pause.
long long wall_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string default_ua(bool day) {
  return std::string("Mozilla/5.0 (compatible; ZolvaTrader/") + (day ? "2.0" : "1.0") +
         "; +https://zolva.dev/tools/trading)";
}

}  // namespace

std::string yahoo_rss_host() { return vove::env_or("ZOLVA_YAHOO_FEED_HOST", "feeds.finance.yahoo.com"); }
std::string sec_host() { return vove::env_or("ZOLVA_SEC_HOST", "www.sec.gov"); }
std::vector<std::string> chart_hosts() { return alerts_core::yahoo_hosts(); }

// Letters, digits and the few marks a ticker, CIK or form holds go through
// unchanged; anything else would change the query, so it is escaped.
std::string q(const std::string& value) { return vove::urlp::quote(value, "^="); }

// An empty path or an absent file gives None, which callers turn into an empty dict. A file that
// exists but does not parse still throws.
Val load_json(const std::string& path) {
  if (path.empty() || !vove::is_file(path)) return Val();
  return vove::loads(vove::read_text(path));
}

// Replaces the name in place, so a ticker named twice keeps its first position and takes the later
// name, even when that name is None.
void watch_set(WatchList& watch, const std::string& ticker, const Val& name) {
  for (auto& [t, n] : watch)
    if (t == ticker) {
      n = name;
      return;
    }
  watch.emplace_back(ticker, name);
}

// The targets are a fallback: they are read when the portfolio yields no ticker, which includes a
// missing file and positions without one.
WatchList watch_from_files_trader(const std::string& portfolio, const std::string& targets) {
  WatchList watch;
  auto read = [&](const std::string& path, const char* list_key) {
    Val doc = vove::orv(load_json(path), Val::dict());
    for (const Val& el : vove::iter(vove::dget(doc, list_key, Val::list()))) {
      Val t = vove::dget(el, "ticker");
      if (vove::truthy(t)) watch_set(watch, vove::upper(vove::pystr(t)), vove::dget(el, "name"));
    }
  };
  read(portfolio, "positions");
  if (watch.empty()) read(targets, "weights");
  return watch;
}

// The order of the three sources sets the order of the list: screen hits, then the plan's symbol,
// then the held positions.
WatchList watch_from_files_day(const std::string& portfolio, const std::string& watchlist,
                               const std::string& plan) {
  WatchList watch;
  // The pointer leads into the watch vector, so it holds until the next insertion.
  auto listed = [&](const std::string& t) -> const Val* {
    for (const auto& [k, n] : watch)
      if (k == t) return &n;
    return nullptr;
  };
  Val hits = vove::orv(load_json(watchlist), Val::dict());
  for (const Val& el : vove::iter(vove::dget(hits, "hits", Val::list()))) {
    Val sym = vove::orv(vove::dget(el, "symbol"), vove::dget(el, "ticker"));
    if (vove::truthy(sym)) watch_set(watch, vove::upper(vove::pystr(sym)), vove::dget(el, "name"));
  }
  Val pl = vove::orv(load_json(plan), Val::dict());
  Val psym = vove::dget(pl, "symbol");
  if (vove::truthy(psym)) {
    std::string t = vove::upper(vove::pystr(psym));
    // A hit already listed keeps its own name; the plan's name serves just for a new ticker.
    if (!listed(t)) watch_set(watch, t, vove::dget(pl, "name"));
  }
  Val port = vove::orv(load_json(portfolio), Val::dict());
  for (const Val& el : vove::iter(vove::dget(port, "positions", Val::list()))) {
    Val sym = vove::orv(vove::dget(el, "ticker"), vove::dget(el, "symbol"));
    if (!vove::truthy(sym)) continue;
    std::string t = vove::upper(vove::pystr(sym));
    Val name = vove::dget(el, "name");
    // watch_set overwrites the name, so a position without one first picks up the name a hit or
    // the plan gave.
    if (!vove::truthy(name)) {
      const Val* old = listed(t);
      // Copied out before watch_set runs, since growing the vector would invalidate the pointer.
      name = old ? *old : Val();
    }
    watch_set(watch, t, name);
  }
  return watch;
}

// Share classes are written with a dash here: brk.b becomes BRK-B.
std::string yahoo_symbol(const std::string& ticker) { return vove::replace_all(vove::upper(ticker), ".", "-"); }

// Tries the given value, then the environment, then the config file. The config is consulted when
// the first two leave nothing but blanks; a non-blank candidate without an @ gives nullopt and
// does not fall through to it.
std::optional<std::string> sec_user_agent(const Val& value, const std::string& config_path) {
  std::string cand;
  if (vove::truthy(value)) {
    cand = vove::pystr(value);
  } else if (const char* env = std::getenv("SEC_USER_AGENT"); env && *env) {
    cand = env;
  }
  cand = vove::strip(cand);
  if (cand.empty()) {
    Val cfg = vove::orv(load_json(config_path), Val::dict());
    cand = vove::strip(vove::pystr(vove::orv(vove::dget(cfg, "sec_user_agent"), Val(""))));
  }
  // The sample address is refused anywhere in the text, so a copied template with another name in
  // front does not pass as an identity.
  if (cand.empty() || cand.find('@') == std::string::npos || cand.find(EXAMPLE_EMAIL) != std::string::npos)
    return std::nullopt;
  return cand;
}

// Offline mode answers from the folder before the identity check, the pacing and the request
// count, so it needs no User-Agent. Online, failures of any status from 400 up, or no response,
// become NewsError.
std::string Fetcher::get(const std::string& url, const std::string& name, bool sec) {
  if (!offline.empty()) {
    // The name is made from tickers and forms of the user's files: it must
    // not lead out of the offline folder.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
      throw NewsError("offline: refused file name " + vove::str_repr(name));
    std::string path = vove::path_join(offline, name);
    if (!vove::is_file(path)) throw NewsError("offline: no file " + path);
    return vove::read_text(path, false, true);
  }
  // Checked before the pause, so a refused call neither sleeps nor counts as a request.
  if (sec && !ua) throw NewsError("no SEC User-Agent set");
  // pace is in seconds: with 0.5 and a last request 200000 microseconds ago, the wait is 300000. A
  // last of 0 marks the first request, which goes out at once.
  long long wait = static_cast<long long>(pace * 1e6) - (wall_us() - last);
  if (last != 0 && wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
  // Taken after the sleep and before the transfer, so the pace runs from start to start and a
  // failed request is spaced like a good one.
  last = wall_us();
  ++requests;
  std::vector<std::string> headers = {"User-Agent: " + (sec ? *ua : default_ua(day)), "Accept-Encoding: gzip"};
  HttpResp r = http_get(url, headers, 30);
  if (r.status >= 400) throw NewsError("HTTP " + std::to_string(r.status) + " for " + url);
  // An error text fails the call even when a status came with it, so a body that arrived with an
  // error is not returned.
  if (r.status == 0 || !r.error.empty())
    throw NewsError("could not reach " + url + ": " + (r.error.empty() ? "no response" : r.error));
  return r.body;
}

// state must hold a dict. Keys are upper case with dots for dashes, so watched tickers must use
// that spelling to match. A failed fetch or parse throws before the stored map is replaced.
Val cik_map(Fetcher& fetcher, Val& state, const std::vector<std::string>& watched) {
  vove::Dict& st = *state.d;
  if (!st.has("ciks")) st.set("ciks", Val::dict());
  Val ciks = st.at("ciks");
  if (vove::truthy(ciks)) {
    if (!ciks.is_dict()) return ciks;
    // A ticker listed after the map was stored (a new listing, a changed
    // ticker) would never get a CIK: such a run reads the list once more.
    bool missing = false;
    for (const std::string& t : watched)
      if (!ciks.d->has(t)) missing = true;
    // A watched ticker that the downloaded list lacks stays missing, so the next call reads the
    // list again.
    if (!missing) return ciks;
  } else if (!ciks.is_dict()) {
    ciks = Val::dict();
    st.set("ciks", ciks);
  }
  std::string url = "https://" + sec_host() + "/files/company_tickers.json";
  std::string body = fetcher.get(url, "company_tickers.json", true);
  Val list;
  try {
    list = vove::loads(body);
  } catch (const vove::JSONDecodeError& e) {
    // An error page served with status 200 is a failed source, not the end
    // of the run.
    throw NewsError(e.what());
  }
  Val fresh = Val::dict();
  if (list.is_dict())
    for (const auto& [k, v] : list.d->items) {
      std::string key = vove::replace_all(vove::upper(vove::pystr(vove::get(v, "ticker"))), "-", ".");
      // The first entry for a ticker wins.
      if (fresh.d->has(key)) continue;
      // Padded with zeros to ten digits: 1234 becomes 0000001234.
      std::string cik = vove::pystr(vove::get(v, "cik_str"));
      while (vove::cplen(cik) < 10) cik = "0" + cik;
      fresh.d->set(key, cik);
    }
  st.set("ciks", fresh);
  return fresh;
}

}  // namespace vevazizov::news
