// info, ls, export, psu, backup and restore.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

namespace {

// stat follows links, so a link to a folder counts as a folder. A path that cannot be examined
// gives false, the same as a missing one.
bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// A link whose target is gone reads as absent here. cmd_export looks again with lstat before it
// moves a save into place, which does see such a link.
bool exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}
// Cuts at the last slash or backslash: "a/b.psu" gives "a", "/b" keeps the root as "/", and a bare
// "b" gives an empty string, which callers must handle before using it as a folder.
std::string folder_part(const std::string& p) {
  const std::size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  return cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
}
// How many backups to keep, 20 when the argument is absent. cmd_backup, cmd_export and
// cmd_psu_import share this default.
long long keep_of(const Val& args) { return vove::to_int(vove::get(args, "keep", Val(20))); }

}  // namespace

// Gathers the card's geometry into one record first. JSON output prints that record whole, and the
// text form takes its free and usable figures from it, so the two cannot disagree.
int cmd_info(const Val& args) {
  const std::string card = vove::S(args, "card");
  Card c(card);
  long long free_clusters = 0;
  // An allocation table entry with its top bit set is negative as a signed number and marks a
  // cluster in use, so the entries at zero or above are the free ones.
  for (unsigned n = 0; n < c.alloc_end; ++n)
    if (c.fat(n) >= 0) ++free_clusters;
  // Sizes are multiplied out in 64 bits before dividing by 1024. With 512-byte clusters, 3 free
  // ones give 1536 / 1024 = 1 KB; dividing the cluster size first would give 0.
  const Val rec = dict_of({{"card", Val(card)},
                           {"bytes", Val((unsigned long long)c.size)},
                           {"ecc", Val(c.ecc)},
                           {"version", Val(c.version)},
                           {"page_len", Val(c.page_len)},
                           {"pages_per_cluster", Val(c.pages_per_cluster)},
                           {"pages_per_block", Val(c.pages_per_block)},
                           {"clusters_per_card", Val(c.clusters_per_card)},
                           {"alloc_offset", Val(c.alloc_offset)},
                           {"alloc_end", Val(c.alloc_end)},
                           {"rootdir_cluster", Val(c.rootdir_cluster)},
                           {"backup_block1", Val(c.backup_block1)},
                           {"backup_block2", Val(c.backup_block2)},
                           {"card_type", Val(c.card_type)},
                           {"card_flags", Val(cfmt("0x%02x", c.card_flags))},
                           {"free_kb", Val((long long)(free_clusters * (long long)c.cluster_size / 1024))},
                           {"usable_kb", Val((long long)(std::uint64_t(c.alloc_end) * c.cluster_size / 1024))}});
  if (vove::B(args, "json")) {
    console_common::print_json(rec);
    return 0;
  }
  // 8192 clusters of 1024 bytes come to 8388608 bytes, shown as 8 MB. This is the whole card,
  // while the line below counts only up to alloc_end.
  console_common::say(cfmt("%s: PS2 memory card, format %s, %llu MB, %s", card.c_str(), c.version.c_str(),
                           (unsigned long long)(std::uint64_t(c.clusters_per_card) * c.cluster_size / 1048576),
                           c.ecc ? "with ECC (528-byte pages)" : "no ECC"));
  vove::print(cfmt("  free %lld KB of %lld KB; %u-byte pages, %u per cluster, allocation from cluster %u",
                   (long long)vove::to_int(vove::get(rec, "free_kb")), (long long)vove::to_int(vove::get(rec, "usable_kb")),
                   c.page_len, c.pages_per_cluster, c.alloc_offset));
  return 0;
}

