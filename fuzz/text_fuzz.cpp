// Fuzzes the small readers of outside text that have no target of their own.
// The first byte chooses one, the rest is its input:
//   0 version numbers of the update feed (two versions split at a NUL)
//   1 the provider keys file read at start
//   2 entry names of downloaded archives made relative
//   3 a model's shell command judged read-only or dangerous
//   4 a code-check snippet judged runnable (the next byte picks the language)
//   5 strict base64 of uploaded files
//   6 a client's path inside a project
//   7 a child's output made fit to show (escape sequences, broken UTF-8, cuts)
//   8 file paths of the library's catalogue and of the agent's file helpers:
//     whatever one of the checks accepts, the plain relative-path check does
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base64.h"
#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/ide/ide.h"
#include "server/install/install.h"
#include "server/install/library.h"
#include "server/quality/quality.h"
#include "server/workspace/workspace.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& input) {
  std::fprintf(stderr, "text: %s: %s\n", why, input.c_str());
  std::abort();
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

void versions(const std::string& in) {
  const size_t nul = in.find('\0');
  const std::string a = in.substr(0, nul), b = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  if (version_compare(a, a) != 0 || version_compare(b, b) != 0) fail("a version differs from itself", in);
  if (sign(version_compare(a, b)) != -sign(version_compare(b, a))) fail("the order is not symmetric", in);
}

void key_file(const std::string& in) {
  for (const auto& [name, value] : parse_key_file(in)) {
    if (name.empty() || value.empty()) fail("an empty name or value", in);
    if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) fail("a line break kept", in);
    if (name.find('=') != std::string::npos) fail("a name holding '='", in);
  }
}

void safe_rel(const std::string& in) {
  const std::string rel = tools_safe_rel(in);
  if (rel.empty()) return;
  if (rel[0] == '/' || rel.back() == '/' || rel.find("//") != std::string::npos) fail("not a relative path", in);
  if (rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos) fail("a backslash or NUL kept", in);
  size_t at = 0;
  while (at <= rel.size()) {
    size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(at, slash - at);
    if (part == ".." || part == ".") fail("a dot part kept", in);
    at = slash + 1;
  }
  if (tools_safe_rel(rel) != rel) fail("not a fixed point", in);
}

void shell(const std::string& in) {
  // Blanks and line breaks around the command are no part of it.
  if (eng::readonly_bash(in))
    for (char c : std::string("\n\r;&|<>`$"))
      if (trim(in).find(c) != std::string::npos) fail("a command with a separator judged read-only", in);
  (void)eng::risky_command(in);
}

void snippet(const std::string& in) {
  static const char* const ids[] = {"js", "py", "c", "cpp", "php", "bash", "ruby", "ts", "json"};
  if (in.empty()) return;
  const char* id = ids[static_cast<unsigned char>(in[0]) % 9];
  (void)check_impure(id, in.substr(1));
}

void base64(const std::string& in) {
  const std::optional<std::string> bytes = vove::b64::decode(in, {.strict = true});
  if (bytes && vove::b64::encode(*bytes).size() != in.size()) fail("strict base64 of another length", in);
  const std::string again = vove::b64::encode(in);
  const std::optional<std::string> back = vove::b64::decode(again, {.strict = true});
  if (!back || *back != in) fail("base64 does not read back", in);
}

void project_path_text(const std::string& in) {
  const std::optional<std::string> rel = project_rel("proj", in);
  if (!rel) return;
  if (rel->empty() || (*rel)[0] == '/' || rel->back() == '/' || *rel == ".") fail("not a path inside", in);
  size_t at = 0;
  while (at <= rel->size()) {
    size_t slash = rel->find('/', at);
    if (slash == std::string::npos) slash = rel->size();
    if (rel->compare(at, slash - at, "..") == 0 && slash - at == 2) fail("a path that climbs", in);
    at = slash + 1;
  }
}

void child_output(const std::string& in) {
  const std::string clean = utf8_clean(in);
  if (clean.size() > in.size()) fail("cleaning made the text longer", in);
  for (unsigned char c : clean)
    if (c < 0x20 && c != '\t' && c != '\n') fail("a control byte kept", in);
  if (utf8_clean(clean) != clean) fail("cleaning is not a fixed point", in);
  const std::string plain = strip_ansi(in);
  if (plain.size() > in.size()) fail("stripping escapes made the text longer", in);
  for (size_t n : {size_t{0}, size_t{1}, in.size() / 2, in.size()}) {
    std::string cut = clean;
    cut_utf8(cut, n);
    if (cut.size() > n || clean.compare(0, cut.size(), cut) != 0 || (clean.size() > n && cut.size() + 3 < n))
      fail("a cut that is no prefix near its length", in);
    if (utf8_clean(cut) != cut) fail("a cut through a character", in);
  }
}

void catalogue_path(const std::string& in) {
  const bool safe = eng::safe_rel_path(in);
  // Archive names refuse a drive letter too ("c:x"), which is an ordinary name
  // here, and a client's project path has 400 bytes at most.
  const bool drive = in.size() > 1 && in[1] == ':';
  if (safe && ((!drive && tools_safe_rel(in) != in) || (in.size() <= 400 && project_rel("proj", in) != in)))
    fail("a safe path read differently", in);
  for (bool scripted : {false, true})
    if (lib_file_ok(in, scripted) && !safe) fail("a pack file path that is not a safe relative path", in);
  for (const char* kind : {"skill", "plugin"})
    if (lib_community_file_ok(in, kind) && !safe) fail("a community file path that is not a safe relative path", in);
  (void)eng::secret_file_name(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: versions(in); break;
    case 1: key_file(in); break;
    case 2: safe_rel(in); break;
    case 3: shell(in); break;
    case 4: snippet(in); break;
    case 5: base64(in); break;
    case 6: project_path_text(in); break;
    case 7: child_output(in); break;
    default: catalogue_path(in); break;
  }
  return 0;
}
