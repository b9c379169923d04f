// Small real documents for the extraction tests: a DOCX made with python3's
// zipfile, a hand-written one-page PDF, and base64 for uploads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/base64.h"
#include "server/ide/ide.h"
#include "support/harness.h"

namespace samples {

// Why documents cannot be read here, "" when they can: the readers run only
// in the confinement box, so without one a test that reads a document
// through them has nothing to test.
inline std::string no_box() {
  std::string why;
  return sandbox_tool(&why).empty() ? "No sandbox on this machine: " + why : "";
}

inline std::string para(const std::string& runs) { return "<w:p w:rsidR=\"00A\"><w:pPr/>" + runs + "</w:p>"; }
inline std::string run(const std::string& text) {
  return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

inline std::string make_docx(const zt::TempDir& dir, const std::string& document_xml, bool with_document = true) {
  zt::write_file(dir.file("document.xml"), document_xml);
  zt::write_file(dir.file("mk.py"), R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    if sys.argv[3] == "1":
        z.write(sys.argv[2], "word/document.xml")
)PY");
  auto r = zt::run({"python3", dir.file("mk.py"), dir.file("out.docx"), dir.file("document.xml"),
                    with_document ? "1" : "0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return zt::read_file(dir.file("out.docx"));
}

// A minimal one-page PDF whose page shows `text` (plain ASCII) with Helvetica.
inline std::string make_pdf(const std::string& text) {
  std::string content = "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t off : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string base64(const std::string& bytes) { return vove::b64::encode(bytes); }

}  // namespace samples
