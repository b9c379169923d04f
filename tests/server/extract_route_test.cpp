// "/api/calc" and "/api/extract" through the real server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "doc_samples.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

struct Answer {
  int status;
  Json body;
};

Answer post(zt::Server& server, const std::string& path, const Json& body) {
  auto r = server.post(path, dump_json(body), {{"content-type", "application/json"}});
  return {r.status, parse_json(r.body)};
}

Json upload(const std::string& name, const std::string& bytes) {
  Json o{JsonObject{}};
  o["filename"] = name;
  o["data_base64"] = samples::base64(bytes);
  return o;
}

TEST(ExtractRoute, DocxAndPdfUploads) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  zt::TempDir work;
  std::string docx = samples::make_docx(
      work, "<w:document><w:body>" + samples::para(samples::run("Hel") + samples::run("lo")) + "<w:p/>" +
                samples::para(samples::run("A &amp; B")) + "</w:body></w:document>");
  zt::TempDir uploads;  // the server's TMPDIR: must be empty after every request
  zt::ServerOptions opt;
  opt.env = {{"TMPDIR", uploads.path}};
  zt::Server server(opt);

  auto d = post(server, "/api/extract", upload("C:\\Users\\me\\Report.DOCX", docx));
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(get_string(d.body, "filename"), "Report.DOCX");
  EXPECT_EQ(get_string(d.body, "text"), "Hello\nA & B");

  if (access("/usr/bin/pdftotext", X_OK) == 0) {
    auto p = post(server, "/api/extract", upload("notes.pdf", samples::make_pdf("Quarterly numbers")));
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(get_string(p.body, "text"), "Quarterly numbers");
  }

  struct Case {
    Json body;
    int status;
    std::string error;
  };
  Json bad_base64 = upload("a.docx", "x");
  bad_base64["data_base64"] = "QQ=A";
  Json missing{JsonObject{}};
  const Case cases[] = {
      {upload("a.txt", "hello"), 400, "Supported binary document types are DOCX and PDF."},
      {upload("dir/", "hello"), 400, "Provide a filename and base64-encoded file data."},
      {upload("a.docx", ""), 400, "Provide a filename and base64-encoded file data."},
      {missing, 400, "Provide a filename and base64-encoded file data."},
      {bad_base64, 400, "File data is not valid base64."},
      {upload("a.docx", std::string(8000001, 'x')), 413, "File is too large (maximum 8 MB)."},
      {upload("a.docx", "not a zip"), 400, "This DOCX file is damaged or missing its main document."},
  };
  for (const auto& c : cases) {
    auto r = post(server, "/api/extract", c.body);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(get_string(r.body, "error"), c.error);
  }
  int left = 0;
  if (DIR* dir = opendir(uploads.path.c_str())) {
    while (dirent* e = readdir(dir)) left += e->d_name[0] != '.';
    closedir(dir);
  }
  EXPECT_EQ(left, 0);
}

