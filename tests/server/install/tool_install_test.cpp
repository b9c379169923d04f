// The tool installer end to end: the real server inside the test network,
// where the publishers' host names lead to the stand-in site. Tools are
// listed, installed from a release (ZIP and tar.gz), found on the command
// path, updated, refused on a wrong checksum with nothing installed, kept
// as they were when an update fails, cancelled and removed.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../json_calls.h"
#include "server/base/base.h"
#include "support/test_net.h"

namespace fs = std::filesystem;
using json_calls::obj;

namespace {

// Each host that release() gives pages to is named here: the one for the release listing, the one
// for the asset's address and the one the redirect leads to.
const std::vector<std::string> k_hosts{"api.github.com", "github.com", "objects.githubusercontent.com"};

// One test's world: the network, this process's place inside it and the server under test. Where
// the network is not supported all three pointers stay null, so a test must check net before it
// calls anything else here.
struct Rig {
  std::unique_ptr<zt::TestNet> net;
  std::unique_ptr<zt::TestNet::Inside> inside;
  std::unique_ptr<zt::Server> srv;
  zt::TempDir arch;

  Rig() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    // The archives are made afresh in a temporary folder for each Rig. A script that fails throws,
    // so the test fails instead of being skipped like one without a network.
    zt::CmdResult r = zt::run(
        {"python3", std::string(zt::source_dir()) + "/tests/server/install/make_archives.py", arch.path});
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    net = std::make_unique<zt::TestNet>(k_hosts, "{}");
    // The archives move to the network's own file folder, where pages refer to them by bare name.
    // sha() reads the same copies, so its digest is that of the bytes served.
    for (const char* f : {"jadx-1.5.0.zip", "jadx-1.5.1.zip", "jadx-hostile.zip",
                          "lua-language-server-3.9.0-linux-x64.tar.gz"})
      zt::write_file(net->file(f), zt::read_file(arch.path + "/" + f));
    // Inside comes before the server, so the server is built, and later makes its requests, while
    // the test network is in force.
    inside = std::make_unique<zt::TestNet::Inside>(*net);
    zt::ServerOptions opt;
    opt.prefix = net->prefix();
    srv = std::make_unique<zt::Server>(opt);
  }
  // The reverse of the order of construction: the server ends while Inside still holds, and Inside
  // goes before the net it was built from. net itself goes afterwards with the members. In a
  // skipped test both pointers are null and the resets do nothing.
  ~Rig() {
    srv.reset();
    inside.reset();
  }

  std::string sha(const std::string& file) { return sha256_hex(zt::read_file(net->file(file))); }

  // A latest release of repo with one asset; the asset's address redirects
  // (as GitHub's do) to the download host, which serves the file.
  Json release(const std::string& repo, const std::string& tag, const std::string& asset, const std::string& file,
               const std::string& digest, const Json& download_page) {
    // For skylot/jadx, v1.5.0 and jadx-1.5.0.zip this gives
    // /skylot/jadx/releases/download/v1.5.0/jadx-1.5.0.zip. The listing's address and the page's
    // key both use it, so the two cannot drift apart.
    const std::string dl_path = "/" + repo + "/releases/download/" + tag + "/" + asset;
    // notes.txt comes first and has no digest, so an installer that simply took the first asset
    // would not pass.
    Json rel = obj({{"tag_name", tag},
                    {"assets", Json(JsonArray{obj({{"name", "notes.txt"},
                                                   {"browser_download_url", "https://github.com/x"}}),
                                              obj({{"name", asset},
                                                   {"browser_download_url", "https://github.com" + dl_path},
                                                   {"digest", "sha256:" + digest}})})}});
    // The release travels as JSON text inside the site's JSON, hence the inner dump_json. asset is
    // the name the publisher lists and file is what gets served; they may differ, as when
    // jadx-1.5.2.zip is listed but the bytes of jadx-1.5.0.zip are sent.
    Json site = obj({{"api.github.com",
                      obj({{"/repos/" + repo + "/releases/latest",
                            obj({{"body", dump_json(rel)}, {"type", "application/json"}})}})},
                     {"github.com", obj({{dl_path, download_page}})},
                     {"objects.githubusercontent.com",
                      obj({{"/" + file, obj({{"file", file}, {"type", "application/octet-stream"}})}})}});
    return site;
  }
  static Json redirect_to(const std::string& url) {
    return obj({{"status", 302}, {"headers", obj({{"Location", url}})}});
  }

