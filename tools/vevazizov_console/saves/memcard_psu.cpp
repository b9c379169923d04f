// Save summaries (titles from icon.sys, serials from folder names) and .psu
// single-save files.
#include "runtime/cp932.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicodedata.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

std::string cp932_decode(const std::string& bytes) { return vove::cp932::decode(bytes); }

// Reads the title out of icon.sys data, or returns None if the data is too short, lacks the PS2D
// mark or has a blank title. 260 is the end of the title field, 192 + 68.
Val icon_title(const std::string& data) {
  if (data.size() < 260 || data.compare(0, 4, "PS2D") != 0) return Val();
  // The byte offset at which the title's second line starts.
  const std::uint32_t brk = console_common::le16(data, 6);
  std::string title = data.substr(192, 68);
  const std::size_t nul = title.find('\0');
  if (nul != std::string::npos) title.resize(nul);
  // The offset comes from the file and may lie past the text. With an offset of 16 and a 10-byte
  // title, the split is at 10 and the second line is empty; unclamped, substr would throw.
  const std::size_t split = std::min<std::size_t>(brk, title.size());
  std::vector<std::string> kept;
  // The split is made on raw bytes, before decoding, because the offset counts cp932 bytes and not
  // characters.
  for (const std::string& line : {title.substr(0, split), title.substr(split)}) {
    // NFKC turns the full-width letters common in these titles into plain ones, and the
    // ideographic space into a normal one that strip can remove.
    const std::string clean = vove::strip(vove::uni::normalize("NFKC", cp932_decode(line)));
    if (!clean.empty()) kept.push_back(clean);
  }
  if (kept.empty()) return Val();
  return Val(vove::join(kept, " / "));
}

// Takes the product serial from the start of a save folder name: "BASLUS-12345X" gives
// "SLUS-12345" and region USA. The separator and the dot are optional, and anything after the five
// digits is ignored.
Serial serial_of(const std::string& name) {
  Serial s;
  const vove::re::Match m =
      vove::re::compile("^B([AEI])(S[CL][A-Z]{2})[-_]?(\\d{3})\\.?(\\d{2})").match_at(vove::to_u32(name), 0);
  if (!m.matched) return s;
  s.found = true;
  s.serial = m.group(2) + "-" + m.group(3) + m.group(4);
  const std::string r = m.group(1);
  s.region = r == "A" ? "USA" : r == "E" ? "Europe" : r == "I" ? "Japan/Asia" : "?";
  return s;
}

// Pads to a width in code points by not counting UTF-8 continuation bytes, so a two-byte letter
// takes one column. Longer text is returned whole, not cut.
std::string ljust(const std::string& text, std::size_t width) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n < width ? text + std::string(width - n, ' ') : text;
}

// Builds the record that cmd_ls prints. Subfolders are counted and listed but not entered, so
// files and bytes cover only the files directly in the save.
Val save_summary(Source& source, const Entry& entry) {
  Val title;
  long long files = 0, bytes = 0, subfolders = 0;
  Val list = Val::list();
  for (const Entry& c : entry.children) {
    if (c.mode & 0x20) {
      ++subfolders;
    } else {
      bytes += (long long)c.size;
      ++files;
      if (vove::lower(c.name) == "icon.sys") {
        // An icon.sys that fails with an InputError only loses its title, so one damaged save does
        // not stop the listing.
        try {
          title = icon_title(source.read_file(c));
        } catch (const console_common::InputError&) {
          title = Val();
        }
      }
    }
    list.l->push_back(dict_of({{"name", Val(c.name)},
                               {"bytes", Val((long long)c.size)},
                               {"mode", Val(cfmt("0x%04x", (unsigned)c.mode))}}));
  }
  const Serial s = serial_of(entry.name);
  const bool dir = entry.mode & 0x20;
  // A loose file has no children to add up, so its own size is reported instead of the sum.
  return dict_of({{"name", Val(entry.name)},
                  {"dir", Val(dir)},
                  {"files", Val(files)},
                  {"bytes", Val(dir ? bytes : (long long)entry.size)},
                  {"modified", Val(tod_text(entry.modified))},
                  {"title", title},
                  {"serial", s.found ? Val(s.serial) : Val()},
                  {"region", s.found ? Val(s.region) : Val()},
                  {"subfolders", Val(subfolders)},
                  {"file_list", list}});
}

// Packs a time into the card's 8 bytes: a zero, second, minute, hour, day, month, then the year
// with its low byte first. 2004 is 0x07D4 and is stored as D4 07.
std::string tod_pack(const Tod& t) {
  // The unsigned cast turns a negative value into a huge one, so a single comparison catches both
  // ends of the range.
  for (std::int64_t v : {t.second, t.minute, t.hour, t.day, t.month})
    if (std::uint64_t(v) > 255) throw vove::PyErr("struct.error", "ubyte format requires 0 <= number <= 255");
  if (std::uint64_t(t.year) > 65535) throw vove::PyErr("struct.error", "'H' format requires 0 <= number <= 65535");
  const char b[8] = {0, char(t.second), char(t.minute), char(t.hour), char(t.day), char(t.month), char(t.year),
                     char(t.year >> 8)};
  return std::string(b, 8);
}

