// `qv win setup`: the two PowerShell tools written into the group's folder, a
// Windows ffmpeg with the gfxcapture source (downloaded and checked against
// its published SHA-256 when none is there), and the first hardware H.264
// encoder that works on this machine, remembered for recordings.
#include <stdio.h>
#include <unistd.h>

#include <system_error>

#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

const char* const FFMPEG_URL =
    "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip";
const char* const FFMPEG_SUMS = "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/checksums.sha256";

namespace {

namespace fs = std::filesystem;

// A driver probe or a filter listing that hangs must not hold setup forever;
// a probe that runs out of time counts as a failed encoder.
constexpr int PROBE_TIMEOUT = 60;

// A status of 0 means no HTTP answer arrived, so the transport's own error text is shown; any
// other status is reported as "HTTP Error 404" or the like. Callers send every status outside 200
// to 299 here.
[[noreturn]] void url_error(const QvResp& r) {
  throw vove::PyErr("urllib.error.URLError", r.status == 0 ? r.error : "HTTP Error " + std::to_string(r.status));
}

// Says whether a member's path, taken relative to the archive's top folder, could land outside the
// staging folder. Empty names, a leading "/", any ":" (a drive letter) and any ".." piece are
// refused. Backslashes are turned into "/" first, so "bin\..\..\x" splits into pieces and is
// caught as well.
bool unsafe_member(const std::string& rel) {
  if (rel.empty() || rel[0] == '/' || rel.find(':') != std::string::npos) return true;
  for (const std::string& piece : vove::split(vove::replace_all(rel, "\\", "/"), "/"))
    if (piece == "..") return true;
  return false;
}

// The archive's build, extracted into "ffmpeg.new" beside the old one and
// then swapped in: a member that fails to read leaves the old ffmpeg working.
void extract(const std::string& zip, const std::string& folder) {
  const std::vector<vove::zip::Member> members = vove::zip::members(zip);
  if (members.empty()) throw vove::PyErr("zipfile.BadZipFile", "File is not a zip file");
  // The archive is expected to hold one top folder, and its name is taken from the first member:
  // "build/bin/ffmpeg.exe" gives "build". Stripping that prefix puts the program at
  // ffmpeg/bin/ffmpeg.exe whatever the build is called, which is the path ffmpeg_win looks for.
  const std::string& first = members.front().filename;
  const std::string top = first.substr(0, first.find('/'));
  const std::string target = vove::path_join(folder, "ffmpeg");
  const std::string staging = target + ".new";
  std::error_code ec;
  // Leftovers of an interrupted run would otherwise be mixed into the new build and swapped in
  // with it.
  fs::remove_all(vove::fspath(staging), ec);
  const std::string prefix = top + "/";
  for (const vove::zip::Member& m : members) {
    const std::string& name = m.filename;
    // Members outside the top folder and bare directory entries are skipped.
    if (name.compare(0, prefix.size(), prefix) != 0 || (!name.empty() && name.back() == '/')) continue;
    const std::string rel = name.substr(prefix.size());
    if (unsafe_member(rel)) continue;
    spit(vove::path_join(staging, rel), vove::zip::read(zip, name));
  }
  vove::makedirs(staging);
  // The old folder has to go before the rename, because a directory can't be renamed onto one that
  // still has content. By now every wanted member has been read and written, so a bad archive has
  // already thrown.
  fs::remove_all(vove::fspath(target), ec);
  vove::os_replace(staging, target);
}

}  // namespace

// Returns the first candidate that exists, with QV_FFMPEG_WIN ahead of the copy that setup
// installs. With must set, finding none ends the command; without it the caller gets nullopt,
// which is how setup decides whether to download.
std::optional<std::string> ffmpeg_win(bool must) {
  std::vector<std::string> candidates;
  const std::string given = setting("QV_FFMPEG_WIN");
  if (!given.empty()) candidates.push_back(given);
  try {
    candidates.push_back(vove::path_join(vove::path_join(vove::path_join(local_appdata(), "ffmpeg"), "bin"),
                                         "ffmpeg.exe"));
  } catch (const vove::Exit&) {
    // The platform or PowerShell message has been printed; the setting alone counts.
  }
  for (const std::string& c : candidates) {
    const std::string posix = to_posix(c);
    // The existence test needs the POSIX form. Under WSL that form is also the one returned, since
    // it is what a Linux process can start; otherwise the path goes back as it was given.
    if (vove::exists(posix) || ::access(posix.c_str(), F_OK) == 0) return is_wsl() ? posix : c;
  }
  if (must) die("no Windows ffmpeg with gfxcapture yet: run `qv win setup`");
  return std::nullopt;
}