  json_calls::Answer call(const std::string& op, const Json& body) {
    return json_calls::post(*srv, "/api/dev/tools/" + op, body);
  }

  // The tool's listing entry once its job has ended.
  Json finished(const std::string& id) {
    // The steady clock keeps the limit at 60 seconds even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json t = entry(id, false);
      const std::string state = get_string(json_get(&t, "job"), "state");
      // "cancel" is a job still on its way to stopping, so it is waited for like "running".
      // Whatever other state is read counts as the end.
      if (state != "running" && state != "cancel") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on with a
    // null entry.
    ADD_FAILURE() << "the install of " << id << " did not end";
    return Json();
  }
  // Fetches the whole list on each call and picks one tool by id; a null Json means the id or the
  // list itself was absent. The tests pass detect as true when they go on to read "found", and
  // false when the job or the catalogue data is enough.
  Json entry(const std::string& id, bool detect) {
    const auto a = call("list", obj({{"detect", detect}}));
    const Json* tools = a.body.get("tools");
    if (tools && tools->is_array())
      for (const Json& t : tools->as_array())
        if (get_string(t, "id") == id) return t;
    return Json();
  }
  std::string tools_dir() const { return srv->data_dir + "/tools"; }
  // What the tools folder holds besides installed.json and the links.
  std::set<std::string> leftovers() const {
    std::set<std::string> out;
    // Takes in each top-level name, installed.json and .bin too, so the expected sets must list
    // them. It does not go into subfolders, and the iterator throws if the tools folder itself
    // does not exist.
    for (const auto& e : fs::directory_iterator(tools_dir())) out.insert(e.path().filename().string());
    return out;
  }
};

std::string manifest_version(const Rig& rig, const std::string& id) {
  const Json m = try_parse_json(zt::read_file(rig.tools_dir() + "/installed.json")).value_or(Json());
  return get_string(json_get(&m, id), "version", "<none>");
}

}  // namespace

