// "/api/check/code" through the real server: each language whose tools are
// installed here, the run verdicts, the size rules, the sandbox around what
// a snippet does, and the throw-away folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

using json_calls::obj;
using json_calls::post;

bool installed(const std::string& program) {
  return zt::run({"sh", "-c", "command -v " + program}).exit_code == 0;
}

struct Case {
  std::string lang, code;
  std::string program;  // skipped when not installed
  // Expected members; a text value ending in "*" is a prefix.
  std::vector<std::pair<std::string, Json>> expect;
  std::vector<std::string> absent;
  bool run = true;
};

void check_case(zt::Server& srv, const Case& c) {
  Json body = obj({{"lang", c.lang}, {"code", c.code}});
  if (!c.run) body["run"] = false;
  auto a = post(srv, "/api/check/code", body);
  ASSERT_EQ(a.status, 200) << c.lang << ": " << a.text;
  for (const auto& [key, want] : c.expect) {
    const Json* got = a.body.get(key);
    ASSERT_TRUE(got) << c.lang << " " << c.code << ": no " << key << " in " << a.text;
    if (want.is_string() && !want.as_string().empty() && want.as_string().back() == '*') {
      const std::string head = want.as_string().substr(0, want.as_string().size() - 1);
      EXPECT_EQ(got->string_or("").rfind(head, 0), 0u) << key << " in " << a.text;
    } else {
      EXPECT_EQ(*got, want) << c.lang << " " << c.code << ": " << key << " in " << a.text;
    }
  }
  for (const std::string& key : c.absent) EXPECT_FALSE(a.body.get(key)) << key << " in " << a.text;
}

TEST(CodeCheck, Languages) {
  zt::Server srv;
  const std::string hello_c = "#include <stdio.h>\nint main(void){ printf(\"hi\\n\"); return 0; }\n";
  const std::vector<Case> cases = {
      {"c", hello_c, "gcc", {{"ok", true}, {"ran", true}, {"stdout", "hi\n"}, {"exit", 0}, {"tool", "gcc"}}, {}},
      // Bytes that are not UTF-8 become "?" in the answer.
      {"c", "#include <stdio.h>\nint main(void){ printf(\"a\\xff\\n\"); return 0; }\n", "gcc",
       {{"ran", true}, {"stdout", "a?\n"}}, {}},
      {"c", "int f(void){return 1;}\n", "gcc", {{"ok", true}, {"ran", false}, {"not_run", "no main() to run"}}, {}},
      {"c", "#include <stdio.h>\nint main(){int x; scanf(\"%d\",&x);}\n", "gcc",
       {{"ran", false}, {"not_run", "uses files, the system or input"}}, {}},
      {"c", "int g(void);\nint main(void){ return g(); }\n", "gcc",
       {{"ok", true}, {"ran", false}, {"not_run", "could not be built here (*"}}, {}},
      {"c", "int main(void){ int x = ; }\n", "gcc", {{"ok", false}, {"stage", "compile"}, {"errors", "main.c:*"}}, {}},
      {"C++", "#include <iostream>\nint main(){ std::cout << 6*7; }\n", "g++", {{"lang", "cpp"}, {"stdout", "42"}}, {}},
      {"js", "console.log(2)", "node", {{"ran", true}, {"stdout", "2\n"}}, {}},
      {"node", "import fs from 'fs';\nconsole.log(1)", "node",
       {{"ran", false}, {"not_run", "uses files, network, processes or input"}}, {}},
      {"javascript", "const a = 1;\nconsole.log(a)\nexport const b = 2;\n", "node", {{"ran", true}, {"stdout", "1\n"}},
       {}},
      {"js", "function g(x) {}\ng(document)\n", "node",
       {{"ok", true}, {"ran", false}, {"not_run", "needs a browser or packages that are not installed here"}},
       {"exit"}},
      {"js", "let = ;", "node", {{"ok", false}, {"stage", "syntax"}}, {}},
      {" Python3 ", "print(1+1)", "python3", {{"lang", "py"}, {"ran", true}, {"stdout", "2\n"}}, {}},
      {"py", "while True:\n    pass\n", "python3",
       {{"ok", false}, {"stage", "run"}, {"timed_out", true},
        {"errors", "It ran for more than 6 seconds (endless loop, or waiting for input)."}},
       {}},
      {"py", "import numpy as np\nprint(1)", "python3", {{"ran", false}, {"not_run", "uses the package numpy"}}, {}},
      {"py", "from collections.abc import Mapping\nimport math, random\nprint(3)", "python3",
       {{"ran", true}, {"stdout", "3\n"}}, {}},
      {"py", "import os.path", "python3", {{"not_run", "uses files, the system, network or input"}}, {}},
      {"py", "import collections.zzmadeup\n", "python3",
       {{"ok", true}, {"ran", false}, {"not_run", "needs a browser or packages that are not installed here"}},
       {"exit"}},
      {"py", "print(1)", "python3", {{"ran", false}}, {"not_run"}, false},
      {"py", "import socket", "python3", {{"ran", false}, {"not_run", "uses files, the system, network or input"}},
       {}, false},
      {"py", "def f(:\n", "python3", {{"ok", false}, {"stage", "syntax"}}, {}},
      {"bash", "echo hi\n", "bash", {{"ok", true}, {"ran", false}, {"not_run", "only checked, not run"}}, {}},
      {"sh", "if then\n", "bash", {{"ok", false}, {"stage", "syntax"}}, {}},
      {"php", "<?php echo 1;", "php", {{"ran", false}, {"not_run", "only checked, not run"}}, {}},
      {"php", "<?php echo 1 echo 2;", "php", {{"ok", false}, {"stage", "syntax"}}, {}},
      {"ruby", "puts 1", "ruby", {{"ran", false}, {"not_run", "only checked, not run"}}, {}},
      {"rb", "def x(", "ruby", {{"ok", false}, {"stage", "syntax"}}, {}},
      {"ts", "let x: number = 1;\n", "tsc", {{"ran", false}, {"not_run", "only checked, not run"}}, {}},
      {"typescript", "let x: number = 'a';\n", "tsc", {{"ok", false}, {"stage", "syntax"}}, {}},
      {"json", "[1,", "", {{"ok", false}, {"stage", "syntax"}, {"errors", "Invalid JSON: *"}}, {"tool", "ran"}},
      {"json", "{\"a\": 1} x", "", {{"ok", false}, {"errors", "Invalid JSON: Unexpected trailing data"}}, {}},
      {"JSON", "{\"a\": [1, 2]}", "", {{"ok", true}, {"checked", true}}, {"ran"}},
      {"golang", "package main", "", {{"checked", false}, {"reason", "This language is not checked yet."}}, {"lang"}},
  };
  for (const Case& c : cases) {
    if (!c.program.empty() && !installed(c.program)) {
      fprintf(stderr, "skipped %s: %s is not installed\n", c.lang.c_str(), c.program.c_str());
      continue;
    }
    check_case(srv, c);
  }
  // Every request's folder is gone afterwards.
  std::error_code ec;
  std::filesystem::directory_iterator it(srv.data_dir + "/.zolva_checks", ec);
  EXPECT_TRUE(ec || it == std::filesystem::directory_iterator());
}

