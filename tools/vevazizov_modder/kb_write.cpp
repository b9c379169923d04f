// Writing to the knowledge base: a new note scaffolded from the template, and
// a note proposed as a pull request through git and gh.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/scan.h"
#include "tools/vevazizov_modder/yaml.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::kb {

namespace {

// Keys that new_note leaves out of a note whose kind is not "game". The bound must equal the
// number of names: a larger one would leave null pointers, which its loop would compare with a
// std::string.
const char* const GAME_ONLY[8] = {"game", "games_also", "game_version", "platform", "engine", "route", "tools", "anti_cheat"};

}  // namespace

// Metadata starts as the template's, is overwritten by the arguments and then by the scan, and is
// dumped as YAML between two "---" lines above the body. The return value is the path written; a
// path that already exists ends the run.
std::string new_note(const std::string& root, const std::string& game, const std::string& title,
                     const std::string& kind, const std::string& from_scan, const std::string& engine,
                     const std::string& route, const std::string& agent, const std::string& out) {
  auto [tmeta, tbody] = parse(vove::path_join(root, "TEMPLATE.md"));
  vove::Val m = vove::Val::dict();
  // The entries are copied before anything is set, so a template key that no line below touches
  // reaches the note with the template's value.
  for (auto& [k, v] : tmeta.d->items) m.d->set(k, v);
  std::string who = agent;
  // The argument wins, then the setting, and the placeholder is left when the setting is unset or
  // empty.
  if (who.empty()) who = setting("QV_AGENT", "FILL IN: agent (model)");
  m.d->set("kind", kind);
  m.d->set("title", title);
  m.d->set("date", vove::today_iso());
  m.d->set("agents", vove::strlist({who}));
  m.d->set("humans", vove::Val::list());
  m.d->set("links", vove::Val::list());
  m.d->set("tags", vove::Val::list());
  m.d->set("status", "in-progress");
  if (kind == "game") {
    m.d->set("game", game.empty() ? std::string("FILL IN") : game);
    m.d->set("games_also", vove::Val::list());
    m.d->set("engine", engine.empty() ? std::string("unknown") : engine);
    m.d->set("route", route.empty() ? std::string("other") : route);
    m.d->set("tools", vove::Val::list());
    m.d->set("game_version", "FILL IN: exact build");
    m.d->set("platform", "windows");
    m.d->set("anti_cheat", "FILL IN");
    // This runs after the defaults above, so what the scan reports replaces them; a game name
    // given by the caller still wins over the scanned one.
    if (!from_scan.empty()) {
      vove::Val r = scan::scan(from_scan);
      m.d->set("game", game.empty() ? vove::get(r, "name", vove::Val()) : vove::Val(game));
      m.d->set("engine", vove::get(vove::get(r, "engine"), "key", vove::Val()));
      std::vector<std::string> ac;
      for (const vove::Val& a : vove::iter(vove::get(r, "anti_cheat", vove::Val::list()))) ac.push_back(vove::pystr(a));
      m.d->set("anti_cheat", ac.empty() ? std::string("none found by qv scan") : vove::join(ac, ", "));
      vove::Val st = vove::get(r, "store"), id = vove::get(r, "appid");
      // A store of "steam" with appid 123 gives "FILL IN (steam 123)"; with neither found it reads
      // "FILL IN (store? )". The marker stays because the scan values used here do not include the
      // exact build.
      m.d->set("game_version", "FILL IN (" + (vove::truthy(st) ? vove::pystr(st) : std::string("store?")) + " " +
                                   (vove::truthy(id) ? vove::pystr(id) : std::string()) + ")");
      m.d->set("tools", vove::get(r, "mod_loaders_installed", vove::Val()));
    }
  } else {
    vove::Val n = vove::Val::dict();
    // The kept entries go into a second dict, so nothing is removed from the one being walked.
    for (auto& [k, v] : m.d->items) {
      bool drop = false;
      for (const char* g : GAME_ONLY)
        if (k == g) drop = true;
      if (!drop) n.d->set(k, v);
    }
    m = n;
  }
  std::string body = tbody;
  {
    // The heading is put in by hand: a replacement template would read
    // backslashes and group references in the title.
    vove::re::Match h = vove::re::compile("^# .*$", 8).search(vove::to_u32(body));
    if (h.matched) {
      // The match offsets are used as code point indexes, so the text around the heading is cut
      // from the decoded form and encoded again. Using them on the UTF-8 bytes would cut in the
      // wrong place after any non-ASCII character.
      const auto cps = vove::to_u32(body);
      std::string before, after;
      for (std::int64_t i = 0; i < h.start(0); ++i) before += vove::utf8(cps[i]);
      for (std::size_t i = static_cast<std::size_t>(h.end(0)); i < cps.size(); ++i) after += vove::utf8(cps[i]);
      body = before + "# " + title + after;
    }
  }
  if (kind == "technique")
    body = "# " + title +
           "\n\n> What this technique is for, in two sentences.\n\n## When to use it\n\n## How\n\n## Gotchas\n"
           "1. **Symptom.** ... **Cause:** ... **Fix:** ...\n\n## Seen in\nLinks to game notes that used it.\n";
  std::string yaml;
  yaml_detail::dump_map(yaml, m, 0);
  std::string path = out;
  if (path.empty()) {
    std::string folder;
    if (kind == "game") {
      vove::Val g = vove::get(m, "game", vove::Val());
      // Without a game argument the folder comes from the metadata, which by now holds the scanned
      // name or the "FILL IN" placeholder.
      folder = vove::path_join(vove::path_join(root, "games"), slug(!game.empty() ? game : g.is_str() ? g.s : vove::pystr(g)));
    } else {
      folder = vove::path_join(root, "techniques");
    }
    path = vove::path_join(folder, slug(title) + ".md");
  }
  struct stat st;
  // This check comes before make_parents, so a refused note creates no folders. stat follows links
  // and therefore misses a dangling one, which the open below catches.
  if (::stat(path.c_str(), &st) == 0) die(path + " exists");
  // Created exclusively and never through a link: a dangling link in the
  // note's place is refused, not followed.
  make_parents(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST || errno == ELOOP) die(path + " exists");
    throw vove::OSError(errno, path);
  }
  ::close(fd);
  // The descriptor above only claimed the name with an empty file; spit opens the path again and
  // fills it, throwing OSError when the write fails.
  spit(path, "---\n" + yaml + "---\n" + body);
  return path;
}

