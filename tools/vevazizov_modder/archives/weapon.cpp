// `qv weapon`: Call of Duty weapon files (a backslash-separated Latin-1
// dictionary) read, edited, cloned and compared. Bytes stay Latin-1 in the
// record; only what is typed or printed is converted.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/archives/archives.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::weapon {

// Loads a weapon file into a record of key and value pairs, changes or compares those, and writes
// the record back in the file's own key order. The record has two parts: props holds one value for
// each key, and order remembers the sequence of keys in the file. The four commands all start from
// parse_weapon; set and clone then edit through put and finish with write_weapon. Both take their
// lock before parsing and hold it until the function returns, so the read and the write belong
// together.
const char* const DOC =
    "Call of Duty weapon file inspector, editor, and generator.\n"
    "\n"
    "    qv weapon get raw/weapons/sp/colt\n"
    "    qv weapon get raw/weapons/sp/colt damage\n"
    "    qv weapon set raw/weapons/sp/colt damage=500 clipSize=16 -o mods/MyMod/weapons/sp/colt_modded\n"
    "    qv weapon clone raw/weapons/sp/colt mods/MyMod/weapons/sp/colt_upgraded --damage 1000 --clip 16\n"
    "    qv weapon diff raw/weapons/sp/colt raw/weapons/sp/colt_dirty_harry\n"
    "\n"
    "Inspects, parses, and edits Call of Duty: World at War and CoD4 weapon files.\n"
    "Handles the engine's backslash-delimited dictionary format (WEAPONFILE\\\\key\\\\value\\\\...),\n"
    "preserving all 300+ properties including viewmodel animations, recoil kick, and\n"
    "ballistic damage falloff curves.\n"
    "\n"
    "set and clone write a new file (-o / the destination): point it at your mod's copy, never\n"
    "at the Mod Tools' raw/ folder or the game's files. set --in-place edits the file itself.\n"
    "Weapon files are Treyarch's and Infinity Ward's data: keep copies of raw/ files out of any\n"
    "repo, and ship your changes as a diff or a build step that runs set/clone on the player's\n"
    "own raw/ files.\n";

