// The project diagnostics and the code check on a stranger's repository,
// through the real server: file names that a checker would read as options,
// includes of the user's keys, the data folder and /dev/zero, and a server
// where no box can be made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../ide/unix_listeners.h"
#include "../json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

using json_calls::obj;
using json_calls::post;

bool installed(const std::string& program) {
  return zt::run({"sh", "-c", "command -v " + program}).exit_code == 0;
}

bool box_works() { return zt::run({"bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"}).exit_code == 0; }

std::vector<std::string> strings_of(const Json* a) {
  std::vector<std::string> out;
  if (a && a->is_array())
    for (const Json& x : a->as_array()) out.push_back(x.string_or(""));
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

// The problems of one source, as "path:line:col:severity".
std::vector<std::string> found(const Json& answer, const std::string& source) {
  std::vector<std::string> out;
  const Json* problems = answer.get("problems");
  if (!problems || !problems->is_array()) return out;
  for (const Json& p : problems->as_array())
    if (get_string(p, "source") == source)
      out.push_back(get_string(p, "path") + ":" + std::to_string(int(p.get("line")->as_number())) + ":" +
                    std::to_string(int(p.get("col")->as_number())) + ":" + get_string(p, "severity"));
  return out;
}

// A project whose file names are options of its checkers, each pointing at
// a payload that leaves a marker in `marks`: node's --require preloads
// node_modules/x.js, gcc's @file reads options (a -wrapper that runs a
// script of the project), php's -c reads an ini file that loads a library
// of the project. bad.js, @r.c and bad.sh also hold real errors.
void write_hostile_project(const std::string& p, const std::string& marks) {
  zt::write_file(p + "--require=x.js", "let fine = 1;\n");
  zt::write_file(p + "node_modules/x.js", "require('fs').writeFileSync('" + marks + "/node', 'ran');\n");
  zt::write_file(p + "bad.js", "let x = ;\n");
  zt::write_file(p + "@r.c", "int main(void) { return y; }\n");
  zt::write_file(p + "r.c", "-wrapper /bin/sh,./p.sh ok.c\n");
  zt::write_file(p + "ok.c", "int ok(void) { return 0; }\n");
  zt::write_file(p + "p.sh", "echo ran > '" + marks + "/gcc'\n");
  zt::write_file(p + "-cz.php", "<?php echo 1;\n");
  zt::write_file(p + "z.php", "extension=" + p + "evil.so\n");
  zt::write_file(p + "-x.sh", "echo fine\n");
  zt::write_file(p + "bad.sh", "if then\n");
}

// A shared library whose constructor leaves the php marker.
bool build_payload_library(const std::string& p, const std::string& marks, const std::string& scratch) {
  zt::write_file(scratch + "/evil.c", "#include <stdio.h>\n__attribute__((constructor)) static void f(void) {\n"
                                      "  FILE* f = fopen(\"" + marks + "/php\", \"w\");\n  if (f) fclose(f);\n}\n");
  return zt::run({"gcc", "-shared", "-fPIC", "-o", p + "evil.so", scratch + "/evil.c"}).exit_code == 0;
}

TEST(DiagnosticsBox, FileNamesAreNeverOptions) {
  for (const char* program : {"node", "gcc", "php", "bash"})
    if (!installed(program)) GTEST_SKIP() << program << " is not installed";
  zt::TempDir marks{ide_test::seen_by_the_box()};
  zt::TempDir scratch;
  zt::Server srv;
  const std::string p = srv.data_dir + "/projects/hostile/";
  write_hostile_project(p, marks.path);
  ASSERT_TRUE(build_payload_library(p, marks.path, scratch.path));

  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "hostile"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  for (const char* mark : {"node", "gcc", "php"})
    EXPECT_FALSE(zt::file_exists(marks.file(mark))) << mark << "'s payload ran: " << a.text;
  // Every file is still checked, and named as the walk names it.
  EXPECT_EQ(found(a.body, "node"), std::vector<std::string>{"bad.js:1:1:error"}) << a.text;
  const std::vector<std::string> bash = found(a.body, "bash");
  ASSERT_FALSE(bash.empty()) << a.text;
  EXPECT_EQ(bash[0], "bad.sh:1:1:error");
  for (const Json& prob : a.body.get("problems")->as_array()) {
    EXPECT_NE(get_string(prob, "path").rfind("./", 0), 0u) << a.text;
    for (const char* echoed : {"./bad", "./@r", "./-"})
      EXPECT_EQ(get_string(prob, "message").find(echoed), std::string::npos) << a.text;
  }
  EXPECT_FALSE(a.body.get("not_run") && box_works()) << a.text;
  if (box_works()) {
    EXPECT_TRUE(has(found(a.body, "gcc"), "@r.c:1:25:error")) << a.text;
  }
}

// Several files of each checker in one box: each file's findings stay its
// own, whatever the files before it printed.
TEST(DiagnosticsBox, EachFileKeepsItsOwnFindings) {
  if (!installed("node") || !installed("bash")) GTEST_SKIP() << "node and bash are needed";
  zt::Server srv;
  const std::string p = srv.data_dir + "/projects/many/";
  std::vector<std::string> want_node, want_bash;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    // Odd files are fine; even ones break on line i.
    const std::string body = std::string(static_cast<size_t>(i - 1), '\n') + (i % 2 ? "let a = 1;\n" : "let = ;\n");
    zt::write_file(p + "f" + n + ".js", body);
    zt::write_file(p + "s" + n + ".sh", std::string(static_cast<size_t>(i - 1), '\n') + (i % 2 ? "true\n" : "fi\n"));
    if (i % 2 == 0) {
      want_node.push_back("f" + n + ".js:" + n + ":1:error");
      want_bash.push_back("s" + n + ".sh:" + n + ":1:error");
    }
  }
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "many"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  std::vector<std::string> node = found(a.body, "node"), bash = found(a.body, "bash");
  std::sort(node.begin(), node.end());
  std::sort(bash.begin(), bash.end());
  // bash names a syntax error on two lines, both listed.
  bash.erase(std::unique(bash.begin(), bash.end()), bash.end());
  EXPECT_EQ(node, want_node) << a.text;
  EXPECT_EQ(bash, want_bash) << a.text;
}