TEST(ToolInstall, ListInstallFindUpdateRemove) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";

  // The listing: the whole catalogue, with what this system can install.
  auto list = rig.call("list", obj({}));
  // Fatal, because the lines below follow the "tools" pointer without a check and an error answer
  // need not have one.
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(get_string(list.body, "platform"), "linux-x64");
  // The exact size of the catalogue; adding or dropping a tool means changing this number.
  EXPECT_EQ(json_get(&list.body, "tools")->as_array().size(), 25u);
  const Json rust = rig.entry("rust", false);
  // A tool can be listed without being installable here; its entry then tells the user how to get
  // it, in this case through rustup.
  EXPECT_FALSE(json_get(&rust, "installable")->as_bool());
  EXPECT_NE(get_string(rust, "instructions").find("rustup"), std::string::npos);
  const Json jadx = rig.entry("jadx", false);
  EXPECT_TRUE(json_get(&jadx, "installable")->as_bool());
  // The two escapes are the UTF-8 bytes of the middle dot. The space after them also ends the
  // second escape, which would otherwise take in hex digits that follow it.
  EXPECT_EQ(get_string(rig.entry("jadx", false), "source"), "GitHub \xC2\xB7 skylot/jadx");

  // A ZIP release, verified and unpacked; its program is on the command path.
  rig.net->set_site(dump_json(rig.release("skylot/jadx", "v1.5.0", "jadx-1.5.0.zip", "jadx-1.5.0.zip",
                                          rig.sha("jadx-1.5.0.zip"),
                                          Rig::redirect_to("https://objects.githubusercontent.com/jadx-1.5.0.zip"))));
  // The answer only says that the job has started. The result has to be read from the listing,
  // which is what finished() polls.
  auto start = rig.call("install", obj({{"id", "jadx"}}));
  EXPECT_EQ(start.text, R"({"started":true})");
  Json t = rig.finished("jadx");
  EXPECT_EQ(get_string(json_get(&t, "job"), "state"), "done") << dump_json(t);
  EXPECT_EQ(get_string(json_get(&t, "job"), "message"), "Checksum verified (SHA-256).");
  // rec points into t, so it must not be used once t is assigned again for the update below.
  const Json* rec = t.get("installed");
  ASSERT_TRUE(rec) << dump_json(t);
  EXPECT_EQ(get_string(rec, "version"), "v1.5.0");
  EXPECT_EQ(get_string(rec, "verified"), "sha256");
  // The record keeps the address from the release listing, not the download host that the redirect
  // led to.
  EXPECT_EQ(get_string(rec, "source"), "https://github.com/skylot/jadx/releases/download/v1.5.0/jadx-1.5.0.zip");
  EXPECT_EQ(get_string(rec, "dir"), rig.tools_dir() + "/jadx");
  struct stat st {};
  ASSERT_EQ(::stat((rig.tools_dir() + "/jadx/bin/jadx").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. Without the execute bits the
  // unpacked program could not be run.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  Json found = rig.entry("jadx", true);
  // The program is found through its link in .bin, not at its real place in jadx/bin.
  EXPECT_EQ(get_string(json_get(&found, "found"), "path"), rig.tools_dir() + "/.bin/jadx") << dump_json(found);
  EXPECT_EQ(get_string(json_get(&found, "found"), "version"), "jadx 1.5.0");
  EXPECT_TRUE(json_get(json_get(&found, "found"), "ours")->as_bool());
  // An exact match, so a leftover download or a half-unpacked folder beside the tool would fail
  // here.
  EXPECT_EQ(rig.leftovers(), (std::set<std::string>{"installed.json", "jadx", ".bin"}));
  EXPECT_TRUE(fs::is_symlink(rig.tools_dir() + "/.bin/jadx"));
  // symlink_status looks at the link itself. A plain exists would follow it and miss a link named
  // ls whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.tools_dir() + "/.bin/ls"))) << "a system command was shadowed";

  // An update replaces the folder and the record.
  rig.net->set_site(dump_json(rig.release("skylot/jadx", "v1.5.1", "jadx-1.5.1.zip", "jadx-1.5.1.zip",
                                          rig.sha("jadx-1.5.1.zip"),
                                          Rig::redirect_to("https://objects.githubusercontent.com/jadx-1.5.1.zip"))));
  // finished() depends on the new job being visible by the time this call answers; the "done" of
  // the first install would otherwise end the wait at once.
  rig.call("install", obj({{"id", "jadx"}}));
  t = rig.finished("jadx");
  EXPECT_EQ(get_string(json_get(&t, "job"), "state"), "done") << dump_json(t);
  EXPECT_EQ(manifest_version(rig, "jadx"), "v1.5.1");
  EXPECT_NE(zt::read_file(rig.tools_dir() + "/jadx/bin/jadx").find("jadx 1.5.1"), std::string::npos);

  // Updates that fail leave the working install as it was.
  struct Bad {
    // Each row breaks one thing. The wrong digest has the right length of 64 digits, and the other
    // two rows carry the correct digest, so only their download page can make them fail.
    const char* what;
    std::string digest;
    Json page;
    std::string message;
  } bad[] = {
      {"a wrong checksum", std::string(64, 'a'),
       Rig::redirect_to("https://objects.githubusercontent.com/jadx-1.5.0.zip"),
       "Checksum mismatch: the download was not what the publisher listed. Nothing was installed."},
      {"a redirect to plain http", rig.sha("jadx-1.5.0.zip"),
       Rig::redirect_to("http://objects.githubusercontent.com/jadx-1.5.0.zip"), "Download failed: "},
      {"a missing file", rig.sha("jadx-1.5.0.zip"), obj({{"status", 404}}),
       "HTTP 404 for https://github.com/skylot/jadx/releases/download/v1.5.2/jadx-1.5.2.zip"},
  };
  // The rows share one install: each starts from the v1.5.1 that the row before had to leave
  // alone, so the checks on version, program and folder are repeated every time.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    rig.net->set_site(dump_json(rig.release("skylot/jadx", "v1.5.2", "jadx-1.5.2.zip", "jadx-1.5.0.zip", b.digest,
                                            b.page)));
    rig.call("install", obj({{"id", "jadx"}}));
    t = rig.finished("jadx");
    EXPECT_EQ(get_string(json_get(&t, "job"), "state"), "error");
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with b.message. That leaves room for the detail after "Download failed: ".
    EXPECT_EQ(get_string(json_get(&t, "job"), "message").rfind(b.message, 0), 0u) << dump_json(t);
    EXPECT_EQ(manifest_version(rig, "jadx"), "v1.5.1");
    EXPECT_NE(zt::read_file(rig.tools_dir() + "/jadx/bin/jadx").find("jadx 1.5.1"), std::string::npos);
    EXPECT_EQ(rig.leftovers(), (std::set<std::string>{"installed.json", "jadx", ".bin"}));
  }

  // Removal takes the folder, the record and the link.
  EXPECT_EQ(rig.call("remove", obj({{"id", "jadx"}})).text, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(rig.tools_dir() + "/jadx"));
  EXPECT_EQ(manifest_version(rig, "jadx"), "<none>");
  // Asks with detection on, so a link left in .bin would show up as "found" even with the record
  // gone.
  found = rig.entry("jadx", true);
  EXPECT_FALSE(found.get("found")) << dump_json(found);
  EXPECT_FALSE(found.get("installed"));
}

