// Plain text from an uploaded PDF or DOCX file ("/api/extract").
#pragma once

#include <cstddef>
#include <string>

struct ExtractResult {
  bool ok = false;
  int status = 0;     // the HTTP status to answer with; 200 on success
  std::string text;   // when ok
  std::string error;  // a sentence for the user when not ok
};

// The part of a file name after its last "/" or "\", at most 180 bytes.
std::string basename_only(const std::string& name);

// Strict standard base64; throws std::runtime_error "File data is not valid
// base64." or "File is too large (maximum 8 MB).".
std::string base64_decode(const std::string& text);

// Text of a PDF (through pdftotext) or DOCX (through unzip) upload; every
// outcome, good or bad, is in the result. Throws nothing of its own. The
// readers run in the confinement box (confine_plan), the upload handed in by
// descriptor; where no box can be made the upload is not read (501, with
// why and what to install).
ExtractResult extract_document(const std::string& file_name, const std::string& bytes);

// The text of a DOCX main document part.
std::string docx_xml_to_text(const std::string& xml);

// Position of the next opening tag named exactly `tag` ("<w:p" matches "<w:p>"
// and "<w:p w:x=...>", never "<w:pPr>" or "<w:p/>"); std::string::npos if none.
size_t find_open_tag(const std::string& xml, const std::string& tag, size_t from);
