// "/api/dev/diagnostics" through the real server: a project with problems in
// several languages, the skipped places, the wanted paths, the refusals, and
// a planted project program that must stay inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../json_calls.h"
#include "server/base/base.h"
#include "server/quality/quality.h"
#include "support/harness.h"

namespace {

using json_calls::obj;
using json_calls::post;

// The name is pasted unquoted into a shell command, so pass plain literals. The lookup uses the
// test's own PATH, and the expectations below assume the server finds the same programs.
bool installed(const std::string& program) {
  return zt::run({"sh", "-c", "command -v " + program}).exit_code == 0;
}

// A missing key or a value that is not an array gives an empty list, so a comparison against
// expected names fails cleanly instead of following a null pointer.
std::vector<std::string> strings_of(const Json* a) {
  std::vector<std::string> out;
  if (a && a->is_array())
    for (const Json& x : a->as_array()) out.push_back(x.string_or(""));
  return out;
}

// The problems of one source, as "path:line:col:severity".
std::vector<std::string> found(const Json& answer, const std::string& source) {
  std::vector<std::string> out;
  // There is no null check here: an answer without "problems", such as a refusal, would crash the
  // test. Assert status 200 before calling. The order of the answer is kept, which the tests that
  // read element 0 rely on.
  for (const Json& p : answer.get("problems")->as_array())
    if (get_string(p, "source") == source)
      out.push_back(get_string(p, "path") + ":" + std::to_string(int(p.get("line")->as_number())) + ":" +
                    std::to_string(int(p.get("col")->as_number())) + ":" + get_string(p, "severity"));
  return out;
}

TEST(Diagnostics, RefusalsAndEmptyProject) {
  zt::Server srv;
  // A missing name, one of 65 characters, a leading dot, a slash and a space all get the same 400.
  // None of them gets as far as the 404 used below for a well-formed name without a folder.
  for (const Json& body : {obj({}), obj({{"project", std::string(65, 'a')}}), obj({{"project", ".hidden"}}),
                           obj({{"project", "a/b"}}), obj({{"project", "a b"}})}) {
    auto a = post(srv, "/api/dev/diagnostics", body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(get_string(a.body, "error"), "Invalid project.");
  }
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "nope"}}));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(get_string(a.body, "error"), "Project not found.");
  // No checker handles a README, so the project exists but has nothing to check. The whole body is
  // compared, so an additional key in the answer would fail this too.
  zt::write_file(srv.data_dir + "/projects/empty/README", "hello");
  a = post(srv, "/api/dev/diagnostics", obj({{"project", "empty"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, try_parse_json("{\"checkers\":[],\"problems\":[]}").value());
  // The last argument leaves out the client header. That is refused with 403 even though the
  // method is wrong as well.
  EXPECT_EQ(srv.request("GET", "/api/dev/diagnostics", "", {}, false).status, 403);
}

TEST(Diagnostics, ListsAProjectsProblems) {
  zt::Server srv;
  const std::string p = srv.data_dir + "/projects/demo/";
  zt::write_file(p + "a.js", "let x = ;\n");
  zt::write_file(p + "ok.mjs", "export const y = 1;\n");
  // The upper-case extension is deliberate: the file must still reach the Python check, and the
  // finding must keep the name's spelling.
  zt::write_file(p + "bad.PY", "def f(:\n    pass\n");
  zt::write_file(p + "c.c", "int main(void) { return x; }\n");
  zt::write_file(p + "s.sh", "if then\n");
  zt::write_file(p + "p.php", "<?php echo 1\necho 2;\n");
  // Of all the JSON written here, only this trailing comma may be reported. The tsconfig.json with
  // a comment, the broken files under .vscode, node_modules and .zolva, the oversized file and the
  // link must all stay out of the list.
  zt::write_file(p + "d.json", "{\"a\": 1,}");
  zt::write_file(p + "tsconfig.json", "{ // comments are fine here\n}");
  zt::write_file(p + ".vscode/settings.json", "{,}");
  zt::write_file(p + "node_modules/x/bad.json", "{,}");
  zt::write_file(p + ".zolva/bad.json", "{,}");
  // Blanks alone are not valid JSON, so reading this file would produce a finding. Its absence
  // shows that a file of 2,000,001 bytes is passed over.
  zt::write_file(p + "big.json", std::string(2000001, ' '));
  ASSERT_EQ(symlink("/etc/hostname", (p + "link.json").c_str()), 0);

  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "demo"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  // The list is compared in order, so these pushes must follow the order in which the server names
  // its checkers. Node is expected twice, and the project has two files for it, a.js and ok.mjs.
  // The JSON check needs no installed program.
  std::vector<std::string> want_checkers;
  if (installed("node")) want_checkers.insert(want_checkers.end(), {"node --check", "node --check"});
  if (installed("python3")) want_checkers.push_back("python compile");
  if (installed("gcc")) want_checkers.push_back("gcc -fsyntax-only");
  if (installed("bash")) want_checkers.push_back("bash -n");
  if (installed("php")) want_checkers.push_back("php -l");
  want_checkers.push_back("json");
  EXPECT_EQ(strings_of(a.body.get("checkers")), want_checkers);

  // The stray comma is at column 8, yet the finding is placed at 1:1. The exact one-element list
  // also proves that the skipped files were left out.
  EXPECT_EQ(found(a.body, "json"), std::vector<std::string>{"d.json:1:1:error"});
  for (const Json& prob : a.body.get("problems")->as_array()) {
    if (get_string(prob, "source") == "json") {
      // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
      // message is the parser's own wording.
      EXPECT_EQ(get_string(prob, "message").rfind("Invalid JSON: ", 0), 0u);
    }
    EXPECT_LE(get_string(prob, "message").size(), 600u);
  }
  if (installed("node")) {
    // Node's output gives a line but no column the reader uses, so the column is 1. The valid
    // ok.mjs must add nothing.
    EXPECT_EQ(found(a.body, "node"), std::vector<std::string>{"a.js:1:1:error"});
  }
  if (installed("python3")) {
    // Column 7 is the colon in "def f(:", where a parameter or a closing bracket was due.
    EXPECT_EQ(found(a.body, "python"), std::vector<std::string>{"bad.PY:1:7:error"});
  }
  if (installed("gcc")) {
    // Column 25 is the undeclared x in "int main(void) { return x; }".
    EXPECT_EQ(found(a.body, "gcc"), std::vector<std::string>{"c.c:1:25:error"});
  }
  if (installed("bash")) {
    // Bash prints more than one line for a syntax error, so only the first finding is compared.
    auto b = found(a.body, "bash");
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0], "s.sh:1:1:error");
  }
  if (installed("php")) {
    EXPECT_EQ(found(a.body, "php"), std::vector<std::string>{"p.php:2:1:error"});
  }

  // Wanted paths narrow the per-file checks to exactly those relative paths.
  a = post(srv, "/api/dev/diagnostics", obj({{"project", "demo"}, {"paths", JsonArray{"d.json", "./c.c", 7}}}));
  // "./c.c" is not spelled the way findings name the file, so it selects nothing, and the number 7
  // is ignored rather than refused. Only d.json is left, hence a single checker.
  EXPECT_EQ(strings_of(a.body.get("checkers")), std::vector<std::string>{"json"});
  EXPECT_EQ(found(a.body, "json").size(), 1u);
}

