// The `qv` command line: twenty command groups in one fixed table, the
// top-level help and version, and the hand-over to the chosen group.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/archives/archives.h"
#include "tools/vevazizov_modder/backup.h"
#include "tools/vevazizov_modder/generation/generation.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"
#include "tools/vevazizov_modder/scan.h"
#include "tools/vevazizov_modder/sprites/sprites.h"
#include "tools/vevazizov_modder/video/video.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder {

const char* const QV_VERSION = "0.2.0";

namespace {

struct Row {
  const char* name;
  const char* doc;
};

// The table order is the order of the help and of the parser's choices.
const Row kRows[20] = {
    {"scan", "find installed games and fingerprint one: engine, runtime, anti-cheat, mod loaders, routes"},
    {"fal", "generate game assets with fal (sprites, textures, PBR, 3D, rigs, SFX, music, voice, video)"},
    {"comfy", "generate images locally with ComfyUI (no API key)"},
    {"sprixen", "2D sprites with Sprixen: one style per project, animation sheets, terrain tiles"},
    {"voidless", "2D sprites with Voidless: 8-way turns and animation sets on one asset"},
    {"sprite", "cut out, fit, pixelate, recolor and pack 2D sprites"},
    {"render3d", "render a 3D model (GLB) into sprite frames from a game's camera (built-in renderer, no Blender)"},
    {"video", "compile styled showcase videos, trim, mux"},
    {"win", "Windows (and WSL): screenshots, recording with game-only audio, input, processes"},
    {"backup", "snapshot and restore save folders before you touch them"},
    {"publish", "lint a mod folder before sharing: game files, decompiled code, secrets, credits"},
    {"kb", "the knowledge base: search prior field notes, write your own, check it, open a PR"},
    {"fastfile",
     "Call of Duty 4 / World at War: list and dump the rawfiles (GSC, CSC, menus) in your own .ff zones"},
    {"iwi", "Call of Duty 4 / World at War: PNG to IWI v6 textures (DXT1/DXT5) and back"},
    {"weapon", "Call of Duty 4 / World at War: read, edit, clone and diff weapon files"},
    {"b3d", "Blitz3D .b3d viewmodels: dump, Luau keyframes, a skinned glTF for Roblox, preview frames"},
    {"upk", "Unreal Engine 3: decompress LZO-compressed .upk packages for UELib"},
    {"sld", "Age of Empires II DE .sld sprites: info, roundtrip, to-png, and PNG frames to .sld"},
    {"vpk", "Valve VPK archives: list and extract"},
    {"vtf", "Valve VTF textures: info, top mip to PNG"},
};


}  // namespace

const std::string& qv_doc() {
  static const std::string doc = [] {
    std::string d =
        "quavik: tools any AI agent (Claude Code, Codex, Cursor, Gemini CLI, ...) uses to mod games.\n"
        "Built into Z.O.L.V.A AI; run it as \"${ZOLVA_TOOL} qv ...\".\n"
        "\n"
        "Subcommands (see `qv --help`):\n";
    for (const Row& r : kRows) d += "  " + vove::ljust(r.name, 10) + r.doc + "\n";
    return d;
  }();
  return doc;
}

std::vector<Group>& groups() {
  static std::vector<Group> g;
  return g;
}

int qv_tool(const std::vector<std::string>& argv) {
  groups() = {
      Group{"scan", &scan::reg, &scan::main_},
      Group{"fal", &fal::reg, &fal::main_},
      Group{"comfy", &comfy::reg, &comfy::main_},
      Group{"sprixen", &sprixen::reg, &sprixen::main_},
      Group{"voidless", &voidless::reg, &voidless::main_},
      Group{"sprite", &sprite::reg, &sprite::main_},
      Group{"render3d", &render3d::reg, &render3d::main_},
      Group{"video", &video::reg, &video::main_},
      Group{"win", &win::reg, &win::main_},
      Group{"backup", &backup::reg, &backup::main_},
      Group{"publish", &publish::reg, &publish::main_},
      Group{"kb", &kb::reg, &kb::main_},
      Group{"fastfile", &fastfile::reg, &fastfile::main_},
      Group{"iwi", &iwi::reg, &iwi::main_},
      Group{"weapon", &weapon::reg, &weapon::main_},
      Group{"b3d", &b3d::reg, &b3d::main_},
      Group{"upk", &upk::reg, &upk::main_},
      Group{"sld", &sld::reg, &sld::main_},
      Group{"vpk", &vpk::reg, &vpk::main_},
      Group{"vtf", &vtf::reg, &vtf::main_},
  };
  return qv_main(argv);
}

int qv_main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "qv";
  p.description = qv_doc();
  p.raw = true;
  vove::Arg& v = p.opt({"--version"});
  v.action = "version";
  v.version = std::string("quavik ") + QV_VERSION + " (Z.O.L.V.A AI built-in)";
  p.has_subcommand = true;
  p.subcommand_dest = "group";
  p.subcommand_metavar = "<group>";
  p.subcommand_required = false;
  for (const Group& g : groups()) g.reg(p);
  vove::Val args = vove::parse_args(p, argv);
  const std::string name = vove::S(args, "group");
  const Group* row = nullptr;
  for (const Group& g : groups())
    if (name == g.name) row = &g;
  if (row) {
    for (auto& [sub_name, sub] : p.subs) {
      if (sub_name != name || !sub.has_subcommand) continue;
      vove::Val chosen = vove::get(args, sub.subcommand_dest, vove::Val());
      if (chosen.is_none() || (chosen.is_str() && chosen.s.empty())) vove::parse_args(p, {name, "--help"});
    }
    return row->main_(args);
  }
  try {
    vove::parse_args(p, {"--help"});
  } catch (const vove::Exit&) {
  }
  throw vove::Exit(1);
}

}  // namespace vevazizov::modder

VEVAZIZOV_REG(reg_qv, "qv", vevazizov::modder::qv_tool);