TEST(ToolInstall, TarGzWrongChecksumThenRight) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  const std::string file = "lua-language-server-3.9.0-linux-x64.tar.gz";
  const Json page = Rig::redirect_to("https://objects.githubusercontent.com/" + file);
  rig.net->set_site(dump_json(rig.release("LuaLS/lua-language-server", "3.9.0", file, file, std::string(64, '0'), page)));
  rig.call("install", obj({{"id", "lua-language-server"}}));
  Json t = rig.finished("lua-language-server");
  EXPECT_EQ(get_string(json_get(&t, "job"), "message"),
            "Checksum mismatch: the download was not what the publisher listed. Nothing was installed.");
  // This was the first install in a new data folder, so there is no older record to fall back on
  // and the entry must have none.
  EXPECT_FALSE(t.get("installed"));
  EXPECT_EQ(rig.leftovers(), (std::set<std::string>{}));  // nothing at all was installed

  // Upper-case digests match too.
  std::string upper = rig.sha(file);
  // Only the digits change; release() still puts a lower-case "sha256:" in front. The cast to
  // unsigned char matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  rig.net->set_site(dump_json(rig.release("LuaLS/lua-language-server", "3.9.0", file, file, upper, page)));
  // The same tool again, which also shows that a failed job does not block the next one.
  rig.call("install", obj({{"id", "lua-language-server"}}));
  t = rig.finished("lua-language-server");
  EXPECT_EQ(get_string(json_get(&t, "job"), "state"), "done") << dump_json(t);
  const Json found = rig.entry("lua-language-server", true);
  EXPECT_EQ(get_string(json_get(&found, "found"), "version"), "lua-language-server 3.9.0") << dump_json(found);
  EXPECT_EQ(zt::read_file(rig.tools_dir() + "/lua-language-server/main.lua"), "-- lua");
}

TEST(ToolInstall, HostileArchiveStaysInItsFolder) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // The digest is the archive's own, so the checksum passes and the unpacking is what gets tested.
  rig.net->set_site(dump_json(rig.release("skylot/jadx", "v9", "jadx-9.zip", "jadx-hostile.zip",
                                          rig.sha("jadx-hostile.zip"),
                                          Rig::redirect_to("https://objects.githubusercontent.com/jadx-hostile.zip"))));
  rig.call("install", obj({{"id", "jadx"}}));
  const Json t = rig.finished("jadx");
  // The install is expected to finish, not to be refused; the checks below are about where the
  // entries ended up.
  EXPECT_EQ(get_string(json_get(&t, "job"), "state"), "done") << dump_json(t);
  // Everything the archive made is inside the tool's folder, and no link
  // there leads out of it.
  const std::string dir = rig.tools_dir() + "/jadx";
  // Walks the whole data folder, so a file that landed beside the tool's folder is seen too. Links
  // to folders are listed but not entered, which is the iterator's default.
  for (const auto& e : fs::recursive_directory_iterator(rig.srv->data_dir)) {
    const std::string p = e.path().string();
    const std::string name = e.path().filename().string();
    // These names may appear only below the tool's folder. The slash added to dir keeps a sibling
    // such as tools/jadx2 from counting as inside.
    if (name == "pwned" || name == "pwned2" || name == "escaped.txt" || name == "x") {
      EXPECT_EQ(p.rfind(dir + "/", 0), 0u) << p;
    }
    if (e.is_symlink() && p.rfind(dir + "/", 0) == 0) {
      std::error_code ec;
      // canonical follows the link to its real target. It sets ec when the target does not exist,
      // and such a link is passed over because it leads to no file.
      const auto real = fs::canonical(e.path(), ec);
      if (!ec) {
        // dir is made canonical as well, since the data folder's own path may run through a link
        // and the two texts would then differ.
        EXPECT_EQ(real.string().rfind(fs::canonical(dir).string(), 0), 0u) << p;
      }
    }
  }
  EXPECT_FALSE(fs::exists(rig.srv->data_dir + "/escaped.txt"));
  // The walk above never leaves the data folder, so the folder over it needs its own check.
  EXPECT_FALSE(fs::exists(fs::path(rig.srv->data_dir).parent_path() / "escaped.txt"));
}

