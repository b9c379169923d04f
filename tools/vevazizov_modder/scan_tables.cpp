// What the scanner knows: engines with their routes and playbooks, anti-cheat
// systems and mod loaders by their files, games by name or by their files,
// mod folders and the online games it warns about.
#include <algorithm>

#include "runtime/consttab.h"
#include "tools/vevazizov_modder/scan.h"

namespace vevazizov::modder::scan {

// Holds the scanner's knowledge as constant tables, with two small lookups over the engine keys at
// the end. Short word lists are plain arrays wrapped into lists; the larger tables are built
// inside functions on first use and handed out by reference. Keys tie the tables together: a game
// recognised by its files carries the same name as its row in the table of known games, and the
// engine lookups read the keys of the engine table. This route text is shared by the Bannerlord
// engine row and both Bannerlord game rows, so one edit changes all three.
const char* const BANNERLORD_ROUTE =
    "official module system: Modules/<id>/SubModule.xml + ModuleData XML/XSLT and C# MBSubModuleBase; optional "
    "Bannerlord.Harmony for managed patches; inspect the installed TaleWorlds DLLs";

// Entries are lower case with forward slashes, the form in which Index stores folders; an entry
// with a capital or a backslash could not equal a stored path. Some are a single name and others a
// path of several parts, such as "content/paks/~mods", which stands for the whole path and not
// just its last folder.
constexpr const char* MOD_DIRS_WORDS[] = {"mods",
                                          "mod",
                                          "addons",
                                          "plugins",
                                          "custom",
                                          "workshop",
                                          "usermods",
                                          "~mods",
                                          "content/paks/~mods",
                                          "data/scripts",
                                          "bepinex/plugins"};
// The list is made from the array above, so a new folder belongs in the array. The array has
// static storage and lives as long as the list does.
const vove::StrList MOD_DIRS = MOD_DIRS_WORDS;

// Bare folder names without the parent folder in front, in lower case like the other path words.
constexpr const char* BANNERLORD_BIN_DIRS_WORDS[] = {"win64_shipping_client", "gaming.desktop.x64_shipping_client",
                                                     "win64_shipping_weditor"};
const vove::StrList BANNERLORD_BIN_DIRS = BANNERLORD_BIN_DIRS_WORDS;

// Titles are lower case and have a space where punctuation stood: "Counter-Strike 2" is "counter
// strike 2", and "Tom Clancy's" is "tom clancy s". A title has to be brought to this form before
// it can equal an entry. That differs from the keys of KNOWN, which keep their punctuation, as in
// "counter-strike 2", so a name can't be copied from one table to the other unchanged. Longer and
// shorter spellings of one game are separate entries.
constexpr const char* ONLINE_ONLY_WORDS[] = {"valorant",
                                             "league of legends",
                                             "fortnite",
                                             "apex legends",
                                             "pubg",
                                             "pubg battlegrounds",
                                             "rainbow six siege",
                                             "rainbow six siege x",
                                             "tom clancy s rainbow six siege",
                                             "tom clancy s rainbow six siege x",
                                             "call of duty",
                                             "call of duty hq",
                                             "call of duty warzone",
                                             "destiny 2",
                                             "genshin impact",
                                             "escape from tarkov",
                                             "battlefield 2042",
                                             "battlefield 6",
                                             "overwatch",
                                             "overwatch 2",
                                             "counter strike 2",
                                             "dota 2",
                                             "marvel rivals",
                                             "the finals",
                                             "rust",
                                             "dead by daylight",
                                             "naraka bladepoint",
                                             "warframe",
                                             "deadlock"};
const vove::StrList ONLINE_ONLY = ONLINE_ONLY_WORDS;

// Each row is a key followed by the label for people, the playbook file name and the route text.
// The three are plain strings, so swapping two of them still compiles and only shows up in the
// output. The key is the identity: is_engine accepts exactly these spellings, and a renamed key is
// no longer recognised under its old one. Several engines may share a playbook, as both Unity rows
// do. A key should appear once, because engine_keys_sorted copies the rows as they are and would
// list it twice.
const std::vector<std::pair<std::string, Engine>>& ENGINES() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
  // callers may hold on to the reference. Neighbouring literals join with nothing between them: a
  // fragment that continues a sentence needs its own space at the end, and a lost comma between
  // two fields would merge them into one.
  static const std::vector<std::pair<std::string, Engine>> v = {
      {"bannerlord", {"Bannerlord (TaleWorlds native engine + managed modules)", "bannerlord.md", BANNERLORD_ROUTE}},
      {"unity-mono",
       {"Unity (Mono)", "unity.md",
        "BepInEx 5 (or MelonLoader) plugin in C# with HarmonyX patches; read Managed/Assembly-CSharp.dll with ILSpy; "
        "assets via AssetRipper/UABEA"}},
      {"unity-il2cpp",
       {"Unity (IL2CPP)", "unity.md",
        "BepInEx 6 (IL2CPP) or MelonLoader; recover types with Cpp2IL / Il2CppDumper, patch through Il2CppInterop"}},
      {"unreal",
       {"Unreal Engine", "unreal.md",
        "UE4SS (Lua/C++ hooks, live property viewer) and/or pak mods in Content/Paks/~mods (FModel to browse, "
        "retoc/repak to pack)"}},
      {"godot",
       {"Godot", "godot.md", "recover the project with GDRE Tools; patch scripts/scenes via a PCK overlay or Godot Mod Loader"}},
      {"gamemaker", {"GameMaker", "misc-engines.md", "UndertaleModTool: decompile/edit GML, sprites and rooms in data.win"}},
      {"rpgmaker-mvmz",
       {"RPG Maker MV/MZ (NW.js)", "misc-engines.md", "JS plugins in js/plugins + js/plugins.js; data/*.json for database edits"}},
      {"rpgmaker-rgss",
       {"RPG Maker XP/VX/VX Ace (RGSS Ruby)", "misc-engines.md", "extract the RGSS archive, edit Ruby in Scripts.rvdata2"}},
      {"renpy", {"Ren'Py", "misc-engines.md", "unrpa/unrpyc to read; add .rpy files in game/"}},
      {"xna-fna",
       {"XNA/FNA/MonoGame (.NET)", "dotnet-xna.md",
        "the game's loader if any (tModLoader, SMAPI, Everest), else Harmony/MonoMod patches; read the exe with ILSpy"}},
      {"dotnet",
       {".NET application", "dotnet-xna.md",
        "Harmony/MonoMod patches via a loader (BepInEx supports .NET games too); read with ILSpy"}},
      {"source",
       {"Source (1)", "source.md",
        "custom/ + addons, VScript where supported, Source SDK mods; SourceMod only on servers you run"}},
      {"source2",
       {"Source 2", "source.md", "Workshop tools / addons, VScript/Panorama; decompile assets with Source 2 Viewer (VRF)"}},
      {"creation",
       {"Bethesda Creation/Gamebryo", "bethesda.md",
        "ESP/ESL plugins (xEdit, Creation Kit), Papyrus scripts, script-extender plugins, MO2 profiles"}},
      {"genie",
       {"Genie (Age of Empires DE)", "genie-aoe2.md", "data mods (genieutils-py), graphics/UI mods, scenarios; SLD sprites"}},
      {"clausewitz",
       {"Paradox Clausewitz/Jomini", "misc-engines.md",
        "script mods (plain text) in Documents/Paradox Interactive/<game>/mod"}},
      {"re-engine",
       {"Capcom RE Engine", "big-frameworks.md",
        "REFramework (Lua scripts, in-game UI) + Fluffy Mod Manager for pak/natives replacements"}},
      {"mt-framework",
       {"Capcom MT Framework", "big-frameworks.md",
        ".arc archives under native*/ (nativePC, nativeDX10, ...): ARCtool to unpack/repack, Fluffy Mod Manager to "
        "install; DeadRisingEx for Dead Rising; native code via DLL hooks"}},
      {"fromsoft",
       {"FromSoftware (Dantelion)", "big-frameworks.md", "ModEngine2 + Smithbox/DSMapStudio, param edits; offline only"}},
      {"rage",
       {"Rockstar RAGE", "big-frameworks.md",
        "story mode: ScriptHookV + ASI loader, OpenIV/CodeWalker for assets; never online"}},
      {"hedgehog",
       {"Hedgehog Engine (Sonic Team)", "big-frameworks.md",
        "Hedge Mod Manager + its HE1/HE2 mod loaders (Generations, Lost World, Forces, Frontiers, Shadow Generations) "
        "or Unleashed Recompiled's built-in loader: mod.ini folders of loose file replacements"}},
      {"blackrock",
       {"Black Rock Studio engine (Split/Second)", "big-frameworks.md",
        "no community tools: .ark packs, .model/.textures assets and plaintext .params config to reverse yourself; "
        "native code via DLL hooks"}},
      {"redengine",
       {"CD Projekt REDengine", "big-frameworks.md",
        "REDmod, Cyber Engine Tweaks, RED4ext, WolvenKit (Cyberpunk); REDkit (Witcher 3)"}},
      {"idtech", {"id Tech / Doom family", "misc-engines.md", "WAD/PK3/PK4 mods, source ports"}},
      {"cryengine", {"CryEngine", "native.md", "pak (zip) overrides, Lua/XML where exposed; native hooks otherwise"}},
      {"frostbite",
       {"Frostbite", "native.md", "Frosty Tool Suite for supported titles, offline only; most titles have kernel anti-cheat"}},
      {"electron",
       {"Electron / NW.js / HTML5", "misc-engines.md", "extract resources/app.asar (or package.nw), patch JS, open devtools"}},
      {"love2d", {"L\xC3\x96VE (Lua)", "misc-engines.md", "the .love/exe is a zip of Lua; patch or inject with lovely"}},
      {"zengin",
       {"ZenGin (Gothic 1/2)", "zengin.md",
        "Daedalus script mods first (MDK scripts -> .DAT in a .mod volume; Ikarus/LeGo, Ninja); Union plugin SDK (x86 "
        "C++ DLL in system/autorun, gothic-api headers) for engine code; GD3D11 renderer; assets in Data/*.vdf via "
        "ZenKit. Union/GD3D11 need G1 1.08k_mod or G2 NotR 2.6.0.0-rev2: check the exe build first (on Steam use the "
        "Workshop beta, don't swap the exe), see zengin.md"}},
      {"java",
       {"Java", "misc-engines.md", "decompile jars (Vineflower/CFR), patch with a mod loader or bytecode (Mixin/ASM)"}},
      {"defold", {"Defold", "misc-engines.md", "unpack game.arcd; Lua scripts"}},
      {"cocos", {"Cocos2d-x", "native.md", "Lua/JS scripts if bundled; else native hooks"}},
      {"haxe", {"Haxe/OpenFL/HaxeFlixel", "misc-engines.md", "assets/ overrides; hscript mod loaders where present (Polymod)"}},
      {"iw",
       {"IW engine (Call of Duty)", "iw-engine.md",
        "data overrides in mods/<name>/*.iwd (GSC/CSC scripts, IWI textures, weapons) + mod.ff via the Mod Tools' "
        "linker_pc.exe; qv fastfile reads rawfiles out of your own .ff"}},
      {"native",
       {"Unknown native engine", "native.md",
        "proxy-DLL loader + function hooks (MinHook/SafetyHook), memory reading; Ghidra/IDA + x64dbg + Cheat Engine"}},
  };
  return v;
}