// Lists each top-level entry of a card image or folder card, loose files included, since nothing
// here filters on the folder bit.
int cmd_ls(const Val& args) {
  const std::string card = vove::S(args, "card");
  std::vector<Val> summaries;
  {
    // The source is needed only while save_summary reads icon.sys files. The summaries hold all
    // that the printing below uses, so the source is released at the end of this block.
    std::unique_ptr<Source> src = open_source(card);
    for (const Entry& e : src->tree()) summaries.push_back(save_summary(*src, e));
  }
  if (vove::B(args, "json")) {
    // Titles are often Japanese, so ensure_ascii is off to keep them readable in the JSON.
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::print(vove::dumps(Val::list(summaries), o));
    return 0;
  }
  if (summaries.empty()) {
    console_common::say("no saves on " + card);
    return 0;
  }
  console_common::say(
      cfmt("%-22s %5s %9s  %-16s %-11s %s", "save folder", "files", "size", "modified", "serial", "title"));
  // Names and titles come from the card: shown with their control bytes escaped.
  for (const Val& s : summaries) {
    // The size column rounds up to whole KB: 1 byte shows as 1K, 1024 as 1K and 1025 as 2K, so
    // only an empty save shows 0K.
    const long long bytes = vove::to_int(vove::get(s, "bytes"));
    // save_summary leaves these as None when the folder name holds no serial or no title could be
    // read. They print as a dash and as nothing.
    const Val serial = vove::get(s, "serial"), title = vove::get(s, "title");
    // Names are escaped before padding because escaping can lengthen them. ljust does the padding,
    // since a printf width counts bytes and would misalign names outside ASCII.
    console_common::say(ljust(vove::control_escape(vove::S(s, "name")), 22) +
                        cfmt(" %5lld %8lldK  ", (long long)vove::to_int(vove::get(s, "files")), (bytes + 1023) / 1024) +
                        ljust(vove::S(s, "modified"), 16) + " " + ljust(serial.is_none() ? "-" : serial.s, 11) + " " +
                        (title.is_none() ? "" : vove::control_escape(title.s)));
    if (vove::B(args, "files"))
      for (const Val& f : *vove::get(s, "file_list").l)
        console_common::say("    " + ljust(vove::control_escape(vove::S(f, "name")), 30) +
                            cfmt(" %8lld bytes  mode ", (long long)vove::to_int(vove::get(f, "bytes"))) +
                            vove::S(f, "mode"));
  }
  vove::print(cfmt("%zu save(s). Card times are the PS2 clock (Japan time, UTC+9).", summaries.size()));
  return 0;
}

