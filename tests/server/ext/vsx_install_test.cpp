// Editor-extension installs end to end: the real server inside the test
// network, where the Open VSX host names lead to the stand-in site. An
// extension is installed (checksum listed or not), listed, switched off,
// reinstalled and removed; themes, web-only and broken packages, wrong
// checksums and archives that reach outside their folder install nothing.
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

const std::vector<std::string> k_hosts{"open-vsx.org", "openvsxorg.blob.core.windows.net"};
const char* const k_files = "https://openvsxorg.blob.core.windows.net/resources/";

struct Rig {
  std::unique_ptr<zt::TestNet> net;
  std::unique_ptr<zt::TestNet::Inside> inside;
  std::unique_ptr<zt::Server> srv;
  zt::TempDir arch;
  JsonObject api, blob;

  Rig() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    zt::CmdResult r =
        zt::run({"python3", std::string(zt::source_dir()) + "/tests/server/ext/make_vsix.py", arch.path});
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    net = std::make_unique<zt::TestNet>(k_hosts, "{}");
    for (const auto& e : fs::directory_iterator(arch.path))
      zt::write_file(net->file(e.path().filename().string()), zt::read_file(e.path().string()));
    inside = std::make_unique<zt::TestNet::Inside>(*net);
    zt::ServerOptions opt;
    opt.prefix = net->prefix();
    srv = std::make_unique<zt::Server>(opt);
  }
  ~Rig() {
    srv.reset();
    inside.reset();
  }

  // The registry lists namespace/name with that package; checksum: "" for
  // none, else the checksum file's text.
  void publish(const std::string& ns, const std::string& name, const std::string& file,
               const std::string& checksum, const std::string& version = "1.0.0") {
    JsonObject files{{"download", std::string(k_files) + file}};
    if (!checksum.empty()) {
      files["sha256"] = std::string(k_files) + file + ".sha256";
      blob["/resources/" + file + ".sha256"] = obj({{"body", checksum}, {"type", "text/plain"}});
    }
    blob["/resources/" + file] = obj({{"file", file}, {"type", "application/octet-stream"}});
    api["/api/" + ns + "/" + name] =
        obj({{"body", dump_json(obj({{"files", Json(files)},
                                     {"version", version},
                                     {"displayName", "Hello " + name},
                                     {"description", 42}}))},
             {"type", "application/json"}});
    net->set_site(dump_json(obj({{"open-vsx.org", Json(api)}, {"openvsxorg.blob.core.windows.net", Json(blob)}})));
  }
  std::string sha(const std::string& file) { return sha256_hex(zt::read_file(net->file(file))); }

  json_calls::Answer call(const std::string& action, const Json& body) {
    return json_calls::post(*srv, "/api/dev/exthost/" + action, body);
  }
  json_calls::Answer install(const std::string& ns, const std::string& name) {
    return call("install", obj({{"namespace", ns}, {"name", name}}));
  }
  std::string ext_dir() const { return srv->data_dir + "/ext/vscode"; }
  Json manifest() const {
    return try_parse_json(zt::read_file(ext_dir() + "/installed.json")).value_or(Json());
  }
  // The manifest member id (null when none).
  Json member(const std::string& id) const {
    const Json m = manifest();
    const Json* e = json_get(&m, id);
    return e ? *e : Json();
  }
  // What a failed install may not leave: stage, download file, job entry.
  void expect_clean(const std::string& id) {
    for (const auto& e : fs::directory_iterator(srv->data_dir + "/tools"))
      EXPECT_EQ(e.path().filename().string().find(id), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists(ext_dir() + "/" + id));
    const auto jobs = json_calls::post(*srv, "/api/dev/tools/list", obj({}));
    EXPECT_EQ(jobs.text.find("vsx-" + id), std::string::npos);
  }
};

}  // namespace

