// Fuzzes the app proxy's readers of what a project's own app server answers:
// the rewriting of its pages and style sheets, of its Location, Refresh and
// Set-Cookie headers, the Cookie header it gets, and the script insertion.
// The first byte chooses the reader, the rest is the text:
//   0 HTML page   1 CSS   2 Location   3 Refresh   4 Set-Cookie   5 Cookie
//   6 script insertion
// The page and CSS rewriting must find exactly the matches of the patterns it
// stands for (run here on the bounded regular-expression engine), and no
// rewritten address may lead out of the app's prefix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/ide/search.h"
#include "server/workspace/workspace.h"

namespace {

const std::string kPrefix = "/app/k3y/proj";
const std::string kOwnHost = "zolva.example:4000";
const std::string kBase = "/sub/page?x=1";

[[noreturn]] void fail(const char* why, const std::string& value) {
  std::fprintf(stderr, "app_proxy: %s: %s\n", why, value.c_str());
  std::abort();
}

const EcmaRegex& attribute_rx() {
  static const EcmaRegex re = ecma_compiled(R"((\s(?:src|href|action|poster|data-src|formaction)\s*=\s*["'])/(?!/))", true);
  return re;
}
const EcmaRegex& css_rx() {
  static const EcmaRegex re = ecma_compiled(R"((url\(\s*["']?)/(?!/))", true);
  return re;
}

// "$1" + prefix + "/" for every match; false when the engine gave up.
bool reference(const EcmaRegex& re, std::string& text) {
  static RxMatcher m;
  std::string out;
  size_t from = 0;
  for (;;) {
    const RxResult r = m.search(re, text, from);
    if (r == RxResult::Limit) return false;
    if (r == RxResult::NoMatch) break;
    out.append(text, from, m.start(0) - from);
    out += m.group(text, 1);
    out += kPrefix + "/";
    from = m.end(0);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A rewritten address stays below the prefix: it begins with it, then "/",
// "?", "#" or nothing, and no segment of its path climbs.
void check_below(const std::string& rewritten, const std::string& value) {
  if (rewritten.compare(0, kPrefix.size(), kPrefix) != 0) fail("a rewritten address outside the prefix", value);
  if (rewritten.size() > kPrefix.size() && rewritten[kPrefix.size()] != '/' && rewritten[kPrefix.size()] != '?' &&
      rewritten[kPrefix.size()] != '#')
    fail("a rewritten address beside the prefix", value);
  std::string path = rewritten.substr(0, rewritten.find_first_of("?#"));
  for (char& c : path) c = lower(c);
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string seg = path.substr(at, slash - at);
    if (seg == ".." || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e") fail("a rewritten address climbs", value);
    at = slash + 1;
  }
}

void location(const std::string& value) {
  const std::string got = rewrite_location(value, kPrefix, kOwnHost, kBase);
  if (got != value) check_below(got, value);
}

void set_cookie(const std::string& value) {
  const std::string got = rewrite_set_cookie(value, kPrefix, "zolva_app_x_");
  if (got.empty()) return;
  const std::string tail = "; Path=" + kPrefix + "/";
  if (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0)
    fail("a cookie without the proxy's path last", value);
  if (got.compare(0, 12, "zolva_app_x_") != 0) fail("a cookie without its name prefix", value);
  if (got.find('\0') != std::string::npos) fail("a cookie with a NUL byte", value);
  // Between the pair and the proxy's path, no Path or Domain of the app's.
  const std::string middle = got.substr(0, got.size() - tail.size());
  size_t at = middle.find("; ");
  while (at != std::string::npos) {
    const size_t next = middle.find("; ", at + 2);
    std::string attr = middle.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    attr = attr.substr(0, attr.find('='));
    while (!attr.empty() && (attr.back() == ' ' || attr.back() == '\t')) attr.pop_back();
    for (char& c : attr) c = lower(c);
    if (attr == "path" || attr == "domain") fail("the app's own Path or Domain kept", value);
    at = next;
  }
}

void insertion(const std::string& html) {
  const std::string scripts = "<script>shim()</script>";
  const std::string got = inject_after_head(html, scripts);
  if (got.size() != html.size() + scripts.size()) fail("insertion changed the page's length", html);
  size_t first_diff = 0;
  while (first_diff < html.size() && got[first_diff] == html[first_diff]) ++first_diff;
  for (size_t p = first_diff >= scripts.size() ? first_diff - scripts.size() : 0; p <= first_diff; ++p)
    if (got.compare(p, scripts.size(), scripts) == 0 && got.compare(0, p, html, 0, p) == 0 &&
        got.compare(p + scripts.size(), std::string::npos, html, p, std::string::npos) == 0)
      return;
  fail("the page is not the old page with the scripts put in", html);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  const int mode = data[0] % 7;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode) {
    case 0:
    case 1: {
      const bool css = mode == 1;
      const std::string got = rewrite_root_urls(text, kPrefix, css);
      std::string want = text;
      if (!css && !reference(attribute_rx(), want)) return 0;
      if (!reference(css_rx(), want)) return 0;
      if (got != want) fail("rewriting and patterns differ", text);
      break;
    }
    case 2: location(text); break;
    case 3: {
      const std::string got = rewrite_refresh(text, kPrefix, kOwnHost, kBase);
      if (got != text && !got.empty() && got.find(kPrefix) == std::string::npos)
        fail("a rewritten Refresh without the prefix", text);
      break;
    }
    case 4: set_cookie(text); break;
    case 5: {
      // Only pieces that carried the prefix come back, one prefix shorter.
      const std::string got = app_cookies(text, "zolva_app_x_");
      if (got.size() > text.size()) fail("the app's cookies grew", text);
      break;
    }
    default: insertion(text); break;
  }
  return 0;
}