TEST(CodeCheck, Sizes) {
  zt::Server srv;
  for (size_t n : {size_t(0), size_t(120001)}) {
    auto a = post(srv, "/api/check/code", obj({{"lang", "py"}, {"code", std::string(n, '#')}}));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(get_string(a.body, "error"), "Send 1 to 120000 characters of code.");
  }
  if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
  auto a = post(srv, "/api/check/code", obj({{"lang", "py"}, {"code", "#" + std::string(119999, 'x')}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(get_string(a.body, "not_run"), "too long to run");
  a = post(srv, "/api/check/code", obj({{"lang", "sh"}, {"code", "#" + std::string(60000, 'x')}}));
  EXPECT_EQ(get_string(a.body, "not_run"), "too long to run");
}

TEST(CodeCheck, SnippetsRunInsideTheSandbox) {
  if (zt::run({"bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"}).exit_code != 0 || !installed("python3"))
    GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  zt::Server srv;
  zt::write_file(srv.data_dir + "/secret.txt", "the secret");
  const std::string outside = "/tmp/zolva-check-escape-" + std::to_string(getpid());
  // None of this trips the refusal patterns; the sandbox must stop it all.
  const std::string code =
      "b = __builtins__\n"
      "o = getattr(b, 'op' + 'en')\n"
      "for p in ['" + srv.data_dir + "/planted.txt', '" + outside + "']:\n"
      "    try:\n"
      "        o(p, 'w').write('x')\n"
      "    except Exception:\n"
      "        print('write refused')\n"
      "try:\n"
      "    print(o('" + srv.data_dir + "/secret.txt').read())\n"
      "except Exception:\n"
      "    print('read refused')\n"
      "s = getattr(b, '__imp' + 'ort__')('soc' + 'ket').create_connection\n"
      "try:\n"
      "    s(('127.0.0.1', " + std::to_string(srv.port) + "), 2)\n"
      "    print('connected')\n"
      "except Exception:\n"
      "    print('net refused')\n";
  auto a = post(srv, "/api/check/code", obj({{"lang", "py"}, {"code", code}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_TRUE(a.body.get("ran")->as_bool()) << a.text;
  const std::string out = get_string(a.body, "stdout");
  EXPECT_EQ(out.find("the secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("connected"), std::string::npos) << out;
  EXPECT_NE(out.find("read refused"), std::string::npos) << out;
  EXPECT_NE(out.find("net refused"), std::string::npos) << out;
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/planted.txt"));
  EXPECT_FALSE(zt::file_exists(outside));
  ::unlink(outside.c_str());
}

}  // namespace
