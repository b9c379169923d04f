// qv scan: the command and the pipeline that turns one target into the scan
// result: engine, anti-cheat, loaders, mod folders, saves, routes, warnings.
#include "tools/vevazizov_modder/scan.h"

#include <algorithm>
#include <filesystem>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::scan {

const char* const DOC =
    "Find installed games and fingerprint one: engine, scripting runtime, anti-cheat, mod loaders, saves.\n"
    "\n"
    "    qv scan --list                 # Steam / Epic / Xbox installs on this machine (Windows, WSL, Linux, macOS)\n"
    "    qv scan terraria               # fuzzy name or a path; prints the report\n"
    "    qv scan \"C:\\\\Games\\\\Foo\" --json  # machine-readable, for agents\n"
    "\n"
    "The report starts with `host:`, the machine `qv` runs on: OS and version, CPU (named like the exes' `[x64]`,\n"
    "`[x86]`, `[arm64]`) and WSL. Compare them to know whether the game is native here. It warns when the exes are\n"
    "Windows builds and the host is neither Windows nor WSL.\n"
    "\n"
    "The report ends with ranked modding routes and the playbook to read next\n"
    "(skills/mod-any-game/references/engines/*.md). Everything here is read-only.\n";

std::string plain_name(const std::string& name) {
  return alnum_runs(vove::replace_all(vove::replace_all(vove::lower(name), "\xC2\xAE", ""), "\xE2\x84\xA2", ""), " ");
}

std::string online_only(const std::string& name) {
  const std::string p = plain_name(name);
  for (const std::string o : ONLINE_ONLY)
    if (o == p) return p;
  return "";
}

namespace {

vove::Val make_route(const std::string& route, const std::string& playbook, const std::string& why) {
  return vove::obj({{"route", route}, {"playbook", playbook}, {"why", why}});
}

}  // namespace

vove::Val scan(const std::string& target) {
  vove::Val g = resolve_game(target);
  vove::Val gp = vove::get(g, "path");
  const std::string path = gp.is_str() ? gp.s : "";
  const Index index(path);
  auto [hits, facts] = detect(index);
  const Hit& primary = hits[0];
  const auto& engines = ENGINES();
  const Engine* E = &engines.back().second;
  for (const auto& [k, e] : engines)
    if (k == primary.engine) {
      E = &e;
      break;
    }
  auto has_any = [&](const std::vector<std::string>& pats) {
    std::vector<std::string> folders;
    for (const std::string& p : pats)
      if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0) {
        std::size_t e = p.find_last_not_of("*/");
        folders.push_back(e == std::string::npos ? "" : p.substr(0, e + 1));
      }
    return index.has_file(pats) || index.has_dir(folders);
  };
  std::vector<std::string> anti, loaders, mods;
  for (const Named& n : ANTI_CHEAT())
    if (has_any(n.patterns)) anti.push_back(n.name);
  for (const Named& n : LOADERS())
    if (has_any(n.patterns)) loaders.push_back(n.name);
  for (const std::string m : MOD_DIRS)
    if (index.dirs.count(m)) mods.push_back(m);
  if (primary.engine == "bannerlord" && index.dirs.count("modules")) mods.push_back("modules");

  vove::Val gn = vove::get(g, "name");
  std::string name = gn.is_str() ? gn.s : "";
  if (name.empty()) name = std::filesystem::path(vove::fspath(path)).filename().string();

  // Known game: by name, longest keys first; then by its files.
  const Known* known = nullptr;
  {
    const std::string lower = vove::lower(name);
    std::vector<const std::pair<std::string, Known>*> rows;
    for (const auto& r : KNOWN()) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) {
      return vove::to_u32(a->first).size() > vove::to_u32(b->first).size();
    });
    for (auto* r : rows)
      if (r->first == lower || (vove::to_u32(r->first).size() >= 6 && lower.find(r->first) != std::string::npos)) {
        known = &r->second;
        break;
      }
    if (!known) {
      for (const auto& [game_key, pats] : KNOWN_FILES()) {
        if (!index.has_file(pats)) continue;
        for (const auto& r : KNOWN())
          if (r.first == game_key) known = &r.second;
        break;
      }
    }
  }
  const std::string online = online_only(name);

  const Engine* N = &engines.back().second;
  for (const auto& [k, e] : engines)
    if (k == "native") N = &e;
  vove::Val routes = vove::Val::list();
  if (known) routes.l->push_back(make_route(known->route, known->playbook, "known game"));
  if (!known || known->playbook != E->playbook || primary.engine == "native")
    routes.l->push_back(make_route(E->route, E->playbook, "engine: " + E->label));
  if (primary.engine != "native" && primary.engine != "bannerlord")
    routes.l->push_back(make_route(N->route, "native.md", "fallback when no loader reaches what you need"));

  vove::Val host = host_info();
  vove::Val exes = vove::get(facts, "executables");
  std::vector<std::string> warnings;
  if (index.files.size() <= 4)
    warnings.push_back("the install folder is (nearly) empty: the game is not fully installed, or lives elsewhere");
  {
    vove::Val os = vove::get(host, "os");
    if (vove::truthy(exes) && (os.is_str() ? os.s : "") != "windows" && !vove::truthy(vove::get(host, "wsl")))
      warnings.push_back("the exes are Windows (PE) builds but this host is " + host_line(host) +
                         ": not native, so it needs a compatibility layer (unless the folder also holds a build for "
                         "this OS); read skills/game-recon/references/compatibility.md");
  }
  if (!anti.empty())
    warnings.push_back("anti-cheat present (" + vove::join(anti, ", ") +
                       "): offline/single-player only, never inject into online play; many titles need the anti-cheat "
                       "disabled via an official offline launch option - do not bypass it");
  if (!online.empty())
    warnings.push_back("'" + online +
                       "' is an online competitive game: modding its client breaks the ToS and gets accounts banned - "
                       "stop, or use official tools only (Workshop/creative modes)");
  if (std::find(loaders.begin(), loaders.end(), "ScriptHookV") != loaders.end() &&
      primary.engine.find("rage") != std::string::npos)
    warnings.push_back("ScriptHookV only works in story mode; launch GTA offline");

  vove::Val engine = vove::obj({{"key", primary.engine},
                                {"label", E->label},
                                {"confidence", primary.confidence},
                                {"evidence", vove::strlist(primary.evidence)}});
  if (primary.extra.is_dict())
    for (auto& [k, v] : primary.extra.d->items) {
      if (v.is_none() || (v.is_str() && v.s.empty())) continue;
      engine.d->set(k, v);
    }
  vove::Val others = vove::Val::list();
  for (std::size_t i = 1; i < hits.size() && i <= 3; ++i)
    others.l->push_back(vove::obj({{"key", hits[i].engine}, {"evidence", vove::strlist(hits[i].evidence)}}));

  vove::Val result = vove::Val::dict();
  auto& d = *result.d;
  d.set("name", name);
  d.set("store", vove::get(g, "store"));
  d.set("appid", vove::get(g, "appid"));
  d.set("path", path);
  d.set("engine", engine);
  d.set("other_engine_signals", others);
  d.set("anti_cheat", vove::strlist(anti));
  d.set("mod_loaders_installed", vove::strlist(loaders));
  d.set("mod_folders", vove::strlist(mods));
  d.set("workshop", vove::get(g, "workshop"));
  d.set("saves", vove::Val::list(save_hints(name, primary.extra)));
  d.set("executables", vove::truthy(exes) ? exes : vove::Val::dict());
  d.set("routes", routes);
  d.set("warnings", vove::strlist(warnings));
  vove::Val pb = vove::get((*routes.l)[0], "playbook");
  d.set("playbook", std::string("skills/mod-any-game/references/engines/") + (pb.is_str() ? pb.s : ""));
  d.set("files_indexed", static_cast<long long>(index.files.size()));
  d.set("index_truncated", index.truncated);
  d.set("host", host);
  return result;
}

