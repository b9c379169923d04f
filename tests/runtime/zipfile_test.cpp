// ZIP reading: archives written by Python's zipfile read back byte for byte,
// and hand-built archives (damaged, ZIP64 values near 2^64, counts larger than
// the file) give the listed errors without crashing or allocating wildly.
#include "runtime/zipfile.h"

#include <gtest/gtest.h>

#include <optional>

#include "outcome.h"
#include "runtime/zlib.h"
#include "support/harness.h"

namespace {

using vove::PyErr;
namespace zip = vove::zip;

// Gives the low n bytes of v, least significant first, which is the byte order ZIP uses. Higher
// bits are dropped silently: le(0x12345, 2) yields 45 23. n must stay at 8 or below, since a shift
// by 64 is undefined.
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// A zlib stream is a 2-byte header, the deflate data and a 4-byte Adler-32. ZIP members hold the
// bare deflate data, so 2 bytes go from the front and 4 from the back, 6 in all.
std::string deflate_raw(const std::string& plain) {
  std::string z = zip::zlib_compress(plain);
  return z.substr(2, z.size() - 6);
}

// One member of a hand-built archive; the overrides make it lie.
struct Entry {
  std::string name;
  std::string data;
  int method = 8;
  std::uint16_t flags = 0;
  // Unlike the three overrides below, this value goes into the local header as well as the
  // directory. Unset means the true CRC of data.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint64_t> csize, usize, offset;  // central-directory values
  bool zip64 = false;  // 0xFFFFFFFF fields with the values in extra field 1
  std::string extra;   // appended to the central extra field
};

// Overrides for what follows the members. An unset optional means build() writes the true value,
// so a test sets just the field that should lie.
struct Layout {
  std::string comment;
  std::optional<std::uint64_t> count, cd;  // end-record values
  // ZIP64 end records: when set, the end record says 0xFFFF / 0xFFFFFFFF.
  bool zip64_end = false;
  // z64_count replaces the second of the two counts in the ZIP64 end record; the first keeps the
  // ordinary count. z64_locator is the position at which the locator claims that record starts.
  std::optional<std::uint64_t> z64_count, z64_cd, z64_locator;
  std::string trailing;  // after the end record and its comment
};

Entry mk(const std::string& name, const std::string& data, int method = 8, std::uint16_t flags = 0) {
  Entry e;
  e.name = name;
  e.data = data;
  e.method = method;
  e.flags = flags;
  return e;
}

// Writes local headers with their data, then the central directory, the optional ZIP64 end record
// and locator, the end record, its comment and the trailing bytes. The directory is collected in
// cd during the same loop, because each of its records needs the offset at which the local header
// landed.
std::string build(const std::vector<Entry>& entries, const Layout& lay = {}) {
  std::string out, cd;
  for (const Entry& e : entries) {
    // Method 8 is compressed; for other methods the data is written as it is, so an entry with an
    // unknown method still has a well-formed body.
    std::string body = e.method == 8 ? deflate_raw(e.data) : e.data;
    std::uint32_t crc = e.crc.value_or(zip::crc32(e.data));
    // Must be taken before the local header is appended: out.size() is at this point the header's
    // own start.
    std::uint64_t offset = e.offset.value_or(out.size());
    std::uint64_t csize = e.csize.value_or(body.size()), usize = e.usize.value_or(e.data.size());
    // The fixed part is 30 bytes, with the method at byte 8. Both sizes here are the true ones
    // even when csize or usize is overridden, so a lie about size sits in the directory alone.
    out += "PK\x03\x04" + le(20, 2) + le(e.flags, 2) + le(e.method, 2) + le(0, 4) + le(crc, 4) +
           le(body.size(), 4) + le(e.data.size(), 4) + le(e.name.size(), 2) + le(0, 2) + e.name + body;
    std::string extra;
    // Field id 1 with 24 bytes: uncompressed size, compressed size, offset, in the order the
    // format fixes. Any overrides are already in these values, which is how 64-bit lies get into
    // the archive.
    if (e.zip64) extra = le(1, 2) + le(24, 2) + le(usize, 8) + le(csize, 8) + le(offset, 8);
    extra += e.extra;
    std::uint64_t big = 0xFFFFFFFF;
    // The fixed part is 46 bytes. Tests patch it by position: method at 10, name length at 28,
    // extra length at 30, local header offset at 42. Moving a field here means changing those
    // numbers too.
    cd += "PK\x01\x02" + le(20, 2) + le(20, 2) + le(e.flags, 2) + le(e.method, 2) + le(0, 4) + le(crc, 4) +
          le(e.zip64 ? big : csize, 4) + le(e.zip64 ? big : usize, 4) + le(e.name.size(), 2) + le(extra.size(), 2) +
          le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(e.zip64 ? big : offset, 4) + e.name + extra;
  }
  std::uint64_t cd_at = out.size();
  out += cd;
  std::uint64_t count = lay.count.value_or(entries.size()), cd_off = lay.cd.value_or(cd_at);
  if (lay.zip64_end) {
    std::uint64_t rec = out.size();
    // The 44 is the size of the record after its first 12 bytes (signature and this length):
    // 2+2+4+4 plus four 8-byte values. The whole record is 56 bytes.
    out += "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(count, 8) +
           le(lay.z64_count.value_or(count), 8) + le(cd.size(), 8) + le(lay.z64_cd.value_or(cd_off), 8);
    out += "PK\x06\x07" + le(0, 4) + le(lay.z64_locator.value_or(rec), 8) + le(1, 4);
    // The real values are in the ZIP64 record by now, so the end record below gets the markers
    // that send a reader there. Doing this earlier would put the markers into the ZIP64 record.
    count = 0xFFFF;
    cd_off = 0xFFFFFFFF;
  }
  out += "PK\x05\x06" + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) + le(cd.size(), 4) + le(cd_off, 4) +
         le(lay.comment.size(), 2) + lay.comment + lay.trailing;
  return out;
}

