// Boot information of a disc: SYSTEM.CNF of an image or of an extracted
// folder names the boot executable, whose file name carries the serial.
#include <sys/stat.h>

#include <map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/iso.h"

namespace vevazizov::console_iso {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {
// Finds a disc's boot executable by reading SYSTEM.CNF, either through an IsoImage or from a
// folder on disk. Both ways read at most this many bytes and pass the text to boot_info_from_cnf,
// which fills in the name, serial and region. They then look for the executable itself and add the
// source and elf_ fields to the same dictionary. cmd_boot picks the way by what the path is,
// prints the result and returns 1 when the executable is not there.
constexpr std::size_t kCnfMax = 65536;

// stat follows symbolic links, so a link to a regular file counts. size is written only when the
// result is true.
bool is_reg(const std::string& p, long long* size = nullptr) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}
}  // namespace

// Splits each line at its first "=", so a value may contain more of them. Keys are upper-cased
// because field compares exactly, while values keep their case: "boot2 = cdrom0:\SLUS_203.12;1" is
// stored under BOOT2.
std::vector<std::pair<std::string, std::string>> parse_system_cnf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& raw_line : vove::splitlines(text)) {
    std::string line = vove::strip(raw_line);
    size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos) continue;
    std::string key = vove::upper(vove::strip(line.substr(0, eq)));
    std::string value = vove::strip(line.substr(eq + 1));
    bool seen = false;
    // A repeated key keeps its first position but takes the last value.
    for (auto& kv : out)
      if (kv.first == key) {
        kv.second = value;
        seen = true;
      }
    if (!seen) out.emplace_back(key, value);
  }
  return out;
}

// A missing key gives a null Val, which stays distinct from a key with an empty value.
Val field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key) {
  for (const auto& [k, v] : fields)
    if (k == key) return Val(v);
  return Val();
}

std::string region_of(const std::string& prefix) {
  return console_common::serial_region(prefix).value_or("unknown region prefix");
}

// "slus_203.12" becomes "SLUS-20312": the letters are upper-cased and the dot is dropped. A name
// such as "MAIN.ELF" gives nullopt, which is not an error, since a disc may boot from any name.
std::optional<std::string> serial_from_elf_name(const std::string& name) {
  vove::re::Match m = vove::re::compile(R"(([A-Za-z]{4})_(\d{3})\.(\d{2}))").match_at(vove::to_u32(name), 0, false, true);
  if (!m.matched) return std::nullopt;
  return vove::upper(m.group(1)) + "-" + m.group(2) + m.group(3);
}

Val boot_info_from_cnf(const std::string& text) {
  const auto fields = parse_system_cnf(text);
  Val boot2 = field(fields, "BOOT2");
  // Every key is set from the start, so serial, prefix and region are present as null when the
  // name carries no serial.
  Val info = console_common::dict_of({{"boot2", boot2},
                                      {"ver", field(fields, "VER")},
                                      {"vmode", field(fields, "VMODE")},
                                      {"elf", Val()},
                                      {"serial", Val()},
                                      {"prefix", Val()},
                                      {"region", Val()}});
  // An empty BOOT2 is refused like a missing one. BOOT is looked at only then, to tell a
  // PlayStation 1 disc from a broken file.
  if (!vove::truthy(boot2)) {
    if (vove::truthy(field(fields, "BOOT")))
      throw InputError(
          "this is a PlayStation 1 disc (SYSTEM.CNF has BOOT, not BOOT2); PS2Recomp ports PS2 games only");
    throw InputError("SYSTEM.CNF has no BOOT2 line");
  }
  // "cdrom0:\SLUS_203.12;1" splits into "cdrom0", "" and "SLUS_203.12;1", and the last piece is
  // the file name. split returns at least one piece, so back() is valid.
  std::vector<std::string> pieces = vove::re::compile(R"([\\/:])").split(boot2.s);
  const std::string elf = clean_name_s(latin1_replace(pieces.back()));
  info.d->set("elf", Val(elf));
  if (auto serial = serial_from_elf_name(elf)) {
    // The four letters before the dash, "SLUS" in "SLUS-20312", are what the region is looked up
    // by.
    const std::string prefix = vove::cpslice(*serial, 0, 4);
    info.d->set("serial", Val(*serial));
    info.d->set("prefix", Val(prefix));
    info.d->set("region", Val(region_of(prefix)));
  }
  return info;
}

