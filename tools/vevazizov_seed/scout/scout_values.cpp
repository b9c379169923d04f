// The scout's value helpers that other seed tools share.
#include "runtime/files.h"
#include "runtime/json.h"
#include "tools/vevazizov_seed/scout/scout.h"

namespace vevazizov::seed_scout {

std::string int_str(const vove::BigInt& n) {
  std::string s = n.str();
  return s == "-0" ? "0" : s;
}

std::string quote_plus(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

void write_json(const std::string& path, const vove::Val& value) {
  size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos && sep > 0) vove::makedirs(path.substr(0, sep));
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Through a temporary file and a rename: these files hold lists the founder
  // built by hand, and a write cut short must leave the old list whole.
  vove::write_replace(path, vove::dumps(value, o) + "\n");
}

}  // namespace vevazizov::seed_scout
