// Engine detection: a fixed sequence of rules over the index of one install,
// each adding at most one hit; then the fallback and the order by confidence.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/xml.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/scan.h"

namespace vevazizov::modder::scan {

namespace {

using Strs = std::vector<std::string>;

Strs first(const Strs& l, std::size_t k) { return Strs(l.begin(), l.begin() + std::min(k, l.size())); }
Strs cat(Strs a, const Strs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::string folder_of(const std::string& p) {
  auto k = p.rfind('/');
  return k == std::string::npos ? "" : p.substr(0, k);
}
vove::Val pairs(std::vector<std::pair<std::string, vove::Val>> ps) {
  vove::Val d = vove::Val::dict();
  for (auto& [k, v] : ps) d.d->set(k, v);
  return d;
}

// The version text of a Bannerlord version.xml (UTF-16 with a mark or not).
std::string bannerlord_version(const std::string& raw) {
  std::string t = raw;
  if (t.size() >= 2 && ((static_cast<unsigned char>(t[0]) == 0xFF && static_cast<unsigned char>(t[1]) == 0xFE) ||
                        (static_cast<unsigned char>(t[0]) == 0xFE && static_cast<unsigned char>(t[1]) == 0xFF))) {
    const bool le = static_cast<unsigned char>(t[0]) == 0xFF;
    std::string u;
    for (std::size_t i = 2; i + 1 < t.size(); i += 2) {
      const unsigned a = static_cast<unsigned char>(t[i]), b = static_cast<unsigned char>(t[i + 1]);
      u += vove::utf8(le ? (b << 8 | a) : (a << 8 | b));
    }
    t = vove::re::compile("^<\\?xml[^>]*\\?>", 0).sub("", u, 0);
  }
  auto root = vove::xml::fromstring(t);
  std::string v = root->get("Value", "");
  if (v.empty()) {
    for (const auto& c : root->children)
      if (c && c->tag == "Singleplayer") {
        v = c->get("Value", "");
        if (v.empty()) v = c->get("value", "");
        break;
      }
  }
  return vove::strip(v);
}

}  // namespace

std::pair<std::vector<Hit>, vove::Val> detect(const Index& ix) {
  std::vector<Hit> hits;
  vove::Val facts = vove::Val::dict();
  auto add = [&](const std::string& engine, int conf, Strs ev, vove::Val extra) {
    if (!extra.is_dict()) extra = vove::Val::dict();
    hits.push_back(Hit{engine, conf, std::move(ev), extra});
  };
  auto file = [&](const Strs& p) { return ix.has_file(p); };
  auto folder = [&](const Strs& p) { return ix.has_dir(p); };
  auto found = [&](const Strs& p) { return ix.find(p); };
  auto none = [] { return vove::Val::dict(); };

  // 1 Bannerlord
  Strs B;
  for (const std::string d : BANNERLORD_BIN_DIRS) B.push_back("bin/" + d + "/taleworlds.mountandblade.dll");
  {
    Strs F = found(B);
    if (!F.empty() && file({"modules/native/submodule.xml"})) {
      auto rank = [&](const std::string& p) -> std::size_t {
        Strs parts = vove::split(p, "/", -1);
        if (parts.size() > 1)
          for (std::size_t i = 0; i < BANNERLORD_BIN_DIRS.size(); ++i)
            if (BANNERLORD_BIN_DIRS[i] == parts[1]) return i;
        return BANNERLORD_BIN_DIRS.size();
      };
      std::string chosen = F[0];
      std::size_t best = 99;
      for (const std::string& p : F)
        if (rank(p) < best) best = rank(p), chosen = p;
      const std::string V = folder_of(chosen) + "/version.xml";
      vove::Val extra = pairs({{"product", "Mount and Blade II Bannerlord"}});
      if (ix.exact(V)) {
        try {
          std::string v = bannerlord_version(slurp(ix.path(V)));
          if (!v.empty()) {
            extra.d->set("version", v);
            extra.d->set("version_file", V);
          }
        } catch (const vove::PyErr&) {
        } catch (const std::exception&) {
        }
      }
      add("bannerlord", 100, {chosen, "modules/native/submodule.xml"}, extra);
    }
  }

  // 2, 3 Unity
  {
    Strs M = found({"*_data/globalgamemanagers", "*_data/data.unity3d", "*_data/maindata"});
    Strs L;
    for (const std::string& m : M)
      if (std::find(L.begin(), L.end(), folder_of(m)) == L.end()) L.push_back(folder_of(m));
    if (file({"*unityplayer.dll", "*unityplayer.so", "*unityplayer.dylib"}) || !L.empty()) {
      const std::string D = L.empty() ? "" : L[0];
      const bool il2cpp = file({"*gameassembly.dll", "*gameassembly.so", "*gameassembly.dylib",
                                "*il2cpp_data/metadata/global-metadata.dat"});
      const std::string version = D.empty() ? "" : unity_version(ix, D);
      vove::Val extra = pairs({{"data_dir", D}, {"version", version.empty() ? vove::Val() : vove::Val(version)}});
      if (!D.empty() && ix.exact(D + "/app.info")) {
        Strs lines = vove::splitlines(vove::decode_utf8_replace(slurp(ix.path(D + "/app.info"))));
        lines.push_back("");
        lines.push_back("");
        extra.d->set("company", lines[0]);
        extra.d->set("product", lines[1]);
      }
      if (il2cpp) add("unity-il2cpp", 100, {"UnityPlayer + GameAssembly / global-metadata.dat"}, extra);
      else
        add("unity-mono", 100,
            {file({"*_data/managed/assembly-csharp.dll"}) ? "UnityPlayer + Managed/Assembly-CSharp.dll" : "UnityPlayer"},
            extra);
    }
  }

  // 4 Unreal
  {
    Strs S = found({"*/binaries/win64/*-win64-shipping.exe", "*/binaries/win64/*-wingdk-shipping.exe",
                    "*/binaries/linux/*-linux-shipping"});
    Strs K = found({"*/content/paks/*.pak", "*/content/paks/*.utoc"});
    if (!S.empty() || !K.empty() || folder({"engine/binaries/thirdparty"})) {
      vove::Val extra = vove::Val::dict();
      if (!S.empty()) {
        extra.d->set("project", vove::split(S[0], "/", -1)[0]);
        extra.d->set("exe", S[0]);
        std::string v = unreal_version(ix.path(S[0]), 8.0);
        if (!v.empty()) extra.d->set("engine_version", v);
      }
      extra.d->set("iostore", file({"*.utoc"}));
      extra.d->set("paks", static_cast<long long>(K.size()));
      add("unreal", S.empty() ? 70 : 100, {S.empty() ? "Content/Paks" : "*-Win64-Shipping.exe"}, extra);
    }
  }

  // 5, 6 Godot
  {
    bool got = false;
    for (const std::string& p : first(found({"*.pck"}), 3)) {
      std::string v = godot_pck(ix.path(p));
      if (!v.empty()) {
        add("godot", 100, {p}, pairs({{"version", v}}));
        got = true;
        break;
      }
    }
    if (!got)
      for (const std::string& p : first(found({"*.exe", "*.x86_64"}), 6)) {
        std::string v = godot_pck(ix.path(p));
        if (!v.empty()) {
          add("godot", 100, {p + " (embedded pck)"}, pairs({{"version", v}}));
          break;
        }
      }
  }

  // 7 GameMaker
  for (const char* n : {"data.win", "game.unx", "game.ios", "game.droid", "assets/game.unx"}) {
    if (!ix.exact(n)) continue;
    vove::Val extra = vove::Val::dict();
    const std::string head = head_bytes(ix.path(n), 64);
    if (head.size() >= 18 && head.compare(0, 4, "FORM") == 0 && head.compare(8, 4, "GEN8") == 0)
      extra.d->set("bytecode_version", static_cast<long long>(static_cast<unsigned char>(head[17])));
    add("gamemaker", 100, {n}, extra);
    break;
  }

  // 8, 9 RPG Maker MV / MZ
  if (file({"www/js/rpg_core.js", "js/rpg_core.js"})) add("rpgmaker-mvmz", 100, {"rpg_core.js (MV)"}, pairs({{"version", "MV"}}));
  else if (file({"js/rmmz_core.js", "www/js/rmmz_core.js"}))
    add("rpgmaker-mvmz", 100, {"rmmz_core.js (MZ)"}, pairs({{"version", "MZ"}}));

  // 10 RGSS
  if (file({"game.rgssad", "game.rgss2a", "game.rgss3a", "data/scripts.rxdata", "data/scripts.rvdata",
            "data/scripts.rvdata2"}))
    add("rpgmaker-rgss", 100, first(found({"game.rgss*", "data/scripts.r*"}), 2), none());

  // 11 Ren'Py
  if (folder({"renpy"}) && folder({"game"}))
    add("renpy", 100, {"renpy/ + game/"}, pairs({{"archives", static_cast<long long>(found({"game/*.rpa"}).size())}}));

  // 12 ZenGin
  if (file({"system/gothic.exe", "system/gothic1.exe", "system/gothic2.exe"}) ||
      (file({"system/vdfs32g.dll", "system/vdfs32.dll"}) && file({"data/*.vdf"})))
    add("zengin", 95, cat(first(found({"system/gothic*.exe"}), 1), first(found({"data/*.vdf"}), 1)), none());

  // 13 XNA/FNA/MonoGame, with the survey of executables
  Strs X = found({"fna.dll", "monogame.framework.dll", "microsoft.xna.framework*.dll", "*/fna.dll"});
  Strs cands;
  for (const std::string& p : ix.files) {
    if (p.size() <= 3 || p.compare(p.size() - 4, 4, ".exe") != 0) continue;
    auto k = p.rfind('/');
    const std::string name = k == std::string::npos ? p : p.substr(k + 1);
    if (name.compare(0, 5, "unins") == 0 || in_skip_dir(p)) continue;
    cands.push_back(p);
  }
  std::stable_sort(cands.begin(), cands.end(), [](const std::string& a, const std::string& b) {
    auto sa = std::count(a.begin(), a.end(), '/'), sb = std::count(b.begin(), b.end(), '/');
    if (sa != sb) return sa < sb;
    return a < b;
  });
  const Strs surveyed = first(cands, 12);
  Strs managed;
  std::map<std::string, std::int64_t> sizes;
  for (const std::string& p : surveyed) {
    const std::string disk = ix.path(p);
    PeInfo info = pe_info(disk);
    if (info.ok) {
      if (!facts.d->has("executables")) facts.d->set("executables", vove::Val::dict());
      facts.d->get("executables")->d->set(p, pairs({{"arch", info.arch}, {"managed", info.managed}}));
      if (info.managed) managed.push_back(p);
    }
    std::error_code ec;
    auto sz = std::filesystem::file_size(vove::fspath(disk), ec);
    if (!ec && static_cast<std::int64_t>(sz) >= 0) sizes[p] = static_cast<std::int64_t>(sz);
  }
  if (!X.empty() || file({"content/*.xnb"})) {
    add("xna-fna", 95, cat(first(X.empty() ? Strs{"Content/*.xnb"} : X, 2), first(managed, 1)), none());
  } else {
    // 14 .NET
    Strs R;
    bool go = true;
    if (managed.empty()) {
      R = found({"*.runtimeconfig.json"});
      if (R.empty()) go = false;
    }
    if (go) {
      auto size_of = [&](const std::string& p) -> std::int64_t {
        auto it = sizes.find(p);
        return it == sizes.end() ? 0 : it->second;
      };
      std::int64_t M = 0;
      for (const std::string& m : managed) M = std::max(M, size_of(m));
      Strs native;
      for (const std::string& p : surveyed) {
        if (std::find(managed.begin(), managed.end(), p) != managed.end()) continue;
        if (tool_exe(stem_of(p))) continue;
        if (size_of(p) > M) native.push_back(p);
      }
      std::stable_sort(native.begin(), native.end(),
                       [&](const std::string& a, const std::string& b) { return size_of(a) > size_of(b); });
      bool paired = false;
      if (!native.empty()) {
        const std::string S = native[0].substr(0, native[0].size() - 4);
        paired = ix.exact(S + ".runtimeconfig.json") || ix.exact(S + ".deps.json");
      }
      bool all_tools = !managed.empty();
      for (const std::string& m : managed)
        if (!tool_exe(stem_of(m))) all_tools = false;
      if (managed.empty()) add("dotnet", 70, first(R, 2), none());
      else if (native.empty() || paired || !all_tools) add("dotnet", 70, first(managed, 2), none());
      else
        add("native", 65, cat({native[0]}, first(found({"*ogremain*.dll"}), 2)),
            pairs({{"note", "managed exe(s) look like tools (" + vove::join(managed, ", ") + "); game binary is native"}}));
    }
  }

  // 15 OGRE
  {
    bool has_native = false;
    for (const Hit& h : hits)
      if (h.engine == "native") has_native = true;
    if (!has_native && file({"*ogremain*.dll"})) {
      Strs C = found({"plugins.cfg", "plugins_*.cfg"});
      vove::Val extra = vove::Val::dict();
      if (!C.empty()) extra.d->set("plugin_cfg", C[0]);
      add("native", 55, cat(first(found({"*ogremain*.dll"}), 2), first(C, 1)), extra);
    }
  }
  // 16, 17 Source 2 / Source
  if (file({"*/gameinfo.gi"}) || file({"game/bin/win64/engine2.dll"})) {
    Strs e = first(found({"*/gameinfo.gi"}), 2);
    add("source2", 100, e.empty() ? Strs{"game/bin/win64/engine2.dll"} : e, none());
  } else if (file({"*/gameinfo.txt"}) && (file({"*_dir.vpk"}) || file({"bin/engine.dll", "bin/x64/engine.dll"}))) {
    add("source", 100, first(found({"*/gameinfo.txt"}), 2), none());
  }
  // 18 Creation
  if (file({"data/*.esm"}) && file({"data/*.bsa", "data/*.ba2"})) add("creation", 100, first(found({"data/*.esm"}), 3), none());
  // 19 Genie
  if (file({"resources/_common/dat/*.dat"}) && file({"aoe2de_s.exe", "aoede_s.exe", "aoe*_s.exe"}))
    add("genie", 100, first(found({"resources/_common/dat/*.dat"}), 1), none());
  // 20 Clausewitz
  if (folder({"common"}) && folder({"events"}) && file({"launcher-settings.json", "*/launcher-settings.json"}))
    add("clausewitz", 90, {"common/ + events/ + launcher-settings.json"}, none());
  // 21 RE Engine
  if (file({"re_chunk_000.pak", "re_chunk_000.pak.*"})) add("re-engine", 100, {"re_chunk_000.pak"}, none());
  // 22 MT Framework
  if (file({"native*/*.arc"})) add("mt-framework", 95, first(found({"native*/*.arc"}), 2), none());
  // 23 FromSoftware
  if (file({"eldenring.exe", "game/eldenring.exe", "darksoulsiii.exe", "game/darksoulsiii.exe", "sekiro.exe",
            "armoredcore6.exe", "game/armoredcore6.exe", "nightreign.exe", "game/nightreign.exe"}) ||
      file({"*/regulation.bin", "regulation.bin"}))
    add("fromsoft", 95,
        first(found({"*eldenring.exe", "*darksoulsiii.exe", "*sekiro.exe", "*armoredcore6.exe", "*nightreign.exe",
                     "*regulation.bin"}),
              2),
        none());
  // 24 Hedgehog
  {
    Strs E = found({"unleashedrecomp.exe", "unleashedrecomp", "sonicgenerations.exe", "slw.exe", "*sonic forces.exe",
                    "sonicfrontiers.exe", "sonic_x_shadow_generations.exe"});
    if (!E.empty() || (file({"*.arl"}) && file({"*.ar", "*.ar.??"})))
      add("hedgehog", 95, cat(first(E, 1), first(found({"*.arl"}), 1)), none());
  }
  // 25 Black Rock
  if (file({"*.shaderinst"}) && file({"*.model"}))
    add("blackrock", 95, cat(first(found({"*.shaderinst"}), 1), first(found({"*.model"}), 1)), none());
  // 26 RAGE
  if (file({"gta5.exe", "gta5_enhanced.exe", "playgtav.exe", "rdr2.exe", "gtaiv.exe"}) ||
      (file({"*.rpf"}) && file({"*.exe"})))
    add("rage", 95, first(found({"gta5*.exe", "playgtav.exe", "rdr2.exe", "*.rpf"}), 2), none());
  // 27 REDengine
  if (file({"archive/pc/content/*.archive"}) || file({"bin/x64/witcher3.exe", "content/content0/*.bundle"}))
    add("redengine", 100, first(found({"archive/pc/content/*.archive", "bin/x64/witcher3.exe"}), 1), none());
  // 28 id Tech
  {
    const Strs P = {"*.wad", "*.pk3", "base/*.pk4", "id1/pak0.pak", "base/*.resources"};
    if (file(P)) add("idtech", 70, first(found(P), 2), none());
  }
  // 29 CryEngine
  if (file({"*crysystem.dll"})) add("cryengine", 95, first(found({"*crysystem.dll"}), 1), none());
  // 30 Frostbite
  if (file({"data/cas.cat", "*layout.toc"})) add("frostbite", 90, first(found({"data/cas.cat", "*layout.toc"}), 1), none());
  // 31, 32 Electron / bare HTML5
  if (file({"resources/app.asar", "resources/app/package.json", "package.nw", "nw.dll", "*/nw.dll"})) {
    add("electron", 90, first(found({"resources/app.asar", "resources/app/package.json", "package.nw", "nw.dll"}), 2),
        pairs({{"construct", file({"*c3runtime.js", "*c2runtime.js"})}, {"phaser", file({"*phaser*.js"})}}));
  } else if (file({"index.html"}) && file({"*.js"}) && hits.empty()) {
    add("electron", 50, {"index.html + js"}, none());
  }
  // 33 LÖVE
  if (file({"love.dll", "*.love", "lovec.exe"})) add("love2d", 95, first(found({"love.dll", "*.love"}), 1), none());
  // 34 Java
  {
    Strs J;
    for (const std::string& p : found({"*.jar"}))
      if (std::count(p.begin(), p.end(), '/') <= 1 && !in_skip_dir(p)) J.push_back(p);
    if (!J.empty() && (folder({"jre", "jre/*", "jdk*", "java*"}) || J.size() < 6)) add("java", 60, first(J, 2), none());
  }
  // 35 Defold
  if (file({"game.dmanifest", "game.arcd"})) add("defold", 100, {"game.arcd"}, none());
  // 36 Cocos2d-x
  if (file({"*libcocos2d*.dll", "*cocos2d*.dll"}))
    add("cocos", 90, first(found({"*libcocos2d*.dll", "*cocos2d*.dll"}), 1), none());
  // 37 Haxe
  if (file({"lime.ndll", "*lime.hdll"})) add("haxe", 80, first(found({"lime.ndll", "*lime.hdll"}), 1), none());
  // 38 IW
  if (file({"zone/*/*.ff", "zone/*.ff"}) || file({"main/*.iwd"}) ||
      file({"iw3sp.exe", "iw3mp.exe", "codwaw.exe", "codwawmp.exe", "iw4sp.exe", "iw4mp.exe"}))
    add("iw", 95, first(found({"zone/*/*.ff", "zone/*.ff", "main/*.iwd", "*iw*.exe", "*codwaw*.exe"}), 3), none());

  if (hits.empty()) add("native", 10, {"no known engine signature"}, none());
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.confidence > b.confidence; });
  return {hits, facts};
}

}  // namespace vevazizov::modder::scan
