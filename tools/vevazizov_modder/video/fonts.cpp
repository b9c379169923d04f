// The three fonts of the showcase videos: a theme override, else a fonts
// folder (QV_FONTS, the skill's folders, the data folder), else the copies
// the tool carries, written to the data folder on first use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/base64.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/tool.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace vevazizov::modder {

std::string video_fonts::b64(const EmbeddedFile& f) {
  std::string text;
  for (std::size_t i = 0; i < f.part_count; ++i) text += f.parts[i];
  return *vove::b64::decode(text, {.lone_char_fails = false});
}

namespace video {

namespace {

bool regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long file_size(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Whole file to a name of its own, then renamed: a second run reading the
// font meanwhile sees the old file or the new one, never a truncated one.
void write_whole(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  spit(tmp, data);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw vove::OSError(e, path);
  }
}

}  // namespace

std::map<std::string, std::string>& font_overrides() {
  static std::map<std::string, std::string> m;
  return m;
}

std::string font_dir() {
  std::vector<std::string> cands;
  const std::string env = setting("QV_FONTS");
  if (!env.empty()) cands.push_back(env);
  const std::string skill = vevazizov::skill_dir_ref();
  if (!skill.empty()) {
    cands.push_back(vove::path_join(skill, "fonts"));
    cands.push_back(vove::path_join(skill, "../../assets/fonts"));
  }
  cands.push_back(vove::path_join(data_dir(), "fonts"));
  for (const std::string& c : cands)
    if (regular(vove::path_join(c, "SpaceGrotesk-Bold.ttf"))) return c;
  const std::string dir = vove::path_join(data_dir(), "fonts");
  vove::makedirs(dir);
  for (const video_fonts::EmbeddedFile& f : video_fonts::files) {
    const std::string p = vove::path_join(dir, f.name);
    if (regular(p) && file_size(p) == static_cast<long long>(f.size)) continue;
    write_whole(p, video_fonts::b64(f));
  }
  return dir;
}

img::SizedFont font(const std::string& role, long long size) {
  std::string path;
  auto it = font_overrides().find(role);
  if (it != font_overrides().end()) {
    path = it->second;
  } else {
    const char* file = role == "title"  ? "SpaceGrotesk-Bold.ttf"
                       : role == "body" ? "SpaceGrotesk-Medium.ttf"
                                        : "JetBrainsMono-Bold.ttf";
    path = vove::path_join(font_dir(), file);
  }
  if (!regular(path))
    die("font not found: " + path +
        " (the pack ships Space Grotesk and JetBrains Mono in its fonts folder; set QV_FONTS to that folder or the "
        "theme's *_font)");
  return img::truetype(path, static_cast<int>(size < 1 ? 1 : size > 100000 ? 100000 : size));
}

}  // namespace video
}  // namespace vevazizov::modder
