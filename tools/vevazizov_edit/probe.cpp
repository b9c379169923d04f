// The probe record of one media file from ffprobe's JSON, and the loudness of
// one audio stream from ffmpeg's ebur128 summary.
#include <sys/stat.h>

#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

using vove::Val;

// Turns ffprobe's JSON into one flat record for a media file, and ffmpeg's ebur128 log into three
// loudness figures. probe checks the path, runs ffprobe under a time limit, picks the main video
// stream, lists the audio streams in order and works out where the material ends. measure_loudness
// runs ffmpeg on one of those audio streams and hands its stderr to parse_ebur128. Values that
// cannot be read mostly become none or zero, while an unreadable file raises EditError.
Val probe(const std::string& path) {
  struct stat st;
  // Only regular files pass, also through a symbolic link; a directory or FIFO is refused before
  // ffprobe could wait on it.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EditError("file not found: " + path, 2);
  const std::string ffprobe = find_binary("ffprobe", "EDIT_FFPROBE");
  Run r = run({ffprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", media_path(path)}, "",
              false, PROBE_SECONDS);
  // A file ffprobe cannot finish (a playlist naming a FIFO) is refused like
  // one it cannot read.
  if (r.timed_out)
    throw EditError("ffprobe cannot read " + path + ": no answer within " + std::to_string(PROBE_SECONDS) +
                        " s (stopped)",
                    2);
  if (r.code != 0)
    throw EditError("ffprobe cannot read " + path + ": " + vove::strip(tail_cps(r.err, 400)), 2);
  // Empty output is parsed as an empty object, so the lookups below fall back to their defaults.
  const Val data = vove::loads(r.out.empty() ? "{}" : r.out);
  Val fmt = vove::get(data, "format", Val());
  if (!vove::truthy(fmt)) fmt = Val::dict();
  const double cstart = num_of(vove::get(fmt, "start_time", Val())).value_or(0.0);
  Val streams = vove::get(data, "streams", Val());
  if (!vove::truthy(streams)) streams = Val::list();
  Val video;
  Val audios = Val::list();
  for (const Val& s : vevazizov::master::iterate(streams)) {
    const Val type = vove::get(s, "codec_type", Val());
    if (!type.is_str()) continue;
    if (type.s == "video") {
      // The first real video stream wins. Attached pictures are skipped, so a song with cover art
      // is still recorded as having no video.
      if (!video.is_none()) continue;
      if (vove::truthy(vove::get(vove::get(s, "disposition", Val()), "attached_pic", Val()))) continue;
      video = video_info(s, cstart);
    } else if (type.s == "audio") {
      // The list size before the push is the stream's audio ordinal, counted from 0, the same
      // numbering that "0:a:N" uses in measure_loudness.
      audios.l->push_back(audio_info(s, cstart, int64_t(audios.l->size())));
    }
  }
  auto cdur = num_of(vove::get(fmt, "duration", Val()));
  std::vector<double> ends;
  // Each end is offset plus duration, and the earliest one wins, so both streams still have
  // content up to it. Video at 0 + 10.0 and audio at 0.02 + 9.9 give 9.92. A stream without a
  // duration has no say.
  if (!video.is_none() && vove::truthy(vove::get(video, "duration", Val())))
    ends.push_back(vove::get(video, "offset", Val()).num() + vove::get(video, "duration", Val()).num());
  if (!audios.l->empty()) {
    const Val& a = audios.l->front();
    if (vove::truthy(vove::get(a, "duration", Val())))
      ends.push_back(vove::get(a, "offset", Val()).num() + vove::get(a, "duration", Val()).num());
  }
  // The container's duration counts only when neither stream gave an end. A duration of zero takes
  // the later branch, which records 0 and not none.
  if (ends.empty() && cdur && *cdur != 0) ends.push_back(*cdur);
  Val end;
  if (!ends.empty()) {
    double m = ends[0];
    for (double e : ends)
      if (e < m) m = e;
    end = Val(m);
  } else if (cdur) {
    end = Val(*cdur);
  }
  auto trunc0 = [](const std::optional<double>& d) -> int64_t {
    // Converting a double beyond the int64_t range is undefined behaviour; 9.2e18 lies just below
    // the limit of about 9.223e18.
    if (!d || *d >= 9.2e18 || *d <= -9.2e18) return 0;
    return int64_t(*d);
  };
  const int64_t size = trunc0(num_of(vove::get(fmt, "size", Val())));
  const int64_t br = trunc0(num_of(vove::get(fmt, "bit_rate", Val())));
  Val rec = Val::dict();
  vove::Dict& d = *rec.d;
  d.set("path", Val(abspath(path)));
  d.set("format", vove::get(fmt, "format_name", Val()));
  d.set("duration", cdur ? Val(*cdur) : Val());
  d.set("end", end);
  d.set("size", Val(size));
  // A bit rate of zero is stored as none, whereas a size of zero stays a number.
  d.set("bit_rate", br ? Val(br) : Val());
  d.set("video", video);
  d.set("audio", audios.l->empty() ? Val() : audios.l->front());
  d.set("audio_streams", audios);
  return rec;
}

Val parse_ebur128(const std::string& text) {
  // The last "Summary:" starts the final totals, so running values logged earlier cannot match.
  // Without that word the whole text is searched.
  const size_t at = text.rfind("Summary:");
  const std::string part = at == std::string::npos ? text : text.substr(at);
  Val rec = Val::dict();
  const char* keys[3][2] = {{"integrated_lufs", "I"}, {"lra_lu", "LRA"}, {"true_peak_dbtp", "Peak"}};
  for (auto& k : keys) {
    // The colon must follow the key directly, so "LRA low:" is not taken for "LRA:". "I: -23.0
    // LUFS" gives -23.0; an infinite reading, as from silence, leaves the key present with none.
    vove::re::Match m = vove::re::search(std::string(k[1]) + ":\\s+(-?inf|-?\\d+(?:\\.\\d+)?)", part);
    Val v;
    if (m.matched && m.group(1).find("inf") == std::string::npos) v = Val(vove::to_float(Val(m.group(1))));
    rec.d->set(k[0], v);
  }
  return rec;
}

Val measure_loudness(const std::string& path, int64_t stream, const std::string& prefilter) {
  // The prefilter runs first, so the figures describe the filtered sound. peak=true adds the true
  // peak to the summary, and framelog=verbose keeps per-frame lines out of the default log level.
  const std::string chain = prefilter.empty() ? "ebur128=peak=true:framelog=verbose"
                                              : prefilter + ",ebur128=peak=true:framelog=verbose";
  const std::string ffmpeg = find_binary("ffmpeg", "EDIT_FFMPEG");
  Run r = run({ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-i", media_path(path), "-map",
               "0:a:" + std::to_string(stream), "-af", chain, "-f", "null", "-"},
              "", true);
  return parse_ebur128(r.err);
}

}  // namespace vevazizov::master_mk
