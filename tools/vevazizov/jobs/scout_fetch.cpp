// The paced board fetcher, the requests of each board kind, and the token
// check. A board that fails becomes a note and the run goes on.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using vove::Val;

// Fetches listings from the job boards and turns each board's answer into a list of jobs.
// fetch_board is the entry for a search: it sends known kinds to fetch_kind, which builds the
// requests, passes them through Fetcher::get and gives the answers to the reader for that kind.
// check_board uses the same fetcher for one small request per board. The fetcher carries the
// shared state, namely the call count, the time of the last call and the offline directory, so one
// fetcher has to serve the whole run for the pacing to work.
const char* const UA = "roduvi-jobhunt-pack/1.0 job scout (+https://zolva.app/contact)";
const char* const GH = "https://boards-api.greenhouse.io/v1/boards/";
const char* const TOKEN_MARK = "[token]";
namespace {
const char* const LEVER = "https://api.lever.co/v0/postings/";
const char* const ASHBY = "https://api.ashbyhq.com/posting-api/job-board/";
// Board answers above this size are refused rather than parsed: a real board
// of thousands of postings stays far below it.
constexpr size_t MAX_ANSWER = 32u << 20;

// A runtime error that must end the run whatever board it came from: the run
// itself has no day, which no board can mend.
struct RunError : vove::PyErr {
  using vove::PyErr::PyErr;
};
}  // namespace

std::string hide_token(const std::string& text, const Val& board) {
  // Tokens are not printed: a token given with --board may be one the user
  // keeps to themselves, and notes end up in logs and agent transcripts.
  const Val t = board.is_dict() ? pget(board, "token", Val()) : Val();
  // A board without a token has nothing to mask, and an empty search text must not reach the
  // replacement.
  if (!t.is_str() || t.s.empty()) return text;
  return vove::replace_all(text, t.s, TOKEN_MARK);
}

// Returns the parsed answer or throws ScoutError when it cannot be had. Offline, the file called
// name is read in place of url, with no pacing and the body ignored. Online, a body adds a JSON
// content type and goes along as the request text.
Val Fetcher::get(const std::string& url, const std::string& name, const Val* body) {
  if (!offline.empty()) {
    const std::string path = vove::path_join(offline, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ScoutError("offline: no file " + name);
    return vove::loads(vove::read_text(path));
  }
  // The first request goes out at once. Later ones wait for the rest of the pause: with a pause of
  // 1 second and 0.3 seconds gone by, the sleep is 0.7 seconds.
  if (calls > 0) {
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_call).count();
    if (pause > since) std::this_thread::sleep_for(std::chrono::duration<double>(pause - since));
  }
  // Stamped before the request, so the pause runs from start to start and a request slower than
  // the pause causes no further wait.
  last_call = std::chrono::steady_clock::now();
  ++calls;
  std::vector<std::string> headers = {std::string("User-Agent: ") + UA, "Accept: application/json"};
  std::string text;
  if (body) {
    headers.push_back("Content-Type: application/json");
    text = vove::dumps(*body);
  }
  HttpResp r;
  if (!net_off(r)) {
    if (http_hook())
      r = http_hook()(url, headers, static_cast<long>(timeout), body ? &text : nullptr);
    else
      r.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
  }
  // The checks go from the outside in: no connection, then an error status, then the size, and
  // only then the parser. An error page is thus reported by its status and not as bad JSON.
  if (!r.error.empty()) throw ScoutError("could not reach " + url + ": " + r.error);
  if (r.status >= 400) throw ScoutError("HTTP " + std::to_string(r.status) + " for " + url);
  if (r.body.size() > MAX_ANSWER) throw ScoutError("answer too large from " + url);
  try {
    return vove::loads(r.body);
  } catch (const vove::JSONDecodeError&) {
    throw ScoutError("not JSON from " + url);
  }
}

// The offset is fixed at 0, so a search gets the first page, at most limit postings long.
Val workday_body(const std::string& text, int limit) {
  Val b = Val::dict();
  roduvi_followup::upd(b, {{"appliedFacets", Val::dict()}, {"limit", Val(limit)}, {"offset", Val(0)}, {"searchText", Val(text)}});
  return b;
}

std::string workday_url(const Val& board) {
  return "https://" + vove::pystr(item(board, "host")) + "/wday/cxs/" + vove::pystr(item(board, "tenant")) + "/" +
         vove::pystr(item(board, "site")) + "/jobs";
}

// The query is put in as it stands, so the caller has to pass it through quote first, as
// fetch_kind does.
std::string eightfold_url(const Val& board, const std::string& query, int num) {
  return "https://" + vove::pystr(item(board, "host")) + "/api/apply/v2/jobs?domain=" +
         vove::pystr(item(board, "domain")) + "&query=" + query + "&start=0&num=" + std::to_string(num);
}

