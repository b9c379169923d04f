// One install of a catalogue tool, on its own thread: resolve, download,
// verify, unpack into a staging folder, fetch the extras, swap the staging
// folder in (the old install kept aside until the new one is recorded),
// record it in installed.json and rebuild the command path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "server/base/base.h"
#include "server/install/install_job.h"

// Builds each install in a dot-named folder beside the tool's final one and puts it in place by
// renaming, so a half-built tool does not appear under its own name. tools_install_run drives this
// from start to end, and every failing step throws to its single catch block, which undoes the
// swap and clears the leftovers. The outcome goes into g_tool_jobs, and the id leaves
// g_tool_threads under the same lock, after the cleanup, so the next install of that id cannot
// lose its staging folder to this one.
std::set<std::string> g_tool_threads;

namespace {

// Removes a path below the tools folder with everything in it, never
// following a link out of it; errors ignored.
void remove_below_root(const std::string& root, const std::string& name) {
  BeneathRoot r;
  if (beneath_root(r, root)) beneath_remove_all(r, name);
}

// Uses lstat, so a symbolic link counts even when its target is missing.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const std::string& e) {
  return s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A kind not listed here gets the checksum sentence, so a new kind without a checksum needs its
// own line.
const char* verified_text(const std::string& kind) {
  if (kind == "https-only") return "Downloaded over HTTPS from the official host (no checksum published).";
  if (kind == "npm") return "Installed with npm (npm checks package integrity).";
  if (kind == "go") return "Built with go install (checked against the Go checksum database).";
  return "Checksum verified (SHA-256).";
}

}  // namespace

