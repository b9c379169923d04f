// `qv b3d`: the group's four commands (dump, anim, build, render) and help.
#include "runtime/argparse.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

// Turns a `qv b3d` command line into a call on one of the group's four workers. reg describes each
// subcommand's arguments to the parser, and main_ later reads the parsed values by the same names,
// so the two have to change together. The work passes through a JSON file: dump writes it, and
// anim, build and render take its path as src. That is why dump comes first for a new model.
const char* const DOC =
    "Animated Blitz3D .b3d models into Roblox (the modding skill's reference notes on b3d-to-Roblox conversion).\n"
    "\n"
    "    qv b3d dump MODEL.b3d OUT.json                         # node tree, meshes per brush, BONE weights, KEYS, ANIM, SEQS\n"
    "    qv b3d anim OUT.json VM.luau --scale 0.06 --name NAME   # keyframes as a Luau data module (int16, base64)\n"
    "    qv b3d build OUT.json build/ --scale 0.06 --tex brush=arms.png\n"
    "    qv b3d render OUT.json frames/ 74 1 45 60 120            # frames from the viewmodel camera (Blitz origin, looking +z)\n"
    "\n"
    "build writes build/NAME.glb (a skinned model: one bone per node, one mesh per brush, 4 influences per vertex, the\n"
    "bind pose) and NAME.preview.glb (the same with the keyframes as an animation, for any glTF viewer). Model space\n"
    "is (-x, y, z) of Blitz times --scale and the bones keep the node frames. Upstream made an FBX in Blender; Roblox's\n"
    "3D importer reads glTF too - check one bone's position against the JSON x scale after importing.\n"
    "Only convert models you made or have a licence for, and keep the author's credit and licence with them.\n";

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "b3d", DOC,
                                 "Blitz3D .b3d viewmodels: dump, Luau keyframes, a skinned glTF for Roblox, preview frames");
  vove::Parser& d = g.sub("dump", "");
  d.help = "dump a .b3d (skeleton, skin weights, keyframes, SEQS) to JSON";
  d.pos("src");
  d.pos("dst");
  vove::Parser& a = g.sub("anim", "");
  a.help = "write the keyframes as a Luau data module";
  a.pos("src");
  a.pos("dst");
  // Required here, while build and render fall back to 1.0, so main_ can read the number without a
  // default of its own.
  vove::Arg& as = a.opt({"--scale"});
  as.type = "float";
  as.required = true;
  a.opt({"--name"}).required = true;
  vove::Parser& b = g.sub("build", "");
  b.help = "build a skinned glTF (GLB) for Roblox from the JSON";
  b.pos("src");
  b.pos("out");
  vove::Arg& bs = b.opt({"--scale"});
  bs.type = "float";
  bs.def_float(1.0);
  vove::Arg& bt = b.opt({"--tex"});
  // Repeats collect into a list, which tex_map splits into brush and path.
  bt.action = "append";
  bt.help = "BRUSH=PATH: the texture for a brush (repeatable)";
  b.opt({"--tex-dir"}).help = "folder with the textures the b3d names (used when --tex doesn't name the brush)";
  vove::Parser& r = g.sub("render", "");
  r.help = "render frames from the viewmodel camera";
  r.pos("src");
  r.pos("out");
  r.pos("hfov").type = "float";
  vove::Arg& fr = r.pos("frames");
  fr.type = "int";
  // Takes one or more integers after hfov: in `74 1 45 60 120` the field of view is 74 and the
  // frames are 1, 45, 60 and 120.
  fr.nargs = "+";
  vove::Arg& rs = r.opt({"--scale"});
  rs.type = "float";
  rs.def_float(1.0);
  r.opt({"--size"}).def("640x360");
  vove::Arg& rt = r.opt({"--tex"});
  rt.action = "append";
  rt.help = "BRUSH=PATH (repeatable)";
  r.opt({"--tex-dir"});
}

// A new subcommand needs its own branch here as well as in reg, because a name that matches none
// does nothing and still returns 0.
int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "dump") dump(vove::S(args, "src"), vove::S(args, "dst"));
  else if (cmd == "anim")
    anim(vove::S(args, "src"), vove::S(args, "dst"), vove::get(args, "scale").num(), vove::S(args, "name"));
  else if (cmd == "build") build(args);
  else if (cmd == "render") render(args);
  return 0;
}

}  // namespace vevazizov::modder::b3d
