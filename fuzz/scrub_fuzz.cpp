// Fuzzes the report scrubber. Its hand-written scanners promise the matches
// of seven fixed patterns, each rule replacing every match from left to right
// in the output of the one before; here the same patterns run on the bounded
// regular-expression engine and both results must agree. The two rules that
// come first (private-key blocks and credentials in addresses) have no
// pattern to compare with: inputs that could wake them are only scrubbed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/ide/search.h"
#include "server/quality/quality.h"

namespace {

struct Rule {
  const char* pattern;
  bool icase;
  const char* replacement;  // "$1" and "$2" stand for the captures
};

const Rule kRules[] = {
    {R"(eyJ[-_A-Za-z0-9]{10,}\.[-_A-Za-z0-9]{10,}\.[-_A-Za-z0-9]{10,})", false, "[redacted-token]"},
    {R"((?:sk|pk|rk|sb_secret|sb_publishable|ghp|gho|ghu|ghs|ghr|github_pat|xox[baprs]|dop|hf|gsk|r8|pplx|sk-or)[-_][-_A-Za-z0-9]{10,})",
     false, "[redacted-key]"},
    {R"((authorization|bearer|api[-_ ]?key|token|password|secret)(["'\s:=]+)(bearer\s+|basic\s+)?[^\s"',;]{6,})",
     true, "$1$2[redacted]"},
    {R"([A-Za-z0-9_\-]{40,})", false, "[redacted]"},
    {R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", false, "[email]"},
    {R"(/(home|Users)/[^/\s"']+)", false, "~"},
    {R"([A-Za-z]:\\(Users|Documents and Settings)\\[^\\\s"']+)", true, "~"},
};

const std::vector<EcmaRegex>& compiled() {
  static const std::vector<EcmaRegex> rx = [] {
    std::vector<EcmaRegex> out;
    for (const Rule& r : kRules) {
      EcmaRegex re;
      if (!ecma_compile(re, r.pattern, r.icase)) {
        std::fprintf(stderr, "scrub: reference pattern does not compile: %s\n", r.pattern);
        std::abort();
      }
      out.push_back(std::move(re));
    }
    return out;
  }();
  return rx;
}

// Every match replaced, left to right; false when the engine gave up.
bool replace_all(const EcmaRegex& re, const char* replacement, std::string& text, RxMatcher& m) {
  std::string out;
  size_t from = 0;
  for (;;) {
    const RxResult r = m.search(re, text, from);
    if (r == RxResult::Limit) return false;
    if (r == RxResult::NoMatch) break;
    out.append(text, from, m.start(0) - from);
    for (const char* p = replacement; *p; ++p) {
      if (p[0] == '$' && (p[1] == '1' || p[1] == '2')) {
        out += m.group(text, p[1] - '0');
        ++p;
      } else {
        out += *p;
      }
    }
    from = m.end(0);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string scrubbed = scrub_report(text);
  if (text.empty() != scrubbed.empty()) {
    std::fprintf(stderr, "scrub: an empty text and only that must stay empty\n");
    std::abort();
  }
  if (text.find("-----BEGIN ") != std::string::npos || text.find("://") != std::string::npos) return 0;
  static RxMatcher matcher;
  std::string expected = text;
  const auto& rx = compiled();
  for (size_t i = 0; i < rx.size(); ++i)
    if (!replace_all(rx[i], kRules[i].replacement, expected, matcher)) return 0;
  if (expected != scrubbed) {
    std::fprintf(stderr, "scrub: scanners and patterns differ\n  scanners: %s\n  patterns: %s\n", scrubbed.c_str(),
                 expected.c_str());
    std::abort();
  }
  return 0;
}
