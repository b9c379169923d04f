// rizadad-udizivu/iso: what a disc image is, what it holds, extraction,
// raw-to-plain conversion and the boot information.
#include <set>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/iso.h"

namespace vevazizov::console_iso {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

// Compares the image with the size its volume descriptor claims. The verdict is also the exit
// code, 1 for a short dump, in both the JSON and the text form, so a script can rely on it either
// way.
int cmd_info(const Val& args) {
  IsoImage image(vove::S(args, "image"));
  // Blocks are multiplied by the sector size of the file, not by 2048, to be comparable with
  // image_bytes. A volume of 1000 blocks needs 2048000 bytes in a plain image and 2352000 in a raw
  // one.
  const long long expected = image.volume_blocks * image.sector_size;
  // Only a smaller image counts as incomplete; extra bytes after the volume are accepted.
  const bool short_dump = image.image_bytes < expected;
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({{"image", Val(console_common::abspath(image.path))},
                                                        {"layout", Val(image.layout)},
                                                        {"volume_id", Val(image.volume_id)},
                                                        {"system_id", Val(image.system_id)},
                                                        {"volume_blocks", Val((long long)image.volume_blocks)},
                                                        {"image_bytes", Val((long long)image.image_bytes)},
                                                        {"expected_bytes", Val(expected)},
                                                        {"complete", Val(!short_dump)}}));
    return short_dump ? 1 : 0;
  }
  console_common::say("Image        " + console_common::abspath(image.path));
  console_common::say("Layout       " + image.layout);
  // The disc's own labels and names are shown with their control bytes escaped.
  console_common::say(
      "Volume       " + (image.volume_id.empty() ? std::string("(no name)") : vove::control_escape(image.volume_id)) +
      " (system " + (image.system_id.empty() ? std::string("?") : vove::control_escape(image.system_id)) + ")");
  vove::print(cfmt("Size         %lld bytes, volume says %lld blocks (%lld bytes)", (long long)image.image_bytes,
                   (long long)image.volume_blocks, expected));
  if (short_dump)
    vove::print(cfmt("Dump         SHORT by %lld bytes: re-dump the disc, some files will be missing",
                     expected - (long long)image.image_bytes));
  else
    vove::print("Dump         complete (the image is at least as big as the volume)");
  return short_dump ? 1 : 0;
}

// Lists a folder, everything below it, or a single file. It reads directory records only, never
// file contents, so a listing can succeed even where extraction would find data missing.
int cmd_ls(const Val& args) {
  IsoImage image(vove::S(args, "image"));
  const std::string path = vove::S(args, "path");
  // Stays the root when no path is given. It is a copy, so replacing it with the entry that was
  // found leaves the image's own root as it was.
  Entry start = image.root;
  if (!path.empty()) {
    auto hit = image.find(path);
    if (!hit) throw InputError("not found on the disc: " + path);
    start = *hit;
  }
  std::vector<Entry> items;
  if (start.is_dir && vove::B(args, "recursive")) {
    std::set<std::int64_t> visited;
    // The walk leaves out the starting folder, so the output holds only what lies below it, as it
    // does without --recursive.
    image.walk(start, items, 0, visited);
  } else if (start.is_dir) {
    items = image.list_dir(start);
  } else {
    // A file is shown as a list of one, and --recursive makes no difference to it.
    items = {start};
  }
  // The JSON form is a bare array of entries, without the volume name or the totals of the text
  // form.
  if (vove::B(args, "json")) {
    Val list = Val::list();
    for (const Entry& e : items) list.l->push_back(entry_json(e));
    console_common::print_json(list);
    return 0;
  }
  console_common::say(
      (image.volume_id.empty() ? std::string("(no volume name)") : vove::control_escape(image.volume_id)) + "  (" +
      image.layout + ")");
  // Totals cover files only. Sizes are added per entry, so two files that share an extent both
  // count and the sum can exceed the space used on the disc.
  long long files = 0, bytes = 0;
  for (const Entry& e : items) {
    if (e.is_dir) {
      console_common::say(cfmt("  dir  %12s  lba %-8lld /%s/", "-", (long long)e.extents.front().lba,
                               vove::control_escape(e.path).c_str()));
    } else {
      ++files;
      bytes += e.size;
      console_common::say(cfmt("  file %12lld  lba %-8lld /%s", (long long)e.size, (long long)e.extents.front().lba,
                               vove::control_escape(e.path).c_str()));
    }
  }
  vove::print(cfmt("%zu entries, %lld files, %lld bytes", items.size(), files, bytes));
  return 0;
}