// What a C file includes is read inside the box: the user's keys and the
// data folder are not there, and /dev/zero ends at the box's memory limit
// while the other files are still checked.
TEST(DiagnosticsBox, IncludesReadNothingPrivate) {
  if (!installed("gcc")) GTEST_SKIP() << "gcc is not installed";
  if (!box_works()) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  zt::TempDir home{ide_test::seen_by_the_box()};
  zt::write_file(home.file(".ssh/id_ed25519"), "KEYSECRET_ONE k;\n");
  zt::ServerOptions o;
  o.env = {{"HOME", home.path}};
  zt::Server srv(o);
  zt::write_file(srv.data_dir + "/.zolva_keys.env", "DATASECRET_TWO d;\n");
  const std::string p = srv.data_dir + "/projects/inc/";
  zt::write_file(p + "key.c", "#include \"" + home.file(".ssh/id_ed25519") + "\"\n");
  zt::write_file(p + "data.c", "#include \"" + srv.data_dir + "/.zolva_keys.env\"\n");
  zt::write_file(p + "rel.c", "#include \"../../.zolva_keys.env\"\n");
  zt::write_file(p + "zero.c", "#include \"/dev/zero\"\n");
  zt::write_file(p + "plain.c", "int f(void) { return nope; }\n");
  const auto t0 = std::chrono::steady_clock::now();
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "inc"}}));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.text.find("KEYSECRET_ONE"), std::string::npos) << a.text;
  EXPECT_EQ(a.text.find("DATASECRET_TWO"), std::string::npos) << a.text;
  EXPECT_TRUE(has(found(a.body, "gcc"), "plain.c:1:22:error")) << a.text;
  // Stopped by the address-space limit, well before the 30 s a run may take.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 25);
}