TEST(VsxInstall, InstallListToggleReinstallRemove) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // A checksum file in capitals with a file name after it still matches.
  std::string upper = rig.sha("hello.vsix");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  rig.publish("acme", "hello", "hello.vsix", upper + "  hello.vsix\n");

  auto a = rig.install("acme", "hello");
  ASSERT_EQ(a.status, 200) << a.text;
  const std::string dir = rig.ext_dir() + "/acme.hello";
  EXPECT_EQ(get_string(a.body, "id"), "acme.hello");
  EXPECT_EQ(get_string(a.body, "dir"), dir);
  EXPECT_TRUE(json_get(&a.body, "enabled")->as_bool());
  EXPECT_EQ(get_string(a.body, "main"), "./out/main.js");
  EXPECT_EQ(get_string(a.body, "version"), "1.0.0");
  EXPECT_EQ(get_string(a.body, "displayName"), "Hello hello");
  EXPECT_EQ(get_string(a.body, "description", "<none>"), "");
  EXPECT_EQ(get_string(a.body, "verified"), "sha256");
  EXPECT_EQ(get_string(a.body, "engine"), "^1.80.0");
  EXPECT_TRUE(json_get(&a.body, "at")->is_number());
  EXPECT_TRUE(fs::is_regular_file(dir + "/out/main.js"));
  EXPECT_TRUE(fs::is_regular_file(dir + "/package.json"));
  EXPECT_EQ(dump_json(rig.member("acme.hello")), dump_json(a.body));
  rig.expect_clean("acme.hello.");

  // The listing: the manifest, and why the host cannot start (this data
  // folder holds no web/ folder of the browser application).
  auto list = rig.call("list", obj({}));
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(dump_json(*json_get(&list.body, "extensions")), dump_json(rig.manifest()));
  EXPECT_FALSE(json_get(&list.body, "ready")->as_bool());
  EXPECT_EQ(get_string(list.body, "why"), "web/exthost-node.js is missing from this install.");

  // Toggle: on, then without "on" (off).
  EXPECT_EQ(rig.call("toggle", obj({{"id", "acme.hello"}, {"on", true}})).text, R"({"ok":true})");
  EXPECT_TRUE(rig.member("acme.hello").get("enabled")->as_bool());
  EXPECT_EQ(rig.call("toggle", obj({{"id", "acme.hello"}})).text, R"({"ok":true})");
  EXPECT_FALSE(rig.member("acme.hello").get("enabled")->as_bool());

  // A new version without a listed checksum replaces the folder and the
  // entry, switched on again.
  rig.publish("acme", "hello", "hello2.vsix", "", "2.0.0");
  a = rig.install("acme", "hello");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "verified"), "https-only");
  EXPECT_EQ(get_string(a.body, "version"), "2.0.0");
  EXPECT_EQ(get_string(a.body, "main"), "./out/main2.js");
  EXPECT_EQ(a.body.get("engine"), nullptr);
  EXPECT_TRUE(rig.member("acme.hello").get("enabled")->as_bool());
  EXPECT_FALSE(fs::exists(rig.ext_dir() + "/.old-acme.hello"));

  // A wrong checksum keeps the installed version as it was.
  rig.publish("acme", "hello", "hello.vsix", std::string(64, '0'));
  a = rig.install("acme", "hello");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(get_string(a.body, "error"),
            "Checksum mismatch: the download was not what Open VSX lists. Nothing was installed.");
  EXPECT_EQ(get_string(rig.member("acme.hello"), "version"), "2.0.0");
  EXPECT_TRUE(fs::is_regular_file(dir + "/package.json"));
  rig.expect_clean("acme.hello.");

  // Remove: folder and entry go; a second remove finds nothing.
  EXPECT_EQ(rig.call("remove", obj({{"id", "acme.hello"}})).text, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(rig.manifest().get("acme.hello"), nullptr);
  for (const char* action : {"remove", "toggle"}) {
    auto gone = rig.call(action, obj({{"id", "acme.hello"}}));
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(get_string(gone.body, "error"), "Not installed.");
  }
  auto unknown = rig.call("update", obj({}));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(get_string(unknown.body, "error"), "Unknown exthost action.");
}

