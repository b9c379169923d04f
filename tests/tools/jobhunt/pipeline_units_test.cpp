// The pipeline store's pieces as functions: the save that never touches the
// old file until its rename, notes, ids, and the order of the stale and next
// lists.
#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace {

using vove::Val;
namespace fu = vevazizov::roduvi_followup;
namespace tr = vevazizov::roduvi_tracker;

TEST(PipelineUnits, SaveReplacesWholeOrNotAtAll) {
  zt::TempDir dir;
  // A folder in the pipeline's place: the rename fails, the folder and what
  // it holds stay, and no temporary file is left behind.
  const std::string path = dir.path + "/p.json";
  zt::write_file(path + "/keep", "x");
  EXPECT_EQ(zt::failure([&] { fu::save(path, tr::empty_pipeline()); }, false), "OSError");
  EXPECT_EQ(zt::read_file(path + "/keep"), "x");
  EXPECT_EQ(zt::run({"ls", "-A", dir.path}).out, "p.json\n");
  // A bare name, non-ASCII kept, one final newline.
  Val p = tr::empty_pipeline();
  p.d->set("_me", Val("Zoë"));
  fu::save(dir.path + "/a/b.json", p);
  EXPECT_EQ(zt::read_file(dir.path + "/a/b.json"),
            "{\n  \"roles\": [],\n  \"contacts\": [],\n  \"threads\": [],\n  \"_me\": \"Zoë\"\n}\n");
}

TEST(PipelineUnits, NotesIdsAndFind) {
  Val r = vove::loads(R"({"notes": "  first\n\n  \n"})");
  tr::add_note(r, 20148, "second  ");
  EXPECT_EQ(vove::S(r, "notes"), "first\n2025-03-01: second");
  Val bad = vove::loads(R"({"notes": 5})");
  EXPECT_EQ(zt::failure([&] { tr::add_note(bad, 0, "x"); }, false), "AttributeError");
  const Val roles = vove::loads(R"([{"id": 5}, {"id": "5"}])");
  EXPECT_EQ(vove::dumps(tr::find(roles, "5", "role")), R"({"id": "5"})");
  EXPECT_EQ(zt::failure([&] { tr::find(roles, "6", "role"); }, false), "error: no role with id '6'");
  EXPECT_EQ(tr::plural(1, "role"), "1 role");
  EXPECT_EQ(tr::plural(-1, "role"), "-1 roles");
}

TEST(PipelineUnits, StaleAndNextOrder) {
  Val p = vove::loads(R"({"roles": [
      {"id": "r9", "company": "A", "title": "T", "stage": "saved", "applied": "2025-03-01"},
      {"id": "r10", "company": "B", "title": "T", "stage": "applied", "applied": "2025-03-01",
       "next_date": "2025-03-20", "next_step": "call"},
      {"id": "r11", "company": "C", "title": "T", "stage": "screen"},
      {"id": "r12", "company": "D", "title": "T", "stage": "rejected", "next_date": "2025-03-20"}],
    "contacts": [{"id": 1, "name": "One"}, {"id": true, "name": "True"}],
    "threads": [{"contact_id": 1.0, "channel": "email", "next_followup": "2025-03-20"},
                {"contact_id": "x", "status": "closed", "next_followup": "2025-03-20"}]})");
  std::vector<std::string> stale;
  for (const tr::Stale& s : tr::stale_roles(p, 20162, 14)) stale.push_back(vove::S(s.role, "id"));
  EXPECT_EQ(stale, (std::vector<std::string>{"r11", "r9"}));  // never touched first; r10 has a step ahead
  std::vector<std::string> next;
  for (const tr::Item& it : tr::upcoming(p, 20162, 7)) next.push_back(it.kind + " " + it.what);
  // One pair for 1 and True: the later name wins; the closed thread stays out.
  EXPECT_EQ(next, (std::vector<std::string>{"role B, T: call", "thread follow up with True (email)"}));
}

}  // namespace
