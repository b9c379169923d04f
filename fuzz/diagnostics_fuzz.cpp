// Fuzzes the readers of the project diagnostics' checker output. A project's
// files choose what the compilers and linters quote back, and a project's
// own tsc or build script prints whatever it likes. The first byte chooses
// the checker (a compiler, node, bash, php, go vet); the rest is its output,
// a NUL before its standard error for node. Numbers past 32 bits stop the
// request with std::out_of_range, as the diagnostics promise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "server/ide/ide.h"
#include "server/quality/quality.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "diagnostics: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  static const char* const checkers[] = {"gcc", "node", "bash", "php", "go vet"};
  const std::string checker = checkers[data[0] % 5];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string text = checker == "node" ? rest.substr(0, nul) : rest;
  const std::string err = checker == "node" && nul != std::string::npos ? rest.substr(nul + 1) : std::string();
  const std::string file = checker == "go vet" ? "/home/u/projects/p/" : "src/app.js";
  JsonArray problems;
  try {
    read_checker_output(checker, text, err, file, problems);
  } catch (const std::out_of_range&) {
    return 0;
  }
  if (problems.size() > 500) fail("more than 500 problems");
  for (const Json& p : problems) {
    const std::string message = get_string(p, "message");
    if (message.size() > 600 || utf8_clean(message) != message) fail("a message past its cut or not clean");
    if (p.get("line")->as_number() < 1 || p.get("col")->as_number() < 1) fail("a line or column below 1");
    if (get_string(p, "path").empty() && checker != "gcc" && checker != "go vet") fail("a problem without its file");
  }
  return 0;
}
