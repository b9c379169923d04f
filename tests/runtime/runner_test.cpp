// The tool runner through real processes: the product binary (whatever tools
// it holds) and a probe binary with test-only tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/tool.h"
#include "support/harness.h"

namespace {

// Path of the probe binary, supplied by the build as a macro.
const std::string kProbe = ZOLVA_TOOL_PROBE;

// Runs the probe with the given words. ZOLVA_SKILL_DIR is removed from its environment unless the
// options set it, so a value in the developer's shell cannot change results. The pop takes back
// the name pushed just before, so the options may list that variable at most once.
zt::CmdResult probe(const std::vector<std::string>& args, const zt::CmdOptions& opt = {}) {
  std::vector<std::string> argv{kProbe};
  argv.insert(argv.end(), args.begin(), args.end());
  zt::CmdOptions o = opt;
  o.unset_env.push_back("ZOLVA_SKILL_DIR");
  for (const auto& kv : opt.env)
    if (kv.first == "ZOLVA_SKILL_DIR") o.unset_env.pop_back();
  return zt::run(argv, o);
}

// Both streams of one run, in the order the process wrote them.
std::string joined(const std::string& exe, const std::string& args) {
  // The shell sends both streams into one pipe, which preserves their relative order. The path is
  // in single quotes and must not contain one itself; the arguments are split by the shell.
  zt::CmdResult r = zt::run({"/bin/sh", "-c", "'" + exe + "' " + args + " 2>&1"});
  return r.out;
}

// Names are in byte order, so the capital Z comes before every lower-case name. The number in the
// heading must change whenever a tool is added to the probe.
const char kProbeList[] =
    "Z.O.L.V.A AI pack tools (15):\n"
    "  Zeta\n"
    "  probe/big\n"
    "  probe/crash\n"
    "  probe/dup\n"
    "  probe/exit\n"
    "  probe/exit-exc\n"
    "  probe/notes\n"
    "  probe/order\n"
    "  probe/oserror\n"
    "  probe/other\n"
    "  probe/raise\n"
    "  probe/skill\n"
    "  probe/std\n"
    "  ridovuri-x\n"
    "  roduvi-x\n"
    "Run: zolva-server tool <name> --help\n";

// Resolves symbolic links, since the runner prints its resolved path. If that fails, the path
// comes back as given.
std::string real_path(const std::string& p) {
  char buf[4096];
  return realpath(p.c_str(), buf) ? buf : p;
}

// The --path line for an executable path that needs no escaping. Built by
// appending: GCC 12 warns falsely on "literal" + std::string.
std::string path_line(const std::string& exe) {
  std::string s = "\"";
  s += exe;
  s += "\" tool\n";
  return s;
}

// Must hold for any set of registered tools, so it checks the shape of the list and compares
// outputs with each other instead of expecting fixed names.
TEST(Runner, ProductBinaryListsAndRefuses) {
  zt::CmdResult list = zt::run_tool({"--list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.err, "");
  // Heading count equals the number of name lines, whatever is registered.
  const std::string& t = list.out;
  ASSERT_EQ(t.rfind("Z.O.L.V.A AI pack tools (", 0), 0u) << t;
  size_t close = t.find("):\n");
  ASSERT_NE(close, std::string::npos);
  // The heading up to and including its opening parenthesis is 25 characters long, so the number
  // starts at index 25.
  int count = std::stoi(t.substr(25, close - 25));
  size_t lines = 0;
  for (char c : t) lines += c == '\n';
  // One line per tool, plus the heading and the closing hint.
  EXPECT_EQ(lines, size_t(count) + 2);
  // The hint is 37 characters with its newline. The length is tested first because the subtraction
  // would wrap around on a shorter text.
  EXPECT_TRUE(t.size() >= 37 && t.compare(t.size() - 37, 37, "Run: zolva-server tool <name> --help\n") == 0) << t;

  for (const char* flag : {"-h", "--help"}) {
    zt::CmdResult r = zt::run_tool({flag, "ignored", "words"});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, list.out) << flag;
  }
  // Without any words the same list is printed, but the exit code is 2, as for a usage error.
  zt::CmdResult none = zt::run_tool({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, list.out);

  zt::CmdResult path = zt::run_tool({"--path"});
  EXPECT_EQ(path.exit_code, 0);
  EXPECT_EQ(path.out, path_line(real_path(zt::server_bin())));

  zt::CmdResult unknown = zt::run_tool({"no-such/tool", "--help"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "zolva-server tool: unknown tool 'no-such/tool'. Run 'zolva-server tool --list'.\n");
}

TEST(Runner, ListAndLeadingWords) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::string unknown_list = "zolva-server tool: unknown tool '--list'. Run 'zolva-server tool --list'.\n";
  // Leading options have a fixed place: after a skill folder "--list" is taken as a tool name, and
  // so is "--skill-dir" when no folder follows. Arguments reach the tool unchanged, including
  // empty ones. A runtime error exits with 1 and prints its type, while a standard exception
  // prints "error:" before its text; output written earlier is kept. Code 99 is the probe's own
  // answer when the first word is not "tool" and the runner declines.
  const Case cases[] = {
      {{"tool"}, 2, kProbeList, ""},
      {{"tool", "--list"}, 0, kProbeList, ""},
      {{"tool", "-h", "probe/exit"}, 0, kProbeList, ""},
      {{"tool", "--help", "--path"}, 0, kProbeList, ""},
      {{"tool", "--skill-dir", "/sk"}, 2, kProbeList, ""},
      {{"tool", "--skill-dir", "/sk", "--list"}, 2, "", unknown_list},
      {{"tool", "--skill-dir"}, 2, "", "zolva-server tool: unknown tool '--skill-dir'. Run 'zolva-server tool --list'.\n"},
      {{"tool", "probe/exit", "7", "a b", ""}, 7, "[7][a b][]\n", ""},
      {{"tool", "probe/dup"}, 12, "", ""},
      {{"tool", "probe/exit-exc"}, 3, "out", ""},
      {{"tool", "probe/raise", "KeyError", "'cash'"}, 1, "before\n", "probe/raise: KeyError: 'cash'\n"},
      {{"tool", "probe/oserror"}, 1, "",
       "probe/oserror: OSError: [Errno 2] No such file or directory: 'x.json'\n"},
      {{"tool", "probe/std"}, 1, "partial", "probe/std: error: boom\n"},
      {{"tool", "probe/other"}, 1, "", "probe/other: error: unknown error\n"},
      {{"tool", "Probe/exit"}, 2, "", "zolva-server tool: unknown tool 'Probe/exit'. Run 'zolva-server tool --list'.\n"},
      {{}, 99, "not a tool run\n", ""},
      {{"tools", "probe/exit"}, 99, "not a tool run\n", ""},
  };
  for (const auto& c : cases) {
    zt::CmdResult r = probe(c.args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.exit_code, c.code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// The option wins over the environment, and an empty variable counts as unset, which leaves the
// name as given. A trailing slash on the folder is not doubled: "/opt/sk/" gives "/opt/sk/x.json".
TEST(Runner, SkillFolder) {
  zt::CmdOptions env_set;
  env_set.env = {{"ZOLVA_SKILL_DIR", "/env/dir"}};
  zt::CmdOptions env_empty;
  env_empty.env = {{"ZOLVA_SKILL_DIR", ""}};
  EXPECT_EQ(probe({"tool", "probe/skill", "x.json"}).out, "x.json\n");
  EXPECT_EQ(probe({"tool", "probe/skill", "x.json"}, env_empty).out, "x.json\n");
  EXPECT_EQ(probe({"tool", "probe/skill", "x.json"}, env_set).out, "/env/dir/x.json\n");
  EXPECT_EQ(probe({"tool", "--skill-dir", "/opt/sk/", "probe/skill", "x.json"}, env_set).out, "/opt/sk/x.json\n");
  EXPECT_EQ(probe({"tool", "--skill-dir", "/sk", "--path"}).out, path_line(real_path(kProbe)));
}

TEST(Runner, PathPrefixQuotesShellCharacters) {
  zt::TempDir t;
  // The folder name holds a space and the four characters that stay special inside double quotes
  // in a shell: the quote, the dollar sign, the backslash and the backquote.
  const std::string dir = t.file("a \"b$c\\d`e");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string exe = dir + "/runner";
  // The runner reports where it runs from, so a copy has to be started from inside that folder,
  // and it needs execute permission.
  zt::write_file(exe, zt::read_file(kProbe));
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  zt::CmdResult r = zt::run({exe, "tool", "--path"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string want_dir = t.file("a \\\"b\\$c\\\\d\\`e");
  // The temporary folder may itself be reached through a link, so its part is resolved and then
  // joined to the escaped remainder.
  EXPECT_EQ(r.out, path_line(real_path(t.path) + want_dir.substr(t.path.size()) + "/runner"));
  // The prefix works as a shell command line.
  zt::CmdResult via_shell = zt::run({"/bin/sh", "-c", r.out.substr(0, r.out.size() - 1) + " probe/exit 5 'x y'"});
  EXPECT_EQ(via_shell.exit_code, 5);
  EXPECT_EQ(via_shell.out, "[5][x y]\n");
}

TEST(Runner, StandardErrorComesAfterEarlierOutput) {
  // Standard output is normally buffered when it goes to a pipe, so this order holds only if it is
  // flushed before anything is written to standard error.
  EXPECT_EQ(joined(kProbe, "tool probe/order"), "a\nb\nc\n");
  std::string big = joined(kProbe, "tool probe/big");
  std::string tail = "line 19999\nprobe/big: ValueError: after big\n";
  ASSERT_GT(big.size(), tail.size());
  EXPECT_EQ(big.substr(big.size() - tail.size()), tail);
  // Searching backwards from position 0 is a test for a prefix. With the tail check it shows that
  // both ends of the large output arrived.
  EXPECT_EQ(big.rfind("line 0\n", 0), 0u);
}

TEST(Runner, LostOutputIsAFailure) {
  // Writes to /dev/full fail with "no space left". The tool itself returns 0, so the runner has to
  // notice the failed write and turn success into 1.
  zt::CmdResult r = zt::run({"/bin/sh", "-c", "'" + kProbe + "' tool probe/exit 0 > /dev/full"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "probe/exit: OSError: [Errno 28] No space left on device: '<stdout>'\n");
  // A tool's own failure code is kept as it is.
  zt::CmdResult own = zt::run({"/bin/sh", "-c", "'" + kProbe + "' tool probe/exit 4 > /dev/full"});
  EXPECT_EQ(own.exit_code, 4);
  EXPECT_EQ(own.err, "");
}

TEST(Runner, InProcessListText) {
  // This test program registers nothing: the list is the empty one.
  EXPECT_EQ(vevazizov::list_text(), "Z.O.L.V.A AI pack tools (0):\nRun: zolva-server tool <name> --help\n");
  // A count of 1 means that there is no word after the program name. The null argument vector
  // requires this to be decided without reading it, and -1 tells the caller that this is not a
  // tool run.
  EXPECT_EQ(vevazizov::maybe_tool(1, nullptr), -1);
}

}  // namespace
