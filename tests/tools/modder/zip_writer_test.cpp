// SHA-1 of files and the ZIP writer, with python3's zipfile and hashlib as
// the independent reader of what is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "runtime/digest.h"
#include "runtime/errors.h"
#include "support/harness.h"
#include "tools/vevazizov_modder/modder.h"

namespace m = vevazizov::modder;

namespace {

// What python3's zipfile reads: one line per member (name, method, sizes,
// CRC, date_time, the UTF-8 flag, and the SHA-1 of the bytes it decodes).
std::string py_listing(const std::string& zip) {
  // testzip() returns None only when the CRC of each member matches, so a bad member trips the
  // assert and makes the exit code non-zero. Flag bit 0x800 marks a name stored as UTF-8.
  const char* script = R"(
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    d = z.read(i)
    print(i.filename, i.compress_type, i.file_size, i.compress_size, '%08x' % i.CRC, i.date_time,
          bool(i.flag_bits & 0x800), hashlib.sha1(d).hexdigest())
)";
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. A
  // failed run is recorded and its output still goes back to the caller.
  zt::CmdResult r = zt::run({"python3", "-c", script, zip});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// ZIP dates carry no zone, so the expected date_time holds only under a fixed TZ. The setting is
// process-wide and stays after the object is gone; tzset() makes the C library take it up.
struct TzUtc {
  TzUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(QvZip, MembersAsPythonReadsThem) {
  TzUtc tz;
  zt::TempDir t;
  const std::string zip = t.file("a.zip");
  std::string noise;
  unsigned x = 12345;
  // The unsigned state wraps modulo 2^32, so the bytes are the same in each run. The shift by 16
  // skips the generator's weak low bits, leaving data that deflate cannot shrink.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  m::ZipWriter w(zip);
  w.add("empty", "", 1700000000);
  w.add("noise.bin", noise, 1700000000);
  w.add("text.txt", std::string(10000, 'a'), 1700000000);
  // ZIP dates begin in 1980, so this 1975 time is expected back as 1980-01-01 00:00:00.
  w.add("old", "x", 157766400);  // 1975
  w.add("d\xC3\xA9j\xC3\xA0/vu.txt", "hi", 1700000000);
  w.close();
  std::string got = py_listing(zip);
  // Method 0 is stored and 8 is deflated. The empty member is stored with CRC 0, and its digest is
  // the SHA-1 of no bytes.
  EXPECT_NE(got.find("empty 0 0 0 00000000 (2023, 11, 14, 22, 13, 20) True "
                     "da39a3ee5e6b4b0d3255bfef95601890afd80709\n"),
            std::string::npos)
      << got;
  // Equal sizes under method 0: noise is stored raw, while the run of 'a' below must come out
  // deflated.
  EXPECT_NE(got.find("noise.bin 0 5000 5000 "), std::string::npos) << got;
  EXPECT_NE(got.find("text.txt 8 10000 "), std::string::npos) << got;
  EXPECT_NE(got.find("old 0 1 1 8cdc1683 (1980, 1, 1, 0, 0, 0) True"), std::string::npos) << got;
  EXPECT_NE(got.find("d\xC3\xA9j\xC3\xA0/vu.txt 0 2 2 "), std::string::npos) << got;
}

TEST(QvZip, EmptyArchiveIsTheEndRecord) {
  zt::TempDir t;
  m::ZipWriter w(t.file("e.zip"));
  w.close();
  const std::string b = zt::read_file(t.file("e.zip"));
  // 22 bytes: the four of the signature, then counts, sizes, offset and comment length, all zero.
  EXPECT_EQ(b, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(QvZip, ManyMembersTakeZip64EndRecords) {
  zt::TempDir t;
  const std::string zip = t.file("many.zip");
  {
    m::ZipWriter w(zip);
    // 65535 is 0xFFFF, which the 16-bit count field of the plain end record reserves to mean "see
    // Zip64", so this is the smallest count that needs the larger records.
    for (int i = 0; i < 65535; ++i) w.add(std::to_string(i), "", 1700000000);
    w.close();
  }
  zt::CmdResult r = zt::run(
      {"python3", "-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(len(z.namelist()), z.namelist()[-1])",
       zip});
  EXPECT_EQ(r.out, "65535 65534\n") << r.err;
  const std::string b = zt::read_file(zip);
  // The signatures of the Zip64 end record and, on the next line, of its locator.
  EXPECT_NE(b.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(b.find(std::string("PK\x06\x07", 4)), std::string::npos);
}

// Large files go in a piece at a time; python reads them back whole and the
// digest returned is that of the bytes stored.
TEST(QvZip, StreamedFiles) {
  zt::TempDir t;
  std::string text;
  for (int i = 0; text.size() < (12u << 20); ++i) text += "line " + std::to_string(i % 977) + " of the save\n";
  std::string noise(10u << 20, '\0');
  unsigned x = 7;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  zt::write_file(t.file("text.txt"), text);
  zt::write_file(t.file("noise.bin"), noise);
  const std::string zip = t.file("s.zip");
  m::ZipWriter w(zip);
  auto a = w.add_file("text.txt", t.file("text.txt"), 1700000000);
  auto b = w.add_file("noise.bin", t.file("noise.bin"), 1700000000);
  w.close();
  EXPECT_EQ(a.first, vove::sha1_hex(text));
  EXPECT_EQ(a.second, text.size());
  EXPECT_EQ(b.first, vove::sha1_hex(noise));
  const std::string got = py_listing(zip);
  EXPECT_NE(got.find("text.txt 8 " + std::to_string(text.size())), std::string::npos) << got;
  EXPECT_NE(got.find(vove::sha1_hex(text)), std::string::npos) << got;
  EXPECT_NE(got.find("noise.bin 0 " + std::to_string(noise.size()) + " " + std::to_string(noise.size())),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(vove::sha1_hex(noise)), std::string::npos) << got;
}

TEST(QvSha1, Files) {
  zt::TempDir t;
  zt::write_file(t.file("empty"), "");
  // One byte over 1 MiB, with a different last byte: dropping or misreading the tail changes the
  // digest.
  std::string mib(1048577, 'q');
  mib[1048576] = 'z';
  zt::write_file(t.file("mib"), mib);
  EXPECT_EQ(m::sha1_file(t.file("empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(m::sha1_file(t.file("mib")), vove::sha1_hex(mib));
  zt::CmdResult r = zt::run({"python3", "-c", "import hashlib,sys; print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())",
                             t.file("mib")});
  EXPECT_EQ(r.out, m::sha1_file(t.file("mib")) + "\n");
  // Neither a missing file nor one that cannot be read has a digest.
  EXPECT_THROW(m::sha1_file(t.file("missing")), vove::OSError);
  // The path is a directory, which exists but has no bytes to read.
  EXPECT_THROW(m::sha1_file(t.path), vove::OSError);
}

TEST(QvSha1, PiecesMatchWhole) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  // SHA-1 works in 64-byte blocks, and its padding needs nine bytes, so 55 is the longest tail
  // that fits one block and 56 spills over. The cuts sit on both sides of these edges, plus an
  // empty first piece and a one-byte last piece.
  for (std::size_t cut : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
    vove::Sha1 s;
    s.update(data.data(), cut);
    s.update(data.data() + cut, data.size() - cut);
    EXPECT_EQ(s.hex(), vove::sha1_hex(data)) << cut;
  }
}

}  // namespace
