// Files and path texts of the tools.
#include "runtime/files.h"

#include <sys/stat.h>

namespace vove {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string path_join(const std::string& a, const std::string& b) {
  if (a.empty() || (!b.empty() && is_sep(b[0]))) return b;
  if (is_sep(a.back())) return a + b;
  return a + "/" + b;
}

std::string dirname(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  if (k == std::string::npos) return "";
  if (k == 0) return p.substr(0, 1);
  return p.substr(0, k);
}

std::string basename(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  return k == std::string::npos ? p : p.substr(k + 1);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

}  // namespace vove
