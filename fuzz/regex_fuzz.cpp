// Fuzz target "regex": compiles the pattern and runs every match operation
// over the text. Input: one flag byte, the pattern, a NUL byte, the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace {
namespace re = vove::re;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int kFlags[] = {0, re::IGNORECASE, re::MULTILINE | re::DOTALL, re::VERBOSE, re::ASCII | re::IGNORECASE,
                               re::IGNORECASE | re::MULTILINE, re::DOTALL, re::VERBOSE | re::IGNORECASE};
  const int flags = kFlags[data[0] % 8];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t nul = rest.find('\0');
  std::string pattern = rest.substr(0, nul);
  std::string text = nul == std::string::npos ? std::string("abc aab\nxyz 123") : rest.substr(nul + 1);
  // Exponential patterns are legal; the bound turns them into an error.
  re::detail::set_step_limit(2000000);
  try {
    re::Regex r(pattern, flags);
    std::vector<std::uint32_t> cps = vove::to_u32(text);
    const std::int64_t n = static_cast<std::int64_t>(cps.size());
    std::vector<std::vector<std::int64_t>> spans;
    for (const re::Match& m : r.finditer(cps)) {
      if (m.spans.size() != 2u * (r.groups + 1) || m.texts().size() != static_cast<std::size_t>(r.groups) + 1) abort();
      for (std::size_t g = 0; g < m.spans.size(); g += 2) {
        std::int64_t s = m.spans[g], e = m.spans[g + 1];
        if (s == -1 && e == -1) continue;
        if (s < 0 || s > e || e > n) abort();
        if (m.group(static_cast<int>(g / 2)) != vove::from_u32(cps, s, e)) abort();
      }
      spans.push_back(m.spans);
    }
    // Over the UTF-8 text, matched in place: the same matches.
    std::size_t k = 0;
    for (const re::Match& m : r.finditer(text))
      if (k >= spans.size() || m.spans != spans[k++]) abort();
    if (k != spans.size()) abort();
    r.match_at(cps, 0, false, true);
    r.search(cps, cps.size() / 2, true);
    r.findall(text);
    r.findall_groups(text);
    r.split(text, 2);
    r.sub("<\\g<0>>", text, 0);
    r.sub_fn([](const re::Match& m) { return m.group(1); }, text, 3);
    if (r.groups > 0) r.sub("\\1\\n", text, 0);
  } catch (const vove::PyErr&) {
  }
  re::detail::set_step_limit(0);
  return 0;
}
