/*
 * Exercises the document extraction functions in-process, from the smallest piece to the whole.
 * The base64 decoder, the file-name trimmer, the tag finder and the DOCX text builder are first
 * checked on strings, largely through tables of inputs and expected outputs. Then extract_document
 * is run on complete DOCX and PDF bytes, and its ok flag, status, text and error are compared.
 * Those later tests hold a ScopedTmp, which redirects the temporary and data folders, and finish
 * by counting what was left there, apart from the one where no folder can be made.
 */
#include "server/extract.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "doc_samples.h"
#include "support/harness.h"

namespace {

// Turns the decoder's thrown refusal into a string starting with "error: ", so one table column
// can hold either decoded bytes or a message. Only std::runtime_error is caught; another kind of
// exception would fail the test.
std::string decode(const std::string& text) {
  try {
    return base64_decode(text);
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Base64Decode, StrictStandardAlphabet) {
  const std::string bad = "error: File data is not valid base64.";
  struct Case {
    std::string text;
    std::string expected;
  };
  // For "QR==", Q is 16 and R is 17, giving the bits 010000 010001: the first eight are 'A' and
  // the remaining 0001 are dropped. Padding is accepted only at the end of the last group, and
  // line breaks, spaces and the URL alphabet are refused.
  const Case cases[] = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QUJDRA==", "ABCD"},
      {"+/+/", "\xfb\xff\xbf"}, {"AAAA", std::string(3, '\0')},
      {"QR==", "A"},  // leftover bits of the last group are ignored
      {"QQ=A", bad}, {"Q===", bad}, {"====", bad}, {"QQ==QQ==", bad}, {"QQ=", bad}, {"QUJ", bad},
      {"QU\nJD", bad}, {"QUJD\n", bad}, {"QU JD", bad}, {"QU-_", bad}, {"QUJ\xc3", bad}, {"=QUJ", bad},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.text;
}

// The fixed seed makes each run see the same bytes, and the lengths 0 to 199 cover the three
// possible remainders modulo 3, hence each form of padding.
TEST(Base64Decode, AgreesWithPythonOnRandomBytes) {
  zt::TempDir dir;
  zt::write_file(dir.file("gen.py"), R"PY(
import base64, random
random.seed(7)
for n in range(0, 200):
    data = bytes(random.randrange(256) for _ in range(n))
    print(base64.b64encode(data).decode(), data.hex())
)PY");
  auto run = zt::run({"python3", dir.file("gen.py")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    // The first line is for zero bytes, so it is a lone space: the split falls at 0 and both
    // halves are empty, which still has to decode and compare equal.
    size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    std::string bytes = base64_decode(line.substr(0, space));
    std::string got;
    char buf[3];
    // The loop variable must be unsigned. A signed 0x80 would be widened to a negative int,
    // printed as ffffff80 and cut by the three-byte buffer to ff.
    for (unsigned char c : bytes) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      got += buf;
    }
    EXPECT_EQ(got, line.substr(space + 1)) << line;
    ++n;
  }
  // Without this count a script that printed too little would let the loop pass after comparing
  // few lines or none.
  EXPECT_EQ(n, 200);
}

TEST(Base64Decode, RefusesMoreThanEightMillionBytes) {
  // The integer division comes first: 8000000 / 3 is 2666666 whole groups, and each group of four
  // characters decodes to three bytes.
  std::string exact(8000000 / 3 * 4, 'A');  // 7,999,998 bytes
  exact += "AAA=";                           // +2 = 8,000,000
  EXPECT_EQ(base64_decode(exact).size(), 8000000u);
  // Swapping the padded last group for a full one adds a single decoded byte, so the two inputs
  // have the same length in characters and differ only in what they decode to.
  std::string over = exact.substr(0, exact.size() - 4) + "AAAA";  // 8,000,001
  EXPECT_EQ(decode(over), "error: File is too large (maximum 8 MB).");
}

TEST(BasenameOnly, LastComponentCutTo180Bytes) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Both kinds of slash separate components, and a trailing one leaves an empty name. In the 179
  // 'b' case the component has 183 bytes, so the cut at 180 keeps only the dot of ".pdf". In the
  // last two cases the two-byte character either straddles byte 180 and is dropped whole, or ends
  // exactly there and stays.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Users\\me\\report.PDF", "report.PDF"},
      {"/home/me/docs/a.docx", "a.docx"},
      {"mixed/dir\\name.docx", "name.docx"},
      {"dir/", ""},
      {"dir\\", ""},
      {"", ""},
      {std::string(300, 'a'), std::string(180, 'a')},
      {"x/" + std::string(179, 'b') + ".pdf", std::string(179, 'b') + "."},
      // A cut never leaves half a UTF-8 character behind.
      {std::string(179, 'a') + "\xc3\xa9" + "z", std::string(179, 'a')},
      {std::string(178, 'a') + "\xc3\xa9" + "z", std::string(178, 'a') + "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(basename_only(c.name), c.expected) << c.name;
}

TEST(FindOpenTag, MatchesExactTagNamesOnly) {
  // The near misses come before the real matches: longer names that begin with the same letters,
  // and self-closing tags, which hold no content and must be passed over.
  const std::string xml = "<w:pPr><w:p/><w:tab/><w:tbl><w:t/><w:p w:r=\"1\"><w:t>a</w:t><w:t\nx><w:p";
  EXPECT_EQ(find_open_tag(xml, "<w:p", 0), xml.find("<w:p w:r"));
  EXPECT_EQ(find_open_tag(xml, "<w:t", 0), xml.find("<w:t>"));
  // Starting one past the previous match makes the search move on; a newline after the name ends
  // it just as a space or '>' does.
  EXPECT_EQ(find_open_tag(xml, "<w:t", xml.find("<w:t>") + 1), xml.find("<w:t\nx>"));
  EXPECT_EQ(find_open_tag(xml, "<w:p", xml.find("<w:p w:r") + 1), xml.size() - 4);  // ends the text
  EXPECT_EQ(find_open_tag("<w:pPr>", "<w:p", 0), std::string::npos);
}

using samples::make_docx;
using samples::make_pdf;
using samples::para;
using samples::run;

TEST(DocxXmlToText, ParagraphsRunsAndEntities) {
  struct Case {
    std::string xml;
    std::string expected;
  };
  // Paragraphs are trimmed and joined with a newline, and those without text add no blank line.
  // Entities are decoded once, so "&amp;amp;" becomes "&amp;". An unknown or malformed entity
  // stays as written, while a number above the last Unicode code point, 0x10FFFF, yields nothing.
  const Case cases[] = {
      {para(run("Hel") + run("lo")) + "<w:p></w:p>" + para(run("A &amp; B")), "Hello\nA & B"},
      {para(run("&#x41;&#65;&#X42;")), "AAB"},
      {para(run("&#xZZ;")), "&#xZZ;"},
      {para(run("&nbsp;x")), "&nbsp;x"},
      {para(run("a & b")), "a & b"},
      {para(run("&lt;&gt;&quot;&apos;&amp;amp;")), "<>\"'&amp;"},
      {para(run("&#233;&#x20AC;&#x1F600;")), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {para(run("&#x110000;x")), "x"},
      {para(run("&#;&#x;")), "&#;&#x;"},
      {para(run("&#65abc;")), "A"},  // digits first, the rest ignored
      {para(run("&averyveryverylongname;")), "&averyveryverylongname;"},
      {para(run("&abcdefghijk;")), "&abcdefghijk;"},
      {para(run("&#0000000065;")), "A"},                // a name of 11 bytes is the longest
      {para(run("&#00000000065;")), "&#00000000065;"},  // 12 bytes: not an entity
      {para("<w:r><w:t/><w:tab/><w:instrText>PAGE</w:instrText>" + std::string("<w:t>x</w:t></w:r>")), "x"},
      {para(run("  padded  ")) + para(run("   ")) + para(run("b")), "padded\nb"},
      {"<w:body>" + para(run("one")) + "<w:tbl><w:tr><w:tc>" + para(run("cell")) + "</w:tc></w:tr></w:tbl>" +
           "</w:body>",
       "one\ncell"},
      {"<w:p><w:t>unclosed", ""},
      {"no paragraphs", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(docx_xml_to_text(c.xml), c.expected) << c.xml;
}

TEST(DocxXmlToText, UnclosedRunsInManyParagraphsStayLinear) {
  // Each paragraph's search ends at the paragraph; were it to run on to the
  // end of the document, this input would take minutes.
  std::string xml;
  // The text element is never closed within its paragraph, so the 'x' is not taken as text and
  // only the closing paragraph shows in the result.
  for (int i = 0; i < 120000; ++i) xml += "<w:p><w:t>x</w:p>";
  xml += para(run("last"));
  EXPECT_EQ(docx_xml_to_text(xml), "last");
  // The same for ampersands without a semicolon in one long run.
  EXPECT_EQ(docx_xml_to_text(para(run(std::string(1500000, '&')))).size(), 1000000u);
}

TEST(DocxXmlToText, StopsAfterAMillionBytes) {
  std::string xml;
  std::string line(999, 'x');
  // Each paragraph brings 999 bytes and a newline, so 1100 of them would give 1,099,999 bytes. The
  // millionth byte is the newline after the thousandth paragraph, and the exact size expected
  // below means it is kept.
  for (int i = 0; i < 1100; ++i) xml += para(run(line));
  std::string text = docx_xml_to_text(xml);
  EXPECT_EQ(text.size(), 1000000u);
}

// Points TMPDIR and the data directory at a fresh folder for one test, so
// leftovers can be seen, in either place.
struct ScopedTmp {
  zt::TempDir dir;
  // An empty optional records that the variable was not set, which differs from being set to an
  // empty string; the destructor needs this to choose between setenv and unsetenv.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  ScopedTmp() {
    for (const char* name : {"TMPDIR", "ZOLVA_DATA_DIR"}) {
      // The old value is copied into a string before setenv runs, because the pointer getenv
      // returns may not survive a change of the environment.
      const char* old = getenv(name);
      saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      setenv(name, dir.path.c_str(), 1);
    }
  }
  // The body of a destructor runs before the members are destroyed, so the variables stop pointing
  // at the folder before dir goes away.
  ~ScopedTmp() {
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Names starting with a dot are skipped, which leaves out "." and ".." but also the staging
  // folder itself; that is why its contents are counted in a second pass. A folder that does not
  // exist adds nothing.
  int entries() const {
    int n = 0;
    for (const std::string& folder : {dir.path, dir.path + "/.zolva_extract"}) {
      if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
      }
    }
    return n;
  }
};

TEST(ExtractDocument, DocxEndToEnd) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  zt::TempDir work;
  std::string xml = "<?xml version=\"1.0\"?><w:document><w:body>" + para(run("Hel") + run("lo")) +
                    "<w:p/>" + para(run("A &amp; B")) + "</w:body></w:document>";
  std::string docx = make_docx(work, xml);
  ScopedTmp tmp;
  // The upper-case extension must be recognised just as a lower-case one is.
  auto r = extract_document("Report.DOCX", docx);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text, "Hello\nA & B");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(tmp.entries(), 0);
}

TEST(ExtractDocument, DocxFailures) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  zt::TempDir work;
  ScopedTmp tmp;
  struct Case {
    std::string bytes;
    int status;
    std::string error;
  };
  std::string empty_text = make_docx(work, "<w:document>" + para("<w:r><w:tab/></w:r>") + "</w:document>");
  std::string no_main = make_docx(work, "", false);
  // The main document passes two million bytes, which is refused outright with 413. This differs
  // from the limit on the finished text, where docx_xml_to_text cuts at a million bytes and
  // reports no error.
  std::string big_xml = "<w:document>" + para(run(std::string(2000001, 'x'))) + "</w:document>";
  std::string too_big = make_docx(work, big_xml);
  const Case cases[] = {
      {"not a zip at all", 400, "This DOCX file is damaged or missing its main document."},
      {no_main, 400, "This DOCX file is damaged or missing its main document."},
      {empty_text, 400, "No readable text was found in this DOCX."},
      {too_big, 413, "The document content is too large to extract safely."},
  };
  for (const auto& c : cases) {
    auto r = extract_document("a.docx", c.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.text, "");
  }
  EXPECT_EQ(tmp.entries(), 0);
}

TEST(ExtractDocument, PdfEndToEnd) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "pdftotext is not installed";
  ScopedTmp tmp;
  auto r = extract_document("C:\\x\\scan.PDF", make_pdf("Hello PDF world"));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text, "Hello PDF world");

  // A page holding only spaces is a readable PDF without text, so it gets a message different from
  // that of the broken file below, although both are 400.
  auto blank = extract_document("b.pdf", make_pdf("   "));
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.error, "No selectable text was found. OCR for scanned PDFs is not included.");

  auto broken = extract_document("c.pdf", "%PDF-1.4 this is not really a pdf");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.error, "This PDF could not be read. It may be damaged or encrypted.");
  EXPECT_EQ(tmp.entries(), 0);
}

