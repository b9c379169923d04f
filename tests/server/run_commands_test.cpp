// Run commands by file type: the command table, its refusals, the assembly
// view, shell quoting and the program search.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "server/workspace/workspace.h"
#include "support/harness.h"

namespace {

// The text goes between single quotes, where the shell expands nothing. An inner quote closes the
// word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text still gives '',
// so the argument does not vanish.
TEST(ShellQuote, MakesOneShellWord) {
  const struct {
    const char* text;
    const char* word;
  } cases[] = {
      {"", "''"},
      {"hello.py", "'hello.py'"},
      {"it's", "'it'\\''s'"},
      {"a b's.py", "'a b'\\''s.py'"},
      {"$(rm -rf x) `y` \"z\"", "'$(rm -rf x) `y` \"z\"'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.text), c.word) << c.text;

  // The shell itself reads the word back as the text.
  for (const auto& c : cases) {
    // printf %s adds no newline, so the output must equal the text exactly. The $(...) row would
    // run a command here if the quoting let it through.
    auto r = zt::run({"bash", "-c", std::string("printf %s ") + shell_quote(c.text)});
    EXPECT_EQ(r.out, c.text);
  }
}

// The extension picks the tool regardless of case, so App.PY runs like a .py file. A name starting
// with a dash gets "./" in front, or the tool would read it as an option. Compiled languages build
// into .build under the bare name, src/main.c giving .build/main, and && keeps a failed build from
// running an old binary. The output name needs no "./" even for -o.c, since it already starts with
// .build/.
TEST(RunCommand, ChoosesTheCommandByExtension) {
  // No measuring program beside the test: every command is unwrapped.
  ASSERT_EQ(measure_prefix(), "");
  // "{}" stands for the program's absolute path, quoted.
  const struct {
    const char* file;
    const char* tool;  // the program the command starts
    const char* command;
    // Expected as the error when this machine lacks the tool, so the table holds whatever is
    // installed.
    const char* missing;
  } cases[] = {
      {"hello.py", "python3", "{} -u 'hello.py'", "Python is not installed on this server (python3 missing)."},
      {"App.PY", "python3", "{} -u 'App.PY'", "Python is not installed on this server (python3 missing)."},
      {"a b's.py", "python3", "{} -u 'a b'\\''s.py'", "Python is not installed on this server (python3 missing)."},
      {"-c.py", "python3", "{} -u './-c.py'", "Python is not installed on this server (python3 missing)."},
      {"x.js", "node", "{} 'x.js'", "Node.js is not installed on this server (node missing)."},
      {"x.mjs", "node", "{} 'x.mjs'", "Node.js is not installed on this server (node missing)."},
      {"lib/x.cjs", "node", "{} 'lib/x.cjs'", "Node.js is not installed on this server (node missing)."},
      {"run.sh", "bash", "{} 'run.sh'", "Bash is not installed on this server (bash missing)."},
      {"x.BASH", "bash", "{} 'x.BASH'", "Bash is not installed on this server (bash missing)."},
      {"-rf.sh", "bash", "{} './-rf.sh'", "Bash is not installed on this server (bash missing)."},
      {"src/main.c", "gcc", "mkdir -p .build && {} -O2 -Wall -o '.build/main' 'src/main.c' -lm && '.build/main'",
       "C (gcc) is not installed on this server (gcc missing)."},
      {"-o.c", "gcc", "mkdir -p .build && {} -O2 -Wall -o '.build/-o' './-o.c' -lm && '.build/-o'",
       "C (gcc) is not installed on this server (gcc missing)."},
      {"a.cpp", "g++", "mkdir -p .build && {} -std=c++20 -O2 -Wall -o '.build/a' 'a.cpp' && '.build/a'",
       "C++ (g++) is not installed on this server (g++ missing)."},
      {"a.CC", "g++", "mkdir -p .build && {} -std=c++20 -O2 -Wall -o '.build/a' 'a.CC' && '.build/a'",
       "C++ (g++) is not installed on this server (g++ missing)."},
      {"a.cxx", "g++", "mkdir -p .build && {} -std=c++20 -O2 -Wall -o '.build/a' 'a.cxx' && '.build/a'",
       "C++ (g++) is not installed on this server (g++ missing)."},
      {"Main.java", "java", "{} 'Main.java'", "Java is not installed on this server (java missing)."},
      {"m.go", "go", "{} run 'm.go'", "Go is not installed on this server (go missing)."},
      {"build.rs", "rustc", "mkdir -p .build && {} -O -o '.build/build' 'build.rs' && '.build/build'",
       "Rust is not installed on this server (rustc missing)."},
      {"x.RS", "rustc", "mkdir -p .build && {} -O -o '.build/x' 'x.RS' && '.build/x'",
       "Rust is not installed on this server (rustc missing)."},
      {"a.rb", "ruby", "{} 'a.rb'", "Ruby is not installed on this server (ruby missing)."},
      {"a.php", "php", "{} 'a.php'", "PHP is not installed on this server (php missing)."},
      {"a.lua", "lua", "{} 'a.lua'", "Lua is not installed on this server (lua missing)."},
  };
  for (const auto& c : cases) {
    // A marker text, to show that success leaves the caller's error string alone and that failure
    // overwrites it.
    std::string error = "untouched";
    const std::string cmd = run_command_for(c.file, error);
    const std::string program = run_program(c.tool);
    // The two lookups have to agree: a tool is reported as present exactly when a program path is
    // found for it.
    EXPECT_EQ(program.empty(), !have_run_tool(c.tool)) << c.tool;
    if (!program.empty()) {
      std::string want = c.command;
      // Swaps the two characters of the first "{}" for the quoted path, so the rows do not depend
      // on where a tool is installed.
      want.replace(want.find("{}"), 2, shell_quote(program));
      EXPECT_EQ(cmd, want) << c.file;
      EXPECT_EQ(error, "untouched") << c.file;
    } else {
      EXPECT_EQ(cmd, "") << c.file;
      EXPECT_EQ(error, c.missing) << c.file;
    }
  }
}

// The program a run starts is never a file of the project, whatever the
// project puts on the child's PATH or links from outside.
TEST(RunCommand, ProgramsComeFromOutsideTheProject) {
  zt::TempDir data, project;
  // Puts the run home under the temporary folder, so the link made further down is searched
  // without touching a real home.
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  for (const char* name : {"python3", "bash", "node", "gcc", "only-here"}) {
    const std::string planted = project.file(std::string("node_modules/.bin/") + name);
    zt::write_file(planted, "#!/bin/sh\necho planted\n");
    // The execute bit matters: without it the search would pass over the file for that reason, and
    // the test would prove nothing about its location.
    chmod(planted.c_str(), 0755);
  }
  for (const char* tool : {"python3", "bash", "node", "gcc"}) {
    const std::string program = run_program(tool, project.path);
    // Not installed here. An empty answer is acceptable, since it is not the planted file either.
    if (program.empty()) continue;
    EXPECT_EQ(program[0], '/') << program;
    EXPECT_EQ(program.find(project.path), std::string::npos) << program;
    // Compares from the last slash on, "/python3" for python3, so the path must end in the name
    // asked for.
    EXPECT_EQ(program.substr(program.rfind('/')), std::string("/") + tool) << program;
  }
  // The project's copy is the sole candidate, and the answer is empty, not a fallback to it.
  EXPECT_EQ(run_program("only-here", project.path), "");
  // The run home's .local/bin is outside the project, but a link there that
  // leads into the project is not taken.
  const std::string linked = data.file(".zolva_home/.local/bin/zolva-linked-tool");
  zt::write_file(project.file("tool"), "#!/bin/sh\n");
  chmod(project.file("tool").c_str(), 0755);
  // The folder has to exist before the link can be made in it.
  std::filesystem::create_directories(data.file(".zolva_home/.local/bin"));
  ASSERT_EQ(symlink(project.file("tool").c_str(), linked.c_str()), 0);
  // The same link is refused when the project is named and accepted when it is not. So it is
  // turned down for where it leads, not for being broken, and the accepted answer is the link's
  // own path, not its target.
  EXPECT_EQ(run_program("zolva-linked-tool", project.path), "");
  EXPECT_EQ(run_program("zolva-linked-tool"), linked);
  std::string error;
  const std::string cmd = run_command_for("x.py", error, project.path);
  EXPECT_EQ(cmd.find("node_modules"), std::string::npos) << cmd;
  unsetenv("ZOLVA_DATA_DIR");
}

// What counts is the program being started, by its last path part, also after "cd x &&" or behind
// another quoted program. The words java or tsx in a file name, in a longer name such as javac, or
// as an argument to echo do not lift the limit.
TEST(RunCommand, TheAddressLimitIsLiftedForJavaAndTsxOnly) {
  const struct {
    const char* command;
    bool lifted;
  } cases[] = {
      {"java Main.java", true},
      {"'/usr/bin/java' 'Main.java'", true},
      {"'/opt/m' '/usr/lib/jvm/bin/java' 'Main.java'", true},
      {"cd x && java -jar a.jar", true},
      {"tsx 'app.ts'", true},
      {"'/p/node_modules/.bin/tsx' 'app.ts'", true},
      {"'/usr/bin/python3' -u 'java.py'", false},
      {"javac Main.java", false},
      {"echo tsx", false},
      {"'/usr/bin/node' 'tsx.js'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(run_lifts_address_limit(c.command), c.lifted) << c.command;
}

// The extension is what follows the last dot of the final path part, shown in lower case:
// archive.tar.GZ is reported as .gz. A leading dot, as in .bashrc, starts a name and not an
// extension, and the dot in the folder dir.py is ignored. C# has a message of its own.
TEST(RunCommand, SaysWhyAFileCannotRun) {
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"x.cs", "C# needs the .NET SDK, which is not installed on this server. The team can still write C# and "
               "explain it, or port it to C++."},
      {"Makefile", "Z.O.L.V.A AI does not know how to run this file."},
      {".bashrc", "Z.O.L.V.A AI does not know how to run this file."},
      {"notes.TXT", "Z.O.L.V.A AI does not know how to run .txt files."},
      {"dir.py/readme", "Z.O.L.V.A AI does not know how to run this file."},
      {"archive.tar.GZ", "Z.O.L.V.A AI does not know how to run .gz files."},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(run_command_for(c.file, error), "") << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

// Unlike the other tools, tsx is written as a bare name and not as a quoted absolute path, so the
// child's PATH resolves it. That path includes the project's node_modules/.bin, which makes a copy
// installed there enough.
TEST(RunCommand, TypeScriptUsesAnInstalledTsxOnly) {
  if (!have_run_tool("node")) GTEST_SKIP() << "node is not installed";
  zt::TempDir project;
  const std::string tsx = project.file("node_modules/.bin/tsx");
  zt::write_file(tsx, "#!/bin/sh\necho tsx \"$@\"\n");
  chmod(tsx.c_str(), 0755);
  for (const char* file : {"app.ts", "a.MTS", "a.cts", "ui.tsx"}) {
    std::string error;
    EXPECT_EQ(run_command_for(file, error, project.path), std::string("tsx ") + shell_quote(file)) << file;
    EXPECT_EQ(error, "");
  }
  // The command never fetches a package on the fly.
  std::string error;
  EXPECT_EQ(run_command_for("app.ts", error, project.path).find("npx"), std::string::npos);

  // The refusal below can be seen only where no tsx lies outside the project. The checks above
  // have already run by this point.
  if (have_run_tool("tsx")) GTEST_SKIP() << "tsx is installed for every run on this machine";
  zt::TempDir bare;
  // Emptied so that the message compared below can come only from the next call.
  error.clear();
  EXPECT_EQ(run_command_for("app.ts", error, bare.path), "");
  EXPECT_EQ(error,
            "TypeScript (Node.js / tsx) is not installed on this server (tsx missing). Add it to the project with "
            "npm install --save-dev tsx and run again.");
}

// The compiler writes assembly to standard output ("-o -"), c++filt turns mangled names back into
// readable ones, and grep -v drops directive lines that say nothing about the code. C++ files add
// -std=c++20 in front of the shared flags; headers are refused like any other type.
TEST(AsmCommand, ShowsAssemblyOfCAndCppOnly) {
  const std::string filter =
      " | c++filt | grep -vE '^\\s*\\.(file|ident|section\\s+\\.note|cfi_|p2align|type\\s|size\\s|addrsig)'";
  // Checks the literal itself. Each "\\" counts as one character, so a lost or doubled escape in
  // the pattern shows up here first.
  EXPECT_EQ(filter.size(), 94u);
  const std::string flags = " -O2 -S -masm=intel -fno-asynchronous-unwind-tables -fno-stack-protector -o - ";
  const struct {
    const char* file;
    // nullptr marks a file type that has no assembly view.
    const char* tool;
    std::string command;
  } cases[] = {
      {"x.cpp", "g++", "{} -std=c++20" + flags + "'x.cpp'" + filter},
      {"src/x.CC", "g++", "{} -std=c++20" + flags + "'src/x.CC'" + filter},
      {"x.cxx", "g++", "{} -std=c++20" + flags + "'x.cxx'" + filter},
      {"m.c", "gcc", "{}" + flags + "'m.c'" + filter},
      {"x.h", nullptr, ""},
      {"x.py", nullptr, ""},
      {"Makefile", nullptr, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::string cmd = asm_command_for(c.file, error);
    // The null check comes first because those rows have no tool name to look up.
    if (c.tool && have_run_tool(c.tool)) {
      std::string want = c.command;
      want.replace(want.find("{}"), 2, shell_quote(run_program(c.tool)));
      EXPECT_EQ(cmd, want) << c.file;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(cmd, "") << c.file;
      EXPECT_EQ(error, "Assembly view works for .c and .cpp files.") << c.file;
    }
  }
}

// The path is split at colons and empty entries are harmless: "::dir::" still finds the program,
// while ":::" finds nothing. A file counts only if it is executable, so "plain" is there but not
// found.
TEST(ToolSearch, LooksThroughEachFolderOfAPath) {
  zt::TempDir dir;
  zt::write_file(dir.file("prog"), "#!/bin/sh\n");
  chmod(dir.file("prog").c_str(), 0755);
  zt::write_file(dir.file("plain"), "not executable");
  // Sets the mode outright, so the umask has no say in whether the file is executable.
  chmod(dir.file("plain").c_str(), 0644);
  const struct {
    const char* name;
    std::string path;
    bool found;
  } cases[] = {
      {"prog", dir.path, true},
      {"prog", "::" + dir.path + "::", true},
      {"prog", "/nonexistent:" + dir.path, true},
      {"prog", "", false},
      {"prog", ":::", false},
      {"prog", "/nonexistent", false},
      {"plain", dir.path, false},
      {"missing", dir.path, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_in_path(c.name, c.path), c.found) << c.name << " in " << c.path;
  // The fixed folders count whatever the search path says.
  EXPECT_TRUE(have_tool("sh"));
  EXPECT_FALSE(have_tool("zolva-no-such-program"));
}

// have_run_tool looks along the whole path the child gets, project included, so it finds a program
// there that run_program turns down for the same project.
TEST(ToolSearch, ARunFindsItsProgramsOnTheChildsPath) {
  zt::TempDir data, project;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  zt::write_file(project.file("node_modules/.bin/only-here"), "#!/bin/sh\n");
  chmod(project.file("node_modules/.bin/only-here").c_str(), 0755);
  EXPECT_TRUE(have_run_tool("only-here", project.path));
  // With no project named, its node_modules/.bin is not on the path and the same program is
  // unknown.
  EXPECT_FALSE(have_run_tool("only-here"));
  EXPECT_TRUE(have_run_tool("bash"));
  const std::string path = run_path(project.path);
  // The project's programs come last, after every installed one.
  const std::string tail = data.path + "/.zolva_home/.local/bin:/usr/local/bin:/usr/bin:/bin:" + project.path +
                           "/node_modules/.bin";
  // An ends-with test: the last occurrence of the tail must start exactly its own length before
  // the end.
  EXPECT_EQ(path.size() - path.rfind(tail), tail.size()) << path;
  EXPECT_EQ(run_home(), data.path + "/.zolva_home");
  // The setting is process-wide, so it is removed before other tests work out their run home.
  unsetenv("ZOLVA_DATA_DIR");
}

}  // namespace
