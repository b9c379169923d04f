// A project's processes end with it: deleting or renaming a project ends its
// app, its commands (boxed or not), its terminals and the runs of its files
// before the answer, and nothing of them shows under the name afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "ide_client.h"
#include "server/ide/ide.h"

namespace {

using ide_test::Answer;
using ide_test::obj;

// The processes below `root` whose command line is exactly `words`.
std::set<pid_t> below_running(pid_t root, const std::string& words) {
  std::set<pid_t> out;
  for (const pid_t pid : zt::all_pids()) {
    if (zt::read_file("/proc/" + std::to_string(pid) + "/cmdline") != words) continue;
    pid_t up = zt::parent_of(pid);
    for (int hops = 0; up > 1 && up != root && hops < 64; ++hops) up = zt::parent_of(up);
    if (up == root && zt::process_alive(pid)) out.insert(pid);
  }
  return out;
}

std::string sleep_words(int seconds) { return std::string("sleep\0", 6) + std::to_string(seconds) + '\0'; }

struct Started {
  std::string name;
  int seconds;
  std::set<pid_t> pids;
};

// Starts one process of each kind in project "demo", each a sleep of its own
// length, and waits until every one of them runs. The threads hold the
// requests that answer only when their process ends.
std::vector<Started> start_every_kind(zt::Server& srv, bool boxed, std::vector<std::jthread>& waiting,
                                      std::vector<Answer>& answers) {
  std::vector<Started> kinds = {{"app", 7301, {}}, {"exec", 7302, {}}, {"terminal", 7304, {}}, {"run", 7305, {}}};
  if (boxed) kinds.push_back({"boxed exec", 7303, {}});
  answers.resize(3);
  Answer app = ide_test::post(srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 7301"}}));
  EXPECT_EQ(app.status, 200) << app.text;
  waiting.emplace_back([&srv, &answers] {
    answers[0] = ide_test::post(srv, "exec", obj({{"project", "demo"}, {"command", "sleep 7302"}, {"timeout", 900}}));
  });
  if (boxed)
    waiting.emplace_back([&srv, &answers] {
      answers[1] = ide_test::post(srv, "exec",
                                  obj({{"project", "demo"},
                                       {"command", "sleep 7303"},
                                       {"timeout", 900},
                                       {"sandbox", true},
                                       {"net", false}}));
    });
  Answer term = ide_test::post(srv, "term/open", obj({{"project", "demo"}}));
  EXPECT_EQ(term.status, 200) << term.text;
  Answer typed =
      ide_test::post(srv, "term/input", obj({{"id", get_string(term.body, "id")}, {"data", "sleep 7304\n"}}));
  EXPECT_EQ(typed.status, 200) << typed.text;
  waiting.emplace_back([&srv, &answers] {
    auto r = srv.post("/api/run", dump_json(obj({{"project", "demo"}, {"cmd", "sleep 7305"}, {"timeout", 300}})));
    answers[2].status = r.status;
    answers[2].text = r.body;
  });
  for (Started& k : kinds) {
    for (int i = 0; i < 1500 && k.pids.empty(); ++i) {
      k.pids = below_running(srv.pid, sleep_words(k.seconds));
      if (k.pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(k.pids.empty()) << k.name << " did not start";
  }
  return kinds;
}

// Delete and rename alike: once the answer has come, no process the project
// had is alive, the requests that waited on them have their ends, and the
// name (a new project made under the old one, or the new name) shows no app.
TEST(ProjectLife, DeletingOrRenamingAProjectEndsEveryProcessOfIt) {
  std::string why;
  const bool boxed = !sandbox_tool(&why).empty();
  for (const char* change : {"delete", "rename"}) {
    SCOPED_TRACE(change);
    zt::Server srv;
    ide_test::make_project(srv, "demo");
    // The answers outlive the threads that fill them, which are joined on
    // every way out of the test (each request gives up within its client's
    // time-out).
    std::vector<Answer> answers;
    std::vector<std::jthread> waiting;
    const std::vector<Started> kinds = start_every_kind(srv, boxed, waiting, answers);

    const bool del = std::string(change) == "delete";
    auto r = srv.post("/api/fs/project/" + std::string(change),
                      dump_json(del ? obj({{"project", "demo"}}) : obj({{"project", "demo"}, {"to", "moved"}})));
    ASSERT_EQ(r.status, 200) << r.body;
    if (!del) {
      EXPECT_EQ(r.body, "{\"ok\":true,\"stopped\":true}");
    }
    for (const Started& k : kinds)
      for (pid_t pid : k.pids) EXPECT_FALSE(zt::process_alive(pid)) << k.name << " still runs";
    for (std::jthread& t : waiting) t.join();
    EXPECT_EQ(answers[0].body.get("code")->as_number(), -1) << answers[0].text;
    if (boxed) {
      EXPECT_EQ(answers[1].body.get("code")->as_number(), -1) << answers[1].text;
    }
    EXPECT_NE(answers[2].text.find("\"exit\":-1"), std::string::npos) << answers[2].text;

    const std::string name = del ? "demo" : "moved";
    if (del) {
      auto made = srv.post("/api/fs/project/create", dump_json(obj({{"project", "demo"}})));
      ASSERT_EQ(made.status, 200) << made.body;
    }
    EXPECT_EQ(ide_test::post(srv, "proc/status", obj({{"project", name}})).text, "{\"running\":false}");
    // The name starts afresh: an app of its own runs.
    Answer again = ide_test::post(srv, "proc/start", obj({{"project", name}, {"cmd", "exec sleep 7306"}}));
    EXPECT_EQ(again.status, 200) << again.text;
    EXPECT_TRUE(again.body.get("running") && again.body.get("running")->as_bool()) << again.text;
    ide_test::post(srv, "proc/stop", obj({{"project", name}}));
  }
}

// A project whose folder was removed behind the server's back (from a
// shell) may have left processes running under its name; making a project
// of that name again ends them, so the new one starts with nothing of the
// old one's, and its own app then runs.
TEST(ProjectLife, MakingAProjectAgainEndsWhatAProjectRemovedOutsideLeftRunning) {
  zt::Server srv;
  const std::string dir = ide_test::make_project(srv, "demo");
  Answer app = ide_test::post(srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 7311"}}));
  ASSERT_EQ(app.status, 200) << app.text;
  std::set<pid_t> left;
  for (int i = 0; i < 1500 && left.empty(); ++i) {
    left = below_running(srv.pid, sleep_words(7311));
    if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(left.empty());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto made = srv.post("/api/fs/project/create", dump_json(obj({{"project", "demo"}})));
  ASSERT_EQ(made.status, 200) << made.body;
  for (pid_t pid : left) EXPECT_FALSE(zt::process_alive(pid));
  EXPECT_EQ(ide_test::post(srv, "proc/status", obj({{"project", "demo"}})).text, "{\"running\":false}");
  Answer again = ide_test::post(srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exec sleep 7312"}}));
  EXPECT_EQ(again.status, 200) << again.text;
  ide_test::post(srv, "proc/stop", obj({{"project", "demo"}}));
}

}  // namespace