TEST(VsxInstall, RefusedPackagesInstallNothing) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  struct Case {
    const char* name;
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"theme", "theme.vsix",
       "This extension has no code to run. Themes and snippets install from the Themes and Snippets tabs."},
      {"web", "web.vsix", "This is a web-only extension; the extension host runs desktop (Node) extensions."},
      {"bare", "bare.vsix", "This file is not a VS Code extension (no extension/package.json)."},
      {"broken", "broken.vsix", nullptr},
      {"up", "up.vsix", "This extension's archive has entries that lead outside its folder. Nothing was installed."},
      {"link", "link.vsix",
       "This extension's archive has entries that lead outside its folder. Nothing was installed."},
      {"notzip", "hello.vsix.sha256", "Not a zip file."},
  };
  rig.publish("acme", "x", "hello.vsix", "");  // makes the checksum-less blob table
  zt::write_file(rig.net->file("hello.vsix.sha256"), "not a zip at all");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.publish("acme", c.name, c.file, "");
    auto a = rig.install("acme", c.name);
    EXPECT_EQ(a.status, 422) << a.text;
    if (c.error) {
      EXPECT_EQ(get_string(a.body, "error"), c.error);
    } else {
      EXPECT_FALSE(get_string(a.body, "error").empty());
    }
    rig.expect_clean(std::string("acme.") + c.name);
  }
  EXPECT_FALSE(fs::exists(rig.srv->data_dir + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(rig.srv->data_dir + "/tools/escaped.txt"));
  const Json m = rig.manifest();
  EXPECT_TRUE(m.is_null() || m.as_object().empty()) << dump_json(m);

  // A download the registry does not list, and a download host outside the
  // installer's list.
  rig.api["/api/acme/nofiles"] = obj({{"body", R"({"version":"1"})"}, {"type", "application/json"}});
  rig.api["/api/acme/elsewhere"] =
      obj({{"body", R"({"files":{"download":"https://example.com/x.vsix"}})"}, {"type", "application/json"}});
  rig.net->set_site(dump_json(obj({{"open-vsx.org", Json(rig.api)}})));
  auto a = rig.install("acme", "nofiles");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(get_string(a.body, "error"), "Open VSX has no download for this extension.");
  a = rig.install("acme", "elsewhere");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(get_string(a.body, "error"), "Blocked download host: https://example.com/x.vsix");
  rig.expect_clean("acme.elsewhere");
  // Metadata that is not JSON ends as a server error, nothing changed.
  rig.api["/api/acme/garbled"] = obj({{"body", "<html>"}, {"type", "text/html"}});
  rig.net->set_site(dump_json(obj({{"open-vsx.org", Json(rig.api)}})));
  EXPECT_EQ(rig.install("acme", "garbled").status, 500);
}

TEST(VsxInstall, ExtensionIds) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  const std::string long81 = "a" + std::string(80, 'b');
  rig.api["/api/acme/" + long81] = obj({{"body", "{}"}, {"type", "application/json"}});
  rig.net->set_site(dump_json(obj({{"open-vsx.org", Json(rig.api)}})));
  struct Case {
    std::string ns, name;
    int status;
  };
  const Case cases[] = {
      {"-acme", "hello", 400}, {".acme", "hello", 400},     {std::string(82, 'a'), "hello", 400},
      {"acme", "", 400},       {"acme", "he/llo", 400},     {"acme", "..", 400},
      {"ac me", "x", 400},     {"acme", long81, 404},  // passes the check; the registry lists no download
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns + "/" + c.name);
    auto a = rig.install(c.ns, c.name);
    EXPECT_EQ(a.status, c.status) << a.text;
    if (c.status == 400) {
      EXPECT_EQ(get_string(a.body, "error"), "Invalid extension id.");
    }
  }
}

TEST(VsxInstall, RemoveTouchesOnlyTheExtensionFolder) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // Entries whose "dir" leads elsewhere lose their line, never that folder.
  const std::string outside = rig.srv->data_dir + "/keep";
  fs::create_directories(outside);
  zt::write_file(outside + "/file.txt", "kept");
  fs::create_directories(rig.ext_dir() + "/acme.real");
  zt::write_file(rig.ext_dir() + "/installed.json",
                 dump_json(obj({{"acme.out", obj({{"dir", outside}})},
                                {"acme.up", obj({{"dir", rig.ext_dir() + "/.."}})},
                                {"..", obj({{"dir", rig.ext_dir() + "/.."}})},
                                {"acme.real", obj({{"dir", rig.ext_dir() + "/acme.real"}})},
                                {"acme.text", "not an object"}})));
  for (const char* id : {"acme.out", "acme.up", "..", "acme.real"})
    EXPECT_EQ(rig.call("remove", obj({{"id", id}})).text, R"({"ok":true})") << id;
  EXPECT_EQ(zt::read_file(outside + "/file.txt"), "kept");
  EXPECT_TRUE(fs::exists(rig.ext_dir() + "/installed.json"));
  EXPECT_FALSE(fs::exists(rig.ext_dir() + "/acme.real"));
  // Toggling an entry that is not an object is a server error.
  EXPECT_EQ(rig.call("toggle", obj({{"id", "acme.text"}, {"on", true}})).status, 500);
  EXPECT_EQ(dump_json(rig.manifest()), R"({"acme.text":"not an object"})");
}

TEST(VsxInstall, OneInstallPerExtensionAndCancel) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  rig.publish("acme", "hello", "hello.vsix", "");
  // The download answers only after a while, so the install is still running.
  rig.blob["/resources/hello.vsix"] =
      obj({{"file", "hello.vsix"}, {"type", "application/octet-stream"}, {"delay", 20}});
  rig.net->set_site(
      dump_json(obj({{"open-vsx.org", Json(rig.api)}, {"openvsxorg.blob.core.windows.net", Json(rig.blob)}})));
  json_calls::Answer first;
  std::thread t([&] {
    zt::TestNet::Inside in(*rig.net);
    first = rig.install("acme", "hello");
  });
  // Wait until the download has been asked for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rig.net->requests_json().find("/resources/hello.vsix") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto second = rig.install("acme", "hello");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(get_string(second.body, "error"), "That extension is already being installed.");
  // The job lives in the installer's table, so its cancel reaches it.
  EXPECT_EQ(json_calls::post(*rig.srv, "/api/dev/tools/cancel", obj({{"id", "vsx-acme.hello"}})).status, 200);
  t.join();
  EXPECT_EQ(first.status, 422) << first.text;
  EXPECT_EQ(get_string(first.body, "error"), "Cancelled.");
  rig.expect_clean("acme.hello");
  EXPECT_EQ(rig.member("acme.hello").is_null(), true);
}

TEST(VsxInstall, AnUnrecordedInstallIsNoInstall) {
  Rig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  rig.publish("acme", "hello", "hello.vsix", "");
  // installed.json cannot be replaced: a folder stands in its place.
  fs::create_directories(rig.ext_dir() + "/installed.json/x");
  auto a = rig.install("acme", "hello");
  EXPECT_EQ(a.status, 422) << a.text;
  EXPECT_EQ(get_string(a.body, "error"), "Could not record the install in installed.json. Nothing was installed.");
  rig.expect_clean("acme.hello");
}
