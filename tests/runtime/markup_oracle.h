// Python 3 as an oracle for the markup readers: each case travels to a
// script as one hex line and comes back as one hex line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/python_oracle.h"

namespace zt_markup {

// Runs script (which reads hex lines from stdin with the helpers D and E
// below already defined) and gives one decoded answer per case.
inline std::vector<std::string> py_each(const std::string& script, const std::vector<std::string>& cases) {
  std::string input;
  for (const auto& c : cases) {
    input += 'x';
    input += zt_hex::to_hex(c);
    input += '\n';
  }
  const std::string prelude =
      "import sys\n"
      "def D(line): return bytes.fromhex(line.strip()[1:])\n"
      "def E(b):\n"
      "    if isinstance(b, str): b = b.encode('utf-8', 'surrogatepass')\n"
      "    sys.stdout.write('x' + b.hex() + '\\n')\n";
  zt::PythonRun r = zt::python_lines(prelude + script, input, 120000);
  std::vector<std::string> out;
  for (const std::string& line : r.lines) out.push_back(zt_hex::from_hex(line.empty() ? line : line.substr(1)));
  EXPECT_EQ(out.size(), cases.size()) << r.err;
  out.resize(cases.size());
  return out;
}

}  // namespace zt_markup
