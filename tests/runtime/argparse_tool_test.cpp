// The example tool of the runtime guide, run as a real process through the
// test probe: help, usage errors, its state file and its error class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// One run of the tool: the arguments after its name, the exit code and the exact text of both
// streams. env comes last and has a default, so a step can stop after err.
struct Step {
  std::vector<std::string> args;
  int code;
  std::string out, err;
  std::vector<std::pair<std::string, std::string>> env = {};
};

// Runs in the temporary folder, so the relative default notes.json is read and written there and
// not in the caller's folder.
zt::CmdResult notes(const zt::TempDir& dir, const Step& s) {
  std::vector<std::string> argv{ZOLVA_TOOL_PROBE, "tool", "probe/notes"};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  opt.env = s.env;
  // argparse wraps its help to the width in COLUMNS, so a value inherited from the terminal would
  // change the expected text. It is removed unless the step sets its own, as the 40-column help
  // step does.
  bool columns_given = false;
  for (const auto& kv : s.env) columns_given |= kv.first == "COLUMNS";
  if (!columns_given) opt.unset_env.push_back("COLUMNS");
  return zt::run(argv, opt);
}

// The steps run in order in one folder, so a step sees the notes that earlier ones saved. The
// checks don't stop the loop: after one failed step, later failures may only be its consequence.
void run_steps(const zt::TempDir& dir, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    std::string name;
    // Brackets keep the argument borders visible: "add", "café crème" becomes [add][café crème].
    for (const auto& a : s.args) name += "[" + a + "]";
    zt::CmdResult r = notes(dir, s);
    EXPECT_EQ(r.exit_code, s.code) << name << "\n" << r.err;
    EXPECT_EQ(r.out, s.out) << name;
    EXPECT_EQ(r.err, s.err) << name;
  }
}

TEST(ArgparseTool, HelpAndUsageErrors) {
  zt::TempDir dir;
  // Usage errors exit with 2 and leave stdout empty. "--fi=" is a shortened --file with an empty
  // value, so it reaches the check for a file name instead of being an unknown option.
  run_steps(dir, {
      {{"--help"}, 0,
       "usage: notes.py [-h] [-f FILE] command ...\n\nKeep a short list of notes in a JSON file.\n\n"
       "positional arguments:\n  command\n    add                 add a note\n    list                list the notes\n\n"
       "options:\n  -h, --help            show this help message and exit\n"
       "  -f FILE, --file FILE  the notes file (default: notes.json)\n",
       ""},
      {{"add", "-h"}, 0,
       "usage: notes.py add [-h] [-t TAG]\n                    [-p {1,2,3}]\n                    text [text ...]\n\n"
       "Add a note at the end of the list.\n\npositional arguments:\n  text\n\noptions:\n"
       "  -h, --help      show this help\n                  message and exit\n"
       "  -t TAG, --tag TAG\n                  a tag for the note;\n                  may be given more\n"
       "                  than once\n  -p {1,2,3}, --priority {1,2,3}\n                  1 is the most urgent\n"
       "                  (default: 2)\n",
       "", {{"COLUMNS", "40"}}},
      {{}, 2, "",
       "usage: notes.py [-h] [-f FILE] command ...\n"
       "notes.py: error: the following arguments are required: command\n"},
      {{"remove"}, 2, "",
       "usage: notes.py [-h] [-f FILE] command ...\n"
       "notes.py: error: argument command: invalid choice: 'remove' (choose from 'add', 'list')\n"},
      {{"add", "x", "-p", "5"}, 2, "",
       "usage: notes.py add [-h] [-t TAG] [-p {1,2,3}] text [text ...]\n"
       "notes.py add: error: argument -p/--priority: invalid choice: 5 (choose from 1, 2, 3)\n"},
      {{"--fi=", "list"}, 2, "",
       "usage: notes.py [-h] [-f FILE] command ...\nnotes.py: error: argument -f/--file: expected a file name\n"},
      {{"list", "--all"}, 2, "",
       "usage: notes.py [-h] [-f FILE] command ...\nnotes.py: error: unrecognized arguments: --all\n"},
  });
  // Neither help nor a refused add may create the state file.
  EXPECT_FALSE(zt::file_exists(dir.file("notes.json")));
}

TEST(ArgparseTool, NotesRoundTrip) {
  zt::TempDir dir;
  // A missing file counts as an empty list. Notes keep the order they were added in, whatever
  // their priority: note 2 has priority 1 and is still listed second.
  run_steps(dir, {
      {{"list"}, 0, "no notes\n", ""},
      {{"add", "buy", "milk", "-t", "home", "--tag=shop"}, 0, "added note 1\n", ""},
      {{"add", "café crème", "-p1"}, 0, "added note 2\n", ""},
      {{"list"}, 0, "1. [2] buy milk  #home #shop\n2. [1] café crème\n", ""},
      {{"list", "--tag", "home", "--json"}, 0,
       "[\n  {\n    \"text\": \"buy milk\",\n    \"tags\": [\n      \"home\",\n      \"shop\"\n    ],\n"
       "    \"priority\": 2\n  }\n]\n",
       ""},
      {{"-f", "other.json", "list"}, 0, "no notes\n", ""},
  });
  // The comparison covers the whole file, so the indent, the key order, the unescaped é and the
  // final newline are all fixed here.
  EXPECT_EQ(zt::read_file(dir.file("notes.json")),
            "[\n  {\n    \"text\": \"buy milk\",\n    \"tags\": [\n      \"home\",\n      \"shop\"\n    ],\n"
            "    \"priority\": 2\n  },\n  {\n    \"text\": \"café crème\",\n    \"tags\": [],\n    \"priority\": 1\n  }\n]\n");
  // No temporary file may stay behind after the adds, and listing a missing file must not create
  // it.
  EXPECT_FALSE(zt::file_exists(dir.file("notes.json.tmp")));
  EXPECT_FALSE(zt::file_exists(dir.file("other.json")));
}

TEST(ArgparseTool, BadStateFileEndsWithOneErrorLine) {
  zt::TempDir dir;
  zt::write_file(dir.file("notes.json"), "{}");
  // The text stops after ten characters, just where a value should begin, hence column 11 and char
  // 10 in the expected message.
  zt::write_file(dir.file("broken.json"), "[{\"text\": ");
  // These failures exit with 1, unlike the usage errors with 2.
  run_steps(dir, {
      {{"list"}, 1, "", "probe/notes: NotesError: notes.json does not hold a list of notes\n"},
      {{"add", "x"}, 1, "", "probe/notes: NotesError: notes.json does not hold a list of notes\n"},
      {{"-f", "broken.json", "list"}, 1, "",
       "probe/notes: json.decoder.JSONDecodeError: Expecting value: line 1 column 11 (char 10)\n"},
  });
  // The failed add must leave the unusable file as it was.
  EXPECT_EQ(zt::read_file(dir.file("notes.json")), "{}");
}

}  // namespace
