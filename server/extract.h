// Document text extraction behind "/api/extract".
#pragma once

#include <string>

struct ExtractResult {
  bool ok = false;
  int status = 0;     // the HTTP status to answer with; 200 on success
  std::string text;   // the extracted text when ok
  std::string error;  // the message for the user when not ok
};

// The part after the last '/' or '\', cut to its first 180 bytes.
std::string basename_only(const std::string& name);
// The bytes of standard base64 text; throws std::runtime_error.
std::string base64_decode(const std::string& text);
// Never throws of its own; every outcome is a result.
ExtractResult extract_document(const std::string& file_name, const std::string& bytes);
