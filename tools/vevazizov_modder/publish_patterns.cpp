// The secret and decompiled-code patterns that the publish check and the
// note check share, each behind a cheap literal pre-test.
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/kb.h"

namespace vevazizov::modder::publish {

const std::vector<Pat>& SECRET_PATTERNS() {
  static const std::vector<Pat> v = {
      {"fal key", "\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:[0-9a-f]{32}\\b", 0},
      {"FAL_KEY assignment", "FAL_KEY\\s*[=:]\\s*['\"]?[A-Za-z0-9:_-]{20,}", 0},
      {"Anthropic key", "sk-ant-[A-Za-z0-9_-]{20,}", 0},
      {"Sprixen key", "\\bspx_live_[A-Za-z0-9_-]{30,}", 0},
      {"Voidless key", "VOIDLESS_API_KEY\\s*[=:]\\s*['\"]?vdls_[A-Za-z0-9_-]{16,}", 0},
      {"OpenAI key", "\\bsk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_-]{32,}|[A-Za-z0-9]{32,})", 0},
      {"GitHub token", "\\b(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{60,})", 0},
      {"AWS key id", "\\bAKIA[A-Z0-9]{16}\\b", 0},
      {"private key", "-----BEGIN (?:RSA |EC |OPENSSH )?PRIVATE KEY-----", 0},
  };
  return v;
}

const std::vector<Pat>& DECOMP_PATTERNS() {
  // The header pattern leads with [^\S\n]* rather than \s*: it finds the same
  // lines, but does not restart a scan over every blank line at every line
  // start, which made long runs of blank lines quadratic.
  static const std::vector<Pat> v = {
      {"Ghidra auto-name", "\\b(?:FUN|DAT|LAB|PTR)_[0-9a-fA-F]{6,}\\b", 0},
      {"IDA auto-name", "\\b(?:sub|loc|unk|off|dword|qword)_[0-9A-F]{5,}\\b", 0},
      {"decompiler header",
       "^[^\\S\\n]*(?://|#|--|;)\\s*(?:Decompiled with|Decompiler:|ILSpy|dnSpy|JetBrains decompiler)|^#region Assembly ",
       10},
  };
  return v;
}

bool may_match(const Pat& p, const std::string& t) {
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  const std::string& l = p.label;
  if (l == "fal key") return !t.empty() && has(":") && has("-");
  if (l == "FAL_KEY assignment") return has("FAL_KEY");
  if (l == "Anthropic key") return has("sk-ant-");
  if (l == "Sprixen key") return has("spx_live_");
  if (l == "Voidless key") return has("VOIDLESS_API_KEY");
  if (l == "OpenAI key") return has("sk-");
  if (l == "GitHub token") return has("gh") || has("github_pat_");
  if (l == "AWS key id") return has("AKIA");
  if (l == "private key") return has("PRIVATE KEY-----");
  if (l == "Ghidra auto-name") return has("_") && (has("FUN_") || has("DAT_") || has("LAB_") || has("PTR_"));
  if (l == "IDA auto-name")
    return has("sub_") || has("loc_") || has("unk_") || has("off_") || has("dword_") || has("qword_");
  if (l == "decompiler header") {
    const std::string low = vove::lower(t);
    return low.find("decompile") != std::string::npos || low.find("ilspy") != std::string::npos ||
           low.find("dnspy") != std::string::npos || has("#region Assembly ");
  }
  return true;
}

bool pat_search(const Pat& p, const std::string& t) {
  if (!may_match(p, t)) return false;
  return vove::re::compile(p.pattern, p.flags).search(vove::to_u32(t), 0, false).matched;
}

}  // namespace vevazizov::modder::publish