void reg(vove::Parser& p) {
  vove::Parser& s = p.sub("scan", DOC);
  s.help = "find installed games; fingerprint engine, anti-cheat, loaders, saves, routes";
  s.raw = true;
  s.pos("game").nargs = "?";
  s.args.back().help = "name (fuzzy) or install folder";
  s.opt({"--list"}).store_true().help = "list installed games (Steam, Epic, Xbox)";
  s.opt({"--json"}).store_true();
}

int main_(const vove::Val& args) {
  if (vove::truthy(vove::get(args, "list"))) {
    std::vector<vove::Val> games = all_games();
    if (vove::truthy(vove::get(args, "json"))) {
      emit_json(vove::Val::list(games), 2);
      return 0;
    }
    if (games.empty()) {
      vove::print("no Steam/Epic/Xbox installs found; pass a game folder to `qv scan <path>`");
      return 0;
    }
    auto key = [](const vove::Val& g) {
      vove::Val n = vove::get(g, "name");
      return n.is_str() ? vove::lower(n.s) : std::string();
    };
    std::stable_sort(games.begin(), games.end(), [&](const vove::Val& a, const vove::Val& b) { return key(a) < key(b); });
    for (const vove::Val& g : games) {
      vove::Val st = vove::get(g, "store"), id = vove::get(g, "appid"), p = vove::get(g, "path");
      // Names and folders come from the stores' manifests: control bytes escaped.
      vove::print(vove::control_escape(vove::ljust(st.is_str() ? st.s : "", 6) + " " +
                                       vove::rjust(vove::truthy(id) ? vove::pystr(id) : "", 10) + "  " +
                                       vove::pystr(vove::get(g, "name")) + "  ->  " + (p.is_str() ? p.s : "")));
    }
    return 0;
  }
  const std::string target = vove::S(args, "game");
  if (target.empty()) die("give a game name or folder, or --list");
  vove::Val result = scan(target);
  if (vove::truthy(vove::get(args, "json"))) emit_json(result, 2);
  else vove::print(vove::control_escape_text(format_report(result)));
  return 0;
}

}  // namespace vevazizov::modder::scan
