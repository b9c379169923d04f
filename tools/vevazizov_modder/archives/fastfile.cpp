// `qv fastfile`: the zone of an unsigned Call of Duty 4 / World at War PC
// FastFile inflated (with a cap), its RawFiles found by their serialised
// layout, listed or dumped below one folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_modder/archives/archives.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::fastfile {

// Inflates a FastFile into one in-memory zone and scans it for embedded files, which are then
// printed as a table or written to disk. Both commands take the same path: decompress_fastfile
// checks the header and inflates, then extract_rawfiles returns names with offsets into the zone.
// The zone must therefore outlive the records, as dump_fastfile cuts the contents out of it only
// when writing. Bad input ends the run through die or an exception, so the commands return no
// status.
const char* const DOC =
    "Call of Duty FastFile (.ff) inspector and script/rawfile extractor.\n"
    "\n"
    "    qv fastfile list zone/english/patch.ff\n"
    "    qv fastfile dump zone/english/patch.ff -o extracted/\n"
    "    qv fastfile dump zone/english/nazi_zombie_factory.ff -o extracted/\n"
    "\n"
    "Decompresses retail Call of Duty: World at War (T4) and Call of Duty 4 (IW 3.0)\n"
    "FastFiles and extracts all embedded RawFiles (GSC scripts, CSC client scripts,\n"
    "menu files, CSV string/sound tables, arena files, and configs). In these titles,\n"
    "GSC/CSC gameplay scripts are stored as 100% human-readable plain text source.\n"
    "\n"
    "Read-only: it reads unsigned PC zones (IWffu100) and never writes, repacks or signs\n"
    "one. Signed zones (IWff0100) are refused. RawFiles are found by scanning the zone\n"
    "for their serialized layout, not by a full zone parser, so treat a missing file as\n"
    "\"not found by the scan\". The dump is the game's own code from your install: keep it\n"
    "outside any repo and never publish it.\n";

namespace {

// Follows symbolic links, so a link to a regular file passes; a folder or a failed stat gives
// false.
bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '\\' || c == '_';
}
// Narrower than name_char: no dot, slash or hyphen may follow the last dot of a name.
bool ext_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string num(std::uint64_t v) { return vove::commas(std::to_string(v)); }

}  // namespace

std::string inflate_zone(const std::string& compressed, const std::string& name, std::uint64_t cap) {
  try {
    return vove::zip::zlib_decompress(compressed, cap);
  } catch (const vove::PyErr& e) {
    const std::string msg = e.what();
    // The cap is recognised by the wording of the runtime's message. If that wording changes, the
    // error falls through to the general message below, without the limit in bytes.
    if (msg.rfind("Decompressed data would exceed", 0) == 0)
      die("failed to decompress " + name + ": zone larger than " + std::to_string(cap) + " bytes");
    die("failed to decompress " + name + ": " + msg);
  }
}

Zone decompress_fastfile(const std::string& path) {
  if (!is_regular(path)) die("FastFile not found: " + path);
  const std::string name = name_of_path(path);
  // The header is judged before the whole file is read. A file past the
  // whole-file cap is refused by slurp, naming its size: a zone that inflates
  // within MAX_ZONE is stored in far fewer bytes (deflate spends at most 15
  // bits on a byte).
  const std::string head = head_bytes(path, 12);
  // With any other magic the 12 bytes already read are enough for the checks below, which then end
  // the run.
  const std::string& data = head.size() >= 12 && head.compare(0, 8, "IWffu100") == 0 ? slurp(path) : head;
  const std::string magic = data.substr(0, 8);
  if (data.size() >= 8 && magic == "IWff0100")
    die(name + " is a signed fastfile (IWff0100). qv fastfile reads unsigned PC zones (IWffu100) only and never "
               "touches signatures.");
  // A file shorter than 8 bytes ends here too; bytes_lit keeps unprintable bytes of the magic
  // readable.
  if (data.size() < 8 || magic != "IWffu100")
    die("unrecognized FastFile header magic: " + bytes_lit(magic) + " in " + name);
  // Reached with a good magic but only 8 to 11 bytes, too few for the version field.
  if (data.size() < 12) throw vove::PyErr("struct.error", "unpack requires a buffer of 4 bytes");
  Zone z;
  // Little-endian, so the highest byte is taken first: 83 01 00 00 gives 0x183 = 387.
  for (int k = 3; k >= 0; --k) z.version = z.version << 8 | static_cast<unsigned char>(data[8 + k]);
  // An unexpected version only warns; the zone is still inflated and scanned.
  if (z.version != 5 && z.version != 387) {
    vove::eprint("WARNING: FastFile version " + std::to_string(z.version) + " detected in " + name + ".");
    vove::eprint("  This extractor targets World at War PC (v387) and Call of Duty 4 PC (v5).");
    vove::eprint("  Other titles lay out zones and RawFiles differently (MW2 zlib-compresses them,");
    vove::eprint("  Black Ops II compiles GSC to bytecode), so the scan may miss or misread files.");
  }
  z.data = inflate_zone(data.substr(12), name, MAX_ZONE);
  return z;
}

