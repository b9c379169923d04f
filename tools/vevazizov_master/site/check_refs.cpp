// What the site checker does with references and page bytes before judging
// them: URL normalisation, origins and local hosts, resolution of a reference
// against its page, URLs inside CSS, kinds by extension, page text decoding,
// and the worker pool of the fetching phases.
#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>
#include <system_error>
#include <thread>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

template <size_t N>
bool in(const std::array<std::string_view, N>& set, const std::string& key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

// These names are in the form codec_key produces, so "ISO-8859-1" is found as "iso_8859_1". A new
// entry must be lower case with single underscores or it will never match.
constexpr std::array<std::string_view, 11> kLatin1 = {"latin_1", "latin1", "iso_8859_1", "iso8859_1",
                                                      "8859",    "cp819",  "l1",         "latin",
                                                      "iso_ir_100", "csisolatin1", "ibm819"};
constexpr std::array<std::string_view, 13> kAscii = {
    "ascii",  "us_ascii", "646",     "ansi_x3.4_1968", "ansi_x3_4_1968", "ansi_x3.4_1986",  "cp367",
    "csascii", "ibm367",  "iso646_us", "iso_646.irv_1991", "iso_ir_6", "us"};
constexpr std::array<std::string_view, 3> kCp1252 = {"cp1252", "windows_1252", "1252"};

// Windows-1252 for 0x80..0x9F; 0 where the table assigns nothing.
constexpr uint32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// ---- URLs ----

std::optional<std::string> normalize(const std::string& url) {
  vove::urlp::SplitResult sp;
  std::string host;
  std::optional<int64_t> port;
  try {
    sp = vove::urlp::urlsplit(url, "");
    host = sp.hostname().value_or("");
    port = sp.port();
  } catch (const vove::PyErr& e) {
    // A ValueError means the text is not a usable address, for instance because of a bad port;
    // other errors are passed on.
    if (e.type == "ValueError") return std::nullopt;
    throw;
  }
  const std::string scheme = vove::lower(sp.scheme);
  if ((scheme != "http" && scheme != "https") || host.empty()) return std::nullopt;
  bool wide = false;
  for (unsigned char c : host) wide = wide || c >= 0x80;
  if (wide) {
    const auto encoded = vove::urlp::idna_encode(host);
    if (!encoded) return std::nullopt;
    host = *encoded;
  }
  // A colon inside the host marks an IPv6 address, which needs its brackets back: "::1" becomes
  // "[::1]".
  std::string netloc = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Only the default port of the scheme in use is dropped, along with 0: http keeps ":443".
  if (port && *port != 0 && *port != (scheme == "http" ? 80 : 443)) {
    netloc += ':';
    netloc += std::to_string(*port);
  }
  // "%" is among the characters left alone, so an escape already present is not encoded twice:
  // "/a%20b" does not turn into "/a%2520b".
  const std::string path = vove::urlp::quote(sp.path.empty() ? "/" : sp.path, "/%:@!$&'()*+,;=-._~");
  const std::string query = vove::urlp::quote(sp.query, "=&%/?:@!$'()*+,;-._~");
  return vove::urlp::urlunsplit(scheme, netloc, path, query, "");
}

std::string origin_of(const std::string& url) {
  const vove::urlp::SplitResult sp = vove::urlp::urlsplit(url, "");
  return sp.scheme + "://" + sp.netloc;
}

bool is_local_host(const std::string& host_in) {
  std::string host = vove::lower(host_in);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  if (host.empty()) return false;
  // The suffixes include their dot, so "shop.test" matches and "mytest" does not.
  auto ends = [&](const std::string& s) {
    return host.size() >= s.size() && host.compare(host.size() - s.size(), s.size(), s) == 0;
  };
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0" ||
         host.rfind("127.", 0) == 0 || ends(".localhost") || ends(".local") || ends(".test");
}

Resolved resolve(const std::optional<std::string>& ref, const std::string& base) {
  if (!ref) return {"empty", "", std::nullopt};
  std::string text;
  // Tabs and line breaks are removed wherever they stand, as browsers do, so a reference broken
  // across two lines is joined again before blanks at its ends are cut.
  for (char c : *ref)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  text = vove::strip(text);
  if (text.empty()) return {"empty", "", std::nullopt};
  // Sorted by scheme before joining, since "mailto:x" or "javascript:" must not be treated as a
  // path. A text without a scheme falls through and is joined to the base.
  const vove::re::Match m = vove::re::compile("^([a-zA-Z][a-zA-Z0-9+.\\-]*):").match_at(vove::to_u32(text));
  if (m.matched) {
    const std::string scheme = vove::lower(m.group(1));
    if (scheme == "javascript") return {"js", text, std::nullopt};
    if (scheme == "file") return {"file", text, std::nullopt};
    if (scheme != "http" && scheme != "https") return {"skip", text, std::nullopt};
  }
  const std::string joined = vove::urlp::urljoin(base, text);
  const auto [address, fragment] = vove::urlp::urldefrag(joined);
  const auto normalised = normalize(address);
  if (!normalised) return {"invalid", text, std::nullopt};
  // Keeps "page" (no fragment) apart from "page#" (an empty one).
  std::optional<std::string> frag;
  if (text.find('#') != std::string::npos) frag = fragment;
  return {"http", *normalised, frag};
}

// Looks at the path alone, so "a.js?v=1.css" gives ".js".
std::string url_ext(const std::string& url) {
  const vove::urlp::SplitResult sp = vove::urlp::urlsplit(url, "");
  return vove::lower(master_serve::posix_splitext(sp.path).second);
}

std::string kind_from_ext(const std::string& url, const std::string& fallback) {
  static constexpr std::array<std::string_view, 5> font = {".woff2", ".woff", ".ttf", ".otf", ".eot"};
  static constexpr std::array<std::string_view, 9> img = {".png", ".jpg", ".jpeg", ".gif", ".webp",
                                                          ".avif", ".svg", ".ico", ".bmp"};
  static constexpr std::array<std::string_view, 9> media = {".mp4", ".m4v", ".webm", ".mov", ".mp3",
                                                            ".m4a", ".wav", ".ogg", ".vtt"};
  // The extension is in lower case, so "A.PNG" is an "img"; an unknown one such as ".php" gives
  // the fallback.
  const std::string e = url_ext(url);
  if (in(font, e)) return "font";
  if (in(img, e)) return "img";
  if (in(media, e)) return "media";
  if (e == ".css") return "css";
  if (e == ".js" || e == ".mjs") return "js";
  return fallback;
}

// Collects url(...) first and quoted imports second, so the result is grouped by scan and not
// sorted by position. Lines are counted from 0.
std::vector<CssUrl> css_urls(const std::string& css) {
  std::vector<uint32_t> cps = vove::to_u32(css);
  // Comments become blanks (line feeds stay, so line numbers hold); an
  // unclosed comment leaves the rest as it is.
  for (size_t i = 0; i + 1 < cps.size();) {
    if (cps[i] == '/' && cps[i + 1] == '*') {
      size_t j = i + 2;
      while (j + 1 < cps.size() && !(cps[j] == '*' && cps[j + 1] == '/')) ++j;
      if (j + 1 >= cps.size()) break;
      for (size_t k = i; k <= j + 1; ++k)
        if (cps[k] != '\n') cps[k] = ' ';
      i = j + 2;
    } else {
      ++i;
    }
  }
  // Line feeds before a position, counted onwards from the last position
  // asked: both scans below ask in increasing order, so a sheet is counted
  // once per scan instead of keeping a count for every position.
  struct LineCounter {
    const std::vector<uint32_t>& cps;
    size_t pos = 0;
    int64_t count = 0;
    int64_t at(size_t target) {
      // The second scan begins again at the top of the sheet, so the count has to start over.
      if (target < pos) pos = 0, count = 0;
      for (; pos < target; ++pos) count += cps[pos] == '\n';
      return count;
    }
  };
  LineCounter lines{cps};
  std::vector<CssUrl> out;
  const vove::re::Regex& url_re =
      vove::re::compile("url\\(\\s*(?:\"([^\"]*)\"|'([^']*)'|([^)\\s]*))\\s*\\)", vove::re::IGNORECASE);
  const vove::re::Regex& import_tail = vove::re::compile("@import\\s*$", vove::re::IGNORECASE);
  for (const vove::re::Match& m : url_re.finditer(cps)) {
    std::string v = m.group(1);
    // The groups are the double-quoted, single-quoted and bare spellings; at most one of them
    // holds text.
    if (v.empty()) v = m.group(2);
    if (v.empty()) v = m.group(3);
    v = vove::strip(v);
    const std::string low = vove::lower(v);
    // Embedded data, fragments of the same document, about: addresses and CSS variables are
    // nothing to fetch.
    if (v.empty() || low.rfind("data:", 0) == 0 || low.rfind("#", 0) == 0 || low.rfind("about:", 0) == 0 ||
        low.rfind("var(", 0) == 0)
      continue;
    const size_t start = static_cast<size_t>(m.start(0));
    // Only the 24 code points before the match are examined, which avoids searching the whole
    // sheet each time. As "@import" takes 7, up to 17 blanks may stand between it and "url(".
    const size_t from = start >= 24 ? start - 24 : 0;
    const std::vector<uint32_t> before(cps.begin() + static_cast<std::ptrdiff_t>(from),
                                       cps.begin() + static_cast<std::ptrdiff_t>(start));
    const bool is_import = import_tail.search(before, 0).matched;
    // An import is a stylesheet whatever its extension: "@import url(theme)" gives "css", while a
    // plain "url(theme)" gives "other".
    out.push_back({v, lines.at(start), is_import ? "css" : kind_from_ext(v, "other")});
  }
  // Requires a quote right after the blanks, so the url(...) form of an import, found by the first
  // scan, is not listed twice.
  const vove::re::Regex& quoted = vove::re::compile("@import\\s+(?:\"([^\"]+)\"|'([^']+)')", vove::re::IGNORECASE);
  for (const vove::re::Match& m : quoted.finditer(cps)) {
    std::string v = m.group(1);
    if (v.empty()) v = m.group(2);
    v = vove::strip(v);
    if (!v.empty()) out.push_back({v, lines.at(static_cast<size_t>(m.start(0))), "css"});
  }
  return out;
}

// ---- page text ----

std::string codec_key(const std::string& name) {
  std::string key;
  bool pending = false;
  for (unsigned char c : name) {
    const bool keep = (c < 0x80 && std::isalnum(c)) || c == '.';
    if (!keep) {
      // A run of other characters becomes a single underscore, written only once a kept character
      // follows. Runs at either end thus disappear: " ISO-8859-1 " gives "iso_8859_1".
      pending = !key.empty();
      continue;
    }
    if (pending) key += '_';
    pending = false;
    key += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  }
  return key;
}

std::string decode_bytes(const std::string& body, const std::string& encoding) {
  const std::string key = codec_key(encoding);
  std::string out;
  if (in(kLatin1, key)) {
    // In Latin-1 each byte is the code point of the same number.
    for (unsigned char c : body) out += vove::utf8(c);
  } else if (in(kAscii, key)) {
    for (unsigned char c : body) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : vove::utf8(0xFFFD);
  } else if (in(kCp1252, key)) {
    for (unsigned char c : body) {
      // Windows-1252 differs from Latin-1 only in 0x80 to 0x9F. There 0x80 becomes 0x20AC, while
      // 0x81 has no assignment and becomes U+FFFD.
      if (c < 0x80 || c >= 0xA0) {
        out += vove::utf8(c);
      } else {
        const uint32_t u = kCp1252High[c - 0x80];
        out += vove::utf8(u ? u : 0xFFFD);
      }
    }
  } else {
    // Every encoding name not listed above ends up here, so an unknown or misspelt charset is read
    // as UTF-8 and does not fail.
    out = vove::decode_utf8_replace(body);
  }
  return out;
}

std::string decode_html(const std::string& body, const std::string& http_charset) {
  // A byte order mark outranks any declared charset. It is cut off for decoding and put back, so
  // the result still begins with it.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) return "\xEF\xBB\xBF" + vove::decode_utf8_replace(body.substr(3));
  std::string name = http_charset;
  // The charset from HTTP wins; the page's own meta tag is consulted only without one, and UTF-8
  // is the last resort.
  if (name.empty()) {
    std::vector<uint32_t> head;
    // Each byte is taken as a code point, because the encoding is not known yet and the pattern
    // needs only ASCII. A declaration beyond the first 4096 bytes is not seen.
    for (size_t i = 0; i < body.size() && i < 4096; ++i) head.push_back(static_cast<unsigned char>(body[i]));
    const vove::re::Match m =
        vove::re::compile("<meta[^>]+charset[ \\t\\n\\r\\f\\v]*=[ \\t\\n\\r\\f\\v]*[\"']?([A-Za-z0-9_\\-]+)",
                          vove::re::IGNORECASE)
            .search(head, 0);
    if (m.matched) name = m.group(1);
  }
  if (name.empty()) name = "utf-8";
  return decode_bytes(body, name);
}

// ---- the worker pool ----

std::vector<Result> parallel(int64_t workers, const std::vector<std::string>& items,
                             const std::function<Result(const std::string&)>& function) {
  const size_t n = items.size();
  std::vector<Result> results(n);
  if (n == 0) return results;
  // Between 1 and n threads: 3 items with 8 workers use 3, and a worker count of 0 still gives 1.
  const size_t count = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(static_cast<int64_t>(n), workers)));
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (;;) {
      // Each index is handed out once, so a thread writes only its own slots of a vector that no
      // longer changes size, and no lock is needed. The function runs on several threads at once
      // and must not throw, since an exception leaving a thread ends the program.
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      results[i] = function(items[i]);
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < count; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads: the calling thread takes its share below.
      break;
    }
  }
  // Needed only when not a single thread could be started; otherwise those running work through
  // the whole list by themselves.
  if (threads.empty()) work();
  // The threads use local variables by reference, so all must have ended before this returns.
  for (std::thread& t : threads) t.join();
  return results;
}

}  // namespace vevazizov::master_sitecheck