// Percent-encodes byte by byte and leaves the slash as it is: "C++ Dev" becomes "C%2B%2B%20Dev".
// The loop variable is unsigned because a negative char would index outside HEX for bytes above
// 127.
std::string quote(const std::string& text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '/' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Picks the search words for the boards that must be queried by title. Blank titles are dropped,
// repeats are matched without regard to case with the first spelling kept, and at most three
// remain, since each one costs a request. With no usable title a general one is searched.
std::vector<std::string> title_keywords(const Val& titles) {
  std::vector<std::string> kept;
  if (vove::truthy(titles)) {
    for (const Val& t : each(titles)) {
      const std::string s = vove::strip(str_of(t, "strip"));
      if (s.empty()) continue;
      bool dup = false;
      for (const std::string& k : kept) dup = dup || lower(k) == lower(s);
      if (!dup) kept.push_back(s);
    }
  }
  if (kept.size() > 3) kept.resize(3);
  if (kept.empty()) kept.push_back("Software Engineer");
  return kept;
}

namespace {

std::vector<Val> fetch_kind(Fetcher& fetcher, const Val& board, const std::string& type, const std::string& token,
                            Day today, const Val& titles, long long details, const Val& exclude) {
  if (type == "lever") return from_lever(board, fetcher.get(LEVER + token + "?mode=json", "lever-" + token + ".json", nullptr));
  if (type == "ashby")
    return from_ashby(board, fetcher.get(ASHBY + token + "?includeCompensation=true", "ashby-" + token + ".json", nullptr));
  if (type == "greenhouse") {
    // The list request comes first; descriptions are then fetched one by one for the most
    // promising listings that came without a text.
    std::vector<Val> jobs = from_greenhouse(board, fetcher.get(GH + token + "/jobs", "greenhouse-" + token + ".json", nullptr));
    std::vector<Val> cand;
    for (const Val& j : jobs) {
      if (vove::truthy(pget(j, "_text", Val()))) continue;
      const std::string title = vove::pystr(pget(j, "title", Val()));
      // The same threshold and exclusions as in search, so detail requests are not spent on titles
      // which a default search would drop anyway.
      if (title_points(title, titles).first < 15) continue;
      if (vove::truthy(excluded(title, exclude))) continue;
      cand.push_back(j);
    }
    // A missing date becomes empty text, which sorts below any date and so puts undated listings
    // last.
    auto key = [](const Val& j) { return vove::orv(pget(j, "posted", Val()), Val("")); };
    // The arguments are swapped to put the latest posted value first, so the limit below spends
    // its requests on the newest listings.
    std::stable_sort(cand.begin(), cand.end(),
                     [&](const Val& a, const Val& b) { return py_cmp(key(b), key(a), "<") == -1; });
    long long n = static_cast<long long>(cand.size());
    // Details counts as a Python slice end does: with 25 candidates, 10 keeps 10, 0 keeps none and
    // -5 keeps 20.
    long long keep = details >= 0 ? std::min(details, n) : std::max(0LL, n + details);
    cand.resize(static_cast<size_t>(keep));
    for (Val& c : cand) {
      try {
        const std::string sid = vove::pystr(item(c, "_sid"));
        const Val answer = fetcher.get(GH + token + "/jobs/" + sid, "greenhouse-" + token + "-" + sid + ".json", nullptr);
        // A single posting is wrapped as a list of one, so the reader of whole boards can take it
        // too.
        Val wrap = Val::dict();
        wrap.d->set("jobs", Val::list({answer}));
        const std::vector<Val> one = from_greenhouse(board, wrap);
        if (!one.empty()) {
          c.d->set("_text", pget(one[0], "_text", Val()));
          c.d->set("pay", pget(one[0], "pay", Val()));
        }
      } catch (const ScoutError&) {
        // A description that cannot be had leaves the listing as the list gave it.
      } catch (const vove::PyErr&) {
        // Nor does one malformed description page cost the board its listings.
      }
    }
    // The full list is returned and not just the candidates: a listing past the details limit
    // still counts, only without a fetched description.
    return jobs;
  }
  // Workday and Eightfold are searches: one page per title keyword.
  std::string wd;
  if (type == "workday") wd = workday_url(board);
  std::vector<Val> seen, out;
  for (const std::string& kw : title_keywords(titles)) {
    std::vector<Val> jobs;
    if (type == "workday") {
      const Val body = workday_body(kw, 20);
      const Val answer = fetcher.get(wd, "workday-" + token + ".json", &body);
      // The reader needs the run's day. RunError passes through the handlers of fetch_board, so
      // this ends the search instead of becoming a note about one board.
      if (!today)
        throw RunError("TypeError", "unsupported operand type(s) for -: 'NoneType' and 'datetime.timedelta'");
      jobs = from_workday(board, answer, *today);
    } else {
      jobs = from_eightfold(board, fetcher.get(eightfold_url(board, quote(kw), 20), "eightfold-" + token + ".json", nullptr));
    }
    for (const Val& j : jobs) {
      // The keyword searches overlap, so a posting found by several of them is kept once, at its
      // first appearance.
      const Val id = item(j, "id");
      bool dup = false;
      for (const Val& s : seen) dup = dup || roduvi_followup::peq(s, id);
      if (dup) continue;
      seen.push_back(id);
      out.push_back(j);
    }
    // The offline file name does not contain the keyword, so further rounds would read the same
    // file again.
    if (!fetcher.offline.empty()) break;
  }
  return out;
}

}  // namespace

std::vector<Val> fetch_board(Fetcher& fetcher, const Val& board, Day today, const Val& titles, long long details,
                             std::vector<Val>& notes, const Val& exclude) {
  const Val type = item(board, "type");
  const std::string token = vove::pystr(pget(board, "token", Val()));
  // Built only when a failure has to be reported. The token is masked here, and the error text is
  // masked apart from it.
  auto head = [&] {
    return vove::pystr(item(board, "company")) + " (" + vove::pystr(type) + " " + hide_token(token, board) + "): ";
  };
  try {
    if (!type.is_str() || std::find(AUTO.begin(), AUTO.end(), type.s) == AUTO.end()) {
      notes.emplace_back(vove::pystr(item(board, "company")) + ": no feed (" + vove::pystr(type) + ")");
      return {};
    }
    return fetch_kind(fetcher, board, type.s, token, today, titles, details, exclude);
  } catch (const ScoutError& e) {
    notes.emplace_back(head() + hide_token(e.what(), board));
    // An empty list lets the search go on with the next board; the note is the trace of the
    // failure.
    return {};
  } catch (const RunError&) {
    throw;
  } catch (const vove::PyErr& e) {
    // A board whose answer holds a posting the readers cannot take (a null
    // list, an impossible date, an amount beyond any number) costs that
    // board, not the whole search.
    notes.emplace_back(head() + e.type + ": " + hide_token(e.what(), board));
    return {};
  }
}

// Returns one status line with the token masked. A ScoutError from the fetcher is left to the
// caller, which prints the failure and counts it.
std::string check_board(Fetcher& fetcher, const Val& board) {
  const Val type = item(board, "type");
  const std::string token = vove::pystr(pget(board, "token", Val()));
  const std::string shown = hide_token(token, board);
  const std::string t = type.is_str() ? type.s : "";
  if (t == "greenhouse") {
    // Asks for the board itself and not its jobs, hence an offline file name of its own, apart
    // from the one a search reads.
    const Val a = fetcher.get(GH + token, "greenhouse-board-" + token + ".json", nullptr);
    return "ok  greenhouse " + ljust(shown, 12) + " board name: " + vove::pystr(pget(a, "name", Val()));
  }
  if (t == "lever") {
    // One posting is enough to tell a board with postings from an empty one.
    const Val a = fetcher.get(LEVER + token + "?mode=json&limit=1", "lever-" + token + ".json", nullptr);
    return "ok  lever " + ljust(shown, 12) + " " +
           (vove::truthy(a) ? "has postings" : "EMPTY (no open postings or wrong token)");
  }
  if (t == "ashby") {
    const Val a = fetcher.get(ASHBY + token + "?includeCompensation=true", "ashby-" + token + ".json", nullptr);
    const Val jobs = pget(a, "jobs", Val::list());
    long long n = 0;
    // Follows Python's len: characters for a text, entries for a list or dict, and a TypeError for
    // anything else.
    if (jobs.is_str()) n = static_cast<long long>(vove::cplen(jobs.s));
    else if (jobs.is_list()) n = static_cast<long long>(jobs.l->size());
    else if (jobs.is_dict()) n = static_cast<long long>(jobs.d->size());
    else throw vove::PyErr("TypeError", std::string("object of type '") + vove::type_name(jobs) + "' has no len()");
    return "ok  ashby " + ljust(shown, 12) + " " + std::to_string(n) + " postings";
  }
  if (t == "workday") {
    // An empty search with a limit of 1 keeps the answer small, and the count is read from its
    // total field.
    const Val body = workday_body("", 1);
    const Val a = fetcher.get(workday_url(board), "workday-" + token + ".json", &body);
    return "ok  workday " + ljust(shown, 12) + " " + vove::pystr(pget(a, "total", Val())) + " postings";
  }
  if (t == "eightfold") {
    const Val a = fetcher.get(eightfold_url(board, "", 1), "eightfold-" + token + ".json", nullptr);
    return "ok  eightfold " + ljust(shown, 10) + " " + vove::pystr(pget(a, "count", Val())) + " postings";
  }
  return "manual " + vove::pystr(item(board, "company")) + ": " + vove::pystr(pget(board, "careers", Val()));
}

}  // namespace vevazizov::roduvi_scout
