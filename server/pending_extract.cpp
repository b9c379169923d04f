// Placeholder until document extraction lands.
#include "server/extract.h"

// Reduces a path to what follows its last slash or backslash, at most 180 bytes, and answers each
// extraction request with status 501 and an error.
std::string basename_only(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  return base.substr(0, 180);
}

std::string base64_decode(const std::string& text) { return text; }

ExtractResult extract_document(const std::string&, const std::string&) {
  ExtractResult r;
  r.status = 501;
  r.error = "Document extraction is not available yet.";
  return r;
}