// Looks for four FF bytes, a 32-bit length, four more FF bytes, a name ending in NUL, then the
// content. Records come back in the order their names first appear, with one entry per name.
std::vector<RawFile> extract_rawfiles(const std::string& zone) {
  const auto* d = reinterpret_cast<const unsigned char*>(zone.data());
  const std::size_t n = zone.size();
  std::vector<RawFile> out;
  std::unordered_map<std::string, std::size_t> seen;
  // Has no bounds check of its own: the loop condition keeps i + 11, the last byte it touches,
  // inside the zone.
  auto ff = [&](std::size_t at) { return d[at] == 0xFF && d[at + 1] == 0xFF && d[at + 2] == 0xFF && d[at + 3] == 0xFF; };
  std::size_t i = 0;
  while (i + 12 < n) {
    if (!ff(i) || !ff(i + 8)) {
      // Moves by a single byte, since a record may start at any offset.
      ++i;
      continue;
    }
    std::size_t j = i + 12;
    while (j < n && name_char(d[j])) ++j;
    const std::size_t len = j - (i + 12);
    // The name must be closed by a NUL inside the zone; running into another byte or the end
    // rejects the candidate.
    bool ok = j < n && d[j] == 0;
    std::size_t dot = std::string::npos;
    if (ok) {
      for (std::size_t k = i + 12; k < j; ++k)
        if (d[k] == '.') dot = k;
      // The last dot may be neither the first nor the last character: a.gsc passes, .gsc and a. do
      // not.
      ok = len > 0 && dot != std::string::npos && dot > i + 12 && dot + 1 < j;
      // With maps/a.b/c the last dot is followed by b/c, and the slash rejects it.
      for (std::size_t k = dot + 1; ok && k < j; ++k) ok = ext_char(d[k]);
    }
    if (!ok) {
      ++i;
      continue;
    }
    // Little-endian: 2C 01 00 00 is 300. Widening before the shifts keeps a high top byte from
    // turning the length negative.
    const std::uint64_t length = std::uint64_t(d[i + 4]) | std::uint64_t(d[i + 5]) << 8 |
                                 std::uint64_t(d[i + 6]) << 16 | std::uint64_t(d[i + 7]) << 24;
    const std::size_t c = j + 1;
    // Since j < n, c is at most n and the subtraction cannot wrap. Empty records and those running
    // past the zone's end are left out.
    if (length != 0 && length <= n - c) {
      // Slashes are unified before the lookup, so that maps\a.gsc and maps/a.gsc count as one
      // name.
      std::string name = vove::replace_all(zone.substr(i + 12, len), "\\", "/");
      // The stored value is the index the new record is about to get in out. A repeated name keeps
      // its first position but takes the offset and length of the later record.
      auto [it, fresh] = seen.emplace(name, out.size());
      if (fresh)
        out.push_back({std::move(name), c, static_cast<std::size_t>(length)});
      else
        out[it->second].offset = c, out[it->second].length = static_cast<std::size_t>(length);
    }
    // Resumes right after the name rather than after the content, which is how records nested in a
    // content are found.
    i = j + 1;
  }
  return out;
}

// Follows Python's way of showing bytes: double quotes are used only when the data holds a single
// quote and no double one. The bytes 49 57 00 become b'IW\x00'.
std::string bytes_lit(const std::string& bytes) {
  const bool dq = bytes.find('\'') != std::string::npos && bytes.find('"') == std::string::npos;
  const char q = dq ? '"' : '\'';
  std::string out = "b";
  out += q;
  for (unsigned char c : bytes) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else if (c == '\'' && q == '\'') out += "\\'";
    else if (c >= 0x20 && c <= 0x7E) out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  out += q;
  return out;
}

// Works on the text alone and never looks at the disk, so symbolic links are not resolved. For
// example, a/./b//../c becomes a/c.
std::string normpath_posix(const std::string& path) {
  if (path.empty()) return ".";
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  // Exactly two leading slashes are kept, as POSIX gives them a meaning of their own; three or
  // more shrink to one.
  const std::string slashes = lead == 2 ? "//" : lead >= 1 ? "/" : "";
  std::vector<std::string> stack;
  for (const std::string& part : vove::split(path.substr(lead), "/", -1)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      stack.push_back(part);
    } else if ((slashes.empty() && stack.empty()) || (!stack.empty() && stack.back() == "..")) {
      // A relative path with nothing left to drop keeps its "..", so ../../x stays as it is.
      stack.push_back(part);
    } else if (!stack.empty()) {
      // For an absolute path with an empty stack neither branch runs, so /../a becomes /a.
      stack.pop_back();
    }
  }
  std::string out = slashes;
  for (std::size_t k = 0; k < stack.size(); ++k) out += (k ? "/" : "") + stack[k];
  // A path that cancels itself out, such as a/.., ends up as the current folder.
  return out.empty() ? "." : out;
}

