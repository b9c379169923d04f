// The 13F tool's one way out: SEC EDGAR and OpenFIGI through the runtime's
// hook, paced, or saved answers from an offline folder; its strict JSON
// reader and the SEC identity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/zlib.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace vevazizov::trader_rovodaz {

using vove::Val;

// Shown in the help text and refused by user_agent, so an example copied unchanged does not count
// as an identity.
const char* const PLACEHOLDER = "you@example.com";

namespace {

// Information tables run to tens of MB; a gzip answer that would inflate
// past this is refused instead of exhausting memory.
constexpr std::uint64_t BODY_CAP = std::uint64_t(512) << 20;

// Cuts the scheme and everything from the first slash, question mark or hash; a port stays in the
// result. Text without a scheme is read as starting with the host.
std::string host_of(const std::string& url) {
  size_t s = url.find("://");
  std::string rest = s == std::string::npos ? url : url.substr(s + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

std::string sec_web_base() { return "https://" + vove::env_or("ZOLVA_SEC_HOST", "www.sec.gov"); }
std::string submissions_url() { return "https://" + vove::env_or("ZOLVA_SEC_DATA_HOST", "data.sec.gov") + "/submissions/CIK"; }
std::string tickers_url() { return sec_web_base() + "/files/company_tickers.json"; }
// local_path compares hosts with this one, so an overridden search host still maps to the saved
// search files.
std::string search_url() {
  return "https://" + vove::env_or("ZOLVA_SEC_SEARCH_HOST", "efts.sec.gov") + "/LATEST/search-index?keysTyped=";
}
std::string figi_url() { return "https://" + vove::env_or("ZOLVA_OPENFIGI_HOST", "api.openfigi.com") + "/v3/mapping"; }

std::string ua_help() {
  std::string ex = std::string("\"Your Name ") + PLACEHOLDER + "\"";
  return "SEC requires a User-Agent with your name and email on every request "
         "(https://www.sec.gov/os/accessing-edgar-data). Set it once, any of these:\n"
         "  1. add  \"sec_user_agent\": " + ex + "  to trader/config.json (with YOUR name and email)\n"
         "  2. export SEC_USER_AGENT=" + ex + "\n"
         "  3. pass --user-agent " + ex;
}

// Returns quietly when the bytes are valid UTF-8 and throws at the first bad sequence, with the
// position worded as Python words it.
void utf8_strict(const std::string& b) {
  size_t n = b.size(), i = 0;
  auto hex = [](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", c);
    return std::string(buf);
  };
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more;
    // lo and hi bound the first continuation byte only. The narrower ranges refuse overlong forms
    // after E0 and F0, surrogates after ED, and code points above 10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      more = 1;
    else if (c == 0xE0)
      more = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      more = 2;
    else if (c == 0xED)
      more = 2, hi = 0x9F;
    else if (c == 0xF0)
      more = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      more = 3;
    else if (c == 0xF4)
      more = 3, hi = 0x8F;
    else
      throw vove::PyErr("UnicodeDecodeError", "'utf-8' codec can't decode byte " + hex(c) + " in position " +
                                                  std::to_string(i) + ": invalid start byte");
    int k = 0;
    for (; k < more; ++k) {
      size_t j = i + 1 + k;
      // Input that ends inside a character. The bytes E2 82 alone pass k = 0 and fail at k = 1,
      // giving "position 0-1"; E2 alone fails at k = 0 and is named as a single byte.
      if (j >= n) {
        std::string reason = "unexpected end of data";
        if (k == 0)
          throw vove::PyErr("UnicodeDecodeError", "'utf-8' codec can't decode byte " + hex(c) + " in position " +
                                                      std::to_string(i) + ": " + reason);
        throw vove::PyErr("UnicodeDecodeError", "'utf-8' codec can't decode bytes in position " + std::to_string(i) +
                                                    "-" + std::to_string(i + k) + ": " + reason);
      }
      unsigned char d = b[j];
      // After the first continuation byte the full range 80 to BF applies again.
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (d < l || d > h) {
        std::string reason = "invalid continuation byte";
        if (k == 0)
          throw vove::PyErr("UnicodeDecodeError", "'utf-8' codec can't decode byte " + hex(c) + " in position " +
                                                      std::to_string(i) + ": " + reason);
        throw vove::PyErr("UnicodeDecodeError", "'utf-8' codec can't decode bytes in position " + std::to_string(i) +
                                                    "-" + std::to_string(i + k) + ": " + reason);
      }
    }
    i += 1 + more;
  }
}

// The encoding is checked before parsing, so bad bytes raise UnicodeDecodeError and not a JSON
// error. A byte order mark is valid UTF-8 and passes that check, so it needs its own refusal.
Val loads_bytes(const std::string& bytes) {
  utf8_strict(bytes);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw vove::PyErr("JSONDecodeError", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  return vove::loads(bytes);
}

// Works byte by byte, so a two-byte character becomes two escapes: C3 A9 gives %C3%A9. A slash is
// kept and a space becomes %20.
std::string quote(const std::string& text) {
  static constexpr char H[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char shifted right would index before the start of H.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.' || c == '/' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += H[c >> 4];
      out += H[c & 15];
    }
  }
  return out;
}

std::string unquote_plus(const std::string& text) {
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  // A percent sign without two hex digits after it is kept as it stands, so "a%20b+c%4" becomes "a
  // b c%4".
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexv(text[i + 1]) >= 0 && hexv(text[i + 2]) >= 0) {
      out += static_cast<char>(hexv(text[i + 1]) * 16 + hexv(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Decoded only once all bytes are in place, since one character can be spread over several
  // escapes. Invalid bytes are replaced, not thrown on.
  return vove::decode_utf8_replace(out);
}

// Pieces with no equals sign or an empty value are skipped, so "a=&a=5" yields 5 for a. A missing
// key gives an empty string.
std::string query_first(const std::string& query, const std::string& key) {
  for (const std::string& piece : vove::split(query, "&")) {
    size_t eq = piece.find('=');
    if (eq == std::string::npos || eq + 1 >= piece.size()) continue;
    if (unquote_plus(piece.substr(0, eq)) == key) return unquote_plus(piece.substr(eq + 1));
  }
  return "";
}

// The option goes before the environment, and the config file is read only when those leave
// nothing. A candidate from the option that fails the final test does not fall through to the next
// source; the result is then empty.
std::optional<std::string> user_agent(const Val& option, const std::string& config_path) {
  std::string cand;
  if (vove::truthy(option))
    cand = vove::pystr(option);
  else if (const char* env = std::getenv("SEC_USER_AGENT"))
    cand = env;
  cand = vove::strip(cand);
  if (cand.empty() && !config_path.empty() && vove::is_file(config_path)) {
    try {
      Val v = vove::dget(loads_bytes(vove::read_text(config_path)), "sec_user_agent");
      cand = vove::strip(vove::truthy(v) ? vove::pystr(v) : "");
    } catch (const vove::PyErr&) {
      cand.clear();
    }
  }
  if (cand.empty() || cand.find('@') == std::string::npos || cand.find(PLACEHOLDER) != std::string::npos)
    return std::nullopt;
  return cand;
}

// Saved answers need no identity, so offline runs skip the demand. A non-empty offline_dir is what
// later keeps get and post_json off the network.
Fetcher make_fetcher(const Val& args, bool need_identity) {
  Fetcher f;
  f.agent = user_agent(vove::get(args, "user_agent"), vove::S(args, "config"));
  bool offline = vove::truthy(vove::get(args, "offline"));
  if (need_identity && !f.agent && !offline) throw EdgarError(ua_help());
  f.offline_dir = offline ? vove::S(args, "offline") : "";
  return f;
}

// Maps a URL to the file that holds its saved answer, so these names are the layout an offline
// folder must follow. Search URLs are named by their words, archive URLs by their last two path
// pieces, and others by the last piece.
std::string Fetcher::local_path(const std::string& url) const {
  std::string rest = url;
  size_t s = rest.find("://");
  if (s != std::string::npos) rest = rest.substr(s + 3);
  size_t cut = rest.find_first_of("/?#");
  std::string host = cut == std::string::npos ? rest : rest.substr(0, cut);
  rest = cut == std::string::npos ? "" : rest.substr(cut);
  // The fragment goes first, so that a question mark inside it is not taken for the start of a
  // query.
  size_t frag = rest.find('#');
  if (frag != std::string::npos) rest = rest.substr(0, frag);
  size_t qm = rest.find('?');
  std::string path = qm == std::string::npos ? rest : rest.substr(0, qm);
  std::string query = qm == std::string::npos ? "" : rest.substr(qm + 1);
  std::vector<std::string> pieces;
  for (const std::string& p : vove::split(path, "/"))
    if (!p.empty()) pieces.push_back(p);
  std::string name;
  if (host == host_of(search_url())) {
    // Runs of other characters become one dash and the ends are trimmed: "Blue Harbor, Inc." gives
    // search-blue-harbor-inc.json.
    std::string slug = vove::re::compile("[^a-z0-9]+").sub("-", vove::lower(query_first(query, "keysTyped")));
    size_t a = slug.find_first_not_of('-'), b = slug.find_last_not_of('-');
    slug = a == std::string::npos ? "" : slug.substr(a, b - a + 1);
    name = "search-" + slug + ".json";
  } else if (pieces.size() >= 2 && std::find(pieces.begin(), pieces.end(), "Archives") != pieces.end()) {
    name = vove::path_join(pieces[pieces.size() - 2], pieces.back());
  } else {
    name = pieces.empty() ? "index" : pieces.back();
  }
  return vove::path_join(offline_dir, name);
}

// Spaces out requests made through this object. If 0.05 seconds have passed since the last one, it
// sleeps for the other 0.10; the first request goes at once.
void Fetcher::wait() {
  auto now = std::chrono::steady_clock::now();
  if (last_request) {
    double since = std::chrono::duration<double>(now - *last_request).count();
    if (min_interval > since) std::this_thread::sleep_for(std::chrono::duration<double>(min_interval - since));
  }
  // The clock is read again because the sleep has moved it; reusing now would make the next gap
  // too short.
  last_request = std::chrono::steady_clock::now();
}

// Both get and post_json reach the network through here, so the pacing, the gzip handling and the
// error wording live in one place. A null body means there is nothing to send.
std::string Fetcher::open(const std::string& url, const std::vector<std::string>& header_lines,
                          const std::string* body) {
  wait();
  HttpResp r;
  if (!net_off(r)) {
    if (HttpHook hook = http_hook())
      r = hook(url, header_lines, 60, body);
    else
      r.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
  }
  // Status 0 with no error text is also a failure: no answer came.
  if (!r.error.empty() || r.status == 0)
    throw EdgarError("could not reach " + url + ": " + (r.error.empty() ? "no response" : r.error));
  if (r.status >= 200 && r.status <= 299) {
    // Gzip is recognised by its first two bytes, not by a response header, so an answer that is
    // already unpacked is returned as it is.
    if (r.body.size() >= 2 && static_cast<unsigned char>(r.body[0]) == 0x1F &&
        static_cast<unsigned char>(r.body[1]) == 0x8B) {
      try {
        return vove::zip::gunzip(r.body, BODY_CAP);
      } catch (const vove::PyErr& e) {
        // The size limit is told apart by the wording of gunzip's message, so a change of that
        // text must be matched here. Other gunzip errors pass on unchanged.
        if (std::string(e.what()).find("exceed the limit") == std::string::npos) throw;
        throw EdgarError("the answer from " + url + " is larger than 512 MB");
      }
    }
    return r.body;
  }
  if (r.status == 403 && url.find("sec.gov") != std::string::npos)
    throw EdgarError("SEC said 403 Forbidden for " + url +
                     ". Usually a missing or generic User-Agent, or too many requests. " + ua_help());
  throw EdgarError("HTTP " + std::to_string(r.status) + " for " + url);
}

// The offline branch comes first, so saved answers need neither an identity nor a pause.
std::string Fetcher::get(const std::string& url, bool need_agent) {
  if (!offline_dir.empty()) {
    std::string path = local_path(url);
    if (!vove::is_file(path)) throw EdgarError("offline: no file " + path + " for " + url);
    return vove::read_text(path, false, true);
  }
  if (need_agent && !agent) throw EdgarError(ua_help());
  return open(url, {"User-Agent: " + (agent ? *agent : std::string("zolva-trader/1.0"))}, nullptr);
}

// Turns decoding and parsing errors into EdgarError with the URL in front, for saved answers as
// well as live ones.
Val Fetcher::get_json(const std::string& url, bool need_agent) {
  std::string body = get(url, need_agent);
  try {
    return loads_bytes(body);
  } catch (const vove::PyErr& e) {
    throw EdgarError(url + " did not return JSON: " + e.what());
  }
}

// Offline, one file answers every call, whatever the payload. Unlike get_json, parse errors leave
// here as PyErr.
Val Fetcher::post_json(const std::string& url, const Val& payload, const std::vector<std::string>& extra) {
  if (!offline_dir.empty()) {
    std::string path = vove::path_join(offline_dir, "openfigi.json");
    if (!vove::is_file(path)) throw EdgarError("offline: no file " + path + " for " + url);
    return loads_bytes(vove::read_text(path, false, true));
  }
  std::vector<std::string> lines = {"Content-Type: application/json", "User-Agent: zolva-trader/1.0"};
  // The caller's header lines follow the fixed ones.
  lines.insert(lines.end(), extra.begin(), extra.end());
  std::string body = vove::dumps(payload);
  return loads_bytes(open(url, lines, &body));
}

}  // namespace vevazizov::trader_rovodaz