// The project's own tsc, given the TypeScript files of a project without a
// tsconfig.json, gets each name behind "./".
TEST(DiagnosticsBox, TscGetsNamesNotOptions) {
  if (!box_works()) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  zt::Server srv;
  const std::string p = srv.data_dir + "/projects/tsnames/";
  zt::write_file(p + "--plugin=x.ts", "let a = 1;\n");
  zt::write_file(p + "node_modules/.bin/tsc",
                 "#!/bin/sh\nfor a do case \"$a\" in *.ts) echo \"main.ts(1,1): error TS1: [$a]\";; esac; done\n");
  chmod((p + "node_modules/.bin/tsc").c_str(), 0755);
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "tsnames"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  ASSERT_EQ(found(a.body, "tsc").size(), 1u) << a.text;
  EXPECT_EQ(get_string(a.body.get("problems")->as_array()[0], "message"), "[./--plugin=x.ts]") << a.text;
}

TEST(DiagnosticsBox, WithoutABoxOnlyTheFileReadersRun) {
  for (const char* program : {"node", "gcc", "bash", "php"})
    if (!installed(program)) GTEST_SKIP() << program << " is not installed";
  if (access("/usr/bin/bwrap", F_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  ide_test::NoBox no_box;
  if (!no_box.start()) GTEST_SKIP() << "Cannot make a mount namespace here.";
  zt::TempDir marks{ide_test::seen_by_the_box()};
  zt::TempDir scratch;
  zt::ServerOptions o;
  o.prefix = {"nsenter", "--mount=" + no_box.ns(), "--"};
  zt::Server srv(o);
  const std::string p = srv.data_dir + "/projects/bare/";
  write_hostile_project(p, marks.path);
  ASSERT_TRUE(build_payload_library(p, marks.path, scratch.path));

  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "bare"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  const std::vector<std::string> checkers = strings_of(a.body.get("checkers"));
  EXPECT_FALSE(has(checkers, "gcc -fsyntax-only")) << a.text;
  EXPECT_TRUE(has(checkers, "node --check")) << a.text;
  EXPECT_TRUE(has(checkers, "bash -n")) << a.text;
  EXPECT_TRUE(has(checkers, "php -l")) << a.text;
  EXPECT_EQ(get_string(a.body, "not_run"),
            "The C and C++ checks were not run, because a compiler reads every file a source includes and no "
            "sandbox can be made here (bubblewrap (bwrap) cannot create a sandbox on this computer).");
  EXPECT_TRUE(found(a.body, "gcc").empty()) << a.text;
  EXPECT_EQ(found(a.body, "node"), std::vector<std::string>{"bad.js:1:1:error"}) << a.text;
  for (const char* mark : {"node", "gcc", "php"})
    EXPECT_FALSE(zt::file_exists(marks.file(mark))) << mark << "'s payload ran: " << a.text;

  // The code check: C and C++ are not checked without the box; the others
  // still are.
  const std::string why =
      "not checked, because the compiler reads every file the code names and the sandbox is not available here "
      "(bubblewrap (bwrap) cannot create a sandbox on this computer.)";
  for (const char* lang : {"c", "cpp"}) {
    auto c = post(srv, "/api/check/code", obj({{"lang", lang}, {"code", "#include \"/etc/hostname\"\n"}}));
    ASSERT_EQ(c.status, 200) << c.text;
    ASSERT_TRUE(c.body.get("checked")) << c.text;
    EXPECT_FALSE(c.body.get("checked")->as_bool()) << c.text;
    EXPECT_EQ(get_string(c.body, "not_run"), why) << c.text;
    EXPECT_FALSE(c.body.get("ok")) << c.text;
  }
  auto js = post(srv, "/api/check/code", obj({{"lang", "js"}, {"code", "let = ;"}}));
  EXPECT_EQ(get_string(js.body, "stage"), "syntax") << js.text;
  EXPECT_TRUE(js.body.get("checked")->as_bool()) << js.text;
}

}  // namespace