// The qualifier matters: without it the call would find this very function and recurse without
// end.
std::string stem_of(const std::string& path) { return modder::stem_of(path); }

void list_fastfile(const std::string& path) {
  const Zone z = decompress_fastfile(path);
  std::vector<RawFile> files = extract_rawfiles(z.data);
  const std::string name = name_of_path(path);
  vove::out(vove::control_escape_text("FastFile: " + name + " (version " + std::to_string(z.version) + ", decompressed " +
            num(z.data.size()) + " bytes)\n"));
  if (files.empty()) {
    vove::out("  no RawFiles (.gsc, .csc, .menu, .csv, .cfg) found in this FastFile.\n");
    return;
  }
  vove::out(vove::control_escape_text("  found " + std::to_string(files.size()) + " RawFiles:\n"));
  // Names are unique after the scan, so the order does not depend on how the sort treats equals.
  std::sort(files.begin(), files.end(), [](const RawFile& a, const RawFile& b) { return a.name < b.name; });
  std::uint64_t total = 0;
  for (const RawFile& f : files) {
    vove::out(vove::control_escape_text("    " + vove::rjust(num(f.length), 8) + " B  " + f.name + "\n"));
    // Nested contents count once for each record, so the total can exceed the size of the zone.
    total += f.length;
  }
  vove::out(vove::control_escape_text("  total raw content: " + num(total) + " bytes across " + std::to_string(files.size()) + " files.\n"));
}

void dump_fastfile(const std::string& path, const std::string& out) {
  const Zone z = decompress_fastfile(path);
  const std::vector<RawFile> files = extract_rawfiles(z.data);
  const std::string name = name_of_path(path);
  const std::string folder = out.empty() ? stem_of(path) + "_extracted" : path_str(out);
  // Records found inside other records' contents are listed too; a zone built
  // of nested records would make the dump quadratic in its size.
  std::uint64_t sum = 0;
  for (const RawFile& f : files) sum += f.length;
  if (sum > 4 * std::uint64_t(z.data.size()))
    die(name + ": records overlap too much to dump (" + std::to_string(sum) + " bytes of content in a " +
        std::to_string(z.data.size()) + "-byte zone)");
  // Comes after the overlap check, so a refused zone leaves no new folder behind.
  vove::makedirs(folder);
  vove::out(vove::control_escape_text("Extracting " + std::to_string(files.size()) + " files from " + name + " (version " +
            std::to_string(z.version) + ") -> " + folder + "...\n"));
  std::uint64_t written = 0;
  std::uint64_t bytes = 0;
  for (const RawFile& f : files) {
    // Normalising comes first, so that inner ".." parts are resolved before the prefix is judged:
    // a/../../x.gsc turns into ../x.gsc and is skipped, while /../x.gsc ends up as x.gsc below the
    // folder.
    std::string rel = normpath_posix(f.name);
    std::size_t k = 0;
    while (k < rel.size() && (rel[k] == '/' || rel[k] == '\\')) ++k;
    rel = rel.substr(k);
    // Skipped records are not counted, so the closing line may name fewer files than the opening
    // one.
    if (rel.rfind("..", 0) == 0) continue;
    // The range needs no check here, because extract_rawfiles kept only contents that lie inside
    // the zone.
    spit(vove::path_join(folder, rel), z.data.substr(f.offset, f.length));
    ++written;
    bytes += f.length;
  }
  vove::out(vove::control_escape_text("Successfully extracted " + std::to_string(written) + " files (" + num(bytes) + " bytes) into " +
            folder + "/\n"));
}

// The subcommand names must match the strings main_ compares.
void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "fastfile", DOC, "inspect and extract Call of Duty FastFiles (.ff)");
  vove::Parser& l = g.sub("list");
  l.help = "list GSCs, CSCs, menus, and raw assets inside a .ff file";
  l.pos("file").help = "path to .ff FastFile";
  vove::Parser& d = g.sub("dump");
  d.help = "extract all embedded scripts and rawfiles from a .ff file to disk";
  d.pos("file").help = "path to .ff FastFile";
  d.opt({"-o", "--out"}).help = "destination directory (defaults to <name>_extracted/)";
}

// An empty out makes dump_fastfile derive the folder from the file's name.
int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "list")
    list_fastfile(vove::S(args, "file"));
  else if (cmd == "dump")
    dump_fastfile(vove::S(args, "file"), vove::S(args, "out"));
  return 0;
}

}  // namespace vevazizov::modder::fastfile