const std::vector<Named>& ANTI_CHEAT() {
  // Short words need context to avoid chance hits. A bare "*ace*" would also fit "surface.dds", so
  // the row asks for "ace-base", or for a .sys file in a folder called exactly "ace".
  static const std::vector<Named> v = {
      {"EasyAntiCheat", {"easyanticheat/*", "*easyanticheat*", "start_protected_game.exe", "eac_launcher.exe"}},
      {"BattlEye", {"battleye/*", "*beservice*", "*_be.exe"}},
      {"EA Javelin anticheat", {"eaanticheat*", "*/eaanticheat*"}},
      {"nProtect GameGuard", {"gameguard/*", "*gamemon*.des"}},
      {"XIGNCODE3", {"xigncode/*", "*x3.xem"}},
      {"Tencent ACE", {"*ace-base*", "*sgguard*", "*/ace/*.sys"}},
      {"mhyprot", {"*mhypbase.dll", "*mhyprot*"}},
      {"PunkBuster", {"pb/pbsvc*", "pb/pbcl*"}},
      {"Ricochet", {"*randgrid.sys"}},
  };
  return v;
}

const std::vector<Named>& LOADERS() {
  static const std::vector<Named> v = {
      {"BepInEx", {"bepinex/core/*", "doorstop_config.ini", ".doorstop_version"}},
      {"MelonLoader", {"melonloader/*"}},
      {"UE4SS", {"*ue4ss.dll", "*ue4ss-settings.ini", "*/ue4ss/*"}},
      {"tModLoader", {"tmodloader.dll"}},
      {"SMAPI", {"stardewmodapi*", "smapi-internal/*"}},
      {"Everest (Celeste)", {"celeste.mod.mm.dll", "everest*"}},
      {"ModEngine2", {"*modengine2_launcher.exe", "*config_eldenring.toml"}},
      {"REFramework", {"reframework/*"}},
      {"Script Extender (Bethesda)",
       {"skse64_loader.exe", "skse_loader.exe", "f4se_loader.exe", "nvse_loader.exe", "sfse_loader.exe",
        "obse64_loader.exe", "obse_loader.exe"}},
      {"ScriptHookV", {"scripthookv.dll", "scripthookrdr2.dll"}},
      {"ASI loader", {"*.asi"}},
      {"Cyber Engine Tweaks", {"bin/x64/plugins/cyber_engine_tweaks/*"}},
      {"RED4ext", {"red4ext/*"}},
      {"REDmod", {"tools/redmod/*"}},
      {"ReShade", {"*reshade.ini", "*reshade*.log"}},
      {"Fabric/Forge profile", {"*fabric-loader*", "*neoforge*", "*forge-*.jar"}},
      {"Steamodded (Balatro)", {"*steamodded*"}},
      {"Hollow Knight Modding API", {"*modding api*", "*/managed/mods/*"}},
      {"RE_Kenshi (Kenshi OGRE plugin)", {"re_kenshi.dll", "kenshilib.dll"}},
      {"Kenshi Mod Manager", {"kenshimodtool.exe"}},
      {"DFHack", {"dfhooks*.dll", "libdfhooks*.so"}},
  };
  return v;
}

