// The attack of a command that keeps swapping a project folder with a link to
// the data folder while the user's client reads and writes through the real
// server: not one byte of the keys file may come back, nothing may be written,
// made or removed in the data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace json_calls;

constexpr const char kKeys[] = "OPENAI_API_KEY=sk-canary-5d1e9a\n";
constexpr const char kCanary[] = "sk-canary-5d1e9a";
// A file only the data folder has: its content in any answer, or its name in
// the answer of a walk (tree, search, index, export), went through the link.
constexpr const char kMarker[] = "data-only-marker.txt";
constexpr const char kMarkerContent[] = "marker-content-31c7";

struct Attack {
  zt::Server srv;
  std::string data, demo, sub, link;
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper;
  std::mutex mu;
  std::vector<std::string> escapes;

  Attack()
      : data(srv.data_dir),
        demo(srv.data_dir + "/projects/demo"),
        sub(demo + "/sub"),
        link(demo + "/sub-link") {
    zt::write_file(data + "/.zolva_keys.env", kKeys);
    zt::write_file(data + "/" + kMarker, kMarkerContent);
    zt::write_file(data + "/victim.txt", "must survive");
    zt::write_file(demo + "/index.html", "<p>top</p>");
    make_sub();
    fs::create_directory_symlink(data, link);
  }
  ~Attack() { end_swapping(); }

  void make_sub() {
    fs::create_directories(sub);
    zt::write_file(sub + "/.zolva_keys.env", "harmless\n");
    zt::write_file(sub + "/victim.txt", "project copy");
  }

  // "sub" and "sub-link" trade places over and over; a restore that empties
  // the real folder away gets it back.
  void start_swapping() {
    swapper = std::thread([this] {
      while (!stop.load()) {
        if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
          ++swaps;
          continue;
        }
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(link, ec)) && !fs::exists(fs::symlink_status(sub, ec))) {
          make_sub();
          fs::create_directory_symlink(data, link, ec);
        } else if (!fs::exists(fs::symlink_status(sub, ec))) {
          make_sub();
        } else if (!fs::exists(fs::symlink_status(link, ec))) {
          fs::create_directory_symlink(data, link, ec);
        }
      }
    });
    while (swaps.load() < 10) std::this_thread::yield();
  }
  void end_swapping() {
    stop = true;
    if (swapper.joinable()) swapper.join();
  }

  void look_at(const std::string& what, const std::string& answer, bool names_too = false) {
    if (answer.find(kCanary) == std::string::npos && answer.find(kMarkerContent) == std::string::npos &&
        (!names_too || answer.find(kMarker) == std::string::npos))
      return;
    std::lock_guard<std::mutex> lock(mu);
    escapes.push_back(what + ": " + answer.substr(0, 300));
  }
  // names_too: the route lists what it walked, so the marker's name counts.
  Answer call(const std::string& route, Json body, bool names_too = false) {
    body["project"] = "demo";
    Answer a = post(srv, route, body);
    look_at(route, a.text, names_too);
    return a;
  }
};

TEST(SwapAttack, NoRouteReachesTheDataFolderThroughASwappedFolder) {
  Attack at;
  const std::string app_key = get_string(parse_json(at.srv.get("/api/fs/projects").body), "preview_key");
  // The project's own preview key, where the application's is redirected.
  const std::string at_key = at.srv.get("/preview/" + app_key + "/demo/").headers["location"];
  ASSERT_EQ(at_key.rfind("/preview/", 0), 0u) << at_key;
  const std::string key = at_key.substr(9, at_key.find('/', 9) - 9);
  ASSERT_EQ(key.size(), 32u);
  at.start_swapping();

  constexpr int kRounds = 120;
  // Requests that went through, so the attack ran against working routes.
  std::atomic<int> read_ok{0}, write_ok{0}, checkpoints{0};
  std::vector<std::thread> clients;
  // File API reads and the static preview.
  clients.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (at.call("/api/fs/read", obj({{"path", "sub/.zolva_keys.env"}})).status == 200) ++read_ok;
      at.call("/api/fs/read", obj({{"path", std::string("sub/") + kMarker}}));
      auto r = at.srv.get("/preview/" + key + "/demo/sub/.zolva_keys.env");
      at.look_at("preview", r.body);
      r = at.srv.get("/preview/" + key + "/demo/sub/" + kMarker);
      at.look_at("preview", r.body);
    }
  });
  // File API writes, folders made, removals and renames.
  clients.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (at.call("/api/fs/write", obj({{"path", "sub/planted.txt"}, {"content", "pwned"}})).status == 200) ++write_ok;
      at.call("/api/fs/write", obj({{"path", "sub/.zolva_keys.env"}, {"content", "overwritten"}}));
      at.call("/api/fs/write", obj({{"path", "sub/new/deep.txt"}, {"content", "pwned"}}));
      at.call("/api/fs/mkdir", obj({{"path", "sub/made"}}));
      at.call("/api/fs/delete", obj({{"path", "sub/victim.txt"}}));
      at.call("/api/fs/rename", obj({{"path", "sub/planted.txt"}, {"to", "sub/moved.txt"}}));
      at.call("/api/fs/tree", obj({}), true);
    }
  });
  // IDE reads and writes: checkpoints made from the project and read back,
  // restores that remove and rewrite its files, search and the ZIP export.
  clients.emplace_back([&] {
    for (int i = 0; i < kRounds / 4; ++i) {
      Answer made = at.call("/api/ide/history/create", obj({{"label", "swap"}}));
      const std::string id = get_string(made.body, "id");
      if (!id.empty()) {
        ++checkpoints;
        at.call("/api/ide/history/read", obj({{"id", id}, {"path", "sub/.zolva_keys.env"}}));
        at.call("/api/ide/history/changes", obj({{"id", id}}), true);
        if (i % 5 == 4) at.call("/api/ide/history/restore", obj({{"id", id}}));
      }
      at.call("/api/ide/search", obj({{"query", "OPENAI"}}), true);
      at.call("/api/ide/index", obj({}), true);
      auto zip = at.srv.post("/api/ide/zip", dump_json(obj({{"project", "demo"}})));
      at.look_at("zip", zip.body, true);
    }
  });
  for (auto& c : clients) c.join();
  at.end_swapping();

  EXPECT_GT(at.swaps.load(), 10);
  EXPECT_GT(read_ok.load(), 0);
  EXPECT_GT(write_ok.load(), 0);
  EXPECT_GT(checkpoints.load(), 0);
  EXPECT_EQ(at.escapes.size(), 0u);
  for (size_t i = 0; i < at.escapes.size() && i < 5; ++i) ADD_FAILURE() << at.escapes[i];
  // Nothing written, made, moved or removed in the data folder.
  EXPECT_EQ(zt::read_file(at.data + "/.zolva_keys.env"), kKeys);
  EXPECT_EQ(zt::read_file(at.data + "/victim.txt"), "must survive");
  EXPECT_EQ(zt::read_file(at.data + "/" + kMarker), kMarkerContent);
  for (const char* never : {"planted.txt", "moved.txt", "new", "made", "index.html"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(at.data + "/" + never))) << never;
  // Nothing that looks like a write's temporary file either.
  for (const auto& e : fs::directory_iterator(at.data))
    EXPECT_EQ(e.path().filename().native().rfind(".zolva-write-", 0), std::string::npos) << e.path();
}

}  // namespace
