// Inputs of 20 GiB (sparse files: a real header, then a hole) given to the
// qv commands that read a whole file: each refuses with qv's own error
// naming the size, before reading any of it, and writes nothing; a VPK
// listing, which needs only the directory tree at the file's start, reads
// just that and lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::exact;

constexpr std::uint64_t kBig = std::uint64_t(20) << 30;

std::string u32(std::uint32_t v) {
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(v >> (8 * k));
  return b;
}

// The file made with `head` as its first bytes and kBig bytes long.
void sparse(const std::string& path, const std::string& head) {
  zt::write_file(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kBig)), 0) << path;
}

std::string too_large(const std::string& path) {
  return "qv: " + path + " is too large to read: " + std::to_string(kBig) + " bytes (at most 4294967296)\n";
}

TEST(QvBigInputs, RefusedNamingTheirSizeOrReadByRange) {
  zt::TempDir t;
  // A VPK v2 directory file whose tree holds one member, "readme", kept in
  // its five preload bytes.
  std::string tree = std::string(" \0 \0readme\0", 11) + u32(0x1234) + std::string("\5\0\xff\x7f", 4) + u32(0) +
                     u32(0) + "\xff\xff" + "hello" + std::string("\0\0\0", 3);
  sparse(t.file("big_dir.vpk"), u32(0x55AA1234) + u32(2) + u32(static_cast<std::uint32_t>(tree.size())) +
                                    std::string(16, '\0') + tree);
  sparse(t.file("big.ff"), "IWffu100" + u32(387));
  sparse(t.file("big.upk"), u32(0x9E2A83C1));
  sparse(t.file("big.b3d"), "BB3D");
  sparse(t.file("big.vtf"), std::string("VTF\0", 4));
  sparse(t.file("big.iwi"), "IWi\x06");
  sparse(t.file("big.glb"), "glTF" + u32(2));
  const std::vector<zt::CliCase> cases = {
      {.name = "vpk list reads the tree only",
       .args = {"qv", "vpk", "list", "big_dir.vpk"},
       .out = exact("readme\t5\n1 files\n")},
      {.name = "vpk extract of a preloaded member",
       .args = {"qv", "vpk", "extract", "big_dir.vpk", "readme", "--out", "x"},
       .out = exact("extracted 1 files, 5 bytes -> x\n"),
       .files_after = {{"x/readme", exact("hello")}}},
      {.name = "fastfile list",
       .args = {"qv", "fastfile", "list", "big.ff"},
       .err = exact(too_large("big.ff")),
       .exit_code = 1},
      {.name = "fastfile dump",
       .args = {"qv", "fastfile", "dump", "big.ff", "-o", "ff"},
       .err = exact(too_large("big.ff")),
       .exit_code = 1,
       .files_after = {{"ff", absent()}}},
      {.name = "upk clear-flags",
       .args = {"qv", "upk", "clear-flags", "big.upk", "0x79"},
       .err = exact(too_large("big.upk")),
       .exit_code = 1},
      {.name = "b3d dump",
       .args = {"qv", "b3d", "dump", "big.b3d", "out.json"},
       .err = exact(too_large("big.b3d")),
       .exit_code = 1,
       .files_after = {{"out.json", absent()}}},
      {.name = "vtf info",
       .args = {"qv", "vtf", "info", "big.vtf"},
       .err = exact(too_large("big.vtf")),
       .exit_code = 1},
      {.name = "iwi to png",
       .args = {"qv", "iwi", "iwi2png", "big.iwi", "out.png"},
       .err = exact(too_large("big.iwi")),
       .exit_code = 1,
       .files_after = {{"out.png", absent()}}},
      {.name = "glTF model",
       .args = {"qv", "render3d", "big.glb", "frames"},
       .err = exact(too_large("big.glb")),
       .exit_code = 1},
  };
  zt::run_cli_cases(cases, t.path);
}

}  // namespace