using zt_outcome::attempt;
using zt_outcome::Outcome;

// Ends each name with a bar, so an empty archive gives "" and a duplicate or empty name stays
// visible in the result.
std::string names(const std::string& z) {
  std::string s;
  for (const auto& n : zip::namelist(z)) s += n + "|";
  return s;
}

TEST(Zip, DirectoryAndNames) {
  Entry plain = mk("a.txt", "alpha");
  // Without flag 0x800 a name is code page 437, where byte 0x81 is u with diaeresis, hence C3 BC
  // in UTF-8 below. The literal is split because "\x81be" would be read as one longer hex escape.
  Entry cp = mk("\x81" "ber.txt", "x", 0);
  // Flag 0x800 declares the name to be UTF-8 already, so the same byte is expected back
  // unconverted, although it is not valid UTF-8 by itself.
  Entry utf = mk("\x81" "ber.txt", "y", 0, 0x800);
  EXPECT_EQ(names(build({})), "");
  // 22 bytes is a bare end record with no comment, the smallest archive there is.
  EXPECT_EQ(build({}).size(), 22u);
  EXPECT_EQ(names(build({plain, cp, utf})), "a.txt|\xC3\xBC" "ber.txt|\x81" "ber.txt|");
  // The longest comment still finds the end record; one byte more does not.
  Layout longest;
  // 65535 is the largest value the 2-byte comment length can hold, so the end record starts 65557
  // bytes before the end of the file.
  longest.comment = std::string(65535, 'c');
  EXPECT_EQ(names(build({plain}, longest)), "a.txt|");
  longest.trailing = "t";
  EXPECT_EQ(attempt([&] { return names(build({plain}, longest)); }).msg, "File is not a zip file");
  // Names are kept whole: NUL bytes and backslashes included.
  Entry odd = mk(std::string("dir\\x\0y", 7), "z", 0);
  // The length 7 has to be given on both sides; without it the string would end at the NUL and the
  // test would compare "dir\x" with itself.
  EXPECT_EQ(zip::namelist(build({odd}))[0], std::string("dir\\x\0y", 7));

  // Members carry the directory's fields.
  Entry big = mk("b", std::string(1000, 'b'));
  auto ms = zip::members(build({plain, big}));
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1].filename, "b");
  EXPECT_EQ(ms[1].compress_type, 8);
  EXPECT_EQ(ms[1].file_size, 1000u);
  EXPECT_EQ(ms[1].CRC, zip::crc32(big.data));
  EXPECT_LT(ms[1].compress_size, 100u);
  // The second local header follows the first member directly: 30 fixed bytes, 5 for "a.txt", then
  // its compressed data.
  EXPECT_EQ(ms[1].header_offset, 30u + 5 + ms[0].compress_size);
}