// Declares the subcommands, parses the arguments and passes them to one cmd_ function, whose
// result becomes the exit code. The option names here must match the keys those functions read
// from args.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "iso";
  p.description = "Read a PS2 disc image you dumped yourself (ISO 9660). Streams; never loads the whole disc.";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "COMMAND";
  // Hands back a reference to the new subparser. Several of them are used again after later calls,
  // when --json is added, so a subparser must not move once it has been created.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    return s;
  };
  vove::Parser& info = sub("info", "volume name, sector layout, and whether the dump is complete");
  info.pos("image").help = "disc image (.iso, or raw 2352-byte .bin)";
  vove::Parser& ls = sub("ls", "list a directory on the disc");
  ls.pos("image").help = "disc image";
  vove::Arg& lp = ls.pos("path");
  // The path may be left out, and the empty default is what cmd_ls takes as the root.
  lp.nargs = "?";
  lp.def("");
  lp.help = "folder or file on the disc (default: the root)";
  ls.opt({"-r", "--recursive"}).store_true().help = "list everything below the folder";
  vove::Parser& ex = sub("extract", "copy the disc (or parts of it) into a folder, keeping the tree");
  ex.pos("image").help = "disc image";
  vove::Arg& out = console_common::required_opt(ex, "--out");
  out.help = "destination folder (convention: console/disc)";
  // Takes one or more paths after a single --only. Without it, cmd_extract collects no targets and
  // copies the whole disc.
  vove::Arg& only = ex.opt({"--only"});
  only.nargs = "+";
  only.metavar = "PATH";
  only.metavar_set = true;
  only.help = "only these files or folders (disc paths)";
  ex.opt({"--force"}).store_true().help =
      "overwrite files that already exist (default keeps them, so your edits survive)";
  vove::Parser& pl = sub("plain", "convert a raw 2352-byte .bin into a plain 2048-byte-sector .iso");
  pl.pos("image").help = "raw disc image (.bin, Mode 1 or Mode 2 Form 1)";
  vove::Arg& pout = console_common::required_opt(pl, "--out");
  pout.help = "the new .iso (refuses to overwrite)";
  pl.opt({"--force"}).store_true().help = "replace an existing --out file";
  vove::Parser& boot = sub("boot", "read SYSTEM.CNF: boot ELF, serial, region, VER, VMODE");
  boot.pos("source").help = "disc image, or the extracted disc folder";
  // plain is left out because cmd_plain has no JSON form and prints text only.
  for (vove::Parser* s : {&info, &ls, &ex, &boot}) s->opt({"--json"}).store_true().help = "machine-readable output";

  Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  // The commands run inside guard, under the name "iso", because they report bad input by throwing
  // InputError instead of returning a code.
  return console_common::guard("iso", [&]() -> int {
    if (cmd == "ls") return cmd_ls(args);
    if (cmd == "info") return cmd_info(args);
    if (cmd == "plain") return cmd_plain(args);
    if (cmd == "extract") return cmd_extract(args);
    // Whatever was not matched above is handled as boot, so a new subcommand needs its own test
    // before this line.
    return cmd_boot(args);
  });
}

}  // namespace vevazizov::console_iso

VEVAZIZOV_REG(reg_iso, "rizadad-udizivu/iso", vevazizov::console_iso::main);
