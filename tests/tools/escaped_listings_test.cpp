// Every lister through the real binary, over names and texts that would drive
// a terminal (escape sequences, a bell, DEL, the one-character CSI U+009B, a
// raw 0x9b byte) in a mod folder, a model, a knowledge base, a weapon file, a
// job board's saved answers, an investor list, a runtime's log and mail: no
// raw control byte reaches standard output or error, and each name is still
// there in its escaped form. A JSON document printed stays one that parses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

// The first byte a terminal would act on (a C0 control other than a line
// feed or tab, DEL, a C1 control as UTF-8, or a byte that is not UTF-8), or
// that would reorder the line (a bidirectional embedding, override or
// isolate), or npos.
size_t raw_control(const std::string& s) {
  // The loop has no step of its own because the position moves by one for ASCII and by the whole
  // sequence otherwise. Stepping a byte at a time would land on continuation bytes and report
  // valid text as bad.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Line feed and tab pass because the listings use them for their own layout. ESC is 0x1B, so
      // a raw colour or clear-screen sequence is already caught at its first byte.
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return i;
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence. Four is tested before three because 0xE0 and
    // above would take in 0xF0 as well. A byte that cannot lead, such as a bare 0x9B or the
    // overlong 0xC0 and 0xC1, gives 0.
    const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Comes before the reads below, which would otherwise run past the end: a text that stops
    // after a lone 0xC2 is reported at that byte.
    if (len == 0 || i + len > s.size()) return i;
    // Each following byte must have the form 10xxxxxx. A lead byte with ordinary text behind it is
    // reported at the lead, since a terminal may treat it as a character of its own.
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    // C2 80 to C2 9F encode U+0080 to U+009F, the C1 controls. C2 9B is the one-character CSI and
    // is reported, while C2 A0, the no-break space, passes.
    if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return i;
    // The bidirectional controls in question lie in two runs that both start with E2: E2 80 AA to
    // E2 80 AE is U+202A to U+202E, and E2 81 A6 to E2 81 A9 is U+2066 to U+2069. Both following
    // bytes can be read because the length check has passed for three.
    if (c == 0xE2) {
      const unsigned char b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return i;
    }
    i += len;
  }
  return std::string::npos;
}

// One run of a tool and what to expect of it. The constructor's defaults let a plain row stop
// after the expected texts; a row that needs a later field must spell out those before it, so the
// JSON rows give the exit code and an empty folder first.
struct Case {
  Case(std::string n, std::vector<std::string> a, std::vector<std::string> s, int code = 0, std::string dir = "",
       bool j = false, std::vector<std::pair<std::string, std::string>> e = {})
      : name(std::move(n)), args(std::move(a)), shown(std::move(s)), exit_code(code), cwd(std::move(dir)), json(j),
        env(std::move(e)) {}
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> shown;  // escaped forms that must appear in the output
  // Compared exactly, so a row for a refusal has to name its code. Some listers also exit with 1
  // when they have findings to report, as the publish check and the stubs scan do.
  int exit_code;
  std::string cwd;                 // below the fixture folder
  bool json;                       // standard output is one JSON document
  std::vector<std::pair<std::string, std::string>> env;  // added for this case
};