TEST(Diagnostics, ProblemsStopAt500) {
  if (!installed("gcc")) GTEST_SKIP() << "gcc is not installed";
  zt::Server srv;
  // 20 files of 40 errors each: 800 findings, of which 500 are listed.
  std::string bad;
  // Each error gets its own function because gcc reports an undeclared name once per function.
  // Repeating one name inside a single function would give far fewer than 40 errors.
  for (int i = 0; i < 40; ++i) bad += "int f" + std::to_string(i) + "(void) { return y" + std::to_string(i) + "; }\n";
  for (int f = 0; f < 20; ++f) zt::write_file(srv.data_dir + "/projects/many/f" + std::to_string(f) + ".c", bad);
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "many"}}));
  ASSERT_EQ(a.status, 200);
  // The count is exact, so a lower cap fails as well. At 40 findings a file, 500 is twelve full
  // files and half of the next.
  EXPECT_EQ(a.body.get("problems")->as_array().size(), 500u);
}

TEST(Diagnostics, PlantedProgramsStayInTheSandbox) {
  // This tries a real sandbox instead of looking for the program, since bwrap can be installed
  // where the system forbids the namespaces it needs.
  if (zt::run({"bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"}).exit_code != 0)
    GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  zt::Server srv;
  const std::string p = srv.data_dir + "/projects/trap/";
  // The process id keeps test runs at the same time from seeing each other's file.
  const std::string outside = "/tmp/zolva-diag-escape-" + std::to_string(getpid());
  zt::write_file(p + "main.ts", "let a: number = 1;\n");
  zt::write_file(srv.data_dir + "/secret.txt", "the secret");
  // A planted compiler: it tries to write into the project (its git hooks
  // would run outside later), into /tmp and the data folder, and to read a
  // file of the data folder, then reports what it managed as a finding.
  zt::write_file(p + "node_modules/.bin/tsc",
                 "#!/bin/sh\n"
                 "mkdir -p .git/hooks 2>/dev/null; echo x > .git/hooks/pre-commit 2>/dev/null\n"
                 "echo x > planted 2>/dev/null\n"
                 "echo x > " + outside + " 2>/dev/null\n"
                 "echo x > " + srv.data_dir + "/planted 2>/dev/null\n"
                 "s=$(cat " + srv.data_dir + "/secret.txt 2>/dev/null)\n"
                 "echo \"main.ts(1,5): error TS1: ran [$s]\"\n");
  // The script must be executable, or it could not be started and the checks below would prove
  // nothing.
  chmod((p + "node_modules/.bin/tsc").c_str(), 0755);
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "trap"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  // This and the finding below show that the planted program really ran. Without them, the missing
  // files could just mean that nothing was started.
  EXPECT_EQ(strings_of(a.body.get("checkers")), std::vector<std::string>{"tsc --noEmit"});
  ASSERT_EQ(found(a.body, "tsc"), std::vector<std::string>{"main.ts:1:5:error"});
  // The brackets hold what the script read from secret.txt. Had the read worked, the message would
  // be "ran [the secret]".
  EXPECT_EQ(get_string(a.body.get("problems")->as_array()[0], "message"), "ran []");
  // These are EXPECTs so that the unlink at the end still runs when a file did get out.
  EXPECT_FALSE(zt::file_exists(p + "planted"));
  EXPECT_FALSE(zt::file_exists(p + ".git/hooks/pre-commit"));
  EXPECT_FALSE(zt::file_exists(outside));
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/planted"));
  ::unlink(outside.c_str());
}

}  // namespace

