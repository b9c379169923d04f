// console-saves/memcard: the command line.
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using vove::Val;

// Describes the whole command line first, then parses it and hands the arguments to one cmd_
// function, whose result is the exit code. An option declared here is read there by its name with
// underscores, as dry_run for --dry-run.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "memcard";
  p.description =
      "PS2 memory card saves: read card images, move saves into the port's mc0 folder, .psu files, backups and cloud "
      "sync.";
  p.epilog = "Card images are read only. Close the game before export, restore or sync.";
  p.has_subcommand = true;
  p.subcommand_required = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "command";
  auto sub = [](vove::Parser& parent, const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = parent.sub(name, "");
    s.help = help;
    return s;
  };
  auto flag = [](vove::Parser& s, const char* f, const char* help) { s.opt({f}).store_true().help = help; };
  // Returns the argument so that the caller can add a default, choices or a value count; flag and
  // required return nothing.
  auto value = [](vove::Parser& s, const char* f, const char* help) -> vove::Arg& {
    vove::Arg& a = s.opt({f});
    a.help = help;
    return a;
  };
  // Both members are set together; an option declared with value alone stays optional.
  auto required = [&](vove::Parser& s, const char* f, const char* help) {
    vove::Arg& a = value(s, f, help);
    a.required = a.required_set = true;
  };
  // Shared by export, psu import, backup and sync, so that they agree on 20; restore does not
  // offer it. cmd_sync repeats the 20 as its fallback, so change both together.
  auto keep = [](vove::Parser& s, const char* help) {
    vove::Arg& a = s.opt({"--keep"}).def(20);
    a.type = "int";
    a.help = help;
  };

  vove::Parser& info = sub(p, "info", "superblock of a card image (.ps2/.mcd/.bin): ECC, version, free space");
  info.pos("card");
  flag(info, "--json", "");
  vove::Parser& ls = sub(p, "ls", "saves on a card image, a PCSX2 folder card or an mc0 folder");
  ls.pos("card");
  flag(ls, "--files", "list the files in each save");
  flag(ls, "--json", "");
  vove::Parser& ex = sub(p, "export", "copy saves from a card into the port's folder memory card (mc0)");
  ex.pos("card").help = "card image, PCSX2 folder card, or another mc0 folder";
  required(ex, "--to", "the mc0 folder next to the game's ELF");
  vove::Arg& only = value(ex, "--only", "only these save folders");
  // One or more names may follow a single flag: "--only A B" selects two saves.
  only.nargs = "+";
  only.metavar = "SAVE";
  only.metavar_set = true;
  flag(ex, "--force", "replace saves already in mc0 (backs mc0 up first)");
  value(ex, "--backups", "backup folder (default console/saves/backups)");
  keep(ex, "");
  vove::Parser& psu = sub(p, "psu", ".psu single-save files: export, import, ls");
  psu.has_subcommand = true;
  psu.subcommand_required = true;
  // The action is stored under its own key, because "cmd" already holds "psu" and both are needed
  // to pick the function.
  psu.subcommand_dest = "psu_cmd";
  psu.subcommand_metavar = "action";
  vove::Parser& pe = sub(psu, "export", "one save folder (mc0/SAVE, or a card image with --save) to a .psu");
  pe.pos("source").help = "mc0/<SAVE> folder, or a card image";
  value(pe, "--save", "the save folder name when the source is a card image");
  value(pe, "--out", "the .psu path (default console/saves/<SAVE>.psu)");
  flag(pe, "--force", "");
  vove::Parser& pi = sub(psu, "import", "a .psu into mc0/<SAVE>/");
  pi.pos("psu");
  required(pi, "--to", "the mc0 folder");
  flag(pi, "--force", "replace an existing save (backs mc0 up first)");
  value(pi, "--backups", "");
  keep(pi, "");
  vove::Parser& pl = sub(psu, "ls", "what a .psu holds");
  pl.pos("psu");
  flag(pl, "--json", "");
  vove::Parser& bk = sub(p, "backup", "timestamped zip of mc0, keeping the newest N");
  bk.pos("mc0");
  // The default folder is set in the parser for this command only. The --backups options elsewhere
  // have none here, and cmd_sync passes its value on to make_backup as it is.
  value(bk, "--to", "").def(vove::path_join(vove::path_join("console", "saves"), "backups"));
  keep(bk, "backups to keep for this card (default 20, 0 = all)");
  value(bk, "--label", "name prefix (default <parent folder>-<mc0 folder>)");
  vove::Parser& rs = sub(p, "restore", "put a backup zip back into mc0 (backs up the current contents first)");
  rs.pos("zip");
  required(rs, "--to", "the mc0 folder");
  flag(rs, "--force", "replace a non-empty mc0");
  value(rs, "--backups", "");
  vove::Parser& sy = sub(p, "sync", "sync mc0 with a cloud folder: changed side wins, conflicts keep both");
  sy.pos("mc0");
  required(sy, "--cloud", "a folder your cloud app syncs (iCloud Drive, Dropbox, ...)");
  flag(sy, "--push", "only send changes up");
  flag(sy, "--pull", "only bring changes down");
  // Makes --push and --pull exclude each other; cmd_sync tests push first and would silently
  // ignore pull if both came through. With neither given it syncs both ways.
  sy.groups.push_back({false, {"push", "pull"}});
  vove::Arg& prefer = value(sy, "--prefer",
                            "settle conflicts this way (the losing version is still kept in .console-conflicts)");
  // These are the words plan_sync compares against. A value added here alone would end in its last
  // branch and leave the file a conflict.
  prefer.choices = {"local", "cloud", "newest"};
  flag(sy, "--dry-run", "show what would happen, change nothing");
  value(sy, "--manifest", "sync state file (default .console-sync.json next to mc0)");
  value(sy, "--backups", "backup folder (default console/saves/backups)");
  keep(sy, "");
  flag(sy, "--verbose", "also list files that are already the same");
  flag(sy, "--json", "");

  const Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  try {
    // Attention is handled outside guard, in the catch below, because a refusal is printed with
    // "refused: " and not with the "error" label given here.
    return console_common::guard("error", [&]() -> int {
      if (cmd == "info") return cmd_info(args);
      if (cmd == "ls") return cmd_ls(args);
      if (cmd == "export") return cmd_export(args);
      if (cmd == "psu") {
        const std::string action = vove::S(args, "psu_cmd");
        if (action == "export") return cmd_psu_export(args);
        if (action == "import") return cmd_psu_import(args);
        // The parser demands an action, and after export and import only ls is left. A new action
        // needs its own test above, or it would run as ls.
        return cmd_psu_ls(args);
      }
      if (cmd == "backup") return cmd_backup(args);
      if (cmd == "restore") return cmd_restore(args);
      // Reached for sync alone, as the other commands are tested above; a new command must be
      // added before this.
      return cmd_sync(args);
    });
  } catch (const Attention& e) {
    // Output already printed is flushed first, so that it does not appear after the refusal when
    // both streams go to one terminal.
    vove::flush();
    std::fprintf(stderr, "refused: %s\n", vove::control_escape_text(e.what()).c_str());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace vevazizov::console_memcard

// Ties the tool's name to main. It stands outside the namespace, hence the full name.
VEVAZIZOV_REG(reg_memcard, "console-saves/memcard", vevazizov::console_memcard::main);
