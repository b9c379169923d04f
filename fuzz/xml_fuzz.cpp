// Parses the input as an XML document; a ParseError is an expected outcome.
// A parsed tree is walked and released to exercise the explicit stacks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto root = vove::xml::fromstring(text);
    std::size_t count = 0;
    root->iter([&](const vove::xml::Node& n) {
      ++count;
      (void)vove::xml::local(n.tag);
      (void)n.get("id", "");
    });
    if (count == 0) __builtin_trap();
  } catch (const vove::xml::ParseError& e) {
    const std::string msg = e.what();
    if (msg.find(": line ") == std::string::npos) __builtin_trap();
  }
  return 0;
}
