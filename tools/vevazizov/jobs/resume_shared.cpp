// The resume checker's helpers that the job-hunt tools share.
#include <algorithm>

#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_resume {

// A miss returns a thread-wide scratch None, not a new member, so whatever a caller writes into it
// is lost at the next miss. Two missed lookups on one thread give the same object.
vove::Val& at(vove::Val& dict, const char* key) {
  static thread_local vove::Val none;
  vove::Val* v = dict.d ? dict.d->get(key) : nullptr;
  if (v) return *v;
  // Reset on each miss, because the caller before may have assigned to the reference it got.
  none = vove::Val();
  return none;
}

std::uint32_t ckey(std::uint32_t cp) {
  // ASCII has no special folds: only the capitals change.
  if (cp < 0x80) return (cp >= 0x41 && cp <= 0x5A) ? cp + 32 : cp;
  const auto& T = vove::ucase::SIMPLE;
  const size_t n = sizeof(T) / sizeof(T[0]);
  // The search needs the rows sorted by their first column. A code point without a row stays as it
  // is.
  const auto* it = std::lower_bound(T, T + n, cp, [](const std::uint32_t (&row)[4], std::uint32_t c) { return row[0] < c; });
  std::uint32_t k = (it != T + n && (*it)[0] == cp) ? (*it)[1] : cp;
  // Letters that match each other when case is ignored but differ after the table step get one
  // key: 0x03C3 becomes 0x03C2, so both small sigmas compare equal. Keys are for comparing, not
  // for output.
  switch (k) {
    case 0x0131: return 0x0069;
    case 0x017F: return 0x0073;
    case 0x03B9: case 0x1FBE: return 0x0345;
    case 0x03BC: return 0x00B5;
    case 0x03C3: return 0x03C2;
    case 0x03D0: return 0x03B2;
    case 0x03D1: return 0x03B8;
    case 0x03D5: return 0x03C6;
    case 0x03D6: return 0x03C0;
    case 0x03F0: return 0x03BA;
    case 0x03F1: return 0x03C1;
    case 0x03F5: return 0x03B5;
    case 0x1C80: return 0x0432;
    case 0x1C81: return 0x0434;
    case 0x1C82: return 0x043E;
    case 0x1C83: return 0x0441;
    case 0x1C84: case 0x1C85: return 0x0442;
    case 0x1C86: return 0x044A;
    case 0x1C87: return 0x0463;
    case 0x1E9B: return 0x1E61;
    case 0x1FD3: return 0x0390;
    case 0x1FE3: return 0x03B0;
    case 0xA64B: return 0x1C88;
    case 0xFB06: return 0xFB05;
    default: return k;
  }
}

}  // namespace vevazizov::roduvi_resume