// Each row is a game name followed by the route and then the playbook. That is the reverse of
// ENGINES, where the playbook comes before the route. Both fields are strings, so a row copied
// from one table to the other compiles with the two swapped. Names are lower case but keep colons,
// hyphens and apostrophes, as in "baldur's gate 3". Bannerlord has two rows, one with the colon
// and one without, and both give the same route and playbook.
const std::vector<std::pair<std::string, Known>>& KNOWN() {
  // Letters outside ASCII are written as hex escapes of their UTF-8 bytes. Such an escape takes in
  // every hex digit that follows it, so if the next letter is a digit or one of a to f, the
  // literal has to be split there. The ones used here are followed by "n" and "V", which end the
  // escape.
  static const std::vector<std::pair<std::string, Known>> v = {
      {"mount & blade ii: bannerlord", {BANNERLORD_ROUTE, "bannerlord.md"}},
      {"mount & blade ii bannerlord", {BANNERLORD_ROUTE, "bannerlord.md"}},
      {"terraria",
       {"tModLoader (free Steam app 1281930): C# ModItem/ModNPC/ModProjectile/ModSystem, hot reload from ModSources",
        "dotnet-xna.md"}},
      {"stardew valley", {"SMAPI + Content Patcher (JSON content packs) or C# SMAPI mods with Harmony", "dotnet-xna.md"}},
      {"celeste",
       {"Everest + Olympus; C# code mods with MonoMod hooks, maps with L\xC3\xB6nn/Ahorn", "dotnet-xna.md"}},
      {"rimworld", {"XML Defs + C# with Harmony; drop mods in Mods/ (or Workshop)", "unity.md"}},
      {"age of empires ii: definitive edition",
       {"data mods (.dat via genieutils-py), UI/graphics mods, scenarios (AoE2ScenarioParser), SLD sprites",
        "genie-aoe2.md"}},
      {"the elder scrolls v: skyrim special edition",
       {"ESP/ESL plugins (xEdit, Creation Kit), Papyrus, SKSE + CommonLibSSE-NG native plugins, MO2", "bethesda.md"}},
      {"fallout 4", {"ESP plugins (FO4Edit, Creation Kit), Papyrus, F4SE plugins, MO2", "bethesda.md"}},
      {"starfield", {"Creation Kit plugins, SFSE", "bethesda.md"}},
      {"elden ring",
       {"ModEngine2 (offline, EAC disabled) + Smithbox/DSMapStudio param/map edits; never online", "big-frameworks.md"}},
      {"grand theft auto v",
       {"Story mode only: ScriptHookV + ASI loader, OpenIV/CodeWalker; BattlEye guards GTA Online - never mod online",
        "big-frameworks.md"}},
      {"grand theft auto v enhanced",
       {"Story mode only: ScriptHookV (enhanced build) + ASI loader; BattlEye guards GTA Online - never mod online",
        "big-frameworks.md"}},
      {"cyberpunk 2077",
       {"REDmod / Cyber Engine Tweaks (Lua) / RED4ext / ArchiveXL, WolvenKit for assets", "big-frameworks.md"}},
      {"baldur's gate 3",
       {"Script Extender (Lua) + LSLib/Multitool for .pak, official mod.io toolkit", "big-frameworks.md"}},
      {"valheim", {"BepInEx 5 + Jotunn, HarmonyX patches", "unity.md"}},
      {"lethal company", {"BepInEx 5 + HarmonyX (Thunderstore)", "unity.md"}},
      {"risk of rain 2", {"BepInEx 5 + R2API (Thunderstore)", "unity.md"}},
      {"hollow knight", {"Hollow Knight Modding API (Lumafly installer), C# mods", "unity.md"}},
      {"slay the spire", {"ModTheSpire + BaseMod (Java, SpirePatch)", "misc-engines.md"}},
      {"slay the spire 2",
       {"the game's own mod loader: C# .dll + Godot .pck + .json manifest in mods/; BaseLib (NuGet Alchyr.Sts2.BaseLib) "
        "for cards, relics and characters",
        "godot.md"}},
      {"balatro", {"Steamodded + lovely (Lua injection into the L\xC3\x96VE game)", "misc-engines.md"}},
      {"kenshi",
       {"FCS .mod data mods + asset overrides in mods/<name>/ mirroring data/ (load order in the launcher or KMM); code "
        "via RE_Kenshi + KenshiLib C++ plugins (VS2010 v100 x64, GPLv3, listed in the mod's RE_Kenshi.json) - the game "
        "exe is native, no CLR",
        "native.md"}},
      {"factorio", {"official Lua modding API (mods/ folder, data.lua + control.lua)", "misc-engines.md"}},
      {"mindustry",
       {"the built-in mod loader, no patching: mod.hjson/mod.json + content/<type>/*.hjson|json (blocks, units, "
        "items...), sprites/ (sprites-override/ replaces vanilla), scripts/main.js; Java mods are jars from "
        "Anuken/MindustryJavaModTemplate. Mods go in %APPDATA%/Mindustry/mods, ~/.local/share/Mindustry/mods, or "
        "<install>/saves/mods on Steam",
        "misc-engines.md"}},
      {"dwarf fortress",
       {"raws, no exe patching (v50+): mods/<name>/ with info.txt (ID, NUMERIC_VERSION) + objects/ and graphics/ raws, "
        "in the user folder (Bay 12 Games/Dwarf Fortress under %APPDATA% or ~/.local/share; the install in portable "
        "mode) or the Workshop. Mods are picked and ordered at world creation and copied to data/installed_mods (bump "
        "NUMERIC_VERSION after edits); graphics replacements declare "
        "[REQUIRES_ID_AFTER_ME:vanilla_creatures_graphics]. DFHack (Lua) for scripting",
        "misc-engines.md"}},
      {"counter-strike 2",
       {"Workshop maps / Source 2 tools; local -insecure only. VAC: never inject on official servers", "source.md"}},
      {"portal 2", {"VScript (Squirrel) + Puzzle Maker/Hammer, Workshop", "source.md"}},
      {"half-life 2", {"Source SDK 2013 mods (C++), maps with Hammer", "source.md"}},
      {"doom", {"WAD/PK3 mods with a source port (GZDoom/UZDoom)", "misc-engines.md"}},
      {"the binding of isaac: rebirth",
       {"Lua mod in <install>/mods/<name>/ (main.lua, content/*.xml, resources/ overrides), IsaacDocs API; EnableMods=1 "
        "+ EnableDebugConsole=1 in options.ini; vanilla assets via tools/ResourceExtractor",
        "isaac.md"}},
      {"call of duty: world at war",
       {"dual route: zero-linker data override in mods/<name>/*.iwd (GSC/CSC, IWI textures, weapons) + mod.ff via "
        "linker_pc.exe for binary assets; T4M (d3d9.dll) raises asset limits; solo or a co-op lobby you host, never "
        "public servers",
        "iw-engine.md"}},
      {"call of duty 4: modern warfare",
       {"data overrides in mods/<name>/*.iwd + mod.ff via linker_pc.exe; single-player, or a multiplayer server you "
        "run (CoD4X)",
        "iw-engine.md"}},
      {"minecraft", {"Fabric (Mixin) or NeoForge", "minecraft.md"}},
  };
  return v;
}

