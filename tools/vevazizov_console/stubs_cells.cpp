// Markdown cells of the runtime-log fix adviser's tables.
#include "runtime/text.h"
#include "tools/vevazizov_console/stubs.h"

namespace vevazizov::console_stubs {

std::string md_cell(const std::string& text) {
  return vove::replace_all(vove::replace_all(text, "|", "\\|"), "\n", " ");
}

}  // namespace vevazizov::console_stubs
