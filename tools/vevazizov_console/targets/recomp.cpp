// The optional .recomp.json: which game a port is of and how far it has come,
// written fresh or merged into the user's file, and never pointing at a game
// file or archive.
#include <sys/stat.h>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/run.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::targets {

using console_common::dict_of;

// Turns a title, a disc serial and a status into the JSON record of a port and saves it.
// cmd_recomp_json loads whatever already sits at the output path, then build_recomp_json
// normalises the serial, works out the region, merges the user's document and has game_file_links
// search the result. The file is written only after all of that has passed, so a refusal leaves
// the old one as it was. A prefix missing from this table gives an empty string, which
// build_recomp_json answers by asking for --region.
std::string region_of(const std::string& prefix) {
  static constexpr std::pair<const char*, const char*> table[] = {
      {"SLUS", "USA"},   {"SCUS", "USA"},   {"SLES", "Europe"}, {"SCES", "Europe"}, {"SLPS", "Japan"},
      {"SLPM", "Japan"}, {"SCPS", "Japan"}, {"SLKA", "Korea"},  {"SCKA", "Korea"},  {"SCAJ", "Asia"}};
  for (const auto& [p, r] : table)
    if (prefix == p) return r;
  return "";
}

// Brings the printed and the on-disc spelling to one form: " slus_203.12;1 " is trimmed and
// upper-cased, loses its ;1, and the groups SLUS, 203 and 12 are joined as SLUS-20312.
// build_recomp_json relies on the first four characters of the result being the prefix.
std::string normalize_serial(const std::string& serial) {
  std::string s = vove::replace_all(vove::upper(vove::strip(serial)), ";1", "");
  vove::re::Match m = vove::re::compile(R"(([A-Z]{4})[_-]?(\d{3})\.?(\d{2}))", 0).match_at(vove::to_u32(s), 0, false, true);
  if (!m.matched) throw UsageError(vove::str_repr(serial) + " is not a disc serial like SLUS-20312 or SLUS_203.12");
  return m.group(1) + "-" + m.group(2) + m.group(3);
}

// Walks nested dictionaries and lists and appends the place of each matching string, not its text.
// A hit in the second entry of a top-level list named mirrors is reported as $.mirrors[1]. The
// caller passes "$" as the root.
void game_file_links(const vove::Val& value, const std::string& path, std::vector<std::string>& out) {
  // magnet: counts wherever it appears in the string. A web or FTP address counts only if it ends
  // in a listed extension, with or without a query: a.iso?x=1 matches, a.iso.html does not.
  static const char* const kLinked =
      R"((?i)(magnet:|(https?|ftp)://\S+\.(iso|bin|img|chd|cso|zso|elf|irx|7z|zip|rar|nrg|mdf)(\?\S*)?$))";
  if (value.is_str()) {
    // The pattern is anchored at the end of the string, so blanks after the extension have to go
    // before the search.
    if (vove::re::compile(kLinked, 0).search(vove::to_u32(vove::strip(value.s)), 0, false).matched) out.push_back(path);
  } else if (value.is_dict()) {
    for (const auto& [k, v] : value.d->items) game_file_links(v, path + "." + k, out);
  } else if (value.is_list()) {
    for (std::size_t i = 0; i < value.l->size(); ++i) game_file_links(value.l->at(i), path + "[" + std::to_string(i) + "]", out);
  }
}