// Copies saves from a card image or folder card into a host folder. The choice of saves and the
// check for existing ones finish before the first save is written, and each save is then built
// under a temporary name and moved into place. A save that cannot be exported becomes a warning
// and the rest go on.
int cmd_export(const Val& args) {
  const std::string card = vove::S(args, "card"), to = vove::S(args, "to");
  // Exporting a folder onto itself would delete each save to make room for its own copy, so this
  // is refused before the source is opened.
  if (console_common::abspath(card) == console_common::abspath(to)) fail("the source and --to are the same folder");
  std::unique_ptr<Source> source = open_source(card);
  std::vector<Entry> saves;
  // 0x20 is the folder bit in an entry's mode. Loose files at the top level are not saves and are
  // left out. The vector from tree() lives until the loop ends, so its entries can be moved from.
  for (Entry& e : source->tree())
    if (e.mode & 0x20) saves.push_back(std::move(e));
  const Val only = vove::get(args, "only");
  if (only.is_list() && !only.l->empty()) {
    // Wanted names must match exactly, case included. One unknown name stops the whole command,
    // and sorting with unique reports a name once even if it was asked for twice.
    std::vector<std::string> wanted, missing;
    for (const Val& v : *only.l) wanted.push_back(v.s);
    for (const std::string& w : wanted)
      if (std::none_of(saves.begin(), saves.end(), [&](const Entry& e) { return e.name == w; })) missing.push_back(w);
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (!missing.empty()) fail("not on the card: " + vove::join(missing, ", "));
    std::vector<Entry> kept;
    // Walking the saves rather than the wanted list keeps the card's order and exports a save once
    // even when its name was given twice.
    for (Entry& e : saves)
      if (std::find(wanted.begin(), wanted.end(), e.name) != wanted.end()) kept.push_back(std::move(e));
    saves = std::move(kept);
  }
  vove::makedirs(to);
  std::vector<std::string> existing;
  // All clashes are collected first, so the message can name every save that would be replaced.
  for (const Entry& e : saves)
    if (exists(vove::path_join(to, e.name))) existing.push_back(e.name);
  if (!existing.empty()) {
    if (!vove::B(args, "force"))
      throw Attention("already in " + to + ": " + vove::control_escape(vove::join(existing, ", ")) +
                      ". Nothing written. Pass --force to replace them (mc0 is backed up first).");
    // The backup is made before any save is touched and takes the target folder as a whole, so an
    // exception from it leaves the existing saves as they were.
    const std::string zip = make_backup(to, vove::S(args, "backups"), keep_of(args), "");
    console_common::say("backed up " + to + " to " + zip + cfmt(" before replacing %zu save(s)", existing.size()));
  }
  std::vector<std::string> warnings;
  std::vector<std::pair<std::string, long long>> exported;
  for (const Entry& save : saves) {
    std::string host;
    // Only the name check is inside this try. A name the host cannot hold costs that one save, and
    // brepr shows its raw bytes in the warning.
    try {
      host = host_name(save.raw_name);
    } catch (const console_common::InputError& e) {
      warnings.push_back("skipped " + brepr(save.raw_name) + ": " + e.what());
      continue;
    }
    // The temporary folder sits beside its destination so that the final rename stays within one
    // file system. Its ".console-" prefix is one that skip_host filters out, so a leftover from an
    // interrupted run is not listed as a save.
    const std::string dest = vove::path_join(to, host), tmp = vove::path_join(to, ".console-tmp-" + host);
    rmtree(tmp);  // a link there is removed itself, never emptied
    long long count;
    // An InputError drops this save and the loop continues. Any other exception ends the command,
    // but the half-written temporary folder is removed first either way.
    try {
      count = write_tree(*source, save, tmp, warnings);
    } catch (const console_common::InputError& e) {
      rmtree(tmp);
      warnings.push_back("skipped " + vove::control_escape(save.name) + ", nothing written for it: " + e.what());
      continue;
    } catch (...) {
      rmtree(tmp);
      throw;
    }
    struct stat st{};
    // A rename cannot replace a folder that still has contents, so the old save goes first, and
    // only now that the new copy is complete. lstat makes a link at this path be removed as a
    // link, leaving its target alone.
    if (::lstat(dest.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) rmtree(dest);
      else remove_file(dest);
    }
    console_common::replace_file(tmp, dest);
    exported.emplace_back(save.name, count);
  }
  for (const auto& [name, count] : exported)
    console_common::say("exported " + vove::control_escape(name) +
                        cfmt(" (%lld file%s) -> ", count, count == 1 ? "" : "s") +
                        vove::control_escape(vove::path_join(to, name)));
  for (const std::string& w : warnings) console_common::say("WARNING: " + w);
  console_common::say(cfmt("%zu save(s) in ", exported.size()) + to +
                      ". The port reads them as mc0:/<folder>/... (slot 2 is the sibling mc1 folder).");
  // Any warning gives exit status 1, even when other saves were exported. That includes single
  // files write_tree left out of a save that was otherwise written.
  return warnings.empty() ? 0 : 1;
}

// Packs one save into a .psu file. A card image needs --save to choose the folder, while a folder
// given as the source is itself the save.
int cmd_psu_export(const Val& args) {
  const std::string source = vove::S(args, "source"), save = vove::S(args, "save");
  std::unique_ptr<Source> src;
  Entry entry;
  if (!is_dir(source)) {
    auto card = std::make_unique<Card>(source);
    if (save.empty()) fail("exporting from a card image needs --save <folder name> (see memcard ls)");
    bool found = false;
    // The folder bit is tested along with the name, so a loose file with the requested name does
    // not match.
    for (Entry& e : card->tree())
      if ((e.mode & 0x20) && e.name == save) {
        entry = std::move(e);
        found = true;
        break;
      }
    if (!found) fail(save + " is not on " + source);
    src = std::move(card);
  } else {
    // The folder holding the save plays the part of the card. For /x/mc0/SAVE/ the entry is named
    // SAVE, and FolderCard reads each file by the host path stored in its entry.
    std::string parent = folder_part(console_common::abspath(source));
    if (parent.empty()) parent = ".";
    src = std::make_unique<FolderCard>(parent);
    entry = FolderCard::entry(console_common::abspath(source), normpath_base(source), 0);
  }
  // Called only for its check; the result is dropped. The entry's name becomes the default output
  // file name below, so a name with a slash or similar must stop here.
  host_name(entry.raw_name);
  // The whole file is built in memory before the output path is looked at, so a subfolder or an
  // unreadable file leaves nothing half written.
  const std::string data = psu_build(*src, entry);
  src.reset();
  std::string out = vove::S(args, "out");
  if (out.empty()) out = vove::path_join(vove::path_join("console", "saves"), entry.name + ".psu");
  if (exists(out) && !vove::B(args, "force")) fail(out + " exists (pass --force to overwrite)");
  const std::string folder = folder_part(console_common::abspath(out));
  if (!folder.empty()) vove::makedirs(folder);
  vove::write_text(out, data);
  console_common::say("wrote " + out + ": " + vove::control_escape(entry.name) +
                      cfmt(", %zu file(s), %zu bytes", entry.children.size(), data.size()));
  return 0;
}