// Creates each parent in turn: "/t/a" makes "/t", then "/t/a". Results are ignored because
// existing folders are normal; a real failure shows when the caller opens a file there.
void tools_mkdir(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

void tools_install_run(std::string id) {
  const std::string root = tools_root();
  const std::string dir = root + "/" + id, stage_name = ".stage-" + id, stage = root + "/" + stage_name;
  const std::string dl_name = ".dl-" + id, dl = root + "/" + dl_name;
  std::string aside;  // the previous install, moved out of the way
  bool swapped = false;
  try {
    remove_below_root(root, stage_name);
    ::mkdir(stage.c_str(), 0755);
    const Json* entry = tool_spec(id);
    if (!entry) throw std::runtime_error("Unknown tool.");
    Resolved r;
    tools_resolve_source(id, *entry, stage, r);
    const std::string type = get_string(entry->get("src"), "type");
    std::string source;
    if (!r.url.empty()) {
      tool_job_step(id, "Downloading " + r.file, 0.05);
      source = r.url;
      const std::string got = tools_download(id, r.url, dl);
      const std::string want = lower(r.sha256);
      // Only the published value is lowered, so the digest must come in lower-case hex. An empty
      // value skips the check, and the kind then becomes "https-only" so that the record claims no
      // checksum.
      if (!want.empty() && want != got) {
        ::unlink(dl.c_str());
        throw std::runtime_error("Checksum mismatch: the download was not what the publisher listed. Nothing was installed.");
      }
      if (want.empty()) r.kind = "https-only";
      tool_job_step(id, "Unpacking", 0.82);
      const std::string name = lower(r.file);
      // The order matters: "x.tar.gz" also ends in ".gz" and would be unpacked as a single program
      // if that test came first.
      if (ends_with(name, ".zip")) {
        tools_extract_zip(dl, stage);
      } else if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) {
        tools_extract_targz(dl, stage);
      } else if (ends_with(name, ".gz")) {
        const auto bins = json_strings(entry->get("bins"));
        tools_extract_gz_single(dl, stage + "/" + (bins.empty() ? id : bins[0]));
      } else {
        throw std::runtime_error("Unsupported archive: " + r.file);
      }
      ::unlink(dl.c_str());
    }
    if (const Json* extras = entry->get("extras"); extras && extras->is_array()) {
      ::mkdir(stage.c_str(), 0755);
      const auto& list = extras->as_array();
      // Every extra is checked before the first is fetched, so a bad entry
      // stops the install before anything of it arrives.
      for (const Json& e : list) {
        const std::string path = get_string(e, "path"), sha = get_string(e, "sha256");
        if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos || sha.size() != 64 ||
            tools_safe_rel(path) != path)
          throw std::runtime_error("Bad extra file in the catalog.");
      }
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string url = get_string(list[i], "url"), sha = get_string(list[i], "sha256");
        const std::string path = get_string(list[i], "path");
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is the
        // name.
        const std::string base = path.substr(path.rfind('/') + 1);
        tool_job_step(id, "Downloading " + base, 0.05 + 0.75 * static_cast<double>(i) / list.size());
        const std::string target = stage + "/" + path;
        tools_mkdir(target.substr(0, target.rfind('/')));
        // The file gets its real name only after its digest matches. The catalogue's sha256 is
        // compared as written, so its letter case must match too.
        const std::string got = tools_download(id, url, target + ".part");
        if (got != sha) {
          ::unlink((target + ".part").c_str());
          throw std::runtime_error("Checksum mismatch for " + base + ". Nothing was installed.");
        }
        if (::rename((target + ".part").c_str(), target.c_str()) != 0)
          throw std::runtime_error("Could not save " + path + ": " + std::strerror(errno));
        if (source.empty()) source = url;
      }
    }
    const auto bins = json_strings(entry->get("bins"));
    std::vector<std::string> patterns = json_strings(entry->get("bindirs"));
    if (type == "npm") patterns = {"node_modules/.bin"};
    if (type == "goinstall") patterns = {"bin"};

    tool_job_step(id, "Finishing", 0.95);
    // A rename onto a non-empty folder fails, so the old install has to move first. It stays below
    // root, where renaming it back is enough to restore it.
    if (exists(dir)) {
      aside = root + "/.old-" + id + "-" + random_hex(4);
      if (::rename(dir.c_str(), aside.c_str()) != 0)
        throw std::runtime_error(std::string("Could not move the tool into place: ") + std::strerror(errno));
    }
    if (::rename(stage.c_str(), dir.c_str()) != 0)
      throw std::runtime_error(std::string("Could not move the tool into place: ") + std::strerror(errno));
    swapped = true;

    std::vector<std::string> found;
    for (const std::string& pat : patterns)
      for (const std::string& d : tools_glob_dirs(dir, pat)) {
        // A folder counts when it holds at least one listed program, with or without a Windows
        // ending; with no programs listed, each match counts. The search follows the swap because
        // these full paths are recorded and must name the final folder.
        bool take = bins.empty();
        for (const std::string& b : bins)
          for (const char* end : {"", ".exe", ".cmd", ".bat"})
            if (!take && exists(d + "/" + b + end)) take = true;
        bool seen = false;
        for (const std::string& f : found) seen = seen || f == d;
        if (take && !seen) found.push_back(d);
      }
    if (!bins.empty() && found.empty() && type != "url")
      throw std::runtime_error("Installed, but its programs were not found in the archive.");

    {
      // The lock covers reading, changing and saving, so an install of another tool cannot lose
      // its entry. The block ends before the mutex is taken again below, since locking it twice
      // would deadlock.
      std::lock_guard<std::mutex> lock(g_tools_mu);
      Json manifest = tools_manifest_locked();
      JsonArray bd;
      for (const std::string& f : found) bd.push_back(f);
      manifest[id] = Json(JsonObject{{"version", r.version},
                                     {"dir", dir},
                                     {"bindirs", Json(std::move(bd))},
                                     {"verified", r.kind},
                                     {"source", source.empty() ? type : source},
                                     {"at", static_cast<double>(now_s())}});
      if (!tools_manifest_save_locked(manifest)) throw std::runtime_error("Could not save installed.json.");
    }
    // The old install is deleted only once the manifest is saved; until then the catch block can
    // bring it back. The name is cut to the part after root and its slash.
    if (!aside.empty()) remove_below_root(root, aside.substr(root.size() + 1));
    // The job reads "done" only once its programs are on the command path,
    // and in the same step its id is free for the next install.
    lib_tools_path_refresh();
    std::lock_guard<std::mutex> lock(g_tools_mu);
    ToolJob& job = g_tool_jobs[id];
    job.state = "done";
    job.progress = 1;
    job.step = "Installed";
    job.version = r.version;
    job.message = verified_text(r.kind);
    g_tool_threads.erase(id);
    return;
  } catch (const std::exception& e) {
    // The working install comes back as it was: the new folder goes, the
    // old one returns to its place.
    if (swapped) {
      remove_below_root(root, id);
    }
    // If moving the old install aside failed, aside is set but dir still exists, so nothing is
    // renamed. If the second rename failed, dir is free and the old install returns.
    if (!aside.empty() && !exists(dir)) ::rename(aside.c_str(), dir.c_str());
    remove_below_root(root, stage_name);
    ::unlink(dl.c_str());
    std::lock_guard<std::mutex> lock(g_tools_mu);
    ToolJob& job = g_tool_jobs[id];
    // A cancelled download ends here as well, with state "error" and the message "Cancelled."
    job.state = "error";
    job.message = e.what();
    g_tool_threads.erase(id);
  }
}