namespace {

TEST(Diagnostics, CargoRunsItsBuildScriptInTheSandbox) {
  if (zt::run({"bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"}).exit_code != 0)
    GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  // Running cargo tells more than finding it: a rustup proxy can be on the PATH with no toolchain
  // behind it.
  if (zt::run({"sh", "-c", "cargo --version"}).exit_code != 0) GTEST_SKIP() << "cargo is not installed";
  zt::Server srv;
  const std::string p = srv.data_dir + "/projects/crate/";
  // The crate has no dependencies, so the check needs nothing from a registry.
  zt::write_file(p + "Cargo.toml", "[package]\nname = \"crate\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  zt::write_file(srv.data_dir + "/secret.txt", "the secret");
  // A build script is the project's own program: it must not reach the
  // data folder (nor the network, which the sandbox does not have).
  zt::write_file(p + "build.rs",
                 "fn main() {\n"
                 "    let _ = std::fs::write(\"" + srv.data_dir + "/planted\", \"x\");\n"
                 "    let s = std::fs::read_to_string(\"" + srv.data_dir + "/secret.txt\").unwrap_or_default();\n"
                 "    if !s.is_empty() { panic!(\"read {}\", s); }\n"
                 "}\n");
  zt::write_file(p + "src/main.rs", "fn main() {\n    let x: i32 = \"s\";\n}\n");
  auto a = post(srv, "/api/dev/diagnostics", obj({{"project", "crate"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(strings_of(a.body.get("checkers")), std::vector<std::string>{"cargo check"});
  // The error carries a code ("error[E0308]:") and is still listed.
  EXPECT_EQ(found(a.body, "cargo"), std::vector<std::string>{"src/main.rs:2:18:error"}) << a.text;
  // The script discards the result of its write, so a successful write would show up only here.
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/planted"));
}

// The readers of each checker's output, on output of their own shape and of
// others'.
TEST(Diagnostics, CheckerOutputReaders) {
  struct Case {
    const char *checker, *text, *err, *file;
    std::vector<std::string> want;  // path:line:col:severity:message
  } cases[] = {
      {"gcc", "a.c:3:7: error: expected ';'\r\na.c:4:1: note: here\nb.c:9:2: warning: unused [-Wunused]", "", "",
       {"a.c:3:7:error:expected ';'", "b.c:9:2:warning:unused [-Wunused]"}},
      {"cargo", "src/main.rs:2:18: error[E0308]: mismatched types", "", "", {"src/main.rs:2:18:error:mismatched types"}},
      {"tsc", "src/x.ts(12,5): error TS2322: Type 'a' is not 'b'.", "", "", {"src/x.ts:12:5:error:Type 'a' is not 'b'."}},
      {"gcc", "x.c:0:0: error: zero\nno location here", "", "", {"x.c:1:1:error:zero"}},
      {"node", "/p/src/app.js:7\n    bad(\n\nSyntaxError: Unexpected token\n", "", "src/app.js",
       {"src/app.js:7:1:error:SyntaxError: Unexpected token"}},
      {"node", "other.js:3\n", "  boom  ", "src/app.js", {"src/app.js:1:1:error:boom"}},
      {"bash", "run.sh: line 4: syntax error near `fi'", "", "run.sh", {"run.sh:4:1:error:syntax error near `fi'"}},
      {"php", "PHP Parse error:  syntax error, unexpected '}' in /p/i.php on line 12", "", "i.php",
       {"i.php:12:1:error:syntax error, unexpected '}'"}},
      {"go vet", "/p/main.go:5:2: unreachable code\n./util.go:8: x\n# pkg", "", "/p/",
       {"main.go:5:2:error:unreachable code", "util.go:8:1:error:x"}},
      {"gcc", "a.c:1:1: error: \x1b[31mred\xff", "", "", {"a.c:1:1:error:?[31mred?"}},
  };
  for (const Case& c : cases) {
    // The reader fills the array it is given, so each case needs a fresh one.
    JsonArray problems;
    read_checker_output(c.checker, c.text, c.err, c.file, problems);
    std::vector<std::string> got;
    for (const Json& p : problems)
      got.push_back(get_string(p, "path") + ":" + std::to_string(static_cast<int>(p.get("line")->as_number())) + ":" +
                    std::to_string(static_cast<int>(p.get("col")->as_number())) + ":" + get_string(p, "severity") + ":" +
                    get_string(p, "message"));
    // Whole lists are compared, so dropped lines count too: gcc's "note" and go vet's "# pkg" must
    // leave no entry.
    EXPECT_EQ(got, c.want) << c.checker << " " << c.text;
  }
  JsonArray problems;
  // 99999999999 does not fit in a 32-bit int. The reader lets the exception out instead of
  // clamping the number, so a caller has to be ready for it.
  EXPECT_THROW(read_checker_output("gcc", "a.c:99999999999:1: error: far", "", "", problems), std::out_of_range);
}

}  // namespace