TEST(Zip, ReadMembers) {
  Entry first = mk("dup", "first"), second = mk("dup", "second", 0);
  Entry empty_stored = mk("e0", "", 0), empty_deflated = mk("e8", "", 8);
  Entry z64 = mk("big", std::string(70000, 'q'));
  z64.zip64 = true;
  std::string z = build({first, second, empty_stored, empty_deflated, z64});
  EXPECT_EQ(names(z), "dup|dup|e0|e8|big|");
  // Two members share this name, and the earlier one in the directory is the one expected.
  EXPECT_EQ(zip::read(z, "dup"), "first");
  EXPECT_EQ(zip::read(z, "e0"), "");
  EXPECT_EQ(zip::read(z, "e8"), "");
  EXPECT_EQ(zip::read(z, "big"), z64.data);
  auto ms = zip::members(z);
  EXPECT_EQ(ms[4].file_size, 70000u);
  // The four-member archive has the same bytes up to its directory, so the place of its first
  // directory record is where the fifth local header starts in z.
  EXPECT_EQ(ms[4].header_offset, build({first, second, empty_stored, empty_deflated}).find("PK\x01\x02"));
  // Data before the archive is not compensated: offsets are absolute.
  EXPECT_EQ(attempt([&] { return zip::read("junk" + z, "dup"); }).msg, "Bad magic number for central directory");
  // Caps for archives from outside.
  EXPECT_EQ(zip::read(z, "big", 70000), z64.data);
  EXPECT_EQ(attempt([&] { return zip::read(z, "big", 69999); }).msg,
            "Decompressed data would exceed the limit of 69999 bytes.");
  EXPECT_EQ(attempt([&] { return zip::read(z, "e0", 0); }).out, "");
  // The cap holds for stored members as well: "second" is 6 bytes against a limit of 5.
  EXPECT_EQ(attempt([&] { return zip::read(build({second}), "dup", 5); }).msg,
            "Decompressed data would exceed the limit of 5 bytes.");
}

