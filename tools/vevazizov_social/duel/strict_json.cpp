// The strict reading of the two inputs the duel does not control, the packet
// and the critic's reply: RFC 8259 over well-formed UTF-8, no byte-order
// mark, no NaN or Infinity, no duplicate keys, nesting at most 900 deep. The
// runtime's reader does the reading with its extensions turned off.
#include <string>

#include "runtime/files.h"
#include "runtime/json.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

vove::Val decode_json(const std::string& text) {
  // Strict UTF-8: no overlong forms and no encoded surrogates.
  if (vove::utf8_decode_error(text)) throw JsonBad{};
  vove::LoadOpts strict;
  strict.constants = false;
  strict.duplicate_keys = false;
  strict.max_depth = 900;
  try {
    return vove::loads(text, strict);
  } catch (const vove::PyErr&) {
    throw JsonBad{};
  }
}

}  // namespace vevazizov::duel