// Names the head of a pull request as "owner:branch", with the owner taken from a remote's
// address. When the host is followed by ":alice/notes" or "/alice/notes", branch kb/x becomes
// alice:kb/x; an address that does not match, an empty one included, gives the bare branch.
std::string pr_head(const std::string& branch, const std::string& address) {
  // Dots are escaped so that they match only a dot in the pattern built from the host.
  const std::string host = vove::replace_all(web_host(), ".", "\\.");
  vove::re::Match m = vove::re::compile(host + "[:/]+([^/]+)/", 0).search(vove::to_u32(address));
  return m.matched ? m.group(1) + ":" + branch : branch;
}

// Builds the whole list of commands first, then either prints it or runs it in order. Without yes
// it returns before write_index and before any git step, so a dry run leaves the clone as it was.
void open_pr(const std::string& note, bool yes) {
  const std::string root = local_root();
  if (root.empty()) die("run this inside a clone of the repo (or your fork)");
  const std::string clone = fs::path(vove::fspath(root)).parent_path().string();
  auto [meta, body_unused] = parse(note);
  auto [errors, warnings] = check_note(note, root);
  if (!errors.empty()) die("fix these first:\n  " + vove::join(errors, "\n  "));
  std::string G = meta.d->has("game") ? mstr(meta, "game") : "";
  if (G.empty()) G = "technique";
  const std::string T = meta.d->has("title") ? mstr(meta, "title") : "note";
  std::string branch = "kb/" + slug(G) + "-" + slug(T);
  // The limit counts bytes and includes the "kb/" prefix.
  if (branch.size() > 80) branch.resize(80);
  std::string title = "kb: " + mstr(meta, "title");
  if (vove::truthy(vove::get(meta, "game"))) title += " (" + mstr(meta, "game") + ")";
  // The init-capture is needed because meta is a structured binding, which C++17 does not let a
  // lambda capture by its plain name.
  auto has_or_dash = [&meta = meta](const char* k) { return meta.d->has(k) ? mstr(meta, k) : std::string("-"); };
  const std::string body = "Field note: **" + mstr(meta, "title") + "**\n\n- game: " + has_or_dash("game") +
                           "\n- engine / route: " + has_or_dash("engine") + " / " + has_or_dash("route") +
                           "\n- status: " + mstr(meta, "status") + "\n- agents: " +
                           vove::join(strs(vove::get(meta, "agents")), ", ") +
                           "\n\nChecked with `qv kb check`; index regenerated with `qv kb index`.\n\n"
                           "- [x] no game files, decompiled code dumps or secrets\n"
                           "- [x] versions and verification written down\n";
  std::vector<std::string> media;
  {
    const std::string M = vove::path_join(fs::path(vove::fspath(note)).parent_path().string(), "media");
    // Only files directly inside the note's media folder are taken: "a.png" is added, "old/b.png"
    // is not.
    if (vove::is_dir(M))
      for (const std::string& rel : rglob_files(M, {}))
        if (rel.find('/') == std::string::npos) media.push_back(vove::path_join(M, rel));
  }
  // gh and git push reach the network on their own, past the runtime's
  // hooks: offline, neither runs, and the plan assumes a fork.
  vevazizov::HttpResp off;
  const bool offline = vevazizov::net_off(off);
  const bool have_gh = !master_mk::which("gh").empty();
  std::string remote = "fork";
  if (have_gh && !offline) {
    // Only the exact answer "true" selects origin; an error text or an empty answer leaves the
    // fork route in place.
    auto r = master_mk::run_proc({"gh", "api", "repos/" + REPO(), "--jq", ".permissions.push"}, "", nullptr, 60);
    if (vove::strip(vove::decode_utf8_replace(r.out)) == "true") remote = "origin";
  }
  // The commit names its paths, so nothing else that happens to be staged
  // goes to a public repository with the note.
  std::vector<std::string> added = {note, vove::path_join(root, "INDEX.md"), vove::path_join(root, "index.json")};
  added.insert(added.end(), media.begin(), media.end());
  std::vector<std::vector<std::string>> plan;
  // The order matters: the branch exists before the commit, so the commit lands on it, and the
  // fork remote is set up before the push that names it.
  plan.push_back({"git", "checkout", "-b", branch});
  plan.push_back({"qv", "kb", "index"});
  std::vector<std::string> add = {"git", "add"};
  add.insert(add.end(), added.begin(), added.end());
  plan.push_back(add);
  std::vector<std::string> commit = {"git", "commit", "-m", title, "--"};
  commit.insert(commit.end(), added.begin(), added.end());
  plan.push_back(commit);
  if (remote == "fork") plan.push_back({"gh", "repo", "fork", "--remote", "--remote-name", "fork"});
  plan.push_back({"git", "push", "-u", remote, branch});
  plan.push_back({"gh", "pr", "create", "--repo", REPO(), "--head", branch, "--title", title, "--body", body});
  if (!yes) {
    vove::print("dry run (add --yes after your human agrees):");
    for (const auto& step : plan) {
      std::string line = vove::join(step, " ");
      // Shortening affects only what is printed. A long pull request step shows as "gh pr create
      // --repo", the repository, "--head" and "...", which hides the body text.
      if (line.size() > 199) {
        std::vector<std::string> head(step.begin(), step.begin() + std::min<std::size_t>(6, step.size()));
        head.push_back("...");
        line = vove::join(head, " ");
      }
      vove::print("  " + vove::control_escape_text(line));
    }
    return;
  }
  // These two checks stand after the dry run, so the plan can be read with no network and no gh.
  if (offline) die("kb pr: " + off.error + "; nothing was committed or pushed");
  if (!have_gh) die("needs the GitHub CLI (gh) logged in; or push a branch and open the PR on " + web_host());
  // Does the work of the plan's "qv kb index" entry, which the loop below skips. The index files
  // must be fresh before git add names them.
  write_index(root);
  // git runs in the clone folder; paths the user gave relative to their own
  // folder are made absolute so they name the same files there.
  auto absolute = [](const std::string& p) { return resolve_abs(vove::fspath(p)); };
  // Each step is a copy, so the paths and head changed below do not alter the plan.
  for (auto step : plan) {
    if (step.size() >= 3) {
      if (step[0] == "qv") continue;
      if (step[0] == "gh" && step[1] == "repo" && step[2] == "fork") {
        // A remote already called fork makes the address query succeed, and the fork step is then
        // left out.
        if (master_mk::run_proc({"git", "remote", "get-url", "fork"}, clone, nullptr, 60).code == 0) continue;
      }
      if (step[0] == "gh" && step[1] == "pr" && step[2] == "create" && remote == "fork") {
        // The address is read only now because the fork step earlier in this loop may have just
        // created the remote.
        auto r = master_mk::run_proc({"git", "remote", "get-url", "fork"}, clone, nullptr, 60);
        const std::string addr = vove::strip(vove::decode_utf8_replace(r.out));
        for (std::size_t i = 0; i + 1 < step.size(); ++i)
          if (step[i] == "--head") {
            step[i + 1] = pr_head(branch, addr);
            break;
          }
      }
      if (step[0] == "git" && (step[1] == "add" || step[1] == "commit")) {
        // Paths start at word 2 of "git add" and at word 5 of "git commit -m title --"; the words
        // before them must stay as they are.
        const std::size_t from = step[1] == "add" ? 2 : 5;
        for (std::size_t i = from; i < step.size(); ++i) step[i] = absolute(step[i]);
      }
    }
    // A push of a note with its media, a fork or a pull request: minutes at
    // most on any working connection.
    constexpr int STEP_SECONDS = 600;
    // The first step that times out or fails ends the run, and the steps before it are not undone.
    auto r = master_mk::run_proc(step, clone, nullptr, STEP_SECONDS);
    if (r.timed_out) {
      std::vector<std::string> head(step.begin(), step.begin() + std::min<std::size_t>(4, step.size()));
      die(vove::join(head, " ") + " failed: " + master_mk::no_answer(step[0], STEP_SECONDS));
    }
    if (r.code != 0) {
      std::string why = vove::strip(vove::decode_utf8_replace(r.err.empty() ? r.out : r.err));
      // Keeps the last 800 bytes, as the end of the output is where a command usually states its
      // error.
      if (why.size() > 800) why = why.substr(why.size() - 800);
      std::vector<std::string> head(step.begin(), step.begin() + std::min<std::size_t>(4, step.size()));
      die(vove::join(head, " ") + " failed: " + why);
    }
    if (step.size() >= 2 && step[0] == "gh" && step[1] == "pr")
      vove::print(vove::control_escape_text(vove::strip(vove::decode_utf8_replace(r.out))));
  }
}

}  // namespace vevazizov::modder::kb
