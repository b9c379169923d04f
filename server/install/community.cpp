// Community items of the sharded catalogue: skills and plugins pinned to a
// commit of a public repository, fetched file by file from the raw-file host
// with up to eight workers, each body checked against its digest, then
// installed through a staging folder like the main index's packs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/capture.h"
#include "server/ide/search.h"
#include "server/install/install_job.h"
#include "server/install/library.h"
#include "server/workspace/workspace.h"

namespace {

// Installs one community item from its catalogue entry and answers the request on fd, whether it
// succeeds or fails. lib_install_community sends MCP servers to install_mcp_server, which only
// writes a configuration entry, and tools to install_tool, which runs npm or pip. Skills and
// plugins stay in that function: their file list is checked, lib_download_files fetches the bodies
// into memory, and they are then written to a staging folder and put in place. Tools, skills and
// plugins hold g_lib_install_mu from reading the receipts until the new receipt is saved.
// Catalogue text and user input are both checked before use.
std::string cut80(const std::string& s) { return s.size() > 80 ? s.substr(0, 80) : s; }

// Accepts a relative path with forward slashes and no empty, "." or ".." segment, so joining it to
// a folder cannot lead out of that folder. The empty string is accepted and means the repository's
// root; lib_community_file_ok, which uses this for file paths, rejects empty ones itself.
bool lib_reldir_ok(const std::string& dir) {
  if (dir.empty()) return true;
  if (dir.size() > 300 || dir.front() == '/' || dir.back() == '/') return false;
  // Windows treats a backslash as a separator, and a zero byte would end the path early in C
  // calls, so the segment test below would not see the same path as the system.
  if (dir.find('\\') != std::string::npos || dir.find('\0') != std::string::npos) return false;
  size_t i = 0;
  // i moves to one past each slash. For "a/bc" the segments start at 0 and 2, and the last one
  // sets i to 5, past the size of 4, which ends the loop. In "a//b" the second segment is empty
  // and the path is refused.
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    const std::string seg = dir.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

// Decides whether a listed file may be installed. The path's shape and folders are judged first,
// then a few fixed names are refused, and last the lower-cased file name must have a listed
// extension or be a listed name. What is on neither list is refused.
bool lib_community_file_ok(const std::string& path, const std::string& kind) {
  // Matches whole path segments: "dist/a.js" and "x/build/b.md" are refused, while "distance/a.js"
  // passes. The pattern is compiled once and shared by later calls.
  static const EcmaRegex skip = ecma_compiled(
      "(^|/)(\\.git|node_modules|__pycache__|\\.venv|venv|dist|build|target|\\.next|coverage|\\.cache|hooks)(/|$)", false);
  static const std::set<std::string> exts{
      "md", "mdx", "markdown", "txt", "rst", "json", "jsonc", "json5", "yaml", "yml", "toml", "ini", "cfg", "conf",
      "csv", "tsv", "xml", "html", "htm", "css", "scss", "js", "mjs", "cjs", "ts", "tsx", "jsx", "mts", "cts", "py",
      "pyi", "sh", "bash", "zsh", "fish", "ps1", "psm1", "bat", "cmd", "rb", "go", "rs", "java", "kt", "kts", "swift",
      "c", "h", "cc", "cpp", "hpp", "cs", "php", "sql", "r", "lua", "pl", "pm", "ex", "exs", "erl", "hs", "ml",
      "scala", "clj", "dart", "vue", "svelte", "graphql", "gql", "proto", "tf", "hcl", "nix", "dockerfile",
      "makefile", "mk", "gradle", "properties", "env-example", "template", "tpl", "j2", "jinja", "hbs", "mustache",
      "ejs", "liquid", "tex", "bib", "sty", "cls", "typ", "ipynb", "astro"};
  // For names the extension test cannot accept: "LICENSE" has no dot, and ".env.example" ends in
  // "example", which is not a listed extension. Entries must be in lower case, because the name is
  // lowered before the lookup.
  static const std::set<std::string> names{
      "license", "licence", "notice", "makefile", "dockerfile", "readme", "changelog", "authors", "contributing",
      ".gitignore", ".env.example", "license.md", "license.txt", "readme.md", "readme.txt", "notice.md",
      "notice.txt", "changelog.md", "authors.md", "contributing.md"};
  if (!lib_reldir_ok(path) || path.empty() || path.size() > 240) return false;
  // The unsigned type keeps UTF-8 bytes from turning negative and failing the first comparison.
  // That comparison must also stay first: strchr given a zero byte would find the string's own
  // terminator.
  for (unsigned char c : path)
    if (c < 0x20 || std::strchr("\\:*?\"<>|", c)) return false;
  if (rx_found(skip, path)) return false;
  std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  for (char& c : file)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Refused in whatever folder it lies, in addition to the "hooks" folder in the pattern above.
  if (file == "hooks.json") return false;
  // Compares the whole path, so this concerns the plugin's top level; "lib/main.js" is still
  // accepted.
  if (kind == "plugin" && (path == "main.js" || path == "style.css")) return false;
  // Only the part after the last dot counts: ".mcp.json" passes as "json", and "run.exe" goes on
  // to the name list, where it is not found.
  const size_t dot = file.rfind('.');
  if (dot != std::string::npos && exts.count(file.substr(dot + 1))) return true;
  return names.count(file) > 0;
}

namespace {

// One listed file. path is relative to the item's folder, sha256 must be in lower case for the
// comparison after download, and size is the catalogue's claim, with 0 meaning that none was
// given.
struct LibFile {
  std::string path, sha256;
  uint64_t size = 0;
  // Filled by the one worker that took this file, after its checks have passed, and read once the
  // workers have been joined.
  std::string data;
};

std::string lib_raw_base() {
  const char* v = std::getenv("ZOLVA_LIBRARY_RAW_BASE");
  bool local = false;
  if (v && *v && library_url_ok(std::string(v) + "x", local)) return v;
  return "https://raw.githubusercontent.com/";
}

// Escapes each segment by itself so that the slashes between them remain separators. "a/b c"
// becomes the escaped "a", a slash and the escaped "b c".
std::string lib_path_escape(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    // Puts a slash before each segment but the first. The test on i covers a first segment that
    // was empty: "/a" keeps its leading slash although out is still empty at that point.
    if (!out.empty() || i > 0) out += "/";
    out += url_escape(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Limit in bytes for the whole item, applied first to the sum of the declared sizes and again to
// what was received.
constexpr uint64_t k_item_limit = 8500000;

// Fills data for each file, or returns false with the first error. After a failure some files may
// already hold data, so the caller must drop the whole list.
bool lib_download_files(std::vector<LibFile>& files, const std::string& base, std::string& error) {
  if (files.empty()) return true;
  // fetch_add gives each index to exactly one worker, so no two of them handle the same LibFile.
  std::atomic<size_t> next{0};
  std::mutex mu;
  // The first error, with an empty string meaning none so far. It and received are shared by the
  // workers and guarded by mu.
  std::string first;
  uint64_t received = 0;  // what really arrived, not what the catalogue declared
  bool local = false;
  // Called for the flag it sets: local switches off the last two arguments of http_fetch below.
  library_url_ok(base + "x", local);
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      {
        // Looked at before each file, so after an error the other workers finish the file in hand
        // and take no more. The lock ends with this block; holding it during the fetch would make
        // the downloads run one after another.
        std::lock_guard<std::mutex> lock(mu);
        if (!first.empty()) return;
      }
      LibFile& f = files[i];
      std::string body, err;
      // Tries up to three times and stops once there is a body. An empty answer with status 200 is
      // final for a file without a declared size; otherwise it is fetched again, and if it stays
      // empty the digest check decides.
      for (int attempt = 0; attempt < 3 && body.empty(); ++attempt) {
        // Without this, a success on the second attempt would still be reported with the error of
        // the first.
        err.clear();
        FetchResult r =
            http_fetch(base + lib_path_escape(f.path), {"Accept: */*"}, std::nullopt, 60, 1200000, !local, !local);
        if (!r.error.empty()) err = r.error;
        else if (r.truncated) err = "too large";
        else if (r.status == 200) {
          body = std::move(r.body);
          if (body.empty() && f.size == 0) break;
        } else err = "HTTP " + std::to_string(r.status);
      }
      // Held until the end of this pass, so the checks below run for one file at a time. The set
      // helper depends on it, and keeps the earliest message when several workers fail.
      std::lock_guard<std::mutex> lock(mu);
      const auto set = [&](const std::string& m) {
        if (first.empty()) first = m;
      };
      if (!err.empty()) return set("Could not download " + cut80(f.path) + " (" + err + ").");
      if (sha256_hex(body) != f.sha256) return set("Checksum mismatch for " + cut80(f.path) + ". Nothing was installed.");
      // Text files only: a zero byte refuses the file even though its digest matched.
      if (body.find('\0') != std::string::npos) return set("Binary content is not allowed: " + cut80(f.path));
      // The declared sizes are only a promise: the bodies themselves count,
      // so files listed without a size cannot add up past the limit.
      received += body.size();
      // Ten files of 1,000,000 bytes listed without sizes pass the caller's sum as 0. Here the
      // ninth brings received to 9,000,000, above 8,500,000, and the download stops.
      if (received > k_item_limit) return set("The item is larger than allowed.");
      f.data = std::move(body);
    }
  };
  std::vector<std::thread> workers;
  const size_t n = std::min<size_t>(files.size(), 8);
  for (size_t i = 0; i < n; ++i) {
    // Starting a thread can throw when the system has none to give. Letting that escape would
    // destroy threads that are still joinable, which ends the program.
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // the ones that started share the list between them
    }
  }
  // If not one thread could be started, the calling thread goes through the list itself.
  if (workers.empty()) work();
  // The workers use this function's locals by reference, so they must have ended before it
  // returns. It is also what allows first to be read below without the lock.
  for (auto& t : workers) t.join();
  if (!first.empty()) {
    error = first;
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Prefers the error stream, where a failing command normally explains itself, and falls back to
// its output when that stream is empty.
std::string detail_of(const Captured& c, size_t n) {
  std::string d = trim(c.err.empty() ? c.out : c.err);
  return d.size() > n ? d.substr(0, n) : d;
}

// A command-line tool from npm or PyPI into ext/tools/<id>. The earlier
// install stays aside until the new one has worked (a virtual environment
// cannot move, so the new one is built in place), and comes back when it
// fails.
void install_tool(int fd, const Json& body, const std::string& id, const Json& item) {
  const std::string t = get_string(item, "t"), pkg = get_string(item, "pkg");
  // The refusals up to the lock come before any change on disk, so they have nothing to undo.
  // Returning the call both sends the answer and leaves the function.
  if (t == "link") return lib_fail(fd, 422, "This is an app or website, not something to install. Open it from its page.");
  if (t == "npm") {
    if (!lib_pkg_ok(pkg)) return lib_fail(fd, 422, "The catalog entry is not pinned to an exact version.");
    if (!have_tool("npm"))
      return lib_fail(fd, 424, "This tool needs Node.js (npm). Install Node.js from https://nodejs.org and try again.");
  } else if (t == "pypi") {
    if (!lib_pypi_pinned(pkg)) return lib_fail(fd, 422, "The catalog entry is not pinned to an exact version.");
    if (!have_tool("python3") && !have_tool("python"))
      return lib_fail(fd, 424, "This tool needs Python 3. Install it from https://www.python.org/downloads/ and try again.");
  } else {
    return lib_fail(fd, 422, "Unknown tool type in the catalog.");
  }
  const std::string ext = ext_root(), tools = ext + "/tools", folder = tools + "/" + id;
  // The receipts are read, changed and saved as a whole, so an install saving in between would
  // have its entry overwritten. The lock is held while npm or pip runs, and other installs that
  // need it wait that long.
  std::lock_guard<std::mutex> lock(g_lib_install_mu);
  JsonObject receipts;
  if (!lib_receipts_read(receipts)) return lib_fail(fd, 500, "The library receipts cannot be read; nothing was installed.");
  // Must be read before receipts[id] is assigned below, as the answer uses it to tell an update
  // from a first install.
  const bool had_receipt = receipts.count(id) > 0;
  tools_mkdir(tools);
  // Lies next to the real folder so that moving it is a plain rename. The random ending avoids a
  // clash with a copy left by an earlier attempt.
  const std::string aside = tools + "/.old-" + id + "-" + random_hex(4);
  const bool moved = lib_exists(folder) && ::rename(folder.c_str(), aside.c_str()) == 0;
  // Every failure after this point has to go through undo. It removes the half-built folder first,
  // because rename cannot replace a directory that still has contents, and then moves the old one
  // back.
  const auto undo = [&](int status, const std::string& message) {
    lib_remove_below(tools, id);
    if (moved) ::rename(aside.c_str(), folder.c_str());
    lib_fail(fd, status, message);
  };
  tools_mkdir(folder);
  if (t == "npm") {
    // --prefix makes npm install below this tool's folder rather than in a shared place, so
    // removing the folder removes the tool.
    Captured c = run_capture({"npm", "install", "--prefix", folder, "--no-audit", "--no-fund", "--loglevel=error",
                              "--omit=dev", pkg},
                             folder, {}, 900, 400000, nullptr);
    if (c.code != 0) return undo(502, "npm could not install " + pkg + ": " + detail_of(c, 600));
  } else {
    const std::string py = have_tool("python3") ? "python3" : "python";
    Captured v = run_capture({py, "-m", "venv", folder + "/venv"}, folder, {"PIP_USER=0"}, 300, 200000, nullptr);
    if (v.code != 0) return undo(502, "Could not create a Python environment: " + detail_of(v, 400));
    // Running the environment's own python puts the packages into that environment without
    // activating it. PIP_USER=0 overrides a user setting that asks for per-user installs, which
    // pip refuses in a virtual environment.
    Captured c = run_capture({folder + "/venv/bin/python", "-m", "pip", "install", "--disable-pip-version-check",
                              "--no-input", "-q", pkg},
                             folder, {"PIP_USER=0"}, 900, 400000, nullptr);
    if (c.code != 0) return undo(502, "pip could not install " + pkg + ": " + detail_of(c, 600));
  }
  JsonArray bins;
  std::string joined;
  for (const std::string& b : json_strings(item.get("bins"))) {
    bins.push_back(b);
    joined += (joined.empty() ? "" : ", ") + b;
  }
  const std::string version = get_string(item, "v");
  // Set after the command has succeeded, so a failed install leaves the receipts as they were.
  // path is relative to the extension root.
  receipts[id] = Json(JsonObject{{"kind", "tool"},
                                 {"name", get_string(item, "n", id)},
                                 {"version", version},
                                 {"installed_at", static_cast<double>(now_ms())},
                                 {"path", "tools/" + id},
                                 {"package", pkg},
                                 {"bins", Json(std::move(bins))}});
  // If the receipt cannot be saved, the new folder is taken away again so that disk and receipts
  // agree.
  if (!lib_save_receipts(receipts)) return undo(500, "Could not save the library receipts.");
  // The old copy goes last, when nothing can call for undo any more. substr cuts off the tools
  // folder and its slash, leaving the bare name that lib_remove_below is given elsewhere too.
  if (moved) lib_remove_below(tools, aside.substr(tools.size() + 1));
  lib_tools_path_refresh();
  send_json(fd, 200,
            Json(JsonObject{{"ok", true},
                            {"id", id},
                            {"kind", "tool"},
                            {"version", version},
                            {"updated", had_receipt},
                            {"community", true},
                            {"notes", Json(JsonArray{"Added to PATH for the agent and terminal: " +
                                                     (joined.empty() ? pkg : joined)})}}));
  (void)body;
}

// True for a JSON true or a non-zero number. A missing field or a string, even "1", counts as
// false.
bool truthy(const Json* v) { return v && ((v->is_bool() && v->as_bool()) || (v->is_number() && v->as_number() != 0)); }

// Refuses control characters and overlong text. With shell_too it also refuses characters that a
// command shell would interpret; that is used for arguments and ordinary inputs, but not for
// headers and environment values, where tokens may contain them.
bool plain_value(const std::string& v, bool shell_too) {
  if (v.size() > 4096) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F || (shell_too && std::strchr("&|<>^%\"`$;", c))) return false;
  return true;
}

// {NAME} replaced from values; false with the missing name.
bool expand(const std::string& tpl, const std::map<std::string, std::string>& values, std::string& out,
            std::string& missing) {
  // Starts from an empty out, and on failure leaves partial text there that must not be used. With
  // PORT set to 80, "--port={PORT}" gives "--port=80"; an opening brace without a closing one is
  // copied as it stands.
  out.clear();
  size_t i = 0;
  while (i < tpl.size()) {
    const size_t open = tpl.find('{', i);
    if (open == std::string::npos) break;
    const size_t close = tpl.find('}', open + 1);
    if (close == std::string::npos) break;
    out += tpl.substr(i, open - i);
    const std::string name = tpl.substr(open + 1, close - open - 1);
    auto it = values.find(name);
    if (it == values.end()) {
      missing = name;
      return false;
    }
    // The inserted value is not scanned again, so braces typed by the user are not expanded in
    // turn.
    out += it->second;
    i = close + 1;
  }
  out += tpl.substr(i);
  return true;
}

// Compares beginnings, in lower case, so "--device=/dev/x" is caught along with "--device". It
// also catches longer options that share a beginning, such as "--pids-limit" through "--pid".
bool denied_option(const std::string& arg) {
  static const char* const denied[] = {"--privileged", "--cap-add",  "--pid",   "--network=host", "--net=host",
                                       "--device",     "--security-opt", "--ipc", "--userns",      "--uts"};
  const std::string a = lower_copy(arg);
  for (const char* d : denied)
    if (a.rfind(d, 0) == 0) return true;
  return false;
}

// docker run -i --rm, then only options that keep the container away from
// the host (environment, a published port, a name, a working folder, no or a
// bridged network), then a pinned image: the first argument that is not an
// option is the image docker runs, so that one must be pinned. Mounts, device
// access and the like are never accepted before it.
bool docker_ok(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[0] != "run" || args[1] != "-i" || args[2] != "--rm") return false;
  // Covers the whole list, so arguments after the image that begin like a denied option are
  // refused as well.
  for (const std::string& a : args)
    if (denied_option(a)) return false;
  size_t i = 3;
  while (i < args.size() && !args[i].empty() && args[i][0] == '-') {
    const std::string& o = args[i];
    if (o == "-e" || o == "--env" || o == "-p" || o == "--publish" || o == "--name" || o == "-w" || o == "--workdir") {
      // Skips the option and its value. In run, -i, --rm, -e, K=v, image, i goes from 3 to 5 and
      // lands on the image. If the value is missing, i passes the end and the last line returns
      // false.
      i += 2;
    } else if (o == "--network" || o == "--net") {
      if (i + 1 >= args.size() || (args[i + 1] != "none" && args[i + 1] != "bridge")) return false;
      i += 2;
    } else if (o == "--network=none" || o == "--network=bridge" || o == "--init" || o == "--read-only" ||
               o.rfind("--env=", 0) == 0 || o.rfind("--name=", 0) == 0) {
      i += 1;
    } else {
      // An unknown option must stop the check: whether it takes a value is not known, so the next
      // argument could not be told apart from the image.
      return false;
    }
  }
  return i < args.size() && lib_image_pinned(args[i]);
}

// Builds the configuration entry for an MCP server, either an address with headers or a command
// with arguments and environment, and hands it to lib_place_mcp_server. Nothing is downloaded or
// started here. The user's answers come in the request's "inputs" object, looked up by input,
// header or variable name.
void install_mcp_server(int fd, const Json& body, const std::string& id, const Json& item) {
  const Json* inst = item.get("i");
  if (!inst || !inst->is_object())
    return lib_fail(fd, 422, "This server has no one-click setup (its package type isn't supported yet). Use the links on its page to set it up by hand.");
  const std::string t = get_string(inst, "t");
  const Json* given = body.get("inputs");
  std::map<std::string, std::string> values;
  if (const Json* in = item.get("in"); in && in->is_array())
    for (const Json& d : in->as_array()) {
      const std::string name = get_string(d, "name"), label = get_string(d, "label", name);
      std::string value = trim(get_string(given, name));
      if (value.empty()) value = get_string(d, "def");
      // The user's value wins over the default. An optional input with neither is not stored, so a
      // template that still names it fails in expand with "Missing value".
      if (!value.empty()) {
        if (truthy(d.get("url")) && !lib_url_value_ok(value))
          return lib_fail(fd, 400, label + ": use letters, numbers, dots, dashes or underscores.");
        if (!truthy(d.get("url")) && !plain_value(value, true))
          return lib_fail(fd, 400, label + ": that value has characters that are not allowed.");
        values[name] = value;
      } else if (truthy(d.get("req"))) {
        return lib_fail(fd, 400, label + " is required.");
      }
    }
  JsonArray notes;
  Json entry(JsonObject{});
  std::string missing;
  if (t == "sse" || t == "http") {
    std::string url;
    if (!expand(get_string(inst, "url"), values, url, missing)) return lib_fail(fd, 400, "Missing value for " + missing + ".");
    // Checked after the inputs are filled in, since they are part of the final address.
    if (!lib_https_url(url)) return lib_fail(fd, 422, "The catalog entry has an unsafe address.");
    JsonObject headers;
    if (const Json* hs = inst->get("headers"); hs && hs->is_array())
      for (const Json& h : hs->as_array()) {
        const std::string hn = get_string(h, "h");
        if (!lib_header_name_ok(hn)) continue;
        // A value fixed by the catalogue comes first here, and the user's is used only when there
        // is none. Environment variables below work the other way round.
        std::string value = get_string(h, "value");
        if (value.empty()) {
          value = trim(get_string(given, hn));
          const std::string prefix = get_string(h, "prefix");
          // Adds the prefix unless the user typed it too: with the prefix "Bearer ", both "abc"
          // and "Bearer abc" end up as "Bearer abc".
          if (!value.empty() && !prefix.empty() && value.rfind(prefix, 0) != 0) value = prefix + value;
        }
        // A line break in the value could start a further header, so control characters are
        // refused while shell characters are allowed.
        if (!value.empty() && !plain_value(value, false))
          return lib_fail(fd, 400, hn + ": that value has characters that are not allowed.");
        if (value.empty()) {
          if (truthy(h.get("req"))) return lib_fail(fd, 400, get_string(h, "label", hn) + " is required.");
          continue;
        }
        headers[hn] = value;
      }
    entry["type"] = t == "sse" ? "sse" : "http";
    entry["url"] = url;
    if (!headers.empty()) entry["headers"] = Json(std::move(headers));
    if (t == "sse")
      notes.push_back("This server uses the older SSE transport; if it doesn't connect, ask its publisher for a Streamable HTTP address.");
  } else if (t == "stdio") {
    const std::string cmd = get_string(inst, "cmd");
    const auto args = json_strings(inst->get("args"));
    // Just three launchers are accepted, and each must have a pinned package at the place where
    // that launcher reads it: second after -y for npx, first for uvx, after the options for
    // docker.
    const bool ok = (cmd == "npx" && args.size() >= 2 && args[0] == "-y" && lib_pkg_ok(args[1])) ||
                    (cmd == "uvx" && !args.empty() && lib_pypi_pinned(args[0])) ||
                    (cmd == "docker" && docker_ok(args));
    if (!ok) return lib_fail(fd, 422, "The catalog entry is not pinned to an exact package version, so it was not installed.");
    JsonArray out;
    std::vector<std::string> expanded;
    for (const std::string& a : args) {
      std::string e;
      if (!expand(a, values, e, missing)) return lib_fail(fd, 400, "Missing value for " + missing + ".");
      // Applied to the expanded text, so it judges the catalogue's own wording and the user's
      // values together.
      if (e.size() > 600 || !plain_value(e, true) || (cmd == "docker" && denied_option(e)))
        return lib_fail(fd, 422, "The catalog entry has an unsafe argument.");
      expanded.push_back(e);
      out.push_back(e);
    }
    // A value typed by the user may not turn the pinned image into another.
    if (cmd == "docker" && !docker_ok(expanded)) return lib_fail(fd, 422, "The catalog entry has an unsafe argument.");
    JsonObject env;
    if (const Json* es = inst->get("env"); es && es->is_array())
      for (const Json& e : es->as_array()) {
        const std::string name = get_string(e, "name");
        if (!lib_env_name_ok(name)) continue;
        std::string value = trim(get_string(given, name));
        // The default fills in for an empty answer. If that is empty too, a required variable ends
        // the request and an optional one is left out of the entry.
        if (value.empty()) value = get_string(e, "def");
        if (!value.empty() && !plain_value(value, false))
          return lib_fail(fd, 400, name + ": that value has characters that are not allowed.");
        if (value.empty()) {
          if (truthy(e.get("req"))) {
            std::string label = get_string(e, "label");
            if (label.size() > 120) label.resize(120);
            return lib_fail(fd, 400, name + " is required (" + label + ").");
          }
          continue;
        }
        env[name] = value;
      }
    entry["command"] = cmd;
    entry["args"] = Json(std::move(out));
    if (!env.empty()) entry["env"] = Json(std::move(env));
    // A missing launcher is a note and not an error: the entry is still saved and can work once
    // the program has been installed.
    if (cmd == "uvx" && !have_tool("uvx"))
      notes.push_back("This server runs with uv. Install uv (https://docs.astral.sh/uv/getting-started/installation/) if it doesn't start.");
    if (cmd == "docker" && !have_tool("docker"))
      notes.push_back("This server runs in Docker. Install Docker Desktop if it doesn't start.");
    if (cmd == "npx" && !have_tool("npx"))
      notes.push_back("This server needs Node.js (npx). Install Node.js if it doesn't start.");
  } else {
    return lib_fail(fd, 422, "Unknown server type in the catalog.");
  }
  const std::string version = get_string(item, "v");
  bool had_receipt = false;
  // On false this function returns without answering, leaving the reply to the call itself.
  // had_receipt is an output that ends up as "updated" below.
  if (!lib_place_mcp_server(fd, body, id, entry,
                            JsonObject{{"kind", "mcp"},
                                       {"name", get_string(item, "n", id)},
                                       {"source", "community"},
                                       {"version", version},
                                       {"registry", get_string(item, "reg")}},
                            had_receipt))
    return;
  Json out(JsonObject{{"ok", true},
                      {"id", id},
                      {"kind", "mcp"},
                      {"version", version},
                      {"updated", had_receipt},
                      {"community", true}});
  if (!notes.empty()) out["notes"] = Json(std::move(notes));
  send_json(fd, 200, out);
}

}  // namespace

// Entry point that picks the path by the item's kind. For skills and plugins the order is: check
// the entry, take the lock, check for a clash, download, write to staging, then put in place. The
// live folder is not touched before that last step.
void lib_install_community(int fd, const Json& body, const std::string& id, const Json& item) {
  const std::string kind = get_string(item, "k");
  if (kind == "plugin" && get_string(item, "t") == "vsx")
    return lib_fail(fd, 422, "This is an editor extension from Open VSX: install it in the Code tool (Extensions, VS Code tab).");
  if (kind == "mcp") return install_mcp_server(fd, body, id, item);
  if (kind == "tool") return install_tool(fd, body, id, item);
  // From here kind is "skill" or "plugin", which is what makes it usable as part of a folder name
  // below.
  if (kind != "skill" && kind != "plugin") return lib_fail(fd, 422, "Unknown item type in the catalog.");
  const std::string repo = get_string(item, "repo"), commit = get_string(item, "c"), dir = get_string(item, "dir");
  if (!lib_source_ok(repo, commit) || !lib_reldir_ok(dir))
    return lib_fail(fd, 422, "The catalog entry has an invalid source.");
  const Json* f = item.get("f");
  if (!f || !f->is_array() || f->as_array().empty() || f->as_array().size() > 400)
    return lib_fail(fd, 422, "The catalog entry has no files.");
  std::vector<LibFile> files;
  uint64_t total = 0;
  bool root_skill = false;
  for (const Json& e : f->as_array()) {
    // Each file is an array of path, digest and an optional size, for example ["SKILL.md", "<64
    // hex digits>", 1200].
    if (!e.is_array() || e.as_array().size() < 2 || !e.as_array()[0].is_string() || !e.as_array()[1].is_string())
      return lib_fail(fd, 422, "The catalog entry is damaged.");
    LibFile lf;
    lf.path = e.as_array()[0].as_string();
    lf.sha256 = lower_copy(e.as_array()[1].as_string());
    if (!lib_community_file_ok(lf.path, kind))
      return lib_fail(fd, 422, "The catalog lists a file that is not allowed: " + cut80(lf.path));
    if (lf.sha256.size() != 64) return lib_fail(fd, 422, "The catalog entry is missing a checksum.");
    if (e.as_array().size() > 2 && e.as_array()[2].is_number()) {
      const double d = e.as_array()[2].as_number();
      // Converting a negative or too large double to an integer is undefined, so such values, and
      // NaN, become 0. With at most 400 files below 1e15 each, the total stays under 4e17 and
      // cannot overflow.
      lf.size = d > 0 && d < 1e15 ? static_cast<uint64_t>(d) : 0;
      total += lf.size;
    }
    // The file must lie at the item's top level; "docs/SKILL.md" does not count.
    if (lower_copy(lf.path) == "skill.md") root_skill = true;
    files.push_back(std::move(lf));
  }
  if (total > k_item_limit) return lib_fail(fd, 422, "The item is larger than allowed.");
  if (kind == "skill" && !root_skill) return lib_fail(fd, 422, "The skill has no SKILL.md.");

  const std::string ext = ext_root();
  const std::string kind_dir = ext + "/" + kind + "s", target = kind_dir + "/" + id;
  // Held through the download until the item is in place, so the receipts and the check for an
  // existing folder still apply when the new one is put there.
  std::lock_guard<std::mutex> lock(g_lib_install_mu);
  JsonObject receipts;
  if (!lib_receipts_read(receipts)) return lib_fail(fd, 500, "The library receipts cannot be read; nothing was installed.");
  const bool had_receipt = receipts.count(id) > 0;
  const Json* replace = body.get("replace");
  // A folder without a receipt is the user's own work and is replaced only on an explicit true in
  // the request. An item that has a receipt is updated without asking.
  if (!had_receipt && lib_exists(target) && !(replace && replace->is_bool() && replace->as_bool()))
    return lib_fail(fd, 409, "You already have a " + kind + " named \"" + id + "\" that did not come from the library.",
                true);
  // Host, repository, commit and folder, each followed by a slash. An empty dir adds nothing,
  // which avoids a double slash. The commit in the address fixes the version that is fetched.
  const std::string base =
      lib_raw_base() + repo + "/" + commit + "/" + (dir.empty() ? "" : lib_path_escape(dir) + "/");
  std::string error;
  // The bodies are complete and checked in memory before anything is written, so a failure here
  // leaves nothing to clean up.
  if (!lib_download_files(files, base, error)) return lib_fail(fd, 502, error);

  const std::string stage_root = ext + "/.library-staging";
  const std::string stage_name = id + "-" + random_hex(6), stage = stage_root + "/" + stage_name;
  tools_mkdir(stage);
  // From here on errors must use failed instead of lib_fail, or the staging folder would be left
  // behind.
  const auto failed = [&](int status, const std::string& message) {
    lib_remove_below(stage_root, stage_name);
    lib_fail(fd, status, message);
  };
  BeneathRoot sroot;
  if (!beneath_root(sroot, stage)) return failed(500, "Could not write " + stage);
  JsonArray notes, written;
  for (LibFile& lf : files) {
    std::string content = std::move(lf.data);
    // The digest was compared with the downloaded bytes, so changing the content is possible only
    // now. The installed file may therefore differ from the listed digest.
    if (kind == "plugin" && lf.path == ".mcp.json") {
      auto v = try_parse_json(content);
      if (!v) return failed(422, ".mcp.json is not valid JSON.");
      Json obj = v->is_object() ? *v : Json(JsonObject{});
      JsonObject kept;
      if (const Json* s = obj.get("mcpServers"); s && s->is_object())
        for (const auto& [name, server] : s->as_object()) {
          // Needs an https address and no command: an entry with both is skipped too, and each
          // skipped server leaves a note for the user.
          if (!server.get("command") && lib_https_url(get_string(server, "url"))) kept[name] = server;
          else
            notes.push_back("Skipped the plugin's local MCP server \"" + name +
                            "\" (only remote https servers are added from community plugins). You can add it "
                            "yourself in Extensions \xE2\x86\x92 MCP.");
        }
      // Written even when nothing was kept, so the installed file has an "mcpServers" object
      // whatever the original held there.
      obj["mcpServers"] = Json(std::move(kept));
      content = dump_json(obj);
    } else if (kind == "plugin" && lf.path == ".claude-plugin/plugin.json") {
      auto v = try_parse_json(content);
      if (!v) return failed(422, "plugin.json is not valid JSON.");
      // The file is rewritten only when it has hooks to remove; otherwise its downloaded bytes are
      // kept as they are.
      if (v->is_object() && v->get("hooks")) {
        v->as_object().erase("hooks");
        content = dump_json(*v);
        notes.push_back("The plugin's hooks were not installed.");
      }
    }
    const std::string rel = tools_safe_rel(lf.path);
    // A path that would need changing is refused rather than corrected, so the names in the
    // receipt are the names on disk.
    if (rel.empty() || rel != lf.path) return failed(422, "Unsafe file path: " + lf.path);
    const size_t slash = rel.rfind('/');
    // A folder that cannot be made shows up as a failed write just below.
    if (slash != std::string::npos) beneath_mkdirs(sroot, rel.substr(0, slash));
    std::string werr;
    if (!beneath_write_file(sroot, rel, content, werr)) return failed(500, "Could not write " + lf.path);
    written.push_back(lf.path);
  }
  struct stat st {};
  // Renames "skill.md" when there is no regular SKILL.md. On a file system that ignores case, the
  // lower-case file already answers to the upper-case name, so no rename takes place and the
  // receipt keeps the listed name.
  if (kind == "skill" && !(beneath_stat(sroot, "SKILL.md", st, false) && S_ISREG(st.st_mode)) &&
      beneath_rename(sroot, "skill.md", "SKILL.md")) {
    // The receipt lists the name on disk, so an uninstall takes it too.
    for (Json& w : written)
      if (w.as_string() == "skill.md") w = Json("SKILL.md");
  }

  const std::string version = get_string(item, "v");
  int status = 0;
  std::string message;
  // Gets the staged folder, the receipts read under the lock and the new receipt together. On
  // failure it fills status and message, and failed clears the staging folder.
  if (!lib_place_staged(ext, kind, id, stage_root, stage_name, receipts,
                        Json(JsonObject{{"kind", kind},
                                        {"name", get_string(item, "n", id)},
                                        {"version", version},
                                        {"installed_at", static_cast<double>(now_ms())},
                                        {"path", kind + "s/" + id},
                                        {"files", Json(std::move(written))},
                                        {"repo", repo},
                                        {"commit", commit}}),
                        status, message))
    return failed(status, message);
  Json out(JsonObject{{"ok", true},
                      {"id", id},
                      {"kind", kind},
                      {"version", version},
                      {"updated", had_receipt},
                      {"community", true}});
  if (!notes.empty()) out["notes"] = Json(std::move(notes));
  send_json(fd, 200, out);
}
