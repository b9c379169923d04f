// duruvar-ovivadodev/padmap through the real binary: the command line,
// starter mappings and their checks, replay scripts checked as the port's
// reader reads them, the generated pad source (compiled against stand-in
// raylib and PS2Recomp headers and run), and install and restore on a fake
// checkout. Plus the value readers and tables called directly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_console/padmap/padmap.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;
namespace pm = vevazizov::padmap;

// The tool name that goes first in each argument list. The TypeError text expected in
// ResolutionAndRules starts with the same path, so changing it here means changing that string
// too.
const char* const PM = "duruvar-ovivadodev/padmap";

// Runs the tool with dir as its working directory. Relative paths such as "a/b/controls.json" then
// resolve inside the test's temporary directory and come back just as short in the messages, so
// whole outputs can be compared as exact text. args is taken by value because the tool name is
// inserted at its front.
zt::CmdResult run_in(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), PM);
  zt::CmdOptions o;
  o.cwd = dir;
  return zt::run_tool(args, o);
}

TEST(Padmap, CommandLine) {
  // Exact texts pin whole outputs. The contains cases pin one row or the opening lines of an
  // output, so the rest of the table can grow without touching them.
  std::vector<CliCase> cases = {
      {.name = "no arguments", .args = {PM}, .out = contains("usage: padmap [-h] command ..."), .err = exact(""), .exit_code = 2},
      {.name = "unknown preset", .args = {PM, "presets", "nintendo"}, .exit_code = 2},
      {.name = "install needs a repo", .args = {PM, "install"}, .err = contains("the following arguments are required: --repo"), .exit_code = 2},
      {.name = "table has no config", .args = {PM, "table", "--config", "x"}, .exit_code = 2},
      {.name = "one preset", .args = {PM, "presets", "keyboard"},
       .out = exact("keyboard: Keyboard only (gamepads ignored)\n  Arrows = D-pad, WASD = left stick, IJKL = right stick, "
                    "X/Space = Cross, C = Circle, Z = Square, V = Triangle, Q/E = L1/R1, 1/3 = L2/R2, Left Shift/F = L3/R3, "
                    "Enter = Start, Tab = Select.\n  gamepads ignored; keyboard below\n\nkeyboard (every preset, works next "
                    "to a pad unless keyboard_always is false):\n  UP            <- UP\n  DOWN          <- DOWN\n"
                    "  LEFT          <- LEFT\n  RIGHT         <- RIGHT\n  CROSS         <- X, SPACE\n  CIRCLE        <- C\n"
                    "  SQUARE        <- Z\n  TRIANGLE      <- V\n  L1            <- Q\n  R1            <- E\n"
                    "  L2            <- ONE\n  R2            <- THREE\n  L3            <- LEFT_SHIFT\n  R3            <- F\n"
                    "  START         <- ENTER\n  SELECT        <- TAB\n  LSTICK_UP     <- W\n  LSTICK_DOWN   <- S\n"
                    "  LSTICK_LEFT   <- A\n  LSTICK_RIGHT  <- D\n  RSTICK_UP     <- I\n  RSTICK_DOWN   <- K\n"
                    "  RSTICK_LEFT   <- J\n  RSTICK_RIGHT  <- L\n")},
      {.name = "switch labels", .args = {PM, "presets", "switch-labels"}, .out = contains("  CROSS     <- A (right) (RIGHT_FACE_RIGHT)\n")},
      {.name = "table", .args = {PM, "table"},
       .out = contains("  button    mask    byte     bit  raylib (default)                 keyboard\n"
                       "  UP        0x0010  data[2]  4    GAMEPAD_BUTTON_LEFT_FACE_UP      UP\n")},
      {.name = "table cross", .args = {PM, "table"}, .out = contains("  CROSS     0x4000  data[3]  6    GAMEPAD_BUTTON_RIGHT_FACE_DOWN   X/SPACE\n")},
      {.name = "presets json order", .args = {PM, "presets", "xbox", "--json"}, .out = contains("{\n  \"keyboard\": {\n    \"UP\": [\n")},
  };
  zt::run_cli_cases(cases);
  zt::CmdResult r = zt::run_tool({PM, "presets", "--json"});
  vove::Val doc = vove::loads(r.out);
  std::string keys;
  // Collects the keys in the order the parser holds them, each followed by a space, which is why
  // the expected text ends in one. xbox before switch is not alphabetical, so a sorted container
  // on either side would fail here.
  for (const auto& [k, v] : doc.d->items) keys += k + " ";
  EXPECT_EQ(keys, "keyboard playstation xbox switch switch-labels ");
  EXPECT_EQ(vove::S(vove::get(doc, "keyboard"), "gamepad"), "none");
}