TEST(ToolInstall, RoutesRefusalsAndCancel) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // A missing id is answered like an unknown one, action names are case-sensitive, and cancel and
  // remove succeed even when there is no job or install to act on.
  const struct {
    const char* op;
    Json body;
    int status;
    const char* text;
  } cases[] = {
      {"install", obj({{"id", "nope"}}), 404, R"({"error":"Unknown tool."})"},
      {"install", obj({}), 404, R"({"error":"Unknown tool."})"},
      {"List", obj({}), 404, R"({"error":"Unknown tools action."})"},
      {"cancel", obj({{"id", "jadx"}}), 200, R"({"ok":true})"},
      {"remove", obj({{"id", "jadx"}}), 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    const auto a = rig.call(c.op, c.body);
    EXPECT_EQ(a.status, c.status) << c.op;
    EXPECT_EQ(a.text, c.text) << c.op;
  }
  // A download that takes its time is cancelled; nothing stays behind, and
  // a second install while the first runs is not started.
  Json slow = obj({{"file", "jadx-1.5.0.zip"}, {"type", "application/octet-stream"}, {"delay", 20}});
  rig.net->set_site(dump_json(rig.release("skylot/jadx", "v1", "jadx-1.zip", "jadx-1.5.0.zip", rig.sha("jadx-1.5.0.zip"),
                                          slow)));
  EXPECT_EQ(rig.call("install", obj({{"id", "jadx"}})).text, R"({"started":true})");
  EXPECT_EQ(rig.call("install", obj({{"id", "jadx"}})).text, R"({"running":true,"started":false})");
  // Wait until the download has started, then cancel it.
  for (int i = 0; i < 200; ++i) {
    // Polls every 25 ms, at most 200 times, so for about 5 seconds, until the step's text begins
    // with "Downloading".
    const Json now = rig.entry("jadx", false);
    if (get_string(json_get(&now, "job"), "step").rfind("Downloading", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(rig.call("cancel", obj({{"id", "jadx"}})).text, R"({"ok":true})");
  // The cancel call answers before the outcome is known here, so finished() waits through the
  // "cancel" state. A cancelled job then ends as "error", told apart by its message.
  const Json t = rig.finished("jadx");
  EXPECT_EQ(get_string(json_get(&t, "job"), "state"), "error");
  EXPECT_EQ(get_string(json_get(&t, "job"), "message"), "Cancelled.");
  EXPECT_EQ(rig.leftovers(), (std::set<std::string>{}));
}

// Uses a plain server without Rig, as nothing is downloaded, so this test also runs where the test
// network is not supported.
TEST(ToolInstall, FoldersAreAbsoluteWithARelativeDataFolder) {
  // Without ZOLVA_DATA_DIR the data folder is the working folder; the tools
  // folder (and so every folder on the command path) is still absolute, so
  // a child running in a project never resolves it inside the project.
  zt::ServerOptions opt;
  opt.env = {{"ZOLVA_DATA_DIR", ""}};
  zt::Server srv(opt);
  const auto a = json_calls::post(srv, "/api/dev/tools/list", obj({}));
  ASSERT_EQ(a.status, 200) << a.text;
  // canonical turns the data folder into an absolute path with links resolved, so the reported
  // root must match that form and not just the relative one.
  EXPECT_EQ(get_string(a.body, "root"), fs::canonical(srv.data_dir).string() + "/tools");
}