// What the document readers say of an upload (a PDF's font names in
// pdftotext's complaints, with the escape sequences they may hold) never
// reaches the server's standard error, which is the user's terminal when the
// server is started from one.
TEST(ExtractRoute, AReadersComplaintsNeverReachTheServersTerminal) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "No pdftotext here.";
  zt::Server server;
  // A font named with an escape sequence that sets the terminal's title.
  const std::string pdf = samples::make_pdf("Seen) Tj /Z#1b#5d0;READER-MARK#07 12 Tf (words");
  auto r = post(server, "/api/extract", upload("a.pdf", pdf));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(get_string(r.body, "text").find("Seen"), std::string::npos) << get_string(r.body, "text");
  const std::string log = server.log();
  EXPECT_EQ(log.find("READER-MARK"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// The upload reaches the outside program as a file in a folder of the data
// directory that only this user may enter (narrowed when found wider), never
// in the shared temporary folder; stand-ins for both programs, first on PATH,
// say where their input lay (they run boxed, so only their output comes
// back).
TEST(ExtractRoute, UploadsAreStagedInAPrivateFolderOfTheDataDirectory) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  zt::TempDir bin;
  zt::TempDir shared_tmp;
  zt::TempDir data;
  ASSERT_EQ(mkdir(data.file(".zolva_extract").c_str(), 0755), 0);
  chmod(data.file(".zolva_extract").c_str(), 0755);
  // What a crashed server left two hours ago goes; an upload another server
  // is reading right now, and anything not an upload, stay.
  const std::string stale = data.file(".zolva_extract/workspace-upload-stale1");
  const std::string fresh = data.file(".zolva_extract/workspace-upload-fresh1");
  const std::string other = data.file(".zolva_extract/notes.txt");
  for (const std::string& f : {stale, fresh, other}) zt::write_file(f, "left");
  const timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  for (const std::string& f : {stale, other}) utimensat(AT_FDCWD, f.c_str(), two_hours_ago, 0);
  // pdftotext -layout FILE -   and   unzip -p FILE word/document.xml; FILE
  // may name a descriptor, so what it leads to is said.
  const std::string where = "f=$(readlink \"$2\")\n";
  zt::write_file(bin.file("pdftotext"), "#!/bin/sh\n" + where + "echo \"pdf words $f\"\n");
  zt::write_file(bin.file("unzip"), "#!/bin/sh\n" + where + "echo \"<w:p><w:t>docx words $f</w:t></w:p>\"\n");
  for (const char* p : {"pdftotext", "unzip"}) chmod(bin.file(p).c_str(), 0755);
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  opt.env = {{"TMPDIR", shared_tmp.path}, {"PATH", bin.path + ":" + getenv("PATH")}};
  zt::Server server(opt);

  auto pdf = post(server, "/api/extract", upload("a.pdf", "%PDF-1.4 any bytes"));
  auto docx = post(server, "/api/extract", upload("a.docx", "PK any bytes"));
  int staged = 0;
  for (const auto& [said, words] : {std::pair{get_string(pdf.body, "text"), std::string("pdf words ")},
                                    std::pair{get_string(docx.body, "text"), std::string("docx words ")}}) {
    ASSERT_EQ(said.rfind(words, 0), 0u) << said;
    const std::string path = said.substr(words.size());
    ++staged;
    EXPECT_EQ(path.rfind(data.path + "/.zolva_extract/workspace-upload-", 0), 0u) << path;
    EXPECT_FALSE(zt::file_exists(path)) << path;  // removed once read
  }
  EXPECT_EQ(staged, 2);
  EXPECT_FALSE(zt::file_exists(stale));
  EXPECT_TRUE(zt::file_exists(fresh));
  EXPECT_TRUE(zt::file_exists(other));
  struct stat st;
  ASSERT_EQ(stat(data.file(".zolva_extract").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int left = 0;
  if (DIR* dir = opendir(shared_tmp.path.c_str())) {
    while (dirent* e = readdir(dir)) left += e->d_name[0] != '.';
    closedir(dir);
  }
  EXPECT_EQ(left, 0);
}

// The staging folder swapped for a link to another folder and back, over
// and over (the two names exchanged in one step), while uploads come in: no
// upload is ever made in the link's target. Each upload is staged in the
// folder itself, or refused while the name is the link.
TEST(ExtractRoute, AStagingFolderSwappedForALinkNeverTakesAnUpload) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  zt::TempDir bin;
  zt::TempDir data;
  zt::TempDir target;
  zt::write_file(bin.file("pdftotext"), "#!/bin/sh\necho 'pdf words'\n");
  chmod(bin.file("pdftotext").c_str(), 0755);
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  opt.env = {{"PATH", bin.path + ":" + getenv("PATH")}};
  zt::Server server(opt);
  ASSERT_EQ(get_string(post(server, "/api/extract", upload("a.pdf", "%PDF-1.4")).body, "text"), "pdf words");
  ASSERT_EQ(symlink(target.path.c_str(), data.file("decoy").c_str()), 0);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, target.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = data.file(".zolva_extract"), b = data.file("decoy");
    while (!stop) swaps += renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  });
  int staged = 0;
  for (int i = 0; i < 80; ++i) {
    const Answer r = post(server, "/api/extract", upload("a.pdf", "%PDF-1.4 upload " + std::to_string(i)));
    if (r.status == 200) {
      EXPECT_EQ(get_string(r.body, "text"), "pdf words");
      ++staged;
    } else {
      EXPECT_EQ(r.status, 500) << dump_json(r.body);
    }
  }
  stop = true;
  swapper.join();

  int made_in_target = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
    for (ssize_t off = 0; off < n; off += static_cast<ssize_t>(sizeof(inotify_event)) +
                                        reinterpret_cast<const inotify_event*>(buf + off)->len)
      ++made_in_target;
  close(watch);
  EXPECT_EQ(made_in_target, 0);
  EXPECT_GT(swaps.load(), 80);
  EXPECT_GT(staged, 0);
  int left = 0;
  if (DIR* dir = opendir(target.path.c_str())) {
    while (dirent* e = readdir(dir)) left += e->d_name[0] != '.';
    closedir(dir);
  }
  EXPECT_EQ(left, 0);
}

// The server's PATH reaches the reader only through a link in a folder of
// /tmp, which the box has its own of: the box shows the link's target where
// the link is, and the document is read as it would be outside.
TEST(ExtractRoute, AReaderReachedThroughALinkInTmpReads) {
  if (const std::string why = samples::no_box(); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/unzip", X_OK) != 0) GTEST_SKIP() << "No unzip here.";
  zt::TempDir work;
  const std::string docx = samples::make_docx(
      work, "<w:document><w:body>" + samples::para(samples::run("Linked reader")) + "</w:body></w:document>");
  zt::TempDir bin{"/tmp"};
  ASSERT_EQ(symlink("/usr/bin/unzip", bin.file("unzip").c_str()), 0);
  zt::ServerOptions opt;
  opt.env = {{"PATH", bin.path}};
  zt::Server server(opt);
  const Answer d = post(server, "/api/extract", upload("a.docx", docx));
  EXPECT_EQ(d.status, 200) << dump_json(d.body);
  EXPECT_EQ(get_string(d.body, "text"), "Linked reader");
}

TEST(CalcRoute, ResultsAndErrors) {
  zt::Server server;
  struct Case {
    std::string expression;
    int status;
    std::string member;
    std::string text;
  };
  const Case cases[] = {
      {"1+2*3", 200, "result", "7"},
      {"1/3", 200, "result", "0.333333333333"},
      {"2**13", 400, "error", "For safety, exponents must be between -12 and 12."},
      {"", 400, "error", "Enter an expression up to 300 characters."},
      {"x+1", 400, "error", "Only basic arithmetic is allowed; functions and variables are disabled."},
  };
  for (const auto& c : cases) {
    Json body{JsonObject{}};
    body["expression"] = c.expression;
    auto r = post(server, "/api/calc", body);
    EXPECT_EQ(r.status, c.status) << c.expression;
    EXPECT_EQ(get_string(r.body, c.member), c.text) << c.expression;
  }
}

}  // namespace