// The steps share one file and depend on their order: init writes it, a second init must refuse
// it, and check then reads it back.
TEST(Padmap, InitAndCheck) {
  zt::TempDir t;
  // Neither a nor a/b exists in the fresh directory, so init has to create the missing parents of
  // the output path.
  zt::CmdResult r = run_in(t.path, {"init", "--layout", "xbox", "--out", "a/b/controls.json"});
  EXPECT_EQ(r.out, "wrote a/b/controls.json (layout xbox). Next: padmap.py check --config a/b/controls.json\n");
  // The starter file is compared byte for byte, so key order, two-space indent, the empty lists
  // and the final line break are all fixed. Adding or moving a setting in init means editing this
  // text.
  EXPECT_EQ(zt::read_file(t.file("a/b/controls.json")),
            "{\n  \"$comment\": \"duruvar-ovivadodev mapping. Edit, then: padmap.py check && padmap.py gen\",\n"
            "  \"layout\": \"xbox\",\n  \"buttons\": {},\n  \"keyboard\": {},\n  \"deadzone\": 0.15,\n  \"invert_y\": false,\n"
            "  \"stick_swap\": false,\n  \"trigger_threshold\": null,\n  \"players\": 1,\n  \"keyboard_always\": true,\n"
            "  \"touch\": [],\n  \"allow_duplicates\": []\n}\n");
  // This init names no layout. The check that follows still reports xbox, which shows that the
  // refused call left the first file as it was.
  r = run_in(t.path, {"init", "--out", "a/b/controls.json"});
  EXPECT_EQ(r.err, "error: a/b/controls.json already exists (pass --force to replace it)\n");
  EXPECT_EQ(r.exit_code, 2);
  r = run_in(t.path, {"check", "--config", "a/b/controls.json"});
  EXPECT_EQ(r.out, "checked controls.json (layout xbox)\n  OK: every DS2 button is bound\n");
  EXPECT_EQ(r.exit_code, 0);
  // No default file: the preset stands in; the layout argument names it.
  r = run_in(t.path, {"check", "--layout", "switch"});
  EXPECT_EQ(r.out, "checked the switch preset (layout switch)\n  OK: every DS2 button is bound\n");
  // A missing file is an error when it is named with --config, unlike the absent default file
  // above, where a preset steps in.
  r = run_in(t.path, {"check", "--config", "other.json"});
  EXPECT_EQ(r.err, "error: no such file: other.json\n");
}