namespace {

// The keys get prints when no key is asked for, in this order. Those that are absent or empty in
// the file are left out.
constexpr const char* SUMMARY[13] = {"displayName", "weaponClass",    "weaponType",      "damage",
                                     "minDamage",   "clipSize",       "maxAmmo",         "fireTime",
                                     "reloadTime",  "moveSpeedScale", "projectileModel", "explosionRadius",
                                     "explosionInnerDamage"};

// An edit written back over the file it reads (set --in-place, a clone onto
// its source): the lock beside the file, taken before the read and held
// until it goes after the rename, so that edits at once each keep the
// others' keys. Past ten seconds of waiting the run is refused; nothing is
// held where the edit goes to another file.
vove::LockFile hold_in_place(const std::string& src, const std::string& dst) {
  return vove::lock_in_place(src, dst, [](const std::string& message) { die(message); }, "qv weapon command");
}

// Null means the key is absent, which is not the same as present with an empty value. The pointer
// leads into w.props, so use it before put changes the record.
const std::string* find(const Weapon& w, const std::string& key) {
  for (const auto& [k, v] : w.props)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

// Splits the text at each backslash: the first piece is the header, and the rest are taken in twos
// as key and value. Any later backslash therefore counts as a separator, never as part of a value.
Weapon parse_weapon(const std::string& path) {
  struct stat st;
  if (::stat(vove::locked_target(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die("weapon file not found: " + path);
  const std::vector<std::string> pieces = vove::split(strip_latin1(slurp(path)), "\\", -1);
  Weapon w;
  w.header = pieces.empty() ? "WEAPONFILE" : pieces[0];
  for (std::size_t k = 1; k + 1 < pieces.size(); k += 2) {
    put(w, pieces[k], pieces[k + 1]);
    // A key that occurs twice is recorded twice here, while put keeps one entry with the last
    // value. write_weapon then writes that value at both places.
    w.order.push_back(pieces[k]);
  }
  return w;
}

// Replaces the value where the key stands, or appends a new pair. It leaves order alone:
// set_weapon extends order itself, while clone_weapon relies on write_weapon to add keys that
// order lacks.
void put(Weapon& w, const std::string& key, const std::string& value) {
  for (auto& [k, v] : w.props)
    if (k == key) {
      v = value;
      return;
    }
  w.props.emplace_back(key, value);
}

// Writes header, keys and values, each followed by a backslash, which is the form parse_weapon
// takes apart again. Keys listed in order come first, so an edited file keeps the sequence of its
// source.
void write_weapon(const std::string& path, const Weapon& w) {
  std::string out = w.header + "\\";
  std::set<std::string> placed;
  for (const std::string& key : w.order)
    if (const std::string* v = find(w, key)) {
      out += key + "\\" + *v + "\\";
      placed.insert(key);
    }
  // Keys that were put without an entry in order go to the end, in the order they were added. This
  // is how a clone gains a key its source did not have, such as startAmmo.
  for (const auto& [k, v] : w.props)
    if (!placed.count(k)) out += k + "\\" + v + "\\";
  // An edit may target the only copy of the file (--in-place, a clone onto
  // its source): it is replaced whole or not at all.
  spit_replace(path, out);
}

namespace {

// A key or value of the file as it is printed: Latin-1 read as text, its
// control bytes (C1 ones included) escaped.
std::string shown(const std::string& latin1) { return vove::control_escape(latin1_to_utf8(latin1)); }

}  // namespace

// With a key, prints that one value or ends the run if it is absent; with an empty key, prints the
// summary.
void get_weapon(const std::string& path, const std::string& key) {
  const Weapon w = parse_weapon(path);
  const std::string name = name_of_path(path);
  if (!key.empty()) {
    // The typed key must become Latin-1 first, because the record holds raw file bytes and the
    // comparison is byte by byte.
    const std::string* v = find(w, utf8_to_latin1(key));
    if (!v) die("key '" + key + "' not found in " + name);
    vove::out(vove::control_escape_text(key + " = " + shown(*v) + "\n"));
    return;
  }
  vove::out(vove::control_escape_text("Weapon: " + name + " (" + std::to_string(w.props.size()) + " properties)\n"));
  for (const char* k : SUMMARY)
    if (const std::string* v = find(w, k); v && !v->empty())
      vove::out(vove::control_escape_text("  " + vove::ljust(k, 22) + " = " + shown(*v) + "\n"));
}

// Applies key=value edits in memory and writes once after the last of them, so a malformed update
// ends the run before the target is touched. If both an output path and in_place are given, the
// output path is used.
void set_weapon(const std::string& path, const std::vector<std::string>& updates, const std::string& out,
                bool in_place) {
  if (out.empty() && !in_place)
    die("pass -o <file> (your mod's copy) or --in-place; set never overwrites its input by default");
  // The lock has to come before the parse: taken later, another run could change the file between
  // this read and the write, and its edit would be lost.
  const vove::LockFile lock = hold_in_place(path, out.empty() ? path : out);
  Weapon w = parse_weapon(path);
  const std::string target = out.empty() ? path : out;
  for (const std::string& u : updates) {
    // Only the first equals sign separates, so a=b=c sets a to b=c. An update with nothing after
    // the sign is accepted and stores an empty value.
    const std::size_t eq = u.find('=');
    const std::string bad = "invalid property format: '" + u + "' (expected key=value)";
    if (u.empty() || eq == std::string::npos) die(bad);
    const std::string key = utf8_to_latin1(vove::strip(u.substr(0, eq)));
    const std::string value = utf8_to_latin1(vove::strip(u.substr(eq + 1)));
    // The format has no escape: a backslash would become a separator and
    // shift every later key and value of the file.
    if (key.find('\\') != std::string::npos || value.find('\\') != std::string::npos) die(bad);
    put(w, key, value);
    // Only a new key is appended to order. A second entry for an existing key would make
    // write_weapon write that pair twice.
    if (std::find(w.order.begin(), w.order.end(), key) == w.order.end()) w.order.push_back(key);
  }
  write_weapon(target, w);
  vove::out(vove::control_escape_text("Updated " + std::to_string(updates.size()) + " properties -> " + target + "\n"));
}

// Copies src to dst with some values changed. A none argument keeps what the source has, whereas
// an explicit 0 is written. Keys not named below pass through unchanged.
void clone_weapon(const std::string& src, const std::string& dst, const vove::Val& damage, const vove::Val& clip,
                  const vove::Val& ammo, bool explosive) {
  const vove::LockFile lock = hold_in_place(src, dst);
  Weapon w = parse_weapon(src);
  if (!damage.is_none()) {
    const std::int64_t d = vove::to_int(damage);
    // A third of the damage, rounded down for negative numbers too, where plain division would
    // round towards zero: -10 gives -(12 / 3) = -4, not -3.
    const std::int64_t third = d >= 0 ? d / 3 : -((-d + 2) / 3);
    put(w, "damage", std::to_string(d));
    // The third is held to at least 10: damage 1000 gives minDamage 333, while damage 20 gives 6
    // and so 10.
    put(w, "minDamage", std::to_string(std::max<std::int64_t>(10, third)));
  }
  if (!clip.is_none()) put(w, "clipSize", std::to_string(vove::to_int(clip)));
  // One option sets two keys, so the reserve limit and the starting ammo are always the same
  // number after --ammo.
  if (!ammo.is_none()) {
    put(w, "maxAmmo", std::to_string(vove::to_int(ammo)));
    put(w, "startAmmo", std::to_string(vove::to_int(ammo)));
  }
  // These values replace whatever class, type and projectile settings the source had; damage and
  // clipSize stay as they were left above.
  if (explosive) {
    put(w, "weaponType", "projectile");
    put(w, "weaponClass", "grenade");
    put(w, "impactType", "rifle_grenade");
    put(w, "projectileModel", "projectile_usa_m9a1_riflegrenade");
    put(w, "projectileSpeed", "2400");
    put(w, "explosionRadius", "220");
    // A damage of 0 counts as not given here: the damage key says 0, but explosionInnerDamage gets
    // the preset 250.
    const bool given = !damage.is_none() && vove::to_int(damage) != 0;
    put(w, "explosionInnerDamage", given ? std::to_string(vove::to_int(damage)) : "250");
    put(w, "explosionOuterDamage", "75");
    put(w, "projImpactExplode", "1");
    put(w, "projTrailEffect", "weapon/grenade/fx_trail_rifle_grenade");
  }
  write_weapon(dst, w);
  vove::out(vove::control_escape_text("Cloned " + name_of_path(src) + " -> " + dst + " (" + std::to_string(w.props.size()) +
            " properties)\n"));
}

// Compares by key, not by position, so two files with the same pairs in another sequence show no
// differences. The set merges the keys of both and puts the rows in byte order.
void diff_weapons(const std::string& file1, const std::string& file2) {
  const Weapon a = parse_weapon(file1);
  const Weapon b = parse_weapon(file2);
  std::set<std::string> keys;
  for (const auto& kv : a.props) keys.insert(kv.first);
  for (const auto& kv : b.props) keys.insert(kv.first);
  struct Row {
    std::string key, left, right;
  };
  std::vector<Row> rows;
  // Stands in for a missing value, so a key absent from one file and empty in the other still
  // counts as a difference. It must outlive the loop body, because l and r are references that may
  // bind to it.
  static const std::string ABSENT = "<absent>";
  for (const std::string& k : keys) {
    const std::string* x = find(a, k);
    const std::string* y = find(b, k);
    const std::string& l = x ? *x : ABSENT;
    const std::string& r = y ? *y : ABSENT;
    if (l != r) rows.push_back({k, l, r});
  }
  vove::out(vove::control_escape_text("Comparing " + name_of_path(file1) + " vs " + name_of_path(file2) + " (" + std::to_string(rows.size()) +
            " differences):\n"));
  // At most 40 rows are printed, though the heading gives the full count: with 55 differences, 40
  // are shown and the last line reports 15 more.
  for (std::size_t k = 0; k < rows.size() && k < 40; ++k)
    vove::out(vove::control_escape_text("  " + vove::ljust(shown(rows[k].key), 24) + " | " + vove::ljust(shown(rows[k].left), 24) + " -> " +
              vove::ljust(shown(rows[k].right), 24) + "\n"));
  if (rows.size() > 40) vove::out(vove::control_escape_text("  ... and " + std::to_string(rows.size() - 40) + " more differences.\n"));
}

// Declares the arguments that main_ fetches by name, so a name changed here has to change there
// too.
void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "weapon", DOC, "inspect, edit, and clone Call of Duty weapon files");
  vove::Parser& get = g.sub("get");
  get.help = "view weapon stats or query a property";
  get.pos("file").help = "path to weapon file";
  vove::Arg& key = get.pos("key");
  key.nargs = "?";
  key.help = "optional specific property name";
  vove::Parser& set = g.sub("set");
  set.help = "modify weapon properties and save to file";
  set.pos("file").help = "path to weapon file";
  vove::Arg& up = set.pos("updates");
  up.nargs = "+";
  up.help = "key=value pairs (e.g. damage=500 clipSize=30)";
  set.opt({"-o", "--out"}).help = "output file path (your mod's copy)";
  set.opt({"--in-place"}).store_true().help = "overwrite the input file instead";
  vove::Parser& clone = g.sub("clone");
  clone.help = "clone a weapon with stats or explosive ammo presets";
  clone.pos("src").help = "source weapon file";
  clone.pos("dst").help = "destination weapon file";
  // The three number options get no default, since clone_weapon has to tell an option left out
  // from one given as 0.
  for (auto [flag, help] : {std::pair{"--damage", "override damage"}, std::pair{"--clip", "override clip size"},
                            std::pair{"--ammo", "override max reserve ammo"}}) {
    vove::Arg& a = clone.opt({flag});
    a.type = "int";
    a.help = help;
  }
  clone.opt({"--explosive"}).store_true().help = "turn weapon into an explosive projectile launcher";
  vove::Parser& diff = g.sub("diff");
  diff.help = "compare differences between two weapon files";
  diff.pos("file1").help = "first weapon file";
  diff.pos("file2").help = "second weapon file";
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "get") {
    get_weapon(vove::S(args, "file"), vove::S(args, "key"));
  } else if (cmd == "set") {
    std::vector<std::string> updates;
    for (const vove::Val& v : vove::iter(vove::get(args, "updates", vove::Val::list()))) updates.push_back(v.s);
    set_weapon(vove::S(args, "file"), updates, vove::S(args, "out"), vove::truthy(vove::get(args, "in_place")));
  } else if (cmd == "clone") {
    // The numbers are handed on as Val rather than converted here, which keeps none distinct from
    // 0 until clone_weapon tests it.
    clone_weapon(vove::S(args, "src"), vove::S(args, "dst"), vove::get(args, "damage"), vove::get(args, "clip"),
                 vove::get(args, "ammo"), vove::truthy(vove::get(args, "explosive")));
  } else if (cmd == "diff") {
    diff_weapons(vove::S(args, "file1"), vove::S(args, "file2"));
  }
  return 0;
}

}  // namespace vevazizov::modder::weapon
