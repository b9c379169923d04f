// Every reader on thousands of damaged copies of the generated files, in the
// test process itself: fields overwritten with extreme values, bytes flipped,
// files cut short. Each analysis must end, and the overview must be written.
#include <random>

#include "re_fixtures.h"
#include "server/re/re.h"

namespace {

using namespace re_fixtures;

// The parameter is the name of the file to damage. It chooses how the original is made and also
// seeds the random edits.
class ReMutation : public ::testing::TestWithParam<const char*> {};

TEST_P(ReMutation, DamagedCopiesAreAnalysed) {
  zt::TempDir dir;
  if (std::string(GetParam()) == "prog.elf")
    gcc(dir, "prog.elf", kProgram, {"-O1"});
  else
    python("make_formats.py", {dir.path, GetParam()});
  const std::string original = zt::read_file(dir.file(GetParam()));
  ASSERT_FALSE(original.empty());
  // The seed comes from the file name alone, so with the same standard library a rerun makes the
  // same edits, and the round number in a failure message is enough to find the damaged copy
  // again.
  std::mt19937_64 rng(std::hash<std::string>{}(GetParam()));
  static const uint32_t extremes[] = {0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1000};
  for (int round = 0; round < 3000; ++round) {
    auto blob = std::make_shared<re::Blob>();
    blob->path = dir.file(GetParam());
    blob->data = original;
    std::string& d = blob->data;
    int edits = 1 + static_cast<int>(rng() % 6);
    // A cut at offset 0 leaves nothing, and the modulo by d.size() would then divide by zero, so
    // the remaining edits are dropped.
    for (int e = 0; e < edits && !d.empty(); ++e) {
      size_t at = rng() % d.size();
      switch (rng() % 4) {
        case 0:
          d[at] = static_cast<char>(rng());
          break;
        case 1: {
          // The value is laid down low byte first, so 0x1000 becomes 00 10 00 00; near the end of
          // the data only the bytes that fit are written.
          uint32_t v = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
          for (int k = 0; k < 4 && at + k < d.size(); ++k) d[at + k] = static_cast<char>(v >> (8 * k));
          break;
        }
        case 2:
          for (int k = 0; k < 8 && at + k < d.size(); ++k) d[at + k] = static_cast<char>(0xFF);
          break;
        default:
          // One edit in four comes here and one in four of those cuts, so about one edit in
          // sixteen shortens the file.
          if (rng() % 4 == 0) d.resize(at);
          break;
      }
    }
    // The size is a field of its own and has to follow the edits, because a cut changes the
    // length.
    blob->size = d.size();
    re::Report r = re::analyse(*blob, round % 3 == 0 ? "x86-64" : "");
    Json o = re::overview_json(*blob, r);
    ASSERT_TRUE(o.get("format")) << "round " << round;
    re::scan_strings(d, 4, "", 1000, [](uint64_t, std::string_view, const char*) {});
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReMutation,
                         ::testing::Values("demo.dll", "hello.macho", "universal.macho", "Main.class", "mod.wasm",
                                           "model.gguf", "model.safetensors", "data.sqlite", "app.apk", "app.jar",
                                           "classes.dex", "app.asar", "game.pck", "go.elf", "rust.elf", "prog.elf"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so demo.dll becomes demo_dll.
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
