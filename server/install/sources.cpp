// Where an install's bytes come from: each catalogue source type gives its
// download address, file name, expected SHA-256 and version, or builds the
// tool in the staging folder with npm or go.
#include <stdexcept>

#include "server/base/base.h"
#include "server/ide/capture.h"
#include "server/ide/search.h"
#include "server/install/install_job.h"

namespace {

// Turns a catalogue entry into a filled Resolved record, choosing one branch by the source type.
// Download types look up a release over the network or copy fixed values, leaving the address,
// file name and checksum for the caller. The npm and go types run the build at once inside the
// staging folder and set a kind instead of an address. Failures leave as runtime_error, whose text
// names the cause.
const char* const k_github_api = "https://api.github.com";
const char* const k_node_site = "https://nodejs.org";
const char* const k_go_site = "https://go.dev";
const char* const k_adoptium_api = "https://api.adoptium.net";

// "a/b/tool.zip" gives "tool.zip"; text without a slash comes back whole, and a trailing slash
// gives an empty name.
std::string after_last_slash(const std::string& url) {
  size_t s = url.rfind('/');
  return s == std::string::npos ? url : url.substr(s + 1);
}

std::string str(const Json* v, const std::string& key) { return get_string(v, key); }

std::string first_chars(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

}  // namespace

// Callers must not hold g_tools_mu: tool_job_step and tools_find_npm_cli both lock it, and a
// std::mutex can't be locked twice by one thread. Fields of r that a branch doesn't assign keep
// the value they came in with, also when it throws halfway.
void tools_resolve_source(const std::string& id, const Json& entry, const std::string& stage, Resolved& r) {
  const Json* src = entry.get("src");
  const std::string type = str(src, "type");
  const std::string plat = tools_platform();
  // Platform names look like "mac-arm64". When neither win nor mac is set, the branches below
  // treat the system as Linux.
  const bool win = plat.rfind("win", 0) == 0, mac = plat.rfind("mac", 0) == 0;
  const bool arm = plat.find("arm64") != std::string::npos;
  if (type == "pinned") {
    const Json* f = tools_plat_entry(json_get(src, "files"), plat);
    if (!f) throw std::runtime_error("Not available for this system.");
    r.url = str(f, "url");
    r.sha256 = str(f, "sha256");
    r.file = after_last_slash(r.url);
    r.version = src->get("version") ? str(src, "version") : "pinned";
  } else if (type == "files") {
    // Only the version is set for this type; address, file name and checksum stay untouched.
    r.version = src->get("version") ? str(src, "version") : "1";
  } else if (type == "github") {
    const Json* pat = tools_plat_entry(json_get(src, "asset"), plat);
    if (!pat) throw std::runtime_error("Not available for this system.");
    tool_job_step(id, "Finding the latest release", 0.02);
    const Json rel = parse_json(tools_get_text(std::string(k_github_api) + "/repos/" + str(src, "repo") +
                                               "/releases/latest"));
    r.version = str(&rel, "tag_name");
    // The pattern is catalogue data and the names come from GitHub: PCRE2
    // with its limits, never an engine that recurses per character.
    EcmaRegex rx;
    std::string bad;
    if (!ecma_compile(rx, pat->is_string() ? pat->as_string() : "", false, &bad)) throw std::runtime_error(bad);
    const Json* assets = rel.get("assets");
    if (assets && assets->is_array()) {
      for (const Json& a : assets->as_array()) {
        const std::string name = str(&a, "name");
        // The first matching asset wins, so a pattern that fits several names depends on the order
        // of the release's list.
        if (!rx_found(rx, name)) continue;
        r.file = name;
        r.url = str(&a, "browser_download_url");
        const std::string digest = str(&a, "digest");
        // The prefix "sha256:" is 7 characters, so "sha256:ab12" becomes "ab12"; a digest of
        // another kind, or none, gives an empty checksum.
        r.sha256 = digest.rfind("sha256:", 0) == 0 ? digest.substr(7) : "";
        break;
      }
    }
    // Reached with an empty address both when the release lists no assets and when no name
    // matched.
    if (r.url.empty()) throw std::runtime_error("No download for this system in release " + r.version + ".");
  } else if (type == "node") {
    tool_job_step(id, "Finding the latest LTS", 0.02);
    const Json index = parse_json(tools_get_text(std::string(k_node_site) + "/dist/index.json"));
    if (index.is_array())
      for (const Json& rel : index.as_array()) {
        const Json* lts = rel.get("lts");
        // The index gives false for ordinary releases and a code name for LTS ones, so a string
        // marks an LTS. The index runs newest first, which makes the first hit the latest.
        if (lts && lts->is_string()) {
          r.version = str(&rel, "version");
          break;
        }
      }
    if (r.version.empty()) throw std::runtime_error("Could not find a Node.js LTS release.");
    static const char* const known[] = {"mac-x64", "mac-arm64", "linux-x64", "linux-arm64", "win-x64", "win-arm64"};
    std::string np = "linux-x64";
    for (const char* k : known)
      if (plat == k) np = plat == "mac-x64" ? "darwin-x64" : plat == "mac-arm64" ? "darwin-arm64" : plat;
    // The version already carries its "v": "v22.1.0" on "mac-arm64" gives
    // "node-v22.1.0-darwin-arm64.tar.gz".
    r.file = "node-" + r.version + "-" + np + (win ? ".zip" : ".tar.gz");
    r.url = std::string(k_node_site) + "/dist/" + r.version + "/" + r.file;
    const std::string sums = tools_get_text(std::string(k_node_site) + "/dist/" + r.version + "/SHASUMS256.txt");
    size_t i = 0;
    while (i < sums.size()) {
      size_t j = sums.find('\n', i);
      if (j == std::string::npos) j = sums.size();
      const std::string line = sums.substr(i, j - i);
      i = j + 1;
      size_t sp = line.find("  ");
      // Each line is a hash, two spaces and a file name. The whole name must be equal, since the
      // list also holds other archives of the same release.
      if (sp != std::string::npos && line.substr(sp + 2) == r.file) {
        r.sha256 = line.substr(0, sp);
        break;
      }
    }
  } else if (type == "go") {
    tool_job_step(id, "Finding the latest Go", 0.02);
    const Json list = parse_json(tools_get_text(std::string(k_go_site) + "/dl/?mode=json"));
    const std::string os = win ? "windows" : mac ? "darwin" : "linux", arch = arm ? "arm64" : "amd64";
    if (list.is_array() && !list.as_array().empty()) {
      // Only the first release in the list is considered.
      const Json* files = list.as_array()[0].get("files");
      if (files && files->is_array())
        for (const Json& f : files->as_array()) {
          // Installer packages are listed for the same system and processor, so the kind must be
          // "archive".
          if (str(&f, "os") != os || str(&f, "arch") != arch || str(&f, "kind") != "archive") continue;
          r.file = str(&f, "filename");
          r.sha256 = str(&f, "sha256");
          r.version = str(&f, "version");
          r.url = std::string(k_go_site) + "/dl/" + r.file;
          break;
        }
    }
    if (r.url.empty()) throw std::runtime_error("No Go download for this system.");
  } else if (type == "adoptium") {
    tool_job_step(id, "Finding the latest JDK", 0.02);
    long feature = 21;
    if (const Json* f = src->get("feature")) {
      // Tested before the cast, because converting a double outside the range of long is
      // undefined. Written as a negated range so that NaN, which fails every comparison, is
      // refused too.
      if (!f->is_number() || !(f->as_number() >= 1 && f->as_number() <= 1000))
        throw std::runtime_error("Bad JDK feature release in the catalog.");
      feature = static_cast<long>(f->as_number());
    }
    const std::string url = std::string(k_adoptium_api) + "/v3/assets/latest/" + std::to_string(feature) +
                            "/hotspot?architecture=" + (arm ? "aarch64" : "x64") +
                            "&image_type=jdk&os=" + (win ? "windows" : mac ? "mac" : "linux") + "&vendor=eclipse";
    const Json list = parse_json(tools_get_text(url));
    if (list.is_array() && !list.as_array().empty()) {
      const Json& first = list.as_array()[0];
      // Address, checksum and name sit in the nested package object; if it is missing, the address
      // stays empty and the check below throws.
      if (const Json* pkg = json_get(first.get("binary"), "package")) {
        r.url = str(pkg, "link");
        r.sha256 = str(pkg, "checksum");
        r.file = str(pkg, "name");
      }
      if (const Json* v = first.get("version")) r.version = str(v, "openjdk_version");
    }
    if (r.url.empty()) throw std::runtime_error("No JDK download for this system.");
  } else if (type == "url") {
    r.url = str(src, "url");
    r.file = after_last_slash(r.url);
    tool_job_step(id, "Reading the checksum", 0.02);
    const std::string text = tools_get_text(str(src, "sha256_url"));
    // Keeps the text up to the first blank or line end, so "ab12  tool.zip" gives "ab12". With no
    // blank at all, find_first_of returns npos and the whole text is kept.
    r.sha256 = text.substr(0, text.find_first_of(" \t\r\n"));
    r.version = "latest";
  } else if (type == "npm") {
    std::vector<std::string> cmd;
    // On success cmd holds node and the npm script, and node_dir the folder of that node.
    // Otherwise both stay empty and an npm from the command path is used.
    const std::string node_dir = tools_find_npm_cli(cmd);
    if (cmd.empty()) {
      const std::string npm = tools_which("npm");
      if (npm.empty()) throw std::runtime_error("Needs Node.js: install Node.js (LTS) first.");
      cmd = {npm};
    }
    tool_job_step(id, "Installing with npm", 0.2);
    std::vector<std::string> argv = cmd;
    // "--prefix" must stay last here, because the staging folder pushed next is its value.
    for (const char* a : {"install", "--no-audit", "--no-fund", "--loglevel=error", "--prefix"}) argv.push_back(a);
    argv.push_back(stage);
    const auto packages = json_strings(src->get("packages"));
    for (const std::string& p : packages) argv.push_back(p + "@latest");
    std::vector<std::string> env;
    // Puts the installed node first on the PATH, so package scripts that call "node" get the same
    // one that runs npm. With an npm from the command path, no override is passed.
    if (!node_dir.empty()) env.push_back("PATH=" + node_dir + ":" + *tools_path());
    Captured c = run_capture(argv, stage, env, 600, 400000, nullptr);
    if (c.code != 0) throw std::runtime_error("npm failed: " + first_chars(c.err.empty() ? c.out : c.err, 600));
    // The version recorded is that of the first package in the list, read from what npm really
    // installed. A missing or unreadable package.json leaves it unset without failing the install.
    if (!packages.empty())
      if (auto text = read_small(stage + "/node_modules/" + packages[0] + "/package.json", 2000000))
        if (auto pj = try_parse_json(*text)) r.version = get_string(*pj, "version");
    r.kind = "npm";
  } else if (type == "goinstall") {
    const std::string go = tools_which("go");
    if (go.empty()) throw std::runtime_error("Needs Go: install Go first.");
    tool_job_step(id, "Building with go install", 0.2);
    tools_mkdir(stage + "/bin");
    // GOBIN puts the finished program in the staging folder, while GOPATH keeps modules and
    // sources outside it, under the tools root. -modcacherw leaves the module cache writable, as
    // Go otherwise makes it read-only and hard to delete. With CGO_ENABLED=0 no C compiler is
    // needed.
    std::vector<std::string> env{"GOBIN=" + stage + "/bin", "GOPATH=" + tools_root() + "/.gopath",
                                 "GOFLAGS=-modcacherw", "CGO_ENABLED=0"};
    Captured c = run_capture({go, "install", str(src, "package")}, stage, env, 900, 400000, nullptr);
    if (c.code != 0) throw std::runtime_error("go install failed: " + first_chars(c.err.empty() ? c.out : c.err, 600));
    // The word itself is recorded, not the version number that was built.
    r.version = "latest";
    r.kind = "go";
  } else if (type == "system") {
    throw std::runtime_error("Install this one with its official installer (see the instructions).");
  } else {
    throw std::runtime_error("Unknown source type.");
  }
}