// Links a game's name to files that give it away. Each name is spelled exactly like its key in
// KNOWN, so a change there has to be repeated here or the link between the two tables is lost.
// Plain file names are tied to the install root: "isaac-ng.exe" doesn't fit "bin/isaac-ng.exe".
// The two Call of Duty rows list two executables each, and either one is enough when the row is
// passed to has_file.
const std::vector<std::pair<std::string, std::vector<std::string>>>& KNOWN_FILES() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> v = {
      {"call of duty: world at war", {"codwaw.exe", "codwawmp.exe"}},
      {"call of duty 4: modern warfare", {"iw3sp.exe", "iw3mp.exe"}},
      {"dwarf fortress", {"data/vanilla/*/info.txt", "dwarf fortress.exe", "dwarfort"}},
      {"mindustry", {"mindustry.exe", "mindustry.json", "mindustry.jar", "mindustry.app/contents/resources/desktop.jar"}},
      {"the binding of isaac: rebirth", {"isaac-ng.exe"}},
  };
  return v;
}

// Compares the whole key, case included: "unity-mono" is an engine, while "unity", "Unity-Mono"
// and the label "Unity (Mono)" are not. An empty key gives false, since no row has one. The rows
// are walked one by one, which is cheap for a table this small.
bool is_engine(const std::string& key) {
  for (const auto& [k, e] : ENGINES())
    if (k == key) return true;
  return false;
}

// Copies the keys and sorts the copy, so the table keeps its own row order. Sorting is by
// character code, which puts "re-engine" before "redengine" because the hyphen comes before
// letters, and "source" before "source2" because the shorter key comes first.
std::vector<std::string> engine_keys_sorted() {
  std::vector<std::string> keys;
  for (const auto& [k, e] : ENGINES()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace vevazizov::modder::scan