TEST(Zip, Errors) {
  Entry a = mk("a.txt", "alpha alpha alpha");
  Entry stored = mk("s", "stored data", 0);

  // A member whose data lies after the end record (inside its comment), so
  // that cutting the archive cuts that member's data.
  auto tail_member = [](int method, std::size_t cut) {
    // Builds directory, end record, then the local header and data as the archive comment. In
    // archives from build() the data is followed by the directory, so one missing byte would
    // damage the directory instead.
    Entry e = mk("t", "tail member data", method);
    std::string body = method == 8 ? deflate_raw(e.data) : e.data;
    std::string local = "PK\x03\x04" + le(20, 2) + le(0, 2) + le(method, 2) + le(0, 4) + le(zip::crc32(e.data), 4) +
                        le(body.size(), 4) + le(e.data.size(), 4) + le(1, 2) + le(0, 2) + "t" + body;
    std::string cdir = "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(method, 2) + le(0, 4) +
                       le(zip::crc32(e.data), 4) + le(body.size(), 4) + le(e.data.size(), 4) + le(1, 2) + le(0, 2) +
                       le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + "t";
    std::uint64_t local_at = cdir.size() + 22;
    // The offset was written as 0 because it depends on the directory's length. Here that is 46 +
    // 1 = 47, so the local header starts at 47 + 22 = 69.
    cdir.replace(42, 4, le(local_at, 4));
    // The comment length is that of the uncut local part. With cut = 1 the file is therefore one
    // byte shorter than declared, and the end record must still be found for the data error to be
    // reached.
    std::string end = "PK\x05\x06" + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(cdir.size(), 4) + le(0, 4) +
                      le(local.size(), 2);
    std::string whole = cdir + end + local;
    return whole.substr(0, whole.size() - cut);
  };

  Entry bad_crc = a;
  bad_crc.crc = 1234;
  Entry m12 = mk("m", "data", 0);
  Entry enc = mk("secret", "data", 0, 1);
  std::string m12z = build({m12});
  m12z[8] = 12;  // local method is not looked at; the directory's is
  std::string dir12 = m12z;
  std::size_t cdat = dir12.find("PK\x01\x02");
  dir12[cdat + 10] = 12;
  Entry enc_cut = enc;
  // Far more data than the archive has. The case expects the encryption error, so that check has
  // to come before the one on the data's extent.
  enc_cut.csize = 1000000;
  Entry deflate_short = a;
  // The bytes are all in the file but the directory claims three fewer, so the inflater runs out
  // of input: a zlib.error, not "Truncated file data".
  deflate_short.csize = deflate_raw(a.data).size() - 3;

  Layout more;
  // After the single real record the next read lands on the end record, whose signature is not
  // that of a directory record.
  more.count = 5;
  Layout off;
  off.cd = 7;
  std::string truncated_cd = build({a});
  // Changes the low byte of the name length from 5 to 127. The record would need 46 + 127 = 173
  // bytes, but only 51 + 22 = 73 remain in the archive.
  truncated_cd[truncated_cd.find("PK\x01\x02") + 28] = '\x7f';  // name length 127
  std::string bad_local = build({a});
  bad_local[2] = 9;
  Entry far = mk("far", "x", 0);
  far.offset = 100000;

  // A last directory entry whose ZIP64 field reads run past the archive.
  Entry past = mk("p", "x", 0);
  past.zip64 = true;
  std::string past_end = build({past});
  {
    // Drop the 24 bytes of values, keep id 1 with size 0 at the very end of the directory.
    std::size_t at = past_end.find("PK\x01\x02");
    // Start of the extra field: 46 fixed bytes plus the 1-byte name "p".
    std::size_t x = at + 46 + 1;
    // The size and offset fields still say 0xFFFFFFFF, which calls for three 8-byte values. Only
    // the 22-byte end record follows the emptied field, so the third value, bytes 16 to 24, runs 2
    // bytes past the end.
    past_end.replace(x, 28, le(1, 2) + le(0, 2));
    past_end.replace(at + 30, 2, le(4, 2));
    // Searched for after the replacement above, which moved the end record 24 bytes forward. The
    // directory size at byte 12 is then corrected to 51.
    std::size_t end = past_end.find("PK\x05\x06");
    past_end.replace(end + 12, 4, le(46 + 1 + 4, 4));
  }

  // An empty name means list the directory instead of reading a member; empty type and msg mean
  // success. KeyError texts carry outer quotes because Python's str() of a KeyError shows the repr
  // of its argument.
  struct Case {
    const char* what;
    std::string zip, name, type, msg;
  };
  const std::string bz = "zipfile.BadZipFile";
  const Case cases[] = {
      {"21 bytes", std::string(21, '\0'), "", bz, "File is not a zip file"},
      {"no end record", std::string(5000, 'x'), "", bz, "File is not a zip file"},
      {"count larger than the entries", build({a}, more), "", bz, "Bad magic number for central directory"},
      {"directory offset wrong", build({a}, off), "", bz, "Bad magic number for central directory"},
      {"truncated directory", truncated_cd, "", bz, "Truncated central directory"},
      {"ZIP64 field past the end", past_end, "", bz, "Truncated file header"},
      {"no such member", build({a}), "b.txt", "KeyError", "\"There is no item named 'b.txt' in the archive\""},
      {"quote in a missing name", build({a}), "it's", "KeyError", "\"There is no item named \"it's\" in the archive\""},
      {"local magic", bad_local, "a.txt", bz, "Bad magic number for file header"},
      {"local header past the end", build({far}), "far", bz, "Bad magic number for file header"},
      {"encrypted", build({enc}), "secret", "RuntimeError",
       "File 'secret' is encrypted, password required for extraction"},
      {"encrypted, data cut", build({enc_cut}), "secret", "RuntimeError",
       "File 'secret' is encrypted, password required for extraction"},
      {"stored data one byte short", tail_member(0, 1), "t", bz, "Truncated file data"},
      {"stored data whole", tail_member(0, 0), "t", "", ""},
      {"deflated data cut", build({deflate_short}), "a.txt", "zlib.error",
       "Error -3 while decompressing data: incomplete or truncated stream"},
      {"method 12", dir12, "m", "NotImplementedError", "That compression method is not supported"},
      {"bad CRC", build({bad_crc}), "a.txt", bz, "Bad CRC-32 for file 'a.txt'"},
  };
  for (const auto& c : cases) {
    Outcome o = attempt([&] { return c.name.empty() ? names(c.zip) : zip::read(c.zip, c.name); });
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.msg, c.msg) << c.what;
  }
  EXPECT_EQ(zip::read(tail_member(8, 0), "t"), "tail member data");
  EXPECT_EQ(zip::read(m12z, "m"), "data");
  EXPECT_EQ(zip::read(build({a, stored}), "s"), "stored data");
}

}  // namespace

