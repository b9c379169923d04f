// The timed transcript loader of the YouTube tools: SubRip and WebVTT cues, or
// the segments of Whisper's JSON, in file order and never repaired.
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::yt_deadair {

using vove::PyErr;
using vove::Val;

namespace {

// Turns a subtitle or Whisper file into cues with a start, an end and a text. The load function
// reads the file and picks a reader by the path's ending. The subtitle reader spots cue headers
// with this pattern and passes both stamps to parse_ts, while the Whisper reader takes its times
// straight from the JSON.
const char* const TIMING = "\\s*(\\d[\\d:.,]+)\\s*-->\\s*(\\d[\\d:.,]+)";

// A falsy text gives an empty string; a truthy one that is not a string raises.
std::string segment_text(const Val& seg) {
  const Val t = vove::get(seg, "text");
  if (!vove::truthy(t)) return "";
  if (!t.is_str())
    throw PyErr("AttributeError", std::string("'") + vove::type_name(t) + "' object has no attribute 'strip'");
  return vove::strip(t.s);
}

std::vector<Cue> load_whisper(const std::string& text) {
  const Val data = vove::loads(text);
  const vove::Dict& d = master::as_dict(data);
  const Val* segs = d.get("segments");
  std::vector<Cue> cues;
  for (const Val& seg : master::iterate(segs ? *segs : Val::list())) {
    // A segment with empty text still becomes a cue, whereas load_subrip drops cues without text.
    Cue c;
    c.start = vove::to_float(yt::subscript(seg, "start"));
    c.end = vove::to_float(yt::subscript(seg, "end"));
    c.text = segment_text(seg);
    cues.push_back(std::move(c));
  }
  return cues;
}

std::vector<Cue> load_subrip(const std::string& text) {
  const vove::re::Regex& timing = vove::re::compile(TIMING);
  struct Open {
    double start, end;
    std::vector<std::string> lines;
  };
  std::vector<Open> open;
  for (const std::string& line : vove::splitlines(text)) {
    vove::re::Match m = timing.match_at(vove::to_u32(line));
    if (m.matched) {
      // Group 2 is read after group 1 succeeds, as the stamps are read in turn.
      const double start = parse_ts(m.group(1));
      const double end = parse_ts(m.group(2));
      open.push_back({start, end, {}});
      continue;
    }
    // Lines above the first timing line, such as a WEBVTT header, belong to no cue.
    if (open.empty()) continue;
    const std::string s = vove::strip(line);
    // A line of digits alone counts as a cue number, not as caption text.
    if (!s.empty() && !vove::isdigit_str(s)) open.back().lines.push_back(s);
  }
  std::vector<Cue> cues;
  for (Open& o : open)
    if (!o.lines.empty()) cues.push_back({o.start, o.end, vove::join(o.lines, " ")});
  return cues;
}

}  // namespace

double parse_ts(const std::string& text) {
  const std::vector<std::string> p = vove::split(vove::replace_all(vove::strip(text), ",", "."), ":");
  if (p.size() == 3) {
    const int64_t h = yt::pint(p[0]);
    const int64_t m = yt::pint(p[1]);
    const double s = master::py_float(p[2]);
    // For 01:02:03,5 this is 3.5 + 3600 + 120 = 3723.5.
    return s + double(h * 3600 + m * 60);
  }
  const int64_t m = yt::pint(p[0]);
  if (p.size() < 2) throw PyErr("IndexError", "list index out of range");
  const double s = master::py_float(p[1]);
  return s + double(m * 60);
}

std::vector<Cue> load(const std::string& path) {
  const std::string text = vove::read_text_utf8(path, true);
  // The length test keeps the subtraction from wrapping. The match is case-sensitive, so a name in
  // .JSON goes to the subtitle reader.
  if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) return load_whisper(text);
  return load_subrip(text);
}

}  // namespace vevazizov::yt_deadair
