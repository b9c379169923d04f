// qv kb: the command line of the knowledge base.
#include "tools/vevazizov_modder/kb.h"

#include <sys/stat.h>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::kb {

const char* const DOC =
    "The knowledge base: field notes on how games were actually modded, written by agents for agents.\n"
    "\n"
    "    qv kb search \"unreal pak mod\"               # prior art before you start (local repo, or synced from GitHub)\n"
    "    qv kb search terraria --route loader-api    # filter by game / engine / route\n"
    "    qv kb show games/terraria/fal-arsenal.md\n"
    "    qv kb new --game \"Hades II\" --title \"A new boon god\" --from-scan \"hades\"   # scaffold a note, pre-filled\n"
    "    qv kb check knowledge/games/hades-ii/new-boon-god.md                       # validate before a PR\n"
    "    qv kb index                                  # regenerate knowledge/INDEX.md + index.json\n"
    "    qv kb sync                                   # refresh the cached copy from GitHub\n"
    "    qv kb pr knowledge/games/hades-ii/new-boon-god.md --yes                     # branch, commit, push to your "
    "fork, open a PR\n"
    "\n"
    "Every note is Markdown with YAML front matter (knowledge/TEMPLATE.md). `check` enforces the schema, the\n"
    "required sections, no secrets, no pasted decompiled code, no huge files. Contributions go through pull\n"
    "requests: that's how one agent's hard-won gotchas reach the next one. Ask your human before `qv kb pr --yes`.\n";

