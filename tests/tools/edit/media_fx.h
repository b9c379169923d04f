// Small media made with the real ffmpeg at test time, and stand-in programs
// written as shell scripts. Nothing binary is kept in the source tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tools/vevazizov_edit/proc.h"

namespace edit_fx {

// "<exit code>: <message>" of the EditError that f throws; "" when none.
inline std::string edit_failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vevazizov::master_mk::EditError& e) {
    return std::to_string(e.code) + ": " + e.what();
  }
  return "";
}

inline void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  zt::CmdResult r = zt::run(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// 6 s of a 440 Hz tone, 2 s on and 1 s silent, 16 kHz mono.
inline std::string tone_wav(const std::string& dir) {
  std::string p = dir + "/tone.wav";
  ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t)*lt(mod(t\\,3)\\,2):s=16000:d=6", p});
  return p;
}

// A 1 s phone clip, 160x96, 25 fps, with a sine track, turned a quarter.
inline std::string rotated_clip(const std::string& dir) {
  std::string plain = dir + "/plain.mp4", p = dir + "/phone.mp4";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=160x96:r=25", "-f", "lavfi", "-i", "sine=d=1:f=440:sample_rate=48000",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", plain});
  ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", p});
  return p;
}

// A stand-in program: a shell script with the given body.
inline std::string script(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace edit_fx

namespace edit_fx {

// 10 s of test video at 30000/1001 fps with 1.2 s tone bursts every 2 s over
// faint noise: the silences fall at x.2 to x.0 s.
inline std::string bursts_clip(const std::string& dir, const std::string& name = "bursts.mp4") {
  std::string p = dir + "/" + name;
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=10:s=160x90:r=30000/1001", "-f", "lavfi", "-i",
          "aevalsrc=0.3*sin(2*PI*220*t)*lt(mod(t\\,2)\\,1.2)+0.001*(random(0)-0.5):s=48000:d=10", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", p});
  return p;
}

inline double duration_of(const std::string& path, const std::string& stream) {
  zt::CmdResult r = zt::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=duration",
                             "-of", "default=nw=1:nk=1", path});
  return r.out.empty() ? -1.0 : std::stod(r.out);
}

}  // namespace edit_fx
