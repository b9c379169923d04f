// The job-hunt pipeline holds people's addresses, their replies and their
// wish not to be contacted: every tool that writes it leaves it readable by
// its owner only, a new file and an older world-readable one alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace {

const char* const PIPELINE = R"({"roles": [{"id": "r1", "company": "Acme", "title": "PM", "stage": "saved", "notes": ""}],
 "contacts": [{"id": "ann", "name": "Ann", "company": "Acme", "email": "ann@acme.example", "notes": ""}], "threads": []})";

int mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

struct Writer {
  std::string name;
  std::vector<std::string> args;
  bool over_old_file;  // the run starts from a pipeline of mode 0644
};

TEST(JobHuntPrivateFiles, PipelineIsWrittenOwnerOnly) {
  const std::vector<Writer> writers = {
      {"pipeline init", {"roduvi-tracker/pipeline", "init"}, false},
      {"pipeline add-contact, first save", {"roduvi-tracker/pipeline", "add-contact", "--name", "Bo", "--company", "Acme"}, false},
      {"pipeline add-contact", {"roduvi-tracker/pipeline", "add-contact", "--name", "Bo", "--company", "Acme"}, true},
      {"followup stop", {"roduvi-followup/followup", "stop", "--contact", "ann", "--today", "2025-03-01"}, true},
      {"outreach contact add, first save", {"roduvi-connector/outreach", "contact", "add", "--name", "Cy", "--company", "Acme"}, false},
      {"outreach contact add", {"roduvi-connector/outreach", "contact", "add", "--name", "Cy", "--company", "Acme"}, true},
      {"answers draft", {"roduvi-apply/answers", "draft", "--role", "r1", "--form-url", "u", "--today", "2025-03-01"}, true},
  };
  for (const Writer& w : writers) {
    zt::TempDir dir;
    const std::string file = dir.file("roduvi/pipeline.json");
    if (w.over_old_file) {
      zt::write_file(file, PIPELINE);
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    zt::CmdOptions opt;
    opt.cwd = dir.path;
    const zt::CmdResult r = zt::run_tool(w.args, opt);
    ASSERT_EQ(r.exit_code, 0) << w.name << "\n" << r.out << r.err;
    EXPECT_EQ(mode_of(file), 0600) << w.name;
  }
}

}  // namespace
