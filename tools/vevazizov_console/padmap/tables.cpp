// The fixed vocabulary of the mapping tool: the DualShock 2 buttons and their
// report bits, raylib's gamepad and key names, pad labels and the layout
// presets. Built on first use and never destroyed.
#include <sys/stat.h>

#include "runtime/files.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/padmap/padmap.h"

namespace vevazizov::padmap {

// Supplies the constant tables the mapping commands look names up in, plus a few helpers that
// search, merge or print them. Larger tables are derived from smaller ones: the Xbox and Switch
// labels start from the PlayStation labels, the by-letter Switch mapping starts from the
// positional one, and the presets hold pointers to the results. Each table fills itself on its
// first call and calls the tables it needs while doing so, so the dependencies must never form a
// cycle. The DualShock 2 button names are the shared keys: one listed in the display order also
// needs a mask, a positional source and a keyboard entry, because the bit table looks it up in all
// three.
const std::vector<std::string>& ds2_order() {
  static const auto& t = *new std::vector<std::string>{"UP", "DOWN", "LEFT", "RIGHT", "CROSS", "CIRCLE", "SQUARE", "TRIANGLE",
                                                       "L1", "R1", "L2", "R2", "L3", "R3", "START", "SELECT"};
  return t;
}

// Listed by ascending bit, unlike the display order of ds2_order. Each mask has exactly one bit
// set and together they fill 16 bits; table_rows relies on the single bit when it turns a mask
// into a byte and bit number.
const std::vector<std::pair<std::string, int>>& ds2_buttons() {
  static const auto& t = *new std::vector<std::pair<std::string, int>>{
      {"SELECT", 0x0001}, {"L3", 0x0002}, {"R3", 0x0004}, {"START", 0x0008}, {"UP", 0x0010},       {"RIGHT", 0x0020},
      {"DOWN", 0x0040},   {"LEFT", 0x0080}, {"L2", 0x0100}, {"R2", 0x0200},   {"L1", 0x0400},       {"R1", 0x0800},
      {"TRIANGLE", 0x1000}, {"CIRCLE", 0x2000}, {"CROSS", 0x4000}, {"SQUARE", 0x8000}};
  return t;
}

// Linear, case-sensitive search: "CROSS" gives 0x4000. An unknown name gives -1, which has all
// bits set when used as a mask, so test for it before combining results.
int ds2_mask(const std::string& name) {
  for (const auto& [n, m] : ds2_buttons())
    if (n == name) return m;
  return -1;
}

// Names are kept without raylib's GAMEPAD_BUTTON_ prefix, which table_rows puts back when it
// prints. The order follows raylib's own enum, starting after its UNKNOWN entry.
const std::vector<std::string>& raylib_buttons() {
  static const auto& t = *new std::vector<std::string>{
      "LEFT_FACE_UP",   "LEFT_FACE_RIGHT", "LEFT_FACE_DOWN",  "LEFT_FACE_LEFT", "RIGHT_FACE_UP",   "RIGHT_FACE_RIGHT",
      "RIGHT_FACE_DOWN", "RIGHT_FACE_LEFT", "LEFT_TRIGGER_1", "LEFT_TRIGGER_2", "RIGHT_TRIGGER_1", "RIGHT_TRIGGER_2",
      "MIDDLE_LEFT",    "MIDDLE",          "MIDDLE_RIGHT",    "LEFT_THUMB",     "RIGHT_THUMB"};
  return t;
}

// Pairs the short name used as a mapping source with the full raylib axis constant. The triggers
// appear both here as axes and in raylib_buttons as LEFT_TRIGGER_2 and RIGHT_TRIGGER_2.
const SMap& trigger_axes() {
  static const auto& t = *new SMap{{"LEFT_TRIGGER_AXIS", "GAMEPAD_AXIS_LEFT_TRIGGER"},
                                   {"RIGHT_TRIGGER_AXIS", "GAMEPAD_AXIS_RIGHT_TRIGGER"}};
  return t;
}

// Every name a pad label exists for: the buttons first, then the two axis names. Only the short
// key of each axis pair is added, not the raylib constant.
const std::vector<std::string>& gamepad_sources() {
  static const auto& t = *[] {
    auto* v = new std::vector<std::string>(raylib_buttons());
    for (const auto& [k, a] : trigger_axes()) v->push_back(k);
    return v;
  }();
  return t;
}

// Each entry holds a list because one button may have several keys: CROSS answers to both X and
// SPACE. Besides the 16 buttons it has the eight stick directions, spelled as in stick_dirs. The
// key names are spelled as in raylib_keys, so a name added here should exist there too.
const NMap& keyboard_default() {
  static const auto& t = *new NMap{
      {"UP", {"UP"}},          {"DOWN", {"DOWN"}},       {"LEFT", {"LEFT"}},          {"RIGHT", {"RIGHT"}},
      {"CROSS", {"X", "SPACE"}}, {"CIRCLE", {"C"}},      {"SQUARE", {"Z"}},           {"TRIANGLE", {"V"}},
      {"L1", {"Q"}},           {"R1", {"E"}},            {"L2", {"ONE"}},             {"R2", {"THREE"}},
      {"L3", {"LEFT_SHIFT"}},  {"R3", {"F"}},            {"START", {"ENTER"}},        {"SELECT", {"TAB"}},
      {"LSTICK_UP", {"W"}},    {"LSTICK_DOWN", {"S"}},   {"LSTICK_LEFT", {"A"}},      {"LSTICK_RIGHT", {"D"}},
      {"RSTICK_UP", {"I"}},    {"RSTICK_DOWN", {"K"}},   {"RSTICK_LEFT", {"J"}},      {"RSTICK_RIGHT", {"L"}}};
  return t;
}

// Matches buttons by where they sit on the pad, so CROSS takes the bottom face button whatever is
// printed on it. All 16 buttons need a non-empty list, since table_rows takes the first source
// with at(0), which throws otherwise. MIDDLE is left unbound.
const NMap& positional() {
  static const auto& t = *new NMap{
      {"UP", {"LEFT_FACE_UP"}},         {"DOWN", {"LEFT_FACE_DOWN"}},        {"LEFT", {"LEFT_FACE_LEFT"}},
      {"RIGHT", {"LEFT_FACE_RIGHT"}},   {"CROSS", {"RIGHT_FACE_DOWN"}},      {"CIRCLE", {"RIGHT_FACE_RIGHT"}},
      {"SQUARE", {"RIGHT_FACE_LEFT"}},  {"TRIANGLE", {"RIGHT_FACE_UP"}},     {"L1", {"LEFT_TRIGGER_1"}},
      {"R1", {"RIGHT_TRIGGER_1"}},      {"L2", {"LEFT_TRIGGER_2"}},          {"R2", {"RIGHT_TRIGGER_2"}},
      {"L3", {"LEFT_THUMB"}},           {"R3", {"RIGHT_THUMB"}},             {"START", {"MIDDLE_RIGHT"}},
      {"SELECT", {"MIDDLE_LEFT"}}};
  return t;
}

// Copies the positional mapping and changes only the four face buttons, so an edit to the D-pad,
// shoulder or stick click entries there carries over here.
const NMap& switch_by_label() {
  static const auto& t = *[] {
    auto* m = new NMap(positional());
    // Two crossed pairs: CROSS and CIRCLE trade the bottom and right buttons, SQUARE and TRIANGLE
    // trade the left and top ones. All four entries must stay consistent, or two DualShock 2
    // buttons end up on the same source.
    const std::pair<const char*, const char*> swaps[] = {
        {"CROSS", "RIGHT_FACE_RIGHT"}, {"CIRCLE", "RIGHT_FACE_DOWN"}, {"SQUARE", "RIGHT_FACE_UP"}, {"TRIANGLE", "RIGHT_FACE_LEFT"}};
    for (const auto& [b, s] : swaps)
      for (auto& e : *m)
        if (e.first == b) {
          // Replaces the whole list, so the positional source is dropped and not kept as a second
          // binding. CROSS goes from RIGHT_FACE_DOWN to RIGHT_FACE_RIGHT alone.
          e.second = {s};
          break;
        }
    return m;
  }();
  return t;
}

// Also the base of the Xbox and Switch labels, so it must name every entry of gamepad_sources. A
// source missing here would be missing from those two as well unless they add it themselves.
const SMap& ps_labels() {
  static const auto& t = *new SMap{{"LEFT_FACE_UP", "D-pad up"},
                                   {"LEFT_FACE_DOWN", "D-pad down"},
                                   {"LEFT_FACE_LEFT", "D-pad left"},
                                   {"LEFT_FACE_RIGHT", "D-pad right"},
                                   {"RIGHT_FACE_DOWN", "Cross"},
                                   {"RIGHT_FACE_RIGHT", "Circle"},
                                   {"RIGHT_FACE_LEFT", "Square"},
                                   {"RIGHT_FACE_UP", "Triangle"},
                                   {"LEFT_TRIGGER_1", "L1"},
                                   {"RIGHT_TRIGGER_1", "R1"},
                                   {"LEFT_TRIGGER_2", "L2"},
                                   {"RIGHT_TRIGGER_2", "R2"},
                                   {"LEFT_THUMB", "L3 (left stick click)"},
                                   {"RIGHT_THUMB", "R3 (right stick click)"},
                                   {"MIDDLE_LEFT", "Create / Share / Select"},
                                   {"MIDDLE_RIGHT", "Options / Start"},
                                   {"MIDDLE", "PS button"},
                                   {"LEFT_TRIGGER_AXIS", "L2 (analog)"},
                                   {"RIGHT_TRIGGER_AXIS", "R2 (analog)"}};
  return t;
}

// Overrides everything but the four D-pad entries, which keep the PlayStation wording. Overridden
// names hold their place in the base order, so the label tables list the sources in the same
// sequence.
const SMap& xbox_labels() {
  static const auto& t = *new SMap(smap_update(ps_labels(), {{"RIGHT_FACE_DOWN", "A"},
                                                             {"RIGHT_FACE_RIGHT", "B"},
                                                             {"RIGHT_FACE_LEFT", "X"},
                                                             {"RIGHT_FACE_UP", "Y"},
                                                             {"LEFT_TRIGGER_1", "LB"},
                                                             {"RIGHT_TRIGGER_1", "RB"},
                                                             {"LEFT_TRIGGER_2", "LT"},
                                                             {"RIGHT_TRIGGER_2", "RT"},
                                                             {"LEFT_THUMB", "LS (left stick click)"},
                                                             {"RIGHT_THUMB", "RS (right stick click)"},
                                                             {"MIDDLE_LEFT", "View / Back"},
                                                             {"MIDDLE_RIGHT", "Menu / Start"},
                                                             {"MIDDLE", "Xbox button"},
                                                             {"LEFT_TRIGGER_AXIS", "LT (analog)"},
                                                             {"RIGHT_TRIGGER_AXIS", "RT (analog)"}}));
  return t;
}

// ZL and ZR each label both a trigger button and its axis, so a label here cannot be turned back
// into a single source name.
const SMap& switch_labels() {
  static const auto& t = *new SMap(smap_update(ps_labels(), {{"RIGHT_FACE_DOWN", "B (bottom)"},
                                                             {"RIGHT_FACE_RIGHT", "A (right)"},
                                                             {"RIGHT_FACE_LEFT", "Y (left)"},
                                                             {"RIGHT_FACE_UP", "X (top)"},
                                                             {"LEFT_TRIGGER_1", "L"},
                                                             {"RIGHT_TRIGGER_1", "R"},
                                                             {"LEFT_TRIGGER_2", "ZL"},
                                                             {"RIGHT_TRIGGER_2", "ZR"},
                                                             {"LEFT_THUMB", "left stick click"},
                                                             {"RIGHT_THUMB", "right stick click"},
                                                             {"MIDDLE_LEFT", "Minus (-)"},
                                                             {"MIDDLE_RIGHT", "Plus (+)"},
                                                             {"MIDDLE", "Home"},
                                                             {"LEFT_TRIGGER_AXIS", "ZL"},
                                                             {"RIGHT_TRIGGER_AXIS", "ZR"}}));
  return t;
}

// The entries point at the shared tables instead of copying them, which works because those tables
// live until the program ends. The keyboard preset still carries the positional mapping and
// PlayStation labels; what sets it apart is "none" where the others have "first". The notes spell
// out the bindings in words, so a change to keyboard_default or switch_by_label needs the matching
// text changed here.
const std::vector<Preset>& presets() {
  static const auto& t = *new std::vector<Preset>{
      {"playstation", "PlayStation (DualSense, DualShock 4, DualShock 3)", &positional(), &ps_labels(), "first",
       "Same buttons in the same places as the DualShock 2."},
      {"xbox", "Xbox (Series, One, 360) and most PC pads", &positional(), &xbox_labels(), "first",
       "Mapped by position: A is Cross, B is Circle, X is Square, Y is Triangle."},
      {"switch", "Nintendo Switch Pro, by position", &positional(), &switch_labels(), "first",
       "By position: the bottom button (Nintendo B) is Cross, the right one (Nintendo A) is Circle. Use switch-labels to "
       "match the printed letters."},
      {"switch-labels", "Nintendo Switch Pro, by printed letter", &switch_by_label(), &switch_labels(), "first",
       "By letter: Nintendo A (east) is Cross, B (south) is Circle, X (north) is Square, Y (west) is Triangle. If presses "
       "land on the wrong button, your mapping database reports the pad by label already: use switch."},
      {"keyboard", "Keyboard only (gamepads ignored)", &positional(), &ps_labels(), "none",
       "Arrows = D-pad, WASD = left stick, IJKL = right stick, X/Space = Cross, C = Circle, Z = Square, V = Triangle, Q/E "
       "= L1/R1, 1/3 = L2/R2, Left Shift/F = L3/R3, Enter = Start, Tab = Select."}};
  return t;
}

// Derived from the presets in their order. The command line uses this list as the permitted values
// for a layout, so a new preset becomes selectable without touching the parser.
const std::vector<std::string>& layouts() {
  static const auto& t = *[] {
    auto* v = new std::vector<std::string>;
    for (const Preset& p : presets()) v->push_back(p.name);
    return v;
  }();
  return t;
}

// Each entry gives the name, the stick (0 left, 1 right), the axis (0 horizontal, 1 vertical) and
// the sign of the deflection. Up and left are negative: LSTICK_UP is stick 0, axis 1, -1.0.
const std::vector<StickDir>& stick_dirs() {
  static const auto& t = *new std::vector<StickDir>{
      {"LSTICK_UP", 0, 1, -1.0},  {"LSTICK_DOWN", 0, 1, 1.0},  {"LSTICK_LEFT", 0, 0, -1.0}, {"LSTICK_RIGHT", 0, 0, 1.0},
      {"RSTICK_UP", 1, 1, -1.0},  {"RSTICK_DOWN", 1, 1, 1.0},  {"RSTICK_LEFT", 1, 0, -1.0}, {"RSTICK_RIGHT", 1, 0, 1.0}};
  return t;
}

// Names are without raylib's KEY_ prefix. The regular runs (letters, F1 to F12, KP_0 to KP_9) are
// generated, and the rest are spelled out in between so that the list stays grouped by kind of
// key.
const std::vector<std::string>& raylib_keys() {
  static const auto& t = *[] {
    auto* v = new std::vector<std::string>{"APOSTROPHE", "COMMA", "MINUS", "PERIOD", "SLASH", "ZERO", "ONE", "TWO", "THREE",
                                           "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE", "SEMICOLON", "EQUAL"};
    for (char c = 'A'; c <= 'Z'; ++c) v->push_back(std::string(1, c));
    for (const char* k : {"LEFT_BRACKET", "BACKSLASH", "RIGHT_BRACKET", "GRAVE", "SPACE", "ESCAPE", "ENTER", "TAB",
                          "BACKSPACE", "INSERT", "DELETE", "RIGHT", "LEFT", "DOWN", "UP", "PAGE_UP", "PAGE_DOWN", "HOME",
                          "END", "CAPS_LOCK", "SCROLL_LOCK", "NUM_LOCK", "PRINT_SCREEN", "PAUSE"})
      v->push_back(k);
    for (int i = 1; i <= 12; ++i) v->push_back("F" + std::to_string(i));
    for (const char* k : {"LEFT_SHIFT", "LEFT_CONTROL", "LEFT_ALT", "LEFT_SUPER", "RIGHT_SHIFT", "RIGHT_CONTROL",
                          "RIGHT_ALT", "RIGHT_SUPER", "KB_MENU"})
      v->push_back(k);
    for (int i = 0; i <= 9; ++i) v->push_back("KP_" + std::to_string(i));
    for (const char* k : {"KP_DECIMAL", "KP_DIVIDE", "KP_MULTIPLY", "KP_SUBTRACT", "KP_ADD", "KP_ENTER", "KP_EQUAL",
                          "BACK", "MENU", "VOLUME_UP", "VOLUME_DOWN"})
      v->push_back(k);
    return v;
  }();
  return t;
}

// Takes the base by value and returns the changed copy, so a shared table passed in stays as it
// was. A known key gets its new value in place and an unknown one is appended, which keeps the
// order of the base. Each lookup scans the whole list, which is fine for tables this small.
SMap smap_update(SMap base, const SMap& updates) {
  for (const auto& [k, v] : updates) {
    bool found = false;
    for (auto& e : base)
      if (e.first == k) {
        e.second = v;
        found = true;
      }
    if (!found) base.push_back({k, v});
  }
  return base;
}

// Returns a reference into the map itself, so the map must outlive the result; do not pass a
// temporary. A missing key gives a shared empty list, which a caller cannot tell apart from a key
// that has no names.
const std::vector<std::string>& nref(const NMap& map, const std::string& key) {
  static const auto& empty = *new std::vector<std::string>;
  for (const auto& e : map)
    if (e.first == key) return e.second;
  return empty;
}

// Doubles as the check that the path really is a checkout. A missing file, a failed stat or
// something that is not a regular file all raise UsageError, which main reports with exit code 2.
// stat follows symbolic links, so a link to a regular file is accepted.
std::string repo_pad_path(const std::string& repo) {
  std::string p = vove::path_join(vove::path_join(vove::path_join(vove::path_join(repo, "ps2xRuntime"), "src"), "lib"),
                                  "ps2_pad.cpp");
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw UsageError(repo + " is not a PS2Recomp checkout (no ps2xRuntime/src/lib/ps2_pad.cpp)");
  return p;
}

// Walks the map in its stored order and turns each name list into a list value, so a button with a
// single key still comes out as a list.
vove::Val named_dict(const NMap& map) {
  vove::Val d = vove::Val::dict();
  for (const auto& [k, names] : map) d.d->set(k, console_common::str_list(names));
  return d;
}

// Builds one row per button in display order, joining the mask, its place in the report, the
// raylib constant and the default keys.
vove::Val table_rows() {
  std::vector<vove::Val> rows;
  for (const std::string& b : ds2_order()) {
    int mask = ds2_mask(b);
    // Ends up as the index of the mask's single bit. For CROSS, 0x4000, it counts to 14, which
    // prints as data[3], bit 6; for START, 0x0008, it stops at 3, which is data[2], bit 3.
    int i = 0;
    while ((1 << (i + 1)) <= mask) ++i;
    std::vector<std::string> keys = nref(keyboard_default(), b);
    std::string joined;
    // The separator goes before every key but the first, so CROSS becomes "X/SPACE" and a single
    // key stands alone.
    for (std::size_t k = 0; k < keys.size(); ++k) joined += (k ? "/" : "") + keys[k];
    rows.push_back(console_common::dict_of({{"button", b},
                                            {"mask", console_common::cfmt("0x%04X", mask)},
                                            {"byte", i < 8 ? "data[2]" : "data[3]"},
                                            {"bit", i % 8},
                                            {"raylib", "GAMEPAD_BUTTON_" + nref(positional(), b).at(0)},
                                            {"keyboard", joined}}));
  }
  return vove::Val::list(rows);
}

}  // namespace vevazizov::padmap