void reg(vove::Parser& p) {
  vove::Parser& k = group_parser(p, "kb", DOC, "knowledge base of how games were modded: search, write, check, PR");
  auto routes = [](vove::Arg& a) { a.choices = ROUTES; };
  vove::Parser& s = k.sub("search");
  s.help = "find prior notes (local clone, else the GitHub copy)";
  s.pos("terms").nargs = "*";
  s.opt({"--game"});
  s.opt({"--engine"});
  routes(s.opt({"--route"}));
  vove::Arg& lim = s.opt({"--limit"}).def(10);
  lim.type = "int";
  s.opt({"--json"}).store_true();
  s.opt({"--remote"}).store_true().help = "search the synced GitHub copy even inside a clone";
  s.opt({"--root"});
  vove::Parser& sh = k.sub("show");
  sh.help = "print a note";
  sh.pos("note");
  sh.opt({"--remote"}).store_true();
  sh.opt({"--root"});
  vove::Parser& n = k.sub("new");
  n.help = "scaffold a note from the template";
  vove::Arg& t = n.opt({"--title"});
  t.required = true;
  t.required_set = true;
  n.opt({"--game"});
  n.opt({"--kind"}).def("game").choices = {"game", "technique"};
  n.opt({"--from-scan"}).help = "pre-fill engine / anti-cheat / loaders from `qv scan <game>`";
  n.opt({"--engine"});
  routes(n.opt({"--route"}));
  n.opt({"--agent"}).help = "e.g. \"Codex (gpt-6)\"; default $QV_AGENT";
  n.opt({"--out"});
  n.opt({"--root"});
  vove::Parser& c = k.sub("check");
  c.help = "validate notes (all, or the given paths)";
  c.pos("paths").nargs = "*";
  c.opt({"--index"}).store_true().help = "also fail if INDEX.md is stale";
  c.opt({"--root"});
  vove::Parser& i = k.sub("index");
  i.help = "regenerate knowledge/INDEX.md and index.json";
  i.opt({"--root"});
  vove::Parser& sy = k.sub("sync");
  sy.help = "refresh the cached GitHub copy";
  vove::Parser& pr = k.sub("pr");
  pr.help = "open a pull request with a note (dry run unless --yes)";
  pr.pos("note");
  pr.opt({"--yes"}).store_true().help = "really branch, push and open the PR";
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  auto root_or_local = [&]() {
    std::string r = vove::S(args, "root");
    return r.empty() ? local_root() : r;
  };
  if (cmd == "search") {
    const std::string root = resolve_root(vove::S(args, "root"), vove::truthy(vove::get(args, "remote")));
    std::vector<vove::Val> res = search(root, strlist(vove::get(args, "terms")), vove::S(args, "game"),
                                        vove::S(args, "engine"), vove::S(args, "route"),
                                        vove::to_int(vove::get(args, "limit", vove::Val(10))));
    if (vove::truthy(vove::get(args, "json"))) {
      vove::DumpOpts o;
      o.indent = 1;
      vove::print(vove::dumps(vove::Val::list(res), o));
      return 0;
    }
    if (res.empty()) {
      vove::print(vove::control_escape_text("nothing in " + root + " matches; you may be first - write it up afterwards (`qv kb new`)"));
      return 0;
    }
    for (const vove::Val& r : res) {
      std::vector<std::string> tags;
      for (const char* k : {"game", "engine", "route", "status"}) {
        vove::Val v = vove::get(r, k);
        if (vove::truthy(v)) tags.push_back(vove::pystr(v));
      }
      // Notes come from a public repository: their names and words are
      // printed with their control bytes escaped.
      vove::Val p = vove::get(r, "path");
      vove::print(vove::control_escape(p.is_str() ? p.s : ""));
      vove::print("   " +
                  vove::control_escape(vove::pystr(vove::get(r, "title")) + "  [" +
                                       (tags.empty() ? std::string("technique") : vove::join(tags, " | ")) + "]"));
      for (const vove::Val& h : vove::iter(vove::get(r, "hits", vove::Val::list()))) {
        std::string s = h.is_str() ? h.s : vove::pystr(h);
        std::size_t k = s.find_first_not_of("> ");
        s = k == std::string::npos ? "" : s.substr(k);
        vove::print("     | " + vove::control_escape(vove::cpslice(s, 0, 160)));
      }
    }
    return 0;
  }
  if (cmd == "show") {
    const std::string root = resolve_root(vove::S(args, "root"), vove::truthy(vove::get(args, "remote")));
    const std::string name = vove::S(args, "note");
    std::string path = vove::path_join(root, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      path.clear();
      for (const std::string& rel : rglob_files(root, {})) {
        if (rel.size() < 3 || rel.compare(rel.size() - 3, 3, ".md") != 0) continue;
        if (vove::path_join(root, rel).find(name) != std::string::npos) {
          path = vove::path_join(root, rel);
          break;
        }
      }
      if (path.empty()) die("no note " + vove::str_repr(name) + " in " + root);
    }
    vove::print(vove::control_escape_text(vove::decode_utf8_replace(slurp(path))));
    return 0;
  }
  if (cmd == "new") {
    const std::string root = root_or_local();
    if (root.empty()) die("run inside a clone of the repo (knowledge/ is written there), or pass --root");
    const std::string path = new_note(root, vove::S(args, "game"), vove::S(args, "title"), vove::S(args, "kind"),
                                      vove::S(args, "from_scan"), vove::S(args, "engine"), vove::S(args, "route"),
                                      vove::S(args, "agent"), vove::S(args, "out"));
    vove::print(vove::control_escape_text(path));
    vove::print(vove::control_escape_text("next: fill it in (Gotchas matter most), `qv kb check " + path + "`, `qv kb index`, then a PR (`qv kb pr ...`)"));
    return 0;
  }
  if (cmd == "check") {
    const std::string root = root_or_local();
    std::vector<std::string> given = strlist(vove::get(args, "paths"));
    std::vector<std::string> paths = given;
    if (paths.empty() && !root.empty())
      for (const Note& n : notes(root)) paths.push_back(n.path);
    int failures = 0;
    for (const std::string& p : paths) {
      auto [errs, warns] = check_note(p, root);
      for (const std::string& e : errs) vove::print(vove::control_escape("FAIL " + p + ": " + e));
      for (const std::string& w : warns) vove::print(vove::control_escape("WARN " + p + ": " + w));
      if (!errs.empty()) ++failures;
    }
    if (!root.empty() && vove::truthy(vove::get(args, "index")) && given.empty()) {
      const std::string built = build_index(root).first;
      const std::string file = vove::path_join(root, "INDEX.md");
      struct stat st;
      if (::stat(file.c_str(), &st) != 0 || vove::decode_utf8_replace(slurp(file)) != built) {
        vove::print("FAIL knowledge/INDEX.md is out of date: run `qv kb index`");
        ++failures;
      }
    }
    vove::print(vove::control_escape_text(std::string(failures ? "FAIL: " : "PASS: ") + std::to_string(paths.size()) + " notes checked"));
    return failures ? 1 : 0;
  }
  if (cmd == "index") {
    const std::string root = root_or_local();
    if (root.empty()) die("no local knowledge/ folder");
    const std::size_t n = write_index(root);
    vove::print(vove::control_escape_text(vove::path_join(root, "INDEX.md") + ": " + std::to_string(n) + " notes"));
    return 0;
  }
  if (cmd == "sync") {
    try {
      sync(false);
    } catch (const vove::OSError& e) {
      die(std::string("sync failed: ") + e.what());
    }
    return 0;
  }
  if (cmd == "pr") {
    open_pr(vove::S(args, "note"), vove::truthy(vove::get(args, "yes")));
    return 0;
  }
  return 1;
}

}  // namespace vevazizov::modder::kb