namespace {

TEST(Zip, Zip64ValuesNearTheTop) {
  const std::uint64_t top = UINT64_MAX;
  auto z64 = [](Entry e) {
    e.zip64 = true;
    return e;
  };
  Entry w = z64(mk("w", "wide", 0));
  std::string plain = build({w});
  EXPECT_EQ(zip::read(plain, "w"), "wide");
  EXPECT_EQ(zip::members(plain)[0].compress_size, 4u);

  Entry off_top = w, off_wrap = w, size_top = w, size_wrap = w;
  // This is 2^64 - 16, so adding the 30-byte header wraps to 14, a position inside the archive. A
  // bounds check made on the sum would let it through.
  off_top.offset = top - 15;
  off_wrap.offset = top - 29;  // offset + 30 wraps to 0
  // Data starts at 31, and 31 + (2^64 - 1) wraps to 30, again a small number that looks in range.
  size_top.csize = top;
  size_wrap.csize = top - 30;  // start (31) + size wraps to 0

  Layout real;
  real.zip64_end = true;
  Layout many = real, loc_top = real, cd_top = real, cd_wrap = real;
  // One record is present. The count has to be met by reading records until one is missing, not by
  // reserving room for 2^62 of them.
  many.z64_count = std::uint64_t(1) << 62;
  // 2^64 - 11 plus the 56-byte record wraps to 45. The end record offers no other way in, as it
  // holds just the 0xFFFFFFFF marker for the directory's position.
  loc_top.z64_locator = top - 10;
  cd_top.z64_cd = top;
  cd_wrap.z64_cd = top - 45;  // cd + 46 wraps

  Entry a = mk("a", "aaaa");
  // Shows that the ZIP64 layout is readable when nothing lies, so the failures below come from the
  // one value each case changes.
  EXPECT_EQ(names(build({a, w}, real)), "a|w|");
  EXPECT_EQ(zip::read(build({a, w}, real), "w"), "wide");

  struct Case {
    const char* what;
    std::string zip, name, msg;
  };
  const Case cases[] = {
      {"local header offset near 2^64", build({off_top}), "w", "Bad magic number for file header"},
      {"local header offset + 30 wraps", build({off_wrap}), "w", "Bad magic number for file header"},
      {"compressed size 2^64 - 1", build({size_top}), "w", "Truncated file data"},
      {"start + compressed size wraps", build({size_wrap}), "w", "Truncated file data"},
      {"ZIP64 count 2^62", build({a}, many), "", "Bad magic number for central directory"},
      {"ZIP64 locator near 2^64", build({a}, loc_top), "", "Bad magic number for central directory"},
      {"ZIP64 directory offset 2^64 - 1", build({a}, cd_top), "", "Bad magic number for central directory"},
      {"ZIP64 directory offset + 46 wraps", build({a}, cd_wrap), "", "Bad magic number for central directory"},
  };
  for (const auto& c : cases) {
    Outcome o = attempt([&] { return c.name.empty() ? names(c.zip) : zip::read(c.zip, c.name); });
    EXPECT_EQ(o.type, "zipfile.BadZipFile") << c.what;
    EXPECT_EQ(o.msg, c.msg) << c.what;
  }
  // A 16-bit count larger than the directory stops at the first missing record.
  Layout ffff;
  // 0xFFFF is also the marker for a ZIP64 count, but this layout writes no ZIP64 record.
  ffff.count = 0xFFFF;
  EXPECT_EQ(attempt([&] { return names(build({a}, ffff)); }).msg, "Bad magic number for central directory");
  // le() refuses reads that would wrap.
  EXPECT_EQ(attempt([&] { return std::to_string(zip::le(plain, top - 1, 4)); }).msg, "Truncated file header");
  EXPECT_EQ(zip::le(plain, 0, 4), 0x04034B50u);
  // A read of no bytes is valid at any position, even the highest, and gives 0.
  EXPECT_EQ(zip::le(plain, top, 0), 0u);
}

// "a3.7"-style file names of the Python side (built by append: GCC 12 warns
// falsely on "x" + std::to_string(...) chains).
std::string fname(const char* prefix, int k, const char* sep = "", int i = -1) {
  std::string s(prefix);
  s.append(std::to_string(k)).append(sep);
  if (i >= 0) s.append(std::to_string(i));
  return s;
}

TEST(ZipPython, PythonArchivesReadBack) {
  zt::TempDir dir;
  // The seed is fixed so that each run uses the same data. Members at even positions are written
  // with force_zip64, which gives their local headers an extra field. build() never writes one, so
  // this is where finding the data by the local header's own lengths gets tested.
  const char* script = R"PY(
import random, zipfile
rnd = random.Random(6)
text = ' '.join(rnd.choice(['zip', 'file', 'caf\u00e9', 'data', '\n']) for _ in range(400000)).encode()
noise = bytes(rnd.getrandbits(8) for _ in range(300000))
members = [('empty', b''), ('one', b'1'), ('sub/', b''), ('sub/text.txt', text), ('noise.bin', noise),
           ('donn\u00e9es/\u00e9t\u00e9.txt', 'unicode name'.encode()), ('zeros', b'\0' * 2000000)]
many = [('m%04d' % i, (b'member %d ' % i) * (i % 7)) for i in range(1500)]
archives = [(zipfile.ZIP_STORED, None, members), (zipfile.ZIP_DEFLATED, 0, members), (zipfile.ZIP_DEFLATED, 1, members),
         (zipfile.ZIP_DEFLATED, 6, members), (zipfile.ZIP_DEFLATED, 9, members), (zipfile.ZIP_DEFLATED, 6, many),
         (zipfile.ZIP_DEFLATED, 6, [])]
for k, (method, level, ms) in enumerate(archives):
    with zipfile.ZipFile('a%d.zip' % k, 'w', method, compresslevel=level) as z:
        for i, (name, data) in enumerate(ms):
            if i % 2:
                z.writestr(name, data)
            else:
                with z.open(name, 'w', force_zip64=True) as f:
                    f.write(data)
        z.comment = b'archive comment %d' % k
    with zipfile.ZipFile('a%d.zip' % k) as z:
        names = z.namelist()
        open('a%d.names' % k, 'wb').write('\n'.join(names).encode())
        for i, n in enumerate(names):
            open('a%d.%d' % (k, i), 'wb').write(z.read(n))
print(len(archives))
)PY";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  opt.timeout_ms = 120000;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  // Has to stop the test here: after a failed script the output may hold no number, and std::stoi
  // would throw.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int count = std::stoi(r.out);
  for (int k = 0; k < count; ++k) {
    std::string z = zt::read_file(dir.file(fname("a", k, ".zip")));
    std::vector<std::string> got = zip::namelist(z);
    std::string want = zt::read_file(dir.file(fname("a", k, ".names")));
    std::string joined;
    // Newlines go between names, not after the last, to match '\n'.join in the script.
    for (std::size_t i = 0; i < got.size(); ++i) joined += (i ? "\n" : "") + got[i];
    // Stops on a mismatch because the loop below relies on equal order: file "a<k>.<i>" holds the
    // contents of the name at index i.
    ASSERT_EQ(joined, want) << k;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(zip::read(z, got[i]), zt::read_file(dir.file(fname("a", k, ".", static_cast<int>(i)))))
          << k << " " << got[i];
  }
}

