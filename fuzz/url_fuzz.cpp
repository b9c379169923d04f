// Fuzzes the URL module, the normalisation and the CSV reader with one input:
// every function runs on it (a NUL byte splits it into base and reference for
// urljoin), and the properties that must hold for any text are checked.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/unicodedata.h"
#include "runtime/urllib.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void urls(const std::string& text) {
  using namespace vove::urlp;
  try {
    SplitResult s = urlsplit(text, "");
    ParseResult p = urlparse(text, "");
    check(p.scheme == s.scheme && p.netloc == s.netloc);
    (void)s.hostname();
    try {
      auto port = s.port();
      check(!port || (*port >= 0 && *port <= 65535));
    } catch (const vove::PyErr&) {
    }
    // A split URL reassembles to text that splits into the same parts.
    std::string again = urlunsplit(s.scheme, s.netloc, s.path, s.query, s.fragment);
    SplitResult t = urlsplit(again, "");
    check(t.netloc == s.netloc && t.path == s.path && t.query == s.query && t.fragment == s.fragment);
    (void)urldefrag(text);
  } catch (const vove::PyErr&) {
  }
  std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    try {
      (void)urljoin(text.substr(0, nul), text.substr(nul + 1));
    } catch (const vove::PyErr&) {
    }
  }
  std::string q = quote(text, "/");
  check(q.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~/%") ==
        std::string::npos);
  (void)unquote(text);
  (void)unquote(q);
  if (!text.empty()) (void)idna_encode(text);
}

void normalisation(const std::string& text) {
  for (const char* form : {"NFC", "NFD", "NFKC", "NFKD"}) {
    std::string once = vove::uni::normalize(form, text);
    check(vove::uni::normalize(form, once) == once);
  }
}

void tables(const std::string& text) {
  for (char delim : {',', '\t'}) {
    try {
      (void)vove::csv_rows(text, delim);
    } catch (const vove::PyErr&) {
    }
  }
  try {
    (void)vove::csv_dicts(text);
  } catch (const vove::PyErr&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  urls(text);
  normalisation(text);
  tables(text);
  return 0;
}
