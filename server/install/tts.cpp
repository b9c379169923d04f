// "/api/dev/tts/": the natural voice. piper, installed by the tool installer
// or found on the command path, turns a short text into a WAV file with one
// of the installed voice models.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/capture.h"
#include "server/install/install.h"

namespace {

// Serves two actions, a report of what can speak and the speaking itself. Both look up the engine
// and the voice models afresh on each request, so a newly installed voice shows up without a
// restart. Speaking first settles engine, text, voice and rate, and answers with an error as soon
// as one of the first three cannot be had. Only then does piper run: it gets the text on its input
// and writes a file, which is read back and deleted before the reply goes out.
struct PiperVoice {
  std::string lang, name, model;
};

bool regular(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<PiperVoice> piper_voices() {
  std::vector<PiperVoice> out;
  const std::string root = tools_root();
  for (const std::string& dir : tools_glob_dirs(root, "*/voices")) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // At least one character must stand before the ".onnx" ending; the size test also keeps the
      // subtraction from wrapping on short names.
      if (n.size() < 6 || n.compare(n.size() - 5, 5, ".onnx") != 0) continue;
      const std::string model = dir + "/" + n;
      // A model counts only together with its ".onnx.json" file beside it.
      if (!regular(model) || !regular(model + ".json")) continue;
      // "en_US-amy-medium.onnx" gives the language "en_US" and the name "en_US-amy-medium".
      out.push_back({n.substr(0, n.find('-')), n.substr(0, n.size() - 5), model});
    }
    ::closedir(d);
  }
  // readdir gives no fixed order; sorting keeps the list stable and decides which voice a language
  // falls back to.
  std::sort(out.begin(), out.end(), [](const PiperVoice& a, const PiperVoice& b) { return a.name < b.name; });
  return out;
}

std::string piper_engine() {
  std::vector<std::string> dirs;
  bool listed = false;
  {
    // The lock covers only the manifest read. The directories are copied out, so the file checks
    // below run without holding it.
    std::lock_guard<std::mutex> lock(g_tools_mu);
    const Json m = tools_manifest_locked();
    if (const Json* p = m.get("piper"); p && p->is_object()) {
      listed = true;
      dirs = json_strings(p->get("bindirs"));
    }
  }
  if (listed)
    for (const std::string& d : dirs)
      for (const char* n : {"piper", "piper.exe"})
        if (regular(d + "/" + n)) return d + "/" + n;
  // Reached when the manifest has no piper entry, and also when its directories hold no such file.
  return tools_which("piper");
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

void dev_tts(int fd, const std::string& op, const Json& body) {
  if (op == "status") {
    const std::string engine = piper_engine();
    const auto voices = piper_voices();
    JsonArray list;
    for (const auto& v : voices) list.push_back(Json(JsonObject{{"lang", v.lang}, {"name", v.name}}));
    // An engine without a voice is reported as installed but not available.
    send_json(fd, 200,
              Json(JsonObject{{"available", !engine.empty() && !voices.empty()},
                              {"installed", !engine.empty()},
                              {"voices", Json(std::move(list))}}));
    return;
  }
  if (op != "speak") return send_error(fd, 404, "Unknown voice action.");
  const std::string engine = piper_engine();
  if (engine.empty()) return send_error(fd, 404, "The natural voice is not installed (Settings > Voice).");
  std::string text = trim(get_string(body, "text"));
  if (text.empty()) return send_error(fd, 400, "Nothing to say.");
  cut_utf8(text, 3000);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  // "en-GB" becomes "en". The default applies when the member is absent or not a string; an empty
  // string stays empty and matches no language.
  const std::string lang = lower(get_string(body, "lang", "en")).substr(0, 2);
  const auto voices = piper_voices();
  if (voices.empty()) return send_error(fd, 404, "No natural voice for this language.");
  const PiperVoice* chosen = nullptr;
  const std::string want = get_string(body, "voice");
  // An unknown voice name is not an error: chosen stays null and the language decides.
  if (!want.empty())
    for (const auto& v : voices)
      if (v.name == want) chosen = &v;
  if (!chosen && lang.size() == 2)
    for (const auto& v : voices)
      if (v.lang.size() >= 2 && lower(v.lang.substr(0, 2)) == lang) {
        chosen = &v;
        break;
      }
  if (!chosen) return send_error(fd, 404, "No natural voice for this language.");
  double rate = 1.0;
  // The self-comparison is false for NaN, which then leaves the rate at 1.0.
  if (const Json* r = body.get("rate"); r && r->is_number() && r->as_number() == r->as_number())
    rate = std::min(2.0, std::max(0.5, r->as_number()));
  char scale[32];
  // The scale stretches duration, so it is the inverse of the rate: 2.0 gives "0.500" and 0.5
  // gives "2.000".
  std::snprintf(scale, sizeof scale, "%.3f", 1.0 / rate);
  // Absolute: piper runs in its own folder, where a relative data directory
  // would name another place.
  const std::string root = tools_root();
  const std::string folder = root.substr(0, root.size() - 6) + "/.zolva_tts";
  ::mkdir(folder.c_str(), 0700);
  // A random name keeps simultaneous requests from writing to the same file.
  const std::string out = folder + "/" + random_hex(8) + ".wav";
  const std::string input = text + "\n";
  const std::string engine_dir = engine.substr(0, engine.rfind('/'));
  Captured c = run_capture({engine, "-m", chosen->model, "-f", out, "--length_scale", scale}, engine_dir, {}, 90,
                           200000, &input);
  const std::string audio = read_small(out, 200u << 20).value_or("");
  ::unlink(out.c_str());
  // Exit code zero is not enough: an output file that could not be read counts as empty and ends
  // in the error below.
  if (c.code == 0 && audio.size() > 99) {
    send_response(fd, 200, "audio/wav", audio, false);
    return;
  }
  std::string detail = (c.err.empty() ? c.out : c.err).substr(0, 300);
  send_error(fd, 500, "The natural voice failed: " + trim(detail));
}
