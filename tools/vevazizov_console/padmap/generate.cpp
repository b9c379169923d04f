// The drop-in ps2_pad.cpp: banner, settings and binding tables from the
// resolved mapping, then the fixed live-input pipeline, the optional input
// replay and recording block, and PSPadBackend::readState.
#include <algorithm>

#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/padmap/padmap.h"

namespace vevazizov::padmap {

using console_common::cfmt;

std::string cfloat(double v) {
  std::string s = vove::float_repr(v);
  if (s.find_first_of("eE") != std::string::npos) s = cfmt("%.9f", v);
  return s + "f";
}

namespace {

using Lines = std::vector<std::string>;

void sentinel(Lines& lines, const std::vector<std::string>& rows, const std::string& placeholder) {
  if (rows.empty()) {
    lines.push_back("        " + placeholder + ", // none");
    return;
  }
  for (const std::string& r : rows) lines.push_back("        " + r + ",");
}

void add_text(Lines& lines, const char* text) {
  for (const std::string& l : vove::split(text, "\n", -1)) lines.push_back(l);
}

void add_struct(Lines& lines, const char* name, std::initializer_list<const char*> fields) {
  lines.push_back(std::string("    struct ") + name);
  lines.push_back("    {");
  for (const char* f : fields) lines.push_back(std::string("        ") + f);
  lines.push_back("    };");
}

// A label is written into comment lines of a C++ file the user compiles: a
// control character (a newline in a file name) must not open a line of code.
std::string safe_label(const std::string& label) {
  std::string out = label;
  for (char& c : out)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Records, trigger-range state and the live-input functions up to toReport.
constexpr const char* kLiveHead = R"cpp(    struct PadFrame
    {
        uint16_t buttons = 0xFFFFu; // active-low, like the report
        float lx = 0.0f;
        float ly = 0.0f;
        float rx = 0.0f;
        float ry = 0.0f;
    };

    struct Report
    {
        uint16_t buttons = 0xFFFFu; // active-low
        uint8_t lx = kPadStickCenter;
        uint8_t ly = kPadStickCenter;
        uint8_t rx = kPadStickCenter;
        uint8_t ry = kPadStickCenter;
    };

    std::atomic<bool> g_triggerSignedRange[4][2]{}; // [pad][left, right trigger]

    float clampUnit(float v)
    {
        if (v < -1.0f)
        {
            return -1.0f;
        }
        if (v > 1.0f)
        {
            return 1.0f;
        }
        return v;
    }

    uint8_t axisToByte(float v)
    {
        v = clampUnit(v);
        return static_cast<uint8_t>(std::lround((v + 1.0f) * 127.5f));
    }

    void applyRadialDeadzone(float &x, float &y, float deadzone)
    {
        const float magnitude = std::sqrt(x * x + y * y);
        if (magnitude <= deadzone || magnitude <= 0.0f)
        {
            x = 0.0f;
            y = 0.0f;
            return;
        }
        const float clamped = magnitude > 1.0f ? 1.0f : magnitude;
        const float scale = (clamped - deadzone) / (1.0f - deadzone) / magnitude;
        x = clampUnit(x * scale);
        y = clampUnit(y * scale);
    }

    int resolveGamepad(int player)
    {
        if (kGamepadIndex == -2)
        {
            return -1;
        }
        if (kGamepadIndex >= 0)
        {
            const int pad = kGamepadIndex + player;
            return IsGamepadAvailable(pad) ? pad : -1;
        }
        int seen = 0;
        for (int pad = 0; pad < 4; ++pad)
        {
            if (!IsGamepadAvailable(pad))
            {
                continue;
            }
            if (seen == player)
            {
                return pad;
            }
            ++seen;
        }
        return -1;
    }

    // Trigger axes rest at -1 on some backends and at 0 on others (some report 0 until
    // first touched): once a value below zero is seen on a trigger, treat its range as
    // -1..1 and rescale it to 0..1. Tracked per trigger so one never affects the other.
    float triggerAmount(int pad, int axis)
    {
        float v = GetGamepadAxisMovement(pad, axis);
        std::atomic<bool> &signedRange = g_triggerSignedRange[pad & 3][axis == GAMEPAD_AXIS_RIGHT_TRIGGER ? 1 : 0];
        if (v < -0.01f)
        {
            signedRange.store(true, std::memory_order_relaxed);
        }
        if (signedRange.load(std::memory_order_relaxed))
        {
            v = (v + 1.0f) * 0.5f;
        }
        return v;
    }
)cpp";

constexpr const char* kTouch = R"cpp(#if defined(__ANDROID__) || defined(PS2X_PAD_TOUCH)
    void readTouch(PadFrame &frame)
    {
        const int count = GetTouchPointCount();
        const float width = static_cast<float>(GetScreenWidth());
        const float height = static_cast<float>(GetScreenHeight());
        if (count <= 0 || width <= 0.0f || height <= 0.0f)
        {
            return;
        }
        const float side = width < height ? width : height;
        for (int i = 0; i < count; ++i)
        {
            const Vector2 point = GetTouchPosition(i);
            for (const TouchButton &zone : kTouchButtons)
            {
                if (zone.mask == 0)
                {
                    continue;
                }
                const float dx = (point.x - zone.x * width) / side;
                const float dy = (point.y - zone.y * height) / side;
                if (dx * dx + dy * dy <= zone.r * zone.r)
                {
                    frame.buttons &= static_cast<uint16_t>(~zone.mask);
                }
            }
            for (const TouchStick &zone : kTouchSticks)
            {
                if (zone.stick < 0)
                {
                    continue;
                }
                const float dx = (point.x - zone.x * width) / side / zone.r;
                const float dy = (point.y - zone.y * height) / side / zone.r;
                if (dx * dx + dy * dy > 2.25f) // grab radius: 1.5 x r
                {
                    continue;
                }
                if (zone.stick == 0)
                {
                    frame.lx = clampUnit(dx);
                    frame.ly = clampUnit(dy);
                }
                else
                {
                    frame.rx = clampUnit(dx);
                    frame.ry = clampUnit(dy);
                }
            }
        }
    }
#endif
)cpp";

constexpr const char* kReadLiveHead = R"cpp(    void readLive(int player, PadFrame &frame)
    {
        bool usedGamepad = false;
        const int pad = resolveGamepad(player);
        if (pad >= 0)
        {
            usedGamepad = true;
            for (const ButtonBinding &binding : kGamepadButtons)
            {
                if (binding.mask != 0 && IsGamepadButtonDown(pad, binding.button))
                {
                    frame.buttons &= static_cast<uint16_t>(~binding.mask);
                }
            }
            for (const AxisBinding &binding : kTriggerAxes)
            {
                if (binding.mask != 0 && triggerAmount(pad, binding.axis) >= kTriggerThreshold)
                {
                    frame.buttons &= static_cast<uint16_t>(~binding.mask);
                }
            }
            float lx = GetGamepadAxisMovement(pad, GAMEPAD_AXIS_LEFT_X);
            float ly = GetGamepadAxisMovement(pad, GAMEPAD_AXIS_LEFT_Y);
            float rx = GetGamepadAxisMovement(pad, GAMEPAD_AXIS_RIGHT_X);
            float ry = GetGamepadAxisMovement(pad, GAMEPAD_AXIS_RIGHT_Y);
            if (kStickSwap)
            {
                const float tx = lx;
                const float ty = ly;
                lx = rx;
                ly = ry;
                rx = tx;
                ry = ty;
            }
            frame.lx = lx;
            frame.ly = ly;
            frame.rx = rx;
            frame.ry = ry;
        }
        if (player == 0 && (kKeyboardAlways || !usedGamepad))
        {
            for (const KeyBinding &binding : kKeyButtons)
            {
                if (binding.key >= 0 && IsKeyDown(binding.key))
                {
                    frame.buttons &= static_cast<uint16_t>(~binding.mask);
                }
            }
            float keyAxes[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
            for (const StickKey &binding : kStickKeys)
            {
                if (binding.key >= 0 && IsKeyDown(binding.key))
                {
                    keyAxes[binding.stick][binding.axis] += binding.value;
                }
            }
            if (keyAxes[0][0] != 0.0f || keyAxes[0][1] != 0.0f)
            {
                frame.lx = clampUnit(keyAxes[0][0]);
                frame.ly = clampUnit(keyAxes[0][1]);
            }
            if (keyAxes[1][0] != 0.0f || keyAxes[1][1] != 0.0f)
            {
                frame.rx = clampUnit(keyAxes[1][0]);
                frame.ry = clampUnit(keyAxes[1][1]);
            }
        })cpp";

constexpr const char* kTouchCall = R"cpp(#if defined(__ANDROID__) || defined(PS2X_PAD_TOUCH)
        if (player == 0)
        {
            readTouch(frame);
        }
#endif)cpp";

constexpr const char* kReadLiveTail = R"cpp(        if (kInvertLeftY)
        {
            frame.ly = -frame.ly;
        }
        if (kInvertRightY)
        {
            frame.ry = -frame.ry;
        }
        applyRadialDeadzone(frame.lx, frame.ly, kDeadzoneLeft);
        applyRadialDeadzone(frame.rx, frame.ry, kDeadzoneRight);
    }

