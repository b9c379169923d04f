// Helpers of the runtime-log fix adviser that other console tools use.
#pragma once

#include <string>

namespace vevazizov::console_stubs {

// A text ready for a Markdown table cell: "|" escaped, newlines made blanks.
std::string md_cell(const std::string& text);

}  // namespace vevazizov::console_stubs