Val boot_from_iso(const IsoImage& image) {
  auto cnf = image.find("SYSTEM.CNF");
  if (!cnf || cnf->is_dir) throw InputError("no SYSTEM.CNF on this disc: not a PS2 game disc, or not its data track");
  std::string bytes;
  // Only the first extent is read, and no more than kCnfMax bytes of it, whatever size the disc
  // claims for the file.
  image.iter_extent(cnf->extents.front().lba, std::min<std::int64_t>(cnf->size, std::int64_t(kCnfMax)),
                    [&](const std::string& chunk) { bytes += chunk; });
  Val info = boot_info_from_cnf(console_common::latin1(bytes));
  // Searches with the full BOOT2 value and not the bare file name, so an executable inside a
  // folder is looked for there.
  auto elf = image.find(vove::S(info, "boot2"));
  info.d->set("source", Val(console_common::abspath(image.path)));
  if (elf && !elf->is_dir) {
    info.d->set("elf_found", Val(true));
    info.d->set("elf_path", Val("/" + elf->path));
    info.d->set("elf_size", Val((long long)elf->size));
    info.d->set("elf_lba", Val((long long)elf->extents.front().lba));
  } else {
    info.d->set("elf_found", Val(false));
    info.d->set("elf_path", Val());
    info.d->set("elf_size", Val());
  }
  return info;
}

// An exact match anywhere in the folder beats one that differs in case; among the latter the first
// one listed wins. A folder that cannot be read gives nullopt, the same as a name that is not
// there.
std::optional<std::string> find_in_dir_ci(const std::string& folder, const std::string& name) {
  std::vector<std::string> names;
  try {
    names = console_common::listdir(folder);
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
  for (const std::string& n : names)
    if (n == name) return vove::path_join(folder, name);
  const std::string l = vove::lower(name);
  for (const std::string& n : names)
    if (vove::lower(n) == l) return vove::path_join(folder, n);
  return std::nullopt;
}

Val boot_from_dir(const std::string& folder) {
  auto cnf = find_in_dir_ci(folder, "SYSTEM.CNF");
  if (!cnf || !is_reg(*cnf)) throw InputError("no SYSTEM.CNF in " + folder + ": is this the extracted disc folder?");
  // Only the first 64 KiB are ever looked at, so no more is read: an
  // oversized file in the folder must not be loaded whole.
  Val info = boot_info_from_cnf(console_common::latin1(vove::read_file_head(*cnf, kCnfMax)));
  // Follows BOOT2 one component at a time, since each folder on the way may differ in case on
  // disk. The loop stops at the first missing component, so *at is never read while empty.
  std::optional<std::string> at = folder;
  for (const std::string& comp : split_disc_path(vove::S(info, "boot2"))) {
    at = find_in_dir_ci(*at, comp);
    if (!at) break;
  }
  info.d->set("source", Val(console_common::abspath(folder)));
  long long size = 0;
  // is_reg also turns away a BOOT2 path that ends at a folder, and fills size for the entry below.
  if (at && is_reg(*at, &size)) {
    info.d->set("elf_found", Val(true));
    info.d->set("elf_path", Val(console_common::abspath(*at)));
    info.d->set("elf_size", Val(size));
  } else {
    info.d->set("elf_found", Val(false));
    info.d->set("elf_path", Val());
    info.d->set("elf_size", Val());
  }
  return info;
}

int cmd_boot(const Val& args) {
  const std::string source = vove::S(args, "source");
  struct stat st{};
  Val info;
  if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    info = boot_from_dir(source);
  } else if (::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    IsoImage image(source);
    info = boot_from_iso(image);
  } else {
    throw InputError("no such file or folder: " + source);
  }
  // Decides the exit code for both output forms: a missing executable returns 1 but still prints
  // what was learned.
  const bool found = vove::B(info, "elf_found");
  if (vove::B(args, "json")) {
    console_common::print_json(info);
    return found ? 0 : 1;
  }
  // What SYSTEM.CNF says is shown with its control bytes escaped.
  auto or_text = [&](const char* k, const char* fallback) {
    std::string v = vove::S(info, k);
    return v.empty() ? std::string(fallback) : vove::control_escape(v);
  };
  console_common::say("BOOT2        " + vove::control_escape(vove::S(info, "boot2")));
  console_common::say("Boot ELF     " + vove::control_escape(vove::S(info, "elf")));
  console_common::say("Serial       " + or_text("serial", "(the ELF name is not a serial)"));
  console_common::say("Region       " + or_text("region", "unknown"));
  console_common::say("VER          " + or_text("ver", "-"));
  console_common::say("VMODE        " + or_text("vmode", "-"));
  if (found)
    console_common::say(cfmt("Found        %s (%lld bytes)", vove::control_escape(vove::S(info, "elf_path")).c_str(),
                             (long long)vove::to_int(vove::get(info, "elf_size"))));
  else
    vove::print("Found        NO: the boot ELF named in SYSTEM.CNF is not there");
  return found ? 0 : 1;
}

}  // namespace vevazizov::console_iso