    Report toReport(const PadFrame &frame)
    {
        Report report;
        report.buttons = frame.buttons;
        report.lx = axisToByte(frame.lx);
        report.ly = axisToByte(frame.ly);
        report.rx = axisToByte(frame.rx);
        report.ry = axisToByte(frame.ry);
        return report;
    })cpp";

}  // namespace

// The replay and recording block, inside the anonymous namespace.
constexpr const char* REPLAY_CPP = R"cpp(
    // ---- input replay (PS2X_INPUT_SCRIPT) and recording (PS2X_INPUT_RECORD) ----
    struct ScriptLine
    {
        uint32_t frame = 0;
        uint16_t pressed = 0; // active-high here, flipped when written to the report
        uint8_t lx = kPadStickCenter;
        uint8_t ly = kPadStickCenter;
        uint8_t rx = kPadStickCenter;
        uint8_t ry = kPadStickCenter;
    };

    struct NamedMask
    {
        const char *name;
        uint16_t mask;
    };

    constexpr NamedMask kScriptButtons[] = {
        {"UP", PAD_UP},
        {"DOWN", PAD_DOWN},
        {"LEFT", PAD_LEFT},
        {"RIGHT", PAD_RIGHT},
        {"CROSS", PAD_CROSS},
        {"CIRCLE", PAD_CIRCLE},
        {"SQUARE", PAD_SQUARE},
        {"TRIANGLE", PAD_TRIANGLE},
        {"L1", PAD_L1},
        {"R1", PAD_R1},
        {"L2", PAD_L2},
        {"R2", PAD_R2},
        {"L3", PAD_L3},
        {"R3", PAD_R3},
        {"START", PAD_START},
        {"SELECT", PAD_SELECT},
    };

    struct ReplayState
    {
        std::mutex lock;
        bool initialized = false;
        bool active = false;
        bool announcedEnd = false;
        std::vector<ScriptLine> lines;
        size_t next = 0;
        uint32_t frame = 0;
        Report current{};
        std::FILE *record = nullptr;
        bool haveLast = false;
        Report last{};
    };

    ReplayState &replayState()
    {
        static ReplayState state;
        return state;
    }

    std::vector<std::string> splitWords(const std::string &line)
    {
        std::vector<std::string> words;
        std::string word;
        for (const char c : line)
        {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            {
                if (!word.empty())
                {
                    words.push_back(word);
                    word.clear();
                }
            }
            else
            {
                word += c;
            }
        }
        if (!word.empty())
        {
            words.push_back(word);
        }
        return words;
    }

    bool parseNumber(const std::string &text, unsigned long max, unsigned long &out)
    {
        if (text.empty())
        {
            return false;
        }
        int base = 10;
        const char *start = text.c_str();
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        {
            base = 16;
            start += 2;
        }
        char *end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(start, &end, base);
        if (errno == ERANGE || end == start || *end != '\0' || value > max)
        {
            return false;
        }
        out = value;
        return true;
    }

    bool parseButtons(const std::string &token, uint16_t &pressed)
    {
        pressed = 0;
        if (token == "-" || token == "none" || token == "NONE")
        {
            return true;
        }
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        {
            unsigned long value = 0;
            if (!parseNumber(token, 0xFFFFul, value))
            {
                return false;
            }
            pressed = static_cast<uint16_t>(value);
            return true;
        }
        size_t start = 0;
        while (true)
        {
            const size_t plus = token.find('+', start);
            std::string piece = token.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            for (char &c : piece)
            {
                if (c >= 'a' && c <= 'z')
                {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
            bool found = false;
            for (const NamedMask &named : kScriptButtons)
            {
                if (piece == named.name)
                {
                    pressed = static_cast<uint16_t>(pressed | named.mask);
                    found = true;
                    break;
                }
            }
            if (!found)
            {
                return false;
            }
            if (plus == std::string::npos)
            {
                return true;
            }
            start = plus + 1;
        }
    }

    bool loadScript(const char *path, std::vector<ScriptLine> &out)
    {
        std::FILE *file = std::fopen(path, "r");
        if (file == nullptr)
        {
            std::fprintf(stderr, "[pad-replay] cannot open %s\n", path);
            return false;
        }
        char buffer[512];
        unsigned lineNumber = 0;
        bool bad = false;
        while (std::fgets(buffer, sizeof(buffer), file) != nullptr)
        {
            ++lineNumber;
            std::string line(buffer);
            const size_t hash = line.find('#');
            if (hash != std::string::npos)
            {
                line.resize(hash);
            }
            const std::vector<std::string> words = splitWords(line);
            if (words.empty())
            {
                continue;
            }
            ScriptLine entry;
            unsigned long value = 0;
            bool good = (words.size() == 2 || words.size() == 6) && parseNumber(words[0], 4294967295ul, value);
            if (good)
            {
                entry.frame = static_cast<uint32_t>(value);
                good = parseButtons(words[1], entry.pressed);
            }
            if (good && words.size() == 6)
            {
                uint8_t *sticks[4] = {&entry.lx, &entry.ly, &entry.rx, &entry.ry};
                for (int i = 0; i < 4 && good; ++i)
                {
                    good = parseNumber(words[2 + i], 255ul, value);
                    if (good)
                    {
                        *sticks[i] = static_cast<uint8_t>(value);
                    }
                }
            }
            if (good && !out.empty() && entry.frame < out.back().frame)
            {
                good = false;
            }
            if (!good)
            {
                std::fprintf(stderr, "[pad-replay] %s line %u is not 'frame buttons [lx ly rx ry]' in frame order; replay disabled\n", path, lineNumber);
                bad = true;
                break;
            }
            out.push_back(entry);
        }
        std::fclose(file);
        if (bad)
        {
            out.clear();
            return false;
        }
        return true;
    }

    void initReplayLocked(ReplayState &state)
    {
        if (state.initialized)
        {
            return;
        }
        state.initialized = true;
        const char *script = std::getenv("PS2X_INPUT_SCRIPT");
        if (script != nullptr && script[0] != '\0')
        {
            if (loadScript(script, state.lines))
            {
                state.active = true;
                std::fprintf(stderr, "[pad-replay] loaded %u lines from %s\n", static_cast<unsigned>(state.lines.size()), script);
            }
            return;
        }
        const char *record = std::getenv("PS2X_INPUT_RECORD");
        if (record != nullptr && record[0] != '\0')
        {
            state.record = std::fopen(record, "w");
            if (state.record != nullptr)
            {
                std::fprintf(state.record, "# recorded by ps2_pad.cpp: frame buttons lx ly rx ry (one line per change)\n");
                std::fflush(state.record);
                std::fprintf(stderr, "[pad-record] writing %s\n", record);
            }
            else
            {
                std::fprintf(stderr, "[pad-record] cannot open %s\n", record);
            }
        }
    }

    // Port 0 only. Returns true and fills the report while a script is playing.
    bool replayReport(Report &out)
    {
        ReplayState &state = replayState();
        std::lock_guard<std::mutex> guard(state.lock);
        initReplayLocked(state);
        if (!state.active)
        {
            return false;
        }
        while (state.next < state.lines.size() && state.lines[state.next].frame <= state.frame)
        {
            const ScriptLine &line = state.lines[state.next];
            state.current.buttons = static_cast<uint16_t>(~line.pressed);
            state.current.lx = line.lx;
            state.current.ly = line.ly;
            state.current.rx = line.rx;
            state.current.ry = line.ry;
            ++state.next;
        }
        if (state.next >= state.lines.size() && !state.announcedEnd)
        {
            state.announcedEnd = true;
            std::fprintf(stderr, "[pad-replay] script finished at frame %u\n", static_cast<unsigned>(state.frame));
        }
        out = state.current;
        ++state.frame;
        return true;
    }

    void recordReport(const Report &report)
    {
        ReplayState &state = replayState();
        std::lock_guard<std::mutex> guard(state.lock);
        const uint32_t frame = state.frame++;
        if (state.record == nullptr)
        {
            return;
        }
        if (state.haveLast && state.last.buttons == report.buttons && state.last.lx == report.lx &&
            state.last.ly == report.ly && state.last.rx == report.rx && state.last.ry == report.ry)
        {
            return;
        }
        state.haveLast = true;
        state.last = report;
        const uint16_t pressed = static_cast<uint16_t>(~report.buttons);
        std::string buttons;
        for (const NamedMask &named : kScriptButtons)
        {
            if ((pressed & named.mask) != 0)
            {
                if (!buttons.empty())
                {
                    buttons += '+';
                }
                buttons += named.name;
            }
        }
        if (buttons.empty())
        {
            buttons = "-";
        }
        std::fprintf(state.record, "%u %s %u %u %u %u\n", static_cast<unsigned>(frame), buttons.c_str(),
                     static_cast<unsigned>(report.lx), static_cast<unsigned>(report.ly),
                     static_cast<unsigned>(report.rx), static_cast<unsigned>(report.ry));
        std::fflush(state.record);
    }
)cpp";

std::string generate_cpp(const Resolved& map, bool replay, const std::string& source_label) {
  const std::string source = safe_label(source_label);
  const std::int64_t gamepad_index = map.gamepad_is_index ? map.gamepad_index : map.gamepad == "none" ? -2 : -1;
  const bool touch = !map.touch_buttons.empty() || !map.touch_sticks.empty();
  std::vector<std::string> pad_rows, axis_rows, key_rows, stick_rows, touch_button_rows, touch_stick_rows;
  for (const std::string& b : ds2_order()) {
    for (const std::string& s : nref(map.buttons, b)) {
      bool axis = false;
      for (const auto& [name, constant] : trigger_axes())
        if (name == s) {
          axis_rows.push_back("{PAD_" + b + ", " + constant + "}");
          axis = true;
        }
      if (!axis) pad_rows.push_back("{PAD_" + b + ", GAMEPAD_BUTTON_" + s + "}");
    }
    for (const std::string& k : nref(map.keyboard, b)) key_rows.push_back("{PAD_" + b + ", KEY_" + k + "}");
  }
  std::vector<StickDir> dirs = stick_dirs();
  std::sort(dirs.begin(), dirs.end(), [](const StickDir& a, const StickDir& b) { return a.name < b.name; });
  for (const StickDir& d : dirs)
    for (const std::string& k : nref(map.keyboard, d.name))
      stick_rows.push_back("{" + std::to_string(d.stick) + ", " + std::to_string(d.axis) + ", " + cfloat(d.value) + ", KEY_" +
                           k + "} /* " + d.name + " */");
  for (const Zone& z : map.touch_buttons)
    touch_button_rows.push_back("{PAD_" + z.target + ", " + cfloat(z.x) + ", " + cfloat(z.y) + ", " + cfloat(z.r) + "}");
  for (const Zone& z : map.touch_sticks)
    touch_stick_rows.push_back(std::string("{") + (z.target == "left" ? "0" : "1") + ", " + cfloat(z.x) + ", " + cfloat(z.y) +
                               ", " + cfloat(z.r) + "}");
  Lines l;
  l.push_back(std::string("// ps2_pad.cpp: ") + MARKER + " from " + source + ".");
  l.push_back("// Layout preset: " + map.layout + ". Edit controls.json and run padmap.py gen again; do not edit this file.");
  add_text(l, "//\n"
              "// Drop-in replacement for ps2xRuntime/src/lib/ps2_pad.cpp in PS2Recomp. Same class, same\n"
              "// readState signature, same 32-byte DualShock 2 report: data[1] = 0x73 (analog), buttons\n"
              "// ACTIVE-LOW in data[2] (low byte) and data[3] (high byte), sticks in data[4..7] as\n"
              "// RX, RY, LX, LY with 0x80 at centre. raylib calls only. Back up the stock file first\n"
              "// (padmap.py install does that). Changing this .cpp is an incremental rebuild, no headers.");
  if (replay)
    add_text(l, "//\n"
                "// Input replay: set PS2X_INPUT_SCRIPT to a file of 'frame buttons [lx ly rx ry]' lines and\n"
                "// port 0 plays it back instead of live input (frame = number of port-0 readState calls).\n"
                "// Input recording: set PS2X_INPUT_RECORD to a path and live port-0 input is written there\n"
                "// in the same format, one line per change.\n"
                "#if defined(_MSC_VER) && !defined(_CRT_SECURE_NO_WARNINGS)\n"
                "#define _CRT_SECURE_NO_WARNINGS\n"
                "#endif");
  if (touch && map.touch_on_desktop) add_text(l, "#ifndef PS2X_PAD_TOUCH\n#define PS2X_PAD_TOUCH 1\n#endif");
  add_text(l, "#include \"runtime/ps2_pad.h\"\n#include \"ps2_host_backend.h\"\n#include <cstring>\n#include <atomic>\n#include <cmath>");
  if (replay) add_text(l, "#include <cerrno>\n#include <cstdio>\n#include <cstdlib>\n#include <mutex>\n#include <string>\n#include <vector>");
  add_text(l, "\nnamespace\n{");
  add_text(l, "    constexpr uint8_t kPadAnalogMarker = 0x73;\n    constexpr uint8_t kPadStickCenter = 0x80;\n");
  for (const char* b : {"LEFT", "DOWN", "RIGHT", "UP", "START", "R3", "L3", "SELECT", "SQUARE", "CROSS", "CIRCLE", "TRIANGLE",
                        "R1", "L1", "R2", "L2"})
    l.push_back(std::string("    constexpr uint16_t PAD_") + b + " = " + cfmt("0x%04Xu", ds2_mask(b)) + ";");
  l.push_back("");
  l.push_back("    // ---- settings from " + source + " ----");
  l.push_back("    constexpr int kGamepadIndex = " + std::to_string(gamepad_index) +
              "; // -1 = first connected pads in order, -2 = gamepads ignored");
  l.push_back("    constexpr int kPlayers = " + std::to_string(map.players) + "; // port 1 gets the second pad when 2");
  l.push_back(std::string("    constexpr bool kKeyboardAlways = ") + (map.keyboard_always ? "true" : "false") +
              "; // keyboard also works while a pad is connected");
  l.push_back("    constexpr float kDeadzoneLeft = " + cfloat(map.deadzone_left) + "; // radial");
  l.push_back("    constexpr float kDeadzoneRight = " + cfloat(map.deadzone_right) + ";");
  l.push_back(std::string("    constexpr bool kInvertLeftY = ") + (map.invert_left ? "true" : "false") + ";");
  l.push_back(std::string("    constexpr bool kInvertRightY = ") + (map.invert_right ? "true" : "false") + ";");
  l.push_back(std::string("    constexpr bool kStickSwap = ") + (map.stick_swap ? "true" : "false") + ";");
  l.push_back("    constexpr float kTriggerThreshold = " + (map.has_trigger_threshold ? cfloat(map.trigger_threshold) : "0.5f") +
              "; // analog L2/R2 bindings only");
  l.push_back("");
  add_struct(l, "ButtonBinding", {"uint16_t mask;", "int button;"});
  add_struct(l, "AxisBinding", {"uint16_t mask;", "int axis;"});
  add_struct(l, "KeyBinding", {"uint16_t mask;", "int key;"});
  add_struct(l, "StickKey", {"int stick; // 0 = left, 1 = right", "int axis;  // 0 = x, 1 = y", "float value;", "int key;"});
  l.push_back("");
  l.push_back("    // A row with mask 0 (or key -1) is a placeholder and is skipped.");
  l.push_back("    constexpr ButtonBinding kGamepadButtons[] = {");
  sentinel(l, pad_rows, "{0u, 0}");
  l.push_back("    };");
  l.push_back("    constexpr AxisBinding kTriggerAxes[] = {");
  sentinel(l, axis_rows, "{0u, 0}");
  l.push_back("    };");
  l.push_back("    constexpr KeyBinding kKeyButtons[] = {");
  sentinel(l, key_rows, "{0u, -1}");
  l.push_back("    };");
  l.push_back("    constexpr StickKey kStickKeys[] = {");
  sentinel(l, stick_rows, "{0, 0, 0.0f, -1}");
  l.push_back("    };");
  l.push_back("");
  if (touch) {
    l.push_back("#if defined(__ANDROID__) || defined(PS2X_PAD_TOUCH)");
    l.push_back("    // Touch zones: x, y are fractions of the screen; r is a fraction of its shorter side.");
    l.push_back("    // They are invisible: the runtime draws no overlay (ps2_android_runtime.cpp is a TODO).");
    add_struct(l, "TouchButton", {"uint16_t mask;", "float x, y, r;"});
    add_struct(l, "TouchStick", {"int stick;", "float x, y, r;"});
    l.push_back("    constexpr TouchButton kTouchButtons[] = {");
    sentinel(l, touch_button_rows, "{0u, 0.0f, 0.0f, 0.0f}");
    l.push_back("    };");
    l.push_back("    constexpr TouchStick kTouchSticks[] = {");
    sentinel(l, touch_stick_rows, "{-1, 0.0f, 0.0f, 0.0f}");
    l.push_back("    };");
    l.push_back("#endif");
    l.push_back("");
  }
  add_text(l, kLiveHead);  // ends with a blank line
  if (touch) add_text(l, kTouch);
  add_text(l, kReadLiveHead);
  if (touch) add_text(l, kTouchCall);
  add_text(l, kReadLiveTail);
  if (replay) add_text(l, REPLAY_CPP);
  add_text(l, "}\n");
  add_text(l, "bool PSPadBackend::readState(int port, int slot, uint8_t *data, size_t size)\n"
              "{\n"
              "    (void)slot;\n"
              "    if (data == nullptr || size < 32)\n"
              "    {\n"
              "        return false;\n"
              "    }\n"
              "    std::memset(data, 0, 32);\n"
              "    data[0] = 0x01;\n"
              "    data[1] = kPadAnalogMarker;\n"
              "    data[2] = 0xFF;\n"
              "    data[3] = 0xFF;\n"
              "    data[4] = kPadStickCenter;\n"
              "    data[5] = kPadStickCenter;\n"
              "    data[6] = kPadStickCenter;\n"
              "    data[7] = kPadStickCenter;\n"
              "    Report report; // released, sticks centred: what an unused port reports\n"
              "    if (port == 0)\n"
              "    {");
  if (replay)
    add_text(l, "        if (!replayReport(report))\n"
                "        {\n"
                "            PadFrame frame;\n"
                "            readLive(0, frame);\n"
                "            report = toReport(frame);\n"
                "            recordReport(report);\n"
                "        }");
  else
    add_text(l, "        PadFrame frame;\n"
                "        readLive(0, frame);\n"
                "        report = toReport(frame);");
  add_text(l, "    }\n"
              "    else if (port > 0 && port < kPlayers)\n"
              "    {\n"
              "        PadFrame frame;\n"
              "        readLive(port, frame);\n"
              "        report = toReport(frame);\n"
              "    }\n"
              "    data[2] = static_cast<uint8_t>(report.buttons & 0xFFu);\n"
              "    data[3] = static_cast<uint8_t>(report.buttons >> 8);\n"
              "    data[4] = report.rx;\n"
              "    data[5] = report.ry;\n"
              "    data[6] = report.lx;\n"
              "    data[7] = report.ly;\n"
              "    return true;\n"
              "}");
  std::string out;
  for (const std::string& s : l) out += s + "\n";
  return out;
}

}  // namespace vevazizov::padmap
