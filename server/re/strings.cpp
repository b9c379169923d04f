// Readable text in a file: runs of printable ASCII and of UTF-16LE, and the
// tags that mark the interesting ones.
#include <cstring>
#include <mutex>

#include "server/ide/search.h"
#include "server/re/re.h"

namespace re {

namespace {

// Tab counts as text but line breaks do not, so a multi-line text is found as one string per line.
inline bool printable(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == 9; }

// Counted in characters, so a UTF-16 run may span 8000 bytes of the file.
constexpr size_t kMaxRun = 4000;

struct Tag {
  const char* name;
  const char* pattern;
  bool icase;
  EcmaRegex rx;
};

// Compiled once for the process. The patterns run on PCRE2 with a step limit
// (server/ide/search.h), so no string can make a tag test run away.
std::vector<Tag>& tags() {
  static std::vector<Tag> t;
  static std::once_flag once;
  std::call_once(once, [] {
    // The order is the priority, as string_tag returns the first match: a URL containing "/usr/"
    // is tagged "url", not "path".
    t.push_back({"url", "(https?|wss?|ftp)://[^\\s\"'<>]{4,}", true, {}});
    t.push_back({"secret-like", "api[_-]?key|secret|token|passw|bearer|private key|BEGIN [A-Z ]+KEY", true, {}});
    t.push_back({"registry", "\\b(HKEY_|SOFTWARE\\\\|CurrentVersion\\\\Run)", false, {}});
    t.push_back({"ip", "\\b(\\d{1,3}\\.){3}\\d{1,3}(:\\d{2,5})?\\b", false, {}});
    t.push_back({"crypto",
                 "\\b(AES|RSA|SHA-?(1|256|512)|MD5|ChaCha|Curve25519|HMAC|OpenSSL|BoringSSL|mbedTLS|libsodium)\\b",
                 true, {}});
    t.push_back({"path", "([A-Za-z]:\\\\|/(usr|etc|var|tmp|home|Users|Library|System|data|proc)/)", false, {}});
    t.push_back({"format", "%[0-9.-]*[sdxufp]", false, {}});
    // Compiled only after the last push_back, when the vector no longer grows or moves its
    // elements.
    for (auto& x : t) ecma_compile(x.rx, x.pattern, x.icase);
  });
  return t;
}

}  // namespace

std::string string_tag(std::string_view s) {
  size_t word = 0;
  for (unsigned char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
        c == '/' || c == '_')
      ++word;
  // At least 80% of the bytes must be letters, digits, spaces or one of . / _ before a pattern is
  // tried, so 10 bytes need 8 of them. This drops runs that are mostly punctuation.
  if (word * 10 < s.size() * 8) return "";
  thread_local RxMatcher m;
  for (auto& t : tags()) {
    if (!t.rx) continue;
    // A bare "%d" is too common in binary data, so this tag also asks for at least 8 bytes and a
    // space, as in "read %d bytes".
    if (std::strcmp(t.name, "format") == 0 && !(s.size() > 7 && s.find(' ') != std::string_view::npos)) continue;
    if (m.search(t.rx, s) == RxResult::Match) return t.name;
  }
  return "";
}

void scan_strings(std::string_view d, int min_len, const std::string& filter, size_t max_out,
                  const std::function<void(uint64_t, std::string_view, const char*)>& sink) {
  size_t kept = 0, n = d.size(), i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  // Buffers reused for each string. A view of utf16 is overwritten by the next wide run, so a sink
  // must copy any text it keeps.
  std::string lowered, utf16;
  auto emit = [&](uint64_t off, std::string_view text, const char* enc) {
    if (!filter.empty()) {
      lowered.assign(text);
      for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // Only the text is lowered here, so the filter must arrive in lower case; one with a capital
      // letter would never match.
      if (lowered.find(filter) == std::string::npos) return;
    }
    ++kept;
    sink(off, text, enc);
  };
  size_t min = min_len < 1 ? 1 : static_cast<size_t>(min_len);
  while (i < n) {
    if (kept >= max_out) return;
    if (!printable(p[i])) {
      ++i;
      continue;
    }
    // A printable byte followed by zero may start UTF-16LE. This is tried first, because as ASCII
    // such a run would break up into single characters.
    if (i + 1 < n && p[i + 1] == 0) {
      size_t j = i, chars = 0;
      while (j + 1 < n && printable(p[j]) && p[j + 1] == 0) {
        if (chars >= kMaxRun) break;
        ++chars;
        j += 2;
      }
      if (chars >= min) {
        utf16.clear();
        for (size_t k = i; k < j; k += 2) utf16 += static_cast<char>(p[k]);
        emit(i, utf16, "utf-16le");
        // j is already the first byte after the run, so scanning resumes there without skipping
        // anything.
        i = j;
        continue;
      }
    }
    size_t j = i;
    while (j < n && j - i < kMaxRun && printable(p[j])) ++j;
    if (j - i >= min) emit(i, d.substr(i, j - i), "ascii");
    i = j + 1;
  }
}

std::vector<Str> extract_strings(std::string_view data, int min_len, const std::string& filter) {
  std::vector<Str> out;
  scan_strings(data, min_len, filter, 2000000, [&](uint64_t off, std::string_view text, const char* enc) {
    out.push_back({off, std::string(text), enc});
  });
  return out;
}

}  // namespace re