// Each mapping below is checked and its errors and warnings listed.
TEST(Padmap, ResolutionAndRules) {
  // One mapping and what check must say about it. In these rows the exit code is 1 as soon as one
  // E line is expected, and 0 when there are only warnings or nothing.
  struct C {
    const char* json;
    const char* expect;  // errors then warnings, one per line
    int code;
  } cases[] = {
      {"{}", "", 0},
      {R"({"Layout": "xbox", "notes": 1})", "W unknown setting 'Layout' is ignored\n", 0},
      {R"({"layout": "Xbox"})", "E layout 'Xbox' is not one of: playstation, xbox, switch, switch-labels, keyboard\n", 1},
      {R"({"buttons": {"cross": ["right_face_down", "nope"], "TRIANGLE": "gamepad_button_right_face_down"}})",
       "E buttons.CROSS: 'nope' is not a raylib gamepad button (see padmap.py table)\n"
       "E gamepad RIGHT_FACE_DOWN is bound to CROSS and TRIANGLE (add it to allow_duplicates if you mean it)\n", 1},
      {R"({"buttons": {"CROSS": null}, "keyboard": {"lstick_up": "key_w", "CIRCLE": 1}})",
       "E keyboard.CIRCLE: 1 is not a raylib key name\nE CROSS is not bound to any gamepad button\nW CIRCLE has no keyboard key\n", 1},
      {R"({"gamepad": "none", "keyboard": {"CROSS": []}, "players": 2, "keyboard_always": false})",
       "E CROSS has no keyboard key\nE players 2 needs gamepads (gamepad is \"none\")\n"
       "W keyboard_always is false but gamepads are ignored: the keyboard is used anyway\n", 1},
      {R"({"gamepad": 4, "players": true, "deadzone": "x", "invert_y": "up", "trigger_threshold": 0, "stick_swap": "yes"})",
       "E gamepad must be \"first\", \"none\" or a raylib pad index 0 to 3\nE players must be 1 or 2\n"
       "E deadzone (left) must be a number from 0 to 0.9\nE deadzone (right) must be a number from 0 to 0.9\n"
       "E invert_y must be false, true (the right stick), \"left\", \"right\" or \"both\"\n"
       "E stick_swap must be true or false\nE trigger_threshold must be null or a number above 0 and at most 1\n", 1},
      {R"({"keyboard": {"CROSS": ["ESCAPE", "F1"], "LSTICK_UP": "W", "L1": "w"}, "allow_duplicates": "key_w"})",
       "W ESCAPE is bound, but raylib closes the window on Escape (the runtime never calls SetExitKey), so that press also quits the game\n"
       "W F1 is bound, but desktop builds with the debug UI toggle the debug panel on F1 (ps2_debug_panel.cpp)\n", 0},
      {R"({"keyboard": {"L1": "W"}})",
       "E key W is bound to L1 and LSTICK_UP (add it to allow_duplicates if you mean it)\n", 1},
      {R"({"touch": [1, {"x": 0.5}, {"x": 2, "y": 0.5, "r": 0.6}, {"x": 0.5, "y": 0.5, "r": 0.1, "button": null, "stick": "left"},
                      {"x": 0.5, "y": 0.5, "r": 0.1, "button": "X"}, {"x": 1, "y": 0, "r": 0.5, "stick": "Left"}],
          "touch_on_desktop": true})",
       "E touch[0] must be an object\nE touch[1].y must be a number\nE touch[2]: x and y are fractions of the screen, 0 to 1\n"
       "E touch[3] needs exactly one of \"button\" or \"stick\"\nE touch[4].button 'X' is not a DS2 button\n", 1},
      {R"({"touch_on_desktop": true, "buttons": {"SELECT": "MIDDLE"}})",
       "W SELECT uses the guide button (MIDDLE): Steam, Windows and macOS often take that press for themselves\n"
       "W touch_on_desktop is true but there are no touch zones\n", 0},
  };
  zt::TempDir t;
  // The rows are laid over the preset before the rules run. {"L1": "W"} clashes with LSTICK_UP
  // because the preset already binds that to W, and null takes away CROSS's gamepad button. Names
  // are compared without case or prefix: "right_face_down" and "gamepad_button_right_face_down"
  // meet as RIGHT_FACE_DOWN, which gives the CROSS and TRIANGLE clash. In the touch row the last
  // zone, at x 1 and y 0 with stick "Left", draws no message, so the edges of the range are
  // allowed.
  for (const C& c : cases) {
    zt::write_file(t.file("m.json"), c.json);
    zt::CmdResult r = run_in(t.path, {"check", "--config", "m.json", "--json"});
    vove::Val doc = vove::loads(r.out);
    // Rebuilds the expected text from the JSON: errors first, then warnings, each in the order the
    // tool lists them. A rule that moves inside check therefore changes these strings even if its
    // wording stays the same.
    std::string got;
    for (const vove::Val& e : vove::iter(vove::get(doc, "errors"))) got += "E " + e.s + "\n";
    for (const vove::Val& e : vove::iter(vove::get(doc, "warnings"))) got += "W " + e.s + "\n";
    EXPECT_EQ(got, c.expect) << c.json;
    EXPECT_EQ(r.exit_code, c.code) << c.json;
  }
  // A key bound to ESCAPE gives just a warning, which exits 0 in the table above. With --strict
  // the same kind of mapping must end in NOT OK and exit code 1.
  zt::write_file(t.file("m.json"), "{\"keyboard\": {\"CROSS\": \"ESCAPE\"}}");
  zt::CmdResult r = run_in(t.path, {"check", "--config", "m.json", "--strict"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("  NOT OK\n"), std::string::npos);
  // A list where the layout name belongs does not become an entry in the error list. It ends the
  // run with one line on stderr, in the words Python uses when a list serves as a dictionary key.
  zt::write_file(t.file("m.json"), "{\"layout\": []}");
  r = run_in(t.path, {"check", "--config", "m.json"});
  EXPECT_EQ(r.err, "duruvar-ovivadodev/padmap: TypeError: unhashable type: 'list'\n");
  // The three bytes before {} are a UTF-8 byte order mark. The rest is valid JSON, so the mark
  // alone causes the refusal.
  zt::write_file(t.file("m.json"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(run_in(t.path, {"check", "--config", "m.json"}).err,
            "error: m.json is not valid JSON (line 1: Unexpected UTF-8 BOM (decode using utf-8-sig))\n");
  // Valid JSON is not enough: the top level must be an object, because settings are looked up by
  // name.
  zt::write_file(t.file("m.json"), "[]");
  EXPECT_EQ(run_in(t.path, {"check", "--config", "m.json"}).err, "error: m.json must hold a JSON object\n");
}

// check --script accepts exactly what the generated reader plays.
TEST(Padmap, ReplayScriptsFollowThePortsReader) {
  zt::TempDir t;
  // script is a std::string because one row is built at run time: "# " plus 600 letters passes the
  // 511-byte line limit. That row also shows that the limit holds for comment lines.
  struct C {
    std::string script;
    const char* error;  // empty: valid
  } cases[] = {
      {"# intro\n\n0 -\r\n+5 cross+L1 0 255 0x80 128  # fine\n5 NONE\n", ""},
      {"0 -\n1_000 CROSS\n", "script s.txt: line 2: frame '1_000' is not a whole number"},
      {"\xD9\xA3 CROSS\n", "script s.txt: line 1: frame '\xD9\xA3' is not a whole number"},
      {"# " + std::string(600, 'x') + "\n0 -\n", "script s.txt: line 1: longer than 511 bytes"},
      {"0 CROSS 1_28 0 0 0\n", "script s.txt: line 1: stick value '1_28' is not a number"},
      {"0 CROSS\x0c\n", "script s.txt: line 1: 'CROSS\\x0c' is not a DS2 button"},
      {"10 -\n5 -\n", "script s.txt: line 2: frame 5 comes before the previous line's 10"},
      {"4294967296 -\n", "script s.txt: line 1: frame 4294967296 is out of range"},
      {"-1 -\n", "script s.txt: line 1: frame -1 is out of range"},
      {"0 CROSS+\n", "script s.txt: line 1: '' is not a DS2 button"},
      {"0 None\n", "script s.txt: line 1: 'None' is not a DS2 button"},
      {"0 0x10000\n", "script s.txt: line 1: mask '0x10000' is above 0xFFFF"},
      {"0 - 1 2 3\n", "script s.txt: line 1: expected 'frame buttons' or 'frame buttons lx ly rx ry'"},
      {"0 - 0 0 0 256\n", "script s.txt: line 1: stick value '256' is outside 0 to 255"},
  };
  // The first row gathers what is allowed: comments, blank lines, a carriage return, a plus sign,
  // lower-case button names, hex stick bytes and the same frame twice. Frame 5 after 5 passes,
  // while 5 after 10 is refused, so frames may repeat but not go back. 4294967296 is 2 to the
  // 32nd, one more than an unsigned 32-bit frame can hold. NONE is accepted but None is not.
  for (const C& c : cases) {
    zt::write_file(t.file("s.txt"), c.script);
    zt::CmdResult r = run_in(t.path, {"check", "--script", "s.txt", "--json"});
    vove::Val doc = vove::loads(r.out);
    // The messages are joined without a separator, so a bad script has to give exactly one. No
    // --config is passed and the preset has no errors of its own, so whatever appears here comes
    // from the script.
    std::string errs;
    for (const vove::Val& e : vove::iter(vove::get(doc, "errors"))) errs += e.s;
    EXPECT_EQ(errs, c.error) << c.script.substr(0, 40);
  }
  // A script with nothing but a comment is valid. It has 0 lines and no last frame, which the
  // report prints as None.
  zt::write_file(t.file("s.txt"), "# only\n");
  zt::CmdResult r = run_in(t.path, {"check", "--script", "s.txt"});
  EXPECT_EQ(r.out, "checked the playstation preset (layout playstation)\n  script s.txt: 0 lines, last change at frame None\n"
                   "  OK: every DS2 button is bound\n");
  EXPECT_EQ(run_in(t.path, {"check", "--script", "nope.txt"}).exit_code, 2);
  // Button names joined by + have their masks combined, whatever their case: 0x4000 for CROSS and
  // 0x2000 for CIRCLE give 0x6000.
  EXPECT_EQ(pm::parse_button_token("cross+Circle"), 0x6000);
  EXPECT_EQ(pm::parse_button_token("0x0x10"), 0x10);
  EXPECT_EQ(pm::parse_byte("0X80"), 128);
  // A leading zero does not mean octal: 0128 is read as decimal 128, though 8 is no octal digit.
  EXPECT_EQ(pm::parse_byte("0128"), 128);
  // Minus zero is still 0 and so within a byte's range. A negative hex value such as -0x10 throws
  // instead of wrapping round.
  EXPECT_EQ(pm::parse_byte("-0"), 0);
  EXPECT_THROW(pm::parse_byte("-0x10"), pm::ScriptError);
  EXPECT_THROW(pm::parse_button_token("0x_1F"), pm::ScriptError);
  // py_int follows Python's int() on text: surrounding spaces are dropped and the digits come back
  // as a string, with the sign and the success flag held apart.
  EXPECT_EQ(pm::py_int(" 42 ", 10).digits, "42");
  // Python allows single underscores between digits but not two in a row. The script reader is
  // stricter still: it refuses 1_000 and 0x_1F outright.
  EXPECT_FALSE(pm::py_int("4__2", 10).ok);
  EXPECT_EQ(pm::py_int("-000", 10).negative, false);
  // These bytes are the Arabic-Indic digits 1, 2 and 8, which Python's int() accepts. The script
  // reader refuses such a digit as a frame, so py_int succeeding does not by itself make a script
  // value valid.
  EXPECT_EQ(pm::py_int("\xD9\xA1\xD9\xA2\xD9\xA8", 10).digits, "128");
}

// Number formatting comes first, then text printed to stdout, then files on disk. The later steps
// rely on console/ps2_pad.cpp not existing until the last gen call.
TEST(Padmap, GeneratedSource) {
  // A C++ float literal needs a decimal point or an exponent before its f, so -1.0 must not shrink
  // to "-1f".
  EXPECT_EQ(pm::cfloat(0.15), "0.15f");
  EXPECT_EQ(pm::cfloat(-1.0), "-1.0f");
  // Small values stay in fixed notation with enough places to keep their digits, rather than
  // turning into 0.0 or an exponent form.
  EXPECT_EQ(pm::cfloat(0.00005), "0.000050000f");
  zt::TempDir t;
  // With --out - the source goes to stdout, so r.out is the generated file itself, with no "wrote"
  // line in front of it.
  zt::CmdResult r = run_in(t.path, {"gen", "--layout", "keyboard", "--out", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // code is a reference to r.out, not a copy. Once r is assigned again further down it shows the
  // new text, so checks on the keyboard preset must stay above that point.
  const std::string& code = r.out;
  EXPECT_EQ(code.substr(0, code.find('\n')),
            "// ps2_pad.cpp: generated by duruvar-ovivadodev (padmap.py gen) from the keyboard preset.");
  EXPECT_NE(code.find("    constexpr int kGamepadIndex = -2; // -1 = first connected pads in order, -2 = gamepads ignored\n"),
            std::string::npos);
  // C++ has no arrays of length zero, so an empty binding list is written as a single row with
  // mask 0, which matches no button.
  EXPECT_NE(code.find("    constexpr AxisBinding kTriggerAxes[] = {\n        {0u, 0}, // none\n    };\n"), std::string::npos);
  // Down is the positive direction on the vertical axis. The compiled test shows the other end: W,
  // for up, drives the stick byte to 00.
  EXPECT_NE(code.find("        {0, 1, 1.0f, KEY_S} /* LSTICK_DOWN */,\n"), std::string::npos);
  // CROSS has two keys in the preset, and each becomes a row of its own with the same button mask.
  EXPECT_NE(code.find("        {PAD_CROSS, KEY_X},\n        {PAD_CROSS, KEY_SPACE},\n"), std::string::npos);
  // Without --replay the source must not even contain the name of the script variable, so a plain
  // build has no way to switch replay on.
  EXPECT_EQ(code.find("PS2X_INPUT_SCRIPT"), std::string::npos);
  EXPECT_EQ(code.back(), '\n');
  // A file name with a line break must not put a line of code into the file.
  zt::write_file(t.file("evil\nint x = 1;.json"), "{\"trigger_threshold\": 0.35, \"buttons\": {\"L2\": \"LEFT_TRIGGER_2\"}}");
  r = run_in(t.path, {"gen", "--config", "evil\nint x = 1;.json", "--out", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "// ps2_pad.cpp: generated by duruvar-ovivadodev (padmap.py gen) from evil?int x = 1;.json.");
  EXPECT_NE(r.out.find("    // ---- settings from evil?int x = 1;.json ----\n"), std::string::npos);
  // With a trigger_threshold set, the button name LEFT_TRIGGER_2 is written as a binding to the
  // analog trigger axis, and L2 is judged against 0.35.
  EXPECT_NE(r.out.find("        {PAD_L2, GAMEPAD_AXIS_LEFT_TRIGGER},\n"), std::string::npos);
  EXPECT_NE(r.out.find("    constexpr float kTriggerThreshold = 0.35f; // analog L2/R2 bindings only\n"), std::string::npos);
  // Errors stop gen before anything is written.
  zt::write_file(t.file("bad.json"), "{\"players\": 3}");
  r = run_in(t.path, {"gen", "--config", "bad.json"});
  // Each problem gets its own error line, followed by a summary with the count, here 1.
  EXPECT_EQ(r.err, "error: players must be 1 or 2\nerror: bad.json has 1 problem(s); fix them (padmap.py check) and run gen again\n");
  // No --out was given, so this is the default path gen would have written to. The check has to
  // come before the successful gen below, which creates that file.
  EXPECT_FALSE(zt::file_exists(t.file("console/ps2_pad.cpp")));
  r = run_in(t.path, {"gen", "--replay"});
  const std::string written = zt::read_file(t.file("console/ps2_pad.cpp"));
  // The reported line count is compared with the line breaks actually in the file, so a change to
  // the template needs no new number here.
  std::size_t lines = 0;
  for (char c : written) lines += c == '\n';
  EXPECT_EQ(r.out, "wrote console/ps2_pad.cpp (" + std::to_string(lines) +
                       " lines, layout playstation, input replay + record)\n"
                       "install: padmap.py install --repo <your PS2Recomp checkout> --from console/ps2_pad.cpp\n"
                       "then rebuild incrementally: cmake --build <your build dir>\n");
}

// The generated file compiled against stand-ins of raylib and the PS2Recomp
// pad header: live keyboard input, a replayed script and a recording.
TEST(Padmap, GeneratedSourceCompilesAndPlays) {
  // Two builds come from one mapping, one with replay support and one without. W is bound to both
  // L1 and the left stick on purpose, allowed by allow_duplicates, so a single key shows up in a
  // button byte and a stick byte at once.
  zt::TempDir t;
  zt::write_file(t.file("m.json"), R"({"keyboard": {"L1": ["Q", "W"]}, "allow_duplicates": ["W"],
    "touch": [{"x": 0.5, "y": 0.5, "r": 0.1, "button": "circle"}], "touch_on_desktop": true})");
  ASSERT_EQ(run_in(t.path, {"gen", "--config", "m.json", "--replay", "--out", "pad/ps2_pad.cpp"}).exit_code, 0);
  zt::write_file(t.file("pad/runtime/ps2_pad.h"),
                 "#pragma once\n#include <cstddef>\n#include <cstdint>\nclass PSPadBackend\n{\npublic:\n"
                 "    bool readState(int port, int slot, uint8_t *data, size_t size);\n};\n");
  zt::write_file(t.file("pad/ps2_host_backend.h"), R"(#pragma once
struct Vector2 { float x, y; };
enum { GAMEPAD_AXIS_LEFT_X, GAMEPAD_AXIS_LEFT_Y, GAMEPAD_AXIS_RIGHT_X, GAMEPAD_AXIS_RIGHT_Y, GAMEPAD_AXIS_LEFT_TRIGGER, GAMEPAD_AXIS_RIGHT_TRIGGER };
enum { GAMEPAD_BUTTON_LEFT_FACE_UP = 1, GAMEPAD_BUTTON_LEFT_FACE_RIGHT, GAMEPAD_BUTTON_LEFT_FACE_DOWN, GAMEPAD_BUTTON_LEFT_FACE_LEFT,
  GAMEPAD_BUTTON_RIGHT_FACE_UP, GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, GAMEPAD_BUTTON_RIGHT_FACE_DOWN, GAMEPAD_BUTTON_RIGHT_FACE_LEFT,
  GAMEPAD_BUTTON_LEFT_TRIGGER_1, GAMEPAD_BUTTON_LEFT_TRIGGER_2, GAMEPAD_BUTTON_RIGHT_TRIGGER_1, GAMEPAD_BUTTON_RIGHT_TRIGGER_2,
  GAMEPAD_BUTTON_MIDDLE_LEFT, GAMEPAD_BUTTON_MIDDLE, GAMEPAD_BUTTON_MIDDLE_RIGHT, GAMEPAD_BUTTON_LEFT_THUMB, GAMEPAD_BUTTON_RIGHT_THUMB };
enum { KEY_APOSTROPHE = 39, KEY_SPACE = 32, KEY_ENTER = 257, KEY_TAB = 258, KEY_RIGHT = 262, KEY_LEFT, KEY_DOWN, KEY_UP,
  KEY_LEFT_SHIFT = 340, KEY_ONE = 49, KEY_THREE = 51, KEY_A = 65, KEY_C = 67, KEY_D = 68, KEY_E = 69, KEY_F = 70, KEY_I = 73, KEY_J = 74,
  KEY_K = 75, KEY_L = 76, KEY_Q = 81, KEY_S = 83, KEY_V = 86, KEY_W = 87, KEY_X = 88, KEY_Z = 90 };
extern int g_keys[512];
inline bool IsGamepadAvailable(int) { return false; }
inline bool IsGamepadButtonDown(int, int) { return false; }
inline float GetGamepadAxisMovement(int, int) { return 0.0f; }
inline bool IsKeyDown(int k) { return g_keys[k] != 0; }
inline int GetTouchPointCount() { return 0; }
inline Vector2 GetTouchPosition(int) { return {0, 0}; }
inline int GetScreenWidth() { return 640; }
inline int GetScreenHeight() { return 480; }
)");
  // The driver prints the first 8 bytes of the pad data for each call and holds W (key 87) during
  // calls 2 and 3. A 31-byte buffer must be refused, or it exits with 9. That refused call must
  // not count as a frame, since the recording below starts at 0 and puts L1 at 2. Port 1 is read
  // once at the end.
  zt::write_file(t.file("pad/main.cpp"), R"(#include <cstdio>
#include <cstdlib>
#include "runtime/ps2_pad.h"
int g_keys[512];
int main(int argc, char **argv)
{
    PSPadBackend pad;
    uint8_t d[32];
    if (pad.readState(0, 0, d, 31)) return 9;
    const int calls = std::atoi(argv[1]);
    for (int i = 0; i < calls; ++i)
    {
        g_keys[87] = (i >= 2 && i < 4); // W: L1 and the left stick up
        pad.readState(0, 0, d, 32);
        std::printf("%d %02x %02x %02x %02x %02x %02x %02x %02x\n", i, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    }
    pad.readState(1, 0, d, 32);
    std::printf("p1 %02x %02x %02x %02x\n", d[2], d[3], d[6], d[7]);
    return 0;
}
)");
  // Without replay and touch the file compiles too, and plays the same live input.
  ASSERT_EQ(run_in(t.path, {"gen", "--config", "m.json", "--layout", "xbox", "--out", "pad/plain.cpp"}).exit_code, 0);
  // Warnings are treated as errors, so a variable or static helper that some combination of
  // settings leaves unused fails here.
  zt::CmdResult c = zt::run({"g++", "-std=c++17", "-Wall", "-Werror", "-I", t.file("pad"), t.file("pad/plain.cpp"),
                             t.file("pad/main.cpp"), "-o", t.file("pad/plain")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  const std::string live = zt::run({t.file("pad/plain"), "5"}).out;
  c = zt::run({"g++", "-std=c++17", "-Wall", "-Werror", "-I", t.file("pad"), t.file("pad/ps2_pad.cpp"),
               t.file("pad/main.cpp"), "-o", t.file("pad/run"), "-lpthread"});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  zt::CmdOptions o;
  o.env = {{"PS2X_INPUT_RECORD", t.file("rec.txt")}};
  // A script variable left in the caller's environment would start a replay, which takes the place
  // of recording, so it is removed for this run.
  o.unset_env = {"PS2X_INPUT_SCRIPT"};
  c = zt::run({t.file("pad/run"), "5"}, o);
  // Buttons are active low: ff means nothing pressed, and L1 clears bit 2 of d[3], turning ff into
  // fb. Sticks rest at 80. W also pushes the left stick up, so d[7] falls to 00. Both changes last
  // for calls 2 and 3. Port 1 has no input and reads as idle.
  EXPECT_EQ(c.out, "0 01 73 ff ff 80 80 80 80\n1 01 73 ff ff 80 80 80 80\n2 01 73 ff fb 80 80 80 00\n"
                   "3 01 73 ff fb 80 80 80 00\n4 01 73 ff ff 80 80 80 80\np1 ff ff 80 80\n");
  EXPECT_EQ(c.err, "[pad-record] writing " + t.file("rec.txt") + "\n");
  // The build without replay must give the same bytes, so replay support may not alter live input.
  EXPECT_EQ(live, c.out);
  // Calls 1 and 3 repeat the state before them and get no line. The recording lists the left stick
  // before the right, in decimal, while the pad data holds the right stick at d[4] and d[5] and
  // the left at d[6] and d[7].
  EXPECT_EQ(zt::read_file(t.file("rec.txt")), "# recorded by ps2_pad.cpp: frame buttons lx ly rx ry (one line per change)\n"
                                              "0 - 128 128 128 128\n2 L1 128 0 128 128\n4 - 128 128 128 128\n");
  // The recording plays back call for call; a script overrides live input.
  o.env = {{"PS2X_INPUT_SCRIPT", t.file("rec.txt")}, {"PS2X_INPUT_RECORD", t.file("rec2.txt")}};
  // o still names PS2X_INPUT_SCRIPT in unset_env from the run before. The replay therefore depends
  // on env being applied on top of the removals.
  zt::CmdResult p = zt::run({t.file("pad/run"), "5"}, o);
  EXPECT_EQ(p.out, c.out);
  // With both variables set the replay wins and no second recording is started.
  EXPECT_FALSE(zt::file_exists(t.file("rec2.txt")));
  EXPECT_EQ(p.err, "[pad-replay] loaded 3 lines from " + t.file("rec.txt") + "\n[pad-replay] script finished at frame 4\n");
  // Frames may be written in hex: 0x10 is 16, so 17 calls are needed to reach it. Until then the
  // pad is idle. CROSS is bit 6 and R1 bit 3 of d[3], and clearing both turns ff into b7. The line
  // has no stick values, so the sticks stay at 80.
  zt::write_file(t.file("s.txt"), "0x10 cross+r1\n");
  o.env = {{"PS2X_INPUT_SCRIPT", t.file("s.txt")}};
  p = zt::run({t.file("pad/run"), "17"}, o);
  EXPECT_NE(p.out.find("\n15 01 73 ff ff 80 80 80 80\n16 01 73 ff b7 80 80 80 80\n"), std::string::npos) << p.out;
  // What check --script refuses, the port refuses too.
  zt::write_file(t.file("s.txt"), "0 -\n1_000 CROSS\n");
  p = zt::run({t.file("pad/run"), "1"}, o);
  EXPECT_EQ(p.err, "[pad-replay] " + t.file("s.txt") + " line 2 is not 'frame buttons [lx ly rx ry]' in frame order; replay disabled\n");
  zt::write_file(t.file("s.txt"), "4294967296 -\n");
  p = zt::run({t.file("pad/run"), "1"}, o);
  // Cut down to 32 bits, this frame number would become 0 and look valid. The port has to refuse
  // it instead, as check --script does.
  EXPECT_NE(p.err.find("line 1 is not"), std::string::npos);
}

// The refusals run first, while there is neither a generated file nor a backup. After that each
// step builds on the files the one before left behind.
TEST(Padmap, InstallAndRestore) {
  zt::TempDir t;
  // The stock text contains PSPadBackend::readState because install looks for that definition in
  // the file it is about to replace. The last step removes it to trigger the refusal.
  const std::string stock = "// stock pad layer\nbool PSPadBackend::readState(int, int, uint8_t *, size_t) { return false; }\n";
  zt::write_file(t.file("repo/ps2xRuntime/src/lib/ps2_pad.cpp"), stock);
  // 0640 is an unusual mode for a new file, so finding it again after install shows that the
  // permissions were carried over and not left to the default.
  chmod(t.file("repo/ps2xRuntime/src/lib/ps2_pad.cpp").c_str(), 0640);
  // This file does mention readState, so its refusal must come from the missing mark of generated
  // code. The refusal must also happen before the backup directory is created.
  zt::write_file(t.file("hand.cpp"), "PSPadBackend::readState\n");
  std::vector<CliCase> refusals = {
      {.name = "no checkout", .args = {PM, "install", "--repo", "nope"},
       .err = exact("error: nope is not a PS2Recomp checkout (no ps2xRuntime/src/lib/ps2_pad.cpp)\n"), .exit_code = 2},
      {.name = "not generated yet", .args = {PM, "install", "--repo", "repo"},
       .err = exact("error: no such file: console/ps2_pad.cpp (run padmap.py gen first)\n"), .exit_code = 2},
      {.name = "hand-written", .args = {PM, "install", "--repo", "repo", "--from", "hand.cpp"},
       .err = exact("error: hand.cpp was not written by padmap.py gen; refusing to install it\n"), .exit_code = 2,
       .files_after = {{"console/backups", zt::absent()}}},
      {.name = "no backup", .args = {PM, "restore", "--repo", "repo"},
       .err = exact("error: no backup at console/backups/ps2_pad.cpp.orig\n"), .exit_code = 2},
  };
  // The cases run inside the temporary directory, which makes "repo" and "hand.cpp" resolve there.
  zt::run_cli_cases(refusals, t.path);
  ASSERT_EQ(run_in(t.path, {"gen"}).exit_code, 0);
  zt::CmdResult r = run_in(t.path, {"install", "--repo", "repo"});
  const std::string dest = "repo/ps2xRuntime/src/lib/ps2_pad.cpp";
  EXPECT_EQ(r.out, "backed up the stock file to console/backups/ps2_pad.cpp.orig\ninstalled console/ps2_pad.cpp -> " + dest +
                       "\nrebuild incrementally: cmake --build <your build dir> (one .cpp, no headers changed)\n");
  EXPECT_EQ(zt::read_file(t.file("console/backups/ps2_pad.cpp.orig")), stock);
  EXPECT_EQ(zt::read_file(t.file(dest)), zt::read_file(t.file("console/ps2_pad.cpp")));
  struct stat st;
  ASSERT_EQ(stat(t.file(dest).c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Two more installs within a second keep both backups.
  r = run_in(t.path, {"install", "--repo", "repo"});
  EXPECT_NE(r.out.find(dest + " is already this mapping; nothing to do\n"), std::string::npos);
  r = run_in(t.path, {"install", "--repo", "repo"});
  // Backup names carry a UTC time stamp, so sed replaces 8 digits, T, 6 digits and Z with STAMP to
  // make the listing independent of the clock.
  zt::CmdResult ls = zt::run({"sh", "-c", "ls " + t.file("console/backups") + " | sed 's/[0-9]\\{8\\}T[0-9]\\{6\\}Z/STAMP/'"});
  // Both outcomes are right. Two installs in the same second would share a stamp, so the second
  // backup gets -2. If the clock ticks over between them, both have plain names that look alike
  // once replaced.
  EXPECT_TRUE(ls.out == "ps2_pad.cpp.STAMP-2.bak\nps2_pad.cpp.STAMP.bak\nps2_pad.cpp.orig\n" ||
              ls.out == "ps2_pad.cpp.STAMP.bak\nps2_pad.cpp.STAMP.bak\nps2_pad.cpp.orig\n")
      << ls.out;
  // Restore takes the .orig file from the first install and not one of the newer .bak files, so
  // repeated installs cannot push the stock version out.
  r = run_in(t.path, {"restore", "--repo", "repo"});
  EXPECT_EQ(r.out, "restored the stock ps2_pad.cpp from console/backups/ps2_pad.cpp.orig\n");
  EXPECT_EQ(zt::read_file(t.file(dest)), stock);
  zt::write_file(t.file(dest), "// rewritten upstream\n");
  // The generated file is still valid here, so this refusal comes from the destination alone:
  // without readState in it, install will not overwrite it.
  r = run_in(t.path, {"install", "--repo", "repo"});
  EXPECT_EQ(r.err, "error: " + dest + " does not define PSPadBackend::readState; this checkout's pad layer changed, read it "
                   "before replacing it\n");
}

}  // namespace