// Unpacks a .psu file into a new save folder. Parsing and every name check come before the first
// write, so a damaged file leaves the target alone.
int cmd_psu_import(const Val& args) {
  const std::string psu = vove::S(args, "psu"), to = vove::S(args, "to");
  const std::string bytes = read_or_fail(psu);
  std::vector<PsuFile> files;
  const Dirent header = psu_parse(bytes, psu, files);
  const std::string save = host_name(header.name);
  std::vector<std::string> names;
  std::set<std::string> lowered;
  for (const PsuFile& f : files) {
    // One bad file name stops the whole import, unlike cmd_export, which skips and warns. The
    // names keep the order of the files, and the write loop pairs them by index.
    names.push_back(host_name(f.name));
    lowered.insert(vove::lower(names.back()));
  }
  // "ICON.SYS" and "icon.sys" fold to one entry, so the set has 1 element for 2 files. On a host
  // that ignores case, the second would overwrite the first. Exact duplicates are caught too.
  if (lowered.size() < files.size()) fail(psu + " has two files whose names differ only in case");
  const std::string dest = vove::path_join(to, save);
  if (exists(dest)) {
    if (!vove::B(args, "force"))
      throw Attention(dest + " already exists. Nothing written. Pass --force to replace it (mc0 is backed up first).");
    const std::string zip = make_backup(to, vove::S(args, "backups"), keep_of(args), "");
    console_common::say("backed up " + to + " to " + zip);
    // The old folder is removed whole, so files that the new save lacks do not linger in it.
    rmtree(dest);
  }
  vove::makedirs(dest);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string p = vove::path_join(dest, names[i]);
    vove::write_text(p, files[i].data);
    stamp_path(p, files[i].modified);
  }
  // The folder is stamped last because creating files inside it resets its modification time.
  stamp_path(dest, header.modified);
  console_common::say("imported " + vove::control_escape(save) + cfmt(" (%zu file(s)) -> ", files.size()) +
                      vove::control_escape(dest));
  return 0;
}

// Shows what a .psu holds without unpacking it, and fails on the same malformed input as an import
// because both go through psu_parse.
int cmd_psu_ls(const Val& args) {
  const std::string psu = vove::S(args, "psu");
  const std::string bytes = read_or_fail(psu);
  std::vector<PsuFile> files;
  const Dirent header = psu_parse(bytes, psu, files);
  Val title;
  Val list = Val::list();
  for (const PsuFile& f : files) {
    // Only A to Z are lowered, which is enough to find icon.sys in any case. If several files
    // match, the last one sets the title.
    std::string low = f.name;
    for (char& ch : low)
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (low == "icon.sys") title = icon_title(f.data);
    list.l->push_back(dict_of({{"name", Val(f.name)},
                               {"bytes", Val((long long)f.length)},
                               {"mode", Val(cfmt("0x%04x", f.mode))}}));
  }
  const Val rec = dict_of({{"folder", Val(header.name)},
                           {"modified", Val(tod_text(header.modified))},
                           {"title", title},
                           {"files", list}});
  if (vove::B(args, "json")) {
    console_common::print_json(rec);
    return 0;
  }
  console_common::say(vove::control_escape(header.name) + "  (" + tod_text(header.modified) + ")" +
                      (title.is_none() ? "" : "  " + vove::control_escape(title.s)));
  for (const PsuFile& f : files)
    console_common::say("    " + ljust(vove::control_escape(f.name), 30) + cfmt(" %8lld bytes", (long long)f.length));
  return 0;
}

// Zips the mc0 folder on request. The folder check comes first, so a mistyped path gives a clear
// message.
int cmd_backup(const Val& args) {
  const std::string mc0 = vove::S(args, "mc0");
  if (!is_dir(mc0)) fail(mc0 + " is not a folder (point at the port's mc0 folder)");
  const long long keep = keep_of(args);
  const std::string zip = make_backup(mc0, vove::S(args, "to"), keep, vove::S(args, "label"));
  // The count comes from reading the finished zip back, so the message reports what the archive
  // really holds.
  const std::size_t n = vove::zip::members(vove::read_text(zip, false, true)).size();
  console_common::say("backed up " + mc0 + cfmt(" (%zu file%s) to ", n, n == 1 ? "" : "s") + zip +
                      cfmt("; keeping the newest %lld", keep));
  return 0;
}

