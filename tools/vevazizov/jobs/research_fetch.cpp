// The research tool's downloads: one paced fetcher per run, the SEC contact
// identity (sent to SEC hosts only; feeds get the tool's own name), and the
// filer number of a ticker from the SEC's tickers file.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_research {

using vove::Val;

// Gets text for the research job from the web or from an offline folder, and settles who the
// requests claim to be. Requests pass through Fetcher::get, which keeps the time of the last one
// in the fetcher to space them out. sec_user_agent_v works out the contact identity, and online
// SEC requests throw until the fetcher has one. cik_for builds on get to look up a filer number.
const char* const sec_site_base = "https://www.sec.gov";
const char* const sec_data_base = "https://data.sec.gov";
const char* const default_user_agent = "roduvi-research/1.0 (company research; +https://zolva.app/contact)";
const char* const placeholder_contact = "you@example.com";

namespace {

std::int64_t clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string upper_full(const std::string& text) {
  std::string out;
  for (std::uint32_t c : vove::ucase_detail::u32(text)) vove::ucase_detail::map_full(out, c, vove::ucase_detail::Upper);
  return out;
}

}  // namespace

std::string Fetcher::get(const std::string& url, const std::string& name, bool sec) {
  // Offline runs return before the identity check and the pacing, and name alone picks the file.
  if (offline_dir) {
    const std::string path = vove::path_join(*offline_dir, name);
    if (!vove::is_file(path)) throw BriefError("offline: no file " + name);
    return vove::read_text(path, false, true);
  }
  if (sec && !user_agent) throw BriefError("no SEC User-Agent set");
  // min_gap is in seconds: 0.2 becomes 200000 microseconds.
  const std::int64_t gap = static_cast<std::int64_t>(min_gap * 1000000.0);
  const std::int64_t elapsed = clock_us() - last_request;
  if (elapsed < gap) std::this_thread::sleep_for(std::chrono::microseconds(gap - elapsed));
  // Stamped before the request goes out, so the gap runs from start to start and failed requests
  // count too.
  last_request = clock_us();
  const HttpResp resp =
      http_get(url, {"User-Agent: " + (sec ? *user_agent : std::string(default_user_agent))}, 30);
  if (resp.status >= 400) throw BriefError("HTTP " + std::to_string(resp.status) + " for " + url);
  if (resp.status == 0 || !resp.error.empty())
    throw BriefError("could not reach " + url + ": " + (resp.error.empty() ? "no response" : resp.error));
  return resp.body;
}

Val sec_user_agent_v(const Val& option, const std::string& profile_path) {
  std::string cand;
  // The option beats the environment, which beats the profile file. An option of blanks only
  // strips to empty and goes straight to the profile, because the environment is read only when no
  // option is given.
  if (vove::truthy(option)) {
    cand = vove::strip(must_str(option, "strip"));
  } else if (const char* env = std::getenv("SEC_USER_AGENT"); env != nullptr && *env != '\0') {
    cand = vove::strip(env);
  }
  if (cand.empty()) {
    const Val profile = vove::orv(load_json(profile_path, Val()), Val::dict());
    const Val v = pget(profile, "sec_user_agent", Val());
    cand = vove::truthy(v) ? vove::strip(vove::pystr(v)) : std::string();
  }
  // An identity needs an "@" and must not contain the placeholder address; otherwise the result is
  // a none value.
  if (cand.empty() || cand.find('@') == std::string::npos || cand.find(placeholder_contact) != std::string::npos)
    return Val();
  return Val(cand);
}

std::string cik_for(Fetcher& fetcher, const Val& ticker) {
  const Val data = vove::loads(
      fetcher.get(std::string(sec_site_base) + "/files/company_tickers.json", "company_tickers.json", true));
  const std::string given = must_str(ticker, "upper");
  // Upper case and dashes match the spelling in the file: "abc.d" is looked up as "ABC-D".
  const std::string wanted = vove::replace_all(upper_full(given), ".", "-");
  if (!data.is_dict()) throw vove::PyErr("AttributeError", "'" + type_of(data) + "' object has no attribute 'values'");
  for (const auto& kv : data.d->items) {
    const Val& row = kv.second;
    // The first matching row wins, and its number is padded, so 1234 returns "0000001234".
    if (upper_full(must_str(item(row, "ticker"), "upper")) == wanted)
      return zfill(vove::pystr(item(row, "cik_str")), 10);
  }
  throw BriefError("no SEC filer with ticker " + given + " (private companies do not file with the SEC)");
}

}  // namespace vevazizov::roduvi_research