// A generator fills one temporary folder, then each row runs a tool there and its output is
// checked three ways: the exit code, no raw control byte on either stream, and the escaped forms
// present. The last check matters as much as the second, because a tool that dropped the names or
// printed nothing would pass the byte scan.
TEST(EscapedListings, NoRawControlByteReachesTheTerminal) {
  zt::TempDir t;
  // The fixtures come from a script because they need file names and contents with control bytes
  // and invalid UTF-8 in them. The rows below depend on the exact strings it writes, so a change
  // there has to be made here as well.
  zt::CmdResult g = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/escapes_gen.py", t.path});
  // Stops the test, as without the fixtures each later failure would be noise.
  ASSERT_EQ(g.exit_code, 0) << g.err;
  // The doubled backslashes make this the printed form, plain text and not control bytes. It
  // stands for a clear-screen sequence followed by one that sets the window title and ends with a
  // bell.
  const std::string esc = "\\x1b[2J\\x1b]0;owned\\x07";
  // The names of hostile/ (escapes_gen.py): every sequence a terminal acts on,
  // every bidi control and bytes that are not UTF-8; as given, as printed, and
  // as a JSON document for the terminal shows them.
  const std::string hostile = "\x1b[2J\x1b]0;owned\x07\x1b]8;;mailto:x@x.example\x1b\\\xc2\x9b" "31m"
                              "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069";
  // Neither byte can begin a UTF-8 sequence, so each has to be escaped as a byte and not as a
  // character.
  const std::string bad = "\xff\x9b";
  const std::string hostile_shown = "\\x1b[2J\\x1b]0;owned\\x07\\x1b]8;;mailto:x@x.example\\x1b\\\\x9b31m"
                                    "\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069";
  // Each bad byte keeps its own value here, so a user can still tell which file name is meant.
  const std::string bad_shown = "\\xff\\x9b";
  const std::string hostile_json = "\\u001b[2J\\u001b]0;owned\\u0007\\u001b]8;;mailto:x@x.example\\u001b\\\\"
                                   "\\u009b31m\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069";
  // The bytes that are not UTF-8 as a JSON document for the terminal writes
  // them, and as a page read with replacement holds them.
  const std::string bad_json = "\\ufffd\\ufffd";
  // Two real replacement characters, one for each bad byte. They are ordinary printable text, so
  // they may reach the terminal unescaped and raw_control lets them pass.
  const std::string bad_replaced = "\ufffd\ufffd";
  // The common start of the pipeline rows; each row adds its subcommand and options through
  // with().
  const std::vector<std::string> pipeline = {"roduvi-tracker/pipeline", "--file", "hostile/pipeline.json"};
  // The head is taken by value, so appending to it leaves the shared pipeline vector as it was for
  // the next row.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // The rows run in order over the same folders, so a command that writes must come after the rows
  // that read the old state: "deals show" expects the site deal in proposal, and the later move
  // turns it to won. Output that depends on the date is pinned with --today: r2, last active on
  // 2025-01-02, is 29 + 28 + 4 = 61 days idle on 2025-03-04. The expected texts are fragments,
  // often with the line feed or punctuation around them, to show that the escaping ends where the
  // value does.
  const std::vector<Case> cases = {
      {"publish check: file names in findings", {"qv", "publish", "check", "mod"},
       {"FAIL  env file (secrets?): x" + esc + ".env", "in src/a\\x1b[2J.cs (e.g."}, 1},
      {"b3d dump: node, texture and sequence names", {"qv", "b3d", "dump", "model.b3d", "model.json"},
       {"Scene\\x1b[2J\\x9b31m\\x7f ", "  hand\\x1b]0;owned\\x07 ", "'tex\\x1b[2J.png'", "'idle\\x07\\x9b'"}},
      {"kb search: path, title, tags", {"qv", "kb", "search", "boon"},
       {"boons" + esc + ".md", "Boons " + esc + " god", "     | Adds a boon god. \\x1b[31mred\n"}, 0, "repo"},
      {"kb check: note names and findings", {"qv", "kb", "check"}, {"/boons" + esc + ".md: link to a note that does not exist: gone\\x9b31m.md"},
       0, "repo"},
      {"kb show: the note's text, its lines kept", {"qv", "kb", "show", "boons"},
       {"# Boons " + esc + "\n\n> Adds a boon god. \\x1b[31mred\n"}, 0, "repo"},
      {"weapon get", {"qv", "weapon", "get", "ctl.weapon"}, {"= Evil\\x1b[2J\\x9b31m\n", "= 8\\x07\n"}},
      {"weapon get of one key", {"qv", "weapon", "get", "ctl.weapon", "displayName"},
       {"displayName = Evil\\x1b[2J\\x9b31m\n"}},
      {"weapon diff", {"qv", "weapon", "diff", "ctl.weapon", "ctl2.weapon"}, {"5\\x1b]0;x\\x07"}},
      {"jobs search: rows of a board's answer",
       {"roduvi-scout/jobs", "search", "--offline", "saved", "--today", "2025-03-10"},
       {"Beta" + esc + ", Data Engineer " + esc + "  (Z\xc3\xbcrich\\x9b31m)", "https://jobs.example/b-1" + esc,
        "Manual: Manual\\x9b31m. no feed\\x9b31m apply\\x07 https://jobs.example/" + esc}},
      {"jobs boards: the catalogue", {"roduvi-scout/jobs", "boards"},
       {"auto    Beta" + esc, "manual  Manual\\x9b31m", "route: apply\\x07", "Verified 2025-03" + esc + "."}},
      {"jobs check: the board's answer", {"roduvi-scout/jobs", "check", "--offline", "saved"},
       {"manual Manual\\x9b31m: no feed to check, search https://jobs.example/" + esc}},
      {"jobs pick", {"roduvi-scout/jobs", "pick", "beta-2j-0-owned-data-engineer-2j-0-owned-b1", "z\x1b[2J",
                     "--today", "2025-03-11"},
       {"added beta-2j-0-owned-data-engineer-2j-0-owned-b1 (stage: saved)\n", "skipped z\\x1b[2J"}},
      {"investors: the book (names cut to their column)", {"ridu-vurevaded/investors", "show"},
       {"  Ana\\x1b[2J\\x1b]0;owned Paw\\x9b31m "}},
      {"investors: one card", {"ridu-vurevaded/investors", "show", "ana-ruiz"},
       {"Ana" + esc + ", role ?, Paw\\x9b31m (ana-ruiz)\n", "            r" + esc + "\n", "  sectors   pets\\x07\n",
        "  source    https://paw.vc/" + esc + "\n"}},
      {"stubs scan: what a log names", {"console-backend/stubs", "scan", "stubs.log"},
       {"disc file not found: \\DATA\\A" + esc + ".BIN;1", ". stub: sce\\x1b[2JX  (1 call",
        "Run ended with: Unhandled \\x1b[31m\\x9b31m\n"},
       1},
      {"stubs scan as a table", {"console-backend/stubs", "scan", "stubs.log", "--markdown"},
       {"| stub | sce\\x1b[2JX |"}, 1},
      {"closer inbox: who wrote and what", {"reda-dezede/closer", "inbox", "--file", "replies.json", "--today",
                                             "2024-07-05"},
       {"Eve" + esc + " <eve@x.vc> [not in the pipeline]: ", "  \"Happy to chat " + esc + " Thursday.\"\n"}},
      {"media tools' refusals name the file", {"master-edit/probe", "clip\x1b[2J\x1b]0;owned\x07.mp4"},
       {"error: file not found: clip" + esc + ".mp4\n"}, 2},
      // The user's own sales pipeline, whose fields hold CSI, OSC 0, an OSC 8
      // link, a bell, U+009B, a bare 0xff byte and bidirectional controls,
      // through every lister that prints them, and the refusals that name a
      // file the user typed.
      {"deals board: titles, companies and next steps", {"pipeline/deals", "--file", "pipeline.json", "board",
                                                         "--today", "2025-06-10"},
       {"  Site\\x1b[2J\\x9b31m\\u202e ", " Acme\\x1b]0;o\\x07\\xff\\u2066 ",
        "next: call\\x07\\x1b]8;;https://evil.example/\\x1b\\now\\u202a\n"},
       0, "sales"},
      {"deals show: the deal, its contact and its history", {"pipeline/deals", "--file", "pipeline.json", "show",
                                                             "--deal", "site"},
       {"Site\\x1b[2J\\x9b31m\\u202e  [proposal]  $1,500\n",
        "Ann\\x1b]8;;https://evil.example/\\x1b\\\\u2069, Acme\\x1b]0;o\\x07\\xff\\u2066  ann@x.io\n",
        "next: call\\x07\\x1b]8;;https://evil.example/\\x1b\\now\\u202a   close: 2025-06-30\n",
        "  2025-06-02 <- email    Re\\x1b[31m\\x9b\\u202b\n"},
       0, "sales"},
      {"deals refusal naming a missing pipeline", {"pipeline/deals", "--file", "gone\x1b]0;owned\x07\xff\xe2\x80\xae.json",
                                                   "board"},
       {"No gone\\x1b]0;owned\\x07\\xff\\u202e.json yet. Run: deals.py init\n"}, 1, "sales"},
      {"forecast: the month's deals", {"forecaster/forecast", "--file", "pipeline.json", "month", "--month",
                                       "2025-06", "--today", "2025-06-10"},
       {"    Site\\x1b[2J\\x9b31m\\u202e "}, 0, "sales"},
      {"forecast refusal naming a missing pipeline", {"forecaster/forecast", "--file", "gone\x1b[2J\xe2\x81\xa6.json",
                                                      "rates"},
       {"No gone\\x1b[2J\\u2066.json yet. Run: deals.py init\n"}, 1, "sales"},
      {"follow-ups due: names and companies", {"follow-up/followup", "--file", "pipeline.json", "due", "--today",
                                               "2025-06-10"},
       {"  Ann\\x1b]8;;https://evil.example/\\x1b\\\\u2069 (Acme\\x1b]0;o\\x07\\xff\\u2066): call booked"}, 0, "sales"},
      {"log timeline: the contact and what was said", {"record-keeper/log", "--file", "pipeline.json", "timeline",
                                                       "--contact", "ann"},
       {"Ann\\x1b]8;;https://evil.example/\\x1b\\\\u2069, Acme\\x1b]0;o\\x07\\xff\\u2066\n",
        "Re\\x1b[31m\\x9b\\u202b: x\n"},
       0, "sales"},
      {"win-back list: lost deals and their reasons", {"win-back/winback", "--file", "pipeline.json", "list",
                                                       "--today", "2025-06-10"},
       {"LATER  Logo\\x1b[31m\\xff\\u2067 ", "(budget\\x1b]0;x\\x07\\u2068); try from 2025-08-01\n"}, 0, "sales"},
      {"deals move names the deal it moved", {"pipeline/deals", "--file", "pipeline.json", "move", "--deal", "site",
                                              "--stage", "won", "--today", "2025-06-10"},
       {"Site\\x1b[2J\\x9b31m\\u202e is now won\n"}, 0, "sales"},
      {"hook scorer refusal naming a missing file", {"master-virality/hookscore", "gone\x1b]0;owned\x07\xe2\x80\xae.txt"},
       {"no such file: gone\\x1b]0;owned\\x07\\u202e.txt\n"}, 2},
      {"speech refusal naming a missing file", {"master-virality/speech", "gone\x1b[2J\x9b.wav"},
       {"no such file: gone\\x1b[2J\\x9b.wav\n"}, 2},
      {"title lint: the title it judged", {"master-virality/title", "--title", "Top\x1b]0;owned\x07\xe2\x80\xae"},
       {"\"Top\\x1b]0;owned\\x07\\u202e\"\n"}},
      {"investors refusal naming a missing folder", {"ridu-vurevaded/investors", "show", "--dir",
                                                     "s\x1b]8;;https://evil.example/\x1b\\\xe2\x80\xab"},
       {"No s\\x1b]8;;https://evil.example/\\x1b\\\\u202b/investors.json yet."}, 1},
      {"founder plan refusal naming a missing folder", {"founder-plan/compile", "--dir", "d\x1b]0;owned\x07\xe2\x81\xa9"},
       {"error: no d\\x1b]0;owned\\x07\\u2069/ folder here."}, 2},
      {"weapon refusal naming a missing file", {"qv", "weapon", "get", "w\x1b[2J\xe2\x80\xac.weapon"},
       {"qv: weapon file not found: w\\x1b[2J\\u202c.weapon\n"}, 1},
      // The job hunt's pipeline, the console's sounds, the trading tools' rule
      // files, the runner and the argument parser, over hostile/.
      {"pipeline summary: roles, next steps, follow-ups, stale roles",
       with(pipeline, {"summary", "--today", "2025-03-04"}),
       {"  2025-03-05  Acme" + hostile_shown + bad_shown + ", Data" + hostile_shown + ": call" + hostile_shown + "\n",
        "  2025-03-06  follow up with Eve" + hostile_shown + " (email)\n",
        "  r2 (Old" + hostile_shown + ", applied): 61 days idle"}},
      {"pipeline next", with(pipeline, {"next", "--today", "2025-03-04"}),
       {"2025-03-05          Acme" + hostile_shown + bad_shown + ", Data" + hostile_shown + ": call" + hostile_shown +
            "\n",
        "2025-03-06          follow up with Eve" + hostile_shown + " (email)\n"}},
      {"pipeline stale", with(pipeline, {"stale", "--today", "2025-03-04"}),
       {"r2  Old" + hostile_shown + ", Ops  [applied]  last activity 2025-01-02 (61 days)\n"}},
      {"pipeline show: a role as JSON", with(pipeline, {"show", "r1"}),
       {"\"company\": \"Acme" + hostile_json + "\\ufffd\\ufffd\",", "\"next_step\": \"call" + hostile_json + "\","}},
      {"pipeline show: a contact as JSON", with(pipeline, {"show", "c1"}), {"\"name\": \"Eve" + hostile_json + "\","}},
      {"pipeline validate: the findings name the record", with(pipeline, {"validate"}),
       {"ERROR  role x" + hostile_shown + ": stage must be one of "}, 1},
      {"pipeline refusal: no pipeline at the file named",
       {"roduvi-tracker/pipeline", "--file", "gone" + hostile + bad + ".json", "summary"},
       {"pipeline: no pipeline at gone" + hostile_shown + bad_shown + ".json (run: revizezo.re init)\n"}, 2},
      {"pipeline add-role: what was added",
       {"roduvi-tracker/pipeline", "--file", "hostile/new.json", "add-role", "--company", "Acme" + hostile, "--title",
        "T" + bad, "--today", "2025-03-04"},
       {": Acme" + hostile_shown + ", T" + bad_shown + " (saved)\n"}},
      {"vag info: the sound's name", {"console-sound/vag", "info", "hostile/snd" + hostile + bad + ".vag"},
       {"hostile/snd" + hostile_shown + bad_shown + ".vag: VAGp header, version 0x3"}},
      {"vag info refusal: the missing file named", {"console-sound/vag", "info", "gone" + hostile + bad + ".vag"},
       {"error: cannot read gone" + hostile_shown + bad_shown + ".vag: "}, 2},
      {"alerts: a rules file that is not JSON", {"trader-alerts/alerts", "list", "--rules",
                                                  "hostile/rules" + hostile + bad + ".json"},
       {"alerts: hostile/rules" + hostile_shown + bad_shown + ".json is not valid JSON: "}, 1},
      {"arguments it does not know", with(pipeline, {"summary", "--x" + hostile + bad}),
       {"error: unrecognized arguments: --x" + hostile_shown + bad_shown + "\n"}, 2},
      {"a tool that does not exist", {"no-such" + hostile + bad}, {"unknown tool 'no-such" + hostile_shown + bad_shown + "'"},
       2},
      {"followup due: who and which role", {"roduvi-followup/followup", "--file", "hostile/pipeline.json", "due",
                                            "--today", "2025-03-06"},
       {"  Eve" + hostile_shown + " (Acme) by email: ", "  Old" + hostile_shown + ", Ops: applied 2025-01-02"}},
      {"outreach show: the contacts", {"roduvi-connector/outreach", "--pipeline", "hostile/pipeline.json", "show"},
       {"c1  Eve" + hostile_shown + ", ? at Acme"}},
      {"alerts reset: the rule named", {"trader-alerts/alerts", "reset", "r" + hostile + bad, "--state", "hostile/none.json"},
       {"r" + hostile_shown + bad_shown + " has not rung (nothing to reset).\n"}, 1},
      {"exit show: no plan at the file named", {"ridovuri-exit/exit", "show", "--plan", "gone" + hostile + bad + ".json"},
       {"No plan at gone" + hostile_shown + bad_shown + ".json yet."}, 1},
      {"arena refusal: no state in the folder named", {"arena/bracket", "status", "--dir", "gone" + hostile + bad},
       {"/gone" + hostile_shown + bad_shown + "\n"}, 2},
      {"console state refusal: no state file below the folder", {"rizadad-udizivu/state", "show"},
       {"/hostile/ws" + hostile_shown + bad_shown + "/console/STATE.md: run `state init` first"}, 2,
       "hostile/ws" + hostile + bad},
      {"design search: arguments it does not know", {"vexmora/search", "--x" + hostile + bad},
       {"vexmora/search: error: unrecognized arguments: --x" + hostile_shown + bad_shown + "\n"}, 2},
      // JSON printed by the media, virality, rebrand, modding, research and
      // investor tools: every control, bidi control and bad byte a \u escape.
      {"probe as JSON: the clip's path", {"master-edit/probe", "--json", "hostile/clip" + hostile + bad + ".wav"},
       {"/hostile/clip" + hostile_json + bad_json + ".wav\",\n"}, 0, "", true},
      {"speech as JSON: the line it timed", {"master-virality/speech", "--json", "--line", "Stop" + hostile + bad},
       {"\"line\": \"Stop" + hostile_json + bad_json + "\",\n"}, 0, "", true},
      {"sweep as JSON: the file and the line found", {"replica-brand/sweep", "hostile/tree", "--avoid", "Acme", "--json"},
       {"\"file\": \"n" + hostile_json + bad_json + ".txt\",\n",
        "\"text\": \"made by Acme" + hostile_json + bad_replaced + " here\"\n"},
       1, "", true},
      {"qv scan as JSON: the game folder", {"qv", "scan", "hostile/game" + hostile + bad, "--json"},
       {"\"name\": \"game" + hostile_json + bad_json + "\",\n"}, 0, "", true},
      {"brief facts as JSON: what the page says", {"researcher/brief", "facts", "--url", "evil.example"},
       {"\"title\": \"Shop" + hostile_json + bad_replaced + "\",\n", "\"Sale" + hostile_json + bad_replaced + "\"\n"},
       0, "", true, {{"ZOLVA_TOOL_OFFLINE", "1"}, {"ZOLVA_TOOL_PAGES", "hostile/pages"}}},
      {"investors card as JSON", {"ridu-vurevaded/investors", "show", "--dir", "hostile/seed", "--json", "ana"},
       {"\"name\": \"Ana" + hostile_json + "\",\n", "\"firm\": \"Paw" + hostile_json + "\",\n"}, 0, "", true},
  };
  // The checks in the loop do not stop the test, so one broken lister does not hide the results of
  // those after it.
  for (const Case& c : cases) {
    zt::CmdOptions o;
    // A row's folder is given relative to the fixtures; an empty one means their root. The console
    // state row uses this to run inside a folder whose own name holds the control bytes, which
    // then show up in the path of its refusal.
    o.cwd = c.cwd.empty() ? t.path : t.file(c.cwd);
    // Points the tools at folders among the fixtures, so the results do not hang on what is
    // installed or saved on the machine running the test.
    o.env = {{"ZOLVA_SKILL_DIR", t.file("skill")}, {"QV_HOME", t.file("qvhome")}};
    // The row's own variables come after the two common ones, which stay in force for each row.
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    // Values inherited from the developer's shell would change what some tools read. The "brief
    // facts" row needs ZOLVA_TOOL_OFFLINE set to 1 and passes it in its own variables, so it
    // relies on a value in o.env holding although the name is listed here too.
    o.unset_env = {"QV_KB", "ZOLVA_TOOL_OFFLINE"};
    zt::CmdResult r = zt::run_tool(c.args, o);
    // The row's name goes into each message because the rows share these lines, and a line number
    // alone would not tell which one failed.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
    // Both streams are scanned separately, since a refusal repeats what the user typed on standard
    // error while a listing prints stored names on standard output.
    EXPECT_EQ(raw_control(r.out), std::string::npos) << c.name << ": standard output\n" << r.out;
    EXPECT_EQ(raw_control(r.err), std::string::npos) << c.name << ": standard error\n" << r.err;
    // Searches the two outputs joined together, so a row does not state which stream its text
    // belongs to. For a refusal the exit code carries that distinction.
    for (const std::string& s : c.shown) EXPECT_NE((r.out + r.err).find(s), std::string::npos) << c.name << ": " << s
                                                                                              << "\n" << r.out << r.err;
    // The byte scan alone is not enough here: a \x1b written as text holds no control byte, yet it
    // is not a valid escape in a JSON string and would make the document unreadable.
    if (c.json) {
      try {
        // The parsed value is not used; what counts is that the whole of standard output parses,
        // so a stray line before or after the document also fails the row.
        vove::loads(r.out);
      } catch (const vove::PyErr& e) {
        // Adds a failure and goes on, so that a document that does not parse is reported with its
        // row and full output, and the exception does not end the test.
        ADD_FAILURE() << c.name << ": standard output is not JSON: " << e.what() << "\n" << r.out;
      }
    }
  }
}

}  // namespace