// Makes one 512-byte header, with unused bytes left zero. Both times must be exactly 8 bytes, as
// tod_pack returns them, or replace would shift the fields that follow.
std::string pack_dirent(unsigned mode, unsigned long long length, const std::string& created,
                        const std::string& modified, const std::string& name) {
  // The length field has four bytes, so a larger value would lose its top part without this check.
  if (length > 0xFFFFFFFFULL) throw vove::PyErr("struct.error", "'L' format requires 0 <= number <= 4294967295");
  std::string h(512, '\0');
  h[0] = char(mode);
  h[1] = char(mode >> 8);
  for (int i = 0; i < 4; ++i) h[4 + std::size_t(i)] = char(length >> (8 * i));
  h.replace(8, 8, created);
  h.replace(24, 8, modified);
  // The replaced range and the inserted text have the same length, which keeps the header at 512
  // bytes.
  h.replace(64, std::min<std::size_t>(32, name.size()), name.substr(0, 32));
  return h;
}

// Lays out three folder headers, then a header and padded data for each file; psu_parse reads the
// same layout. Subfolders are refused before any file is read.
std::string psu_build(Source& source, const Entry& folder) {
  for (const Entry& c : folder.children)
    if (c.mode & 0x20)
      fail(vove::control_escape(folder.name) + " has a subfolder; the .psu format holds one folder of files");
  const std::string c = tod_pack(folder.created), m = tod_pack(folder.modified);
  // The length of the first header is an entry count including "." and "..", so 3 files give 5.
  std::string out = pack_dirent(0x8427, 2 + folder.children.size(), c, m, folder.raw_name);
  out += pack_dirent(0x8427, 0, c, c, ".");
  out += pack_dirent(0x8427, 0, c, c, "..");
  for (const Entry& f : folder.children) {
    if (f.raw_name.size() >= 32) fail("file name " + brepr(f.raw_name) + " is longer than 31 bytes");
    // The header takes its length from the bytes actually read, not from the entry's size, so
    // header and data agree.
    const std::string data = source.read_file(f);
    // A mode without the file bit 0x10 is replaced by a plain file mode, since psu_parse rejects a
    // file header that lacks it.
    const unsigned mode = (f.mode & 0x10) ? unsigned(f.mode) : 0x8497u;
    out += pack_dirent(mode, data.size(), tod_pack(f.created), tod_pack(f.modified), f.raw_name);
    out += data;
    // Pads to a multiple of 1024: 1500 bytes get 548 more. The outer remainder makes the padding
    // 0, not 1024, when the data already fits exactly.
    out.append((1024 - data.size() % 1024) % 1024, '\0');
  }
  return out;
}

// Checks the layout as it goes and appends each file to files, returning the folder's header. On
// failure, files may already hold the earlier ones. The label only names the input in messages.
Dirent psu_parse(const std::string& data, const std::string& label, std::vector<PsuFile>& files) {
  // 1536 bytes hold the three 512-byte folder headers that must come first.
  if (data.size() < 1536) fail(label + " is too short to be a .psu");
  const Dirent head = unpack_dirent(data, 0), dot = unpack_dirent(data, 512), dotdot = unpack_dirent(data, 1024);
  if (!(head.mode & 0x20) || !(dot.mode & 0x20) || !(dotdot.mode & 0x20) || head.length < 2)
    fail(label + " is not a .psu save (the first three headers must be folders)");
  const long long n = (long long)head.length - 2;
  // Allows at most 4096 files plus the two dot entries, and stops an absurd count before the loop
  // starts.
  if (head.length > 4098) fail(label + cfmt(" claims %lld files", n));
  std::size_t pos = 1536;
  for (long long u = 1; u <= n; ++u) {
    if (data.size() < pos + 512) fail(label + cfmt(" is truncated: header %lld of %lld is missing", u, n));
    const Dirent h = unpack_dirent(data, pos);
    if (!(h.mode & 0x10) || (h.mode & 0x20)) fail(label + " holds a subfolder (" + brepr(h.name) + "); not supported");
    const std::size_t start = pos + 512;
    // substr would quietly return a short piece, so the length is checked first. The subtraction
    // in the message cannot wrap, because the header was found to be complete above.
    if (data.size() < start + h.length)
      fail(label + " is truncated inside " + brepr(h.name) +
           cfmt(" (%zu bytes expected, %zu present)", std::size_t(h.length), data.size() - start));
    PsuFile f;
    static_cast<Dirent&>(f) = h;
    f.data = data.substr(start, h.length);
    files.push_back(std::move(f));
    // Steps over the padding to the next header. The position is not checked after the last file,
    // so missing padding at the very end is accepted.
    pos = start + h.length + (1024 - h.length % 1024) % 1024;
  }
  return head;
}

}  // namespace vevazizov::console_memcard
