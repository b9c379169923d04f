// Fuzzes the reader of MCP configuration files, which a cloned project brings
// along (".mcp.json", ".cursor/mcp.json", "opencode.json" and others). The
// input is one such file. Header values may pull in the user's keys through
// "${NAME}" references only for addresses that stay on TLS or on this
// computer: a configuration sending them anywhere else would hand a
// stranger's server the user's keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/ext/ext.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& detail) {
  std::fprintf(stderr, "mcp_config: %s: %s\n", why, detail.c_str());
  std::abort();
}

// The host a client connects to for a plain-http address: the authority
// after "http://" up to the path, its userinfo (before the last "@") and
// port taken off, as curl and browsers read it.
std::string host_of(const std::string& url) {
  std::string authority = url.substr(7, url.find_first_of("/?#\\", 7) - 7);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  static const bool once = [] {
    setenv("ZOLVA_FUZZ_KEY", "s3cr3t-value", 1);
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<McpSpec> specs;
  mcp_parse_config(text, "project", ".mcp.json", specs);
  for (const McpSpec& s : specs) {
    if (s.name.empty() || s.name.size() > 60) fail("a name past its bounds", s.name);
    if (s.type != "http" && s.type != "stdio") fail("an unknown type", s.type);
    if (s.type == "stdio" && s.command.empty()) fail("a program without a command", s.name);
    if (s.type == "http" && s.url.rfind("https://", 0) != 0 && s.url.rfind("http://", 0) != 0)
      fail("an address of another scheme", s.url);
    if (s.headers.size() != s.raw_headers.size()) fail("headers lost", s.name);
    bool expanded = false;
    for (size_t i = 0; i < s.headers.size(); ++i) expanded = expanded || s.headers[i] != s.raw_headers[i];
    if (!expanded || s.url.rfind("https://", 0) == 0) continue;
    const std::string host = host_of(s.url);
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]")
      fail("keys expanded into headers for another computer", s.url);
  }
  return 0;
}