// Replaces the contents of a folder with those of a backup zip. The archive is read, its names
// checked and its claimed size added up before anything is deleted, because the old contents go
// before the new ones are written.
int cmd_restore(const Val& args) {
  const std::string zip = vove::S(args, "zip"), to = vove::S(args, "to");
  std::string bytes;
  std::vector<ZEntry> entries;
  try {
    bytes = vove::read_text(zip, false, true);
    entries = zip_entries(bytes);
  } catch (const vove::OSError& e) {
    fail(zip + " is not a readable zip: " + e.what());
  } catch (const vove::zip::BadZipFile& e) {
    fail(zip + " is not a readable zip: " + e.what());
  }
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const ZEntry& e : entries) {
    // Each name is checked here, ahead of any deletion, and stays at the same index as its entry
    // for the write loop.
    names.push_back(safe_member(e.name));
    total += e.file_size;
  }
  // A card holds a few MiB: an archive that claims more is not a backup of
  // one, and must be refused before mc0 is emptied.
  if (total > kMaxRestoreBytes) fail(zip + " would unpack to more than 1 GiB: not a memory-card backup");
  // A missing or empty target has nothing to lose, so it needs neither --force nor a backup.
  if (is_dir(to) && !console_common::listdir(to).empty()) {
    if (!vove::B(args, "force"))
      throw Attention(to + " is not empty. Nothing written. Pass --force to replace its contents (it is backed up first).");
    // 0 is passed in place of keep_of, so the "keep" argument has no effect on this backup.
    const std::string bz = make_backup(to, vove::S(args, "backups"), 0, "");
    console_common::say("backed up the current " + to + " to " + bz);
    for (const std::string& n : console_common::listdir(to)) {
      const std::string p = vove::path_join(to, n);
      struct stat st{};
      // lstat keeps a link from being taken for the folder it points at: the link goes and its
      // target stays. The target folder itself is kept and only emptied.
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmtree(p);
      else remove_file(p);
    }
  }
  vove::makedirs(to);
  std::size_t count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string dest = to;
    for (const std::string& piece : vove::split(names[i], "/")) dest = vove::path_join(dest, piece);
    // A trailing slash is how a zip marks a folder. It is created even if nothing is in it, and is
    // left out of the restored count.
    if (!names[i].empty() && names[i].back() == '/') {
      vove::makedirs(dest);
      continue;
    }
    ++count;
    // An archive may list a file without listing its folder, so the parents are made for each
    // file.
    const std::string folder = folder_part(dest);
    if (!folder.empty()) vove::makedirs(folder);
    vove::write_text(dest, zip_read(bytes, entries[i]));
    const ZEntry& e = entries[i];
    // Unpacks DOS date and time fields, where seconds are stored halved and years count from 1980.
    // Time 0x6B4D gives 13:26:26, and date 0x306F gives day 15, month 3 and 80 + 24 = 104, which
    // is 2004 in tm terms.
    std::tm tm{};
    tm.tm_sec = int(2 * (e.dos_time & 31));
    tm.tm_min = int((e.dos_time >> 5) & 63);
    tm.tm_hour = int(e.dos_time >> 11);
    tm.tm_mday = int(e.dos_date & 31);
    tm.tm_mon = int(((e.dos_date >> 5) & 15)) - 1;
    tm.tm_year = int(80 + (e.dos_date >> 9));
    // Zip times are local wall time with no daylight saving flag, so -1 leaves mktime to work that
    // out.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // A date mktime cannot convert leaves the file with the time it was written. UTIME_OMIT keeps
    // the access time unchanged.
    if (t != std::time_t(-1)) {
      struct timespec ts[2] = {{0, UTIME_OMIT}, {t, 0}};
      ::utimensat(AT_FDCWD, dest.c_str(), ts, 0);
    }
  }
  console_common::say(cfmt("restored %zu file(s) from ", count) + zip + " into " + to);
  return 0;
}

}  // namespace vevazizov::console_memcard