vove::Val build_recomp_json(const std::string& game, const std::string& serial, const std::string& status,
                            const std::string& region_arg, const vove::Val& existing) {
  const std::string title = vove::strip(game);
  if (title.empty()) throw UsageError("--game needs the title as it shipped");
  const std::string serial_n = normalize_serial(serial);
  // A region passed in wins and the prefix table is not consulted, which is how a serial with an
  // unlisted prefix can still be recorded.
  std::string region = region_arg;
  if (region.empty()) {
    region = region_of(serial_n.substr(0, 4));
    if (region.empty()) throw UsageError("cannot tell the region from " + serial_n + ": pass --region");
  }
  vove::Val doc = dict_of({{"$schema", kRecompSchema},
                           {"game", title},
                           {"system", "PS2"},
                           {"type", "recomp"},
                           {"toolchain", "PS2Recomp"},
                           {"status", status},
                           {"original", dict_of({{"region", region}, {"serial", serial_n}})}});
  vove::Val result = doc;
  // An existing but empty object takes the same path as no file at all: the fresh document is used
  // as it is.
  if (existing.is_dict() && !existing.d->empty()) {
    vove::Val merged = vove::Val::dict();
    *merged.d = *existing.d;
    vove::Val orig = vove::Val::dict();
    const vove::Val old = existing.d->at("original");
    // The user's own keys inside original are kept. A null or other falsy value leaves orig empty,
    // while a non-empty string or list is an error instead of being silently replaced.
    if (old.is_dict()) {
      *orig.d = *old.d;
    } else if (vove::truthy(old)) {
      throw vove::PyErr("ValueError", "dictionary update sequence element #0 has the wrong length");
    }
    orig.d->set("region", region);
    orig.d->set("serial", serial_n);
    // Freshly built keys overwrite the user's and all their other keys survive. original is left
    // out here because copying it whole would drop the extra keys just gathered in orig.
    for (const auto& [k, v] : doc.d->items)
      if (k != "original") merged.d->set(k, v);
    merged.d->set("original", orig);
    result = merged;
  }
  std::vector<std::string> links;
  // The search runs on the merged result, so a link that was already in the user's file is refused
  // as well as a new one.
  game_file_links(result, "$", links);
  if (!links.empty())
    throw UsageError("refusing: " + std::to_string(links.size()) + " link(s) to a game file or archive (" +
                     vove::join(links, ", ") + "). Never put a game file, or a link to one, in .recomp.json");
  return result;
}

int cmd_recomp_json(const vove::Val& args) {
  const std::string out = vove::S(args, "out");
  vove::Val existing;
  struct stat st;
  // lstat also succeeds on a symbolic link whose target is gone. Such a path goes on to the read
  // and its error, and is not taken for a free name.
  if (::lstat(out.c_str(), &st) == 0) {
    std::string problem;
    try {
      std::string bytes = vove::read_text(out, false, true);
      if (auto bad = console_run::utf8_error(bytes)) {
        problem = *bad;
      } else {
        try {
          existing = vove::loads(vove::translate_newlines(bytes));
        } catch (const vove::PyErr& e) {
          problem = e.what();
        }
      }
    } catch (const vove::PyErr& e) {
      problem = e.what();
    }
    if (!problem.empty()) throw UsageError(out + " exists but is not valid JSON (" + problem + "); fix or remove it");
    if (!existing.is_dict()) throw UsageError(out + " exists but is not a JSON object");
  }
  vove::Val doc = build_recomp_json(vove::S(args, "game"), vove::S(args, "serial"), vove::S(args, "status"),
                                    vove::S(args, "region"), existing);
  std::string abs = console_common::abspath(out);
  std::size_t cut = abs.find_last_of("/\\");
  // For a file directly under the root the last separator is at index 0, and the substring before
  // it would be empty, so the root is named explicitly.
  make_dirs(cut == 0 ? "/" : abs.substr(0, cut));
  vove::DumpOpts o;
  o.indent = 2;
  write_whole(out, vove::dumps(doc, o) + "\n");
  vove::Val orig = doc.d->at("original");
  // Same test as in build_recomp_json, so the message says "updated" exactly when a merge took
  // place.
  const bool merged = existing.is_dict() && !existing.d->empty();
  console_common::say(std::string(merged ? "updated " : "wrote ") + out + ": " + vove::S(doc, "game") + " (" +
                      vove::S(orig, "serial") + ", " + vove::S(orig, "region") + "), status " + vove::S(doc, "status"));
  console_common::say(std::string("Optional file: PS2Recomp does not read it; recomp lists such as ") +
                      kRecompListHost + " do. Update the status when the project moves on.");
  return 0;
}

}  // namespace vevazizov::targets