// The expected hash is the pinned setting when there is one, with no network request, or else the
// entry for the archive in the published list. Both are lowercased because download_ffmpeg
// compares the strings exactly.
std::string ffmpeg_sha256() {
  const std::string pinned = vove::lower(vove::strip(setting("QV_FFMPEG_SHA256")));
  if (!pinned.empty()) return pinned;
  const std::string url = FFMPEG_URL;
  // The part of the URL after the last "/" is the file name to look up, here
  // "ffmpeg-master-latest-win64-gpl.zip".
  const std::string archive = url.substr(url.rfind('/') + 1);
  const QvResp r = qv_http("GET", FFMPEG_SUMS, {"User-Agent: quavik"}, nullptr, 60);
  if (r.status < 200 || r.status > 299) url_error(r);
  for (const std::string& line : vove::split(vove::decode_utf8_replace(r.body), "\n")) {
    const std::vector<std::string> f = vove::split_ws(line);
    // A list line is a hash and a file name; anything else is passed over. The name may carry a
    // leading "*", the checksum tools' mark for binary mode, which is dropped before comparing.
    if (f.size() != 2) continue;
    const std::size_t star = f[1].find_first_not_of('*');
    if (star != std::string::npos && f[1].substr(star) == archive) return vove::lower(f[0]);
  }
  die(archive + " isn't listed in " + std::string(FFMPEG_SUMS) +
      "; set QV_FFMPEG_SHA256, or point QV_FFMPEG_WIN at an ffmpeg you trust");
}

// Returns the archive's bytes from memory, so extract unpacks exactly the bytes that were hashed
// and doesn't read the file again. The file at path stays for the caller to delete, except after a
// mismatch, when it is removed here.
std::string download_ffmpeg(const std::string& path) {
  // Getting the hash first means an unlisted archive fails before the long download starts.
  const std::string expected = ffmpeg_sha256();
  vove::out(vove::control_escape_text(std::string("downloading ") + FFMPEG_URL + "\n"));
  vove::flush();
  const QvResp r = qv_http("GET", FFMPEG_URL, {"User-Agent: quavik"}, nullptr, 3600);
  if (r.status < 200 || r.status > 299) url_error(r);
  spit(path, r.body);
  const std::string got = vove::sha256_hex(r.body);
  if (got != expected) {
    ::remove(path.c_str());
    die("ffmpeg download failed its checksum (got " + got + ", expected " + expected +
        "); deleted it. The daily build may have been replaced mid-download: run `qv win setup` again. If it keeps "
        "failing, don't use this build.");
  }
  vove::out(vove::control_escape_text("sha256 ok " + expected + "\n"));
  return r.body;
}

// Each encoder is tried by really encoding a tenth of a second of black to nowhere, because ffmpeg
// can have an encoder built in that this machine's GPU or driver can't run. The first clean exit
// wins, so the order of the list is the order of preference; if all three fail, the software
// encoder libx264 is used.
std::string pick_encoder(const std::string& ffmpeg) {
  for (const char* enc : {"h264_nvenc", "h264_amf", "h264_qsv"}) {
    const master_mk::Proc p = master_mk::run_proc({ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                   "color=black:s=256x256:d=0.1", "-c:v", enc, "-f", "null", "-"},
                                                  "", nullptr, PROBE_TIMEOUT);
    if (p.err_no == 0 && !p.timed_out && p.code == 0) return enc;
  }
  return "libx264";
}

// Reads back the choice setup stored in config.json. Content that isn't a dict, an "encoder" that
// isn't a string, or a PyErr while reading or parsing gives libx264. The folder lookup stands
// outside the try, so its failure still reaches the caller.
std::string encoder() {
  const std::string cfg = vove::path_join(local_appdata(), "config.json");
  try {
    const vove::Val v = vove::loads(vove::decode_utf8_replace(slurp(cfg)));
    if (v.is_dict()) {
      const vove::Val e = vove::get(v, "encoder");
      if (e.is_str()) return e.s;
    }
  } catch (const vove::PyErr&) {
  }
  return "libx264";
}

void setup(const vove::Val& args) {
  check_platform();
  const std::string folder = local_appdata();
  // tool_path writes the script as well as naming it, so this line is what installs the two tools.
  for (const char* name : {"WinDrive.ps1", "ProcLoopback.ps1"}) vove::out(vove::control_escape_text("tool " + tool_path(name) + "\n"));
  const std::optional<std::string> found = ffmpeg_win(false);
  if (!found || vove::truthy(vove::get(args, "force"))) {
    const std::string zip_path = vove::path_join(folder, "ffmpeg.zip");
    const std::string zip = download_ffmpeg(zip_path);
    extract(zip, folder);
    ::remove(zip_path.c_str());
  }
  // Looked up again because a download may just have put the program in place. The dereference
  // relies on ffmpeg_win(true) ending the command when it finds nothing. QV_FFMPEG_WIN still comes
  // first here, even after --force.
  const std::string ffmpeg = *ffmpeg_win(true);
  const master_mk::Proc f = master_mk::run_proc({ffmpeg, "-hide_banner", "-filters"}, "", nullptr, PROBE_TIMEOUT);
  // The spaces around the name match it as a whole column of the filter table, not as part of a
  // longer name. A missing filter, or a listing that failed and printed nothing, only gives a
  // warning; setup goes on.
  const bool gfx = vove::decode_utf8_replace(f.out).find(" gfxcapture ") != std::string::npos;
  vove::out(vove::control_escape_text("ffmpeg " + ffmpeg + " " + (gfx ? "(gfxcapture ok)" : "(WARNING: no gfxcapture in this build)") + "\n"));
  vove::flush();
  const std::string enc = pick_encoder(ffmpeg);
  // The config is built from an empty dict and replaces the old file, so "encoder" is the only key
  // left in it.
  vove::Val cfg = vove::Val::dict();
  cfg.d->set("encoder", vove::Val(enc));
  spit(vove::path_join(folder, "config.json"), vove::dumps(cfg));
  vove::out(vove::control_escape_text("encoder " + enc + "\n"));
}

}  // namespace vevazizov::modder::win
