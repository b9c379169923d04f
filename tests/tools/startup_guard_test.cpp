// Every tool run starts the whole zolva-server executable, so anything a unit
// runs before `main` (a table built by a static initialiser, a registration
// constructor) or at exit (its destructor) is paid by every run of every tool,
// and a family that adds tables slows all the others down. Start-up is held to
// a budget (ten times faster than python3 starting); this guard keeps the tool
// and runtime units from growing initialisers again: constant tables are
// `constexpr` arrays or are built on first use, and tools register with
// VEVAZIZOV_REG, a constant record.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/elf_file.h"
#include "support/harness.h"

namespace {

// Sizes of the sections whose entries run before `main` (.init_array, and
// .ctors of older toolchains) in a 64-bit ELF file; empty when there is none.
struct InitSections {
  bool ok = false;
  unsigned long long init_bytes = 0;
  std::vector<std::string> names;
};

InitSections init_sections(const std::string& path) {
  InitSections r;
  const std::optional<zt::ElfFile> file = zt::read_elf(path);
  if (!file) return r;
  for (const zt::ElfSection& s : file->sections) {
    const bool init = s.type == SHT_INIT_ARRAY || s.name.rfind(".init_array", 0) == 0 || s.name.rfind(".ctors", 0) == 0;
    if (init && s.size > 0) {
      r.init_bytes += s.size;
      r.names.push_back(s.name);
    }
  }
  r.ok = true;
  return r;
}

// A sanitizer build gives every instrumented unit a constructor of its own,
// so the sections say nothing about our code there.
#if defined(ZOLVA_ASAN) || defined(ZOLVA_TSAN)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "sanitizer builds add an initialiser to every unit"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

TEST(StartupGuard, NoToolOrRuntimeUnitRunsCodeBeforeMainOrAtExit) {
  SKIP_UNDER_SANITIZER();
  const std::vector<std::string> objects = lines_of(ZOLVA_STARTUP_OBJECTS);
  // The list holds every object of the tool families and of the runtime; a
  // short one means the list itself went wrong and the guard would see nothing.
  ASSERT_GT(objects.size(), 50u) << ZOLVA_STARTUP_OBJECTS;
  std::ostringstream bad;
  for (const std::string& obj : objects) {
    const InitSections s = init_sections(obj);
    ASSERT_TRUE(s.ok) << obj << " is not a readable ELF object";
    if (s.init_bytes) bad << "  " << obj << "\n";
  }
  EXPECT_EQ(bad.str(), "")
      << "these units build something before main (a global object with a constructor or destructor: "
         "make its table constexpr, or build it on first use in a function-local static):\n"
      << bad.str();
}

// The executable as a whole: what the server's own units (locks, tables of its
// routes and providers) and the linked-in C++ library still run before main;
// nothing of it comes from a tool. A new entry here is paid by every tool run:
// build it on first use instead of raising the allowance. One entry is there
// on purpose: the sandbox's box entry, which must run before every other
// initialiser and, outside a box, only compares one argument.
constexpr unsigned long long kInitAllowance = 38 + 1;

TEST(StartupGuard, TheExecutableRunsFewInitialisers) {
  SKIP_UNDER_SANITIZER();
  const InitSections s = init_sections(zt::server_bin());
  ASSERT_TRUE(s.ok);
  const unsigned long long entries = s.init_bytes / sizeof(void*);
  EXPECT_LE(entries, kInitAllowance) << "zolva-server runs " << entries << " initialisers before main";
}

}  // namespace
