// Python 3 as an oracle for the markup readers: each case travels to a
// script as one hex line and comes back as one hex line.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace zt_markup {

inline std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

inline std::string unhex(const std::string& s) {
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
  return out;
}

// Runs script (which reads hex lines from stdin with the helpers D and E
// below already defined) and gives one decoded answer per case.
inline std::vector<std::string> py_each(const std::string& script, const std::vector<std::string>& cases) {
  signal(SIGPIPE, SIG_IGN);  // a script that dies early fails the test instead of killing it
  zt::CmdOptions opt;
  for (const auto& c : cases) {
    opt.stdin_data += 'x';
    opt.stdin_data += hex(c);
    opt.stdin_data += '\n';
  }
  opt.timeout_ms = 120000;
  const std::string prelude =
      "import sys\n"
      "def D(line): return bytes.fromhex(line.strip()[1:])\n"
      "def E(b):\n"
      "    if isinstance(b, str): b = b.encode('utf-8', 'surrogatepass')\n"
      "    sys.stdout.write('x' + b.hex() + '\\n')\n";
  std::string code = prelude;
  code += script;
  zt::CmdResult r = zt::run({"python3", "-c", code}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    out.push_back(unhex(r.out.substr(start + 1, nl - start - 1)));
    start = nl + 1;
  }
  EXPECT_EQ(out.size(), cases.size()) << r.err;
  out.resize(cases.size());
  return out;
}

}  // namespace zt_markup