TEST(ZipPython, DamagedArchivesGiveZipfileTexts) {
  // The cases where the reader's texts are Python's own.
  Entry a = mk("a.txt", "alpha alpha");
  Entry bad_crc = a;
  bad_crc.crc = 99;
  // Both high bytes are code page 437 characters, as no UTF-8 flag is set; the case lists names,
  // so it compares the two decoders.
  Entry cp = mk("\x81" "ber \x9b.txt", "x", 0);
  std::string bad_local = build({a});
  bad_local[3] = 9;
  std::string dir12 = build({mk("m", "data", 0)});
  dir12[dir12.find("PK\x01\x02") + 10] = 99;
  // The first local header starts at 0, so its method is at byte 8. Both headers now name the same
  // unknown method.
  dir12[8] = 99;
  // A member that inflates to a megabyte but declares ten bytes: read no
  // further than the record says, it is a bad member, not a megabyte.
  Entry bomb = mk("bomb", std::string(1 << 20, '\0'));
  // The stored CRC is still that of the full 1048576 bytes, so the first ten bytes do not match
  // it.
  bomb.usize = 10;
  struct Case {
    std::string zip, name;
  };
  const std::vector<Case> cases = {
      {std::string(30, 'x'), ""},  {build({a}), "missing.txt"}, {bad_local, "a.txt"},
      {build({bad_crc}), "a.txt"}, {dir12, "m"},                {build({cp}), ""},
      {build({a}), "a.txt"},       {build({bomb}), "bomb"},
  };
  zt::TempDir dir;
  std::string want;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    zt::write_file(dir.file(fname("c", static_cast<int>(i))), cases[i].zip);
    // The name travels in a file so that it needs no quoting inside the script. An empty file
    // makes both sides list the names.
    zt::write_file(dir.file(fname("n", static_cast<int>(i))), cases[i].name);
    Outcome o = attempt([&] {
      if (!cases[i].name.empty()) return zip::read(cases[i].zip, cases[i].name);
      std::string s;
      for (const auto& n : zip::namelist(cases[i].zip)) s += n + "|";
      return s;
    });
    // The script prints type(e).__name__, which has no module part. A new case ending in
    // zlib.error would need the same treatment, as Python prints that one as "error".
    std::string type = o.type == "zipfile.BadZipFile" ? "BadZipFile" : o.type;
    // One line per case, in order: the output on success, otherwise "type: message". The script
    // below must print exactly this form.
    want += type.empty() ? o.out + "\n" : type + ": " + o.msg + "\n";
  }
  // The number of cases is spliced into the range, so new cases need no change in the script. It
  // writes bytes to stdout.buffer to keep the console's encoding out of the comparison.
  std::string script = "import sys, zipfile\nfor i in range(" + std::to_string(cases.size()) + R"PY():
    name = open('n%d' % i, encoding='utf-8').read()
    try:
        with zipfile.ZipFile('c%d' % i) as z:
            out = z.read(name).decode() if name else ''.join(n + '|' for n in z.namelist())
        sys.stdout.buffer.write(out.encode() + b'\n')
    except Exception as e:
        sys.stdout.buffer.write(('%s: %s\n' % (type(e).__name__, e)).encode())
)PY";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

}  // namespace
