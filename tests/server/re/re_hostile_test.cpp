// Crafted files against the real server: each answers within its bounds and
// the server stays up. The files come from make_hostile.py at test time.
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "re_fixtures.h"

namespace {

using json_calls::obj;
using namespace re_fixtures;

struct Hostile {
  const char* file;
  const char* format;       // expected "format" of inspect
  const char* limitation;   // a limitation that must be listed, or ""
};

class ReHostile : public ::testing::TestWithParam<Hostile> {};

// A guard against hangs, not a speed target: under the sanitizers every step
// runs several times slower, more so with the whole suite running at once.
constexpr double kStepSeconds =
#if defined(ZOLVA_ASAN) || defined(ZOLVA_TSAN)
    60.0;
#else
    20.0;
#endif

TEST_P(ReHostile, AnswersWithinBounds) {
  const Hostile& h = GetParam();
  zt::TempDir dir;
  python("make_hostile.py", {dir.path, h.file});
  zt::ServerOptions opt;
  // Outside disassemblers get a short leash here; their own limit is 60 s.
  opt.env = {{"ZOLVA_RE_TOOL_SECONDS", "4"}};
  zt::Server s(opt);
  const std::string path = dir.file(h.file);
  for (const char* op : {"inspect", "symbols", "strings", "hex", "find", "disasm", "zip"}) {
    Json body = obj({{"path", path}, {"text", std::string(4000, 'a') + "b"}, {"interesting", true}});
    auto start = std::chrono::steady_clock::now();
    auto a = call(s, op, body);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(a.status == 200 || a.status == 422) << op << " " << a.status << " " << a.text.substr(0, 300);
    EXPECT_LT(secs, kStepSeconds) << op;
    if (std::string(op) == "inspect") {
      EXPECT_EQ(get_string(a.body, "format"), h.format);
      if (*h.limitation) {
        bool found = false;
        for (const auto& l : json_strings(a.body.get("limitations"))) found |= l.find(h.limitation) != std::string::npos;
        EXPECT_TRUE(found) << a.text.substr(0, 2000);
      }
    }
  }
  // Still up and answering.
  EXPECT_EQ(s.get("/api/re/providers").status, 200);
  if (zt::kMemoryBoundsHold) {
    EXPECT_LT(zt::peak_rss_mib(s.pid), 1500) << "peak memory of the server in MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReHostile,
    ::testing::Values(Hostile{"many_symtabs.elf", "ELF", ""},
                      Hostile{"overlapping_sections.elf", "ELF", ""},
                      Hostile{"truncated.elf", "ELF", "Program header table runs past the end of the file."},
                      Hostile{"wrapping.elf", "ELF", ""},
                      Hostile{"dex_bomb.zip", "ZIP", "DEX entries hold more than 512 MiB"},
                      Hostile{"zip_lies.zip", "ZIP", ""},
                      Hostile{"bad_directory.zip", "ZIP", "ZIP: central directory is damaged at 0xfffffff0."},
                      Hostile{"deep.safetensors", "safetensors", ""},
                      Hostile{"deep.map", "text", ""},
                      Hostile{"wide.safetensors", "safetensors", "Header is larger than 16 MiB; it was not read."},
                      Hostile{"fat_slices.bin", "", "Parsing stopped: Not a Mach-O image at 0xfffffff0"},
                      Hostile{"needles.bin", "text", ""},
                      Hostile{"needed_bomb.elf", "ELF", "More than 10000 DT_NEEDED entries; the rest are not listed."},
                      Hostile{"axml_bomb.apk", "ZIP", ""},
                      Hostile{"macho_sections.macho", "Mach-O", "sections; the rest were not read."},
                      Hostile{"macho_symtabs.macho", "Mach-O", ""}),
    [](const auto& info) {
      std::string n = info.param.file;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
