// A mapping object resolved into the record the generator reads: a layout
// preset first, the file's settings over it, every refused value reported
// with its fallback used, so one run lists every problem.
#include <algorithm>
#include <cmath>
#include <set>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/padmap/padmap.h"

namespace vevazizov::padmap {

using console_common::dict_of;

// Turns the file's settings object into a complete Resolved record, then checks that record for
// bindings that clash or are missing. resolve() lays the file's keys over defaults(), takes the
// buttons from a layout preset and replaces them entry by entry with the file's own. A value it
// refuses adds a message to errors while a fallback stays in the record, so a returned record says
// nothing about success until errors is looked at. validate() runs after it, on the finished
// record, and only adds messages. Names are upper-cased and stripped of their raylib prefix on the
// way in, and the later comparisons by plain equality rely on that.
vove::Val defaults() {
  return dict_of({{"layout", "playstation"},
                  {"buttons", vove::Val::dict()},
                  {"keyboard", vove::Val::dict()},
                  {"deadzone", 0.15},
                  {"invert_y", false},
                  {"stick_swap", false},
                  {"trigger_threshold", vove::Val()},
                  {"gamepad", vove::Val()},
                  {"players", 1},
                  {"keyboard_always", true},
                  {"touch", vove::Val::list()},
                  {"touch_on_desktop", false},
                  {"allow_duplicates", vove::Val::list()}});
}

// The last three names let a file carry remarks without a warning; they are merged like the rest,
// but resolve() never reads them.
bool known_key(const std::string& name) {
  static constexpr const char* keys[] = {"layout",   "buttons",          "keyboard",         "deadzone",
                                         "invert_y", "stick_swap",       "trigger_threshold", "gamepad",
                                         "players",  "keyboard_always",  "touch",            "touch_on_desktop",
                                         "allow_duplicates", "$comment", "comment",          "notes"};
  for (const char* k : keys)
    if (name == k) return true;
  return false;
}

// Lets a setting be written as one value or as a list: "A" and ["A"] give the same result, and
// null gives an empty list, which unbinds a button.
std::vector<vove::Val> as_list(const vove::Val& value) {
  if (value.is_none()) return {};
  if (value.is_list()) return *value.l;
  return {value};
}

// An int with a non-empty s is converted from that text instead of from i, and throws
// OverflowError when the text exceeds the range of a double. Callers that want a plain message for
// such a value test s before calling.
double to_f(const vove::Val& value) {
  if (value.is_float()) return value.f;
  if (value.is_int() && !value.s.empty()) {
    double d = std::strtod(value.s.c_str(), nullptr);
    if (std::isinf(d)) throw vove::PyErr("OverflowError", "int too large to convert to float");
    return d;
  }
  return double(value.i);
}

namespace {

bool is_num(const vove::Val& v) { return v.is_int() || v.is_float(); }
std::string joined(const std::vector<std::string>& v) { return vove::join(v, ", "); }
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
// Finds the entry for k or appends an empty one, so the map keeps its insertion order. The
// reference points into the vector and must not be held across another call that may append.
std::vector<std::string>& entry(NMap& m, const std::string& k) {
  for (auto& e : m)
    if (e.first == k) return e.second;
  m.push_back({k, {}});
  return m.back().second;
}

// Appends the zones that pass to r. A zone that fails adds one message and is skipped, so the
// zones after it are still checked.
void touch_zones(const vove::Val& touch, Resolved& r, std::vector<std::string>& errors) {
  if (touch.is_none()) return;
  if (!touch.is_list()) {
    errors.push_back("touch must be a list of zones");
    return;
  }
  for (std::size_t i = 0; i < touch.l->size(); ++i) {
    const vove::Val& z = touch.l->at(i);
    const std::string prefix = "touch[" + std::to_string(i) + "]";
    if (!z.is_dict()) {
      errors.push_back(prefix + " must be an object");
      continue;
    }
    double v[3];
    bool ok = true;
    const char* names[3] = {"x", "y", "r"};
    for (int k = 0; k < 3 && ok; ++k) {
      const vove::Val* m = z.d->get(names[k]);
      if (!m || !is_num(*m)) {
        errors.push_back(prefix + "." + names[k] + " must be a number");
        ok = false;
      } else {
        v[k] = to_f(*m);
      }
    }
    // The loop stops at the first bad number and leaves the rest of v unset, so nothing below may
    // read v for such a zone.
    if (!ok) continue;
    // Written as "not inside the range" so that a NaN, which fails every comparison, is refused
    // too.
    if (!(v[0] >= 0 && v[0] <= 1 && v[1] >= 0 && v[1] <= 1)) {
      errors.push_back(prefix + ": x and y are fractions of the screen, 0 to 1");
      continue;
    }
    if (!(v[2] > 0 && v[2] <= 0.5)) {
      errors.push_back(prefix + ": r is a fraction of the shorter screen side, above 0 and at most 0.5");
      continue;
    }
    const bool has_b = z.d->has("button"), has_s = z.d->has("stick");
    // Equal flags cover both wrong cases: neither key present, and both present.
    if (has_b == has_s) {
      errors.push_back(prefix + " needs exactly one of \"button\" or \"stick\"");
      continue;
    }
    if (has_s) {
      std::string s = vove::lower(vove::pystr(z.d->at("stick")));
      if (s == "left" || s == "right")
        r.touch_sticks.push_back({s, v[0], v[1], v[2]});
      else
        errors.push_back(prefix + ".stick must be \"left\" or \"right\"");
    } else {
      const vove::Val b = z.d->at("button");
      std::string name = vove::upper(vove::pystr(b));
      if (ds2_mask(name) >= 0)
        r.touch_buttons.push_back({name, v[0], v[1], v[2]});
      else
        errors.push_back(prefix + ".button " + vove::repr(b) + " is not a DS2 button");
    }
  }
}

}  // namespace

// cfg must already be a dict, since its items are read without a check. Problems are appended to
// errors and warnings, which are not cleared first; a list or dict as layout throws instead.
Resolved resolve(const vove::Val& cfg, std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  vove::Val merged = defaults();
  for (const auto& [k, v] : cfg.d->items) {
    if (known_key(k))
      merged.d->set(k, v);
    else
      warnings.push_back("unknown setting " + vove::str_repr(k) + " is ignored");
  }
  // Each name asked for below is a key of defaults(), so the lookup finds a value even when the
  // file leaves the setting out.
  auto setting = [&](const char* name) { return merged.d->at(name); };
  Resolved r;
  // Layout.
  const vove::Val layout = setting("layout");
  if (layout.is_list() || layout.is_dict())
    throw vove::PyErr("TypeError", std::string("unhashable type: '") + (layout.is_list() ? "list" : "dict") + "'");
  // The first preset stands in for an unknown layout, so the buttons and the gamepad choice below
  // still have a source.
  const Preset* preset = &presets()[0];
  bool found = false;
  if (layout.is_str())
    for (const Preset& p : presets())
      if (p.name == layout.s) {
        preset = &p;
        found = true;
      }
  if (!found) errors.push_back("layout " + vove::repr(layout) + " is not one of: " + joined(layouts()));
  r.layout = preset->name;
  for (const std::string& b : ds2_order()) r.buttons.push_back({b, nref(*preset->buttons, b)});
  // Buttons from the file.
  vove::Val buttons = setting("buttons");
  if (buttons.is_none()) buttons = vove::Val::dict();
  if (!buttons.is_dict()) {
    errors.push_back("buttons must be an object of DS2 button -> raylib button");
  } else {
    for (const auto& [k, v] : buttons.d->items) {
      // Keys are matched without regard to case, so "l2" and "L2" reach the same entry and the one
      // walked later replaces the other.
      const std::string name = vove::upper(k);
      if (ds2_mask(name) < 0) {
        errors.push_back("buttons: " + vove::str_repr(k) + " is not a DS2 button (" + joined(ds2_order()) + ")");
        continue;
      }
      // The list replaces the preset's list for this button instead of adding to it. Refused items
      // are left out, so null, [] or a list of bad names leaves the button unbound, which
      // validate() reports when gamepads are in use.
      std::vector<std::string> list;
      for (const vove::Val& item : as_list(v)) {
        std::string s = vove::upper(vove::pystr(item));
        // The prefix is 15 characters long: "gamepad_button_left_trigger_2" becomes
        // "LEFT_TRIGGER_2", the form the source table is searched for.
        if (starts(s, "GAMEPAD_BUTTON_")) s = s.substr(15);
        const auto& src = gamepad_sources();
        if (std::find(src.begin(), src.end(), s) != src.end())
          list.push_back(s);
        else
          errors.push_back("buttons." + name + ": " + vove::repr(item) + " is not a raylib gamepad button (see padmap.py table)");
      }
      entry(r.buttons, name) = list;
    }
  }
  // Keyboard.
  r.keyboard = keyboard_default();
  vove::Val keyboard = setting("keyboard");
  if (keyboard.is_none()) keyboard = vove::Val::dict();
  if (!keyboard.is_dict()) {
    errors.push_back("keyboard must be an object of DS2 button or stick direction -> key names");
  } else {
    for (const auto& [k, v] : keyboard.d->items) {
      const std::string name = vove::upper(k);
      // Unlike buttons, the keyboard map also takes stick directions, which have no DS2 mask and
      // need their own lookup.
      bool is_dir = false;
      for (const StickDir& d : stick_dirs()) is_dir = is_dir || d.name == name;
      if (ds2_mask(name) < 0 && !is_dir) {
        errors.push_back("keyboard: " + vove::str_repr(k) + " is not a DS2 button or LSTICK_/RSTICK_ direction");
        continue;
      }
      std::vector<std::string> list;
      for (const vove::Val& item : as_list(v)) {
        std::string s = vove::upper(vove::pystr(item));
        if (starts(s, "KEY_")) s = s.substr(4);
        const auto& keys = raylib_keys();
        if (std::find(keys.begin(), keys.end(), s) != keys.end())
          list.push_back(s);
        else
          errors.push_back("keyboard." + name + ": " + vove::repr(item) + " is not a raylib key name");
      }
      entry(r.keyboard, name) = list;
    }
  }
  // Gamepad.
  vove::Val gamepad = setting("gamepad");
  // Null hands the choice to the preset, and the preset's value then passes through the same
  // checks as one from the file.
  if (gamepad.is_none()) gamepad = vove::Val(preset->gamepad);
  // An index sets the flag and leaves r.gamepad as it was, so readers must test gamepad_is_index
  // before the string.
  if (gamepad.is_int() && gamepad.s.empty() && gamepad.i >= 0 && gamepad.i <= 3) {
    r.gamepad_is_index = true;
    r.gamepad_index = gamepad.i;
  } else if (gamepad.is_str() && (gamepad.s == "first" || gamepad.s == "none")) {
    r.gamepad = gamepad.s;
  } else {
    errors.push_back("gamepad must be \"first\", \"none\" or a raylib pad index 0 to 3");
  }
  // Players.
  vove::Val players = setting("players");
  // Whole floats count as well: 2.0 gives 2, while 1.5 is refused and leaves r.players at its
  // initial value.
  if (players.is_int() && players.s.empty() && (players.i == 1 || players.i == 2))
    r.players = players.i;
  else if (players.is_float() && (players.f == 1.0 || players.f == 2.0))
    r.players = std::int64_t(players.f);
  else
    errors.push_back("players must be 1 or 2");
  // Dead zones.
  vove::Val dz = setting("deadzone");
  // A single number serves both sticks. In an object a missing side gets 0.15, so {"left": 0.2}
  // gives 0.2 and 0.15.
  vove::Val left = dz, right = dz;
  if (dz.is_dict()) {
    left = dz.d->at("left", vove::Val(0.15));
    right = dz.d->at("right", vove::Val(0.15));
  }
  auto zone = [&](const vove::Val& v, const char* side, double& out) {
    bool ok = false;
    // Ints held as text are turned away before to_f(), so a huge one gets the range message and
    // not an OverflowError.
    if (is_num(v) && !(v.is_int() && !v.s.empty())) {
      double d = to_f(v);
      if (d >= 0 && d <= 0.9) {
        out = d;
        ok = true;
      }
    }
    if (!ok) {
      errors.push_back(std::string("deadzone (") + side + ") must be a number from 0 to 0.9");
      out = 0.15;
    }
  };
  zone(left, "left", r.deadzone_left);
  zone(right, "right", r.deadzone_right);
  // Inversion.
  vove::Val inv = setting("invert_y");
  // The setting is reduced to one word before the two flags are derived. True means the right
  // stick only, and "none" sets neither flag, just like false.
  std::string mode = "false";
  if (inv.is_str() && (vove::lower(inv.s) == "left" || vove::lower(inv.s) == "right" || vove::lower(inv.s) == "both" ||
                       vove::lower(inv.s) == "none")) {
    mode = vove::lower(inv.s);
  } else if (inv.is_bool()) {
    mode = inv.b ? "true" : "false";
  } else {
    errors.push_back("invert_y must be false, true (the right stick), \"left\", \"right\" or \"both\"");
  }
  r.invert_left = mode == "left" || mode == "both";
  r.invert_right = mode == "true" || mode == "right" || mode == "both";
  for (const char* sw : {"stick_swap", "keyboard_always", "touch_on_desktop"})
    if (!setting(sw).is_bool()) errors.push_back(std::string(sw) + " must be true or false");
  // Trigger threshold.
  vove::Val tt = setting("trigger_threshold");
  if (!tt.is_none()) {
    bool ok = false;
    if (is_num(tt) && !(tt.is_int() && !tt.s.empty())) {
      double d = to_f(tt);
      // Zero is refused here, unlike for the dead zones; null is the way to have no threshold.
      if (d > 0 && d <= 1) {
        r.has_trigger_threshold = true;
        r.trigger_threshold = d;
        ok = true;
      }
    }
    if (!ok) errors.push_back("trigger_threshold must be null or a number above 0 and at most 1");
  }
  // Must come after the file's buttons are merged, so that bindings from the preset and from the
  // file are both switched. Only the trigger on the matching side changes: LEFT_TRIGGER_2 under L2
  // becomes LEFT_TRIGGER_AXIS, while RIGHT_TRIGGER_2 under L2 stays.
  if (r.has_trigger_threshold) {
    for (std::string& s : entry(r.buttons, "L2"))
      if (s == "LEFT_TRIGGER_2") s = "LEFT_TRIGGER_AXIS";
    for (std::string& s : entry(r.buttons, "R2"))
      if (s == "RIGHT_TRIGGER_2") s = "RIGHT_TRIGGER_AXIS";
  }
  touch_zones(setting("touch"), r, errors);
  // The set drops repeats and sorts the names. "key_a" is stored as "A", the form the keyboard map
  // holds.
  std::set<std::string> allow;
  for (const vove::Val& item : as_list(setting("allow_duplicates"))) {
    std::string s = vove::upper(vove::pystr(item));
    if (starts(s, "KEY_")) s = s.substr(4);
    allow.insert(s);
  }
  r.allow_duplicates.assign(allow.begin(), allow.end());
  // Values that are not booleans were reported above; here they fall back to the same values
  // defaults() gives.
  const vove::Val ss = setting("stick_swap"), ka = setting("keyboard_always"), td = setting("touch_on_desktop");
  r.stick_swap = ss.is_bool() ? ss.b : false;
  r.keyboard_always = ka.is_bool() ? ka.b : true;
  r.touch_on_desktop = td.is_bool() ? td.b : false;
  return r;
}

void validate(const Resolved& r, std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  const bool pads = r.gamepad_is_index || r.gamepad != "none";
  auto allowed = [&](const std::string& n) {
    return std::find(r.allow_duplicates.begin(), r.allow_duplicates.end(), n) != r.allow_duplicates.end();
  };
  // Groups the map by source name and reports each name with more than one owner that is not in
  // allow_duplicates. If L2 and R2 both list MIDDLE, the message says "gamepad MIDDLE is bound to
  // L2 and R2". A name listed twice under one button counts as two owners.
  auto clashes = [&](const NMap& map, const std::vector<std::string>& order, const char* what) {
    // name -> owners in walk order
    std::vector<std::pair<std::string, std::vector<std::string>>> uses;
    for (const std::string& owner : order)
      for (const std::string& n : nref(map, owner)) {
        auto it = std::find_if(uses.begin(), uses.end(), [&](const auto& u) { return u.first == n; });
        if (it == uses.end()) uses.push_back({n, {owner}});
        else it->second.push_back(owner);
      }
    // Messages come out sorted by source name, while the owners inside each keep the walk order.
    std::sort(uses.begin(), uses.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, owners] : uses)
      if (owners.size() > 1 && !allowed(n))
        errors.push_back(std::string(what) + " " + n + " is bound to " + vove::join(owners, " and ") +
                         " (add it to allow_duplicates if you mean it)");
  };
  if (pads) {
    for (const std::string& b : ds2_order())
      if (nref(r.buttons, b).empty()) errors.push_back(b + " is not bound to any gamepad button");
    clashes(r.buttons, ds2_order(), "gamepad");
    for (const std::string& b : ds2_order()) {
      const auto& l = nref(r.buttons, b);
      if (std::find(l.begin(), l.end(), "MIDDLE") != l.end())
        warnings.push_back(b + " uses the guide button (MIDDLE): Steam, Windows and macOS often take that press for themselves");
    }
  }
  // A button without a key is only a warning while gamepads can press it, and an error once the
  // keyboard is the sole input checked here.
  for (const std::string& b : ds2_order())
    if (nref(r.keyboard, b).empty()) (pads ? warnings : errors).push_back(b + " has no keyboard key");
  // The order comes from the map itself, because it can hold stick directions, and a key shared
  // between a direction and a button must be found too.
  std::vector<std::string> korder;
  for (const auto& e : r.keyboard) korder.push_back(e.first);
  clashes(r.keyboard, korder, "key");
  auto bound = [&](const char* key) {
    for (const auto& e : r.keyboard)
      if (std::find(e.second.begin(), e.second.end(), key) != e.second.end()) return true;
    return false;
  };
  if (bound("ESCAPE"))
    warnings.push_back("ESCAPE is bound, but raylib closes the window on Escape (the runtime never calls SetExitKey), so "
                       "that press also quits the game");
  if (bound("F1"))
    warnings.push_back("F1 is bound, but desktop builds with the debug UI toggle the debug panel on F1 (ps2_debug_panel.cpp)");
  if (!r.keyboard_always && !pads) warnings.push_back("keyboard_always is false but gamepads are ignored: the keyboard is used anyway");
  if (r.players == 2 && !pads) errors.push_back("players 2 needs gamepads (gamepad is \"none\")");
  // Refused zones never reach the record, so this also appears when the file lists zones but none
  // of them passed.
  if (r.touch_on_desktop && r.touch_buttons.empty() && r.touch_sticks.empty())
    warnings.push_back("touch_on_desktop is true but there are no touch zones");
}

}  // namespace vevazizov::padmap
