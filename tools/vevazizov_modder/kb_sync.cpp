// The cached copy of the shared knowledge repository: which folder search and
// show read, and the download that refreshes the copy. The tree listing comes
// from the network, so every path in it is checked before anything is
// written, and the copy is swapped in whole from a staging folder of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/modder.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::kb {

namespace {

// The service's hosts are settings; tests point them at a stand-in.
std::string api_host() { return setting("QV_KB_API", "https://api.github.com"); }
std::string raw_host() { return setting("QV_KB_RAW", "https://raw.githubusercontent.com"); }

// Seconds of the runtime's clock, the form of the .synced marker.
double now_s() { return static_cast<double>(vove::now_us()) / 1e6; }

vevazizov::HttpResp get(const std::string& url, const std::vector<std::string>& headers) {
  vevazizov::HttpResp r;
  if (HttpHook hook = http_hook()) return hook(url, headers, 60, nullptr);
  r.error = "this build of Z.O.L.V.A AI has no network client for pack tools";
  return r;
}

}  // namespace

std::string sync(bool quiet) {
  const std::string repo = REPO(), branch = BRANCH();
  vevazizov::HttpResp r = get(api_host() + "/repos/" + repo + "/git/trees/" + branch + "?recursive=1",
                              {"User-Agent: quavik", "Accept: application/vnd.github+json"});
  if (r.status != 200)
    throw vove::OSError(5, "GitHub tree API: " + (r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error));
  vove::Val listing = vove::loads(r.body);
  std::vector<std::string> paths;
  for (const vove::Val& e : vove::iter(vove::get(listing, "tree", vove::Val::list()))) {
    vove::Val p = vove::get(e, "path"), t = vove::get(e, "type");
    if (!p.is_str() || !t.is_str() || t.s != "blob" || p.s.compare(0, 10, "knowledge/") != 0) continue;
    const std::string& s = p.s;
    const bool md = s.size() >= 3 && s.compare(s.size() - 3, 3, ".md") == 0;
    const bool js = s.size() >= 5 && s.compare(s.size() - 5, 5, ".json") == 0;
    if (!md && !js) continue;
    // A listing path below knowledge/ must only land inside the copy.
    if (!plain_relative(s.substr(10))) throw vove::OSError(5, "bad path in tree listing: " + s);
    paths.push_back(s);
  }
  const std::string cache = cache_root();
  const fs::path parent = fs::path(vove::fspath(cache)).parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  // A staging folder of this sync's own: two syncs at once never write into
  // each other's download.
  std::string tmpl = (parent / "knowledge.tmp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw vove::OSError(errno, tmpl);
  const std::string staging = tmpl;
  try {
    for (const std::string& p : paths) {
      // Each path segment percent-encoded, so names with spaces or "#" still
      // address their file.
      const std::string url = raw_host() + "/" + repo + "/" + branch + "/" + vove::urlp::quote(p, "/");
      vevazizov::HttpResp f = get(url, {"User-Agent: quavik"});
      if (f.status != 200)
        throw vove::OSError(5, url + ": " + (f.error.empty() ? "HTTP " + std::to_string(f.status) : f.error));
      spit(vove::path_join(staging, p.substr(10)), f.body);
    }
    // Swap: the old copy goes aside, the new one comes in, then the old one
    // goes. A listing without notes keeps the old copy rather than none.
    if (paths.empty() && fs::is_directory(vove::fspath(cache), ec)) {
      fs::remove_all(vove::fspath(staging), ec);
    } else {
      const std::string old = staging + ".old";
      const bool had = ::rename(cache.c_str(), old.c_str()) == 0;
      if (::rename(staging.c_str(), cache.c_str()) != 0) {
        const int e = errno;
        if (had) ::rename(old.c_str(), cache.c_str());
        throw vove::OSError(e, cache);
      }
      if (had) fs::remove_all(vove::fspath(old), ec);
    }
  } catch (...) {
    fs::remove_all(vove::fspath(staging), ec);
    throw;
  }
  spit(vove::path_join(cache, ".synced"), vove::float_repr(now_s()));
  if (!quiet)
    vove::out(vove::control_escape_text("synced " + std::to_string(paths.size()) + " files from " + web_host() + "/" + repo + " -> " + cache + "\n"));
  return cache;
}

std::string resolve_root(const std::string& root, bool remote) {
  if (!root.empty()) return root;
  const std::string kb = setting("QV_KB");
  if (!kb.empty()) return kb;
  if (!remote) {
    std::string l = local_root();
    if (!l.empty()) return l;
  }
  const std::string cache = cache_root();
  const std::string marker = vove::path_join(cache, ".synced");
  struct stat st;
  if (::lstat(marker.c_str(), &st) == 0) {
    const double t = std::strtod(vove::strip(slurp(marker)).c_str(), nullptr);
    if (!(now_s() - t > 86400)) return cache;
  }
  try {
    return sync(true);
  } catch (const std::exception& e) {
    std::error_code ec;
    if (fs::exists(vove::fspath(cache), ec)) return cache;
    die("no local knowledge/ and GitHub sync failed (" + std::string(e.what()) + "); clone https://" + web_host() + "/" +
        REPO());
  }
}

}  // namespace vevazizov::modder::kb