// There is no skip for a missing box here, so the 501 answers have to come whether or not programs
// can be run boxed.
TEST(ExtractDocument, MissingProgramsGive501AndLeaveNoFile) {
  zt::TempDir work;
  std::string docx = make_docx(work, para(run("x")));
  zt::TempDir empty_path;
  ScopedTmp tmp;
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  // PATH leads to an empty folder only for the two calls. Both sample documents' text and the DOCX
  // archive need nothing from it afterwards, and the old value is put back before the results are
  // checked.
  setenv("PATH", empty_path.path.c_str(), 1);
  auto pdf = extract_document("a.pdf", make_pdf("x"));
  auto doc = extract_document("a.docx", docx);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(pdf.status, 501);
  EXPECT_EQ(pdf.error, "PDF reading needs pdftotext (Poppler utilities) installed on the server.");
  EXPECT_EQ(doc.status, 501);
  EXPECT_EQ(doc.error, "DOCX extraction requires the unzip command on the server.");
  EXPECT_EQ(tmp.entries(), 0);
}

TEST(ExtractDocument, InputChecksInOrder) {
  ScopedTmp tmp;
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::string error;
  };
  const std::string unsupported = "Supported binary document types are DOCX and PDF.";
  // The order shows in the second row: a .txt file one byte over the limit is answered 413 and not
  // as an unsupported type. ".pdf" and "pdf" are refused because an extension needs a name before
  // it, and in "a.pdf.txt" the last extension decides.
  const Case cases[] = {
      {"a.pdf", "", 400, "The file is empty."},
      {"a.txt", std::string(8000001, 'x'), 413, "File is too large (maximum 8 MB)."},
      {"a.txt", "hello", 400, unsupported},
      {".pdf", "hello", 400, unsupported},
      {"pdf", "hello", 400, unsupported},
      {"..", "hello", 400, unsupported},
      {"a.pdf.txt", "hello", 400, unsupported},
      {std::string(176, 'n') + ".pd", "hello", 400, unsupported},
  };
  for (const auto& c : cases) {
    auto r = extract_document(c.name, c.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  EXPECT_EQ(tmp.entries(), 0);
}

TEST(ExtractDocument, UnwritableTempFolderGives500) {
  ScopedTmp tmp;
  // A data directory below a file: no folder can be made there.
  zt::write_file(tmp.dir.file("file"), "");
  // Overrides what ScopedTmp set; its destructor still restores the value from before the test.
  // The bytes are no PDF, so a 500 also shows that staging fails before the content is judged.
  setenv("ZOLVA_DATA_DIR", (tmp.dir.path + "/file/data").c_str(), 1);
  auto r = extract_document("a.pdf", "bytes");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error, "Could not create a temporary file for extraction.");
}

}  // namespace
